#pragma once
// The one reader of a date and time as people type or paste it into a field that shows it in a
// pattern ("yyyy-MM-dd HH:mm:ss"). Every field of the program that takes a typed date or time
// reads through readTyped(): the date and time fields of the sheets and the panes' formatter
// (the inspector's date, the lists' date cells).
//
// What it takes, each form matching the whole text:
// - the field's own forms with numbers with or without their leading zeros ("2024-6-1 9:05:0"),
//   blanks doubled or around the text, AM/PM in either case, four digits for a year the pattern
//   shows with two ("01.06.2024" for "dd.MM.yy");
// - typed from the start, only the first numbers ("2024-06-01", "6/1/24 14:05"): a date part left
//   out stays as the field shows it, a time part left out after one typed is zero (14:05 is
//   14:05:00);
// - for a field showing a date and a time, also "yyyy-MM-dd HH:mm:ss" (and ISO 8601's
//   "2024-06-01T14:05:09"), the camera form "yyyy:MM:dd HH:mm:ss", the locale's short, medium and
//   long dates with its time ("6/1/24 2:05 PM", "Jun 1, 2024 14:05"), and a time alone ("14:05", "14:05:09", "2:05 PM"), which sets the time of day on
//   the date the field shows (and does not read where it shows none).
// The rules every form keeps:
// - A year first (dashes, the camera's colons) has four digits: "24-06-01", "6-1-24" or "13:05"
//   are no year-first dates, and where no other form reads them whole they are refused;
//   "2024-06-01" or the locale's own form ("6/1/24") are read.
// - A two-digit year lies in the hundred years from 80 years before this year to 19 years after
//   it (in 2026: 46..99 are 1946..1999, 00..45 are 2000..2045), in every field.
// - An hour typed without AM/PM is on the 24-hour clock ("12:30" is half past noon); hour 24 is
//   no hour.
// - A text two forms read differently is refused as ambiguous, never guessed.
// - A reading is a wall clock, whatever zone the computer runs in: readings are held as UTC
//   values (QDateTime with Qt::UTC), which no change of the clocks skips or repeats; the field's
//   zone places them (placeWallClock()).

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QTimeZone>
#include <QString>
#include <QStringList>

class ZMTypedDateTime
{
public:
    // What readTyped() made of a text: the wall-clock value, or invalid with `ambiguous` set when
    // the forms that read it disagree.
    struct Reading
    {
        QDateTime wall;
        bool ambiguous = false;
        // Read as a time alone: the date is the one shown.
        bool timeAlone = false;
        bool isValid() const { return wall.isValid(); }
    };

    // The one reader: `text` typed over `shown` (a wall-clock value; invalid when the field shows
    // none) in a field that shows values in `forms` (its display pattern first; a formatter's
    // other styles may follow) and the other forms people type (see above and typedPatterns()).
    static Reading readTyped(const QString &text, const QStringList &forms, const QLocale &locale, const QDateTime &shown);

    // The time of day of `wall` on the day before, of or after `shown` (wall-clock values) that
    // puts it nearest `shown`, so within 12 hours of it; on a tie, `shown`'s own day. A clock read
    // off a display is typed this way ("00:00:05" over 23:59:50 is 15 s later, the next day).
    static QDateTime nearestToShown(const QDateTime &wall, const QDateTime &shown);

    // The instants a wall-clock reading (date and time, no zone) names in `zone`, earliest first:
    // one; two in the hour that comes twice when the clocks go back; none in the hour skipped when
    // they go forward.
    static QList<QDateTime> passesOfWallClock(const QDateTime &wall, const QTimeZone &zone);

    // The instant a field showing wall clocks in `zone` means by `wall`, where it showed the
    // instant `shown` (invalid when it showed none). In the hour that comes twice: the pass shown
    // when `wall` is the reading shown, else the pass nearest `shown` (within 12 hours of it);
    // where nothing tells which (nothing shown, both as near, both farther), no instant, and
    // `refusal` says so naming both offsets ("+02:00" and "+01:00"). In the hour skipped when the
    // clocks go forward, no instant either: `skipped` is set and `refusal` says that the reading
    // does not exist in the zone, naming the zone and the wall clocks the change goes between.
    struct Placed
    {
        QDateTime instant;
        QString refusal;
        bool skipped = false;
    };
    static Placed placeWallClock(const QDateTime &wall, const QTimeZone &zone, const QDateTime &shown);
    // "+02:00", "-05:00", "+05:30".
    static QString offsetText(int offsetSeconds);

    // The year `digits` (0..99) typed as a two-digit year names: the one in the hundred years from
    // `currentYear` - 80 (this year when 0).
    static int widenedYear(int digits, int currentYear = 0);

    // `pattern` with its two-letter numeric sections made one letter ("yyyy-MM-dd HH:mm:ss" ->
    // "yyyy-M-d H:m:s"), which read one or two digits. Years, names and quoted text stay.
    static QString lenientPattern(const QString &pattern);

    // The wall-clock reading (date and time, no zone) `text` gives in `pattern` as a whole;
    // invalid when it does not read. Years as above, the window's "this year" `currentYear`.
    static QDateTime read(const QString &text, const QString &pattern, const QLocale &locale, int currentYear = 0);

    // The wall-clock value `text` gives typed from the start over `shown` (a wall-clock value) in
    // one `pattern`: the sections it has replace those of `shown`; a time section left out after a
    // typed one is zero, a date section left out keeps its value ("2001-5" over 2010-03-07
    // 09:08:07 gives 2001-05-07 09:08:07, "2001-5-19 8" gives 2001-05-19 08:00:00; "2:05 PM" in
    // "h:mm:ss AP" gives 14:05:00, "12:30" gives 12:30:00). With nothing shown (`shown` invalid)
    // the date must be typed whole and a time left out is zero. Invalid when the text does not
    // read.
    static QDateTime readOver(const QString &text, const QString &pattern, const QLocale &locale, const QDateTime &shown);

    // The forms a field that shows `pattern` reads: `pattern` first; for one that shows a date and
    // a time, also "yyyy-MM-dd HH:mm:ss" (with ISO 8601's "T" for the blank), the camera form
    // "yyyy:MM:dd HH:mm:ss", the locale's short, medium and long dates with its time (seconds
    // optional), and the times alone "HH:mm:ss" and "h:mm:ss AP".
    static QStringList typedPatterns(const QString &pattern, const QLocale &locale);

    // The locale's dates written out, without the weekday: the long form ("MMMM d, yyyy") and the
    // medium one, with abbreviated months ("MMM d, yyyy").
    static QString longDateFormat(const QLocale &locale);
    static QString mediumDateFormat(const QLocale &locale);

    // The number of runs of letters or digits in `text` ("2024-06-01 14" has 4).
    static int sectionCount(const QString &text);
};
