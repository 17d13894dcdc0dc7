/*
 * Shows a stored offset unchanged with a degree sign, and on reading wraps the typed number into
 * one full turn before it is stored.
 */
#include "util/ZMDirectionOffsetFormatter.h"

#include "util/ZMAngles.h"

#include <cmath>

ZMDirectionOffsetFormatter::ZMDirectionOffsetFormatter()
    : ZMUnitFormatter(0, NumberFormatter::decimalFormatter(2, 2, false))
{
}

bool ZMDirectionOffsetFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    *shown = v;
    *pattern = zm_localizedString("%1°");
    return true;
}

bool ZMDirectionOffsetFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    const auto toStored = [](std::optional<double> n, qint64) -> std::optional<double> {
        if (!n)
            return n;
        // Typed -10 is stored as 350, so a negative offset is not shown again as typed.
        return double(ZMAngles::normalizeHeading(*n));
    };
    return readWithUnit(value, string, {{"°", 0}}, toStored, errorDescription);
}
