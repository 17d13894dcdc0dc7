#pragma once
// Temperatures: stored in degrees Celsius, shown in the temperature unit (user default
// "temperatureUnit"): 0 °C, 1 K, 2 °F, with exactly 2 decimals. Reading takes a number followed
// by an optional degree sign and the letter C, K or F (any case), or ℃ / ℉; without a letter the
// formatter's own unit applies. The number is read whole ("25,5 °C" in English is refused).

#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMUnitFormatter.h"

class ZMTemperatureFormatter : public ZMUnitFormatter
{
public:
    enum Unit : qint64 { Celsius = 0, Kelvin = 1, Fahrenheit = 2 };

    explicit ZMTemperatureFormatter(qint64 temperatureUnit);
    qint64 temperatureUnit() const { return unit(); }

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // Display unit to degrees Celsius and back; a unit outside 0..2 gives no value.
    static ZMDecimal celsiusValueFromValue(ZMDecimal value, qint64 unit);
    static ZMDecimal valueFromCelsiusValue(ZMDecimal value, qint64 unit);

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
