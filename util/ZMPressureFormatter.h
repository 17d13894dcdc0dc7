#pragma once
// Air pressure: stored in hectopascals, shown in the pressure unit (user default "pressureUnit"):
// 0 hPa, 1 mbar, 2 inHg, 3 psi, with exactly 2 decimals. Reading takes "hPa", "hp", "mbar", "mb",
// "inHg" or "psi" (any case) after the whole number; without one the formatter's own unit applies.

#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMUnitFormatter.h"

class ZMPressureFormatter : public ZMUnitFormatter
{
public:
    enum Unit : qint64 { HectoPascal = 0, Millibar = 1, InchesOfMercury = 2, PoundsPerSquareInch = 3 };

    explicit ZMPressureFormatter(qint64 pressureUnit);
    qint64 pressureUnit() const { return unit(); }

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

    // Display unit to hectopascals and back; a unit outside 0..3 gives no value.
    static ZMDecimal hectoPascalValueFromValue(ZMDecimal value, qint64 unit);
    static ZMDecimal valueFromHectoPascalValue(ZMDecimal value, qint64 unit);

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
