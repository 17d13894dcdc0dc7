#pragma once
// TrackSegment: one segment of a track. Its points (dictionaries of property-list values from
// the log readers, each with a "timestamp" date) are stored as one binary property list in
// `trackPointArray`, sorted by time, and decoded once into a compact in-memory cache
// (ZMTrackPoints: a column per key, not a dictionary per point).

#include "model/ZMTrackPoints.h"
#include "model/_TrackSegment.h"

#include <QVariantList>
#include <QVariantMap>

#include <optional>

class TrackSegment : public _TrackSegment
{
public:
    // A new segment in the track's context, appended to it: `index` = the track's highest + 1.
    // nullptr, with nothing inserted, for a track out of its project.
    static TrackSegment *createWithParentTrack(TrackLog *track);

    // "beginDate", "endDate", "index", "trackPointArray" (points already in the stored form) and
    // "points" of a reader's segment dictionary, in this order, each when present; other keys are
    // ignored.
    // Points under decodedPointsKey() in place of "trackPointArray" and "points" (a reader's, in
    // stored order) are held as they are, their stored form made from them only when it is read
    // or saved (ZMTrackPoints::storedValue()).
    void loadTrackSegmentProperties(const QVariantMap &properties);
    // The key of a segment dictionary's decoded points (a ZMTrackPoints), in place of the bytes.
    static const QString &decodedPointsKey();

    // The points in ascending "timestamp" order (empty when there are none or they cannot be
    // decoded). Decoded once; later calls return the cache.
    ZMTrackPoints trackPoints();
    // The same points as dictionaries, built at every call (for short segments and callers that
    // hand the points on as dictionaries).
    QVariantList points();
    // Sorts the points by "timestamp" (stable; points without one go last) and stores them.
    // Points whose values a property list can't hold are kept in memory, and the next save fails
    // saying why.
    void setPoints(const QVariantList &points);

    std::optional<ZMTrackPoints> pointsCache() const { return m_pointsCache; }
    void setPointsCache(const std::optional<ZMTrackPoints> &cache) { m_pointsCache = cache; }

    void didTurnIntoFault() override;
    void didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue) override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;

    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    static QStringList derivedKeys() { return {QStringLiteral("points")}; }

private:
    std::optional<ZMTrackPoints> m_pointsCache;
    bool m_settingPoints = false;
};
