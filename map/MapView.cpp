#include "map/MapView.h"

#include "map/MapBaseLayer.h"
#include "map/MapCalloutView.h"
#include "map/ZMPolyline.h"
#include "platform/ParallelChunks.h"
#include "platform/UserDefaults.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QFuture>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double W = MapGeometry::kWorldSize;
constexpr double kDragThreshold = 3.0;      // view points before a press becomes a drag
constexpr int kLineTileSize = 256;          // pixels per side of a tile of stroked lines
constexpr int kLineChunk = 128;             // vertices per drawPolyline call
constexpr size_t kCutStretch = 65536;       // vertices cut on one thread
// Vertices to cut from which lines are cut away from the paint that needs them: lines drawn at
// another zoom meanwhile, and lines not drawn yet (nothing to show meanwhile, so worth waiting for).
constexpr size_t kCutInBackground = 100000;
constexpr size_t kCutNewLinesInBackground = 1000000;
// How far (zoom levels) the zoom shown may stray from the one the lines were cut at while the map
// moves, before they are cut anew: a cut up to that much finer than the view is stroked in tiles
// as the view needs them (at most four times the view's area in tiles), a finer one (kept while a
// long new cut is made away from the paint) only shows the tiles it has.
constexpr double kLineZoomSlack = 1.0;
constexpr int kParentLevels = 6;            // how far up a missing tile looks for a stand-in
constexpr int kParallelBaseTiles = 8;       // more new base-layer tiles than this: rendered side by side
constexpr double kWheelZoomPerNotch = 1.0;  // zoom levels per notch (120 eighths of a degree)

} // namespace

namespace {

std::function<void()> &lineCutGate()
{
    static std::function<void()> gate;
    return gate;
}

} // namespace

// A cut started for the paint under way, taken by its drawing of the lines; one dropped untaken
// (a newer one replaced it) is told to stop.
struct MapView::PendingLineCut
{
    QFuture<LineCut> future;
    quint64 revision = 0;
    double zoom = -1;
    double scale = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    ~PendingLineCut() { stop->store(true); }
};

// A cut made away from the paints until it ends. Dropped before (a newer cut superseded it), it is
// told to stop, and its watcher goes with it, so that its end is never applied nor waited for.
struct MapView::AwayLineCut
{
    QFutureWatcher<LineCut> *watcher = nullptr; // a child of the view
    quint64 revision = 0;
    double zoom = -1;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    ~AwayLineCut()
    {
        stop->store(true);
        delete watcher;
    }
};

void MapView::setLineCutGateForTesting(std::function<void()> gate)
{
    lineCutGate() = std::move(gate);
}

MapView::MapView(QWidget *parent, MapModel *model) : QWidget(parent), m_model(model ? model : new MapModel(this))
{
    // The base layer's data is read while the window is still being built.
    MapBaseLayer::shared()->preload();
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_callout = new MapCalloutView(this);
    m_wheelTimer = new QTimer(this);
    m_wheelTimer->setSingleShot(true);
    m_wheelTimer->setInterval(200);
    connect(m_wheelTimer, &QTimer::timeout, m_model, &MapModel::endInteraction);
    if (UserDefaults *defaults = UserDefaults::standard())
        connect(defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
            if (key == QLatin1String("distanceUnit") && m_showsScale)
                update();
        });

    connect(m_model, &MapModel::cameraChanged, this, [this] {
        layoutAnnotationViews();
        update();
    });
    connect(m_model, &MapModel::annotationsChanged, this, [this] {
        layoutAnnotationViews();
        update();
    });
    connect(m_model, &MapModel::overlaysChanged, this, qOverload<>(&QWidget::update));
    connect(m_model, &MapModel::didSelectAnnotation, this, &MapView::onSelect);
    connect(m_model, &MapModel::didDeselectAnnotation, this, &MapView::onDeselect);
    connect(m_model, &MapModel::regionWillChange, this, [this](bool animated) {
        if (m_delegate)
            m_delegate->regionWillChange(this, animated);
    });
    connect(m_model, &MapModel::regionDidChange, this, [this](bool animated) {
        requestTiles();
        if (m_delegate)
            m_delegate->regionDidChange(this, animated);
        update();
    });
    m_model->setViewSize(size());
}

MapView::~MapView()
{
    if (m_tileLoader)
        m_tileLoader->removeClient(this);
    m_callout->showForView(nullptr);
    // The views are ours; their accessories go with them.
    qDeleteAll(m_views);
    for (const QList<MapAnnotationView *> &parked : std::as_const(m_reusable))
        qDeleteAll(parked);
}

void MapView::setTileLoader(MapTileLoader *loader)
{
    if (loader == m_tileLoader)
        return;
    if (m_tileLoader) {
        m_tileLoader->removeClient(this);
        disconnect(m_tileLoader, nullptr, this, nullptr);
    }
    m_tileLoader = loader;
    m_wantedTiles.clear();
    if (loader) {
        connect(loader, &MapTileLoader::tileLoaded, this, qOverload<>(&QWidget::update));
        connect(loader, &QObject::destroyed, this, [this] { m_tileLoader = nullptr; });
        m_model->setZoomRange(0, loader->maximumZoom());
    } else {
        m_model->setZoomRange(0, 19);
    }
    requestTiles();
    update();
}

void MapView::setShowsScale(bool shows)
{
    m_showsScale = shows;
    update();
}

void MapView::zoomIn()
{
    m_model->zoomBy(1, QPointF(width() / 2.0, height() / 2.0), true);
}

void MapView::zoomOut()
{
    m_model->zoomBy(-1, QPointF(width() / 2.0, height() / 2.0), true);
}

// ---- Loading ---------------------------------------------------------------------------------------------

