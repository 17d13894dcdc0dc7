#include "map/MapBaseLayer.h"

#include <QCache>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

constexpr double W = MapGeometry::kWorldSize;
constexpr int kCachedTiles = 160;

using Ring = std::vector<MapPoint>;

struct Shape
{
    std::vector<Ring> rings; // polygon rings, or a single polyline
    MapRect bounds;
};

MapRect boundsOf(const std::vector<Ring> &rings)
{
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Ring &ring : rings)
        for (const MapPoint &p : ring) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    if (minX > maxX)
        return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

// Degrees to map points; latitudes beyond the Mercator square are clamped to its edge.
MapPoint project(double longitude, double latitude)
{
    const double lat = std::clamp(latitude, -MapGeometry::kMaximumLatitude, MapGeometry::kMaximumLatitude);
    MapPoint point = MapGeometry::mapPointForCoordinate({lat, 0});
    point.x = (longitude + 180.0) / 360.0 * W;
    return point;
}

// Sutherland-Hodgman: the part of a closed ring inside the rectangle.
Ring clipRing(const Ring &ring, const MapRect &rect)
{
    Ring current = ring;
    for (int edge = 0; edge < 4 && !current.empty(); ++edge) {
        auto inside = [&](const MapPoint &p) {
            switch (edge) {
            case 0: return p.x >= rect.minX();
            case 1: return p.x <= rect.maxX();
            case 2: return p.y >= rect.minY();
            default: return p.y <= rect.maxY();
            }
        };
        auto cross = [&](const MapPoint &a, const MapPoint &b) {
            double t;
            switch (edge) {
            case 0: t = (rect.minX() - a.x) / (b.x - a.x); break;
            case 1: t = (rect.maxX() - a.x) / (b.x - a.x); break;
            case 2: t = (rect.minY() - a.y) / (b.y - a.y); break;
            default: t = (rect.maxY() - a.y) / (b.y - a.y); break;
            }
            return MapPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        };
        Ring output;
        output.reserve(current.size() + 4);
        MapPoint previous = current.back();
        bool previousInside = inside(previous);
        for (const MapPoint &p : current) {
            const bool pInside = inside(p);
            if (pInside) {
                if (!previousInside)
                    output.push_back(cross(previous, p));
                output.push_back(p);
            } else if (previousInside) {
                output.push_back(cross(previous, p));
            }
            previous = p;
            previousInside = pInside;
        }
        current = std::move(output);
    }
    return current;
}

} // namespace

struct MapBaseLayer::Resolution
{
    std::vector<Shape> land;    // filled
    std::vector<Shape> coasts;  // stroked: arcs of the land
    std::vector<Shape> borders; // stroked: arcs between countries only
    bool valid = false;
};

struct MapBaseLayer::Data
{
    // One resolution's data, read once under its own lock: a read in the background keeps the
    // other resolution and the tile cache free meanwhile.
    struct Slot
    {
        QMutex loading;
        bool loaded = false;
        Resolution data;
    };
    QString coarsePath, finePath;
    mutable QMutex lock; // the cache and the error
    mutable Slot coarse, fine;
    mutable QString error;
    mutable QCache<quint64, QImage> cache{kCachedTiles};
    std::atomic_bool preloading{false};

    // The resolution's data, read first if needed (waiting for a read under way).
    const Resolution &ensure(bool wantCoarse) const;
    const Resolution &resolutionForZoom(int z) const;
    static bool load(const QString &path, Resolution *out, QString *error);
};

namespace {

// Decoded arcs in degrees.
using Arc = std::vector<std::pair<double, double>>;

std::vector<std::pair<double, double>> ringDegrees(const QJsonArray &arcIndexes, const std::vector<Arc> &arcs)
{
    std::vector<std::pair<double, double>> points;
    for (const QJsonValue &value : arcIndexes) {
        const int index = value.toInt();
        const int arcIndex = index >= 0 ? index : ~index;
        if (arcIndex < 0 || arcIndex >= static_cast<int>(arcs.size()))
            continue;
        const Arc &arc = arcs[static_cast<size_t>(arcIndex)];
        std::vector<std::pair<double, double>> part(arc.begin(), arc.end());
        if (index < 0)
            std::reverse(part.begin(), part.end());
        points.insert(points.end(), points.empty() ? part.begin() : part.begin() + std::min<size_t>(1, part.size()),
                      part.end());
    }
    return points;
}

// Unwraps the longitudes of a path so that neighbours never differ by more than 180 degrees.
void unwrapLongitudes(std::vector<std::pair<double, double>> &points)
{
    for (size_t i = 1; i < points.size(); ++i) {
        double lon = points[i].first;
        const double previous = points[i - 1].first;
        while (lon - previous > 180)
            lon -= 360;
        while (lon - previous < -180)
            lon += 360;
        points[i].first = lon;
    }
}

Ring projectPath(const std::vector<std::pair<double, double>> &points)
{
    Ring ring;
    ring.reserve(points.size());
    for (const auto &[lon, lat] : points)
        ring.push_back(project(lon, lat));
    return ring;
}

void collectPolygons(const QJsonObject &geometry, std::vector<QJsonArray> *polygons)
{
    const QString type = geometry.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("GeometryCollection")) {
        for (const QJsonValue &child : geometry.value(QStringLiteral("geometries")).toArray())
            collectPolygons(child.toObject(), polygons);
    } else if (type == QLatin1String("Polygon")) {
        polygons->push_back(geometry.value(QStringLiteral("arcs")).toArray());
    } else if (type == QLatin1String("MultiPolygon")) {
        for (const QJsonValue &polygon : geometry.value(QStringLiteral("arcs")).toArray())
            polygons->push_back(polygon.toArray());
    }
}

