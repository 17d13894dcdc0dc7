#pragma once
// A map area by its four edges: south and north latitude, west and east longitude (degrees).
// West greater than east (once both are brought into -180..180) marks an area across the 180th
// meridian. This is the form the settings and the projects keep ([south, west, north, east]);
// a CoordinateRegion (centre and span) would not give back the same four numbers.

#include "map/MapGeometry.h"

#include <QVariant>
#include <QVariantList>

#include <optional>

struct MapBounds
{
    double south = 0; // degrees, -90..90
    double west = 0;  // degrees
    double north = 0; // degrees, >= south
    double east = 0;  // degrees

    // Four finite numbers, latitudes within ±90 and south not north of north. Longitudes are read
    // modulo 360.
    bool isValid() const;
    // All four edges 0: the box of nothing, which a union leaves out.
    bool isZero() const { return south == 0 && west == 0 && north == 0 && east == 0; }
    // Whether the area runs across the 180th meridian (west east of east in -180..180).
    bool crossesMeridian() const;
    // Whether the area holds the point (edges included; across the meridian where it crosses).
    bool contains(double latitude, double longitude) const;
    // The smallest area holding both: latitudes widen, longitudes take the shorter of the two arcs
    // that start at either west edge and reach past both (the whole world when that is 360
    // degrees). A zero box counts as absent.
    MapBounds united(const MapBounds &other) const;

    // The settings' and the projects' stored form, [south, west, north, east] as doubles.
    QVariantList toVariantList() const;
    // Whether a stored value is a number a coordinate is read from (not text, not a flag).
    static bool holdsNumber(const QVariant &value);
    // The stored form read back: a list of exactly four numbers that make valid bounds; else none.
    static std::optional<MapBounds> fromVariantList(const QVariant &value);

    // The region a map view shows for these bounds (the whole world east-west when west <= -180
    // and east >= 180), and back: edges in -180..180.
    CoordinateRegion region() const;
    static MapBounds fromRegion(const CoordinateRegion &region);

    friend bool operator==(const MapBounds &, const MapBounds &) = default;
};
