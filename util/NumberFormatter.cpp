/*
 * Converts between doubles and localized decimal text, working on digit strings instead of binary
 * arithmetic so that rounding follows the digits a user sees. Writing goes from
 * shortestDecimalText() through roundDecimalText() to stringFromNumber(), which pads, groups and
 * adds the locale's symbols. Reading goes from getObjectValue() through readWholeText() to
 * numberFromPrefix(), which rebuilds a plain C-locale text, and ends with checkRange(). Both
 * directions share the separators that setLocale() loads and the grouping switch; the digit limits
 * affect writing only.
 */
#include "util/NumberFormatter.h"

#include <cmath>
#include <limits>

NumberFormatter::NumberFormatter(const QLocale &locale)
{
    setLocale(locale);
}

NumberFormatter NumberFormatter::decimalFormatter(const QLocale &locale)
{
    NumberFormatter formatter(locale);
    formatter.setNumberStyle(Style::Decimal);
    return formatter;
}

NumberFormatter NumberFormatter::decimalFormatter(int minimumFractionDigits, int maximumFractionDigits,
                                                  bool usesGrouping, const QLocale &locale)
{
    // The style comes first because it resets the digit limits and grouping. The minimum is set
    // last, so it wins a conflict: minimum 5 with maximum 2 ends as 5 and 5.
    NumberFormatter formatter = decimalFormatter(locale);
    formatter.setMaximumFractionDigits(maximumFractionDigits);
    formatter.setMinimumFractionDigits(minimumFractionDigits);
    formatter.setUsesGroupingSeparator(usesGrouping);
    return formatter;
}

NumberFormatter NumberFormatter::patternFormatter(const QString &pattern, const QLocale &locale)
{
    NumberFormatter formatter(locale);
    formatter.setFormat(pattern);
    return formatter;
}

// Overwrites separators set by hand, so call it before setDecimalSeparator() or
// setGroupingSeparator().
void NumberFormatter::setLocale(const QLocale &locale)
{
    m_locale = locale;
    m_decimalSeparator = locale.decimalPoint();
    m_groupingSeparator = locale.groupSeparator();
    m_minusSign = locale.negativeSign();
}

// Resets every digit limit and the grouping switch, so custom limits must be set afterwards. The
// separators stay as they are.
void NumberFormatter::setNumberStyle(Style style)
{
    m_minimumIntegerDigits = 1;
    m_minimumFractionDigits = 0;
    m_maximumFractionDigits = style == Style::Decimal ? 3 : 0;
    m_usesGroupingSeparator = style == Style::Decimal;
}

// '.' and ',' are pattern symbols here, whatever the locale writes. "#,##0.00" gives one required
// integer digit, grouping, and exactly two decimals; "0.0000000#" gives seven to eight decimals.
// The position of ',' does not change the group size.
void NumberFormatter::setFormat(const QString &pattern)
{
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QString integerPart = point < 0 ? pattern : pattern.left(point);
    const QString fractionPart = point < 0 ? QString() : pattern.mid(point + 1);
    // A pattern without '0' before the point, such as "#.##", gives 0 here, which lets
    // stringFromNumber() write 0.5 as ".5".
    m_minimumIntegerDigits = int(integerPart.count(QLatin1Char('0')));
    m_usesGroupingSeparator = integerPart.contains(QLatin1Char(','));
    m_minimumFractionDigits = int(fractionPart.count(QLatin1Char('0')));
    m_maximumFractionDigits = m_minimumFractionDigits + int(fractionPart.count(QLatin1Char('#')));
}

// Keeps minimum <= maximum by raising the maximum; setMaximumFractionDigits() keeps the same rule
// by lowering the minimum. The later call therefore wins.
void NumberFormatter::setMinimumFractionDigits(int digits)
{
    m_minimumFractionDigits = qMax(0, digits);
    if (m_maximumFractionDigits < m_minimumFractionDigits)
        m_maximumFractionDigits = m_minimumFractionDigits;
}

void NumberFormatter::setMaximumFractionDigits(int digits)
{
    m_maximumFractionDigits = qMax(0, digits);
    if (m_minimumFractionDigits > m_maximumFractionDigits)
        m_minimumFractionDigits = m_maximumFractionDigits;
}

