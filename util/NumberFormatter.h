#pragma once
// A number formatter in the manner of the platform's number formatter: a locale (decimal and
// grouping separators, minus sign), integer and fraction digit limits, optional grouping and an
// optional minimum and maximum for reading.
//
// Writing rounds half to even on the decimal form of the value: the shortest text that reads back as
// the same double is rounded, so 0.125 with two decimals gives 0.12 and 2.675 gives 2.68 (the value
// typed as 2.675 stays 2.675).
//
// Reading accepts an optional sign, digits with the grouping separator between groups of three
// (when grouping is used) and the decimal separator; nothing else. The empty text reads as no value.
// A text that reads two ways (one grouping separator that is elsewhere a decimal point) is refused.

#include "util/Formatter.h"

#include <QLocale>

#include <optional>

class NumberFormatter : public Formatter
{
public:
    enum class Style { None, Decimal };

    // Plain style in the given locale: whole numbers, no grouping.
    explicit NumberFormatter(const QLocale &locale = QLocale());

    // Decimal style of the locale: up to three decimals, grouping on.
    static NumberFormatter decimalFormatter(const QLocale &locale = QLocale());
    // Decimal style with the given fraction digits and grouping.
    static NumberFormatter decimalFormatter(int minimumFractionDigits, int maximumFractionDigits,
                                            bool usesGrouping, const QLocale &locale = QLocale());
    // A formatter for a simple pattern such as "00.00000", "#0.##", "#,##0.00" or "0.0000000#".
    static NumberFormatter patternFormatter(const QString &pattern, const QLocale &locale = QLocale());

    void setNumberStyle(Style style);
    // Applies a pattern: '0' is a required digit, '#' an optional one, ',' switches grouping on.
    void setFormat(const QString &pattern);

    QLocale locale() const { return m_locale; }
    // Sets the locale and takes its separators and minus sign.
    void setLocale(const QLocale &locale);

    int minimumIntegerDigits() const { return m_minimumIntegerDigits; }
    void setMinimumIntegerDigits(int digits) { m_minimumIntegerDigits = qMax(0, digits); }
    int minimumFractionDigits() const { return m_minimumFractionDigits; }
    void setMinimumFractionDigits(int digits);
    int maximumFractionDigits() const { return m_maximumFractionDigits; }
    void setMaximumFractionDigits(int digits);
    bool usesGroupingSeparator() const { return m_usesGroupingSeparator; }
    void setUsesGroupingSeparator(bool uses) { m_usesGroupingSeparator = uses; }
    QString decimalSeparator() const { return m_decimalSeparator; }
    void setDecimalSeparator(const QString &separator) { m_decimalSeparator = separator; }
    QString groupingSeparator() const { return m_groupingSeparator; }
    void setGroupingSeparator(const QString &separator) { m_groupingSeparator = separator; }
    std::optional<double> minimum() const { return m_minimum; }
    void setMinimum(std::optional<double> minimum) { m_minimum = minimum; }
    std::optional<double> maximum() const { return m_maximum; }
    void setMaximum(std::optional<double> maximum) { m_maximum = maximum; }

    // The text of a number. Not-a-number and infinities give "NaN" and "∞" ("-∞").
    QString stringFromNumber(double value) const;
    // The value that stringFromNumber() writes, as a double (the rounding to the fraction digits).
    double roundedValue(double value) const;

    // Formatter: a number gives its text; anything else (and nothing) gives a null text.
    QString stringForObjectValue(const QVariant &value) const override;
    // Reads the whole text as a number (a double); range checks against minimum and maximum.
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // Reads the whole text as a number (no range check). A text with one separator that is this
    // locale's grouping and the other convention's decimal mark, and no decimal separator
    // ("432.123" in German, "1,234" in English), reads two ways and is refused. On failure the
    // message names a form that reads.
    bool readWholeText(const QString &string, double *number, QString *errorDescription) const;
    // The note for a text that is not a number here, with a form that reads.
    QString unreadableNote(const QString &string) const;

    // False, with a message, when the number is below the minimum or above the maximum.
    bool checkRange(double number, QString *errorDescription) const;

    // Reads the longest number at the start of text (no blanks skipped). Returns the number of
    // characters read, 0 when no number starts there.
    int numberFromPrefix(QStringView text, double *value) const;

    // Rounds a decimal text (plain form: optional '-', digits, optional '.' and digits) to at most
    // fractionDigits decimals, half to even. Helper of the writing; exposed for other formatters.
    static QString roundDecimalText(const QString &plainText, int fractionDigits);
    // The shortest plain decimal text that reads back as value ("0.1", "123", "-4.5").
    static QString shortestDecimalText(double value);
    // value rounded half to even on its shortest decimal text.
    static double roundHalfEven(double value, int fractionDigits);

private:
    QLocale m_locale;
    int m_minimumIntegerDigits = 1;
    int m_minimumFractionDigits = 0;
    int m_maximumFractionDigits = 0;
    bool m_usesGroupingSeparator = false;
    int m_groupingSize = 3;
    QString m_decimalSeparator;
    QString m_groupingSeparator;
    QString m_minusSign;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
};
