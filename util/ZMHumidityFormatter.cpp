/*
 * Shows a humidity with or without a percent sign, the stored number being the same in both units,
 * and leaves the limits to its number formatter.
 */
#include "util/ZMHumidityFormatter.h"

namespace {

NumberFormatter humidityNumberFormatter()
{
    NumberFormatter f = NumberFormatter::decimalFormatter(2, 2, true);
    f.setMinimum(0.0);
    f.setMaximum(100.0);
    return f;
}

} // namespace

ZMHumidityFormatter::ZMHumidityFormatter(qint64 humidityUnit)
    : ZMUnitFormatter(humidityUnit, humidityNumberFormatter())
{
}

bool ZMHumidityFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    *shown = v;
    switch (unit()) {
    case Percent:
        *pattern = zm_localizedString("%1%");
        return true;
    case Number:
        *pattern = QStringLiteral("%1");
        return true;
    default:
        return false;
    }
}

bool ZMHumidityFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    // The sign maps to the formatter's own unit, so "55%" and "55" mean the same in either unit.
    return readWithUnit(value, string, {{"%", unit()}}, {}, errorDescription);
}
