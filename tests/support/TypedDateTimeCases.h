#pragma once
// One table of dates, times and zones as people type or paste them, in US and British English and
// German, that every field of the program reading a typed date and time is run against with real
// key events (tests/ui: the date and time field in its own and the locale's display forms, and
// the table's date cells; tests/geotag: the camera set-up's "Photo time" and "Camera time now";
// tests/app: the inspector's date): each is read as the person means it or refused with a note.
//
// Every field shows a value when the text is typed: a part the table leaves at kShown (-1) is
// the one the field shows (a time alone sets the time of day on the date shown, a date alone
// keeps the time shown); in the camera set-up's fields, where the user types a clock they read,
// a time alone takes the day that puts it nearest the value shown (meantNearShown()). Texts naming their zone are read by the fields that read zones (the
// panes' formatter, here with the display zone Europe/London) and refused by those that show a
// wall clock in a zone chosen beside them (the camera set-up's).
//
// Before, a time alone was read as year:month ("14:05" 2014-05, "18:05" 2018-05, "14:05:09" 9 May
// 2014); dashes with a two-digit year year-first ("6-1-24" 2006-01-24, "1-6-24 14:05" 2001-06-24);
// "99" was 2099 in the camera fields and 1999 in the formatter; "12:30" without AM/PM 00:30 in
// en_US; hour 24 the next day's midnight in the formatter; "IST" India's in London.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <cstdlib>

namespace zmtest {

// A part of the value meant that is the one the field shows.
constexpr int kShown = -1;

struct TypedDateTime
{
    const char *locale;
    const char *typed;
    // The wall-clock time meant (kShown: as the field shows it); year 0: refused everywhere.
    int year, month, day, hour, minute, second;
    // The text names its zone: the value above is the instant in UTC, read by fields that read
    // zones; the others refuse it.
    bool zoned = false;