void MapView::checkLoaded()
{
    if (m_loaded || width() <= 0 || height() <= 0)
        return;
    MapBaseLayer::shared()->isValid(); // reads the coarse data
    m_loaded = true;
    QTimer::singleShot(0, this, [this] {
        emit mapLoaded();
        if (m_delegate)
            m_delegate->didFinishLoadingMap(this);
    });
}

void MapView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_model->setViewSize(size());
    m_lineZoom = -1;
    checkLoaded();
    requestTiles();
}

void MapView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    checkLoaded();
    requestTiles();
}

// ---- Tiles ------------------------------------------------------------------------------------------------

namespace {

int tileZoomFor(double zoom, int maximum)
{
    return std::clamp(static_cast<int>(std::round(zoom)), 0, std::max(0, maximum));
}

// The tiles (x unwrapped) covering a map rectangle at tile zoom z.
QList<MapTileKey> tilesCovering(const MapRect &rect, int z)
{
    const double span = W / std::exp2(z);
    const qint64 count = qint64(1) << z;
    QList<MapTileKey> keys;
    const qint64 x0 = static_cast<qint64>(std::floor(rect.minX() / span));
    const qint64 x1 = static_cast<qint64>(std::floor((rect.maxX() - 1e-9) / span));
    const qint64 y0 = std::max<qint64>(0, static_cast<qint64>(std::floor(rect.minY() / span)));
    const qint64 y1 = std::min<qint64>(count - 1, static_cast<qint64>(std::floor((rect.maxY() - 1e-9) / span)));
    for (qint64 y = y0; y <= y1; ++y)
        for (qint64 x = x0; x <= x1; ++x)
            keys.append({z, static_cast<int>(x), static_cast<int>(y)});
    return keys;
}

MapTileKey wrapped(MapTileKey key)
{
    const int count = 1 << key.z;
    key.x = ((key.x % count) + count) % count;
    return key;
}

} // namespace

void MapView::requestTiles()
{
    if (!m_tileLoader || !isVisible())
        return;
    const int z = tileZoomFor(m_model->zoom(), m_tileLoader->maximumZoom());
    QList<MapTileKey> keys;
    for (const MapTileKey &key : tilesCovering(m_model->visibleMapRect(), z)) {
        const MapTileKey tile = wrapped(key);
        if (!keys.contains(tile))
            keys.append(tile);
    }
    if (keys == m_wantedTiles)
        return;
    m_wantedTiles = keys;
    m_tileLoader->setWantedTiles(this, keys);
}

void MapView::drawTiles(QPainter *painter)
{
    const MapRect visible = m_model->visibleMapRect();
    const double scale = 1.0 / m_model->mapPointsPerViewPoint();
    const MapPoint origin{visible.x, visible.y};
    auto viewRectFor = [&](const MapTileKey &key) {
        const double span = W / std::exp2(key.z);
        return QRectF((key.x * span - origin.x) * scale, (key.y * span - origin.y) * scale, span * scale, span * scale);
    };
    const bool smooth = !m_panning && !m_model->isAnimating();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // Snapped to whole pixels so that neighbouring tiles leave no seams; a tile shown at its own
    // size is copied as it is (all tiles of a view share the fraction that rounding drops).
    auto snappedTileRect = [](const QRectF &target) {
        return QRect(QPoint(qFloor(target.left()), qFloor(target.top())),
                     QPoint(qCeil(target.right()) - 1, qCeil(target.bottom()) - 1));
    };
    auto drawTileImage = [&](const QRectF &target, const QImage &image) {
        if (std::fabs(target.width() - image.width()) < 1e-6 && std::fabs(target.height() - image.height()) < 1e-6)
            painter->drawImage(QPoint(qRound(target.left()), qRound(target.top())), image);
        else
            painter->drawImage(snappedTileRect(target), image);
    };

    // The base layer at a zoom near the view's (its tiles are drawn slightly scaled in between).
    // Many tiles coming into sight together (the first paint, a new zoom) are rendered side by
    // side, this thread taking part; the few of a pan step here (handing them out costs more than
    // it saves); those seen in the last paint the layer has kept.
    const int baseZoom = tileZoomFor(m_model->zoom(), 22);
    const QList<MapTileKey> baseTiles = tilesCovering(visible, baseZoom);
    QList<MapTileKey> fresh;
    for (const MapTileKey &key : baseTiles)
        if (!m_baseTilesShown.contains(key))
            fresh.append(key);
    QHash<MapTileKey, QImage> rendered;
    if (fresh.size() > kParallelBaseTiles) {
        const QList<QImage> images = QtConcurrent::blockingMapped<QList<QImage>>(
            fresh, [](const MapTileKey &key) { return MapBaseLayer::shared()->tileImage(key.z, key.x, key.y); });
        for (qsizetype i = 0; i < fresh.size(); ++i)
            rendered.insert(fresh.at(i), images.at(i));
    }
    m_baseTilesShown = QSet<MapTileKey>(baseTiles.cbegin(), baseTiles.cend());
    for (const MapTileKey &key : baseTiles) {
        const auto it = rendered.constFind(key);
        drawTileImage(viewRectFor(key), it != rendered.cend() ? *it : MapBaseLayer::shared()->tileImage(key.z, key.x, key.y));
    }
    if (!m_tileLoader || !m_tileLoader->isEnabled())
        return;
    const int z = tileZoomFor(m_model->zoom(), m_tileLoader->maximumZoom());
    for (const MapTileKey &key : tilesCovering(visible, z)) {
        const QRectF target = viewRectFor(key);
        const QRect snapped = snappedTileRect(target);
        QImage image = m_tileLoader->tile(wrapped(key));
        if (!image.isNull()) {
            drawTileImage(target, image);
            continue;
        }
        // A missing tile shows the part of its nearest loaded parent.
        MapTileKey parent = wrapped(key);
        for (int level = 1; level <= kParentLevels && parent.z > 0; ++level) {
            parent = parent.parent();
            const QImage parentImage = m_tileLoader->tile(parent);
            if (parentImage.isNull())
                continue;
            const int part = 256 >> level;
            const int wx = ((key.x % (1 << key.z)) + (1 << key.z)) % (1 << key.z);
            const QRect source((wx - (parent.x << level)) * part, (key.y - (parent.y << level)) * part, part, part);
            painter->drawImage(snapped, parentImage, source);
            break;
        }
    }
}

