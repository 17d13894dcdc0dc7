#pragma once
// Durations in seconds, written as hours, minutes and whole seconds ("1h 2m 5s", "-1m 30s", "0s").
//
// The one reader of durations. Each form matches the whole text, after an optional sign ("-",
// U+2212 or "+"):
// - clock text m:ss or h:mm:ss: "2:13" is 133 s, "00:02:13" 133 s, "1:00:00" 3600 s (the parts
//   after the first have two digits below 60; only the seconds may have decimals);
// - numbers with units from the largest down, each once: "2 min 13 s", "2m13s", "1h 30m",
//   "2 minutes", "1.5 h" (h, hr, hour(s), m, min, minute(s), mn, ', s, sec, second(s), ", and the
//   German words), an abbreviation with its dot too ("2 Min. 13 Sek."); a last number without a
//   unit counts in the unit below ("2 min 13" is 133 s);
// - a number alone: seconds.
// Numbers use the locale's decimal separator and no grouping ("1,5" in German is 1.5 s, "1,000" in
// English is refused). Anything else is refused with a note that shows forms that read.

#include "util/Formatter.h"
#include "util/NumberFormatter.h"

class ZMSecondsFormatter : public Formatter
{
public:
    // Numbers in the locale given (the default locale without one).
    explicit ZMSecondsFormatter(const QLocale &locale = QLocale());

    const NumberFormatter &numberFormatter() const { return m_numberFormatter; }

    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // The note for a text that is no duration, with forms that read.
    QString refusalNote(const QString &string) const;
    // "The decimal separator is …" for a text with the other convention's decimal mark next to a
    // digit ("2.5" in German); empty for any other text.
    QString decimalSeparatorNote(const QString &string) const;

    // Whether `string` is clock text of two parts ("2:13", "-1:30"), which this reader takes as
    // minutes and seconds; `minutes` and `seconds` get its two numbers, each with the sign. Where
    // minutes are counted, such text reads as hours and minutes just as well.
    bool readClockOfTwoParts(const QString &string, double *minutes, double *seconds) const;

private:
    // clockParts, when given, gets the number of parts of clock text (2 or 3), left for others.
    bool read(const QString &string, double *seconds, qsizetype *clockParts = nullptr) const;

    NumberFormatter m_numberFormatter;
};
