/*
 * Converts air pressure between the stored hectopascals and the units it is shown or typed in. The
 * static functions work on optional decimals in long double and pass a missing value through as
 * missing, while displayValue works on the plain double to be shown and adds the text pattern.
 * Reading hands the base class a table of symbols and the conversion to hectopascals.
 */
#include "util/ZMPressureFormatter.h"

namespace {

constexpr long double kHectoPascalPerInchOfMercury = 33.863886666667L;
constexpr long double kHectoPascalPerPsi = 68.9476L;

} // namespace

ZMPressureFormatter::ZMPressureFormatter(qint64 pressureUnit)
    : ZMUnitFormatter(pressureUnit, NumberFormatter::decimalFormatter(2, 2, true))
{
}

ZMDecimal ZMPressureFormatter::hectoPascalValueFromValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    switch (unit) {
    // One millibar equals one hectopascal, so the value goes back untouched, without a round trip
    // through long double.
    case HectoPascal:
    case Millibar:
        return value;
    case InchesOfMercury:
        return zm_decimalResult(zm_decimalValue(*value) * kHectoPascalPerInchOfMercury);
    case PoundsPerSquareInch:
        // The constants are hectopascals per display unit, so the way to storage multiplies: 30
        // psi give 30 * 68.9476 = 2068.428 hPa.
        return zm_decimalResult(zm_decimalValue(*value) * kHectoPascalPerPsi);
    default:
        return std::nullopt;
    }
}

ZMDecimal ZMPressureFormatter::valueFromHectoPascalValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    switch (unit) {
    case HectoPascal:
    case Millibar:
        return value;
    case InchesOfMercury:
        // The way back divides by the same constant: 1013.25 hPa are about 29.92 inHg.
        return zm_decimalResult(zm_decimalValue(*value) / kHectoPascalPerInchOfMercury);
    case PoundsPerSquareInch:
        return zm_decimalResult(zm_decimalValue(*value) / kHectoPascalPerPsi);
    default:
        return std::nullopt;
    }
}

bool ZMPressureFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    switch (unit()) {
    case HectoPascal:
        *shown = v;
        *pattern = zm_localizedString("%1 hPa");
        return true;
    case Millibar:
        *shown = v;
        *pattern = zm_localizedString("%1 mbar");
        return true;
    case InchesOfMercury:
        *shown = v / 33.863886666667;
        *pattern = zm_localizedString("%1 inHg");
        return true;
    case PoundsPerSquareInch:
        *shown = v / 68.9476;
        *pattern = zm_localizedString("%1 psi");
        return true;
    // For an unknown unit neither output is written, so a caller may use them only after true.
    default:
        return false;
    }
}

bool ZMPressureFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    const auto toStored = [](ZMDecimal n, qint64 u) { return hectoPascalValueFromValue(n, u); };
    return readWithUnit(value, string,
                        {{"mb", Millibar}, {"mbar", Millibar}, {"hp", HectoPascal}, {"hpa", HectoPascal},
                         {"inhg", InchesOfMercury}, {"psi", PoundsPerSquareInch}},
                        toStored, errorDescription);
}
