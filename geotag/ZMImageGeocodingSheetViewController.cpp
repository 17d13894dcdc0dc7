#include "geotag/ZMImageGeocodingSheetViewController.h"

#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/store/ManagedObjectContext.h"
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

QVariant objectArgument(ManagedObject *object)
{
    return QVariant::fromValue<ManagedObject *>(object);
}

// The first object of a fetch sorted by `sortKey` with a limit of 1; nullptr when there is none
// or the fetch failed (then *failed is set and the error given).
template <class T>
T *fetchFirst(ManagedObjectContext *context, const QString &format, const QVariantList &arguments,
              const QString &sortKey, bool ascending, bool *failed, Error *error)
{
    Error fetchError;
    const Predicate predicate = Predicate::format(format, arguments, &fetchError);
    QList<T *> found;
    if (!fetchError)
        found = context->fetch<T>(FetchRequest(T::entityName(), predicate, {{sortKey, ascending}}, 1), &fetchError);
    if (fetchError) {
        *failed = true;
        Error::set(error, fetchError);
        return nullptr;
    }
    return found.isEmpty() ? nullptr : found.first();
}

bool withinMatchingLimit(qint64 matchingLimitSeconds, double seconds)
{
    return matchingLimitSeconds <= 0 || static_cast<double>(matchingLimitSeconds) > seconds;
}

// The only candidate at a segment's edge: its first or last point, when the matching limit lets
// it serve; nothing otherwise (also for a segment without points).
QVariantList edgeCandidate(TrackSegment *segment, bool firstPoint, const QDateTime &t, qint64 matchingLimitSeconds)
{
    const QVariantList points = segment->points();
    if (points.isEmpty())
        return {};
    const QVariant edge = firstPoint ? points.first() : points.last();
    const QDateTime time = pointTime(edge);
    if (!time.isValid() || !withinMatchingLimit(matchingLimitSeconds, std::fabs(secondsBetween(t, time))))
        return {};
    return {edge};
}

} // namespace

QSet<QString> ZMImageGeocodingSheetViewController::supportedValueKeys()
{
    return {kLatitudeKey, kLongitudeKey, QStringLiteral("altitude"), QStringLiteral("speed"), kHeadingKey};
}

std::optional<ZMImageGeocodingSheetViewController::MatchingLimits>
ZMImageGeocodingSheetViewController::matchingLimitsInContext(ManagedObjectContext *context, Error *error)
{
    Configuration *configuration = Configuration::configurationInContext(context, error);
    if (!configuration)
        return std::nullopt;
    MatchingLimits limits;
    limits.extensionLimitSeconds = configuration->extensionLimitSecondsValue();
    limits.mergingLimitSeconds = configuration->mergingLimitSecondsValue();
    limits.matchingLimitSeconds = configuration->matchingLimitSecondsValue();
    limits.magneticLimitSeconds = configuration->magneticLimitSecondsValue();
    limits.magneticLimitRatio = configuration->magneticLimitRatioValue();
    return limits;
}

