/*
 * Converts between what a map view shows and its zoom level, in two separate ways. The functions
 * ending in ZM derive a continuous zoom from the longitude span along the view's bottom edge,
 * corrected for the edge's slope, and scale the camera distance by the ratio of two such spans.
 * The zl_ functions project into pixel space at zoom 20 and reach other zooms by powers of two.
 * Nothing keeps state. The scales differ: at zoom 0 the full 360 degrees take 128 points in the
 * first and 512 in the second, so their levels are not interchangeable.
 */
#include "map/ZMZoomLevel.h"

#include "util/ZMAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPointsPer360AtZoomZero = 128.0;
// At this zoom one view point covers one pixel, so a view's size is multiplied by 2^(20 - zoom).
constexpr double kPixelSpaceZoom = 20.0;

double degreesToRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double radiansToDegrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

} // namespace

// ---- Continuous zoom level --------------------------------------------------------------------

double ZMZoomLevel::zoomLevelFromLongitudeDeltaZM(double longitudeDelta, double viewWidth)
{
    // A view 1024 points wide that spans 360 degrees has zoom log2(1024 / 128) = 3, and 4 when it
    // spans 180. The arguments are not checked: a zero span gives infinity and a negative one NaN.
    return std::log2(viewWidth * 360.0 / (longitudeDelta * kPointsPer360AtZoomZero));
}

double ZMZoomLevel::longitudeDeltaFromZoomLevelZM(double zoomLevel, double viewWidth)
{
    // The inverse of the function above: zoom 3 at 1024 points gives 1024 * 360 / (8 * 128) = 360
    // degrees.
    return viewWidth * 360.0 / (std::exp2(zoomLevel) * kPointsPer360AtZoomZero);
}

std::pair<LocationCoordinate2D, LocationCoordinate2D>
ZMZoomLevel::bottomCoordinatesAtPrimeMeridianZM(const CoordinateRegion &bottomEdgeRegion)
{
    const double halfLatitude = bottomEdgeRegion.span.latitudeDelta / 2.0;
    const double halfLongitude = bottomEdgeRegion.span.longitudeDelta / 2.0;
    const double latitude = bottomEdgeRegion.center.latitude;
    // Placed round longitude 0, the ends cannot fall on either side of the 180th meridian, where
    // their difference would jump by 360. A centre at 179 with a span of 4 gives -2 and 2 instead
    // of 177 and -179.
    return {LocationCoordinate2D{latitude + halfLatitude, -halfLongitude},
            LocationCoordinate2D{latitude - halfLatitude, halfLongitude}};
}

double ZMZoomLevel::positiveHeadingZM(const LocationCoordinate2D &first, const LocationCoordinate2D &second)
{
    const MapPoint a = MapGeometry::mapPointForCoordinate(first);
    const MapPoint b = MapGeometry::mapPointForCoordinate(second);
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // Written as a negated comparison so that a NaN length also returns 0 instead of reaching the
    // division.
    if (!(length > 0.0))
        return 0.0;
    // The angle can be negative in spite of the name; bottomLongitudeDeltaZM takes only its
    // cosine, which is the same for either sign.
    return std::asin((b.y - a.y) / length);
}

double ZMZoomLevel::bottomLongitudeDeltaZM(const CoordinateRegion &bottomEdgeRegion)
{
    const auto [first, second] = bottomCoordinatesAtPrimeMeridianZM(bottomEdgeRegion);
    // Dividing by the cosine turns the horizontal part into the length along the sloping edge: 3
    // degrees at a slope of 60 degrees make 6.
    return (second.longitude - first.longitude) / std::cos(positiveHeadingZM(first, second));
}

double ZMZoomLevel::zoomLevelZM(const CoordinateRegion &bottomEdgeRegion, double viewWidth)
{
    return zoomLevelFromLongitudeDeltaZM(bottomLongitudeDeltaZM(bottomEdgeRegion), viewWidth);
}

double ZMZoomLevel::cameraDistanceForZoomLevelZM(double zoomLevel, const CoordinateRegion &bottomEdgeRegion,
                                                 double viewWidth, double cameraDistance)
{
    const double present = bottomLongitudeDeltaZM(bottomEdgeRegion);
    const double target = longitudeDeltaFromZoomLevelZM(zoomLevel, viewWidth);
    // Keeps a degenerate view from sending the camera to an infinite or undefined distance.
    if (!std::isfinite(present) || present == 0.0 || !std::isfinite(target))
        return cameraDistance;
    return target / present * cameraDistance;
}

// ---- Pixel space at zoom 20 -------------------------------------------------------------------

double ZMZoomLevel::zl_longitudeToPixelSpaceX(double longitude)
{
    // Nothing is wrapped: a longitude below -180 gives a negative x, so differences across that
    // meridian stay continuous for the zoom functions below.
    return std::round(kMercatorOffset + kMercatorRadius * degreesToRadians(longitude));
}

double ZMZoomLevel::zl_latitudeToPixelSpaceY(double latitude)
{
    // At the poles the quotient below would divide by zero or the logarithm would be taken of
    // zero, so the edges of the pixel world are returned directly.
    if (latitude == 90.0)
        return 0.0;
    if (latitude == -90.0)
        return kWorldPixels;
    // Sine and logarithm are computed in single precision and widened only afterwards. Changing
    // them to double would shift y slightly, and with it the spans built on it.
    const float sine = std::sin(static_cast<float>(degreesToRadians(latitude)));
    const float logarithm = std::log((1.0f + sine) / (1.0f - sine));
    return std::round(kMercatorOffset - kMercatorRadius * static_cast<double>(logarithm) / 2.0);
}

