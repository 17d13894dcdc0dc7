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

    // A word taken after a number and the display unit it names ("ft" -> feet).
    struct UnitWord
    {
        const char *word;
        qint64 unit;
    };
    using ToStored = std::function<std::optional<double>(std::optional<double>, qint64 unit)>;

    // Reads the whole text as a number, optionally followed by one of `words` (case-insensitive,
    // blanks between allowed), and hands out its value converted from the word's unit (the
    // formatter's own unit without a word) to the stored unit. A word alone ("ft"), a text that
    // is not a number ("max", "12a") or one that reads two ways is refused with a note that shows
    // a form that reads; only the empty text is no value.
    bool readWithUnit(QVariant *value, const QString &string, std::initializer_list<UnitWord> words,
                      const ToStored &toStored, QString *errorDescription) const;
    // The same for a text whose words were taken off already: `numberText` alone, in `unit`.
    bool readConverted(QVariant *value, const QString &string, const QString &numberText, qint64 unit,
                       const ToStored &toStored, QString *errorDescription) const;
    // A text that reads here, for notes ("12.50 m").
    QString exampleText() const;

    NumberFormatter &mutableNumberFormatter() { return m_numberFormatter; }

private:
    qint64 m_unit = 0;
    NumberFormatter m_numberFormatter;
};