// ---- Track lines -----------------------------------------------------------------------------------------

std::vector<MapView::LineChunk> MapView::chunkLine(const MapModel::Vertices &points, size_t begin, size_t end, double scale,
                                                   double reach)
{
    std::vector<LineChunk> chunks;
    LineChunk chunk;
    auto finish = [&] {
        double left = chunk.points.front().x(), right = left, top = chunk.points.front().y(), bottom = top;
        for (const QPointF &point : chunk.points) {
            left = std::min(left, point.x());
            right = std::max(right, point.x());
            top = std::min(top, point.y());
            bottom = std::max(bottom, point.y());
        }
        chunk.bounds = QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-reach, -reach, reach, reach);
        const QPointF last = chunk.points.back();
        chunks.push_back(std::move(chunk));
        chunk = LineChunk();
        return last;
    };
    chunk.points.reserve(kLineChunk + 1);
    QPointF last;
    for (size_t i = begin; i <= end; ++i) {
        const MapPoint p = points[i];
        const QPointF point(p.x * scale, p.y * scale);
        const bool lastVertex = i == end;
        // One vertex per pixel is all a stroke can show.
        if (!chunk.points.empty() && !lastVertex && std::fabs(point.x() - last.x()) < 1.0 && std::fabs(point.y() - last.y()) < 1.0)
            continue;
        chunk.points.push_back(point);
        last = point;
        if (chunk.points.size() >= size_t(kLineChunk)) {
            const QPointF joint = finish();
            chunk.points.reserve(kLineChunk + 1);
            chunk.points.push_back(joint);
        }
    }
    if (!chunk.points.empty() && (chunk.points.size() > 1 || chunks.empty()))
        finish();
    return chunks;
}

std::vector<MapView::LineSet> MapView::cutLines(std::vector<LineToCut> lines, double scale, double zoom, size_t workers,
                                                const std::atomic<bool> &stop)
{
    // Long lines are cut in stretches side by side, each stretch ending on the vertex the next
    // one starts from, so that the runs join up.
    struct Stretch
    {
        size_t line, begin, end;
        std::vector<LineChunk> chunks;
    };
    std::vector<Stretch> stretches;
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].chunks)
            continue;
        const size_t last = lines[l].points.size() - 1;
        size_t begin = 0;
        do {
            const size_t end = std::min(last, begin + kCutStretch);
            stretches.push_back({l, begin, end, {}});
            begin = end;
        } while (begin < last);
    }
    Parallel::forEachChunk(stretches.size(), workers, [&](size_t i) {
        if (stop.load(std::memory_order_relaxed))
            return;
        Stretch &stretch = stretches[i];
        const LineToCut &line = lines[stretch.line];
        stretch.chunks = chunkLine(line.points, stretch.begin, stretch.end, scale, line.reach);
    });
    std::vector<LineSet> sets;
    sets.reserve(lines.size());
    auto stretch = stretches.begin();
    for (size_t l = 0; l < lines.size(); ++l) {
        LineToCut &line = lines[l];
        if (!line.chunks) {
            std::vector<LineChunk> chunks = std::move(stretch->chunks);
            for (++stretch; stretch != stretches.end() && stretch->line == l; ++stretch)
                std::move(stretch->chunks.begin(), stretch->chunks.end(), std::back_inserter(chunks));
            line.chunks = std::make_shared<const std::vector<LineChunk>>(std::move(chunks));
        }
        sets.push_back({std::move(line.chunks), line.pen, std::move(line.points), zoom});
    }
    return sets;
}

// Runs on our background pool, never on Qt's global one: its helpers stroke tiles, and the raster
// engine hands their larger fills to Qt's global pool and waits for them.
MapView::LineCut MapView::cutAndStroke(std::vector<LineToCut> lines, double scale, double zoom, const QRect &tilesInView,
                                       size_t cutWorkers, StopFlag stop)
{
    LineCut done;
    done.sets = cutLines(std::move(lines), scale, zoom, cutWorkers, *stop);
    if (stop->load())
        return {};
    std::vector<QPoint> tiles;
    for (int row = tilesInView.top(); row <= tilesInView.bottom(); ++row)
        for (int column = tilesInView.left(); column <= tilesInView.right(); ++column)
            tiles.emplace_back(column, row);
    std::vector<QImage> images(tiles.size());
    Parallel::forEachChunk(tiles.size(), size_t(std::clamp(QThread::idealThreadCount(), 1, 8)),
                           [&](size_t i) {
                               if (!stop->load(std::memory_order_relaxed))
                                   images[i] = strokeLineTile(done.sets, scale, tiles[i]);
                           });
    if (stop->load())
        return {};
    for (size_t i = 0; i < tiles.size(); ++i)
        done.tiles.insert(tiles[i], images[i]);
    return done;
}

bool MapView::isMoving() const
{
    return m_panning || m_model->isAnimating();
}

