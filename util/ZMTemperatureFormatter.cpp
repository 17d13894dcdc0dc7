#include "util/ZMTemperatureFormatter.h"

ZMTemperatureFormatter::ZMTemperatureFormatter(qint64 temperatureUnit)
    : ZMUnitFormatter(temperatureUnit, NumberFormatter::decimalFormatter(2, 2, true))
{
}

ZMDecimal ZMTemperatureFormatter::celsiusValueFromValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    const long double v = zm_decimalValue(*value);
    switch (unit) {
    case Celsius:
        return value;
    case Kelvin:
        return zm_decimalResult(v - 273.15L);
    case Fahrenheit:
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
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    const qsizetype degree = string.indexOf(QChar(0x00B0));
    const QString unitText = degree >= 0 ? string.mid(degree + 1) : string;
    qint64 temperatureUnit = unit();
    qsizetype earliest = -1;
    const struct { QChar letter; qint64 unit; } letters[] = {
        {QLatin1Char('C'), Celsius}, {QLatin1Char('K'), Kelvin}, {QLatin1Char('F'), Fahrenheit}};
    for (const auto &l : letters) {
        const qsizetype at = unitText.indexOf(l.letter, 0, Qt::CaseInsensitive);
        if (at >= 0 && (earliest < 0 || at < earliest)) {
            earliest = at;
            temperatureUnit = l.unit;
        }
    }
    const auto toStored = [=](ZMDecimal n) { return celsiusValueFromValue(n, temperatureUnit); };
    return readConverted(value, degree >= 0 ? string.left(degree) : string, toStored, errorDescription, true);
}
