#include "map/ZMPolyline.h"

#include "model/ZMTrackPoints.h"

#include <cmath>
#include <limits>

ZMPolyline ZMPolyline::polylineWithCoordinates(const QList<LocationCoordinate2D> &coordinates)
{
    QList<MapPoint> points;
    points.reserve(coordinates.size());
    for (const LocationCoordinate2D &coordinate : coordinates)
        points.append(MapGeometry::mapPointForCoordinate(coordinate));
    return ZMPolyline(std::move(points));
}

ZMPolyline ZMPolyline::trackLine(const ZMTrackPoints &points, QList<LocationCoordinate2D> *coordinates)
{
    const int latitudes = points.column(QStringLiteral("latitude"));
    const int longitudes = points.column(QStringLiteral("longitude"));
    QList<LocationCoordinate2D> valid;
    QList<QDateTime> timestamps;
    valid.reserve(points.size());
    timestamps.reserve(points.size());
    for (qsizetype i = 0; latitudes >= 0 && longitudes >= 0 && i < points.size(); ++i) {
        if (!points.has(i, latitudes) || !points.has(i, longitudes))
            continue;
        bool latitudeOk = false;
        bool longitudeOk = false;
        const LocationCoordinate2D coordinate{points.value(i, latitudes).toDouble(&latitudeOk),
                                              points.value(i, longitudes).toDouble(&longitudeOk)};
        if (!latitudeOk || !longitudeOk || !coordinate.isValid())
            continue;
        valid.append(coordinate);
        timestamps.append(points.timestamp(i));
    }
    ZMPolyline line = polylineWithCoordinates(valid);
    line.setTrackSegmentTimestamps(std::move(timestamps));
    if (coordinates)
        *coordinates = std::move(valid);
    return line;
}

bool ZMPolyline::closestPoint(MapPoint *closest, const MapPoint &to, double *distance, QDateTime *timestamp) const
{
    const qsizetype count = m_points.size();
    // Without one time per vertex no segment has its times.
    if (count < 2 || m_timestamps.size() != count)
        return false;

    double bestDistance = std::numeric_limits<double>::max();
    qsizetype bestSegment = -1;
    MapPoint bestPoint;
    double bestParameter = 0;

    for (qsizetype i = 0; i + 1 < count; ++i) {
        if (!m_timestamps[i].isValid() || !m_timestamps[i + 1].isValid())
            continue;
        const MapPoint &a = m_points[i];
        const MapPoint &b = m_points[i + 1];
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double lengthSquared = dx * dx + dy * dy;
        if (lengthSquared == 0.0)
            continue;

        const double t = ((to.x - a.x) * dx + (to.y - a.y) * dy) / lengthSquared;
        MapPoint candidate;
        if (t < 0.0)
            candidate = a;
        else if (t > 1.0)
            candidate = b;
        else
            candidate = MapPoint{a.x + t * dx, a.y + t * dy};

        const double candidateDistance = std::hypot(to.x - candidate.x, to.y - candidate.y);
        if (candidateDistance < bestDistance) {
            bestDistance = candidateDistance;
            bestSegment = i;
            bestPoint = candidate;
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
        const QDateTime &timeA = m_timestamps[bestSegment];
        const QDateTime &timeB = m_timestamps[bestSegment + 1];
        if (bestParameter < 0.0) {
            *timestamp = timeA;
        } else if (bestParameter > 1.0) {
            *timestamp = timeB;
        } else {
            // By ground distance: a Mercator segment is not evenly scaled along its length.
            const double toCandidate = MapGeometry::metersBetweenMapPoints(m_points[bestSegment], bestPoint);
            const double fromCandidate = MapGeometry::metersBetweenMapPoints(bestPoint, m_points[bestSegment + 1]);
            const double total = toCandidate + fromCandidate;
            const double fraction = total > 0.0 ? toCandidate / total : 0.0;
            const qint64 span = timeA.msecsTo(timeB);
            *timestamp = timeA.addMSecs(std::llround(static_cast<double>(span) * fraction));
        }
    }
    return true;
}
