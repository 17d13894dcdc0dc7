#pragma once
// MapModel: everything a map knows without drawing it (no QtWidgets): the camera over the Web
// Mercator plane of map points (MapGeometry), the view size it is shown at, the annotations and
// track lines on it, the selection, clustering and hit tests. A MapView draws one; tests drive one
// alone.
//
// Camera: a centre map point and a continuous tile zoom z at which the whole world is
// 256 * 2^z view points wide. The world wraps east-west: the centre's x is kept in
// 0..kWorldSize, a view across the 180th meridian shows both sides, and coordinates read from
// the view come back in -180..180. North-south the view stays inside the Mercator square where
// it can.
//
// Moves: every change of region is bracketed by one regionWillChange and one regionDidChange per
// gesture: at once for a plain set, at the start and end of an animation, and around a user
// gesture (beginInteraction / endInteraction, many camera changes in between). cameraChanged is
// sent for every step (repaint).
//
// Main thread only, but for makeOverlay.

#include "map/MapAnnotation.h"
#include "map/MapGeometry.h"

#include <QColor>
#include <QHash>
#include <QMarginsF>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class QVariantAnimation;
class ZMPolyline;

using MapPolylinePtr = std::shared_ptr<ZMPolyline>;

class MapModel : public QObject
{
    Q_OBJECT
public:
    // A line's vertices as the map draws them, in runs of 256: the first vertex of each run kept
    // exact, the others as offsets from it, in half map points (2 bytes each) where the whole run
    // lies within 16,383 map points (some 2 km) of its first vertex, else as floats (4 bytes each).
    // Neighbouring track points lie close together, so a vertex is off by at most a quarter of a
    // map point, or a float's rounding of the offset (under a map point for a jump of 1,000 km
    // inside a run): less than a view point at the closest zoom.
    // Copies share the vertices (a line's are made once, on whichever thread, and never change
    // after squeeze()); adding to a shared copy gives it vertices of its own first.
    class Vertices
    {
    public:
        size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        MapPoint operator[](size_t i) const
        {
            const Data &d = *m_d;
            const Run &run = d.runs[i / kRun];
            const size_t j = i % kRun;
            if (i >= m_size - d.pending.size() / 2)
                return {run.origin.x + double(d.pending[2 * j]), run.origin.y + double(d.pending[2 * j + 1])};
            if (run.wide)
                return {run.origin.x + double(d.wide[run.start + 2 * j]), run.origin.y + double(d.wide[run.start + 2 * j + 1])};
            return {run.origin.x + 0.5 * d.narrow[run.start + 2 * j], run.origin.y + 0.5 * d.narrow[run.start + 2 * j + 1]};
        }
        MapPoint front() const { return (*this)[0]; }
        MapPoint back() const { return (*this)[m_size - 1]; }
        // The same for copies that share their vertices (for caches of what is made of them).
        const void *identity() const { return m_d.get(); }
        void reserve(size_t count)
        {
            Data &d = own();
            d.narrow.reserve(2 * count);
            d.runs.reserve((count + kRun - 1) / kRun);
            d.pending.reserve(2 * kRun);
        }
        // After the last vertex: every run in its compact form, no room kept for more.
        void squeeze()
        {
            if (!m_d)
                return;
            Data &d = own();
            settle(d);
            d.pending.shrink_to_fit();
            if (d.narrow.capacity() > d.narrow.size())
                d.narrow.shrink_to_fit();
            d.wide.shrink_to_fit();
            d.runs.shrink_to_fit();
        }
        // The vertices of `parts`, made on their own, one after another, each moved by its entry of
        // `shiftX` (whole worlds, so that they go on unwrapped from the part before), put in their
        // places on up to `workers` threads. Every part but the last must end with a whole run (a
        // multiple of 256 vertices). Settled as squeeze() leaves them.
        static Vertices joined(std::vector<Vertices> &&parts, const std::vector<double> &shiftX, size_t workers);
        void push_back(const MapPoint &point)
        {
            Data &d = own();
            if (m_size % kRun == 0) {
                settle(d);
                d.runs.push_back({point, 0, false});
            }
            const MapPoint &origin = d.runs.back().origin;
            d.pending.push_back(float(point.x - origin.x));
            d.pending.push_back(float(point.y - origin.y));
            ++m_size;
        }

