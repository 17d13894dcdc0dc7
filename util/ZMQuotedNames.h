#pragma once
// Names of things for a message: each in typographic quotes, joined by ", ", at most `shown` of
// them and " and N more" for the rest: “Path”, “walk #2” and 3 more.

#include <QString>
#include <QStringList>

QString zm_quotedNames(const QStringList &names, qsizetype shown);
