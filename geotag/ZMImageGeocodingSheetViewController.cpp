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
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

Q_LOGGING_CATEGORY(lcMatcher, "zemlograf.geotag.matcher")

// The times of one segment's track points (ms since 1970), worked out once per point list and
// kept with the segment, so that the bisection reads a compact array instead of a dictionary per
// probe. `points` is the segment's own (shared) list: while it is held here the list cannot change
// in place, so comparing its data with the segment's current list tells whether the times still
// belong to it.
struct ZMTrackPointTimes
{
    QVariantList points;
    std::vector<qint64> times;
    // Every point has a time and none is earlier than the one before it.
    bool ordered = false;
};
using ZMTrackPointTimesPointer = std::shared_ptr<const ZMTrackPointTimes>;
Q_DECLARE_METATYPE(ZMTrackPointTimesPointer)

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

// A point without a time.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

// The point's "timestamp" in ms since 1970 (kNoTime without a valid date), read in place.
qint64 pointMSecs(const QVariant &point)
{
    if (point.typeId() != QMetaType::QVariantMap) {
        const QDateTime time = pointTime(point);
        return time.isValid() ? time.toMSecsSinceEpoch() : kNoTime;
    }
    const auto *map = static_cast<const QVariantMap *>(point.constData());
    if (map->isEmpty())
        return kNoTime;
    // "timestamp" sorts after the other keys a track point usually has: look at the last key
    // first, which saves a walk down the tree for each of the million points of a large log.
    auto it = std::prev(map->cend());
    if (it.key() != kTimestampKey)
        it = map->constFind(kTimestampKey);
    if (it == map->cend() || it->typeId() != QMetaType::QDateTime)
        return kNoTime;
    const auto *time = static_cast<const QDateTime *>(it->constData());
    return time->isValid() ? time->toMSecsSinceEpoch() : kNoTime;
}

std::shared_ptr<ZMTrackPointTimes> pointTimes(const QVariantList &points)
{
    auto made = std::make_shared<ZMTrackPointTimes>();
    made->points = points;
    made->times.reserve(size_t(points.size()));
    bool ordered = true;
    for (const QVariant &point : points) {
        const qint64 time = pointMSecs(point);
        ordered = ordered && time != kNoTime && (made->times.empty() || made->times.back() <= time);
        made->times.push_back(time);
    }
    made->ordered = ordered;
    return made;
}

const QString kPointTimesKey = QStringLiteral("ZMTrackPointTimes");

// The segment's points with their times (kept with the segment until its points change).
ZMTrackPointTimesPointer segmentPointTimes(TrackSegment *segment)
{
    const QVariantList points = segment->points();
    const QVariant kept = segment->associatedValue(kPointTimesKey);
    if (kept.isValid()) {
        ZMTrackPointTimesPointer times = kept.value<ZMTrackPointTimesPointer>();
        if (times && times->points.size() == points.size() && times->points.constData() == points.constData())
            return times;
    }
    ZMTrackPointTimesPointer made = pointTimes(points);
    segment->setAssociatedValue(kPointTimesKey, QVariant::fromValue(made));
    return made;
}

// The candidate points of a match: the points of one segment, or of two segments one after the
// other (joined across a gap), read in place without being copied into one list.
class CandidatePoints
{
public:
    void append(ZMTrackPointTimesPointer part)
    {
        if (!part || part->points.isEmpty())
            return;
        m_total += part->points.size();
        m_ordered = m_first ? m_ordered && part->ordered && m_first->times.back() <= part->times.front()
                            : part->ordered;
        (m_first ? m_second : m_first) = std::move(part);
    }
    qsizetype size() const { return m_total; }
    // Every candidate has a time, in order.
    bool isOrdered() const { return m_ordered; }
    qint64 time(qsizetype i) const
    {
        const qsizetype firstSize = m_first->points.size();
        return i < firstSize ? m_first->times[size_t(i)] : m_second->times[size_t(i - firstSize)];
    }
    const QVariant &point(qsizetype i) const
    {
        const qsizetype firstSize = m_first->points.size();
        return i < firstSize ? m_first->points.at(i) : m_second->points.at(i - firstSize);
    }

private:
    ZMTrackPointTimesPointer m_first;
    ZMTrackPointTimesPointer m_second;
    qsizetype m_total = 0;
    bool m_ordered = false;
};