QString NumberFormatter::shortestDecimalText(double value)
{
    // Negative zero also compares equal to 0, so it loses its sign here.
    if (value == 0)
        return QStringLiteral("0");
    // The 'f' format never uses an exponent, which roundDecimalText() could not parse.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Works on characters only. "2.675" to two decimals keeps "267" with the decider '5'; nothing
// follows and 7 is odd, so it becomes "268", then "2.68". "0.125" keeps "012"; 2 is even, so it
// stays "0.12". fractionDigits must not be negative, since it is used as an index.
QString NumberFormatter::roundDecimalText(const QString &plainText, int fractionDigits)
{
    QString text = plainText;
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    QString integerDigits = point < 0 ? text : text.left(point);
    QString fraction = point < 0 ? QString() : text.mid(point + 1);
    if (integerDigits.isEmpty())
        integerDigits = QStringLiteral("0");
    // A fraction that is short enough passes unchanged: nothing is padded here, stringFromNumber()
    // does that.
    if (fraction.size() > fractionDigits) {
        const QChar decider = fraction.at(fractionDigits);
        bool beyondHalf = false;
        // A '5' is an exact half only if zeros alone follow it; any other digit puts the value
        // past the half and forces rounding up.
        for (qsizetype i = fractionDigits + 1; i < fraction.size(); ++i) {
            if (fraction.at(i) != QLatin1Char('0')) {
                beyondHalf = true;
                break;
            }
        }
        // Integer and fraction digits are joined so that a carry can cross the point. "9.96" to
        // one decimal keeps "99"; the carry turns it into "00", the prepended '1' makes "100", and
        // the split below gives "10.0".
        QString kept = integerDigits + fraction.left(fractionDigits);
        const int lastKept = kept.at(kept.size() - 1).digitValue();
        const bool roundUp = decider > QLatin1Char('5')
                             || (decider == QLatin1Char('5') && (beyondHalf || (lastKept % 2) == 1));
        if (roundUp) {
            qsizetype i = kept.size() - 1;
            for (; i >= 0; --i) {
                if (kept.at(i) == QLatin1Char('9')) {
                    kept[i] = QLatin1Char('0');
                } else {
                    kept[i] = QChar(kept.at(i).unicode() + 1);
                    break;
                }
            }
            // The loop ran off the front, so every kept digit was a 9 and the number grows by one
            // digit.
            if (i < 0)
                kept.prepend(QLatin1Char('1'));
        }
        // Split by counting from the right, because a carry may have lengthened the integer part.
        integerDigits = kept.left(kept.size() - fractionDigits);
        fraction = kept.right(fractionDigits);
    }
    QString result = integerDigits;
    if (!fraction.isEmpty())
        result += QLatin1Char('.') + fraction;
    // A value that rounds to zero drops its sign: "-0.004" to two decimals gives "0.00".
    bool zero = true;
    for (QChar c : result) {
        if (c.isDigit() && c != QLatin1Char('0')) {
            zero = false;
            break;
        }
    }
    if (negative && !zero)
        result.prepend(QLatin1Char('-'));
    return result;
}

double NumberFormatter::roundHalfEven(double value, int fractionDigits)
{
    // Infinities and not-a-number have no decimal digits to round.
    if (!std::isfinite(value))
        return value;
    return roundDecimalText(shortestDecimalText(value), fractionDigits).toDouble();
}

double NumberFormatter::roundedValue(double value) const
{
    return roundHalfEven(value, m_maximumFractionDigits);
}

// With two fixed decimals and English separators, 1234.5 becomes "1234.5", then the fraction "50",
// then "1,234.50".
QString NumberFormatter::stringFromNumber(double value) const
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? m_minusSign + QStringLiteral("∞") : QStringLiteral("∞");

    // The sign is taken from the rounded text, so a small negative that rounds to zero is written
    // without a minus.
    const QString rounded = roundDecimalText(shortestDecimalText(value), m_maximumFractionDigits);
    const bool negative = rounded.startsWith(QLatin1Char('-'));
    const QString digits = negative ? rounded.mid(1) : rounded;
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    QString integerDigits = point < 0 ? digits : digits.left(point);
    QString fraction = point < 0 ? QString() : digits.mid(point + 1);

    // Rounding can leave zeros at the end: 12.096 with at most two decimals gives "12.10", and
    // with no required decimals it is cut to "12.1".
    while (fraction.size() > m_minimumFractionDigits && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    while (fraction.size() < m_minimumFractionDigits)
        fraction += QLatin1Char('0');
    // Needs a non-empty fraction, otherwise zero would be written as an empty text.
    if (integerDigits == QLatin1String("0") && m_minimumIntegerDigits == 0 && !fraction.isEmpty())
        integerDigits.clear();
    while (integerDigits.size() < m_minimumIntegerDigits)
        integerDigits.prepend(QLatin1Char('0'));

    if (m_usesGroupingSeparator && m_groupingSize > 0 && !m_groupingSeparator.isEmpty()) {
        // Inserts from right to left, so positions still to come do not shift: "1234567" gets
        // separators at 4 and then at 1. Stopping at 0 avoids a leading separator.
        for (qsizetype i = integerDigits.size() - m_groupingSize; i > 0; i -= m_groupingSize)
            integerDigits.insert(i, m_groupingSeparator);
    }

    QString result;
    if (negative)
        result += m_minusSign;
    result += integerDigits;
    if (!fraction.isEmpty())
        result += m_decimalSeparator + fraction;
    return result;
}

QString NumberFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!zm_variantIsNumber(value))
        return QString();
    return stringFromNumber(value.toDouble());
}

