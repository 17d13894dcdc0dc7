/*
 * Holds a map line in one of two forms and answers vertex and nearest-point questions on either. A
 * line made from coordinates keeps its own lists of map points and times, while one made by
 * trackLine keeps a shared Track that reads the segment's points in place and adds at most an
 * index of the usable ones. The accessors branch on m_track, so closestPoint can walk both forms
 * through pointAt, timed and timestampAt. A Track is filled in before trackLine returns and is
 * only read afterwards.
 */
#include "map/ZMPolyline.h"

#include "model/ZMTrackPoints.h"
#include "platform/ParallelChunks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// A track's line: the points it was made of and which of them are vertices.
struct ZMPolyline::Track
{
    ZMTrackPoints points;
    int latitudeColumn = -1;
    int longitudeColumn = -1;
    const double *latitudes = nullptr;  // the columns' numbers, where they hold only numbers
    const double *longitudes = nullptr;
    // Number of vertices; it stays 0 when a coordinate column is absent, which gives a line
    // without vertices.
    qsizetype count = 0;
    // The point of each vertex; empty while every point is one.
    std::vector<quint32> vertices;

    // With usable points 0, 2 and 5 the table is {0, 2, 5} and vertex 1 is point 2. The caller
    // must keep the vertex below `count`, as nothing is checked here.
    qsizetype pointOf(qsizetype vertex) const { return vertices.empty() ? vertex : qsizetype(vertices[size_t(vertex)]); }

    // Point `i`'s coordinate, and whether both its values are numbers.
    LocationCoordinate2D coordinate(qsizetype i, bool *ok = nullptr) const
    {
        bool latitudeOk = true;
        bool longitudeOk = true;
        const LocationCoordinate2D c{latitudes ? latitudes[i] : points.value(i, latitudeColumn).toDouble(&latitudeOk),
                                     longitudes ? longitudes[i] : points.value(i, longitudeColumn).toDouble(&longitudeOk)};
        if (ok)
            *ok = latitudeOk && longitudeOk;
        return c;
    }
};

// Leaves the timestamps empty, so closestPoint answers false until setTrackSegmentTimestamps has
// supplied one per vertex.
ZMPolyline ZMPolyline::polylineWithCoordinates(const QList<LocationCoordinate2D> &coordinates)
{
    QList<MapPoint> points;
    points.reserve(coordinates.size());
    for (const LocationCoordinate2D &coordinate : coordinates)
        points.append(MapGeometry::mapPointForCoordinate(coordinate));
    return ZMPolyline(std::move(points));
}

ZMPolyline ZMPolyline::trackLine(const ZMTrackPoints &points, size_t workers)
{
    auto track = std::make_shared<Track>();
    track->points = points;
    track->latitudeColumn = points.column(QStringLiteral("latitude"));
    track->longitudeColumn = points.column(QStringLiteral("longitude"));
    if (track->latitudeColumn >= 0 && track->longitudeColumn >= 0) {
        track->latitudes = points.reals(track->latitudeColumn);
        track->longitudes = points.reals(track->longitudeColumn);
        // The last `ok` is read after coordinate() has overwritten it, which the left-to-right
        // order of && guarantees. A value that is present but not a number is rejected that way.
        const auto vertex = [&](qsizetype i) {
            bool ok = points.has(i, track->latitudeColumn) && points.has(i, track->longitudeColumn);
            return ok && track->coordinate(i, &ok).isValid() && ok;
        };
        // The points are looked over in slices (side by side when there are several threads): the
        // vertices each slice holds, then, where a point is left out, the points of the vertices
        // written by each slice into its place.
        constexpr qsizetype kSlice = 65536;
        const qsizetype size = points.size();
        // Rounded up, so 200000 points make 4 slices, the last holding 3392. Extra threads are
        // used from two full slices (131072 points) on.
        const size_t slices = size_t((size + kSlice - 1) / kSlice);
        const size_t threads = size >= 2 * kSlice ? workers : 1;
        // Slice s puts its count in kept[s + 1], and the running sum then turns kept[s] into the
        // slice's first place in the table: counts 10, 0 and 7 become 0, 10, 10, 17.
        std::vector<qsizetype> kept(slices + 1, 0);
        Parallel::forEachChunk(slices, threads, [&](size_t s) {
            const qsizetype end = std::min(size, qsizetype(s + 1) * kSlice);
            qsizetype vertices = 0; // counted here, not in `kept`, which the threads share
            for (qsizetype i = qsizetype(s) * kSlice; i < end; ++i)
                vertices += vertex(i);
            kept[s + 1] = vertices;
        });
        for (size_t s = 0; s < slices; ++s)
            kept[s + 1] += kept[s];
        track->count = kept.back();
        // With every point usable the table stays empty and pointOf passes the index through.
        if (track->count < size && track->count > 0) {
            track->vertices.resize(size_t(track->count));
            Parallel::forEachChunk(slices, threads, [&](size_t s) {
                const qsizetype end = std::min(size, qsizetype(s + 1) * kSlice);
                // Each slice writes only the places from kept[s] up to kept[s + 1], so the threads
                // need no lock and the vertices stay in point order. This holds because `vertex`
                // gives the same answers in both passes.
                size_t next = size_t(kept[s]);
                for (qsizetype i = qsizetype(s) * kSlice; i < end; ++i)
                    if (vertex(i))
                        track->vertices[next++] = quint32(i);
            });
        }
    }
    ZMPolyline line;
    line.m_track = std::move(track);
    return line;
}

