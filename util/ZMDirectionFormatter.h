#pragma once
// Headings in degrees from north (0 <= x < 360), written "123.40° N" with exactly 2 decimals.
// Reading takes a number with an optional degree sign and one quadrant letter (N 0, E 90, S 180,
// W 270) at the end that is added to it: "10° E" is 100; the result is brought into 0..360. The
// number is read whole; a lower-case "s" (seconds?) or two letters ("10° SW") are refused.

#include "util/ZMUnitFormatter.h"

class ZMDirectionFormatter : public ZMUnitFormatter
{
public:
    ZMDirectionFormatter();

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
