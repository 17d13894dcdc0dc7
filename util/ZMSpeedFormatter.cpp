#include "util/ZMSpeedFormatter.h"

namespace {

// m/s per display unit, as a ratio (numerator, denominator) so that km/h stays exact.
void speedFactor(qint64 unit, long double *numerator, long double *denominator)
{
    *denominator = 1.0L;
    switch (unit) {
    case ZMSpeedFormatter::KilometersPerHour:
        *numerator = 1000.0L;
        *denominator = 3600.0L;
        break;
    case ZMSpeedFormatter::FeetPerSecond:
        *numerator = 0.3048L;
        break;
    case ZMSpeedFormatter::MilesPerHour:
        *numerator = 0.44704L;
        break;
    case ZMSpeedFormatter::Knots:
        *numerator = 0.514444444L;
        break;
    default:
        *numerator = 1.0L;
        break;
    }
}

} // namespace

ZMSpeedFormatter::ZMSpeedFormatter(qint64 speedUnit)
    : ZMUnitFormatter(speedUnit, NumberFormatter::decimalFormatter(2, 4, false))
{
}

ZMDecimal ZMSpeedFormatter::metricValueFromValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    long double numerator, denominator;
    speedFactor(unit, &numerator, &denominator);
    return zm_decimalResult(zm_decimalValue(*value) * numerator / denominator);
}

ZMDecimal ZMSpeedFormatter::valueFromMetricValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    long double numerator, denominator;
    speedFactor(unit, &numerator, &denominator);
    return zm_decimalResult(zm_decimalValue(*value) * denominator / numerator);
}

bool ZMSpeedFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    switch (unit()) {
    case MetersPerSecond:
        *shown = v;
        *pattern = zm_localizedString("%1 m/s");
        return true;
    case KilometersPerHour:
        *shown = v * 60 * 60 / 1000;
        *pattern = zm_localizedString("%1 km/h");
        return true;
    case FeetPerSecond:
        *shown = v * 3.2808399;
        *pattern = zm_localizedString("%1 ft/s");
        return true;
    case MilesPerHour:
        *shown = v * 2.2369363;
        *pattern = zm_localizedString("%1 mph");
        return true;
    case Knots:
        *shown = v * 1.94384449;
        *pattern = zm_localizedString("%1 kn");
        return true;
    default:
        return false;
    }
}

bool ZMSpeedFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    const QString lower = string.toLower();
    static const char *const tokens[] = {"m/s", "km/h", "ft/s", "mph", "kn", "kt"};
    qsizetype earliest = -1;
    for (const char *token : tokens) {
        const qsizetype at = lower.indexOf(QLatin1String(token));
        if (at >= 0 && (earliest < 0 || at < earliest))
            earliest = at;
    }
    qint64 speedUnit = unit();
    QString numberText = string;
    if (earliest >= 0) {
        const QStringView rest = QStringView(lower).mid(earliest);
        if (rest.startsWith(QLatin1String("m/s")))
            speedUnit = MetersPerSecond;
        else if (rest.startsWith(QLatin1String("km/h")))
            speedUnit = KilometersPerHour;
        else if (rest.startsWith(QLatin1String("ft/s")))
            speedUnit = FeetPerSecond;
        else if (rest.startsWith(QLatin1String("mph")))
            speedUnit = MilesPerHour;
        else
            speedUnit = Knots;
        numberText = string.left(earliest);
    }
    const auto toStored = [=](ZMDecimal n) { return metricValueFromValue(n, speedUnit); };
    return readConverted(value, numberText, toStored, errorDescription);
}
