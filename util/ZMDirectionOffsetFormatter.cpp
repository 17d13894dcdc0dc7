#include "util/ZMDirectionOffsetFormatter.h"

#include <cmath>

namespace {

NumberFormatter offsetNumberFormatter()
{
    NumberFormatter f = NumberFormatter::decimalFormatter();
    f.setMinimumFractionDigits(2);
    f.setMaximumFractionDigits(2);
    f.setUsesGroupingSeparator(false);
    return f;
}

} // namespace

ZMDirectionOffsetFormatter::ZMDirectionOffsetFormatter()
    : ZMUnitFormatter(0, offsetNumberFormatter())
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
    if (value)
        *value = QVariant();
    QString text = string.toUpper();
    const qsizetype degree = text.indexOf(QChar(0x00B0));
    if (degree >= 0)
        text.truncate(degree);
    std::optional<double> number;
    if (!readNumber(text, &number, errorDescription))
        return false;
    if (number && value) {
        *value = zm_normalizedDegrees(*number);
    }
    return true;
}