bool MapView::linesNeedCut() const
{
    if (m_model->overlays().isEmpty())
        return false;
    if (m_lineRevision != m_model->overlayRevision() || m_lineZoom < 0)
        return true;
    // While the map moves the lines are drawn scaled from the cut they have, as long as its zoom
    // stays near the one shown.
    const double zoom = m_model->zoom();
    return m_lineZoom != zoom && (!isMoving() || std::fabs(m_lineZoom - zoom) > kLineZoomSlack);
}

void MapView::startLineCut(bool onlyForThisPaint)
{
    if (!linesNeedCut())
        return;
    const double zoom = m_model->zoom();
    const quint64 revision = m_model->overlayRevision();
    // The same cut under way already.
    if (m_lineCutForPaint && m_lineCutForPaint->revision == revision && m_lineCutForPaint->zoom == zoom)
        return;
    if (m_lineCutAway && m_lineCutAway->revision == revision && m_lineCutAway->zoom == zoom)
        return;
    // While the map moves a long cut under way is let finish rather than superseded frame by frame
    // (its end asks for a paint, which starts the next one if the zoom has gone on).
    if (m_lineCutAway && isMoving())
        return;
    const double scale = 1.0 / m_model->mapPointsPerViewPoint();
    std::vector<LineToCut> wanted;
    size_t verticesToCut = 0;
    bool drawnBefore = false; // a line to cut is drawn as cut at another zoom meanwhile
    for (const MapModel::Overlay &overlay : m_model->overlays()) {
        if (overlay.points.empty())
            continue;
        LineToCut &line = wanted.emplace_back();
        line.points = overlay.points;
        line.pen = QPen(overlay.strokeColor, overlay.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        line.reach = overlay.lineWidth / 2 + 1;
        bool cutBefore = false;
        for (const LineSet &set : m_lineSets) {
            if (set.vertices.identity() != overlay.points.identity() || set.pen != line.pen)
                continue;
            cutBefore = true;
            if (set.zoom == zoom) {
                line.chunks = set.chunks;
                break;
            }
        }
        if (!line.chunks) {
            verticesToCut += overlay.points.size();
            drawnBefore = drawnBefore || cutBefore;
        }
    }
    const QRect inView = lineTilesInView(scale);
    // The cut (and the stroke of the tiles in view) runs while this paint draws the base layer;
    // the paint then takes it. Lines shown at another zoom are drawn scaled until their new cut
    // is there, so only a short cut is waited for; lines not shown yet are waited for unless they
    // are huge. A cut supersedes the one under way only once it is started itself: until then the
    // cut under way stays the one whose end is awaited.
    if (verticesToCut < (drawnBefore ? kCutInBackground : kCutNewLinesInBackground)) {
        m_lineCutAway.reset();
        m_lineCutForPaint = std::make_unique<PendingLineCut>();
        m_lineCutForPaint->revision = revision;
        m_lineCutForPaint->zoom = zoom;
        m_lineCutForPaint->scale = scale;
        m_lineCutForPaint->future = QtConcurrent::run(Parallel::backgroundPool(), &MapView::cutAndStroke, std::move(wanted), scale,
                                                      zoom, inView, size_t(std::clamp(QThread::idealThreadCount(), 1, 8)),
                                                      StopFlag(m_lineCutForPaint->stop));
        return;
    }
    // A long cut starts once the base layer is drawn, so as not to hold up the paint that shows
    // the map without the lines.
    if (onlyForThisPaint)
        return;
    // Lines gone from the map go from the picture at once; the others are drawn as they were
    // cut until the new cut is there.
    const auto gone = std::remove_if(m_lineSets.begin(), m_lineSets.end(), [&](const LineSet &set) {
        return std::none_of(wanted.cbegin(), wanted.cend(),
                            [&](const LineToCut &line) { return line.points.identity() == set.vertices.identity(); });
    });
    if (gone != m_lineSets.end()) {
        m_lineSets.erase(gone, m_lineSets.end());
        m_lineTiles.clear();
        m_lineTileBytes = 0;
    }
    m_lineCutAway = std::make_unique<AwayLineCut>();
    m_lineCutAway->revision = revision;
    m_lineCutAway->zoom = zoom;
    auto *watcher = m_lineCutAway->watcher = new QFutureWatcher<LineCut>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, zoom, revision, scale] {
        if (!m_lineCutAway || m_lineCutAway->watcher != watcher)
            return; // never: a superseded cut's watcher is gone
        m_lineCutAway->watcher = nullptr;
        m_lineCutAway.reset();
        watcher->deleteLater();
        applyLineCut(watcher->future().takeResult(), zoom, revision, scale);
        update();
    });
    // The tiles then in view are stroked there too: the paint that shows the lines only blits. A
    // cut for lines drawn meanwhile takes one thread, leaving the others to the main one; lines not
    // drawn yet, with nothing to show meanwhile, are cut on several.
    const size_t cutWorkers = drawnBefore ? 1 : size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    watcher->setFuture(QtConcurrent::run(Parallel::backgroundPool(),
                                         [gate = lineCutGate(), wanted = std::move(wanted), scale, zoom, inView, cutWorkers,
                                          stop = StopFlag(m_lineCutAway->stop)]() mutable {
                                             LineCut cut = cutAndStroke(std::move(wanted), scale, zoom, inView, cutWorkers,
                                                                        std::move(stop));
                                             if (gate)
                                                 gate();
                                             return cut;
                                         }));
}

void MapView::applyLineCut(LineCut cut, double zoom, quint64 revision, double scale)
{
    m_lineTiles = std::move(cut.tiles);
    m_lineTileBytes = 0;
    for (const QImage &image : std::as_const(m_lineTiles))
        m_lineTileBytes += image.sizeInBytes();
    m_lineSets = std::move(cut.sets);
    m_lineZoom = zoom;
    m_lineRevision = revision;
    m_linePixelsPerMapPoint = scale;
}