// Scans the localized text with i while building its C-locale form in plain. The returned length
// counts sign and separators too: in English with grouping on, "1,234.5x" yields 1234.5 and 7.
// *value is written only when a number was read.
int NumberFormatter::numberFromPrefix(QStringView text, double *value) const
{
    qsizetype i = 0;
    QString plain;
    const auto startsAt = [&](qsizetype at, const QString &token) {
        return !token.isEmpty() && text.mid(at).startsWith(token);
    };
    // The hyphen and U+2212 are accepted in every locale; the locale's own sign is tried next and
    // may be longer than one character.
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QChar(0x2212))) {
        plain += QLatin1Char('-');
        ++i;
    } else if (startsAt(i, m_minusSign)) {
        plain += QLatin1Char('-');
        i += m_minusSign.size();
    } else if (i < text.size() && text.at(i) == QLatin1Char('+')) {
        ++i;
    }

    int integerCount = 0;
    // Position just after the last character that belongs to the number; it stays behind i when
    // what follows is not part of it.
    qsizetype end = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            plain += c;
            ++integerCount;
            ++i;
            end = i;
            continue;
        }
        // Tested before grouping, so a separator that serves as both is taken as the decimal one.
        if (startsAt(i, m_decimalSeparator))
            break;
        // A grouping separator counts only between digits and before exactly three digits.
        if (m_usesGroupingSeparator && integerCount > 0 && startsAt(i, m_groupingSeparator)) {
            const qsizetype next = i + m_groupingSeparator.size();
            int digits = 0;
            // Counts one digit beyond the group size so that a longer run is noticed: in "1,2345"
            // it reaches 4, the comma is rejected and only "1" is read.
            while (digits <= m_groupingSize && next + digits < text.size() && text.at(next + digits).isDigit()
                   && text.at(next + digits) <= QLatin1Char('9'))
                ++digits;
            if (digits == m_groupingSize) {
                i = next;
                continue;
            }
        }
        break;
    }

    int fractionCount = 0;
    if (startsAt(i, m_decimalSeparator)) {
        qsizetype j = i + m_decimalSeparator.size();
        QString fraction;
        while (j < text.size() && text.at(j) >= QLatin1Char('0') && text.at(j) <= QLatin1Char('9')) {
            fraction += text.at(j);
            ++j;
        }
        fractionCount = int(fraction.size());
        // A decimal separator needs a digit on at least one side, so ".5" and "5." pass while a
        // lone "." does not.
        if (integerCount > 0 || fractionCount > 0) {
            plain += QLatin1Char('.') + fraction;
            end = j;
        }
    }
    if (integerCount == 0 && fractionCount == 0)
        return 0;
    bool ok = false;
    double number = QLocale::c().toDouble(plain, &ok);
    if (!ok)
        return 0;
    if (number == 0 && plain.startsWith(QLatin1Char('-')))
        number = -0.0; // keeps the sign of "-0" for readers that apply it to later parts
    if (value)
        *value = number;
    return int(end);
}