qsizetype ZMPolyline::pointCount() const { return m_track ? m_track->count : m_points.size(); }

MapPoint ZMPolyline::pointAt(qsizetype i) const
{
    return m_track ? MapGeometry::mapPointForCoordinate(m_track->coordinate(m_track->pointOf(i))) : m_points[i];
}

LocationCoordinate2D ZMPolyline::coordinateAt(qsizetype i) const
{
    return m_track ? m_track->coordinate(m_track->pointOf(i)) : MapGeometry::coordinateForMapPoint(m_points[i]);
}

QList<MapPoint> ZMPolyline::points() const
{
    if (!m_track)
        return m_points;
    QList<MapPoint> points;
    points.reserve(pointCount());
    for (qsizetype i = 0; i < pointCount(); ++i)
        points.append(pointAt(i));
    return points;
}

QList<QDateTime> ZMPolyline::trackSegmentTimestamps() const
{
    if (!m_track)
        return m_timestamps;
    QList<QDateTime> timestamps;
    timestamps.reserve(pointCount());
    for (qsizetype i = 0; i < pointCount(); ++i)
        timestamps.append(timestampAt(i));
    return timestamps;
}

bool ZMPolyline::timed(qsizetype i) const
{
    // For a track this compares plain milliseconds, so closestPoint can test each vertex without
    // building a QDateTime.
    return m_track ? m_track->points.msecs(m_track->pointOf(i)) != ZMTrackPoints::NoTime : m_timestamps[i].isValid();
}

QDateTime ZMPolyline::timestampAt(qsizetype i) const
{
    return m_track ? m_track->points.timestamp(m_track->pointOf(i)) : m_timestamps[i];
}

bool ZMPolyline::closestPoint(MapPoint *closest, const MapPoint &to, double *distance, QDateTime *timestamp) const
{
    const qsizetype count = pointCount();
    // Without one time per vertex no segment has its times.
    if (count < 2 || (!m_track && m_timestamps.size() != count))
        return false;

    double bestDistance = std::numeric_limits<double>::max();
    qsizetype bestSegment = -1;
    MapPoint bestPoint;
    double bestParameter = 0;

    // Each vertex is carried over as the next segment's start, so a track's point is projected
    // once. The carrying has to come before the `continue` tests.
    MapPoint b = pointAt(0);
    bool timedB = timed(0);
    for (qsizetype i = 0; i + 1 < count; ++i) {
        const MapPoint a = b;
        const bool timedA = timedB;
        b = pointAt(i + 1);
        timedB = timed(i + 1);
        if (!timedA || !timedB)
            continue;
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double lengthSquared = dx * dx + dy * dy;
        // Two equal vertices would make the division below one by zero.
        if (lengthSquared == 0.0)
            continue;

        // Position of the foot of the perpendicular along the segment. From (0, 0) to (10, 0) with
        // `to` at (4, 3), t is 40 / 100 = 0.4, the candidate is (4, 0) and the distance 3.
        const double t = ((to.x - a.x) * dx + (to.y - a.y) * dy) / lengthSquared;
        MapPoint candidate;
        if (t < 0.0)
            candidate = a;
        else if (t > 1.0)
            candidate = b;
        else
            candidate = MapPoint{a.x + t * dx, a.y + t * dy};

        const double candidateDistance = std::hypot(to.x - candidate.x, to.y - candidate.y);
        // A NaN distance fails this test as well, so such a segment is never chosen.
        if (candidateDistance < bestDistance) {
            bestDistance = candidateDistance;
            bestSegment = i;
            bestPoint = candidate;
            // Kept unclamped: below 0 or above 1 it tells the time step that the nearest place is
            // an end of the segment.
            bestParameter = t;
        }
    }
    if (bestSegment < 0)
        return false;

    if (closest)
        *closest = bestPoint;
    if (distance)
        *distance = bestDistance;
    if (timestamp) {
        const QDateTime timeA = timestampAt(bestSegment);
        const QDateTime timeB = timestampAt(bestSegment + 1);
        if (bestParameter < 0.0) {
            *timestamp = timeA;
        } else if (bestParameter > 1.0) {
            *timestamp = timeB;
        } else {
            // By ground distance: a Mercator segment is not evenly scaled along its length.
            const double toCandidate = MapGeometry::metersBetweenMapPoints(pointAt(bestSegment), bestPoint);
            const double fromCandidate = MapGeometry::metersBetweenMapPoints(bestPoint, pointAt(bestSegment + 1));
            const double total = toCandidate + fromCandidate;
            // With 30 m before the candidate and 90 m after it the fraction is 0.25, so a span of
            // 8000 ms adds 2000 ms to the first time. A span without ground length falls back to
            // the first time.
            const double fraction = total > 0.0 ? toCandidate / total : 0.0;
            const qint64 span = timeA.msecsTo(timeB);
            *timestamp = timeA.addMSecs(std::llround(static_cast<double>(span) * fraction));
        }
    }
    return true;
}
