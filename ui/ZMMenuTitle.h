#pragma once
// The text of a menu item or button made from a title or from outside text (a column title, a
// place's or a file's name): an "&" in it stands for itself instead of marking the item's
// shortcut letter ("Date & Time", not "Date _Time").

#include <QString>

inline QString zm_menuTitle(const QString &text)
{
    QString title = text;
    return title.replace(QLatin1Char('&'), QLatin1String("&&"));
}
