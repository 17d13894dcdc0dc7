// Zoom level from the bottom edge's longitude span, and the Mercator pixel space at zoom 20.
#include "map/ZMZoomLevel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

CoordinateRegion region(double latitude, double longitude, double latitudeDelta, double longitudeDelta)
{
    return CoordinateRegion{LocationCoordinate2D{latitude, longitude}, CoordinateSpan{latitudeDelta, longitudeDelta}};
}

} // namespace

TEST(ZMZoomLevelTest, ZoomLevelFromTheBottomEdge)
{
    // A view 1,024 points wide whose bottom edge spans 360 degrees is at zoom 3.
    EXPECT_DOUBLE_EQ(3.0, ZMZoomLevel::zoomLevelFromLongitudeDeltaZM(360.0, 1024.0));
    EXPECT_DOUBLE_EQ(360.0, ZMZoomLevel::longitudeDeltaFromZoomLevelZM(3.0, 1024.0));
    for (double zoom : {0.0, 1.5, 4.0, 12.25, 20.0}) {
        const double delta = ZMZoomLevel::longitudeDeltaFromZoomLevelZM(zoom, 800.0);
        EXPECT_NEAR(zoom, ZMZoomLevel::zoomLevelFromLongitudeDeltaZM(delta, 800.0), 1e-12) << zoom;
    }

    // A level bottom edge: the ends lie at -+half the span on the prime meridian.
    const CoordinateRegion level = region(10.0, 50.0, 0.0, 360.0);
    const auto [west, east] = ZMZoomLevel::bottomCoordinatesAtPrimeMeridianZM(level);
    EXPECT_EQ((LocationCoordinate2D{10.0, -180.0}), west);
    EXPECT_EQ((LocationCoordinate2D{10.0, 180.0}), east);
    EXPECT_DOUBLE_EQ(0.0, ZMZoomLevel::positiveHeadingZM(west, east));
    EXPECT_DOUBLE_EQ(360.0, ZMZoomLevel::bottomLongitudeDeltaZM(level));
    EXPECT_DOUBLE_EQ(3.0, ZMZoomLevel::zoomLevelZM(level, 1024.0));

    // A rotated map: the bottom edge slopes, and its length along the slope counts.
    const CoordinateRegion tilted = region(45.0, 0.0, 2.0, 2.0);
    const auto [first, second] = ZMZoomLevel::bottomCoordinatesAtPrimeMeridianZM(tilted);
    const double heading = ZMZoomLevel::positiveHeadingZM(first, second);
    EXPECT_GT(heading, 0.0);
    EXPECT_LT(heading, M_PI / 2);
    EXPECT_DOUBLE_EQ(2.0 / std::cos(heading), ZMZoomLevel::bottomLongitudeDeltaZM(tilted));
    // Both ends in one place: no slope rather than not-a-number.
    EXPECT_DOUBLE_EQ(0.0, ZMZoomLevel::positiveHeadingZM(first, first));
}

TEST(ZMZoomLevelTest, OneLevelHalvesOrDoublesTheCameraDistance)
{
    const double width = 1024.0;
    const CoordinateRegion atFour = region(0.0, 0.0, 0.0, ZMZoomLevel::longitudeDeltaFromZoomLevelZM(4.0, width));
    EXPECT_NEAR(5000.0, ZMZoomLevel::cameraDistanceForZoomLevelZM(5.0, atFour, width, 10000.0), 1e-6);
    EXPECT_NEAR(20000.0, ZMZoomLevel::cameraDistanceForZoomLevelZM(3.0, atFour, width, 10000.0), 1e-6);
    EXPECT_NEAR(10000.0, ZMZoomLevel::cameraDistanceForZoomLevelZM(4.0, atFour, width, 10000.0), 1e-6);
    // A view without a bottom span keeps its distance instead of going to infinity.
    EXPECT_DOUBLE_EQ(10000.0, ZMZoomLevel::cameraDistanceForZoomLevelZM(5.0, region(0, 0, 0, 0), width, 10000.0));
}