namespace {

// The decimal mark of the other common convention: "," where the locale writes ".", and "." where it
// writes ",". Empty for other separators.
QString otherDecimalMark(const QString &decimalSeparator)
{
    if (decimalSeparator == QLatin1String("."))
        return QStringLiteral(",");
    if (decimalSeparator == QLatin1String(","))
        return QStringLiteral(".");
    return {};
}

} // namespace

// Use *number only when this returns true: it may already be set on refusal, as for "12abc", where
// the prefix 12 was read.
bool NumberFormatter::readWholeText(const QString &string, double *number, QString *errorDescription) const
{
    const int length = numberFromPrefix(string, number);
    // The zero test also catches the empty text, whose size would match a length of 0.
    if (length == 0 || length != string.size()) {
        if (errorDescription)
            *errorDescription = unreadableNote(string);
        return false;
    }
    // One separator that is this locale's grouping and elsewhere the decimal mark, and no decimal
    // separator: "432.123" in German may be 432123 or 432 and a bit, so neither is guessed.
    if (m_usesGroupingSeparator && !m_groupingSeparator.isEmpty() && m_groupingSeparator != m_decimalSeparator
        && m_groupingSeparator == otherDecimalMark(m_decimalSeparator) && string.count(m_groupingSeparator) == 1
        && !string.contains(m_decimalSeparator)) {
        // For "432.123" in German the message offers "432123" and "432,123". Texts with two
        // grouping separators, such as "1.234.567", do not get here because they read only one
        // way.
        if (errorDescription) {
            const QString whole = QString(string).remove(m_groupingSeparator);
            const QString decimal = QString(string).replace(m_groupingSeparator, m_decimalSeparator);
            *errorDescription = zm_localizedString("“%1” can be read two ways. Type %2 for the whole number or %3 for "
                                                   "the decimal.")
                                    .arg(string, whole, decimal);
        }
        return false;
    }
    return true;
}

QString NumberFormatter::unreadableNote(const QString &string) const
{
    const QString other = otherDecimalMark(m_decimalSeparator);
    if (!other.isEmpty() && string.count(other) == 1) {
        // The other convention's decimal mark: show the number as this locale writes it.
        const QString mended = QString(string).replace(other, m_decimalSeparator);
        // The mended form is offered only if it reads to its end. German "12.5" stops after "12",
        // is mended to "12,5" and is then suggested.
        double number = 0;
        if (numberFromPrefix(mended, &number) == mended.size())
            return zm_localizedString("“%1” is not a number here: the decimal separator is “%2”. Type %3.")
                .arg(string, m_decimalSeparator, mended);
    }
    // The sample is written by this formatter, so it follows its own separators and digit limits;
    // without decimals it shows "12".
    return zm_localizedString("“%1” is not a number. Type a number such as %2.").arg(string, stringFromNumber(12.5));
}

// Clears *value first, so a failed read leaves no old value behind. Empty text succeeds with an
// invalid QVariant and skips the range check.
bool NumberFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    double number = 0;
    if (!readWholeText(string, &number, errorDescription))
        return false;
    if (!checkRange(number, errorDescription))
        return false;
    if (value)
        *value = number;
    return true;
}

// Both bounds are inclusive, and an unset bound is not checked.
bool NumberFormatter::checkRange(double number, QString *errorDescription) const
{
    if (m_minimum && number < *m_minimum) {
        if (errorDescription)
            *errorDescription = zm_localizedString("The value must be at least %1.").arg(stringFromNumber(*m_minimum));
        return false;
    }
    if (m_maximum && number > *m_maximum) {
        if (errorDescription)
            *errorDescription = zm_localizedString("The value must be at most %1.").arg(stringFromNumber(*m_maximum));
        return false;
    }
    return true;
}
