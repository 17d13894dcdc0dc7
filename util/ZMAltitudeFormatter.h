#pragma once
// Altitudes and depths: stored in metres, shown in the distance unit (user default "distanceUnit"):
// 0 m, 1 ft, with exactly 2 decimals and the locale's grouping ("1,234.50 m"). Reading takes
// "m", "meter(s)", "metre(s)", "ft", "foot" or "feet" after the number; without a unit the
// formatter's own unit applies. The text is read whole (ZMUnitFormatter::readWithUnit): a word
// alone ("ft", "max") is refused, never read as no altitude.

#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMUnitFormatter.h"

class ZMAltitudeFormatter : public ZMUnitFormatter
{
public:
    enum Unit : qint64 { Meters = 0, Feet = 1 };

    explicit ZMAltitudeFormatter(qint64 altitudeUnit);
    qint64 altitudeUnit() const { return unit(); }

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // Display unit to metres and back; a unit other than 1 uses the factor 1.
    static ZMDecimal metricValueFromValue(ZMDecimal value, qint64 unit);
    static ZMDecimal valueFromMetricValue(ZMDecimal value, qint64 unit);

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