void collectArcIndexes(const std::vector<QJsonArray> &polygons, QSet<int> *indexes)
{
    for (const QJsonArray &polygon : polygons)
        for (const QJsonValue &ring : polygon)
            for (const QJsonValue &index : ring.toArray())
                indexes->insert(index.toInt() >= 0 ? index.toInt() : ~index.toInt());
}

} // namespace

bool MapBaseLayer::Data::load(const QString &path, Resolution *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the map data %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject topology = document.object();
    const QJsonObject transform = topology.value(QStringLiteral("transform")).toObject();
    const QJsonArray scale = transform.value(QStringLiteral("scale")).toArray();
    const QJsonArray translate = transform.value(QStringLiteral("translate")).toArray();
    const QJsonObject objects = topology.value(QStringLiteral("objects")).toObject();
    if (document.isNull() || topology.value(QStringLiteral("type")).toString() != QLatin1String("Topology")
        || !objects.contains(QStringLiteral("land"))) {
        *error = QStringLiteral("The map data %1 is not a TopoJSON topology with land: %2")
                     .arg(path, parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("missing objects"));
        return false;
    }
    const bool quantized = scale.size() == 2 && translate.size() == 2;
    const double sx = quantized ? scale[0].toDouble() : 1, sy = quantized ? scale[1].toDouble() : 1;
    const double tx = quantized ? translate[0].toDouble() : 0, ty = quantized ? translate[1].toDouble() : 0;

    std::vector<Arc> arcs;
    for (const QJsonValue &arcValue : topology.value(QStringLiteral("arcs")).toArray()) {
        Arc arc;
        double x = 0, y = 0;
        for (const QJsonValue &positionValue : arcValue.toArray()) {
            const QJsonArray position = positionValue.toArray();
            if (position.size() < 2)
                continue;
            if (quantized) {
                x += position[0].toDouble();
                y += position[1].toDouble();
                arc.emplace_back(x * sx + tx, y * sy + ty);
            } else {
                arc.emplace_back(position[0].toDouble(), position[1].toDouble());
            }
        }
        arcs.push_back(std::move(arc));
    }

    std::vector<QJsonArray> landPolygons, countryPolygons;
    collectPolygons(objects.value(QStringLiteral("land")).toObject(), &landPolygons);
    collectPolygons(objects.value(QStringLiteral("countries")).toObject(), &countryPolygons);

    for (const QJsonArray &polygon : landPolygons) {
        Shape shape;
        for (const QJsonValue &ringValue : polygon) {
            auto points = ringDegrees(ringValue.toArray(), arcs);
            if (points.size() < 3)
                continue;
            const double firstLongitude = points.front().first;
            unwrapLongitudes(points);
            // A ring round a pole ends a world away from where it began: close it along the pole.
            const double drift = points.back().first - firstLongitude;
            if (std::fabs(drift) > 180) {
                double meanLatitude = 0;
                for (const auto &p : points)
                    meanLatitude += p.second;
                const double pole = meanLatitude < 0 ? -90.0 : 90.0;
                points.emplace_back(points.back().first, pole);
                points.emplace_back(firstLongitude, pole);
            }
            shape.rings.push_back(projectPath(points));
        }
        if (shape.rings.empty())
            continue;
        shape.bounds = boundsOf(shape.rings);
        out->land.push_back(std::move(shape));
    }

    QSet<int> landArcs, countryArcs;
    collectArcIndexes(landPolygons, &landArcs);
    collectArcIndexes(countryPolygons, &countryArcs);
    for (int index = 0; index < static_cast<int>(arcs.size()); ++index) {
        const bool coast = landArcs.contains(index);
        if (!coast && !countryArcs.contains(index))
            continue;
        auto points = arcs[static_cast<size_t>(index)];
        if (points.size() < 2)
            continue;
        unwrapLongitudes(points);
        Shape shape;
        shape.rings.push_back(projectPath(points));
        shape.bounds = boundsOf(shape.rings);
        (coast ? out->coasts : out->borders).push_back(std::move(shape));
    }
    out->valid = true;
    return true;
}

const MapBaseLayer::Resolution &MapBaseLayer::Data::ensure(bool wantCoarse) const
{
    Slot &slot = wantCoarse ? coarse : fine;
    QMutexLocker locker(&slot.loading);
    if (!slot.loaded) {
        slot.loaded = true;
        const QString &path = wantCoarse ? coarsePath : finePath;
        QString message;
        if (!path.isEmpty() && !load(path, &slot.data, &message)) {
            QMutexLocker errorLocker(&lock);
            error = message;
        }
    }
    // The data never changes once read.
    return slot.data;
}

