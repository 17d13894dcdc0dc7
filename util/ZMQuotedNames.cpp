/*
 * Builds the name list for a message; with `shown` at 2, five names give two quoted ones and " and
 * 3 more".
 */
#include "util/ZMQuotedNames.h"

#include "util/Formatter.h"

#include <algorithm>

QString zm_quotedNames(const QStringList &names, qsizetype shown)
{
    QStringList quoted;
    for (qsizetype i = 0; i < std::min(names.size(), shown); ++i)
        quoted << QStringLiteral("\u201c%1\u201d").arg(names.at(i));
    QString list = quoted.join(QStringLiteral(", "));
    if (names.size() > shown)
        list += zm_localizedString(" and %1 more").arg(names.size() - shown);
    return list;
}