void MapView::strokeMissingLineTiles(const QRect &tiles)
{
    QList<QPoint> missing;
    for (int row = tiles.top(); row <= tiles.bottom(); ++row)
        for (int column = tiles.left(); column <= tiles.right(); ++column)
            if (!m_lineTiles.contains(QPoint(column, row)))
                missing.append(QPoint(column, row));
    QList<QImage> stroked;
    if (missing.size() == 1) {
        stroked.append(strokeLineTile(m_lineSets, m_linePixelsPerMapPoint, missing.front()));
    } else if (missing.size() > 1) {
        // Several (the first paint at a zoom) side by side, this thread taking part.
        stroked = QtConcurrent::blockingMapped<QList<QImage>>(
            missing, [this](const QPoint &tile) { return strokeLineTile(m_lineSets, m_linePixelsPerMapPoint, tile); });
    }
    for (qsizetype i = 0; i < missing.size(); ++i) {
        m_lineTiles.insert(missing.at(i), stroked.at(i));
        m_lineTileBytes += stroked.at(i).sizeInBytes();
    }
}

void MapView::forgetLineTilesAwayFrom(const QRect &inView)
{
    // Besides those in view, as many tiles as four views hold (most of them empty, null images)
    // within the byte budget; those farthest from the view go first.
    const qsizetype countLimit = 4 * (qsizetype(inView.width()) + 4) * (qsizetype(inView.height()) + 4);
    if (m_lineTileBytes <= kLineTileBudget && m_lineTiles.size() <= countLimit)
        return;
    std::vector<std::pair<qint64, QPoint>> away; // distance in tiles from the view, tile
    for (auto it = m_lineTiles.cbegin(); it != m_lineTiles.cend(); ++it) {
        const QPoint tile = it.key();
        if (inView.contains(tile))
            continue;
        const qint64 dx = std::max<qint64>({qint64(inView.left()) - tile.x(), qint64(tile.x()) - inView.right(), 0});
        const qint64 dy = std::max<qint64>({qint64(inView.top()) - tile.y(), qint64(tile.y()) - inView.bottom(), 0});
        away.emplace_back(std::max(dx, dy), tile);
    }
    std::sort(away.begin(), away.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[distance, tile] : away) {
        if (m_lineTileBytes <= kLineTileBudget && m_lineTiles.size() <= countLimit)
            break;
        m_lineTileBytes -= m_lineTiles.take(tile).sizeInBytes();
    }
}

QImage MapView::strokeLineTile(const std::vector<LineSet> &sets, double pixelsPerMapPoint, const QPoint &tile)
{
    const QRectF rect(tile.x() * double(kLineTileSize), tile.y() * double(kLineTileSize), kLineTileSize, kLineTileSize);
    const double world = W * pixelsPerMapPoint;
    QImage image;
    QPainter painter;
    const LineSet *pen = nullptr;
    for (const LineSet &set : sets) {
        for (const LineChunk &chunk : *set.chunks) {
            for (const double offset : {-world, 0.0, world}) {
                if (!chunk.bounds.translated(offset, 0).intersects(rect))
                    continue;
                if (image.isNull()) {
                    image = QImage(kLineTileSize, kLineTileSize, QImage::Format_ARGB32_Premultiplied);
                    image.fill(Qt::transparent);
                    painter.begin(&image);
                    painter.setRenderHint(QPainter::Antialiasing);
                }
                if (pen != &set) {
                    pen = &set;
                    painter.setPen(set.pen);
                }
                painter.setTransform(QTransform::fromTranslate(offset - rect.x(), -rect.y()));
                if (chunk.points.size() == 1)
                    painter.drawPoint(chunk.points.front());
                else
                    painter.drawPolyline(chunk.points.data(), static_cast<int>(chunk.points.size()));
            }
        }
    }
    if (painter.isActive())
        painter.end();
    return image;
}

QRect MapView::lineTilesInView(double pixelsPerMapPoint) const
{
    const MapRect visible = m_model->visibleMapRect();
    const int worldTiles = std::max(1, qCeil(W * pixelsPerMapPoint / kLineTileSize));
    const int column0 = qFloor(visible.minX() * pixelsPerMapPoint / kLineTileSize);
    const int column1 = qFloor((visible.maxX() * pixelsPerMapPoint - 1e-6) / kLineTileSize);
    const int row0 = std::max(0, qFloor(visible.minY() * pixelsPerMapPoint / kLineTileSize));
    const int row1 = std::min(worldTiles - 1, qFloor((visible.maxY() * pixelsPerMapPoint - 1e-6) / kLineTileSize));
    return QRect(QPoint(column0, row0), QPoint(column1, row1));
}

