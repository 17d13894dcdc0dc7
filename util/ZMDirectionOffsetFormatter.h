#pragma once
// Offsets of a viewing direction in degrees, written "12.50°" with exactly 2 decimals; reading
// takes a number with an optional degree sign and brings it into 0 <= x < 360.

#include "util/ZMUnitFormatter.h"

class ZMDirectionOffsetFormatter : public ZMUnitFormatter
{
public:
    ZMDirectionOffsetFormatter();

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
