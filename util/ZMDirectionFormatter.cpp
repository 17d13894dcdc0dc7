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
    // One quadrant letter at the end gives the base ("10° E" is 100). "S" counts only as a capital:
    // a lower-case "s" may be a seconds or other suffix, so "10 s" is refused rather than guessed.
    QString numberText = string.trimmed();
    double base = 0;
    const struct { const char *letter; double base; Qt::CaseSensitivity cs; } letters[] = {
        {"N", 0, Qt::CaseInsensitive}, {"E", 90, Qt::CaseInsensitive}, {"S", 180, Qt::CaseSensitive},
        {"W", 270, Qt::CaseInsensitive}};
    for (const auto &l : letters) {
        const QString letter = zm_localizedString(l.letter);
        if (numberText.size() > letter.size() && numberText.endsWith(letter, l.cs)) {
            numberText.chop(letter.size());
            numberText = numberText.trimmed();
            base = l.base;
            break;
        }
    }
    if (numberText.endsWith(QChar(0x00B0)))
        numberText = numberText.chopped(1).trimmed();
    const auto toStored = [base](std::optional<double> n, qint64) -> std::optional<double> {
        if (!n)
            return n;
        return static_cast<double>(ZMAngles::normalizeHeading(zm_decimalValue(*n) + base));
    };
    // The whole number is read: "123,5" in English used to give 123.
    return readConverted(value, string, numberText, 0, toStored, errorDescription);
}