TEST(ZMZoomLevelTest, PixelSpaceAtZoom20)
{
    struct Case
    {
        double degrees;
        double pixel;
    };
    const Case xs[] = {{0.0, 268435456.0}, {180.0, 536870912.0}, {-180.0, 0.0}, {90.0, 402653184.0}};
    for (const Case &c : xs) {
        EXPECT_EQ(c.pixel, ZMZoomLevel::zl_longitudeToPixelSpaceX(c.degrees)) << c.degrees;
        EXPECT_NEAR(c.degrees, ZMZoomLevel::zl_pixelSpaceXToLongitude(c.pixel), 1e-9) << c.degrees;
    }
    EXPECT_EQ(268435456.0, ZMZoomLevel::zl_latitudeToPixelSpaceY(0.0));
    EXPECT_EQ(0.0, ZMZoomLevel::zl_latitudeToPixelSpaceY(90.0));
    EXPECT_EQ(536870912.0, ZMZoomLevel::zl_latitudeToPixelSpaceY(-90.0));
    EXPECT_DOUBLE_EQ(0.0, ZMZoomLevel::zl_pixelSpaceYToLatitude(268435456.0));

    // Round trips; the forward latitude runs in single precision, so a few pixels of slack.
    for (double latitude : {-85.0, -60.0, -33.86, -0.5, 0.5, 45.0, 51.4779, 70.0, 85.0}) {
        const double y = ZMZoomLevel::zl_latitudeToPixelSpaceY(latitude);
        EXPECT_EQ(y, std::round(y));
        EXPECT_NEAR(latitude, ZMZoomLevel::zl_pixelSpaceYToLatitude(y), 1e-4) << latitude;
        // North is up: higher latitudes have smaller y.
        EXPECT_EQ(latitude > 0, y < 268435456.0) << latitude;
    }
    // Inputs are rounded half away from zero before converting back.
    EXPECT_EQ(ZMZoomLevel::zl_pixelSpaceXToLongitude(268435457.0), ZMZoomLevel::zl_pixelSpaceXToLongitude(268435456.5));
}

TEST(ZMZoomLevelTest, SpansAndRegionsForIntegerZoomLevels)
{
    const LocationCoordinate2D origin{0.0, 0.0};
    // A view 1,024 pixels wide at zoom 1 shows the whole world's width (2^29 / 2^19 / 1024 = 1).
    EXPECT_NEAR(360.0, ZMZoomLevel::zl_coordinateSpan(1024.0, 0.0, origin, 1).longitudeDelta, 1e-9);
    EXPECT_NEAR(180.0, ZMZoomLevel::zl_coordinateSpan(512.0, 0.0, origin, 1).longitudeDelta, 1e-9);
    EXPECT_NEAR(360.0 / 1024.0, ZMZoomLevel::zl_coordinateSpan(1024.0, 0.0, origin, 11).longitudeDelta, 1e-9);
    // No view: no span.
    const CoordinateSpan none = ZMZoomLevel::zl_coordinateSpan(0.0, 0.0, origin, 5);
    EXPECT_EQ(0.0, none.longitudeDelta);
    EXPECT_EQ(0.0, none.latitudeDelta);
    // Latitude span of a square view is largest at the equator.
    const double equator = ZMZoomLevel::zl_coordinateSpan(400.0, 400.0, origin, 8).latitudeDelta;
    const double north = ZMZoomLevel::zl_coordinateSpan(400.0, 400.0, LocationCoordinate2D{60.0, 0.0}, 8).latitudeDelta;
    EXPECT_GT(equator, north);
    EXPECT_GT(north, 0.0);

    // Centring: zoom 0 acts as 1, zoom 40 as 28.
    EXPECT_EQ(1u, ZMZoomLevel::zl_clampedZoomLevel(0));
    EXPECT_EQ(28u, ZMZoomLevel::zl_clampedZoomLevel(40));
    EXPECT_EQ(12u, ZMZoomLevel::zl_clampedZoomLevel(12));
    const LocationCoordinate2D paris{48.85, 2.35};
    EXPECT_EQ(ZMZoomLevel::zl_regionForCenterCoordinate(800, 600, paris, 1),
              ZMZoomLevel::zl_regionForCenterCoordinate(800, 600, paris, 0));
    EXPECT_EQ(ZMZoomLevel::zl_regionForCenterCoordinate(800, 600, paris, 28),
              ZMZoomLevel::zl_regionForCenterCoordinate(800, 600, paris, 40));
    EXPECT_EQ(paris, ZMZoomLevel::zl_regionForCenterCoordinate(800, 600, paris, 10).center);
}