void MapView::drawOverlays(QPainter *painter)
{
    if (m_model->overlays().isEmpty())
        return;
    startLineCut(false); // one for this paint was started before the base layer was drawn
    if (const std::unique_ptr<PendingLineCut> pending = std::move(m_lineCutForPaint)) {
        pending->future.waitForFinished(); // runs it here if no thread has taken it up yet
        applyLineCut(pending->future.takeResult(), pending->zoom, pending->revision, pending->scale);
    }
    if (m_lineSets.empty())
        return;
    // The tiles of the kept cut under the view, blitted (scaled while the map moves). A cut near
    // the scale shown has the tiles it lacks stroked now; a much finer one shows only the tiles
    // it has until the new cut is there (its tiles under a view far out are without number).
    const MapRect visible = m_model->visibleMapRect();
    const double lineScale = m_linePixelsPerMapPoint;
    const double scale = 1.0 / m_model->mapPointsPerViewPoint();
    const bool sameScale = std::fabs(lineScale / scale - 1) < 1e-9;
    const bool nearScale = std::log2(lineScale / scale) <= kLineZoomSlack + 1e-9;
    const QRect inView = lineTilesInView(lineScale);
    const double tileSize = kLineTileSize / lineScale * scale;
    const auto drawTile = [&](const QPoint &tile, const QImage &image) {
        if (image.isNull())
            return;
        const double x = (tile.x() * double(kLineTileSize) / lineScale - visible.x) * scale;
        const double y = (tile.y() * double(kLineTileSize) / lineScale - visible.y) * scale;
        if (sameScale)
            painter->drawImage(QPoint(qRound(x), qRound(y)), image);
        else
            painter->drawImage(QRectF(x, y, tileSize, tileSize), image);
    };
    if (nearScale) {
        strokeMissingLineTiles(inView);
        for (int row = inView.top(); row <= inView.bottom(); ++row)
            for (int column = inView.left(); column <= inView.right(); ++column)
                drawTile(QPoint(column, row), m_lineTiles.value(QPoint(column, row)));
    } else {
        for (auto it = m_lineTiles.cbegin(); it != m_lineTiles.cend(); ++it)
            if (inView.contains(it.key()))
                drawTile(it.key(), it.value());
    }
    forgetLineTilesAwayFrom(inView);
}

// ---- Annotation views -----------------------------------------------------------------------------------

MapAnnotationView *MapView::dequeueReusableAnnotationView(const QString &identifier)
{
    auto it = m_reusable.find(identifier);
    if (it == m_reusable.end() || it->isEmpty())
        return nullptr;
    MapAnnotationView *view = it->takeLast();
    view->prepareForReuse();
    return view;
}

MapAnnotationView *MapView::viewForAnnotation(const MapAnnotationPtr &annotation) const
{
    return annotation ? m_views.value(annotation.get()) : nullptr;
}

QList<MapAnnotationView *> MapView::annotationViews() const
{
    return m_drawOrder;
}

MapAnnotationView *MapView::makeView(const MapAnnotationPtr &annotation)
{
    MapAnnotationView *view = m_delegate ? m_delegate->viewForAnnotation(this, annotation) : nullptr;
    if (!view) {
        const QString identifier = annotation->isCluster() ? QStringLiteral("cluster") : QStringLiteral("marker");
        view = dequeueReusableAnnotationView(identifier);
        if (!view)
            view = new MapAnnotationView(annotation, identifier);
        view->setSize(annotation->isCluster() ? QSizeF(32, 32) : QSizeF(16, 16));
    }
    view->m_annotation = annotation;
    view->m_mapView = this;
    view->m_selected = m_model->isSelected(annotation);
    connect(view, &MapAnnotationView::needsDisplay, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    view->prepareForDisplay();
    return view;
}

void MapView::parkView(MapAnnotationView *view)
{
    if (view == m_hovered)
        m_hovered = nullptr;
    if (m_callout->annotationView() == view)
        m_callout->showForView(nullptr);
    view->m_mapView = nullptr;
    view->m_frame = QRectF();
    view->m_annotation.reset();
    m_reusable[view->reuseIdentifier()].append(view);
}

void MapView::layoutAnnotationViews()
{
    const QList<MapAnnotationPtr> visible = m_model->visibleDisplayedAnnotations(64);
    QHash<const MapAnnotation *, MapAnnotationView *> kept;
    QList<MapAnnotationView *> added;
    m_drawOrder.clear();
    for (const MapAnnotationPtr &annotation : visible) {
        MapAnnotationView *view = m_views.take(annotation.get());
        if (!view) {
            view = makeView(annotation);
            added.append(view);
        }
        kept.insert(annotation.get(), view);
        m_drawOrder.append(view);
    }
    // A dragged pin stays while it is dragged, wherever it is.
    if (m_draggedView && m_draggedView->annotation() && !kept.contains(m_draggedView->annotation().get())) {
        kept.insert(m_draggedView->annotation().get(), m_views.take(m_draggedView->annotation().get()));
        m_drawOrder.append(m_draggedView);
    }
    for (MapAnnotationView *view : std::as_const(m_views))
        if (view)
            parkView(view);
    m_views = std::move(kept);
    std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(), [](MapAnnotationView *a, MapAnnotationView *b) {
        return a->zPosition() < b->zPosition();
    });
    for (MapAnnotationView *view : std::as_const(m_drawOrder)) {
        QPointF anchor = m_model->viewPointForMapPoint(view->annotation()->mapPoint());
        if (view == m_draggedView && view->dragState() != MapAnnotationView::DragStateNone)
            anchor = m_lastPoint + m_dragGrabOffset;
        const QPointF local = view->anchorPoint();
        view->m_frame = QRectF(anchor - local, view->size());
    }
    if (!added.isEmpty() && m_delegate)
        m_delegate->didAddAnnotationViews(this, added);
    updateCallout();
}

void MapView::drawAnnotationViews(QPainter *painter)
{
    for (MapAnnotationView *view : std::as_const(m_drawOrder)) {
        if (view->alpha() <= 0 || !view->frame().intersects(QRectF(rect()).adjusted(-64, -64, 64, 64)))
            continue;
        painter->save();
        painter->translate(view->frame().topLeft());
        painter->setOpacity(view->alpha());
        view->paint(painter);
        painter->restore();
    }
}

MapAnnotationView *MapView::viewAt(const QPointF &point) const
{
    for (auto it = m_drawOrder.crbegin(); it != m_drawOrder.crend(); ++it) {
        MapAnnotationView *view = *it;
        if (view->alpha() > 0 && view->frame().contains(point))
            return view;
    }
    return nullptr;
}

