/*
 * Converts temperatures between the stored degrees Celsius and the scale they are shown or typed
 * in. The scales differ in their zero point as well as in step, so the conversions suit readings,
 * not differences between two temperatures. Display and the two static functions each spell out
 * the formulas, which must stay in agreement.
 */
#include "util/ZMTemperatureFormatter.h"

ZMTemperatureFormatter::ZMTemperatureFormatter(qint64 temperatureUnit)
    : ZMUnitFormatter(temperatureUnit, NumberFormatter::decimalFormatter(2, 2, true))
{
}

ZMDecimal ZMTemperatureFormatter::celsiusValueFromValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    // Must follow the check above, since the optional is dereferenced here.
    const long double v = zm_decimalValue(*value);
    switch (unit) {
    case Celsius:
        return value;
    case Kelvin:
        return zm_decimalResult(v - 273.15L);
    case Fahrenheit:
        // The offset comes off before scaling: 212 °F give (212 - 32) / 1.8 = 100 °C.
        return zm_decimalResult((v - 32.0L) / 1.8L);
    default:
        return std::nullopt;
    }
}

ZMDecimal ZMTemperatureFormatter::valueFromCelsiusValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    const long double v = zm_decimalValue(*value);
    switch (unit) {
    case Celsius:
        return value;
    case Kelvin:
        return zm_decimalResult(v + 273.15L);
    case Fahrenheit:
        // Scaling comes first on the way back: 20 °C give 20 * 1.8 + 32 = 68 °F.
        return zm_decimalResult(v * 1.8L + 32.0L);
    default:
        return std::nullopt;
    }
}

bool ZMTemperatureFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    switch (unit()) {
    case Celsius:
        *shown = v;
        *pattern = zm_localizedString("%1 °C");
        return true;
    case Kelvin:
        *shown = v + 273.15;
        *pattern = zm_localizedString("%1 K");
        return true;
    case Fahrenheit:
        *shown = v * 1.8 + 32;
        *pattern = zm_localizedString("%1 °F");
        return true;
    default:
        return false;
    }
}

bool ZMTemperatureFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    // The whole number is read: "25,5 °C" in English used to keep the 25 before the comma.
    const auto toStored = [](ZMDecimal n, qint64 u) { return celsiusValueFromValue(n, u); };
    // A bare degree sign names no scale, so it maps to the formatter's own unit; the other symbols
    // fix the scale whatever that unit is.
    return readWithUnit(value, string,
                        {{"°", unit()}, {"°C", Celsius}, {"° C", Celsius}, {"C", Celsius}, {"\u2103", Celsius}, {"°F", Fahrenheit},
                         {"° F", Fahrenheit}, {"F", Fahrenheit}, {"\u2109", Fahrenheit}, {"K", Kelvin}, {"°K", Kelvin}},
                        toStored, errorDescription);
}
