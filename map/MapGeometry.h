#pragma once
// Map-point space: the flat Web Mercator plane on which map views, overlays and hit tests work.
// The whole world is kWorldSize x kWorldSize map points (268,435,456 = 2^28); x grows east from
// longitude -180, y grows south from the northern edge of the projection (about 85.0511 N).
// Distances measured in map points depend on latitude; metersBetweenMapPoints() gives the
// distance on the ground.

#include "util/LocationCoordinate2D.h"

#include <QList>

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

// A rectangle in map points. x may lie outside 0..kWorldSize where a view or box crosses the
// 180th meridian: such a rectangle goes on into the next copy of the world.
struct MapRect
{
    double x = 0;      // map points, west edge
    double y = 0;      // map points, north edge
    double width = 0;  // map points, >= 0
    double height = 0; // map points, >= 0

    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool contains(const MapPoint &p) const { return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY(); }
    bool intersects(const MapRect &o) const
    {
        return x <= o.maxX() && o.x <= maxX() && y <= o.maxY() && o.y <= maxY();
    }
    MapRect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    MapRect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    // The smallest rectangle holding both (an empty one counts as absent).
    MapRect united(const MapRect &o) const;
    static MapRect fromPoints(const MapPoint &a, const MapPoint &b);
    friend bool operator==(const MapRect &, const MapRect &) = default;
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

    // The map point of `point` moved by whole world widths so that it lies nearest to
    // `reference` along x (the copy of the world a view centred on `reference` shows).
    static MapPoint nearestWorldCopy(const MapPoint &point, const MapPoint &reference);
    // Does `rect` hold `point` in any copy of the world?
    static bool mapRectContainsPointWrapped(const MapRect &rect, const MapPoint &point);
    // The smallest rectangle holding the valid coordinates: east-west the shortest arc that covers
    // every longitude (across the 180th meridian when that is shorter; x then runs past
    // kWorldSize). An all-zero rectangle when no coordinate is valid.
    static MapRect boundingMapRectForCoordinates(const QList<LocationCoordinate2D> &coordinates);
};
