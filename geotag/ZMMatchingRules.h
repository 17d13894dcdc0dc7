#pragma once
// The track and waypoint matcher and the rules that limit and decide a match, without widgets.
//
// Given a photo's corrected capture time, the position (and the other enabled values) that the
// project's track logs recorded at that instant, or the nearest waypoint within ten minutes. A
// call reads the logs, segments and limits anew; a run of many photos reads them once
// (ZMTrackMatchRun.h). Each segment's points are decoded once and kept with the segment, in
// compact form, until they change. Main thread.
//
// The matching on a list of candidate track points (bracketing, the take-nearest rule,
// interpolation) and the waypoint choice need no store; the operations that take a context find
// the candidates and waypoints in the project and write results into photos.
//
// Track point: a dictionary with "timestamp" (a date, may be missing) and one number per
// recorded value under the `Image` attribute names ("latitude", "longitude", "altitude",
// "heading", "speed", "ambientTemperature", ...).
//
// Result of a match: value key -> value. From one recorded point (also a point exactly at the
// photo's time): every requested key, with an invalid QVariant (the null marker) where the point
// lacks it. Interpolated: only the keys for which both points carry numbers.

#include "platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <utility>

class Image;
class ManagedObjectContext;
class WayPoint;
class ZMTrackMatchRun;

class ZMMatchingRules
{
public:
    // ---- Which photos and values take part ---------------------------------------------------

    // The value keys handed to the matcher: "latitude" and "longitude", then those of
    // "altitude", "speed", "heading" and "ambientTemperature" (in this order) that the
    // configuration's enabled property keys contain.
    static QStringList valueKeysForAttributes(const QSet<QString> &attributes);

    // The photos that take part, from the configuration's switches: with automatic geocoding,
    // `given` or (no list given) `all`; without it, `given` when forced, else those of `given`
    // the user asked for by name; none when both track-log and waypoint geocoding are off. An
    // empty list given is none.
    static QList<Image *> participatingImages(const std::optional<QList<Image *>> &given, const QList<Image *> &all,
                                              bool force, bool automatic, bool trackLogGeocoding,
                                              bool waypointGeocoding, const QList<Image *> &askedFor = {});

    // ---- The matcher -------------------------------------------------------------------------

    // The per-project matching limits (attributes of `Configuration`), with their factory values.
    struct MatchingLimits
    {
        // How far before the first and after the last recorded time a log or segment still serves.
        qint64 extensionLimitSeconds = 300;
        // Two consecutive segments or logs are joined across a gap shorter than this.
        qint64 mergingLimitSeconds = 1800;
        // A match is discarded when the photo lies this far or farther from the point(s) it would
        // use; 0 or less: off.
        qint64 matchingLimitSeconds = 0;
        // Bracketing points this far or farther apart in time: take the nearer one; 0 or less: off.
        double magneticLimitSeconds = 1800;
        // Within this fraction of the interval from either end: take the nearer point; 0 or less: off.
        double magneticLimitRatio = 0;
    };

    // "latitude", "longitude", "altitude", "speed", "heading".
    static QSet<QString> supportedValueKeys();

    // The limits of the project's `Configuration` in `context` (read anew at every call); no
    // result (and the error) when it cannot be fetched.
    static std::optional<MatchingLimits> matchingLimitsInContext(ManagedObjectContext *context, Error *error);

    // The values the project's track logs give for `timestamp`: the shortest log containing it
    // (or reaching it within the extension limit), its containing segment, two segments joined
    // across a short gap, or a segment edge within the extension limit; without such a log, two
    // logs joined across a short gap. No result and no error when nothing matches; no result
    // and the store's error when a fetch failed.
    static std::optional<QVariantMap> trackLocationValuesWithKeys(const QStringList &keys, const QDateTime &timestamp,
                                                                  ManagedObjectContext *context, Error *error);

    // The nearest waypoint within ten minutes of `timestamp` (the earlier one only when strictly
    // nearer), or nullptr (with the store's error when a fetch failed).
    static WayPoint *wayPointForTimestamp(const QDateTime &timestamp, ManagedObjectContext *context, Error *error);

    // Sets the photo's values for `keys` from the track match at its `timestamp` (a key without a
    // number in the result clears the attribute); true when there was a match. A run of the
    // photo's context, when given, serves instead of reading the project anew.
    static bool geocodeFromTracksImage(Image *image, const QStringList &keys, Error *error,
                                       ZMTrackMatchRun *run = nullptr);

    // Links the photo to the nearest waypoint of its `timestamp` and copies the waypoint's values
    // for `keys` (Image::setWayPoint); true when one was found.
    static bool geocodeFromWayPointsImage(Image *image, const QStringList &keys, Error *error);

    // The track match when `trackLogGeocoding`, else (or when that found nothing) the waypoint
    // when `waypointGeocoding`; a photo that got a position is flagged automatic. When nothing
    // matches, a position that came from matching goes (the values for `keys` and the waypoint
    // link) and the photo is flagged automatic; a position the user placed or the file gave stays
    // as it was (Image::matchingMayChangePosition). The error is that of the last step that ran;
    // true when the photo got a position.
    static bool geocodeImage(Image *image, const QStringList &keys, bool trackLogGeocoding, bool waypointGeocoding,
                             Error *error, ZMTrackMatchRun *run = nullptr);

    // The values for time `t` from `candidates` (track points in time order): a point at exactly
    // t (first or last), else the bracketing pair found by bisection, then the nearer point or
    // an interpolation as the limits say. No result when there are no candidates, a bracketing
    // point has no time, or the matching limit rejects the match.
    static std::optional<QVariantMap> locationValuesFromCandidates(const QVariantList &candidates, const QDateTime &t,
                                                                   const QStringList &keys,
                                                                   const MatchingLimits &limits);

    // Indexes of the lower and upper bracketing points of `t` among `candidates` (two or more):
    // the bisection, stepping over points without a time; an end that still lands on a point
    // without a time moves outwards to the nearest point with one.
    static std::pair<qsizetype, qsizetype> bracketingIndexes(const QVariantList &candidates, const QDateTime &t);

    // The point's values for the keys, with the null marker (an invalid QVariant) where missing.
    static QVariantMap pointValues(const QVariantMap &point, const QStringList &keys);

    // The values `ratio` (0..1) of the way from p0 to p1, key by key: only keys for which both
    // points hold numbers; "longitude" and "heading" the short way round and folded back into
    // -180..180 / 0..360 (180 itself stays 180).
    static QVariantMap interpolatedValues(const QVariantMap &p0, const QVariantMap &p1, double ratio,
                                          const QStringList &keys);

    // Which of the nearest waypoints before and after `t` (either may be invalid: none found)
    // serves: the earlier only when it is strictly nearer; none without either.
    enum class WayPointChoice { None, Earlier, Later };
    static WayPointChoice chooseWayPoint(const QDateTime &earlierTime, const QDateTime &laterTime,
                                         const QDateTime &t);
    // How far (seconds) a waypoint may lie from the photo's time: ten minutes, inclusive.
    static constexpr qint64 kWayPointLimitSeconds = 600;
};