std::optional<QVariantMap> ZMImageGeocodingSheetViewController::trackLocationValuesWithKeys(
    const QStringList &keys, const QDateTime &timestamp, ManagedObjectContext *context, Error *error)
{
    if (!context || !timestamp.isValid())
        return std::nullopt;
    const std::optional<MatchingLimits> limits = matchingLimitsInContext(context, error);
    if (!limits)
        return std::nullopt;
    const QDateTime &t = timestamp;
    const QDateTime extendedLater = t.addSecs(limits->extensionLimitSeconds);
    const QDateTime extendedEarlier = t.addSecs(-limits->extensionLimitSeconds);
    bool failed = false;

    // Logs whose span contains t, else those that reach it within the extension limit.
    Error fetchError;
    const SortDescriptors byIndexDescending{{QStringLiteral("index"), false}};
    QList<TrackLog *> logs = context->fetch<TrackLog>(
        FetchRequest(TrackLog::entityName(), Predicate::format(QStringLiteral("beginDate < %@ && endDate > %@"), {t, t}),
                     byIndexDescending),
        &fetchError);
    if (!fetchError && logs.isEmpty()) {
        logs = context->fetch<TrackLog>(
            FetchRequest(TrackLog::entityName(),
                         Predicate::format(QStringLiteral("beginDate < %@ && endDate > %@"), {extendedLater, extendedEarlier}),
                         byIndexDescending),
            &fetchError);
    }
    if (fetchError) {
        Error::set(error, fetchError);
        return std::nullopt;
    }

    QVariantList candidates;
    if (!logs.isEmpty()) {
        // The shortest log; on equal spans the first in the order (the higher index).
        TrackLog *log = logs.first();
        qint64 shortest = log->beginDate().msecsTo(log->endDate());
        for (TrackLog *other : logs) {
            const qint64 span = other->beginDate().msecsTo(other->endDate());
            if (span < shortest) {
                shortest = span;
                log = other;
            }
        }
        const QVariant track = objectArgument(log);

        TrackSegment *containing = fetchFirst<TrackSegment>(
            context, QStringLiteral("track == %@ && beginDate <= %@ && endDate >= %@"), {track, t, t},
            QStringLiteral("beginDate"), true, &failed, error);
        if (failed)
            return std::nullopt;
        if (containing) {
            candidates = containing->points();
        } else {
            TrackSegment *before = fetchFirst<TrackSegment>(context, QStringLiteral("track == %@ && endDate <= %@"),
                                                            {track, t}, QStringLiteral("endDate"), false, &failed, error);
            TrackSegment *after = failed ? nullptr
                                         : fetchFirst<TrackSegment>(context, QStringLiteral("track == %@ && beginDate >= %@"),
                                                                    {track, t}, QStringLiteral("beginDate"), true, &failed, error);
            if (failed)
                return std::nullopt;
            if (before && after && before->endDate().addSecs(limits->mergingLimitSeconds) > after->beginDate()) {
                candidates = before->points() + after->points();
            } else {
                // A segment edge within the extension limit: a segment starting soon after t,
                // else one that ended shortly before.
                TrackSegment *edge = fetchFirst<TrackSegment>(
                    context, QStringLiteral("track == %@ && beginDate >= %@ && beginDate <= %@"), {track, t, extendedLater},
                    QStringLiteral("beginDate"), true, &failed, error);
                if (failed)
                    return std::nullopt;
                if (edge)
                    return locationValuesFromCandidates(edgeCandidate(edge, true, t, limits->matchingLimitSeconds), t, keys,
                                                        *limits);
                edge = fetchFirst<TrackSegment>(
                    context, QStringLiteral("track == %@ && endDate >= %@ && endDate <= %@"), {track, extendedEarlier, t},
                    QStringLiteral("endDate"), false, &failed, error);
                if (failed)
                    return std::nullopt;
                if (edge)
                    return locationValuesFromCandidates(edgeCandidate(edge, false, t, limits->matchingLimitSeconds), t, keys,
                                                        *limits);
            }
        }
    } else {
        // No log reaches t: two logs joined across a short gap.
        TrackLog *before = fetchFirst<TrackLog>(context, QStringLiteral("endDate <= %@"), {t}, QStringLiteral("endDate"),
                                                false, &failed, error);
        TrackLog *after = failed ? nullptr
                                 : fetchFirst<TrackLog>(context, QStringLiteral("beginDate >= %@"), {t},
                                                        QStringLiteral("beginDate"), true, &failed, error);
        if (failed || !before || !after
            || !(before->endDate().addSecs(limits->mergingLimitSeconds) > after->beginDate()))
            return std::nullopt;
        TrackSegment *last = fetchFirst<TrackSegment>(context, QStringLiteral("track == %@ && endDate <= %@"),
                                                      {objectArgument(before), t}, QStringLiteral("endDate"), false,
                                                      &failed, error);
        TrackSegment *first = failed ? nullptr
                                     : fetchFirst<TrackSegment>(context, QStringLiteral("track == %@ && beginDate >= %@"),
                                                                {objectArgument(after), t}, QStringLiteral("beginDate"),
                                                                true, &failed, error);
        if (failed || !last || !first)
            return std::nullopt;
        candidates = last->points() + first->points();
    }
    return locationValuesFromCandidates(candidates, t, keys, *limits);
}

