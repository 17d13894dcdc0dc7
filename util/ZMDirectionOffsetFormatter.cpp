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
        *value = ZMAngles::normalizeHeading(*number);
    }
    return true;
}
