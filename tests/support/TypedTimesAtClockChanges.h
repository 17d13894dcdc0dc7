#pragma once
// One table of dates and times typed where the clocks change, with a zone abbreviation or an offset
// after them or without, that every field of the program reading a typed date and time is run
// against with real key events: the panes' formatter itself (tests/util), the inspector's date
// (tests/app), the table's date cells (tests/ui) and the camera set-up's "Photo time" and "Camera
// time now" (tests/geotag). Each row compares what the field stores with what the person meant.
//
// The field shows the instant `shown` in `zone` (the display zone; for the camera set-up, the zone
// chosen beside the clock). Texts naming their zone or offset are read by the fields that read
// zones and refused by the camera set-up's, whose clocks are wall clocks in the zone chosen beside
// them ("can't be read", as any text they do not read).
//
// Before: a time in the hour the spring change skips (31 March 2024 02:30 in Berlin) was stored as
// 02:30Z, two hours from either reading, with no word; an abbreviation typed in the hour that comes
// twice was taken as the display zone (02:30 CET over a photo shown at 02:30 CEST stayed 00:30Z, and
// over a June photo was refused asking for the offset the user had typed); and an offset written
// straight after the seconds ("14:00:00+02:00") was refused as "Invalid date".

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace zmtest {

struct TypedAtClockChange
{
    const char *locale;
    const char *zone; // the zone the field shows times in
    QDateTime shown;  // the instant the field shows
    const char *typed;
    QDateTime meant; // invalid: refused, the field keeps `shown`
    // Refused: words of the note, in every field that reads the text.
    const char *note = nullptr;
    // The text names its zone or offset.
    bool zoned = false;

    QLocale qlocale() const { return QLocale(QString::fromLatin1(locale)); }
    QString text() const { return QString::fromUtf8(typed); }
    QString zoneName() const { return QString::fromLatin1(zone); }
    bool refused() const { return !meant.isValid(); }
};

inline QDateTime utcAt(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Berlin: on 31 March 2024 the clocks go from 02:00 (+01:00) to 03:00 (+02:00) at 01:00Z; on
// 27 October 2024 from 03:00 (+02:00) back to 02:00 (+01:00) at 01:00Z, so 02:00-03:00 comes at
// 00:00Z-01:00Z and again at 01:00Z-02:00Z. New York: 10 March 2024 02:00 (-05:00) to 03:00
// (-04:00); 3 November 2024 01:00-02:00 at 05:00Z and at 06:00Z. Sydney: 7 April 2024
// 02:00-03:00 at 15:00Z (AEDT, +11:00) and at 16:00Z (AEST, +10:00).
inline const TypedAtClockChange kTypedAtClockChanges[] = {
    // The hour the spring change skips does not exist: refused saying so, naming the zone.
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "31.03.2024 02:30:00", {}, "does not exist in Europe/Berlin"},
    {"en_US", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "Mar 31, 2024 2:30:00 AM", {}, "from 02:00 to 03:00"},
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "2024-03-31 02:00:00", {}, "does not exist in Europe/Berlin"},
    {"en_US", "America/New_York", utcAt(2024, 3, 9, 17, 0), "3/10/24 2:30 AM", {}, "does not exist in America/New_York"},
    // Either side of it, and with the offset or abbreviation meant.
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "31.03.2024 01:59:59", utcAt(2024, 3, 31, 0, 59, 59)},
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "31.03.2024 03:00:00", utcAt(2024, 3, 31, 1, 0)},
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "31.03.2024 02:30:00 +01:00", utcAt(2024, 3, 31, 1, 30), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 3, 30, 12, 0), "31.03.2024 02:30:00 CET", utcAt(2024, 3, 31, 1, 30), nullptr, true},
    // The hour that comes twice: without a zone, the pass nearest the one shown, or refused.
    {"de_DE", "Europe/Berlin", utcAt(2024, 10, 27, 0, 30), "27.10.2024 02:30:00", utcAt(2024, 10, 27, 0, 30)},
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "27.10.2024 02:30:00", {}, "comes twice in Europe/Berlin"},
    // With an abbreviation or an offset: the offset it stands for, whatever is shown.
    {"de_DE", "Europe/Berlin", utcAt(2024, 10, 27, 0, 30), "27.10.2024 02:30:00 CET", utcAt(2024, 10, 27, 1, 30), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 10, 27, 1, 30), "27.10.2024 02:30:00 CEST", utcAt(2024, 10, 27, 0, 30), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "27.10.2024 02:30:00 CET", utcAt(2024, 10, 27, 1, 30), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 10, 27, 0, 30), "27.10.2024 02:30:00 +01:00", utcAt(2024, 10, 27, 1, 30), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 10, 27, 1, 30), "27.10.2024 02:30:00+02:00", utcAt(2024, 10, 27, 0, 30), nullptr, true},
    {"en_US", "America/New_York", utcAt(2024, 11, 3, 5, 30), "11/3/24 1:30 AM EST", utcAt(2024, 11, 3, 6, 30), nullptr, true},
    {"en_US", "America/New_York", utcAt(2024, 11, 3, 6, 30), "11/3/24 1:30 AM EDT", utcAt(2024, 11, 3, 5, 30), nullptr, true},
    {"en_AU", "Australia/Sydney", utcAt(2024, 4, 6, 15, 30), "7/4/24 2:30:00 am AEST", utcAt(2024, 4, 6, 16, 30), nullptr, true},
    // An abbreviation out of its season is still its own offset: CET in June is +01:00.
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00:00 CET", utcAt(2024, 6, 1, 13, 0), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00:00 CEST", utcAt(2024, 6, 1, 12, 0), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 1, 15, 12, 0), "15.01.2024 14:00:00 CEST", utcAt(2024, 1, 15, 12, 0), nullptr, true},
    {"en_US", "America/New_York", utcAt(2024, 6, 1, 12, 0), "6/1/24 2:00:00 PM EST", utcAt(2024, 6, 1, 19, 0), nullptr, true},
    // An offset written straight after the seconds, in both forms.
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00:00+02:00", utcAt(2024, 6, 1, 12, 0), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00:00+0200", utcAt(2024, 6, 1, 12, 0), nullptr, true},
    {"en_GB", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01/06/2024 14:00:00-05:00", utcAt(2024, 6, 1, 19, 0), nullptr, true},
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00+0100", utcAt(2024, 6, 1, 13, 0), nullptr, true},
    // An abbreviation of more than one offset stays an error, not a guess.
    {"de_DE", "Europe/Berlin", utcAt(2024, 6, 1, 12, 0), "01.06.2024 14:00:00 IST", {}, "more than one time zone", true},
};

} // namespace zmtest