    private:
        static constexpr size_t kRun = 256;
        static constexpr float kNarrowReach = 16383.0f; // map points
        struct Run
        {
            MapPoint origin; // the run's first vertex
            size_t start;    // of its offsets in narrow or wide
            bool wide;
        };
        // An allocator whose resize() leaves the new numbers unset, for room that is written over
        // (on several threads) right away.
        template <class T>
        struct Unset : std::allocator<T>
        {
            template <class U>
            struct rebind
            {
                using other = Unset<U>;
            };
            Unset() = default;
            template <class U>
            Unset(const Unset<U> &) noexcept {}
            template <class U, class... Args>
            void construct(U *p, Args &&...args) { ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...); }
            template <class U>
            void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
        };
        struct Data
        {
            std::vector<Run> runs;
            std::vector<qint16, Unset<qint16>> narrow; // x, y of each vertex of a narrow run, in half map points
            std::vector<float, Unset<float>> wide;     // x, y of each vertex of a wide run
            std::vector<float> pending; // x, y of each vertex of the last run, until it is complete
        };
        Data &own()
        {
            if (!m_d)
                m_d = std::make_shared<Data>();
            else if (m_d.use_count() > 1)
                m_d = std::make_shared<Data>(*m_d);
            return *m_d;
        }
        // The last run, complete, moves from the pending floats into its compact form.
        static void settle(Data &d)
        {
            if (d.pending.empty())
                return;
            Run &run = d.runs.back();
            bool narrow = true;
            for (const float offset : d.pending)
                narrow = narrow && std::fabs(offset) <= kNarrowReach;
            run.wide = !narrow;
            if (narrow) {
                run.start = d.narrow.size();
                for (const float offset : d.pending)
                    d.narrow.push_back(qint16(std::lround(offset * 2.0f)));
            } else {
                run.start = d.wide.size();
                d.wide.insert(d.wide.end(), d.pending.begin(), d.pending.end());
            }
            d.pending.clear();
        }