    QLocale qlocale() const { return QLocale(QString::fromLatin1(locale)); }
    QString text() const { return QString::fromUtf8(typed); }
    bool refused() const { return year == 0; }
    // The wall clock meant in a field showing the wall clock `shown`, in `shown`'s time spec.
    QDateTime meant(const QDateTime &shown) const
    {
        const auto part = [](int typed, int shownPart) { return typed == kShown ? shownPart : typed; };
        return QDateTime(QDate(part(year, shown.date().year()), part(month, shown.date().month()), part(day, shown.date().day())),
                         QTime(part(hour, shown.time().hour()), part(minute, shown.time().minute()), part(second, shown.time().second())),
                         shown.timeSpec());
    }
    // A time alone: the date is the field's.
    bool timeAlone() const { return year == kShown && month == kShown && day == kShown && hour != kShown; }
    // The wall clock meant in a camera set-up field showing `shown`: a time alone on the day
    // before, of or after the one shown that puts it nearest `shown` (the day shown on a tie).
    QDateTime meantNearShown(const QDateTime &shown) const
    {
        QDateTime nearest = meant(shown);
        if (!timeAlone())
            return nearest;
        const auto distance = [&shown](const QDateTime &wall) { return std::abs(wall.secsTo(shown)); };
        for (const int days : {-1, 1}) {
            const QDateTime other = meant(shown).addDays(days);
            if (distance(other) < distance(nearest))
                nearest = other;
        }
        return nearest;
    }
    // The instant meant in a field reading zones, with display zone `zone`, showing the instant `shown`.
    QDateTime meantInstant(const QDateTime &shown, const QTimeZone &zone) const
    {
        if (zoned)
            return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
        const QDateTime wall = shown.toTimeZone(zone);
        const QDateTime local = meant(QDateTime(wall.date(), wall.time(), Qt::UTC));
        return QDateTime(local.date(), local.time(), zone).toUTC();
    }
};

constexpr int S = kShown;

inline const TypedDateTime kTypedDateTimes[] = {
    // Parts left out are zero.
    {"en_US", "2024-06-01 14:05", 2024, 6, 1, 14, 5, 0},
    {"en_GB", "2024-06-01 14", 2024, 6, 1, 14, 0, 0},
    {"de_DE", "2024-6-1 14:05:09", 2024, 6, 1, 14, 5, 9},
    {"en_GB", "2024-06-01T14:05:09", 2024, 6, 1, 14, 5, 9},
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
    // The locale's dates written out.
    {"en_US", "Jun 1, 2024 2:05 PM", 2024, 6, 1, 14, 5, 0},
    {"en_GB", "1 June 2024 14:05:09", 2024, 6, 1, 14, 5, 9},
    {"de_DE", "1. Juni 2024 14:05", 2024, 6, 1, 14, 5, 0},
    // A time alone: the time of day on the date shown, never a year and a month.
    {"en_US", "14:05", S, S, S, 14, 5, 0},
    {"en_GB", "18:05", S, S, S, 18, 5, 0},
    {"de_DE", "14:05:09", S, S, S, 14, 5, 9},
    {"en_GB", "9:5", S, S, S, 9, 5, 0},
    {"en_US", "2:05 PM", S, S, S, 14, 5, 0},
    {"de_DE", "2:05 pm", S, S, S, 14, 5, 0},
    {"en_US", "12:30 AM", S, S, S, 0, 30, 0},
    {"de_DE", "0:00", S, S, S, 0, 0, 0},
    // A date alone keeps the time shown.
    {"en_US", "6/1/2024", 2024, 6, 1, S, S, S},
    {"en_GB", "1/6/24", 2024, 6, 1, S, S, S},
    {"de_DE", "01.06.2024", 2024, 6, 1, S, S, S},
    {"en_US", "2024-06-01", 2024, 6, 1, S, S, S},
    // Two-digit years: one window everywhere (80 years back, 19 on from this year).
    {"en_US", "12/31/99 11:59:59 PM", 1999, 12, 31, 23, 59, 59},
    {"de_DE", "31.12.99 23:59", 1999, 12, 31, 23, 59, 0},
    {"en_GB", "31/12/99 23:59", 1999, 12, 31, 23, 59, 0},
    {"en_GB", "1/6/07 8:00", 2007, 6, 1, 8, 0, 0},
    // Without AM/PM an hour is on the 24-hour clock.
    {"en_US", "6/1/24 12:30", 2024, 6, 1, 12, 30, 0},
    {"en_US", "Jun 1, 2024 12:30", 2024, 6, 1, 12, 30, 0},
    {"en_US", "12:30", S, S, S, 12, 30, 0},
    {"en_US", "6/1/24 0:30", 2024, 6, 1, 0, 30, 0},
    {"en_US", "6/1/24 12:30 AM", 2024, 6, 1, 0, 30, 0},
    // Zones the formatter's fields read; the camera's refuse them.
    {"en_GB", "2024-06-01 14:05:09 UTC", 2024, 6, 1, 14, 5, 9, true},
    {"en_GB", "2024-06-01T14:05:09Z", 2024, 6, 1, 14, 5, 9, true},
    {"de_DE", "01.06.2024 14:05:09 +02:00", 2024, 6, 1, 12, 5, 9, true},
    {"de_DE", "01.06.2024 14:05:09 CEST", 2024, 6, 1, 12, 5, 9, true},
    {"en_US", "6/1/24 2:05:09 PM EDT", 2024, 6, 1, 18, 5, 9, true},
    {"en_GB", "1/6/24 14:05:09 BST", 2024, 6, 1, 13, 5, 9, true}, // London's own
    {"en_GB", "2024-06-01 14:05:09 Asia/Kolkata", 2024, 6, 1, 8, 35, 9, true},

    // Refused.
    {"en_US", "2024-06-01 25:00", 0, 0, 0, 0, 0, 0},
    {"de_DE", "2024-13-01 14:05", 0, 0, 0, 0, 0, 0},
    {"en_GB", "2024-06-01 14:05:09:01", 0, 0, 0, 0, 0, 0},
    {"de_DE", "29.02.01 12:00", 0, 0, 0, 0, 0, 0},
    {"en_US", "2/29/01 2:05 PM", 0, 0, 0, 0, 0, 0},
    {"en_GB", "19 May, half past six", 0, 0, 0, 0, 0, 0},
    // Hour 24 is no hour.
    {"en_US", "2024-06-01 24:00", 0, 0, 0, 0, 0, 0},
    {"de_DE", "24:00", 0, 0, 0, 0, 0, 0},
    {"en_GB", "2024-06-01T24:00:00", 0, 0, 0, 0, 0, 0},
    // Dashes with a two-digit year read two ways (the locale's order, or year first).
    {"en_US", "6-1-24", 0, 0, 0, 0, 0, 0},
    {"en_US", "12-1-24 14:05", 0, 0, 0, 0, 0, 0},
    {"en_GB", "1-6-24 14:05", 0, 0, 0, 0, 0, 0},
    {"de_DE", "1-6-24 14:05", 0, 0, 0, 0, 0, 0},
    {"en_US", "99-06-01 14:05:09", 0, 0, 0, 0, 0, 0},
    {"de_DE", "24:06:01 14:05:09", 0, 0, 0, 0, 0, 0},
    // A time that is none, a time after AM/PM's twelve hours, a number alone, words.
    {"en_GB", "14:60", 0, 0, 0, 0, 0, 0},
    {"en_US", "13:05 PM", 0, 0, 0, 0, 0, 0},
    {"de_DE", "14 Uhr", 0, 0, 0, 0, 0, 0},
    {"en_US", "tomorrow", 0, 0, 0, 0, 0, 0},
    {"en_GB", "2024-06-01 14:05 xyz", 0, 0, 0, 0, 0, 0},
    {"de_DE", "2024/06/01 14:05", 0, 0, 0, 0, 0, 0},
    // A zone abbreviation of more than one offset that is not the display zone's own.
    {"en_GB", "2024-06-01 14:05:09 IST", 0, 0, 0, 0, 0, 0},
    {"en_US", "6/1/24 2:05:09 PM CST", 0, 0, 0, 0, 0, 0},
    {"en_US", "6/1/24 2:05:09 PM AST", 0, 0, 0, 0, 0, 0},
    {"de_DE", "01.06.2024 14:05:09 Mars", 0, 0, 0, 0, 0, 0},
};

} // namespace zmtest