QWidget *MapView::calloutView() const
{
    return m_callout->isVisible() ? m_callout : nullptr;
}

void MapView::updateCallout()
{
    MapAnnotationView *shown = nullptr;
    for (const MapAnnotationPtr &annotation : m_model->selectedAnnotations()) {
        MapAnnotationView *view = viewForAnnotation(annotation);
        if (view && view->canShowCallout() && view->dragState() == MapAnnotationView::DragStateNone)
            shown = view;
    }
    if (!shown) {
        if (m_callout->isVisible() || m_callout->annotationView())
            m_callout->showForView(nullptr);
        return;
    }
    if (m_callout->annotationView() != shown || !m_callout->isVisible())
        m_callout->showForView(shown);
    m_callout->placeAt(QPointF(shown->frame().center().x(), shown->frame().top() - 2));
}

void MapView::selectAnnotation(const MapAnnotationPtr &annotation, bool animated)
{
    m_model->selectAnnotation(annotation, animated);
}

void MapView::deselectAnnotation(const MapAnnotationPtr &annotation, bool animated)
{
    m_model->deselectAnnotation(annotation, animated);
}

void MapView::onSelect(const MapAnnotationPtr &annotation)
{
    layoutAnnotationViews();
    if (MapAnnotationView *view = viewForAnnotation(annotation)) {
        view->setSelected(true);
        if (m_delegate)
            m_delegate->didSelectAnnotationView(this, view);
    }
    // The delegate may have given the view new accessories: build the callout afresh.
    m_callout->showForView(nullptr);
    updateCallout();
    update();
}

void MapView::onDeselect(const MapAnnotationPtr &annotation)
{
    if (MapAnnotationView *view = viewForAnnotation(annotation)) {
        view->setSelected(false);
        if (m_delegate)
            m_delegate->didDeselectAnnotationView(this, view);
    }
    updateCallout();
    update();
}

// ---- Painting ---------------------------------------------------------------------------------------------

void MapView::render(QPainter *painter)
{
    startLineCut(true); // cut while the base layer is drawn
    drawTiles(painter);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    drawOverlays(painter);
    drawAnnotationViews(painter);
    drawScaleBar(painter);
    drawAttribution(painter);
}

void MapView::paintEvent(QPaintEvent *)
{
    requestTiles();
    layoutAnnotationViews();
    QPainter painter(this);
    render(&painter);
}

void MapView::drawScaleBar(QPainter *painter)
{
    if (!m_showsScale)
        return;
    const LocationCoordinate2D center = m_model->centerCoordinate();
    const double metersPerMapPoint = 2 * std::numbers::pi * MapGeometry::kEarthRadius
        * std::cos(center.latitude * std::numbers::pi / 180) / W;
    const double metersPerPoint = metersPerMapPoint * m_model->mapPointsPerViewPoint();
    if (!(metersPerPoint > 0))
        return;
    // Feet and miles where the user's distance unit is feet (its default follows the locale).
    const UserDefaults *defaults = UserDefaults::standard();
    const ScaleBar bar = scaleBar(metersPerPoint, 100, defaults && defaults->integerForKey(QStringLiteral("distanceUnit")) == 1);
    const double barWidth = bar.width;
    const QString &label = bar.label;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QPointF origin(10, height() - 12);
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);
    painter->setPen(QPen(QColor(40, 40, 40), 2));
    painter->drawLine(origin, origin + QPointF(barWidth, 0));
    painter->drawLine(origin, origin + QPointF(0, -5));
    painter->drawLine(origin + QPointF(barWidth, 0), origin + QPointF(barWidth, -5));
    painter->setPen(QColor(40, 40, 40));
    painter->drawText(QRectF(origin.x() + 3, origin.y() - 16, 120, 12), Qt::AlignLeft | Qt::AlignVCenter, label);
    painter->restore();
}

MapView::ScaleBar MapView::scaleBar(double metersPerPoint, double maximumWidth, bool imperial)
{
    constexpr double MetersPerFoot = 0.3048;
    constexpr double FeetPerMile = 5280;
    // The longest round length (1, 2 or 5 times a power of ten) of `unit` metres that fits.
    const auto roundLength = [&](double unit) {
        const double limit = maximumWidth * metersPerPoint / unit;
        double length = std::pow(10.0, std::floor(std::log10(limit)));
        for (const double step : {5.0, 2.0})
            if (length * step <= limit) {
                length *= step;
                break;
            }
        return length;
    };
    const QLocale locale;
    ScaleBar bar;
    double length = 0;
    if (imperial) {
        // Feet up to a mile, then miles.
        const bool miles = maximumWidth * metersPerPoint >= FeetPerMile * MetersPerFoot;
        const double unit = miles ? FeetPerMile * MetersPerFoot : MetersPerFoot;
        length = roundLength(unit);
        bar.label = QStringLiteral("%1 %2").arg(locale.toString(length, 'g', 12), miles ? QStringLiteral("mi") : QStringLiteral("ft"));
        length *= unit;
    } else {
        length = roundLength(1);
        bar.label = length >= 1000 ? QStringLiteral("%1 km").arg(locale.toString(length / 1000, 'g', 12))
                                   : QStringLiteral("%1 m").arg(locale.toString(length, 'g', 12));
    }
    bar.width = length / metersPerPoint;
    return bar;
}

