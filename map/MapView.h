#pragma once
// MapView: the map widget. It draws a MapModel: the offline base layer, raster tiles of a
// MapTileLoader over it (when one is set), track lines, annotation views (painted, made only for
// annotations in sight, reused by reuse identifier) and the callout of the selected annotation (a
// child widget). Dragging pans, the wheel and pinch zoom within the tile source's range, a click
// selects a pin (a cluster: shows its members), a click on the empty map deselects and then
// reports the click (mapClicked). Draggable pins go through the drag states 1 (starting), 2
// (dragging), 4 (ending) and 0; Escape cancels (3, then 0). A scale bar and the tile source's
// attribution sit at the bottom. Main thread only.

#include "map/MapAnnotationView.h"
#include "map/MapModel.h"
#include "map/MapTileLoader.h"

#include <QHash>
#include <QSet>
#include <QImage>
#include <QPen>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class MapCalloutView;
class MapView;
class QTimer;

// What the owner of a map view may decide and learn; every call is optional.
class MapViewDelegate
{
public:
    virtual ~MapViewDelegate() = default;
    // The view for an annotation coming into sight; nullptr: the map's default view. Use
    // MapView::dequeueReusableAnnotationView first.
    virtual MapAnnotationView *viewForAnnotation(MapView *, const MapAnnotationPtr &) { return nullptr; }
    virtual void didAddAnnotationViews(MapView *, const QList<MapAnnotationView *> &) {}
    virtual void didSelectAnnotationView(MapView *, MapAnnotationView *) {}
    virtual void didDeselectAnnotationView(MapView *, MapAnnotationView *) {}
    virtual void annotationViewDidChangeDragState(MapView *, MapAnnotationView *, int /*newState*/, int /*oldState*/) {}
    virtual void regionWillChange(MapView *, bool /*animated*/) {}
    virtual void regionDidChange(MapView *, bool /*animated*/) {}
    // Once: the base layer is read and the view has a size.
    virtual void didFinishLoadingMap(MapView *) {}
};

class MapView : public QWidget
{
    Q_OBJECT
public:
    // A view over `model` (kept, not owned), or over a model of its own.
    explicit MapView(QWidget *parent = nullptr, MapModel *model = nullptr);
    ~MapView() override;

    MapModel *model() const { return m_model; }
    void setDelegate(MapViewDelegate *delegate) { m_delegate = delegate; }
    MapViewDelegate *delegate() const { return m_delegate; }

    // Raster tiles over the base layer (nullptr: base layer only). The zoom range follows the
    // loader's maximum zoom.
    void setTileLoader(MapTileLoader *loader);
    MapTileLoader *tileLoader() const { return m_tileLoader; }

    bool isMapLoaded() const { return m_loaded; }

    // ---- Annotation views -------------------------------------------------------------------------
    // A parked view of that identifier (after its prepareForReuse), or nullptr.
    MapAnnotationView *dequeueReusableAnnotationView(const QString &identifier);
    // The view now showing `annotation`, nullptr when it is not in sight.
    MapAnnotationView *viewForAnnotation(const MapAnnotationPtr &annotation) const;
    QList<MapAnnotationView *> annotationViews() const;
    // Whether track lines are being cut for drawing away from the paint that needed the cut (a
    // later paint shows them).
    bool isPreparingLines() const { return m_lineCutAway != nullptr; }
    // Runs `gate` (on the cutting thread) as each cut made away from the paint ends, so that tests
    // can hold cuts and let them end in the order they choose; an empty function: none. A cut runs
    // the gate that was set when it started.
    static void setLineCutGateForTesting(std::function<void()> gate);
    // The stroked line tiles kept (empty ones too) and the bytes of their images: beyond those in
    // view, no more than four views' tiles and kLineTileBudget bytes.
    static constexpr qsizetype kLineTileBudget = qsizetype(64) << 20;
    qsizetype lineTileCount() const { return m_lineTiles.size(); }
    qsizetype lineTileBytes() const { return m_lineTileBytes; }
    // Lays out the views for the present camera now (normally done before painting).
    void layoutAnnotationViews();

