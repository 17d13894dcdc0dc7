#pragma once
// How people type a date and time into a field that shows it in a pattern ("yyyy-MM-dd HH:mm:ss"):
// the field's own separators, numbers with or without their leading zeros ("2024-6-1 9:05:0"),
// blanks doubled or around the text, AM/PM in either case, four digits for a year the pattern
// shows with two ("01.06.2024" for "dd.MM.yy"); and, typed from the start, only the first numbers
// ("2024", "2024-06-01 14:05"): a date part left out stays as the field shows it, a time part left
// out after one typed is zero (14:05 is 14:05:00).

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

class ZMTypedDateTime
{
public:
    // `pattern` with its two-letter numeric sections made one letter ("yyyy-MM-dd HH:mm:ss" ->
    // "yyyy-M-d H:m:s"), which read one or two digits. Years, names and quoted text stay.
    static QString lenientPattern(const QString &pattern);

    // The wall-clock reading (date and time, no zone) `text` gives in `pattern`, read as above;
    // invalid when it does not read as a whole. A year typed with one or two digits lies in the
    // hundred years from `firstYear` (1950: 00..49 are 2000..2049), so 29.02.00 is a day of 2000.
    static QDateTime read(const QString &text, const QString &pattern, const QLocale &locale, int firstYear = 1950);

    // The wall-clock value `text` gives typed from the start over `shown` (a wall-clock value) in
    // `pattern`: the sections it has replace those of `shown`; a time section left out after a
    // typed one is zero, a date section left out keeps its value ("2001-5" over 2010-03-07
    // 09:08:07 gives 2001-05-07 09:08:07, "2001-5-19 8" gives 2001-05-19 08:00:00; "2:05 PM" in
    // "h:mm:ss AP" gives 14:05:00). Two-digit years keep the century of `shown`. With nothing
    // shown (`shown` invalid) the date must be typed whole and a time left out is zero. Invalid
    // when the text does not read.
    static QDateTime readOver(const QString &text, const QString &pattern, const QLocale &locale, const QDateTime &shown);

    // The patterns a field that shows `pattern` reads what is typed in: `pattern` first; for one
    // that shows a date and a time, also "yyyy-MM-dd HH:mm:ss", the camera form
    // "yyyy:MM:dd HH:mm:ss" and the locale's short date with its time (seconds optional).
    static QStringList typedPatterns(const QString &pattern, const QLocale &locale);

    // The number of runs of letters or digits in `text` ("2024-06-01 14" has 4).
    static int sectionCount(const QString &text);
};
