/*
 * Converts between degrees and the flat Mercator plane, measures ground distances and does
 * rectangle arithmetic on a plane that repeats every kWorldSize along x. Points are projected one
 * by one and may lie in any copy of the world; nearestWorldCopy() picks the copy that the wrapped
 * tests need.
 */
#include "map/MapGeometry.h"

#include "util/ZMAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QList>

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

} // namespace

MapPoint MapGeometry::mapPointForCoordinate(const LocationCoordinate2D &coordinate)
{
    // At the poles the sine is 1 or -1 and the logarithm below would be infinite, so the latitude
    // is limited first.
    const double latitude = std::clamp(coordinate.latitude, -kMaximumLatitude, kMaximumLatitude);
    const double sine = std::sin(latitude * kRadiansPerDegree);
    MapPoint point;
    // The longitude is not wrapped: 0 gives half the world's width, and 190 gives an x past its
    // east edge.
    point.x = (coordinate.longitude + 180.0) / 360.0 * kWorldSize;
    point.y = (0.5 - std::log((1.0 + sine) / (1.0 - sine)) / (4.0 * std::numbers::pi)) * kWorldSize;
    return point;
}

LocationCoordinate2D MapGeometry::coordinateForMapPoint(const MapPoint &point)
{
    LocationCoordinate2D coordinate;
    coordinate.longitude = ZMAngles::normalizeLongitude(point.x / kWorldSize * 360.0 - 180.0);
    coordinate.latitude = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * point.y / kWorldSize)))
        / kRadiansPerDegree;
    return coordinate;
}

double MapGeometry::metersBetweenCoordinates(const LocationCoordinate2D &a, const LocationCoordinate2D &b)
{
    // Haversine: well conditioned for the short distances between track points.
    const double phi1 = a.latitude * kRadiansPerDegree;
    const double phi2 = b.latitude * kRadiansPerDegree;
    const double dPhi = phi2 - phi1;
    const double dLambda = ZMAngles::shortestDifference(a.longitude, b.longitude) * kRadiansPerDegree;
    const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2)
        + std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
    // Rounding can lift h slightly above 1 for opposite points, for which asin would return NaN.
    return 2.0 * kEarthRadius * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

double MapGeometry::metersBetweenMapPoints(const MapPoint &a, const MapPoint &b)
{
    return metersBetweenCoordinates(coordinateForMapPoint(a), coordinateForMapPoint(b));
}

MapRect MapRect::united(const MapRect &o) const
{
    // Only the all-zero rectangle counts as absent; a single point elsewhere has no size but still
    // extends the union.
    if (*this == MapRect())
        return o;
    if (o == MapRect())
        return *this;
    const double left = std::min(x, o.x);
    const double top = std::min(y, o.y);
    return {left, top, std::max(maxX(), o.maxX()) - left, std::max(maxY(), o.maxY()) - top};
}

MapRect MapRect::fromPoints(const MapPoint &a, const MapPoint &b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y)};
}

MapPoint MapGeometry::nearestWorldCopy(const MapPoint &point, const MapPoint &reference)
{
    MapPoint result = point;
    // With the reference at 0.1 and the point at 0.9 world widths, 0.8 rounds to 1 and the result
    // is -0.1.
    result.x -= std::round((point.x - reference.x) / kWorldSize) * kWorldSize;
    return result;
}

bool MapGeometry::mapRectContainsPointWrapped(const MapRect &rect, const MapPoint &point)
{
    return rect.contains(nearestWorldCopy(point, MapPoint{rect.midX(), rect.midY()}));
}

MapRect MapGeometry::boundingMapRectForCoordinates(const QList<LocationCoordinate2D> &coordinates)
{
    QList<double> longitudes;
    double south = 90, north = -90;
    for (const LocationCoordinate2D &c : coordinates) {
        if (!c.isValid())
            continue;
        longitudes.append(ZMAngles::normalizeLongitude(c.longitude));
        south = std::min(south, c.latitude);
        north = std::max(north, c.latitude);
    }
    if (longitudes.isEmpty())
        return {};
    // The shortest arc holding every longitude leaves out the widest gap between neighbours
    // (the gap across 180 included).
    std::sort(longitudes.begin(), longitudes.end());
    double west = longitudes.first();
    double east = longitudes.last();
    // For 170 and -170 the gap across 180 is 20 degrees and the one between the sorted neighbours
    // 340, so west becomes 170, east 190 and the width 20 degrees.
    double widestGap = 360.0 - (east - west);
    for (qsizetype i = 1; i < longitudes.size(); ++i) {
        const double gap = longitudes[i] - longitudes[i - 1];
        if (gap > widestGap) {
            widestGap = gap;
            west = longitudes[i];
            east = longitudes[i - 1] + 360.0;
        }
    }
    const MapPoint northWest = mapPointForCoordinate({north, west});
    // Only the y of this point is used, so any longitude would do.
    const MapPoint southEast = mapPointForCoordinate({south, 0});
    const double width = (east - west) / 360.0 * kWorldSize;
    return {northWest.x, northWest.y, width, southEast.y - northWest.y};
}
