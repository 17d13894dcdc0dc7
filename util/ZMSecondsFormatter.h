#pragma once
// Durations in seconds, written as hours, minutes and whole seconds ("1h 2m 5s", "-1m 30s", "0s")
// and read from the same form, from units "h", "m", "min", "mn", "'", "s", "\"", or from clock text
// ("1:30" is 90 seconds, "1:02:03" is 3723 seconds).

#include "util/Formatter.h"
#include "util/NumberFormatter.h"

class ZMSecondsFormatter : public Formatter
{
public:
    ZMSecondsFormatter();

    const NumberFormatter &numberFormatter() const { return m_numberFormatter; }

    QString stringForObjectValue(const QVariant &value) const override;
    bool getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const override;

private:
    bool read(const QString &string, double *seconds) const;

    NumberFormatter m_numberFormatter;
};