CandidatePoints candidatesOfList(const QVariantList &points)
{
    CandidatePoints candidates;
    candidates.append(pointTimes(points));
    return candidates;
}

// The index of the first candidate not earlier than t (size() when there is none), over
// candidates in order. Track points are usually taken at a steady rate, so the search guesses the
// index from the times at the ends of the range before it halves the range: a few probes instead
// of a dozen cache misses in a long segment.
qsizetype firstNotEarlier(const CandidatePoints &candidates, qint64 t)
{
    qsizetype lo = 0; // every candidate before lo is earlier than t
    qsizetype hi = candidates.size(); // candidates from hi on are not
    for (int guesses = 0; guesses < 4 && hi - lo > 2; ++guesses) {
        const qint64 first = candidates.time(lo);
        const qint64 last = candidates.time(hi - 1);
        if (first >= t)
            return lo;
        if (last < t)
            return hi;
        // first < t <= last: the guess lies in [lo, hi - 1].
        const auto fraction = static_cast<long double>(t - first) / static_cast<long double>(last - first);
        const qsizetype guess =
            std::clamp(lo + static_cast<qsizetype>(fraction * static_cast<long double>(hi - 1 - lo)), lo, hi - 1);
        if (candidates.time(guess) < t) {
            lo = guess + 1;
            if (lo < hi && candidates.time(lo) >= t)
                return lo;
        } else {
            hi = guess;
            if (hi > lo && candidates.time(hi - 1) < t)
                return hi;
        }
    }
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (candidates.time(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// The bisection of the matcher over the candidates' times (see bracketingIndexes).
std::pair<qsizetype, qsizetype> bracketing(const CandidatePoints &candidates, qint64 t)
{
    if (candidates.isOrdered() && candidates.size() > 2 && t != kNoTime) {
        // With every time known and in order, the bisection ends on the pair around the first
        // candidate not earlier than t (the first pair or the last pair when t lies outside).
        const qsizetype boundary = std::clamp<qsizetype>(firstNotEarlier(candidates, t), 1, candidates.size() - 1);
        return {boundary - 1, boundary};
    }
    qsizetype lower = 0;
    qsizetype upper = candidates.size() - 1;
    bool upwards = true;
    while (upper - lower > 1) {
        qsizetype probe = (lower + upper) / 2;
        qint64 probeTime = candidates.time(probe);
        // Step over points without a time, never onto the bounds themselves.
        while (probeTime == kNoTime) {
            const qsizetype next = upwards ? probe + 1 : probe - 1;
            if (next == (upwards ? upper : lower))
                break;
            probe = next;
            probeTime = candidates.time(probe);
        }
        if (probeTime != kNoTime && probeTime < t)
            lower = probe;
        else
            upper = probe;
        upwards = !upwards;
    }
    // The search can stop on a point without a time (it counts as not earlier); the nearest timed
    // points outside the pair then bracket the photo instead, so that it is not left unmatched.
    while (lower > 0 && candidates.time(lower) == kNoTime)
        --lower;
    while (upper < candidates.size() - 1 && candidates.time(upper) == kNoTime)
        ++upper;
    return {lower, upper};
}

// A point's dictionary: read in place when the point is one, else converted.
class PointMap
{
public:
    explicit PointMap(const QVariant &point)
        : m_map(point.typeId() == QMetaType::QVariantMap ? static_cast<const QVariantMap *>(point.constData())
                                                         : &(m_converted = point.toMap()))
    {
    }
    PointMap(const PointMap &) = delete;
    PointMap &operator=(const PointMap &) = delete;
    const QVariantMap &operator*() const { return *m_map; }

private:
    QVariantMap m_converted;
    const QVariantMap *m_map;
};

// A point's entries gathered in one walk over its dictionary, for looking up a few keys.
class PointEntries
{
public:
    PointEntries() = default;
    explicit PointEntries(const QVariantMap &point)
    {
        for (auto it = point.cbegin(); it != point.cend(); ++it)
            m_entries.append({&it.key(), &it.value()});
    }
    // Both points' entries, walking the two dictionaries side by side so that their memory is
    // read at the same time rather than one after the other.
    static void gather(const QVariantMap &first, PointEntries *firstEntries, const QVariantMap &second,
                       PointEntries *secondEntries)
    {
        auto a = first.cbegin();
        auto b = second.cbegin();
        const auto aEnd = first.cend();
        const auto bEnd = second.cend();
        while (a != aEnd || b != bEnd) {
            if (a != aEnd) {
                firstEntries->m_entries.append({&a.key(), &a.value()});
                ++a;
            }
            if (b != bEnd) {
                secondEntries->m_entries.append({&b.key(), &b.value()});
                ++b;
            }
        }
    }
    const QVariant *value(const QString &key) const
    {
        for (const auto &[entryKey, entryValue] : m_entries)
            if (*entryKey == key)
                return entryValue;
        return nullptr;
    }

private:
    QVarLengthArray<std::pair<const QString *, const QVariant *>, 12> m_entries;
};

QVariant objectArgument(ManagedObject *object)
{
    return QVariant::fromValue<ManagedObject *>(object);
}

using Op = Predicate::Op;

// "key op value" and the conjunction of such tests, built directly (no format text to parse).
Predicate test(const QString &key, Op op, const QVariant &value)
{
    return Predicate::compare(key, op, value);
}

Predicate all(std::initializer_list<Predicate> parts)
{
    return Predicate::andPredicate(QList<Predicate>(parts));
}

const QString kTrackKey = QStringLiteral("track");
const QString kBeginDateKey = QStringLiteral("beginDate");
const QString kEndDateKey = QStringLiteral("endDate");

// The matcher's fetches test plain dates and the track link, whose stored values are what the
// accessors answer; the store compares them directly.
FetchRequest storedValuesRequest(const QString &entity, const Predicate &predicate, const SortDescriptors &sort,
                                 int limit = 0)
{
    FetchRequest request(entity, predicate, sort, limit);
    request.comparesStoredValues = true;
    return request;
}

// The first object of a fetch sorted by `sortKey` with a limit of 1; nullptr when there is none
// or the fetch failed (then *failed is set and the error given).
template <class T>
T *fetchFirst(ManagedObjectContext *context, const Predicate &predicate, const QString &sortKey, bool ascending,
              bool *failed, Error *error)
{
    Error fetchError;
    const QList<T *> found = context->fetch<T>(storedValuesRequest(T::entityName(), predicate, {{sortKey, ascending}}, 1),
                                               &fetchError);
    if (fetchError) {
        *failed = true;
        Error::set(error, fetchError);
        return nullptr;
    }
    return found.isEmpty() ? nullptr : found.first();
}

// The segment of `track` whose `key` is the latest at or before t (ascending false) or the
// earliest at or after t (ascending true).
TrackSegment *segmentBeside(ManagedObjectContext *context, const QVariant &track, const QString &key,
                            const QVariant &t, bool ascending, bool *failed, Error *error)
{
    return fetchFirst<TrackSegment>(
        context, all({test(kTrackKey, Op::Equal, track), test(key, ascending ? Op::GreaterOrEqual : Op::LessOrEqual, t)}),
        key, ascending, failed, error);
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

// The values for time `t` from the candidates: a point at exactly t (first or last), else the
// bracketing pair, then the nearer point or an interpolation as the limits say.
std::optional<QVariantMap> valuesFromCandidates(const CandidatePoints &candidates, const QDateTime &t,
                                                const QStringList &keys,
                                                const ZMImageGeocodingSheetViewController::MatchingLimits &limits)
{
    using Matcher = ZMImageGeocodingSheetViewController;
    if (candidates.size() == 0 || !t.isValid())
        return std::nullopt;
    const qint64 tm = t.toMSecsSinceEpoch();
    const qsizetype last = candidates.size() - 1;
    if (candidates.time(0) == tm)
        return Matcher::pointValues(*PointMap(candidates.point(0)), keys);
    if (candidates.time(last) == tm)
        return Matcher::pointValues(*PointMap(candidates.point(last)), keys);

    qsizetype lower = 0;
    qsizetype upper = last;
    if (candidates.size() > 2)
        std::tie(lower, upper) = bracketing(candidates, tm);

    const qint64 t0 = candidates.time(lower);
    const qint64 t1 = candidates.time(upper);
    // A bracketing point without a time gives nothing to measure from.
    if (t0 == kNoTime || t1 == kNoTime)
        return std::nullopt;
    // A photo exactly on a point takes that point's values as they are (also those the other
    // point of the pair lacks, which an interpolation would drop).
    if (t0 == tm)
        return Matcher::pointValues(*PointMap(candidates.point(lower)), keys);
    if (t1 == tm)
        return Matcher::pointValues(*PointMap(candidates.point(upper)), keys);

    const double interval = static_cast<double>(t1 - t0) / 1000.0;
    const double offset = static_cast<double>(tm - t0) / 1000.0;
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
        return Matcher::pointValues(*PointMap(candidates.point(nearerIsP0 ? lower : upper)), keys);
    }
    if (!withinMatchingLimit(limits.matchingLimitSeconds, secondsToP0)
        && !withinMatchingLimit(limits.matchingLimitSeconds, secondsToP1))
        return std::nullopt;
    const PointMap p0(candidates.point(lower));
    const PointMap p1(candidates.point(upper));
    return Matcher::interpolatedValues(*p0, *p1, ratio, keys);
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
    // The times as the predicates hold them, converted once.
    const QVariant at(t);
    // t moved by the extension limit, needed only when t lies outside every log or segment.
    auto extendedLater = [&] { return QVariant(t.addSecs(limits->extensionLimitSeconds)); };
    auto extendedEarlier = [&] { return QVariant(t.addSecs(-limits->extensionLimitSeconds)); };
    bool failed = false;

    // Logs whose span contains t, else those that reach it within the extension limit.
    Error fetchError;
    const SortDescriptors byIndexDescending{{QStringLiteral("index"), false}};
    QList<TrackLog *> logs = context->fetch<TrackLog>(
        storedValuesRequest(TrackLog::entityName(),
                            all({test(kBeginDateKey, Op::Less, at), test(kEndDateKey, Op::Greater, at)}), byIndexDescending),
        &fetchError);
    if (!fetchError && logs.isEmpty()) {
        logs = context->fetch<TrackLog>(storedValuesRequest(TrackLog::entityName(),
                                                            all({test(kBeginDateKey, Op::Less, extendedLater()),
                                                                 test(kEndDateKey, Op::Greater, extendedEarlier())}),
                                                            byIndexDescending),
                                        &fetchError);
    }
    if (fetchError) {
        Error::set(error, fetchError);
        return std::nullopt;
    }

    CandidatePoints candidates;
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
            context,
            all({test(kTrackKey, Op::Equal, track), test(kBeginDateKey, Op::LessOrEqual, at),
                 test(kEndDateKey, Op::GreaterOrEqual, at)}),
            kBeginDateKey, true, &failed, error);
        if (failed)
            return std::nullopt;
        if (containing) {
            candidates.append(segmentPointTimes(containing));
        } else {
            TrackSegment *before = segmentBeside(context, track, kEndDateKey, at, false, &failed, error);
            TrackSegment *after = failed ? nullptr : segmentBeside(context, track, kBeginDateKey, at, true, &failed, error);
            if (failed)
                return std::nullopt;
            if (before && after && before->endDate().addSecs(limits->mergingLimitSeconds) > after->beginDate()) {
                candidates.append(segmentPointTimes(before));
                candidates.append(segmentPointTimes(after));
            } else {
                // A segment edge within the extension limit: a segment starting soon after t,
                // else one that ended shortly before.
                TrackSegment *edge = fetchFirst<TrackSegment>(
                    context,
                    all({test(kTrackKey, Op::Equal, track), test(kBeginDateKey, Op::GreaterOrEqual, at),
                         test(kBeginDateKey, Op::LessOrEqual, extendedLater())}),
                    kBeginDateKey, true, &failed, error);
                if (failed)
                    return std::nullopt;
                if (edge)
                    return locationValuesFromCandidates(edgeCandidate(edge, true, t, limits->matchingLimitSeconds), t, keys,
                                                        *limits);
                edge = fetchFirst<TrackSegment>(
                    context,
                    all({test(kTrackKey, Op::Equal, track), test(kEndDateKey, Op::GreaterOrEqual, extendedEarlier()),
                         test(kEndDateKey, Op::LessOrEqual, at)}),
                    kEndDateKey, false, &failed, error);
                if (failed)
                    return std::nullopt;
                if (edge)
                    return locationValuesFromCandidates(edgeCandidate(edge, false, t, limits->matchingLimitSeconds), t, keys,
                                                        *limits);
            }
        }
    } else {
        // No log reaches t: two logs joined across a short gap.
        TrackLog *before = fetchFirst<TrackLog>(context, test(kEndDateKey, Op::LessOrEqual, at), kEndDateKey, false,
                                                &failed, error);
        TrackLog *after = failed ? nullptr
                                 : fetchFirst<TrackLog>(context, test(kBeginDateKey, Op::GreaterOrEqual, at),
                                                        kBeginDateKey, true, &failed, error);
        if (failed || !before || !after
            || !(before->endDate().addSecs(limits->mergingLimitSeconds) > after->beginDate()))
            return std::nullopt;
        TrackSegment *last = segmentBeside(context, objectArgument(before), kEndDateKey, at, false, &failed, error);
        TrackSegment *first =
            failed ? nullptr : segmentBeside(context, objectArgument(after), kBeginDateKey, at, true, &failed, error);
        if (failed || !last || !first)
            return std::nullopt;
        candidates.append(segmentPointTimes(last));
        candidates.append(segmentPointTimes(first));
    }
    return valuesFromCandidates(candidates, t, keys, *limits);
}

WayPoint *ZMImageGeocodingSheetViewController::wayPointForTimestamp(const QDateTime &timestamp,
                                                                    ManagedObjectContext *context, Error *error)
{
    if (!context || !timestamp.isValid())
        return nullptr;
    bool failed = false;
    const QString timestampKey = QStringLiteral("timestamp");
    auto within = [&](const QDateTime &from, const QDateTime &to) {
        return all({test(timestampKey, Op::GreaterOrEqual, from), test(timestampKey, Op::LessOrEqual, to)});
    };
    WayPoint *earlier = fetchFirst<WayPoint>(context, within(timestamp.addSecs(-kWayPointLimitSeconds), timestamp),
                                             timestampKey, false, &failed, error);
    if (failed)
        return nullptr;
    WayPoint *later = fetchFirst<WayPoint>(context, within(timestamp, timestamp.addSecs(kWayPointLimitSeconds)),
                                           timestampKey, true, &failed, error);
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
    return valuesFromCandidates(candidatesOfList(candidates), t, keys, limits);
}

std::pair<qsizetype, qsizetype> ZMImageGeocodingSheetViewController::bracketingIndexes(const QVariantList &candidates,
                                                                                      const QDateTime &t)
{
    return bracketing(candidatesOfList(candidates), t.isValid() ? t.toMSecsSinceEpoch() : kNoTime);
}

QVariantMap ZMImageGeocodingSheetViewController::pointValues(const QVariantMap &point, const QStringList &keys)
{
    QVariantMap values;
    const PointEntries entries(point);
    for (const QString &key : keys) {
        const QVariant *value = entries.value(key);
        values.insert(key, value ? *value : QVariant());
    }
    return values;
}

QVariantMap ZMImageGeocodingSheetViewController::interpolatedValues(const QVariantMap &p0, const QVariantMap &p1,
                                                                    double ratio, const QStringList &keys)
{
    QVariantMap values;
    const long double fraction = zm_decimalValue(ratio);
    PointEntries entries0;
    PointEntries entries1;
    PointEntries::gather(p0, &entries0, p1, &entries1);
    for (const QString &key : keys) {
        const QVariant *valueA = entries0.value(key);
        const QVariant *valueB = entries1.value(key);
        if (!valueA || !valueB)
            continue;
        const std::optional<double> a = zm_finiteNumber(*valueA);
        const std::optional<double> b = zm_finiteNumber(*valueB);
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
