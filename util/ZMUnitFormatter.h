#pragma once
// Common writing rules of the measurement formatters (speed, altitude, temperature, pressure,
// humidity, direction, direction offset): the stored value is converted to the display unit and
// written by the number formatter, followed by the unit symbol.
//
// Writing: nothing gives a null text; a value that is not a finite number, or a display unit the
// formatter does not offer, gives "## ERROR ##".

#include "util/Formatter.h"
#include "util/NumberFormatter.h"

#include <functional>
#include <optional>

class ZMUnitFormatter : public Formatter
{
public:
    qint64 unit() const { return m_unit; }
    const NumberFormatter &numberFormatter() const { return m_numberFormatter; }
    // Lets an importer read files with "." whatever the locale.
    QString decimalSeparator() const { return m_numberFormatter.decimalSeparator(); }
    void setDecimalSeparator(const QString &separator) { m_numberFormatter.setDecimalSeparator(separator); }

    QString stringForObjectValue(const QVariant &value) const override;

protected:
    ZMUnitFormatter(qint64 unit, const NumberFormatter &numberFormatter);

    // The shown number and the unit pattern ("%1 m/s") for a stored value; false when the display
    // unit is not offered.
    virtual bool displayValue(double storedValue, double *shownValue, QString *pattern) const = 0;

    // Reads the number text (trimmed) with the number formatter, as a whole.
    bool readNumber(const QString &numberText, std::optional<double> *number, QString *errorDescription) const;
    // Reads a number at the start of the text; characters after it are ignored.
    bool readLeadingNumber(const QString &text, std::optional<double> *number, QString *errorDescription) const;

    // Reads the number text and hands out its value converted to the stored unit (no conversion
    // without toStored); the result is the number formatter's. With leadingNumberOnly, the number
    // is read from the start of the text and the rest is ignored.
    bool readConverted(QVariant *value, const QString &numberText,
                       const std::function<std::optional<double>(std::optional<double>)> &toStored,
                       QString *errorDescription, bool leadingNumberOnly = false) const;

    NumberFormatter &mutableNumberFormatter() { return m_numberFormatter; }

private:
    qint64 m_unit = 0;
    NumberFormatter m_numberFormatter;
};

// Turns a converted value into the formatter's value: a double, or no value.
QVariant zm_variantFromOptional(const std::optional<double> &value);
