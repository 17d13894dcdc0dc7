#include "util/ZMDirectionFormatter.h"

#include "util/ZMAngles.h"

#include "util/ZMDecimalNumberAdditions.h"

ZMDirectionFormatter::ZMDirectionFormatter()
    : ZMUnitFormatter(0, NumberFormatter::decimalFormatter(2, 2, false))
{
}

bool ZMDirectionFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    *shown = v;
    *pattern = zm_localizedString("%1° N");
    return true;
}

bool ZMDirectionFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    const qsizetype degree = string.indexOf(QChar(0x00B0));
    const QString afterDegree = degree >= 0 ? string.mid(degree + 1) : string;

    // One quadrant letter gives the base; none or several give 0. "S" counts only as a capital
    // (a lower-case "s" may be a seconds or other suffix).
    int found = 0;
    double base = 0;
    const struct { const char *letter; double base; } letters[] = {{"N", 0}, {"E", 90}, {"W", 270}};
    for (const auto &l : letters) {
        if (afterDegree.contains(zm_localizedString(l.letter), Qt::CaseInsensitive)) {
            ++found;
            base = l.base;
        }
    }
    if (string.contains(zm_localizedString("S"), Qt::CaseSensitive)) {
        ++found;
        base = 180;
    }
    if (found != 1)
        base = 0;

    std::optional<double> number;
    if (!readLeadingNumber(degree >= 0 ? string.left(degree) : string, &number, errorDescription))
        return false;
    if (number && value) {
        *value = static_cast<double>(ZMAngles::normalizeHeading(zm_decimalValue(*number) + base));
    }
    return true;
}
