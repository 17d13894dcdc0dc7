/*
 * Converts altitudes between metres and feet and supplies the base class with the unit words it
 * reads and the patterns it shows. Both static conversions rest on one factor, metres per unit,
 * multiplied on the way to metres and divided on the way back; reading hands the first of them to
 * readWithUnit() as a callback.
 */
#include "util/ZMAltitudeFormatter.h"

namespace {

// Metres in one unit: 100 ft times 0.3048 is 30.48 m.
long double altitudeFactor(qint64 unit)
{
    return unit == ZMAltitudeFormatter::Feet ? 0.3048L : 1.0L;
}

} // namespace

ZMAltitudeFormatter::ZMAltitudeFormatter(qint64 altitudeUnit)
    : ZMUnitFormatter(altitudeUnit, NumberFormatter::decimalFormatter(2, 2, true))
{
}

ZMDecimal ZMAltitudeFormatter::metricValueFromValue(ZMDecimal value, qint64 unit)
{
    // An absent altitude stays absent instead of turning into 0 m.
    if (!value)
        return std::nullopt;
    return zm_decimalResult(zm_decimalValue(*value) * altitudeFactor(unit));
}

ZMDecimal ZMAltitudeFormatter::valueFromMetricValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    return zm_decimalResult(zm_decimalValue(*value) / altitudeFactor(unit));
}

bool ZMAltitudeFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    switch (unit()) {
    case Meters:
        *shown = v;
        *pattern = zm_localizedString("%1 m");
        return true;
    case Feet:
        *shown = v * 3.2808399;
        *pattern = zm_localizedString("%1 ft");
        return true;
    // *shown and *pattern stay unwritten here, so a caller may use them after true only.
    default:
        return false;
    }
}

bool ZMAltitudeFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    // A word alone ("ft", "max", "Müll") used to leave an empty number that cleared the altitude.
    const auto toStored = [](ZMDecimal n, qint64 u) { return metricValueFromValue(n, u); };
    return readWithUnit(value, string,
                        {{"m", Meters}, {"meter", Meters}, {"meters", Meters}, {"metre", Meters}, {"metres", Meters},
                         {"ft", Feet}, {"feet", Feet}, {"foot", Feet}},
                        toStored, errorDescription);
}
