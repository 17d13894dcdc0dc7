/*
 * Does the arithmetic of latitude/longitude boxes whose east-west extent may wrap round the globe.
 * Longitudes are normalised when they are compared, not when stored, so a box keeps the numbers it
 * was given. Joining two boxes turns each into a start and an eastward length, which removes the
 * special case at the 180th meridian. Stored lists pass type, count and range checks before they
 * become bounds.
 */
#include "map/MapBounds.h"

#include "util/ZMAngles.h"

#include <algorithm>
#include <cmath>

namespace {

// East-west arc of bounds: start (west, -180..180) and length (0..360) eastwards.
std::pair<double, double> arcOf(const MapBounds &bounds)
{
    const double west = ZMAngles::normalizeLongitude(bounds.west);
    const double east = ZMAngles::normalizeLongitude(bounds.east);
    double length = east - west;
    // A negative difference means the arc wraps: 170 to -170 gives -340, so 20 degrees.
    if (length < 0)
        length += 360;
    return {west, length};
}

} // namespace

bool MapBounds::holdsNumber(const QVariant &value)
{
    // Checks the stored type, because QVariant would also convert text and booleans to double.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool MapBounds::isValid() const
{
    // The comparisons below cover only latitudes, so this loop is what rejects a NaN or infinite
    // longitude.
    for (double edge : {south, west, north, east})
        if (!std::isfinite(edge))
            return false;
    return std::fabs(south) <= 90 && std::fabs(north) <= 90 && south <= north;
}

bool MapBounds::crossesMeridian() const
{
    return ZMAngles::normalizeLongitude(west) > ZMAngles::normalizeLongitude(east);
}

bool MapBounds::contains(double latitude, double longitude) const
{
    const double w = ZMAngles::normalizeLongitude(west), e = ZMAngles::normalizeLongitude(east);
    longitude = ZMAngles::normalizeLongitude(longitude);
    if (latitude < south || latitude > north)
        return false;
    if (w <= e)
        return longitude >= w && longitude <= e;
    // Across the meridian the two tests are joined by "or": with 170 to -170, 175 passes the first
    // and -175 the second.
    return longitude >= w || longitude <= e;
}

MapBounds MapBounds::united(const MapBounds &other) const
{
    if (isZero())
        return other;
    MapBounds result = *this;
    result.south = std::min(south, other.south);
    result.north = std::max(north, other.north);
    const auto [s1, l1] = arcOf(*this);
    const auto [s2, l2] = arcOf(other);
    auto eastwards = [](double from, double to) {
        double d = to - from;
        while (d < 0)
            d += 360;
        while (d >= 360)
            d -= 360;
        return d;
    };
    // Length needed from each west edge to cover both arcs; max covers an arc lying inside the
    // other. For 170..-170 and -175..-160 this gives 30 against 365, so the result is 170..-160.
    const double fromFirst = std::max(l1, eastwards(s1, s2) + l2);
    const double fromSecond = std::max(l2, eastwards(s2, s1) + l1);
    const double start = fromFirst <= fromSecond ? s1 : s2;
    const double length = std::min(fromFirst, fromSecond);
    if (length >= 360) {
        result.west = -180;
        result.east = 180;
        return result;
    }
    result.west = start;
    result.east = ZMAngles::normalizeLongitude(start + length);
    // An arc ending on the meridian keeps 180, since -180 would make 170..180 look like a
    // crossing.
    if (length > 0 && result.east == -180)
        result.east = 180;
    return result;
}

QVariantList MapBounds::toVariantList() const
{
    return {south, west, north, east};
}

std::optional<MapBounds> MapBounds::fromVariantList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 4)
        return std::nullopt;
    for (const QVariant &edge : list)
        if (!holdsNumber(edge))
            return std::nullopt;
    const MapBounds bounds{list[0].toDouble(), list[1].toDouble(), list[2].toDouble(), list[3].toDouble()};
    if (!bounds.isValid())
        return std::nullopt;
    return bounds;
}

CoordinateRegion MapBounds::region() const
{
    // Tested on the raw edges, because -180 and 180 are the same meridian and could normalise to a
    // zero span.
    const bool wholeWorld = west <= -180 && east >= 180;
    const double w = ZMAngles::normalizeLongitude(west);
    const double e = ZMAngles::normalizeLongitude(east);
    double span = wholeWorld ? 360 : e - w;
    if (span < 0)
        span += 360;
    CoordinateRegion result;
    result.center = {(south + north) / 2, ZMAngles::normalizeLongitude(w + span / 2)};
    result.span = {std::fabs(north - south), span};
    return result;
}

MapBounds MapBounds::fromRegion(const CoordinateRegion &region)
{
    MapBounds bounds;
    bounds.south = region.center.latitude - region.span.latitudeDelta / 2;
    bounds.north = region.center.latitude + region.span.latitudeDelta / 2;
    bounds.west = ZMAngles::normalizeLongitude(region.center.longitude - region.span.longitudeDelta / 2);
    bounds.east = ZMAngles::normalizeLongitude(region.center.longitude + region.span.longitudeDelta / 2);
    if (region.span.longitudeDelta >= 360) {
        bounds.west = -180;
        bounds.east = 180;
    }
    return bounds;
}
