#pragma once
// ZMPolyline: a track segment's line on the map, with one timestamp per vertex, so that the map's
// click hit-test and the camera set-up sheet's map can ask which point of the line lies nearest
// to a map point, how far away it is, and when the track passed there. A line is made on any
// thread and then handed to the main one, where it is used only.
//
// The creator builds vertices and timestamps together: for every track point with a valid
// coordinate it appends the coordinate and the point's "timestamp" (an invalid QDateTime where the
// point had no time), so that both lists have the same length. A track's line keeps no copy of
// its own: it reads its vertices and times from the segment's points (shared, never changed),
// which the matcher and the rest of the program hold anyway.

#include "map/MapBounds.h"
#include "map/MapGeometry.h"

#include <QDateTime>
#include <QList>
#include <QVariant>

#include <memory>
#include <optional>

class ZMTrackPoints;

class ZMPolyline
{
public:
    ZMPolyline() = default;
    explicit ZMPolyline(QList<MapPoint> points) : m_points(std::move(points)) {}
    static ZMPolyline polylineWithCoordinates(const QList<LocationCoordinate2D> &coordinates);
    // The line of a segment's track points: a vertex for every point with a valid coordinate
    // (numbers under "latitude" and "longitude"), with its "timestamp". A long segment's points are
    // looked over on up to `workers` threads.
    static ZMPolyline trackLine(const ZMTrackPoints &points, size_t workers = 1);

    qsizetype pointCount() const;
    // Vertex `i` (0 <= i < pointCount()).
    MapPoint pointAt(qsizetype i) const;
    // The coordinate of vertex `i`: a track point's as stored, otherwise the vertex's.
    LocationCoordinate2D coordinateAt(qsizetype i) const;
    // Every vertex (made at every call for a track's line: for short lines and tests).
    QList<MapPoint> points() const;

    // The model object the line draws, as a handle that does not keep it alive (its object ID,
    // boxed): set by the creator, resolved by whoever handles a click.
    QVariant reference() const { return m_reference; }
    void setReference(const QVariant &reference) { m_reference = reference; }

    // The box of the line's coordinates, when its maker kept it (so that fitting the map to a
    // line shown again need not go over its points).
    std::optional<MapBounds> coordinateBox() const { return m_box; }
    void setCoordinateBox(const MapBounds &box) { m_box = box; }

    // One entry per vertex, in vertex order; an invalid QDateTime where the point had no time.
    QList<QDateTime> trackSegmentTimestamps() const;
    void setTrackSegmentTimestamps(QList<QDateTime> timestamps) { m_timestamps = std::move(timestamps); }

    // The point of the line nearest to `to` (map points) over the segments whose both ends have
    // times and that have a length. Writes the point, its distance from `to` (in map points, not
    // metres) and the time the track passed there (interpolated by ground distance along the
    // segment) into whichever out-parameters are given, and answers true; answers false and
    // writes nothing when no segment qualifies (no or one vertex, timestamps not one per vertex,
    // no timed segment). On equal distances the earlier segment wins.
    bool closestPoint(MapPoint *closest, const MapPoint &to, double *distance, QDateTime *timestamp) const;

private:
    struct Track;
    // Whether vertex `i` has a time, and the time.
    bool timed(qsizetype i) const;
    QDateTime timestampAt(qsizetype i) const;

    QList<MapPoint> m_points;
    QList<QDateTime> m_timestamps;
    std::shared_ptr<const Track> m_track; // a track's line: its points instead of the lists
    QVariant m_reference;
    std::optional<MapBounds> m_box;
};
