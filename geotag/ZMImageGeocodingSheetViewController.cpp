#include "geotag/ZMImageGeocodingSheetViewController.h"

#include "util/ZMAngles.h"
#include "util/ZMDecimalNumberAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <tuple>

Q_LOGGING_CATEGORY(lcMatcher, "zemlograf.geotag.matcher")

namespace {

const QString kTimestampKey = QStringLiteral("timestamp");
const QString kLatitudeKey = QStringLiteral("latitude");
const QString kLongitudeKey = QStringLiteral("longitude");
const QString kHeadingKey = QStringLiteral("heading");

QDateTime pointTime(const QVariant &point)
{
    const QVariant time = point.toMap().value(kTimestampKey);
    if (time.typeId() != QMetaType::QDateTime)
        return QDateTime();
    return time.toDateTime();
}

double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

QSet<QString> ZMImageGeocodingSheetViewController::supportedValueKeys()
{
    return {kLatitudeKey, kLongitudeKey, QStringLiteral("altitude"), QStringLiteral("speed"), kHeadingKey};
}

std::optional<QVariantMap> ZMImageGeocodingSheetViewController::locationValuesFromCandidates(
    const QVariantList &candidates, const QDateTime &t, const QStringList &keys, const MatchingLimits &limits)
{
    if (candidates.isEmpty() || !t.isValid())
        return std::nullopt;
    if (pointTime(candidates.first()) == t)
        return pointValues(candidates.first().toMap(), keys);
    if (pointTime(candidates.last()) == t)
        return pointValues(candidates.last().toMap(), keys);

    qsizetype lower = 0;
    qsizetype upper = candidates.size() - 1;
    if (candidates.size() > 2)
        std::tie(lower, upper) = bracketingIndexes(candidates, t);

    const QVariantMap p0 = candidates.at(lower).toMap();
    const QVariantMap p1 = candidates.at(upper).toMap();
    const QDateTime t0 = pointTime(p0);
    const QDateTime t1 = pointTime(p1);
    // A bracketing point without a time gives nothing to measure from.
    if (!t0.isValid() || !t1.isValid())
        return std::nullopt;

    const double interval = secondsBetween(t0, t1);
    const double offset = secondsBetween(t0, t);
    const double remainder = interval - offset;
    const double ratio = interval != 0.0 ? offset / interval : 0.0;
    // Times from the photo to each point; a photo outside the pair (a lone candidate at a
    // segment's edge) is as far from a point after it as from one before it.
    const double secondsToP0 = std::fabs(offset);
    const double secondsToP1 = std::fabs(remainder);
    const auto withinMatchingLimit = [&limits](double seconds) {
        return limits.matchingLimitSeconds <= 0 || static_cast<double>(limits.matchingLimitSeconds) > seconds;
    };

    const bool takeNearest = (limits.magneticLimitSeconds > 0 && limits.magneticLimitSeconds <= interval)
        || (limits.magneticLimitRatio > 0
            && (ratio <= limits.magneticLimitRatio || ratio >= 1.0 - limits.magneticLimitRatio));
    if (takeNearest) {
        // An exact tie goes to the later point.
        const bool nearerIsP0 = remainder > offset;
        if (!withinMatchingLimit(nearerIsP0 ? secondsToP0 : secondsToP1))
            return std::nullopt;
        return pointValues(nearerIsP0 ? p0 : p1, keys);
    }
    if (!withinMatchingLimit(secondsToP0) && !withinMatchingLimit(secondsToP1))
        return std::nullopt;
    return interpolatedValues(p0, p1, ratio, keys);
}

std::pair<qsizetype, qsizetype> ZMImageGeocodingSheetViewController::bracketingIndexes(const QVariantList &candidates,
                                                                                      const QDateTime &t)
{
    qsizetype lower = 0;
    qsizetype upper = candidates.size() - 1;
    bool upwards = true;
    while (upper - lower > 1) {
        qsizetype probe = (lower + upper) / 2;
        QDateTime probeTime = pointTime(candidates.at(probe));
        // Step over points without a time, never onto the bounds themselves.
        while (!probeTime.isValid()) {
            const qsizetype next = upwards ? probe + 1 : probe - 1;
            if (next == (upwards ? upper : lower))
                break;
            probe = next;
            probeTime = pointTime(candidates.at(probe));
        }
        if (probeTime.isValid() && probeTime < t)
            lower = probe;
        else
            upper = probe;
        upwards = !upwards;
    }
    // The search can stop on a point without a time (it counts as not earlier); the nearest timed
    // points outside the pair then bracket the photo instead, so that it is not left unmatched.
    while (lower > 0 && !pointTime(candidates.at(lower)).isValid())
        --lower;
    while (upper < candidates.size() - 1 && !pointTime(candidates.at(upper)).isValid())
        ++upper;
    return {lower, upper};
}

QVariantMap ZMImageGeocodingSheetViewController::pointValues(const QVariantMap &point, const QStringList &keys)
{
    QVariantMap values;
    for (const QString &key : keys)
        values.insert(key, point.value(key));
    return values;
}

QVariantMap ZMImageGeocodingSheetViewController::interpolatedValues(const QVariantMap &p0, const QVariantMap &p1,
                                                                    double ratio, const QStringList &keys)
{
    QVariantMap values;
    const long double fraction = zm_decimalValue(ratio);
    for (const QString &key : keys) {
        const std::optional<double> a = zm_finiteNumber(p0.value(key));
        const std::optional<double> b = zm_finiteNumber(p1.value(key));
        if (!a || !b)
            continue;
        // Decimal arithmetic: the values as the decimals they were written as, one rounding.
        const long double from = zm_decimalValue(*a);
        const long double to = zm_decimalValue(*b);
        long double value = 0;
        if (key == kLongitudeKey)
            value = ZMAngles::interpolateLongitude(from, to, fraction);
        else if (key == kHeadingKey)
            value = ZMAngles::interpolateHeading(from, to, fraction);
        else if (key == kLatitudeKey)
            value = std::clamp(from + (to - from) * fraction, -90.0L, 90.0L);
        else
            value = from + (to - from) * fraction;
        const ZMDecimal result = zm_decimalResult(value);
        if (!result) {
            qCWarning(lcMatcher).noquote() << QStringLiteral("Interpolation error: %1")
                                                  .arg(QStringLiteral("%1 out of range").arg(key));
            continue;
        }
        values.insert(key, *result);
    }
    return values;
}

ZMImageGeocodingSheetViewController::WayPointChoice
ZMImageGeocodingSheetViewController::chooseWayPoint(const QDateTime &earlierTime, const QDateTime &laterTime,
                                                    const QDateTime &t)
{
    if (!earlierTime.isValid() && !laterTime.isValid())
        return WayPointChoice::None;
    if (!laterTime.isValid())
        return WayPointChoice::Earlier;
    if (!earlierTime.isValid())
        return WayPointChoice::Later;
    return secondsBetween(t, laterTime) > secondsBetween(earlierTime, t) ? WayPointChoice::Earlier
                                                                         : WayPointChoice::Later;
}
