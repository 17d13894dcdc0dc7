#pragma once
// Relative humidity in percent (0..100), exactly 2 decimals: unit 0 writes "55.00%", unit 1 the
// bare number. Reading takes a number, optionally followed by "%"; values outside 0..100 fail.

#include "util/ZMUnitFormatter.h"

class ZMHumidityFormatter : public ZMUnitFormatter
{
public:
    enum Unit : qint64 { Percent = 0, Number = 1 };

    explicit ZMHumidityFormatter(qint64 humidityUnit = Percent);
    qint64 humidityUnit() const { return unit(); }

    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

protected:
    bool displayValue(double storedValue, double *shownValue, QString *pattern) const override;
};
