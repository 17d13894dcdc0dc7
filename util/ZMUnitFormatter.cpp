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

bool ZMUnitFormatter::readNumber(const QString &numberText, std::optional<double> *number,
                                 QString *errorDescription) const
{
    QVariant value;
    const bool ok = m_numberFormatter.getObjectValue(&value, numberText.trimmed(), errorDescription);
    *number = value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
    return ok;
}

bool ZMUnitFormatter::readLeadingNumber(const QString &text, std::optional<double> *number,
                                        QString *errorDescription) const
{
    *number = std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    double value = 0;
    if (m_numberFormatter.numberFromPrefix(trimmed, &value) == 0) {
        if (errorDescription)
            *errorDescription = zm_localizedString("Invalid number");
        return false;
    }
    if (!m_numberFormatter.checkRange(value, errorDescription))
        return false;
    *number = value;
    return true;
}

bool ZMUnitFormatter::readConverted(QVariant *value, const QString &numberText,
                                    const std::function<std::optional<double>(std::optional<double>)> &toStored,
                                    QString *errorDescription, bool leadingNumberOnly) const
{
    std::optional<double> number;
    const bool ok = leadingNumberOnly ? readLeadingNumber(numberText, &number, errorDescription)
                                      : readNumber(numberText, &number, errorDescription);
    const std::optional<double> stored = toStored ? toStored(number) : number;
    if (value)
        *value = zm_variantFromOptional(stored);
    if (ok && number && !stored) {
        // A number that can't be brought into the stored unit (a unit the formatter doesn't
        // offer, an overflow) is a failure, not "no value": that would clear the field.
        if (errorDescription)
            *errorDescription = zm_localizedString("The value can't be converted to the stored unit.");
        return false;
    }
    return ok;
}

QVariant zm_variantFromOptional(const std::optional<double> &value)
{
    return value ? QVariant(*value) : QVariant();
}
