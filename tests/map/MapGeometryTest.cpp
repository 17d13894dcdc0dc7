// Map points (Web Mercator, 2^28 wide) and ground distances.
#include "map/MapGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(MapGeometryTest, MapPointsOfCoordinates)
{
    struct Case
    {
        LocationCoordinate2D coordinate;
        MapPoint point;
    } const cases[] = {
        {{0.0, 0.0}, {134217728.0, 134217728.0}},
        {{0.0, -180.0}, {0.0, 134217728.0}},
        {{0.0, 180.0}, {268435456.0, 134217728.0}},
        {{MapGeometry::kMaximumLatitude, 0.0}, {134217728.0, 0.0}},
        {{-MapGeometry::kMaximumLatitude, 90.0}, {201326592.0, 268435456.0}},
        {{90.0, 0.0}, {134217728.0, 0.0}}, // clamped to the top of the world
    };
    for (const Case &c : cases) {
        const MapPoint point = MapGeometry::mapPointForCoordinate(c.coordinate);
        EXPECT_NEAR(c.point.x, point.x, 1e-6) << c.coordinate.latitude << "," << c.coordinate.longitude;
        EXPECT_NEAR(c.point.y, point.y, 1e-3) << c.coordinate.latitude << "," << c.coordinate.longitude;
    }
    for (const LocationCoordinate2D coordinate : {LocationCoordinate2D{47.3769, 8.5417}, LocationCoordinate2D{-33.86, 151.21},
                                                  LocationCoordinate2D{64.1, -21.9}, LocationCoordinate2D{-0.0001, 179.9999}}) {
        const LocationCoordinate2D back = MapGeometry::coordinateForMapPoint(MapGeometry::mapPointForCoordinate(coordinate));
        EXPECT_NEAR(coordinate.latitude, back.latitude, 1e-9);
        EXPECT_NEAR(coordinate.longitude, back.longitude, 1e-9);
    }
    // A map point past the east edge is the same place as one past the west edge.
    EXPECT_NEAR(-170.0, MapGeometry::coordinateForMapPoint(MapPoint{268435456.0 * 370.0 / 360.0, 0}).longitude, 1e-9);
}

TEST(MapGeometryTest, GroundDistances)
{
    const double oneDegree = 2 * M_PI * MapGeometry::kEarthRadius / 360.0; // about 111,195 m
    EXPECT_NEAR(oneDegree, MapGeometry::metersBetweenCoordinates({0, 0}, {0, 1}), 1e-6);
    EXPECT_NEAR(oneDegree, MapGeometry::metersBetweenCoordinates({10, 5}, {11, 5}), 1e-6);
    // Across the antimeridian the short way.
    EXPECT_NEAR(oneDegree, MapGeometry::metersBetweenCoordinates({0, 179.5}, {0, -179.5}), 1e-6);
    // A degree of longitude shrinks with the cosine of the latitude.
    EXPECT_NEAR(oneDegree * std::cos(60 * M_PI / 180), MapGeometry::metersBetweenCoordinates({60, 0}, {60, 1}), 10.0);
    EXPECT_EQ(0.0, MapGeometry::metersBetweenCoordinates({47, 8}, {47, 8}));
    const MapPoint a = MapGeometry::mapPointForCoordinate({0, 0});
    const MapPoint b = MapGeometry::mapPointForCoordinate({0, 1});
    EXPECT_NEAR(oneDegree, MapGeometry::metersBetweenMapPoints(a, b), 1e-6);
}