const MapBaseLayer::Resolution &MapBaseLayer::Data::resolutionForZoom(int z) const
{
    // Either resolution stands in for the other when it cannot be read.
    const bool wantCoarse = z <= kCoarseMaximumZoom;
    const Resolution &first = ensure(wantCoarse);
    if (first.valid)
        return first;
    return ensure(!wantCoarse);
}

MapBaseLayer *MapBaseLayer::shared()
{
    static MapBaseLayer layer(QStringLiteral(":/map/countries-110m.json"), QStringLiteral(":/map/countries-50m.json"));
    return &layer;
}

MapBaseLayer::MapBaseLayer(const QString &coarsePath, const QString &finePath) : d(std::make_unique<Data>())
{
    d->coarsePath = coarsePath;
    d->finePath = finePath;
}

MapBaseLayer::~MapBaseLayer() = default;

void MapBaseLayer::preload() const
{
    if (d->preloading.exchange(true))
        return;
    // Both resolutions side by side: the fine one, which most views draw, need not wait for the
    // coarse one.
    const Data *data = d.get();
    QThreadPool::globalInstance()->start([data] { data->ensure(true); });
    QThreadPool::globalInstance()->start([data] { data->ensure(false); });
}

bool MapBaseLayer::isValid() const
{
    const bool valid = d->resolutionForZoom(0).valid;
    QMutexLocker locker(&d->lock);
    return d->error.isEmpty() && valid;
}

QString MapBaseLayer::errorString() const
{
    QMutexLocker locker(&d->lock);
    return d->error;
}

QColor MapBaseLayer::waterColor()
{
    return QColor(170, 203, 222);
}

QColor MapBaseLayer::landColor()
{
    return QColor(242, 239, 233);
}

QImage MapBaseLayer::tileImage(int z, int x, int y) const
{
    z = std::clamp(z, 0, 30);
    const qint64 count = qint64(1) << z;
    x = static_cast<int>(((x % count) + count) % count);
    const quint64 key = (quint64(z) << 58) | (quint64(x) << 29) | quint64(y & 0x1fffffff);
    {
        QMutexLocker locker(&d->lock);
        if (const QImage *cached = d->cache.object(key))
            return *cached;
    }
    QImage image(kTileSize, kTileSize, QImage::Format_RGB32);
    image.fill(waterColor());
    if (y >= 0 && y < count) {
        const Resolution &data = d->resolutionForZoom(z);

        const double tile = W / double(count);
        const double pixelsPerMapPoint = kTileSize / tile;
        const double margin = 4.0 / pixelsPerMapPoint;
        const MapRect tileRect{x * tile, y * tile, tile, tile};
        const MapRect clipRect = tileRect.insetBy(-margin, -margin);
        auto toPixel = [&](const MapPoint &p, double offset) {
            return QPointF((p.x + offset - tileRect.x) * pixelsPerMapPoint, (p.y - tileRect.y) * pixelsPerMapPoint);
        };

        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath land;
        land.setFillRule(Qt::OddEvenFill);
        for (const double offset : {-W, 0.0, W}) {
            const MapRect shifted = clipRect.offsetBy(-offset, 0);
            for (const Shape &shape : data.land) {
                if (!shape.bounds.intersects(shifted))
                    continue;
                for (const Ring &ring : shape.rings) {
                    const Ring clipped = clipRing(ring, shifted);
                    if (clipped.size() < 3)
                        continue;
                    QPolygonF polygon;
                    polygon.reserve(static_cast<qsizetype>(clipped.size()));
                    for (const MapPoint &p : clipped)
                        polygon.append(toPixel(p, offset));
                    land.addPolygon(polygon);
                    land.closeSubpath();
                }
            }
        }
        painter.fillPath(land, landColor());

        auto strokeShapes = [&](const std::vector<Shape> &shapes, const QPen &pen) {
            QPainterPath path;
            for (const double offset : {-W, 0.0, W}) {
                const MapRect shifted = clipRect.offsetBy(-offset, 0);
                for (const Shape &shape : shapes) {
                    if (!shape.bounds.intersects(shifted))
                        continue;
                    const Ring &line = shape.rings.front();
                    bool drawing = false;
                    for (size_t i = 1; i < line.size(); ++i) {
                        const MapRect segment = MapRect::fromPoints(line[i - 1], line[i]);
                        if (!segment.intersects(shifted)) {
                            drawing = false;
                            continue;
                        }
                        if (!drawing)
                            path.moveTo(toPixel(line[i - 1], offset));
                        path.lineTo(toPixel(line[i], offset));
                        drawing = true;
                    }
                }
            }
            painter.strokePath(path, pen);
        };
        strokeShapes(data.borders, QPen(QColor(176, 150, 172), z <= 2 ? 0.6 : 0.9));
        strokeShapes(data.coasts, QPen(QColor(120, 158, 180), z <= 2 ? 0.6 : 0.9));
    }
    QMutexLocker locker(&d->lock);
    d->cache.insert(key, new QImage(image));
    return image;
}
