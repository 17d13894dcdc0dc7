#include "util/ZMUnitFormatter.h"

#include <cmath>

ZMUnitFormatter::ZMUnitFormatter(qint64 unit, const NumberFormatter &numberFormatter)
    : m_unit(unit)
    , m_numberFormatter(numberFormatter)
{
}

QString ZMUnitFormatter::stringForObjectValue(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (!zm_variantIsNumber(value) || !std::isfinite(value.toDouble()))
        return zm_formatterErrorText();
    double shown = 0;
    QString pattern;
    if (!displayValue(value.toDouble(), &shown, &pattern))
        return zm_formatterErrorText();
    const QString number = m_numberFormatter.stringFromNumber(shown);
    if (number.isEmpty())
        return number;
    return pattern.arg(number);
}

QString ZMUnitFormatter::exampleText() const
{
    double shown = 0;
    QString pattern;
    if (!displayValue(0, &shown, &pattern))
        pattern = QStringLiteral("%1");
    return pattern.arg(m_numberFormatter.stringFromNumber(12.5));
}

bool ZMUnitFormatter::readWithUnit(QVariant *value, const QString &string, std::initializer_list<UnitWord> words,
                                   const ToStored &toStored, QString *errorDescription) const
{
    const QString trimmed = string.trimmed();
    // The longest word that ends the text names the unit: "km/h" before "m", "mbar" before "mb".
    const UnitWord *found = nullptr;
    qsizetype foundLength = 0;
    for (const UnitWord &word : words) {
        const QString w = QString::fromUtf8(word.word);
        if (w.size() > foundLength && trimmed.endsWith(w, Qt::CaseInsensitive)) {
            found = &word;
            foundLength = w.size();
        }
    }
    const QString numberText = found ? trimmed.left(trimmed.size() - foundLength).trimmed() : trimmed;
    return readConverted(value, string, numberText, found ? found->unit : unit(), toStored, errorDescription);
}

bool ZMUnitFormatter::readConverted(QVariant *value, const QString &string, const QString &numberText, qint64 numberUnit,
                                    const ToStored &toStored, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.trimmed().isEmpty())
        return true;
    if (numberText.isEmpty()) {
        // A unit word alone used to read as "no value" and so cleared the field.
        if (errorDescription)
            *errorDescription =
                zm_localizedString("“%1” is not a number. Type a number such as %2.").arg(string.trimmed(), exampleText());
        return false;
    }
    double number = 0;
    QString note;
    if (!m_numberFormatter.readWholeText(numberText, &number, &note)) {
        if (errorDescription) {
            // A text that is no number at all gets an example in the field's unit.
            double ignored = 0;
            const bool startsWithNumber = m_numberFormatter.numberFromPrefix(numberText, &ignored) > 0;
            *errorDescription = startsWithNumber ? note
                                                 : zm_localizedString("“%1” is not a number. Type a number such as %2.")
                                                       .arg(string.trimmed(), exampleText());
        }
        return false;
    }
    if (!m_numberFormatter.checkRange(number, errorDescription))
        return false;
    const std::optional<double> stored = toStored ? toStored(number, numberUnit) : std::optional<double>(number);
    if (!stored) {
        // A number that can't be brought into the stored unit (a unit the formatter doesn't
        // offer, an overflow) is a failure, not "no value": that would clear the field.
        if (errorDescription)
            *errorDescription = zm_localizedString("The value can't be converted to the stored unit.");
        return false;
    }
    if (value)
        *value = *stored;
    return true;
}