double ZMZoomLevel::zl_pixelSpaceXToLongitude(double pixelX)
{
    // The pixel is rounded first, so results move in steps of 360 / 2^29, about 0.00000067
    // degrees.
    return radiansToDegrees((std::round(pixelX) - kMercatorOffset) / kMercatorRadius);
}

double ZMZoomLevel::zl_pixelSpaceYToLatitude(double pixelY)
{
    // At the equator's pixel the exponential is 1 and its arctangent pi / 4, which gives latitude
    // 0; a smaller y lies further north.
    return radiansToDegrees(std::numbers::pi / 2.0
                            - 2.0 * std::atan(std::exp((std::round(pixelY) - kMercatorOffset) / kMercatorRadius)));
}

CoordinateSpan ZMZoomLevel::zl_coordinateSpan(double viewWidth, double viewHeight,
                                              const LocationCoordinate2D &center, unsigned zoomLevel)
{
    const double centerX = zl_longitudeToPixelSpaceX(center.longitude);
    const double centerY = zl_latitudeToPixelSpaceY(center.latitude);
    // Zoom 18 gives a scale of 4, so a view 800 points wide covers 3200 pixels.
    const double scale = std::exp2(kPixelSpaceZoom - static_cast<double>(zoomLevel));
    const double width = viewWidth * scale;
    const double height = viewHeight * scale;
    const double left = centerX - width / 2.0;
    const double top = centerY - height / 2.0;

    CoordinateSpan span;
    span.longitudeDelta = zl_pixelSpaceXToLongitude(left + width) - zl_pixelSpaceXToLongitude(left);
    // Pixel y grows southwards, so the bottom has the smaller latitude and the difference is
    // negated to make the span positive.
    span.latitudeDelta = -(zl_pixelSpaceYToLatitude(top + height) - zl_pixelSpaceYToLatitude(top));
    return span;
}

CoordinateRegion ZMZoomLevel::zl_coordinateRegion(double viewWidth, double viewHeight,
                                                  const LocationCoordinate2D &center, unsigned zoomLevel)
{
    // A latitude of 91 would otherwise project like 89, as both have the same sine.
    const double latitude = std::clamp(center.latitude, -90.0, 90.0);
    // The same place, in -180..180: 190 is -170 (not 10, which a remainder by 180 would give).
    const double longitude = ZMAngles::normalizeLongitude(center.longitude);

    const double centerX = zl_longitudeToPixelSpaceX(longitude);
    const double centerY = zl_latitudeToPixelSpaceY(latitude);
    const double scale = std::exp2(kPixelSpaceZoom - static_cast<double>(zoomLevel));
    const double width = viewWidth * scale;
    const double height = viewHeight * scale;

    const double left = centerX - width / 2.0;
    double top = centerY - height / 2.0;
    double bottom = centerY + height / 2.0;
    bool moveCenter = false;
    if (top > kWorldPixels) {
        top = centerY - height;
        bottom = kWorldPixels;
        moveCenter = true;
    }

    CoordinateRegion region;
    region.center = LocationCoordinate2D{latitude, longitude};
    region.span.longitudeDelta = zl_pixelSpaceXToLongitude(left + width) - zl_pixelSpaceXToLongitude(left);
    region.span.latitudeDelta = -(zl_pixelSpaceYToLatitude(bottom) - zl_pixelSpaceYToLatitude(top));
    if (moveCenter)
        region.center.latitude = zl_pixelSpaceYToLatitude((bottom + top) / 2.0);
    return region;
}

unsigned ZMZoomLevel::zl_clampedZoomLevel(unsigned zoomLevel)
{
    zoomLevel = std::min(zoomLevel, kMaximumZoomLevel);
    return zoomLevel == 0 ? 1 : zoomLevel;
}

CoordinateRegion ZMZoomLevel::zl_regionForCenterCoordinate(double viewWidth, double viewHeight,
                                                           const LocationCoordinate2D &center, unsigned zoomLevel)
{
    // Unlike zl_coordinateRegion, this neither clamps nor wraps the centre.
    CoordinateRegion region;
    region.center = center;
    region.span = zl_coordinateSpan(viewWidth, viewHeight, center, zl_clampedZoomLevel(zoomLevel));
    return region;
}

double ZMZoomLevel::zl_zoomLevelDouble(const CoordinateRegion &region, double viewWidth)
{
    const double longitude = region.center.longitude;
    // Measures from the centre to the west edge and doubles it. For a span of 360 round longitude
    // 0 that is 2 * 2^28 pixels, and a view 512 points wide then has zoom 20 - log2(2^20) = 0.
    const double scaledWidth = (zl_longitudeToPixelSpaceX(longitude)
                                - zl_longitudeToPixelSpaceX(longitude - region.span.longitudeDelta / 2.0))
        * 2.0;
    return kPixelSpaceZoom - std::log2(scaledWidth / viewWidth);
}

unsigned ZMZoomLevel::zl_zoomLevel(const CoordinateRegion &region, double viewWidth)
{
    const double longitude = region.center.longitude;
    const float scaledWidth = static_cast<float>((zl_longitudeToPixelSpaceX(longitude)
                                                  - zl_longitudeToPixelSpaceX(longitude - region.span.longitudeDelta / 2.0))
                                                 * 2.0);
    const float zoom = 20.0f - std::log2(scaledWidth / static_cast<float>(viewWidth));
    // Must come before the cast, since converting NaN, infinity or a number of -1 or less to
    // unsigned is undefined. A span too narrow to cover a pixel gives infinity and so ends here
    // too.
    if (!std::isfinite(zoom) || zoom <= 0.0f)
        return 0;
    return static_cast<unsigned>(std::round(zoom));
}