WayPoint *ZMImageGeocodingSheetViewController::wayPointForTimestamp(const QDateTime &timestamp,
                                                                    ManagedObjectContext *context, Error *error)
{
    if (!context || !timestamp.isValid())
        return nullptr;
    bool failed = false;
    WayPoint *earlier = fetchFirst<WayPoint>(context, QStringLiteral("timestamp >= %@ && timestamp <= %@"),
                                             {timestamp.addSecs(-kWayPointLimitSeconds), timestamp},
                                             QStringLiteral("timestamp"), false, &failed, error);
    if (failed)
        return nullptr;
    WayPoint *later = fetchFirst<WayPoint>(context, QStringLiteral("timestamp >= %@ && timestamp <= %@"),
                                           {timestamp, timestamp.addSecs(kWayPointLimitSeconds)},
                                           QStringLiteral("timestamp"), true, &failed, error);
    if (failed)
        return nullptr;
    switch (chooseWayPoint(earlier ? earlier->timestamp() : QDateTime(), later ? later->timestamp() : QDateTime(),
                           timestamp)) {
    case WayPointChoice::Earlier:
        return earlier;
    case WayPointChoice::Later:
        return later;
    case WayPointChoice::None:
        break;
    }
    return nullptr;
}

bool ZMImageGeocodingSheetViewController::geocodeFromTracksImage(Image *image, const QStringList &keys, Error *error)
{
    if (!image)
        return false;
    const std::optional<QVariantMap> values =
        trackLocationValuesWithKeys(keys, image->timestamp(), image->managedObjectContext(), error);
    if (!values)
        return false;
    for (const QString &key : keys) {
        const QVariant value = values->value(key);
        // Numbers as decimals; a null marker or a key the match left out clears the attribute.
        if (const std::optional<double> number = zm_finiteNumber(value))
            image->setValue(key, *number);
        else
            image->setValue(key, value.isValid() && !value.isNull() ? value : QVariant());
    }
    return true;
}

bool ZMImageGeocodingSheetViewController::geocodeFromWayPointsImage(Image *image, const QStringList &keys, Error *error)
{
    if (!image)
        return false;
    WayPoint *wayPoint = wayPointForTimestamp(image->timestamp(), image->managedObjectContext(), error);
    if (!wayPoint)
        return false;
    image->setWayPoint(wayPoint, keys);
    return true;
}

bool ZMImageGeocodingSheetViewController::geocodeImage(Image *image, const QStringList &keys, bool trackLogGeocoding,
                                                       bool waypointGeocoding, Error *error)
{
    if (!image)
        return false;
    bool located = false;
    Error stepError;
    if (trackLogGeocoding)
        located = geocodeFromTracksImage(image, keys, &stepError);
    if (!located && waypointGeocoding) {
        stepError = Error();
        located = geocodeFromWayPointsImage(image, keys, &stepError);
    }
    // A position that no longer matches anything is taken away rather than left standing.
    if (!located && (image->latitude().isValid() || image->longitude().isValid())) {
        for (const QString &key : keys)
            image->setValue(key, QVariant());
        image->setWayPoint(nullptr);
    }
    image->setAutomaticValue(true);
    if (stepError)
        Error::set(error, stepError);
    return located;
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

    const bool takeNearest = (limits.magneticLimitSeconds > 0 && limits.magneticLimitSeconds <= interval)
        || (limits.magneticLimitRatio > 0
            && (ratio <= limits.magneticLimitRatio || ratio >= 1.0 - limits.magneticLimitRatio));
    if (takeNearest) {
        // An exact tie goes to the later point.
        const bool nearerIsP0 = remainder > offset;
        if (!withinMatchingLimit(limits.matchingLimitSeconds, nearerIsP0 ? secondsToP0 : secondsToP1))
            return std::nullopt;
        return pointValues(nearerIsP0 ? p0 : p1, keys);
    }
    if (!withinMatchingLimit(limits.matchingLimitSeconds, secondsToP0)
        && !withinMatchingLimit(limits.matchingLimitSeconds, secondsToP1))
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
