#include "util/VKCoordinatesFormatter.h"

#include "util/TextScanner.h"

#include <QLocale>

#include <cmath>

namespace {

const QString kDegreeSign = QStringLiteral("\u00B0");

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A period, or the locale's decimal separator (what the scanner reads as one).
bool isDecimalSeparator(QChar c, QChar localeSeparator)
{
    return c == QLatin1Char('.') || c == localeSeparator;
}

// Sign, digit or decimal separator: where a number may start (".5" is half a degree).
bool isNumberStart(QChar c, QChar localeSeparator)
{
    return c == QLatin1Char('-') || c == QLatin1Char('+') || isDigit(c) || isDecimalSeparator(c, localeSeparator);
}

// Whether a number in the plain form [-+]?[0-9]*\.?[0-9]+ starts at `at`.
bool numberStartsAt(const QString &text, qsizetype at, QChar localeSeparator)
{
    if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
        ++at;
    if (at < text.size() && isDigit(text.at(at)))
        return true;
    return at + 1 < text.size() && isDecimalSeparator(text.at(at), localeSeparator) && isDigit(text.at(at + 1));
}

void setMessage(QString *errorDescription, const char *message)
{
    if (errorDescription)
        *errorDescription = zm_localizedString(message);
}

} // namespace

VKCoordinatesFormatter::VKCoordinatesFormatter()
    : VKCoordinatesFormatter(Longitude, DecimalDegrees)
{
}

VKCoordinatesFormatter::VKCoordinatesFormatter(unsigned formatterType, unsigned format)
    : m_formatterType(formatterType)
    , m_format(format)
{
    updateFormat();
}

void VKCoordinatesFormatter::setFormat(unsigned format)
{
    m_format = format;
    updateFormat();
}

void VKCoordinatesFormatter::updateFormat()
{
    const QLocale locale;
    const auto make = [&](const char *pattern) {
        return std::make_shared<NumberFormatter>(NumberFormatter::patternFormatter(QString::fromLatin1(pattern), locale));
    };
    switch (m_format) {
    case DegreesDecimalMinutes:
        m_degreesFormatter = make("#0");
        m_minutesFormatter = make("#0.##");
        m_secondsFormatter.reset();
        break;
    case DegreesMinutesSeconds:
        m_degreesFormatter = make("#0");
        m_minutesFormatter = make("#0");
        m_secondsFormatter = make("#0.##");
        break;
    default:
        m_degreesFormatter = make("00.00000");
        m_minutesFormatter.reset();
        m_secondsFormatter.reset();
        break;
    }
}

QString VKCoordinatesFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (zm_variantIsNumber(value))
        return formatNumber(value.toDouble(), m_formatterType);
    LocationCoordinate2D coordinate;
    if (value.metaType() == QMetaType::fromType<LocationCoordinate2D>()) {
        coordinate = value.value<LocationCoordinate2D>();
    } else if (value.metaType() == QMetaType::fromType<VKCoordinate2D>()) {
        const auto boxed = value.value<VKCoordinate2D>();
        coordinate = LocationCoordinate2D{boxed.latitude, boxed.longitude};
    } else {
        return zm_formatterErrorText();
    }
    if (!coordinate.isValid())
        return zm_formatterErrorText();
    return QStringLiteral("%1, %2").arg(formatNumber(coordinate.latitude, Latitude),
                                        formatNumber(coordinate.longitude, Longitude));
}

QString VKCoordinatesFormatter::formatNumber(double value, unsigned type) const
{
    const double a = std::fabs(value);
    if (!std::isfinite(a) || (type == Latitude && a > 90) || (type == Longitude && a > 180))
        return QStringLiteral("");

    double degrees = a;
    if (m_minutesFormatter)
        degrees = std::floor(a);
    const double exactMinutes = (a - degrees) * 60;
    double minutes = exactMinutes;
    if (m_secondsFormatter)
        minutes = std::floor(minutes);
    double seconds = (exactMinutes - minutes) * 60;
    if (seconds < 0)
        seconds = 0;

    // Carry after rounding each part as it will be written, so that 59.996 minutes becomes the next
    // degree instead of showing as "60".
    if (m_secondsFormatter) {
        seconds = m_secondsFormatter->roundedValue(seconds);
        while (seconds >= 60) {
            seconds -= 60;
            minutes += 1;
        }
    }
    if (m_minutesFormatter) {
        minutes = m_minutesFormatter->roundedValue(minutes);
        while (minutes >= 60) {
            minutes -= 60;
            degrees += 1;
        }
    }

    QString text = QStringLiteral("");
    if (m_degreesFormatter) {
        const QString part = m_degreesFormatter->stringFromNumber(degrees);
        if (!part.isNull())
            text += part + kDegreeSign + QLatin1Char(' ');
    }
    if (m_minutesFormatter) {
        const QString part = m_minutesFormatter->stringFromNumber(minutes);
        if (!part.isNull())
            text += part + QStringLiteral("' ");
    }
    if (m_secondsFormatter) {
        const QString part = m_secondsFormatter->stringFromNumber(seconds);
        if (!part.isNull())
            text += part + QStringLiteral("\" ");
    }
    if (type == Latitude)
        text += value < 0 ? QLatin1Char('S') : QLatin1Char('N');
    else if (type == Longitude)
        text += value < 0 ? QLatin1Char('W') : QLatin1Char('E');
    return text;
}

