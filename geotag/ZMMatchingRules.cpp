/*
 * Finds the position for a photo's time and writes it into the photo. geocodeImage drives the
 * work: it tries the track logs, falls back to the nearest waypoint, and otherwise removes an
 * earlier match where that is allowed. Track matching is handed to a ZMTrackMatchRun, either the
 * caller's or one made for the call, while waypoints come from two small fetches weighed by
 * chooseWayPoint. The functions at the end apply the point matching to plain lists of
 * dictionaries, without a store. Nothing is remembered between calls here, and an empty result
 * without an error means that nothing matched.
 */
#include "geotag/ZMMatchingRules.h"

#include "geotag/ZMTrackCandidates.h"
#include "geotag/ZMTrackMatchRun.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/WayPoint.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/ZMVariantNumber.h"

namespace {

const QString kLatitudeKey = QStringLiteral("latitude");
const QString kLongitudeKey = QStringLiteral("longitude");
const QString kHeadingKey = QStringLiteral("heading");

// Keeps the milliseconds as a fraction and is negative when `to` is the earlier one. Whole seconds
// would make distances of 0.4 and 0.6 seconds look equal in chooseWayPoint.
double secondsBetween(const QDateTime &from, const QDateTime &to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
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

// The waypoint fetches test plain dates, whose stored values are what the accessors answer; the
// store compares them directly.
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
    // A local error tells a failed fetch from one that found nothing, even if the caller passed no
    // error to fill.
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

} // namespace

QStringList ZMMatchingRules::valueKeysForAttributes(const QSet<QString> &attributes)
{
    // The loop runs over a fixed list because a QSet has no dependable order. Attributes {heading,
    // altitude} therefore give latitude, longitude, altitude, heading, and names outside the four
    // are ignored.
    QStringList keys{QStringLiteral("latitude"), QStringLiteral("longitude")};
    for (const char *key : {"altitude", "speed", "heading", "ambientTemperature"})
        if (attributes.contains(QLatin1String(key)))
            keys.append(QLatin1String(key));
    return keys;
}

QList<Image *> ZMMatchingRules::participatingImages(const std::optional<QList<Image *>> &given,
                                                    const QList<Image *> &all, bool force, bool automatic,
                                                    bool trackLogGeocoding, bool waypointGeocoding,
                                                    const QList<Image *> &askedFor)
{
    if (!trackLogGeocoding && !waypointGeocoding)
        return {};
    // Force and the asked-for photos play no part here. An empty given list counts as a value, so
    // it yields no photos rather than all of them.
    if (automatic)
        return given.value_or(all);
    const QList<Image *> listed = given.value_or(QList<Image *>());
    if (force)
        return listed;
    // Keeps the order of the given list; a photo asked for but not in that list is left out.
    QList<Image *> asked;
    for (Image *image : listed)
        if (askedFor.contains(image))
            asked.append(image);
    return asked;
}

// Does not include ambientTemperature, although valueKeysForAttributes can return that key.
QSet<QString> ZMMatchingRules::supportedValueKeys()
{
    return {kLatitudeKey, kLongitudeKey, QStringLiteral("altitude"), QStringLiteral("speed"), kHeadingKey};
}

std::optional<ZMMatchingRules::MatchingLimits>
ZMMatchingRules::matchingLimitsInContext(ManagedObjectContext *context, Error *error)
{
    Configuration *configuration = Configuration::configurationInContext(context, error);
    if (!configuration)
        return std::nullopt;
    // The limits are copied out, so a change to the configuration afterwards does not reach a
    // caller that already holds them.
    MatchingLimits limits;
    limits.extensionLimitSeconds = configuration->extensionLimitSecondsValue();
    limits.mergingLimitSeconds = configuration->mergingLimitSecondsValue();
    limits.matchingLimitSeconds = configuration->matchingLimitSecondsValue();
    limits.magneticLimitSeconds = configuration->magneticLimitSecondsValue();
    limits.magneticLimitRatio = configuration->magneticLimitRatioValue();
    return limits;
}

std::optional<QVariantMap> ZMMatchingRules::trackLocationValuesWithKeys(
    const QStringList &keys, const QDateTime &timestamp, ManagedObjectContext *context, Error *error)
{
    // A missing context or time counts as no match and leaves the error untouched.
    if (!context || !timestamp.isValid())
        return std::nullopt;
    // The run lasts for this one call. Callers with many photos should hold a run of their own and
    // pass it to geocodeImage, which avoids repeating the reading.
    ZMTrackMatchRun run(context);
    return run.locationValues(keys, timestamp, error);
}

// Looks in two windows that both include the photo's time. For 10:00 they are 09:50 to 10:00 and
// 10:00 to 10:10. A waypoint at exactly 10:00 is found by both fetches, and the tie then goes to
// the later one, which has the same time.
WayPoint *ZMMatchingRules::wayPointForTimestamp(const QDateTime &timestamp,
                                                ManagedObjectContext *context, Error *error)
{
    if (!context || !timestamp.isValid())
        return nullptr;
    bool failed = false;
    const QString timestampKey = QStringLiteral("timestamp");
    auto within = [&](const QDateTime &from, const QDateTime &to) {
        return all({test(timestampKey, Op::GreaterOrEqual, from), test(timestampKey, Op::LessOrEqual, to)});
    };
    // Sorted newest first and limited to one, this gives the closest waypoint at or before the
    // time. The second fetch sorts the other way for the closest one at or after it.
    WayPoint *earlier = fetchFirst<WayPoint>(context, within(timestamp.addSecs(-kWayPointLimitSeconds), timestamp),
                                             timestampKey, false, &failed, error);
    // A null pointer alone may just mean that the window is empty, so failure is checked
    // separately. Going on after a failure could choose the farther waypoint.
    if (failed)
        return nullptr;
    WayPoint *later = fetchFirst<WayPoint>(context, within(timestamp, timestamp.addSecs(kWayPointLimitSeconds)),
                                           timestampKey, true, &failed, error);
    if (failed)
        return nullptr;
    // A side without a waypoint is passed as an invalid date, which chooseWayPoint reads as
    // nothing found.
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

bool ZMMatchingRules::geocodeFromTracksImage(Image *image, const QStringList &keys, Error *error,
                                             ZMTrackMatchRun *run)
{
    if (!image)
        return false;
    // A run is used only if it belongs to the photo's own context; otherwise the values would come
    // from another context's logs. In that case a temporary run is made.
    const std::optional<QVariantMap> values =
        run && run->context() == image->managedObjectContext()
            ? run->locationValues(keys, image->timestamp(), error)
            : trackLocationValuesWithKeys(keys, image->timestamp(), image->managedObjectContext(), error);
    if (!values)
        return false;
    // Goes through the requested keys, not the result's, so that old values do not survive beside
    // a new position. If only one of two interpolated points has an altitude, the result has no
    // altitude and the photo's former one is cleared.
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

bool ZMMatchingRules::geocodeFromWayPointsImage(Image *image, const QStringList &keys, Error *error)
{
    if (!image)
        return false;
    // The photo is left untouched when no waypoint is found or the fetch fails, which lets
    // geocodeImage decide what happens to the old position.
    WayPoint *wayPoint = wayPointForTimestamp(image->timestamp(), image->managedObjectContext(), error);
    if (!wayPoint)
        return false;
    image->setWayPoint(wayPoint, keys);
    return true;
}

bool ZMMatchingRules::geocodeImage(Image *image, const QStringList &keys, bool trackLogGeocoding,
                                   bool waypointGeocoding, Error *error, ZMTrackMatchRun *run)
{
    if (!image)
        return false;
    bool located = false;
    Error stepError;
    if (trackLogGeocoding)
        located = geocodeFromTracksImage(image, keys, &stepError, run);
    if (!located && waypointGeocoding) {
        // Starts the waypoint step without the track step's error, so that what is passed on
        // belongs to the step that decided the outcome.
        stepError = Error();
        located = geocodeFromWayPointsImage(image, keys, &stepError);
    }
    // Steps that find nothing return before writing, so the test in the other branch still sees
    // the photo as it was before the matching.
    if (located) {
        image->setAutomaticValue(true);
    } else if (image->matchingMayChangePosition(Image::PositionChange::TakeAway)) {
        // A matched position that no longer matches anything is taken away rather than left standing.
        if (image->latitude().isValid() || image->longitude().isValid()) {
            // Only the requested keys are cleared. An altitude stays, for instance, when altitude
            // is not among the enabled attributes.
            for (const QString &key : keys)
                image->setValue(key, QVariant());
            image->setWayPoint(nullptr);
        }
        // Reached also by a photo that had no coordinates to remove, so it is flagged as well.
        image->setAutomaticValue(true);
    }
    if (stepError)
        Error::set(error, stepError);
    return located;
}

namespace {

// Candidates read from a list of point dictionaries.
struct ListCandidates
{
    // The points are decoded first and their address is then given to the candidates. The member
    // order matters: points is built before candidates and destroyed after it, and the functions
    // below keep the struct as a local for the whole call.
    explicit ListCandidates(const QVariantList &list) : points(ZMTrackPoints::fromList(list))
    {
        candidates.append(&points);
    }
    ZMTrackPoints points;
    ZMTrackCandidates candidates;
};

} // namespace

std::optional<QVariantMap> ZMMatchingRules::locationValuesFromCandidates(
    const QVariantList &candidates, const QDateTime &t, const QStringList &keys, const MatchingLimits &limits)
{
    // The list must already be in time order, since it is not sorted here.
    const ListCandidates list(candidates);
    return zm_valuesFromCandidates(list.candidates, t, keys, limits);
}

std::pair<qsizetype, qsizetype> ZMMatchingRules::bracketingIndexes(const QVariantList &candidates,
                                                                   const QDateTime &t)
{
    const ListCandidates list(candidates);
    // An invalid date is turned into the marker for a missing time instead of a millisecond count
    // that could pass for a real moment.
    return zm_bracketing(list.candidates, t.isValid() ? t.toMSecsSinceEpoch() : ZMTrackPoints::NoTime);
}

QVariantMap ZMMatchingRules::pointValues(const QVariantMap &point, const QStringList &keys)
{
    const ListCandidates list({point});
    return list.candidates.pointValues(0, keys);
}

QVariantMap ZMMatchingRules::interpolatedValues(const QVariantMap &p0, const QVariantMap &p1,
                                                double ratio, const QStringList &keys)
{
    // The maps become points 0 and 1 in the order given. The ratio is taken as passed and not
    // worked out from their timestamps.
    const ListCandidates list({p0, p1});
    return list.candidates.interpolatedValues(0, 1, ratio, keys);
}

ZMMatchingRules::WayPointChoice
ZMMatchingRules::chooseWayPoint(const QDateTime &earlierTime, const QDateTime &laterTime, const QDateTime &t)
{
    // With this case settled, each of the next two tests can return the other side knowing that it
    // is valid.
    if (!earlierTime.isValid() && !laterTime.isValid())
        return WayPointChoice::None;
    if (!laterTime.isValid())
        return WayPointChoice::Earlier;
    if (!earlierTime.isValid())
        return WayPointChoice::Later;
    // For a photo at 10:00, waypoints at 09:58 and 10:03 compare as 180 > 120 and give the earlier
    // one; 09:58 and 10:02 compare as 120 > 120, which is false, and give the later one. The
    // ten-minute limit is not checked here: the fetch windows in wayPointForTimestamp apply it.
    return secondsBetween(t, laterTime) > secondsBetween(earlierTime, t) ? WayPointChoice::Earlier
                                                                         : WayPointChoice::Later;
}