TEST(ZMZoomLevelTest, RegionCentreBeyondTheAntimeridianStaysInPlace)
{
    // Before, the centre longitude was reduced with a remainder by 180: 190 came back as 10,
    // half the world away. 190 east is 170 west.
    struct Case
    {
        double longitude;
        double expected;
    } const cases[] = {{190.0, -170.0}, {-190.0, 170.0}, {540.0, 180.0}, {360.0, 0.0}, {180.0, 180.0},
                       {-180.0, -180.0}, {2.35, 2.35}};
    for (const Case &c : cases) {
        const CoordinateRegion result =
            ZMZoomLevel::zl_coordinateRegion(800, 600, LocationCoordinate2D{20.0, c.longitude}, 6);
        EXPECT_DOUBLE_EQ(c.expected, result.center.longitude) << c.longitude;
        EXPECT_DOUBLE_EQ(20.0, result.center.latitude) << c.longitude;
        const CoordinateSpan span =
            ZMZoomLevel::zl_coordinateSpan(800, 600, LocationCoordinate2D{20.0, c.expected}, 6);
        EXPECT_NEAR(span.longitudeDelta, result.span.longitudeDelta, 1e-9) << c.longitude;
        EXPECT_NEAR(span.latitudeDelta, result.span.latitudeDelta, 1e-9) << c.longitude;
    }
    // Latitudes are clamped to the poles.
    EXPECT_DOUBLE_EQ(90.0, ZMZoomLevel::zl_coordinateRegion(800, 600, LocationCoordinate2D{100.0, 0.0}, 6).center.latitude);
    EXPECT_DOUBLE_EQ(-90.0, ZMZoomLevel::zl_coordinateRegion(800, 600, LocationCoordinate2D{-95.0, 0.0}, 6).center.latitude);
}

TEST(ZMZoomLevelTest, IntegerZoomOfARegion)
{
    const double width = 1024.0;
    EXPECT_EQ(1u, ZMZoomLevel::zl_zoomLevel(region(0, 0, 0, 360.0), width));
    for (unsigned zoom = 1; zoom <= 20; ++zoom) {
        const LocationCoordinate2D centre{47.0, 8.5};
        const CoordinateRegion shown = ZMZoomLevel::zl_regionForCenterCoordinate(width, 768.0, centre, zoom);
        EXPECT_EQ(zoom, ZMZoomLevel::zl_zoomLevel(shown, width)) << zoom;
        EXPECT_NEAR(static_cast<double>(zoom), ZMZoomLevel::zl_zoomLevelDouble(shown, width), 0.01) << zoom;
    }
    // Half-way between levels rounds away from zero.
    const CoordinateRegion atFourAndAHalf = region(0, 0, 0, 360.0 / std::exp2(3.5));
    EXPECT_EQ(5u, ZMZoomLevel::zl_zoomLevel(atFourAndAHalf, width));
    // A region wider than the view can show at zoom 0, or no region at all: zoom 0.
    EXPECT_EQ(0u, ZMZoomLevel::zl_zoomLevel(region(0, 0, 0, 360.0), 1.0));
    EXPECT_EQ(0u, ZMZoomLevel::zl_zoomLevel(region(0, 0, 0, 0.0), width));
}
