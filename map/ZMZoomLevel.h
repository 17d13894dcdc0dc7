#pragma once
// The zoom level of a map view, and helpers in Web Mercator pixel space at zoom 20.
//
// Zoom level: a continuous number derived from how many degrees of longitude the bottom edge of
// the view spans: zoom = log2(W * 360 / (delta * 128)), W the view width in points (128 points
// per 360 degrees at zoom 0). One level in or out halves or doubles the camera distance.
//
// Pixel space: the world at zoom 20, 2^29 pixels wide; x of longitude 0 and y of the equator are
// 2^28. Integer zoom levels 1..28; a view of width w at zoom z covers w * 2^(20 - z) pixels.
// Rounding in pixel space is half away from zero.
//
// The map view's geometry comes in as plain numbers (view size, the region its bottom edge
// covers, camera distance), so everything here is a pure function.

#include "map/MapGeometry.h"

#include <utility>

class ZMZoomLevel
{
public:
    static constexpr double kMercatorOffset = 268435456.0;          // 2^28: x(0) and y(0)
    static constexpr double kMercatorRadius = 85445659.44705395;    // 2^28 / pi
    static constexpr double kWorldPixels = 536870912.0;             // 2^29: y(-90)
    static constexpr unsigned kMaximumZoomLevel = 28;

    // ---- Continuous zoom level ---------------------------------------------------------------

    // Zoom of a view `viewWidth` points wide whose bottom edge spans `longitudeDelta` degrees.
    static double zoomLevelFromLongitudeDeltaZM(double longitudeDelta, double viewWidth);
    // Degrees of longitude that the bottom edge of such a view spans at `zoomLevel`.
    static double longitudeDeltaFromZoomLevelZM(double zoomLevel, double viewWidth);

    // The two ends of the bottom edge (west end first), given the region that the view's bottom
    // edge covers: its centre moved to the prime meridian, first (centre lat + half the latitude
    // span, -half the longitude span), second (centre lat - half, +half).
    static std::pair<LocationCoordinate2D, LocationCoordinate2D>
    bottomCoordinatesAtPrimeMeridianZM(const CoordinateRegion &bottomEdgeRegion);
    // Slope (radians) of the line between the two ends in map points; 0 when they coincide.
    static double positiveHeadingZM(const LocationCoordinate2D &first, const LocationCoordinate2D &second);
    // Degrees of longitude along the bottom edge: (second - first longitude) / cos(heading).
    static double bottomLongitudeDeltaZM(const CoordinateRegion &bottomEdgeRegion);

    // The view's zoom level.
    static double zoomLevelZM(const CoordinateRegion &bottomEdgeRegion, double viewWidth);
    // The camera distance that reaches `zoomLevel` from the present view, keeping its centre,
    // pitch and heading: target delta / present delta * present distance. The present distance
    // when the present delta is zero or not finite.
    static double cameraDistanceForZoomLevelZM(double zoomLevel, const CoordinateRegion &bottomEdgeRegion,
                                               double viewWidth, double cameraDistance);

    // ---- Pixel space at zoom 20 --------------------------------------------------------------

    static double zl_longitudeToPixelSpaceX(double longitude);
    static double zl_latitudeToPixelSpaceY(double latitude);
    static double zl_pixelSpaceXToLongitude(double pixelX);
    static double zl_pixelSpaceYToLatitude(double pixelY);

    // Span that a view of the given size (points; 0 x 0 without a view) shows at an integer zoom.
    static CoordinateSpan zl_coordinateSpan(double viewWidth, double viewHeight,
                                            const LocationCoordinate2D &center, unsigned zoomLevel);
    // Region of such a view at an integer zoom: latitude clamped to -90..90, longitude brought
    // into -180..180.
    static CoordinateRegion zl_coordinateRegion(double viewWidth, double viewHeight,
                                                const LocationCoordinate2D &center, unsigned zoomLevel);
    // The zoom that zl_setCenterCoordinate uses: at most 28, and 1 for 0.
    static unsigned zl_clampedZoomLevel(unsigned zoomLevel);
    // The region that centring the view on `center` at `zoomLevel` sets: the centre with the
    // span of the clamped zoom.
    static CoordinateRegion zl_regionForCenterCoordinate(double viewWidth, double viewHeight,
                                                         const LocationCoordinate2D &center, unsigned zoomLevel);

    // Integer zoom of a view showing `region` in a view `viewWidth` points wide (single
    // precision, rounded half away from zero; 0 when it would be negative or undefined).
    static unsigned zl_zoomLevel(const CoordinateRegion &region, double viewWidth);
    // The same, unrounded, in double precision.
    static double zl_zoomLevelDouble(const CoordinateRegion &region, double viewWidth);
};
