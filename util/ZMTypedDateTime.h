#pragma once
// How people type a date and time into a field that shows it in a pattern ("yyyy-MM-dd HH:mm:ss"):
// the field's own separators, numbers with or without their leading zeros ("2024-6-1 9:05:0"),
// blanks doubled or around the text, AM/PM in either case; and, typed from the start, only the
// first numbers ("2024", "2024-06-01 14"), the rest of the value staying as the field shows it.

#include <QDateTime>
#include <QLocale>
#include <QString>

class ZMTypedDateTime
{
public:
    // `pattern` with its two-letter numeric sections made one letter ("yyyy-MM-dd HH:mm:ss" ->
    // "yyyy-M-d H:m:s"), which read one or two digits. Years, names and quoted text stay.
    static QString lenientPattern(const QString &pattern);

    // The wall-clock reading (date and time, no zone) `text` gives in `pattern`, read as above;
    // invalid when it does not read as a whole.
    static QDateTime read(const QString &text, const QString &pattern, const QLocale &locale);

    // `typed`, the first sections of a value typed from the start, followed by the sections of
    // `shown` (the field's text) after as many sections; `typed` itself when it has them all.
    // A section is a run of letters or digits: "2001-5" over "2010-03-07 09:08:07" gives
    // "2001-5-07 09:08:07".
    static QString completed(const QString &typed, const QString &shown);

    // The number of runs of letters or digits in `text` ("2024-06-01 14" has 4).
    static int sectionCount(const QString &text);
};
