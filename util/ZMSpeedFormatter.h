#pragma once
// Speeds: stored in metres per second, shown in the speed unit (user default "speedUnit"):
// 0 m/s, 1 km/h, 2 ft/s, 3 mph, 4 kn. Written with 2 to 4 decimals, no grouping ("36.00 km/h").
// Reading takes a whole number with or without a unit symbol after it ("m/s", "km/h", "kmh",
// "ft/s", "mph", "kn", "kt", "kts", "knots"); without one, the formatter's own unit applies.

#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMUnitFormatter.h"

class ZMSpeedFormatter : public ZMUnitFormatter
{
public:
    enum Unit : qint64 { MetersPerSecond = 0, KilometersPerHour = 1, FeetPerSecond = 2, MilesPerHour = 3, Knots = 4 };

    explicit ZMSpeedFormatter(qint64 speedUnit);
    qint64 speedUnit() const { return unit(); }

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // Display unit to m/s and back; a unit outside 0..4 uses the factor 1.
    static ZMDecimal metricValueFromValue(ZMDecimal value, qint64 unit);
    static ZMDecimal valueFromMetricValue(ZMDecimal value, qint64 unit);

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
