/*
 * Converts speeds between the stored metres per second and the units they are shown or typed in.
 * Both static conversions take their ratio from speedFactor and apply it in opposite directions,
 * so a new unit needs one entry there. displayValue has its own double factors and text patterns,
 * which must be kept in step with that ratio.
 */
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
    // Metres per second and unknown units share the factor 1, so the static conversions return a
    // number for any unit.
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
    // Left uninitialised because speedFactor sets both on every path.
    long double numerator, denominator;
    speedFactor(unit, &numerator, &denominator);
    // Multiplying first keeps round values exact: 36 km/h give 36 * 1000 / 3600 = 10 m/s, whereas
    // 1000 / 3600 alone has no exact binary form.
    return zm_decimalResult(zm_decimalValue(*value) * numerator / denominator);
}

ZMDecimal ZMSpeedFormatter::valueFromMetricValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    long double numerator, denominator;
    speedFactor(unit, &numerator, &denominator);
    // The same ratio turned over: 10 m/s give 10 * 3600 / 1000 = 36 km/h.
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
    // Unlike the static conversions, display refuses an unknown unit and leaves both outputs
    // unwritten.
    default:
        return false;
    }
}

bool ZMSpeedFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    const auto toStored = [](ZMDecimal n, qint64 u) { return metricValueFromValue(n, u); };
    return readWithUnit(value, string,
                        {{"m/s", MetersPerSecond}, {"km/h", KilometersPerHour}, {"kmh", KilometersPerHour},
                         {"ft/s", FeetPerSecond}, {"mph", MilesPerHour}, {"kn", Knots}, {"kt", Knots}, {"kts", Knots},
                         {"knots", Knots}},
                        toStored, errorDescription);
}