void MapView::drawAttribution(QPainter *painter)
{
    if (!m_tileLoader || !m_tileLoader->isEnabled() || m_tileLoader->attribution().isEmpty())
        return;
    painter->save();
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);
    const QString text = m_tileLoader->attribution();
    const QRectF box = QRectF(painter->fontMetrics().boundingRect(text)).adjusted(-4, -1, 4, 1);
    const QRectF placed(width() - box.width(), height() - box.height(), box.width(), box.height());
    painter->fillRect(placed, QColor(255, 255, 255, 190));
    painter->setPen(QColor(50, 50, 50));
    painter->drawText(placed, Qt::AlignCenter, text);
    painter->restore();
}

// ---- Input ------------------------------------------------------------------------------------------------

void MapView::setDragState(MapAnnotationView *view, MapAnnotationView::DragState state)
{
    const int old = view->dragState();
    if (old == state)
        return;
    view->setDragState(state, true);
    if (m_delegate)
        m_delegate->annotationViewDidChangeDragState(this, view, state, old);
}

void MapView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressed = true;
    m_panning = false;
    m_dragCancelled = false;
    m_pressPoint = m_lastPoint = event->position();
    m_pressedView = viewAt(event->position());
    if (m_pressedView)
        m_pressedView->mousePressed();
}

void MapView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    if (!m_pressed) {
        updateHover(point);
        return;
    }
    if (m_dragCancelled)
        return;
    const QPointF delta = point - m_lastPoint;
    const bool beyondThreshold = QLineF(point, m_pressPoint).length() >= kDragThreshold;
    if (m_draggedView) {
        m_lastPoint = point;
        setDragState(m_draggedView, MapAnnotationView::DragStateDragging);
        layoutAnnotationViews();
        update();
        return;
    }
    if (m_pressedView && m_pressedView->isDraggable() && m_pressedView->annotation()
        && !m_pressedView->annotation()->isCluster()) {
        if (!beyondThreshold)
            return;
        m_draggedView = m_pressedView;
        m_dragOrigin = m_draggedView->annotation()->coordinate();
        m_dragGrabOffset = m_model->viewPointForCoordinate(m_dragOrigin) - m_pressPoint;
        m_lastPoint = point;
        setDragState(m_draggedView, MapAnnotationView::DragStateStarting);
        updateCallout();
        return;
    }
    if (!m_scrollEnabled)
        return;
    if (!m_panning) {
        if (!beyondThreshold)
            return;
        m_panning = true;
        m_model->beginInteraction();
    }
    m_lastPoint = point;
    m_model->panBy(delta);
}

void MapView::endDrag(bool cancelled)
{
    MapAnnotationView *view = m_draggedView;
    if (!view)
        return;
    if (cancelled) {
        setDragState(view, MapAnnotationView::DragStateCanceling);
        if (view->annotation())
            view->annotation()->setCoordinate(m_dragOrigin);
    } else {
        setDragState(view, MapAnnotationView::DragStateEnding);
        if (view->annotation() && view->dragState() == MapAnnotationView::DragStateEnding)
            view->annotation()->setCoordinate(m_model->coordinateForViewPoint(m_lastPoint + m_dragGrabOffset));
    }
    m_draggedView = nullptr;
    setDragState(view, MapAnnotationView::DragStateNone);
    layoutAnnotationViews();
    update();
}

void MapView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    QPointer<MapAnnotationView> pressed = m_pressedView;
    m_pressedView = nullptr;
    if (m_dragCancelled) {
        m_dragCancelled = false;
        if (pressed)
            pressed->mouseReleased();
        return;
    }
    if (m_draggedView) {
        endDrag(false);
        if (pressed)
            pressed->mouseReleased();
        return;
    }
    if (m_panning) {
        m_panning = false;
        m_model->endInteraction();
        if (pressed)
            pressed->mouseReleased();
        update();
        return;
    }
    if (pressed) {
        pressed->mouseReleased();
        if (pressed && pressed->annotation())
            m_model->selectAnnotation(pressed->annotation(), true);
        return;
    }
    // A click on the empty map: the map deselects first, then the owner hears of the click.
    m_model->deselectAll();
    emit mapClicked(event->position());
}

void MapView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_zoomEnabled && !viewAt(event->position()))
        m_model->zoomBy(1, event->position(), true);
    else
        QWidget::mouseDoubleClickEvent(event);
}

void MapView::wheelEvent(QWheelEvent *event)
{
    if (!m_zoomEnabled) {
        event->ignore();
        return;
    }
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0)
        return;
    if (!m_wheelTimer->isActive())
        m_model->beginInteraction();
    m_wheelTimer->start();
    // One zoom level (twice as close) per notch of the wheel, about the point under the pointer.
    m_model->zoomBy(steps * kWheelZoomPerNotch, event->position(), false);
    event->accept();
}

bool MapView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && m_zoomEnabled) {
            if (!m_wheelTimer->isActive())
                m_model->beginInteraction();
            m_wheelTimer->start();
            m_model->zoomBy(std::log2(std::max(0.1, 1.0 + gesture->value())), mapFromGlobal(gesture->globalPosition()), false);
            return true;
        }
    }
    return QWidget::event(event);
}

void MapView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && m_draggedView) {
        m_dragCancelled = m_pressed;
        endDrag(true);
        return;
    }
    if ((event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) && m_zoomEnabled) {
        zoomIn();
        return;
    }
    if (event->key() == Qt::Key_Minus && m_zoomEnabled) {
        zoomOut();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MapView::updateHover(const QPointF &point)
{
    MapAnnotationView *view = viewAt(point);
    if (view == m_hovered)
        return;
    if (m_hovered)
        m_hovered->mouseExited();
    m_hovered = view;
    if (view)
        view->mouseEntered();
}

void MapView::leaveEvent(QEvent *event)
{
    if (m_hovered) {
        m_hovered->mouseExited();
        m_hovered = nullptr;
    }
    QWidget::leaveEvent(event);
}