        size_t m_size = 0;
        std::shared_ptr<Data> m_d;
    };

    // A track line on the map with how it is stroked.
    struct Overlay
    {
        MapPolylinePtr polyline;
        QColor strokeColor;
        double lineWidth = 3.0;        // view points
        MapRect boundingMapRect;       // of the unwrapped vertices
        Vertices points;               // vertices, x unwrapped so that neighbours never jump a world
    };

    static constexpr double kTileSize = 256.0;         // view points per tile
    static constexpr double kClusterCellSize = 44.0;   // view points: pins closer than this overlap
    static constexpr int kAnimationMilliseconds = 250;

    explicit MapModel(QObject *parent = nullptr);
    ~MapModel() override;

    // ---- View and camera ----------------------------------------------------------------------
    QSizeF viewSize() const { return m_viewSize; }
    // Keeps the centre and zoom.
    void setViewSize(const QSizeF &size);

    MapPoint centerMapPoint() const { return m_center; }
    double zoom() const { return m_zoom; }
    // Zoom range of the tile source (0..maximum); the view never zooms out beyond the point where
    // the world's height fills the view.
    double minimumZoom() const;
    double maximumZoom() const { return m_maximumZoom; }
    void setZoomRange(double minimum, double maximum);
    // Moves the camera (zoom clamped to the range, centre wrapped and kept inside the world).
    void setCamera(const MapPoint &center, double zoom, bool animated = false);
    // Zooms by `delta` levels keeping the map point under `anchor` (view points) in place.
    void zoomBy(double delta, const QPointF &anchor, bool animated = false);
    // Moves the map by a distance in view points (a drag).
    void panBy(const QPointF &delta);

    LocationCoordinate2D centerCoordinate() const;
    void setCenterCoordinate(const LocationCoordinate2D &coordinate, bool animated = false);
    // The visible region: centre, and the latitude and longitude spans of the whole view.
    CoordinateRegion region() const;
    void setRegion(const CoordinateRegion &region, bool animated = false);
    // The region that setRegion would show for `region` (the view's aspect ratio, zoom range).
    CoordinateRegion regionThatFits(const CoordinateRegion &region) const;

    // The visible map rectangle (x may lie outside the world where the view crosses 180 degrees).
    MapRect visibleMapRect() const;
    // Shows `rect` so that it fits inside the view less `padding` (view points), centred there.
    void setVisibleMapRect(const MapRect &rect, const QMarginsF &padding = {}, bool animated = false);
    // The visible rectangle setVisibleMapRect would give for `rect` and `padding`.
    MapRect mapRectThatFits(const MapRect &rect, const QMarginsF &padding = {}) const;
    // Shows every given annotation, with room for their pins. Annotations at one point are shown
    // at CloseZoom at least.
    void showAnnotations(const QList<MapAnnotationPtr> &annotations, bool animated = false);
    // Zoom levels for moving the map to what it is asked to show: a single place is shown at
    // CloseZoom (about 2.5 km across a 1000-point view at the equator) when the map is farther out
    // than FarZoom (about 40 km across), where centring alone would leave a dot on a large map.
    static constexpr double CloseZoom = 14.0;
    static constexpr double FarZoom = 10.0;
    // The levels by which fitting leaves room to zoom in before the map counts as too far out.
    static constexpr double FitZoomSlack = 3.0;
    // Centres on `coordinate`, zooming in to CloseZoom when the map is farther out than FarZoom.
    void flyToCoordinate(const LocationCoordinate2D &coordinate, bool animated = true);
    // Whether the map is so far out that `annotations`, though in sight, would be a few dots: showing
    // them (showAnnotations) would zoom in by more than FitZoomSlack levels.
    bool isFarOutFrom(const QList<MapAnnotationPtr> &annotations) const;

    // Map points per view point at the current zoom.
    double mapPointsPerViewPoint() const;

    // ---- Conversions ----------------------------------------------------------------------------
    // View point of a map point, taking the copy of the world nearest to the view's centre.
    QPointF viewPointForMapPoint(const MapPoint &point) const;
    // Map point under a view point (x not wrapped: it may lie outside the world).
    MapPoint mapPointForViewPoint(const QPointF &point) const;
    QPointF viewPointForCoordinate(const LocationCoordinate2D &coordinate) const;
    // Coordinate under a view point, longitude in -180..180.
    LocationCoordinate2D coordinateForViewPoint(const QPointF &point) const;
    // Region covered by a view rectangle.
    CoordinateRegion regionForViewRect(const QRectF &rect) const;
    MapRect mapRectForViewRect(const QRectF &rect) const;

    // ---- Moves ----------------------------------------------------------------------------------
    bool isAnimating() const;
    // Ends a running animation at its target now (regionDidChange follows).
    void finishAnimation();
    // Brackets a user gesture: one regionWillChange at the first camera change, one
    // regionDidChange at the end (when the camera moved).
    void beginInteraction();
    void endInteraction();

    // ---- Annotations -----------------------------------------------------------------------------
    void addAnnotation(const MapAnnotationPtr &annotation);
    void addAnnotations(const QList<MapAnnotationPtr> &annotations);
    void removeAnnotation(const MapAnnotationPtr &annotation);
    void removeAnnotations(const QList<MapAnnotationPtr> &annotations);
    const QList<MapAnnotationPtr> &annotations() const { return m_annotations; }
    bool containsAnnotation(const MapAnnotationPtr &annotation) const;
    // Annotations (not clusters) whose position lies in `rect` in any copy of the world.
    QList<MapAnnotationPtr> annotationsInMapRect(const MapRect &rect) const;

    // What the map shows: annotations, with overlapping members of a clustering group replaced
    // by their cluster. Worked out again when the annotations or the zoom change.
    const QList<MapAnnotationPtr> &displayedAnnotations() const;
    // Displayed annotations whose position lies in the visible rectangle grown by `margin`
    // view points, in drawing order (north first; selected ones last, so on top).
    QList<MapAnnotationPtr> visibleDisplayedAnnotations(double margin = 0) const;

    // The top-most displayed annotation whose hit rectangle (view points, relative to the
    // annotation's position) holds `point`; `hitRect` tells it per annotation (default: a pin
    // standing on its position, or a round cluster badge).
    MapAnnotationPtr annotationAtViewPoint(const QPointF &point,
                                           const std::function<QRectF(const MapAnnotationPtr &)> &hitRect = {}) const;
    static QRectF defaultHitRect(const MapAnnotationPtr &annotation);

    // ---- Selection --------------------------------------------------------------------------------
    const QList<MapAnnotationPtr> &selectedAnnotations() const { return m_selected; }
    bool isSelected(const MapAnnotationPtr &annotation) const;
    // Selects one annotation (deselecting the others): a cluster is not selected but its members
    // are shown (fitted). An annotation that is not on the map is ignored.
    void selectAnnotation(const MapAnnotationPtr &annotation, bool animated = false);
    void deselectAnnotation(const MapAnnotationPtr &annotation, bool animated = false);
    void deselectAll();

    // ---- Track lines -------------------------------------------------------------------------------
    void addOverlay(const MapPolylinePtr &polyline, const QColor &strokeColor, double lineWidth = 3.0);
    // The lines not shown yet, all stroked alike (one change for all of them). A line shown
    // before keeps the vertices made for it then.
    void addOverlays(const QList<MapPolylinePtr> &polylines, const QColor &strokeColor, double lineWidth = 3.0);
    // A line's overlay with its vertices, made on any thread (a long line's away from the main
    // one) and shown with addOverlays below. `parallel`: a long line is projected on several
    // threads.
    static Overlay makeOverlay(const MapPolylinePtr &polyline, const QColor &strokeColor, double lineWidth = 3.0,
                               bool parallel = true);
    // Overlays made with makeOverlay for lines not shown yet: addOverlays takes their vertices
    // when it shows the lines (kept while someone else keeps the line).
    void keepOverlays(const QList<Overlay> &overlays);
    void removeOverlay(const MapPolylinePtr &polyline);
    void removeAllOverlays();
    const QList<Overlay> &overlays() const { return m_overlays; }
    const Overlay *overlayFor(const MapPolylinePtr &polyline) const;
    // Lines passing within `tolerance` view points of `point`, nearest first.
    QList<MapPolylinePtr> overlaysAtViewPoint(const QPointF &point, double tolerance) const;
    // Increases whenever the set of lines changes (for caches of stroked lines).
    quint64 overlayRevision() const { return m_overlayRevision; }

