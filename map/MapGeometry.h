#pragma once
// Map-point space: the flat Web Mercator plane on which map views, overlays and hit tests work.
// The whole world is kWorldSize x kWorldSize map points (268,435,456 = 2^28); x grows east from
// longitude -180, y grows south from the northern edge of the projection (about 85.0511 N).
// Distances measured in map points depend on latitude; metersBetweenMapPoints() gives the
// distance on the ground.

#include "util/LocationCoordinate2D.h"

struct MapPoint
{
    double x = 0; // map points, 0..kWorldSize, east positive
    double y = 0; // map points, 0..kWorldSize, south positive
    friend bool operator==(const MapPoint &, const MapPoint &) = default;
};

struct CoordinateSpan
{
    double latitudeDelta = 0;  // degrees, north-south extent
    double longitudeDelta = 0; // degrees, east-west extent
    friend bool operator==(const CoordinateSpan &, const CoordinateSpan &) = default;
};

struct CoordinateRegion
{
    LocationCoordinate2D center;
    CoordinateSpan span;
    friend bool operator==(const CoordinateRegion &, const CoordinateRegion &) = default;
};

class MapGeometry
{
public:
    static constexpr double kWorldSize = 268435456.0; // map points across the world (2^28)
    // Latitudes beyond this (degrees) lie outside the square Mercator world and are clamped.
    static constexpr double kMaximumLatitude = 85.05112877980659;
    // Mean radius of the Earth (metres, IUGG), for ground distances.
    static constexpr double kEarthRadius = 6371008.8;

    // Map point of a coordinate (degrees); the latitude is clamped to +-kMaximumLatitude.
    static MapPoint mapPointForCoordinate(const LocationCoordinate2D &coordinate);
    // Coordinate (degrees) of a map point; x outside the world wraps to -180..180.
    static LocationCoordinate2D coordinateForMapPoint(const MapPoint &point);

    // Great-circle distance (metres) between two coordinates (degrees).
    static double metersBetweenCoordinates(const LocationCoordinate2D &a, const LocationCoordinate2D &b);
    // Great-circle distance (metres) between the places of two map points.
    static double metersBetweenMapPoints(const MapPoint &a, const MapPoint &b);
};