    void selectAnnotation(const MapAnnotationPtr &annotation, bool animated = false);
    void deselectAnnotation(const MapAnnotationPtr &annotation, bool animated = false);

    // The callout now shown (nullptr when none).
    QWidget *calloutView() const;

    // ---- Behaviour --------------------------------------------------------------------------------
    bool isZoomEnabled() const { return m_zoomEnabled; }
    void setZoomEnabled(bool enabled) { m_zoomEnabled = enabled; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }
    bool showsScale() const { return m_showsScale; }
    void setShowsScale(bool shows);

    // One zoom level in or out about the centre, animated.
    void zoomIn();
    void zoomOut();

    // Renders the whole view (map, lines, pins, scale; no child widgets) into `painter`.
    void render(QPainter *painter);

    // The scale bar for `metersPerPoint` (metres per view point at the centre): the longest round
    // length (1, 2 or 5 times a power of ten) no wider than `maximumWidth` points, in metres and
    // kilometres, or with `imperial` in feet and miles; its width (points) and label ("500 ft").
    struct ScaleBar
    {
        double width = 0;
        QString label;
    };
    static ScaleBar scaleBar(double metersPerPoint, double maximumWidth, bool imperial);

signals:
    // A click on the map where no pin is, after the map's own deselection (view coordinates).
    void mapClicked(const QPointF &point);
    void mapLoaded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct TileLayer;
    void drawTiles(QPainter *painter);
    void drawOverlays(QPainter *painter);
    void drawAnnotationViews(QPainter *painter);
    void drawScaleBar(QPainter *painter);
    void drawAttribution(QPainter *painter);
    // The tiles of lines stroked at `pixelsPerMapPoint` under the view.
    QRect lineTilesInView(double pixelsPerMapPoint) const;
    MapAnnotationView *makeView(const MapAnnotationPtr &annotation);
    void parkView(MapAnnotationView *view);
    MapAnnotationView *viewAt(const QPointF &point) const;
    void updateCallout();
    void updateHover(const QPointF &point);
    void setDragState(MapAnnotationView *view, MapAnnotationView::DragState state);
    void endDrag(bool cancelled);
    void checkLoaded();
    void onSelect(const MapAnnotationPtr &annotation);
    void onDeselect(const MapAnnotationPtr &annotation);
    void requestTiles();

    MapModel *m_model = nullptr;
    MapViewDelegate *m_delegate = nullptr;
    MapTileLoader *m_tileLoader = nullptr;
    bool m_loaded = false;
    bool m_zoomEnabled = true;
    bool m_scrollEnabled = true;
    bool m_showsScale = true;

    QHash<const MapAnnotation *, MapAnnotationView *> m_views;
    QHash<QString, QList<MapAnnotationView *>> m_reusable;
    QList<MapAnnotationView *> m_drawOrder;
    MapCalloutView *m_callout = nullptr;
    QPointer<MapAnnotationView> m_hovered;

    // Pointer state.
    QPointF m_pressPoint;
    QPointF m_lastPoint;
    bool m_pressed = false;
    bool m_panning = false;
    bool m_dragCancelled = false; // Escape ended the drag; the button is still down
    QPointer<MapAnnotationView> m_pressedView;
    QPointer<MapAnnotationView> m_draggedView;
    LocationCoordinate2D m_dragOrigin;
    QPointF m_dragGrabOffset;
    QTimer *m_wheelTimer = nullptr;

