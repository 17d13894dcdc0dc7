#include "map/MapGeometry.h"

#include "util/ZMAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

} // namespace

MapPoint MapGeometry::mapPointForCoordinate(const LocationCoordinate2D &coordinate)
{
    const double latitude = std::clamp(coordinate.latitude, -kMaximumLatitude, kMaximumLatitude);
    const double sine = std::sin(latitude * kRadiansPerDegree);
    MapPoint point;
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
    return 2.0 * kEarthRadius * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

double MapGeometry::metersBetweenMapPoints(const MapPoint &a, const MapPoint &b)
{
    return metersBetweenCoordinates(coordinateForMapPoint(a), coordinateForMapPoint(b));
}