bool VKCoordinatesFormatter::getObjectValue(QVariant *value, const QString &typed, QString *errorDescription) const
{
    // The minus sign U+2212 (as text pasted from elsewhere has it) is a minus like "-": skipped as
    // text before the number, it turned "−33.5" into 33.5.
    QString string = typed;
    string.replace(QChar(0x2212), QLatin1Char('-'));
    if (value)
        *value = QVariant();
    if (string.trimmed().isEmpty())
        return true;
    if (m_formatterType >= LatitudeLongitude) {
        setMessage(errorDescription, "Unsupported parser type");
        return false;
    }

    // Find where the first number starts; text before it (a leading hemisphere letter) is skipped.
    // A number may start with its decimal separator: skipping that would read ".5" as 5 degrees.
    const QString localeDecimalPoint = QLocale().decimalPoint();
    const QChar localeSeparator = localeDecimalPoint.size() == 1 ? localeDecimalPoint.at(0) : QLatin1Char('.');
    qsizetype start = 0;
    bool found = false;
    while (start < string.size()) {
        while (start < string.size() && !isNumberStart(string.at(start), localeSeparator))
            ++start;
        if (start >= string.size())
            break;
        if (numberStartsAt(string, start, localeSeparator)) {
            found = true;
            break;
        }
        ++start;
    }
    if (!found) {
        // Text without any number (only letters or symbols) is not a coordinate; reading it as "no
        // value" would silently clear the field.
        setMessage(errorDescription, "Unexpected input");
        return false;
    }

    // A hemisphere letter written before the number counts like one written after it.
    const QString prefix = string.left(start).trimmed();
    const QString leadingHemisphere = prefix.size() == 1 && QStringLiteral("NSEW").contains(prefix.at(0)) ? prefix : QString();
    const QChar explicitSign = string.at(start);

    TextScanner scanner(string, QLocale());
    scanner.setLocation(start);

    double total = 0;
    bool numberRead = false;
    bool negative = false;
    bool hasDegrees = false, hasMinutes = false, hasSeconds = false;
    double number = 0;
    bool fractionalDegrees = false, fractionalMinutes = false;
    const auto fractional = [](double n) { return std::isfinite(n) && n != std::trunc(n); };
    while (scanner.scanDouble(&number)) {
        // A minus in front of the first number negates the whole value: "-48 30" is -48.5.
        if (!numberRead)
            negative = std::signbit(number);
        else if (negative)
            number = -number;
        numberRead = true;

        if (scanner.scanString(kDegreeSign)) {
            if (hasDegrees) {
                setMessage(errorDescription, "Value out of bounds");
                return false;
            }
            hasDegrees = true;
            fractionalDegrees = fractional(number);
            total += number;
        } else if (scanner.scanString(QStringLiteral("'")) || scanner.scanString(QStringLiteral("\u2019"))) {
            if (hasMinutes) {
                setMessage(errorDescription, "Value out of bounds");
                return false;
            }
            hasMinutes = true;
            fractionalMinutes = fractional(number);
            total += number / 60;
        } else if (scanner.scanString(QStringLiteral("\"")) || scanner.scanString(QStringLiteral("\u201D"))) {
            if (hasSeconds) {
                setMessage(errorDescription, "Value out of bounds");
                return false;
            }
            hasSeconds = true;
            total += number / 3600;
        } else if (!hasDegrees) {
            hasDegrees = true;
            fractionalDegrees = fractional(number);
            total += number;
        } else if (!hasMinutes) {
            hasMinutes = true;
            fractionalMinutes = fractional(number);
            total += number / 60;
        } else if (!hasSeconds) {
            hasSeconds = true;
            total += number / 3600;
        }
    }

    // Minutes or seconds beside fractional degrees ("47.5 8.5", "47.5° 30'"), or seconds beside
    // fractional minutes, can't be meant: adding them would move the position. Such text is
    // refused, not guessed at.
    if ((fractionalDegrees && (hasMinutes || hasSeconds)) || (fractionalMinutes && hasSeconds)) {
        setMessage(errorDescription, "Unexpected input");
        return false;
    }

    QString hemisphere;
    scanner.scanCharactersFromSet(u"NSEW", &hemisphere);
    if (!leadingHemisphere.isEmpty()) {
        // One letter, before or after the number: "N 47.6 N" is accepted, "N 47.6 S" is not.
        if (!hemisphere.isEmpty() && hemisphere != leadingHemisphere) {
            setMessage(errorDescription, "Unexpected input");
            return false;
        }
        hemisphere = leadingHemisphere;
    }
    const bool ownAxis = m_formatterType == Latitude ? (hemisphere == QLatin1String("N") || hemisphere == QLatin1String("S"))
                                                     : (hemisphere == QLatin1String("E") || hemisphere == QLatin1String("W"));
    if (ownAxis) {
        // The letter gives the side; a sign may only agree with it ("-47 N" is refused).
        const bool southOrWest = hemisphere == QLatin1String("S") || hemisphere == QLatin1String("W");
        if ((explicitSign == QLatin1Char('-') && !southOrWest) || (explicitSign == QLatin1Char('+') && southOrWest)) {
            setMessage(errorDescription, "Unexpected input");
            return false;
        }
        total = southOrWest ? -std::fabs(total) : std::fabs(total);
    }

    const double bound = m_formatterType == Longitude ? 180 : 90;
    if (!(std::fabs(total) <= bound)) {
        setMessage(errorDescription, "Value out of bounds");
        return false;
    }
    if (!scanner.isAtEnd() || !numberRead) {
        setMessage(errorDescription, "Unexpected input");
        return false;
    }
    if (value)
        *value = total;
    return true;
}