signals:
    void regionWillChange(bool animated);
    void regionDidChange(bool animated);
    void cameraChanged();
    // Annotations were added or removed (at once), or moved or regrouped (once per pass of the
    // event loop).
    void annotationsChanged();
    void overlaysChanged();
    void selectionChanged();
    void didSelectAnnotation(const MapAnnotationPtr &annotation);
    void didDeselectAnnotation(const MapAnnotationPtr &annotation);

private:
    friend class MapAnnotation;
    void annotationDidMove(MapAnnotation *annotation);
    void annotationClusteringChanged(MapAnnotation *annotation);
    void scheduleAnnotationsChanged();
    void applyCamera(const MapPoint &center, double zoom);
    MapPoint constrainedCenter(const MapPoint &center, double zoom) const;
    double clampedZoom(double zoom) const;
    double zoomToFit(double width, double height, const QMarginsF &padding) const;
    void moveCamera(const MapPoint &center, double zoom, bool animated);
    void markClustersDirty();
    void regroup() const;
    int clusterZoomBucket() const;

    QSizeF m_viewSize{256, 256};
    MapPoint m_center{MapGeometry::kWorldSize / 2, MapGeometry::kWorldSize / 2};
    double m_zoom = 1;
    double m_minimumZoom = 0;
    double m_maximumZoom = 19;

    QVariantAnimation *m_animation = nullptr;
    MapPoint m_animationFrom, m_animationTo;
    double m_zoomFrom = 0, m_zoomTo = 0;
    bool m_regionChanging = false;
    bool m_regionChangeAnimated = false;
    int m_interactionDepth = 0;

    QList<MapAnnotationPtr> m_annotations;
    QHash<const MapAnnotation *, qsizetype> m_annotationIndex;
    QList<MapAnnotationPtr> m_selected;

    mutable QList<MapAnnotationPtr> m_displayed;
    mutable QHash<quint64, std::shared_ptr<MapClusterAnnotation>> m_clusterCache;
    mutable bool m_clustersDirty = true;
    mutable int m_clusteredZoomBucket = -1;

    QList<Overlay> m_overlays;
    // The vertices of lines taken off the map, while their line lives: a line put back (the pane
    // reloading its lines) is not projected again.
    struct Retired
    {
        std::weak_ptr<ZMPolyline> polyline;
        Vertices points;
        MapRect boundingMapRect;
    };
    std::vector<Retired> m_retired;
    void retire(const Overlay &overlay);
    void appendOverlays(QList<Overlay> overlays);
    quint64 m_overlayRevision = 0;
    QTimer *m_changeTimer = nullptr;
};
