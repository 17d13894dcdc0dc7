#pragma once
// MapBaseLayer: the offline map under the tiles, so that a map always draws: land, coastlines and
// country borders of Natural Earth (public domain) from the world-atlas package's TopoJSON files,
// shipped unchanged as resources ":/map/countries-110m.json" (drawn at tile zoom 2 and below) and
// ":/map/countries-50m.json" (above).
//
// TopoJSON in brief: "arcs" are polylines of quantised, delta-encoded integer positions
// ("transform": scale and translate give degrees); a polygon ring lists arc indices, ~i meaning
// arc i reversed. The "land" object holds the merged land polygons; arcs of "countries" that
// land does not use are the borders between countries. Rings that cross the 180th meridian jump
// by 360 degrees between neighbours; a ring round a pole (Antarctica) jumps once.
//
// Tiles are 256 x 256 images in the slippy-map scheme, rendered on request and kept in a bounded
// cache. Thread-safe: tiles may be rendered on any thread.

#include "map/MapGeometry.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class MapBaseLayer
{
public:
    static constexpr int kTileSize = 256;
    static constexpr int kCoarseMaximumZoom = 2; // the 110m data up to this zoom

    // The layer over the shipped resources (read on first use).
    static MapBaseLayer *shared();
    // A layer over other files (tests); an empty path leaves that resolution out.
    MapBaseLayer(const QString &coarsePath, const QString &finePath);
    ~MapBaseLayer();

    // Starts reading both resolutions on a worker thread (once), so that the first tiles need
    // not wait for them; a tile wanted before its data is read waits for it.
    void preload() const;

    // Whether the data could be read; errorString says why not (a layer without data draws
    // plain water).
    bool isValid() const;
    QString errorString() const;

    // The tile (z, x, y); x wraps round the world, y outside 0..2^z - 1 gives water.
    QImage tileImage(int z, int x, int y) const;

    static QColor waterColor();
    static QColor landColor();

    // The shapes of one data file in map points, in the file's order: the land polygons' rings,
    // the coastlines and the borders. For checking the reading; false and *error when the file
    // cannot be read.
    struct Outlines
    {
        std::vector<std::vector<std::vector<MapPoint>>> land;
        std::vector<std::vector<MapPoint>> coasts, borders;
    };
    static bool readOutlines(const QString &path, Outlines *out, QString *error);

private:
    struct Data;
    struct Resolution;
    std::unique_ptr<Data> d;
};
