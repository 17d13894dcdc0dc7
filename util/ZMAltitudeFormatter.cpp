#include "util/ZMAltitudeFormatter.h"

namespace {

long double altitudeFactor(qint64 unit)
{
    return unit == ZMAltitudeFormatter::Feet ? 0.3048L : 1.0L;
}

} // namespace

ZMAltitudeFormatter::ZMAltitudeFormatter(qint64 altitudeUnit)
    : ZMUnitFormatter(altitudeUnit, NumberFormatter::decimalFormatter(2, 2, true))
{
}

ZMDecimal ZMAltitudeFormatter::metricValueFromValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    return zm_decimalResult(zm_decimalValue(*value) * altitudeFactor(unit));
}

ZMDecimal ZMAltitudeFormatter::valueFromMetricValue(ZMDecimal value, qint64 unit)
{
    if (!value)
        return std::nullopt;
    return zm_decimalResult(zm_decimalValue(*value) / altitudeFactor(unit));
}

bool ZMAltitudeFormatter::displayValue(double v, double *shown, QString *pattern) const
{
    switch (unit()) {
    case Meters:
        *shown = v;
        *pattern = zm_localizedString("%1 m");
        return true;
    case Feet:
        *shown = v * 3.2808399;
        *pattern = zm_localizedString("%1 ft");
        return true;
    default:
        return false;
    }
}

bool ZMAltitudeFormatter::getObjectValue(QVariant *value, const QString &string, QString *errorDescription) const
{
    if (value)
        *value = QVariant();
    if (string.isEmpty())
        return true;
    const QString lower = string.toLower();
    const qsizetype metres = lower.indexOf(QLatin1Char('m'));
    qsizetype feet = lower.indexOf(QLatin1String("ft"));
    const qsizetype feetWord = lower.indexOf(QLatin1String("feet"));
    if (feetWord >= 0 && (feet < 0 || feetWord < feet))
        feet = feetWord;

    qint64 altitudeUnit = unit();
    QString numberText = string;
    if (feet >= 0 && (metres < 0 || feet < metres)) {
        altitudeUnit = Feet;
        numberText = string.left(feet);
    } else if (metres >= 0) {
        altitudeUnit = Meters;
        numberText = string.left(metres);
    }
    const auto toStored = [=](ZMDecimal n) { return metricValueFromValue(n, altitudeUnit); };
    return readConverted(value, numberText, toStored, errorDescription);
}