    // Stroked track lines kept per zoom in tiles of the zoom's pixel grid, blitted while panning:
    // each line cut into runs of vertices (one vertex per pixel) once per zoom, a tile stroked
    // from the runs crossing it when it first comes into sight (a null image: no line there).
    // While the map moves the cut is kept, drawn scaled, as long as its zoom stays within a level
    // of the one shown, so that a paint strokes no more tiles than four views' area holds; the
    // tiles kept beyond those in view fit a byte budget. A paint that needs a new cut starts it
    // (on other threads, with the tiles then in view) before it draws the base layer and takes it
    // when it draws the lines. A long cut is left to go on away from the paint instead: many
    // vertices of lines drawn before at another zoom (drawn as they were cut until the new cut is
    // there: scaled if near the zoom shown, else only the tiles kept), or a huge number of
    // vertices of lines not drawn yet; a newer cut supersedes one under way, except while the map
    // moves. A superseded cut is told to stop and forgotten at once: only the newest cut's end is
    // ever applied, and that end asks for the paint that shows it.
    struct LineChunk
    {
        std::vector<QPointF> points; // pixels at m_lineZoom
        QRectF bounds;               // of the stroke
    };
    struct LineSet
    {
        std::shared_ptr<const std::vector<LineChunk>> chunks;
        QPen pen;
        MapModel::Vertices vertices;    // of the line cut (shared, kept so that its identity stays its own)
        double zoom = -1;               // the zoom it was cut at
    };
    // A line to draw: its vertices, pen, and the cut made of it before at the zoom wanted, if any.
    struct LineToCut
    {
        MapModel::Vertices points; // shared with the model
        QPen pen;
        double reach = 0;
        std::shared_ptr<const std::vector<LineChunk>> chunks;
    };
    // The lines cut, and the tiles in view stroked from them.
    struct LineCut
    {
        std::vector<LineSet> sets;
        QHash<QPoint, QImage> tiles;
    };
    struct PendingLineCut;
    struct AwayLineCut;
    using StopFlag = std::shared_ptr<const std::atomic<bool>>;
    // The runs of vertices `begin` to `end` (both drawn) at `scale` pixels per map point, each
    // with the bounds of its stroke `reach` pixels either side. Any thread.
    static std::vector<LineChunk> chunkLine(const MapModel::Vertices &points, size_t begin, size_t end, double scale,
                                            double reach);
    // The lines cut at `zoom` (those without a cut yet; long ones in stretches on up to `workers`
    // threads), then `tilesInView` stroked from them; once `stop` is set, what is left is skipped
    // (the cut is of no use then). Any thread.
    static std::vector<LineSet> cutLines(std::vector<LineToCut> lines, double scale, double zoom, size_t workers,
                                         const std::atomic<bool> &stop);
    static LineCut cutAndStroke(std::vector<LineToCut> lines, double scale, double zoom, const QRect &tilesInView,
                                size_t cutWorkers, StopFlag stop);
    bool isMoving() const;
    bool linesNeedCut() const;
    // Starts cutting the lines for the present zoom when they or the zoom changed: for this
    // paint, or (unless `onlyForThisPaint`) away from it for later (a long cut).
    void startLineCut(bool onlyForThisPaint);
    void applyLineCut(LineCut cut, double zoom, quint64 revision, double scale);
    // Strokes the tiles of `tiles` (of the kept cut) not kept yet, and keeps them.
    void strokeMissingLineTiles(const QRect &tiles);
    // Forgets kept tiles outside `inView` (tiles of the kept cut), those farthest away first, until
    // the others fit the budget.
    void forgetLineTilesAwayFrom(const QRect &inView);
    // A tile of stroked lines (a null image: no line there). Any thread.
    static QImage strokeLineTile(const std::vector<LineSet> &sets, double pixelsPerMapPoint, const QPoint &tile);
    std::vector<LineSet> m_lineSets;
    QHash<QPoint, QImage> m_lineTiles;
    qsizetype m_lineTileBytes = 0; // of the images in m_lineTiles
    double m_lineZoom = -1;
    double m_linePixelsPerMapPoint = 0;
    quint64 m_lineRevision = ~quint64(0);
    std::unique_ptr<AwayLineCut> m_lineCutAway;        // the cut under way away from the paints
    std::unique_ptr<PendingLineCut> m_lineCutForPaint; // a cut the paint under way waits for
    QList<MapTileKey> m_wantedTiles;
    QSet<MapTileKey> m_baseTilesShown; // base-layer tiles of the last paint
};
