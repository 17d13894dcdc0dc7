#include "util/ZMSecondsFormatter.h"

#include "util/TextScanner.h"

#include <cmath>

ZMSecondsFormatter::ZMSecondsFormatter()
    : m_numberFormatter(NumberFormatter::patternFormatter(QStringLiteral("0")))
{
    m_numberFormatter.setUsesGroupingSeparator(false);
}

QString ZMSecondsFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (!zm_variantIsNumber(value))
        return QString();
    const double v = value.toDouble();
    if (!std::isfinite(v))
        return zm_formatterErrorText();

    const double magnitude = std::fabs(v);
    const qint64 whole = static_cast<qint64>(std::min(magnitude, 9.2e18));
    qint64 hours = whole / 3600;
    qint64 minutes = (whole % 3600) / 60;
    const double exactRest = magnitude - 3600.0 * double(hours) - 60.0 * double(minutes);
    // The rest is written in whole seconds: 59.6 seconds carry into the next minute instead of
    // showing as "60s" (and a 60th minute into the next hour).
    double rest = m_numberFormatter.roundedValue(exactRest);
    if (rest >= 60) {
        rest -= 60;
        if (++minutes >= 60) {
            minutes -= 60;
            ++hours;
        }
    }

    QStringList parts;
    if (hours > 0)
        parts << zm_localizedString("%1h").arg(m_numberFormatter.stringFromNumber(double(hours)));
    if (minutes > 0)
        parts << zm_localizedString("%1m").arg(m_numberFormatter.stringFromNumber(double(minutes)));
    if (exactRest > 0)
        parts << zm_localizedString("%1s").arg(m_numberFormatter.stringFromNumber(rest));

    if (!parts.isEmpty()) {
        QString text = parts.join(QLatin1Char(' '));
        if (v < 0)
            text.prepend(QLatin1Char('-'));
        return text;
    }
    const QString number = m_numberFormatter.stringFromNumber(v);
    if (number.isEmpty())
        return number;
    return zm_localizedString("%1s").arg(number);
}

bool ZMSecondsFormatter::read(const QString &string, double *seconds) const
{
    TextScanner scanner(string, m_numberFormatter.locale());
    const bool negative = scanner.scanString(QStringLiteral("-"));
    long double total = 0;
    QList<double> clockParts; // numbers followed by ":" waiting for the final one
    double number = 0;
    while (scanner.scanDouble(&number)) {
        long double weight = 0;
        bool clockPart = false;
        if (scanner.scanString(QStringLiteral("h"), Qt::CaseInsensitive)) {
            weight = 3600;
        } else if (scanner.scanString(QStringLiteral("'")) || scanner.scanString(QStringLiteral("min"), Qt::CaseInsensitive)
                   || scanner.scanString(QStringLiteral("mn"), Qt::CaseInsensitive)
                   || scanner.scanString(QStringLiteral("m"), Qt::CaseInsensitive)) {
            weight = 60;
        } else if (scanner.scanString(QStringLiteral(":"))) {
            clockPart = true;
        } else if (scanner.scanString(QStringLiteral("\"")) || scanner.scanString(QStringLiteral("s"), Qt::CaseInsensitive)
                   || scanner.isAtEnd()) {
            weight = 1;
        }
        if (clockPart) {
            clockParts << number;
            continue;
        }
        if (!clockParts.isEmpty()) {
            // Clock text: the part before the last ":" is minutes, the one before that hours.
            if (weight != 1 || clockParts.size() > 2)
                return false;
            long double partWeight = 60;
            for (qsizetype i = clockParts.size() - 1; i >= 0; --i, partWeight *= 60)
                total += clockParts.at(i) * partWeight;
            clockParts.clear();
        }
        total += number * weight;
    }
    if (!clockParts.isEmpty() || !scanner.isAtEnd())
        return false;
    if (negative)
        total = -total;
    const double result = static_cast<double>(total);
    if (!std::isfinite(result))
        return false;
    *seconds = result;
    return true;
}

bool ZMSecondsFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    double seconds = 0;
    bool ok = read(string, &seconds);
    const QString grouping = m_numberFormatter.groupingSeparator();
    if (!ok && !grouping.isEmpty() && string.contains(grouping))
        ok = read(QString(string).remove(grouping), &seconds);
    if (!ok) {
        if (errorDescription)
            *errorDescription = zm_localizedString("Unexpected input");
        return false;
    }
    if (value)
        *value = seconds;
    return true;
}
