#pragma once
// One table of dates and times as people type or paste them, in US, British and German English
// and German, that every field of the program reading a typed date and time is run against
// (tests/ui: the date and time field in its own and the locale's display forms, and the table's
// date cells, which read through the panes' formatter as the inspector's date does; tests/geotag:
// the camera set-up's "Photo time" and "Camera time now"): each is read as the person means it or
// refused with a note.
//
// Each text holds a date and at least an hour: what a date alone means differs by field (a field
// showing a value keeps its time; tests/util has those cases).

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace zmtest {

struct TypedDateTime
{
    const char *locale;
    const char *typed;
    // The wall-clock time meant; year 0: refused.
    int year, month, day, hour, minute, second;

    QLocale qlocale() const { return QLocale(QString::fromLatin1(locale)); }
    QString text() const { return QString::fromUtf8(typed); }
    bool refused() const { return year == 0; }
    QDateTime meant(Qt::TimeSpec spec = Qt::UTC) const
    {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), spec);
    }
};

inline const TypedDateTime kTypedDateTimes[] = {
    // Parts left out are zero.
    {"en_US", "2024-06-01 14:05", 2024, 6, 1, 14, 5, 0},
    {"en_GB", "2024-06-01 14", 2024, 6, 1, 14, 0, 0},
    {"de_DE", "2024-6-1 14:05:09", 2024, 6, 1, 14, 5, 9},
    // The camera (EXIF) form.
    {"de_DE", "2024:06:01 14:05:09", 2024, 6, 1, 14, 5, 9},
    {"en_US", "2024:06:01 14:05", 2024, 6, 1, 14, 5, 0},
    // The locale's short forms, with four- and two-digit years.
    {"de_DE", "01.06.2024 14:05", 2024, 6, 1, 14, 5, 0},
    {"de_DE", "1.6.24 14:05:09", 2024, 6, 1, 14, 5, 9},
    {"de_DE", "29.02.00 12:00", 2000, 2, 29, 12, 0, 0},
    {"en_US", "6/1/2024 2:05 PM", 2024, 6, 1, 14, 5, 0},
    {"en_US", "2/29/00 2:05:09 pm", 2000, 2, 29, 14, 5, 9},
    {"en_GB", "01/06/2024 14:05", 2024, 6, 1, 14, 5, 0},
    {"en_GB", "29/02/00 14:05", 2000, 2, 29, 14, 5, 0},
    // Refused.
    {"en_US", "2024-06-01 25:00", 0, 0, 0, 0, 0, 0},
    {"de_DE", "2024-13-01 14:05", 0, 0, 0, 0, 0, 0},
    {"en_GB", "2024-06-01 14:05:09:01", 0, 0, 0, 0, 0, 0},
    {"de_DE", "29.02.01 12:00", 0, 0, 0, 0, 0, 0},
    {"en_US", "2/29/01 2:05 PM", 0, 0, 0, 0, 0, 0},
    {"en_GB", "19 May, half past six", 0, 0, 0, 0, 0, 0},
};

} // namespace zmtest
