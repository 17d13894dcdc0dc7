/*
 * Holds the state behind a map: the camera, the annotations with their selection and clusters, and
 * the track lines prepared for drawing and hit tests. Camera requests go through moveCamera(),
 * which limits them, pairs regionWillChange with regionDidChange and passes the result to
 * applyCamera(); only a change of view size sets the camera directly. Annotation changes just mark
 * the clusters dirty, and displayedAnnotations() regroups when next asked. Track lines keep
 * vertices unwrapped across the 180th meridian, and removed lines are retired so that a returning
 * one needs no new projection.
 */
#include "map/MapModel.h"

#include "map/ZMPolyline.h"
#include "platform/ParallelChunks.h"

#include <QEasingCurve>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double W = MapGeometry::kWorldSize;

// Brings x into the first copy of the world. fmod keeps the sign of its argument, so -0.25 W first
// stays negative and then becomes 0.75 W. An infinite x gives NaN, which constrainedCenter()
// catches.
double wrapX(double x)
{
    double wrapped = std::fmod(x, W);
    if (wrapped < 0)
        wrapped += W;
    return wrapped;
}

// Distance (map points) from p to the segment a-b.
double distanceToSegment(const MapPoint &p, const MapPoint &a, const MapPoint &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // t is where the perpendicular from p meets the line, limited to the segment's ends. For p (3,
    // 4) and a segment from (0, 0) to (10, 0), t is 0.3 and the distance 4. A segment without
    // length keeps t at 0, which measures to a.
    double t = 0;
    if (lengthSquared > 0)
        t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
    const double cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
    return std::sqrt(cx * cx + cy * cy);
}

} // namespace

// ---- MapAnnotation --------------------------------------------------------------------------------

void MapAnnotation::setCoordinate(const LocationCoordinate2D &coordinate)
{
    // Setting the same coordinate again neither regroups the clusters nor announces a change.
    if (coordinate == m_coordinate)
        return;
    m_coordinate = coordinate;
    // The projected point is kept beside the coordinate so that grouping and searching need no
    // projection; it must be current before the model is told.
    m_mapPoint = MapGeometry::mapPointForCoordinate(coordinate);
    if (m_model)
        m_model->annotationDidMove(this);
}

void MapAnnotation::setClusteringIdentifier(const QString &identifier)
{
    if (identifier == m_clusteringIdentifier)
        return;
    // The new identifier takes effect at the next regroup; the model is only told that its
    // clusters are out of date.
    m_clusteringIdentifier = identifier;
    if (m_model)
        m_model->annotationClusteringChanged(this);
}

// ---- Camera ------------------------------------------------------------------------------------------

MapModel::MapModel(QObject *parent) : QObject(parent)
{
}

MapModel::~MapModel()
{
    // Annotations are shared and can outlive the model; with the back pointer left set, a later
    // setCoordinate() would call into a destroyed model.
    for (const MapAnnotationPtr &annotation : std::as_const(m_annotations))
        annotation->m_model = nullptr;
}

void MapModel::setViewSize(const QSizeF &size)
{
    // At least one point each way keeps the logarithm in minimumZoom() finite and the scales above
    // zero.
    const QSizeF newSize(std::max(1.0, size.width()), std::max(1.0, size.height()));
    if (newSize == m_viewSize)
        return;
    m_viewSize = newSize;
    // A taller view can raise the minimum zoom, so the zoom is limited first; the room left for
    // the centre depends on it.
    const double zoom = clampedZoom(m_zoom);
    m_zoom = zoom;
    m_center = constrainedCenter(m_center, zoom);
    markClustersDirty();
    // Sent even when centre and zoom stay the same, because the view conversions depend on the
    // view size too. No region signals go with a resize.
    emit cameraChanged();
}

// A view 1024 points high needs at least zoom 2, since 256 * 2^2 = 1024, even if the configured
// minimum is lower.
double MapModel::minimumZoom() const
{
    // The world's height (256 * 2^z view points) never shrinks below the view's.
    return std::max(m_minimumZoom, std::log2(m_viewSize.height() / kTileSize));
}

void MapModel::setZoomRange(double minimum, double maximum)
{
    // The minimum is never negative and the maximum never below the minimum, so the pair always
    // forms a valid range.
    m_minimumZoom = std::max(0.0, minimum);
    m_maximumZoom = std::max(m_minimumZoom, maximum);
    // The camera moves only if its zoom fell out of the new range; moveCamera() then does the
    // clamping.
    if (clampedZoom(m_zoom) != m_zoom)
        setCamera(m_center, m_zoom);
}

double MapModel::clampedZoom(double zoom) const
{
    // An infinite or NaN zoom keeps the current one instead of spoiling the camera.
    if (!std::isfinite(zoom))
        return m_zoom;
    // std::clamp needs its lower bound not above the upper one. A very tall view can ask for more
    // than the maximum zoom, and then the maximum wins.
    return std::clamp(zoom, std::min(minimumZoom(), m_maximumZoom), m_maximumZoom);
}

MapPoint MapModel::constrainedCenter(const MapPoint &center, double zoom) const
{
    // Here scale is view points per map point, so halfHeight is half the view measured in map
    // points. The centre stays that far from the north and south edges, while x is free to go
    // round the world.
    const double scale = kTileSize * std::exp2(zoom) / W;
    const double halfHeight = m_viewSize.height() / 2 / scale;
    MapPoint result{wrapX(center.x), center.y};
    // A centre that is not finite falls back to the current one, each axis on its own.
    if (!std::isfinite(result.x))
        result.x = m_center.x;
    if (!std::isfinite(result.y))
        result.y = m_center.y;
    // When the view is at least as tall as the world the limits below would cross, so the world is
    // centred instead.
    if (2 * halfHeight >= W)
        result.y = W / 2;
    else
        result.y = std::clamp(result.y, halfHeight, W - halfHeight);
    return result;
}

double MapModel::mapPointsPerViewPoint() const
{
    // At zoom 0 a view point covers 2^28 / 256 = 1,048,576 map points, and each further level
    // halves that.
    return W / (kTileSize * std::exp2(m_zoom));
}

void MapModel::setCamera(const MapPoint &center, double zoom, bool animated)
{
    moveCamera(center, zoom, animated);
}

void MapModel::zoomBy(double delta, const QPointF &anchor, bool animated)
{
    // Clamped before the centre is worked out: at a zoom limit the scale then stays the same and
    // the map does not slide towards the anchor.
    const double zoom = clampedZoom(m_zoom + delta);
    // The map point under the anchor now; the new centre is chosen so that this point is under the
    // anchor again at the new scale. With the anchor 100 view points right of the middle, the
    // centre goes 100 / scale map points west of it.
    const MapPoint fixed = mapPointForViewPoint(anchor);
    const double scale = kTileSize * std::exp2(zoom) / W;
    const MapPoint center{fixed.x - (anchor.x() - m_viewSize.width() / 2) / scale,
                          fixed.y - (anchor.y() - m_viewSize.height() / 2) / scale};
    moveCamera(center, zoom, animated);
}

void MapModel::panBy(const QPointF &delta)
{
    // The content follows the drag, so the centre goes the opposite way: dragging right by delta
    // moves it west.
    const double perPoint = mapPointsPerViewPoint();
    moveCamera(MapPoint{m_center.x - delta.x() * perPoint, m_center.y - delta.y() * perPoint}, m_zoom, false);
}

void MapModel::moveCamera(const MapPoint &center, double zoom, bool animated)
{
    // The zoom is limited before the centre, because constrainedCenter() needs the zoom that will
    // really be used.
    zoom = clampedZoom(zoom);
    const MapPoint target = constrainedCenter(center, zoom);
    // m_regionChanging stays set here, so the new move joins the change already announced instead
    // of sending a second regionWillChange.
    if (m_animation && m_animation->state() == QAbstractAnimation::Running)
        m_animation->stop(); // the gesture goes on: no did-change for the interrupted part
    if (!animated) {
        // During an interaction the first move opens the change, later ones only apply the camera,
        // and endInteraction() closes it. Outside an interaction the change opens and closes
        // within this call.
        if (!m_regionChanging) {
            m_regionChanging = true;
            m_regionChangeAnimated = false;
            emit regionWillChange(false);
        }
        applyCamera(target, zoom);
        if (m_interactionDepth == 0) {
            m_regionChanging = false;
            emit regionDidChange(m_regionChangeAnimated);
        }
        return;
    }
    if (!m_regionChanging) {
        m_regionChanging = true;
        m_regionChangeAnimated = true;
        emit regionWillChange(true);
    }
    // The start is the camera as it is now, which after an interrupted animation is wherever that
    // one had got to.
    m_animationFrom = m_center;
    m_zoomFrom = m_zoom;
    // The short way round the world.
    m_animationTo = MapGeometry::nearestWorldCopy(target, m_center);
    m_zoomTo = zoom;
    // The animation is built once and reused. Its handlers read the from and to members rather
    // than captured values, so each start uses the latest target.
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(kAnimationMilliseconds);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // Values reported while the animation is not running must not move the camera; the end
            // position is set by the finished handler.
            if (m_animation->state() != QAbstractAnimation::Running)
                return;
            const double t = value.toDouble();
            const double z = m_zoomFrom + (m_zoomTo - m_zoomFrom) * t;
            // Interpolated in view space, so that zooming in towards a point looks steady.
            const MapPoint c{m_animationFrom.x + (m_animationTo.x - m_animationFrom.x) * t,
                             m_animationFrom.y + (m_animationTo.y - m_animationFrom.y) * t};
            // Limited again for each step, as a centre that is fine at the target zoom may show
            // the world's edge at a lower one. This also wraps x, since the target may lie in a
            // neighbouring copy of the world.
            applyCamera(constrainedCenter(c, z), z);
        });
        connect(m_animation, &QVariantAnimation::finished, this, [this] {
            // Lands exactly on the target, whatever the last step reported.
            applyCamera(constrainedCenter(m_animationTo, m_zoomTo), m_zoomTo);
            // If an interaction is open at this moment, the change stays open too and
            // endInteraction() reports it.
            if (m_interactionDepth == 0 && m_regionChanging) {
                m_regionChanging = false;
                emit regionDidChange(true);
            }
        });
    }
    m_animation->start();
}

bool MapModel::isAnimating() const
{
    // m_animation is null until the first animated move, which counts as not animating.
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void MapModel::finishAnimation()
{
    if (isAnimating())
        m_animation->setCurrentTime(m_animation->duration()); // finishes and emits finished
}

void MapModel::beginInteraction()
{
    // Interactions may nest; only the end of the outermost one can close the region change.
    ++m_interactionDepth;
}

void MapModel::endInteraction()
{
    // An end without a matching begin is ignored, so the depth cannot go below zero.
    if (m_interactionDepth == 0)
        return;
    // Nothing is reported if the camera never moved. While an animation still runs, its finished
    // handler reports the change instead.
    if (--m_interactionDepth == 0 && m_regionChanging && !isAnimating()) {
        m_regionChanging = false;
        emit regionDidChange(m_regionChangeAnimated);
    }
}

void MapModel::applyCamera(const MapPoint &center, double zoom)
{
    // A move that ends where the camera already is, such as a drag against the world's northern
    // limit, sends no cameraChanged.
    if (center == m_center && zoom == m_zoom)
        return;
    m_center = center;
    m_zoom = zoom;
    emit cameraChanged();
}

LocationCoordinate2D MapModel::centerCoordinate() const
{
    return MapGeometry::coordinateForMapPoint(m_center);
}

void MapModel::setCenterCoordinate(const LocationCoordinate2D &coordinate, bool animated)
{
    if (!coordinate.isValid())
        return;
    moveCamera(MapGeometry::mapPointForCoordinate(coordinate), m_zoom, animated);
}

CoordinateRegion MapModel::region() const
{
    CoordinateRegion region = regionForViewRect(QRectF(QPointF(0, 0), m_viewSize));
    // The camera's own centre replaces the one derived from the rectangle's edges, which can
    // differ by rounding.
    region.center = centerCoordinate();
    return region;
}

CoordinateRegion MapModel::regionForViewRect(const QRectF &rect) const
{
    const MapRect mapRect = mapRectForViewRect(rect);
    const LocationCoordinate2D northWest = MapGeometry::coordinateForMapPoint({mapRect.x, mapRect.y});
    const LocationCoordinate2D southEast = MapGeometry::coordinateForMapPoint({mapRect.maxX(), mapRect.maxY()});
    // Taken halfway in map points, not halfway between the two latitudes, because the projection
    // stretches towards the poles.
    const LocationCoordinate2D middle = MapGeometry::coordinateForMapPoint({mapRect.midX(), mapRect.midY()});
    CoordinateRegion region;
    region.center = middle;
    region.span.latitudeDelta = northWest.latitude - southEast.latitude;
    // Derived from the width, since the corner longitudes are wrapped: from 170 to -170 they
    // differ by -340, while the width correctly gives 20. A view wider than the world gives more
    // than 360.
    region.span.longitudeDelta = mapRect.width / W * 360.0;
    return region;
}

MapRect MapModel::mapRectForViewRect(const QRectF &rect) const
{
    // The corner is not wrapped, so the rectangle may begin west of x = 0 and remains in one piece
    // across the 180th meridian.
    const MapPoint topLeft = mapPointForViewPoint(rect.topLeft());
    const double perPoint = mapPointsPerViewPoint();
    return {topLeft.x, topLeft.y, rect.width() * perPoint, rect.height() * perPoint};
}

double MapModel::zoomToFit(double width, double height, const QMarginsF &padding) const
{
    // Padding larger than the view leaves one point, which keeps the scale positive.
    const double availableWidth = std::max(1.0, m_viewSize.width() - padding.left() - padding.right());
    const double availableHeight = std::max(1.0, m_viewSize.height() - padding.top() - padding.bottom());
    // Starts without a limit, so that an extent of zero puts no bound on the scale. If both
    // extents are zero the answer is the maximum zoom.
    double scale = std::numeric_limits<double>::infinity();
    if (width > 0)
        scale = availableWidth / width;
    if (height > 0)
        scale = std::min(scale, availableHeight / height);
    if (!std::isfinite(scale))
        return m_maximumZoom;
    // Not limited to the zoom range; the callers or moveCamera() do that. A width of W / 4 in 1024
    // available points gives a scale of 4096 / W and so, with 256-point tiles, log2(16) = 4.
    return std::log2(scale * W / kTileSize);
}

namespace {

// Map-point rectangle of a region (longitudes unwrapped east of the west edge).
MapRect mapRectForRegion(const CoordinateRegion &region)
{
    // Kept within the poles, as centre plus half the span may go past 90; the projection then
    // limits the value further to kMaximumLatitude.
    const double north = std::clamp(region.center.latitude + region.span.latitudeDelta / 2, -90.0, 90.0);
    const double south = std::clamp(region.center.latitude - region.span.latitudeDelta / 2, -90.0, 90.0);
    const MapPoint center = MapGeometry::mapPointForCoordinate(region.center);
    const double top = MapGeometry::mapPointForCoordinate({north, region.center.longitude}).y;
    const double bottom = MapGeometry::mapPointForCoordinate({south, region.center.longitude}).y;
    const double width = std::fabs(region.span.longitudeDelta) / 360.0 * W;
    // x may be negative for a region across the 180th meridian. The height comes from the two
    // projected edges, so it reflects the stretching at that latitude.
    return {center.x - width / 2, top, width, bottom - top};
}

} // namespace

void MapModel::setRegion(const CoordinateRegion &region, bool animated)
{
    // A region with an invalid centre or a span that is not finite leaves the camera untouched.
    if (!region.center.isValid() || !std::isfinite(region.span.latitudeDelta)
        || !std::isfinite(region.span.longitudeDelta))
        return;
    const MapRect rect = mapRectForRegion(region);
    moveCamera(MapGeometry::mapPointForCoordinate(region.center), zoomToFit(rect.width, rect.height, {}), animated);
}

CoordinateRegion MapModel::regionThatFits(const CoordinateRegion &region) const
{
    // The parameter hides the method of the same name, hence this->. An invalid request is
    // answered with the region now shown.
    if (!region.center.isValid())
        return this->region();
    const MapRect rect = mapRectForRegion(region);
    // The same zoom and centre that setRegion() would arrive at, worked out without moving the
    // camera.
    const double zoom = clampedZoom(zoomToFit(rect.width, rect.height, {}));
    const MapPoint center = constrainedCenter(MapGeometry::mapPointForCoordinate(region.center), zoom);
    const double perPoint = W / (kTileSize * std::exp2(zoom));
    const double width = m_viewSize.width() * perPoint, height = m_viewSize.height() * perPoint;
    const LocationCoordinate2D north = MapGeometry::coordinateForMapPoint({center.x, center.y - height / 2});
    const LocationCoordinate2D south = MapGeometry::coordinateForMapPoint({center.x, center.y + height / 2});
    CoordinateRegion fitted;
    fitted.center = MapGeometry::coordinateForMapPoint(center);
    // The span covers the whole view, so it usually exceeds the requested one along the axis that
    // did not limit the zoom.
    fitted.span = {north.latitude - south.latitude, width / W * 360.0};
    return fitted;
}

MapRect MapModel::visibleMapRect() const
{
    return mapRectForViewRect(QRectF(QPointF(0, 0), m_viewSize));
}

MapRect MapModel::mapRectThatFits(const MapRect &rect, const QMarginsF &padding) const
{
    const double zoom = clampedZoom(zoomToFit(rect.width, rect.height, padding));
    const double perPoint = W / (kTileSize * std::exp2(zoom));
    // The rectangle's middle goes to the middle of the padded area.
    const QPointF paddedMiddle(padding.left() + (m_viewSize.width() - padding.left() - padding.right()) / 2,
                               padding.top() + (m_viewSize.height() - padding.top() - padding.bottom()) / 2);
    // The view's centre moves opposite to the padded middle. With 40 points more padding at the
    // top than at the bottom, the padded middle lies 20 points below the view's, so the centre
    // goes 20 points north.
    const MapPoint center{rect.midX() - (paddedMiddle.x() - m_viewSize.width() / 2) * perPoint,
                          rect.midY() - (paddedMiddle.y() - m_viewSize.height() / 2) * perPoint};
    const MapPoint constrained = constrainedCenter(center, zoom);
    // Keep the x of the caller's copy of the world.
    const double x = constrained.x + std::round((center.x - constrained.x) / W) * W;
    const double width = m_viewSize.width() * perPoint, height = m_viewSize.height() * perPoint;
    return {x - width / 2, constrained.y - height / 2, width, height};
}

void MapModel::setVisibleMapRect(const MapRect &rect, const QMarginsF &padding, bool animated)
{
    if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height))
        return;
    const MapRect fitted = mapRectThatFits(rect, padding);
    // The fitted rectangle has the view's own proportions and already includes the padding, so
    // fitting it without padding gives back the same zoom, apart from rounding.
    moveCamera(MapPoint{fitted.midX(), fitted.midY()}, zoomToFit(fitted.width, fitted.height, {}), animated);
}

namespace {
// Room for a pin above its position and a little around (view points).
const QMarginsF kAnnotationPadding(32, 52, 32, 24);

// The smallest map rectangle that holds the annotations (an empty one for none).
MapRect boundingMapRectOf(const QList<MapAnnotationPtr> &annotations)
{
    // Null entries are skipped here, and invalid coordinates by the bounding function.
    QList<LocationCoordinate2D> coordinates;
    for (const MapAnnotationPtr &annotation : annotations)
        if (annotation)
            coordinates.append(annotation->coordinate());
    return MapGeometry::boundingMapRectForCoordinates(coordinates);
}
} // namespace

void MapModel::showAnnotations(const QList<MapAnnotationPtr> &annotations, bool animated)
{
    const MapRect rect = boundingMapRectOf(annotations);
    // Without any valid coordinate there is nothing to show and the camera stays.
    if (rect == MapRect())
        return;
    const QMarginsF padding = kAnnotationPadding;
    // A single place has no extent, for which zoomToFit() would answer the maximum zoom. CloseZoom
    // is used instead, or the current zoom if that is closer already.
    if (rect.width == 0 && rect.height == 0) {
        const MapPoint point{rect.x, rect.y};
        moveCamera(point, std::max(m_zoom, CloseZoom), animated);
        return;
    }
    setVisibleMapRect(rect, padding, animated);
}

void MapModel::flyToCoordinate(const LocationCoordinate2D &coordinate, bool animated)
{
    if (!coordinate.isValid())
        return;
    // Zooms in only from below FarZoom; at FarZoom or closer the user's zoom is kept and just the
    // centre moves.
    moveCamera(MapGeometry::mapPointForCoordinate(coordinate), m_zoom < FarZoom ? CloseZoom : m_zoom, animated);
}

bool MapModel::isFarOutFrom(const QList<MapAnnotationPtr> &annotations) const
{
    const MapRect rect = boundingMapRectOf(annotations);
    if (rect == MapRect())
        return false;
    // For a single place there is no fitting zoom to compare with, so the FarZoom limit of
    // flyToCoordinate() decides.
    if (rect.width == 0 && rect.height == 0)
        return m_zoom < FarZoom;
    // Compares with the zoom showAnnotations() would reach, limits included, so a map that cannot
    // zoom in further does not count as far out.
    return clampedZoom(zoomToFit(rect.width, rect.height, kAnnotationPadding)) - m_zoom > FitZoomSlack;
}

// ---- Conversions --------------------------------------------------------------------------------------

QPointF MapModel::viewPointForMapPoint(const MapPoint &point) const
{
    // The copy nearest the centre is the one on screen: with the centre at 0.01 W, a point at 0.99
    // W is taken as -0.01 W and lands just left of the middle.
    const MapPoint copy = MapGeometry::nearestWorldCopy(point, m_center);
    const double scale = 1.0 / mapPointsPerViewPoint();
    return {(copy.x - m_center.x) * scale + m_viewSize.width() / 2, (copy.y - m_center.y) * scale + m_viewSize.height() / 2};
}

// The result may lie outside 0..W on either axis, for a view across the 180th meridian or a point
// beyond the world's edge.
MapPoint MapModel::mapPointForViewPoint(const QPointF &point) const
{
    const double perPoint = mapPointsPerViewPoint();
    return {m_center.x + (point.x() - m_viewSize.width() / 2) * perPoint,
            m_center.y + (point.y() - m_viewSize.height() / 2) * perPoint};
}

QPointF MapModel::viewPointForCoordinate(const LocationCoordinate2D &coordinate) const
{
    return viewPointForMapPoint(MapGeometry::mapPointForCoordinate(coordinate));
}

LocationCoordinate2D MapModel::coordinateForViewPoint(const QPointF &point) const
{
    MapPoint mapPoint = mapPointForViewPoint(point);
    // A point above or below the world takes the latitude of the nearest edge; x is wrapped by the
    // conversion.
    mapPoint.y = std::clamp(mapPoint.y, 0.0, W);
    return MapGeometry::coordinateForMapPoint(mapPoint);
}

// ---- Annotations ---------------------------------------------------------------------------------------

void MapModel::addAnnotation(const MapAnnotationPtr &annotation)
{
    addAnnotations({annotation});
}

void MapModel::addAnnotations(const QList<MapAnnotationPtr> &annotations)
{
    bool added = false;
    m_annotations.reserve(m_annotations.size() + annotations.size());
    m_annotationIndex.reserve(m_annotations.size() + annotations.size());
    for (const MapAnnotationPtr &annotation : annotations) {
        // The index grows inside this loop, so a repetition within the given list is skipped as
        // well. Clusters are produced by regroup() and are not accepted as annotations of their
        // own.
        if (!annotation || m_annotationIndex.contains(annotation.get()) || annotation->isCluster())
            continue;
        // An annotation has a single back pointer, so the other model must let go of it first;
        // that model also drops it from its selection.
        if (annotation->m_model && annotation->m_model != this)
            annotation->m_model->removeAnnotation(annotation);
        annotation->m_model = this;
        // The index maps an annotation to its position in m_annotations, so the size is read
        // before appending.
        m_annotationIndex.insert(annotation.get(), m_annotations.size());
        m_annotations.append(annotation);
        added = true;
    }
    // One signal for the whole batch, and none if every entry was skipped.
    if (added) {
        markClustersDirty();
        emit annotationsChanged();
    }
}

void MapModel::removeAnnotation(const MapAnnotationPtr &annotation)
{
    removeAnnotations({annotation});
}

void MapModel::removeAnnotations(const QList<MapAnnotationPtr> &annotations)
{
    // Holds only annotations of this model, each once, so its size is the exact number that will
    // disappear; the reserve below relies on that.
    QSet<const MapAnnotation *> gone;
    for (const MapAnnotationPtr &annotation : annotations)
        if (annotation && m_annotationIndex.contains(annotation.get()))
            gone.insert(annotation.get());
    if (gone.isEmpty())
        return;
    // These shared pointers keep the deselected annotations alive until their signals have been
    // sent.
    QList<MapAnnotationPtr> deselected;
    for (const MapAnnotationPtr &selected : std::as_const(m_selected))
        if (gone.contains(selected.get()))
            deselected.append(selected);
    QList<MapAnnotationPtr> kept;
    kept.reserve(m_annotations.size() - gone.size());
    // Removal shifts the positions that follow, so the index is rebuilt: without position 1 of
    // four, positions 2 and 3 become 1 and 2.
    m_annotationIndex.clear();
    for (const MapAnnotationPtr &annotation : std::as_const(m_annotations)) {
        if (gone.contains(annotation.get())) {
            annotation->m_model = nullptr;
            continue;
        }
        m_annotationIndex.insert(annotation.get(), kept.size());
        kept.append(annotation);
    }
    // The list and back pointers are in their new state before any signal, so containsAnnotation()
    // already answers false in a connected slot.
    m_annotations = std::move(kept);
    for (const MapAnnotationPtr &annotation : deselected) {
        m_selected.removeAll(annotation);
        emit didDeselectAnnotation(annotation);
    }
    if (!deselected.isEmpty())
        emit selectionChanged();
    markClustersDirty();
    emit annotationsChanged();
}

bool MapModel::containsAnnotation(const MapAnnotationPtr &annotation) const
{
    return annotation && m_annotationIndex.contains(annotation.get());
}

QList<MapAnnotationPtr> MapModel::annotationsInMapRect(const MapRect &rect) const
{
    QList<MapAnnotationPtr> found;
    // Searches the annotations themselves, so those currently hidden inside a cluster are found
    // too.
    for (const MapAnnotationPtr &annotation : m_annotations)
        if (MapGeometry::mapRectContainsPointWrapped(rect, annotation->mapPoint()))
            found.append(annotation);
    return found;
}

void MapModel::annotationDidMove(MapAnnotation *)
{
    // The clusters are marked at once while the signal waits for the timer, so a read in between
    // already gets a fresh grouping.
    markClustersDirty();
    scheduleAnnotationsChanged();
}

void MapModel::annotationClusteringChanged(MapAnnotation *)
{
    markClustersDirty();
    scheduleAnnotationsChanged();
}

void MapModel::scheduleAnnotationsChanged()
{
    // Many pins changed in one go are announced once, on the next pass of the event loop.
    if (!m_changeTimer) {
        m_changeTimer = new QTimer(this);
        m_changeTimer->setSingleShot(true);
        m_changeTimer->setInterval(0);
        connect(m_changeTimer, &QTimer::timeout, this, &MapModel::annotationsChanged);
    }
    if (!m_changeTimer->isActive())
        m_changeTimer->start();
}

void MapModel::markClustersDirty()
{
    m_clustersDirty = true;
}

// Zooms 12.3 and 12.4 both give bucket 24, and 12.5 starts bucket 25.
int MapModel::clusterZoomBucket() const
{
    // Half levels: clusters stay put while the zoom changes a little.
    return static_cast<int>(std::floor(m_zoom * 2));
}

const QList<MapAnnotationPtr> &MapModel::displayedAnnotations() const
{
    // Grouping is put off until someone reads the list, so many changes cost one regroup. The next
    // regroup rewrites the list behind the returned reference.
    if (m_clustersDirty || m_clusteredZoomBucket != clusterZoomBucket())
        regroup();
    return m_displayed;
}

void MapModel::regroup() const
{
    m_clustersDirty = false;
    m_clusteredZoomBucket = clusterZoomBucket();
    m_displayed.clear();
    m_displayed.reserve(m_annotations.size());
    // The cell's side in map points, taken from the bucket's zoom rather than the current one, so
    // that every zoom within a bucket gives the same cells. Cells are fixed to the world, so
    // panning does not regroup.
    const double cell = kClusterCellSize * W / (kTileSize * std::exp2(m_clusteredZoomBucket / 2.0));

    // Each annotation of a group goes to the cell its map point lies in; the cells holding more
    // than one become clusters, their members in the order they were added. The clusters follow
    // the annotations that are never grouped, in the order their cells were first met.
    struct Group
    {
        // The cell's column in the upper 32 bits and its row in the lower 32.
        quint64 key;
        int identifier; // into identifiers
        int first;      // the first member's index in m_annotations
        int count = 0;
        int start = 0;  // of its members in `members`
    };
    QList<QString> identifiers;
    // One table of cells per identifier, at the same position as in identifiers, so annotations of
    // different identifiers never share a group.
    std::vector<QHash<quint64, int>> cellsOfIdentifier;
    std::vector<Group> groups;
    // The group of each annotation, or -1 for one without an identifier, which is always shown by
    // itself.
    std::vector<int> groupOf(static_cast<size_t>(m_annotations.size()), -1);
    int lastIdentifier = -1;
    for (qsizetype i = 0; i < m_annotations.size(); ++i) {
        const MapAnnotation *annotation = m_annotations[i].get();
        const QString &identifier = annotation->m_clusteringIdentifier;
        if (identifier.isEmpty()) {
            m_displayed.append(m_annotations[i]);
            continue;
        }
        // Most annotations share one or two identifiers: the last one is tried first.
        if (lastIdentifier < 0 || identifiers[lastIdentifier] != identifier) {
            // A linear search, reached only when the identifier differs from the previous
            // annotation's. A new identifier takes the next position and gets its cell table at
            // the same one.
            lastIdentifier = static_cast<int>(identifiers.indexOf(identifier));
            if (lastIdentifier < 0) {
                lastIdentifier = static_cast<int>(identifiers.size());
                identifiers.append(identifier);
                cellsOfIdentifier.emplace_back();
            }
        }
        const MapPoint point = annotation->m_mapPoint;
        // The lower limit matters because converting a negative double to an unsigned type is
        // undefined; NaN ends up in cell 0 as well, as std::max then returns its first argument.
        const quint64 cx = static_cast<quint64>(std::max(0.0, std::floor(wrapX(point.x) / cell)));
        const quint64 cy = static_cast<quint64>(std::max(0.0, std::floor(point.y / cell)));
        // Column 3 and row 5 give 3 * 2^32 + 5 = 12884901893.
        const quint64 key = (cx << 32) | (cy & 0xffffffffu);
        QHash<quint64, int> &cells = cellsOfIdentifier[size_t(lastIdentifier)];
        auto it = cells.find(key);
        if (it == cells.end()) {
            it = cells.insert(key, static_cast<int>(groups.size()));
            // The count starts at 0 and is raised below, for the first member as for the others.
            groups.push_back({key, lastIdentifier, static_cast<int>(i)});
        }
        ++groups[size_t(*it)].count;
        groupOf[size_t(i)] = *it;
    }
    // The members of every group side by side, each group's in the annotations' order.
    int offset = 0;
    // Running totals: groups of 2, 1 and 3 members start at 0, 2 and 3, and offset ends at 6, the
    // number of grouped annotations.
    for (Group &group : groups) {
        group.start = offset;
        offset += group.count;
    }
    std::vector<int> members(static_cast<size_t>(offset));
    {
        // filled counts the members already placed in each group. Walking the annotations in order
        // puts each at its group's start plus that count, which keeps their order without a
        // separate list per group.
        std::vector<int> filled(groups.size(), 0);
        for (size_t i = 0; i < groupOf.size(); ++i)
            if (const int g = groupOf[i]; g >= 0)
                members[size_t(groups[size_t(g)].start + filled[size_t(g)]++)] = static_cast<int>(i);
    }
    // Collects the clusters in use this time and becomes the cache at the end; clusters no longer
    // needed drop out of it.
    QHash<quint64, std::shared_ptr<MapClusterAnnotation>> reused;
    reused.reserve(static_cast<qsizetype>(groups.size()));
    for (const Group &group : groups) {
        // An annotation alone in its cell is shown as itself, not as a cluster of one.
        if (group.count == 1) {
            m_displayed.append(m_annotations[group.first]);
            continue;
        }
        const QString &identifier = identifiers[group.identifier];
        // The cell key says nothing about the identifier, so its hash is mixed in; otherwise two
        // identifiers in one cell would compete for the same cached cluster.
        const quint64 cacheKey = group.key ^ (quint64(qHash(identifier)) * 0x9E3779B97F4A7C15ull);
        std::shared_ptr<MapClusterAnnotation> cluster = m_clusterCache.value(cacheKey);
        // If two groups of this round still end up with the same key, the second gets an object of
        // its own instead of overwriting the first one's members.
        if (!cluster || reused.contains(cacheKey))
            cluster = std::make_shared<MapClusterAnnotation>();
        QList<MapAnnotationPtr> clusterMembers;
        clusterMembers.reserve(group.count);
        for (int k = 0; k < group.count; ++k)
            clusterMembers.append(m_annotations[members[size_t(group.start + k)]]);
        // Everything is set anew, since the cache supplies just the object: at another zoom bucket
        // the same cell numbers stand for a different place.
        cluster->m_members = std::move(clusterMembers);
        const MapAnnotation &first = *m_annotations[group.first];
        // A cluster sits on its first member rather than at an average. The fields are written
        // directly, so nothing is projected again.
        cluster->m_coordinate = first.m_coordinate;
        cluster->m_mapPoint = first.m_mapPoint;
        cluster->m_clusteringIdentifier = identifier;
        cluster->m_title = QString::number(group.count);
        reused.insert(cacheKey, cluster);
        m_displayed.append(cluster);
    }
    m_clusterCache = std::move(reused);
}

QList<MapAnnotationPtr> MapModel::visibleDisplayedAnnotations(double margin) const
{
    const double perPoint = mapPointsPerViewPoint();
    // A negative inset enlarges the rectangle by margin view points on every side, so that markers
    // placed just outside but reaching into the view are included.
    const MapRect visible = visibleMapRect().insetBy(-margin * perPoint, -margin * perPoint);
    struct Entry
    {
        double y;
        bool selected;
        MapAnnotationPtr annotation;
    };
    std::vector<Entry> entries;
    for (const MapAnnotationPtr &annotation : displayedAnnotations()) {
        const MapPoint point = annotation->mapPoint();
        if (!MapGeometry::mapRectContainsPointWrapped(visible, point))
            continue;
        entries.push_back({point.y, isSelected(annotation), annotation});
    }
    // Ordered from bottom to top: unselected before selected, and north before south within each.
    // annotationAtViewPoint() walks it backwards, and the stable sort keeps equal ones from
    // changing places.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.selected != b.selected)
            return !a.selected;
        return a.y < b.y;
    });
    QList<MapAnnotationPtr> result;
    result.reserve(static_cast<qsizetype>(entries.size()));
    for (const Entry &entry : entries)
        result.append(entry.annotation);
    return result;
}

// Relative to the annotation's view point: a cluster's square is centred on it, while a pin's
// rectangle reaches 36 points above and 2 below.
QRectF MapModel::defaultHitRect(const MapAnnotationPtr &annotation)
{
    if (annotation && annotation->isCluster())
        return QRectF(-18, -18, 36, 36);
    return QRectF(-10, -36, 20, 38);
}

MapAnnotationPtr MapModel::annotationAtViewPoint(const QPointF &point,
                                                 const std::function<QRectF(const MapAnnotationPtr &)> &hitRect) const
{
    // The margin of 48 is more than the 36 points the default rectangles reach, so a pin below the
    // view's edge can still be hit by its upper part.
    const QList<MapAnnotationPtr> visible = visibleDisplayedAnnotations(48);
    // From the back, so that of overlapping markers the topmost wins.
    for (auto it = visible.crbegin(); it != visible.crend(); ++it) {
        const QRectF rect = (hitRect ? hitRect(*it) : defaultHitRect(*it)).translated(viewPointForCoordinate((*it)->coordinate()));
        if (rect.contains(point))
            return *it;
    }
    return nullptr;
}

// ---- Selection ----------------------------------------------------------------------------------------

bool MapModel::isSelected(const MapAnnotationPtr &annotation) const
{
    return annotation && m_selected.contains(annotation);
}

void MapModel::selectAnnotation(const MapAnnotationPtr &annotation, bool animated)
{
    if (!annotation)
        return;
    // A cluster never becomes selected; choosing it moves the camera to its members.
    if (annotation->isCluster()) {
        showAnnotations(static_cast<MapClusterAnnotation *>(annotation.get())->memberAnnotations(), animated);
        return;
    }
    // An annotation of another model is ignored, and selecting the only selected one again sends
    // no signals.
    if (!containsAnnotation(annotation) || (m_selected.size() == 1 && m_selected.first() == annotation))
        return;
    // The new selection is in place before the signals go out, so slots see it. They hear of the
    // old annotations first, then of the new one, then of the change as a whole.
    const QList<MapAnnotationPtr> previous = m_selected;
    m_selected = {annotation};
    for (const MapAnnotationPtr &old : previous)
        if (old != annotation)
            emit didDeselectAnnotation(old);
    emit didSelectAnnotation(annotation);
    emit selectionChanged();
}

void MapModel::deselectAnnotation(const MapAnnotationPtr &annotation, bool)
{
    // Deselecting something that is not selected is silent.
    if (!annotation || !m_selected.removeOne(annotation))
        return;
    emit didDeselectAnnotation(annotation);
    emit selectionChanged();
}

void MapModel::deselectAll()
{
    // A copy, because deselectAnnotation() removes from m_selected while the loop runs.
    // selectionChanged therefore comes once for each annotation.
    const QList<MapAnnotationPtr> previous = m_selected;
    for (const MapAnnotationPtr &annotation : previous)
        deselectAnnotation(annotation);
}

MapModel::Vertices MapModel::Vertices::joined(std::vector<Vertices> &&parts, const std::vector<double> &shiftX, size_t workers)
{
    // Each part's last run settled, then where its runs and offsets go; then each part copied to
    // its place, the parts side by side.
    Parallel::forEachChunk(parts.size(), workers, [&](size_t p) {
        if (!parts[p].empty())
            settle(parts[p].own());
    });
    struct Place
    {
        size_t runs = 0, narrow = 0, wide = 0;
    };
    // Entry p tells where part p begins in the three arrays, and the extra last entry holds the
    // totals. Parts with 4 and 6 narrow entries give 0, 4 and 10.
    std::vector<Place> places(parts.size() + 1);
    Vertices joined;
    for (size_t p = 0; p < parts.size(); ++p) {
        const Data *d = parts[p].m_d.get();
        places[p + 1] = places[p];
        // A part without data takes no room, so the next part begins at the same place.
        if (!d)
            continue;
        places[p + 1].runs += d->runs.size();
        places[p + 1].narrow += d->narrow.size();
        places[p + 1].wide += d->wide.size();
        joined.m_size += parts[p].m_size;
    }
    if (joined.m_size == 0)
        return {};
    Data &into = joined.own();
    // Sized fully before the threads start: no array is reallocated while they write, and each
    // part fills a range of its own without locking.
    into.runs.resize(places.back().runs);
    into.narrow.resize(places.back().narrow);
    into.wide.resize(places.back().wide);
    Parallel::forEachChunk(parts.size(), workers, [&](size_t p) {
        const Data *d = parts[p].m_d.get();
        if (!d)
            return;
        const Place &place = places[p];
        for (size_t r = 0; r < d->runs.size(); ++r) {
            Run run = d->runs[r];
            // Only the run's origin takes the shift; the narrow and wide entries are copied
            // unchanged.
            run.origin.x += shiftX[p];
            // A run's start counts within the array it uses, so it moves by that array's offset:
            // start 3 in a part placed at 10 becomes 13.
            run.start += run.wide ? place.wide : place.narrow;
            into.runs[place.runs + r] = run;
        }
        std::copy(d->narrow.cbegin(), d->narrow.cend(), into.narrow.begin() + std::ptrdiff_t(place.narrow));
        std::copy(d->wide.cbegin(), d->wide.cend(), into.wide.begin() + std::ptrdiff_t(place.wide));
    });
    return joined;
}

// ---- Track lines --------------------------------------------------------------------------------------

namespace {

// The vertices of the overlay's line as the map keeps them, with their bounding rectangle.
void makeVertices(MapModel::Overlay &overlay, bool parallel)
{
    const MapPolylinePtr &polyline = overlay.polyline;
    const qsizetype count = polyline->pointCount();
    // Reversed infinities, so that the first point sets all four limits.
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    // A long line is made on several threads, in slices: each projects its points and unwraps
    // them from its first one; the slices are then put together in order, each moved by the whole
    // worlds that carry it on from the one before (the same vertices as made one after another),
    // each copied to its place on the threads again.
    constexpr qsizetype kSlice = 65536;
    // Lines below 131,072 points take the plain loop further down.
    if (parallel && count >= 2 * kSlice) {
        struct Slice
        {
            MapModel::Vertices points;
            // first is the slice's first point as projected, last its final vertex after
            // unwrapping within the slice; joining the slices needs just these two.
            MapPoint first, last;
            double minX, maxX, minY, maxY;
        };
        // Rounded up: 150,000 points make 3 slices, the last with 18,928 points.
        const size_t slices = size_t((count + kSlice - 1) / kSlice);
        std::vector<Slice> made(slices);
        const size_t workers = size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
        Parallel::forEachChunk(slices, workers, [&](size_t s) {
            // Made here and then moved into `made`, which the threads share.
            Slice slice;
            const qsizetype begin = qsizetype(s) * kSlice, end = std::min(count, begin + kSlice);
            slice.points.reserve(size_t(end - begin));
            slice.minX = slice.minY = std::numeric_limits<double>::infinity();
            slice.maxX = slice.maxY = -slice.minX;
            MapPoint previous;
            for (qsizetype i = begin; i < end; ++i) {
                const MapPoint point = polyline->pointAt(i);
                // Each vertex is placed next to the one before it, so the slice is continuous in
                // itself but may be whole worlds away from its neighbours.
                const MapPoint unwrapped = i == begin ? point : MapGeometry::nearestWorldCopy(point, previous);
                if (i == begin)
                    slice.first = point;
                slice.points.push_back(unwrapped);
                previous = unwrapped;
                slice.minX = std::min(slice.minX, unwrapped.x);
                slice.maxX = std::max(slice.maxX, unwrapped.x);
                slice.minY = std::min(slice.minY, unwrapped.y);
                slice.maxY = std::max(slice.maxY, unwrapped.y);
            }
            slice.last = previous;
            // Each thread writes only the element of its own slice, so no lock is needed.
            made[s] = std::move(slice);
        });
        MapPoint previous;
        std::vector<MapModel::Vertices> parts(slices);
        std::vector<double> shifts(slices);
        for (size_t s = 0; s < slices; ++s) {
            Slice &slice = made[s];
            // As nearestWorldCopy() moves the slice's first vertex.
            constexpr double world = MapGeometry::kWorldSize;
            // If the line so far ends at 1.01 W and this slice begins at 0.02 W, the difference of
            // -0.99 rounds to -1 and the slice moves one world east, to 1.02 W.
            const double shift = s == 0 ? 0.0 : -(std::round((slice.first.x - previous.x) / world) * world);
            // Includes the shift, so the worlds crossed in earlier slices carry over to all later
            // ones.
            previous = {slice.last.x + shift, slice.last.y};
            minX = std::min(minX, slice.minX + shift);
            maxX = std::max(maxX, slice.maxX + shift);
            minY = std::min(minY, slice.minY);
            maxY = std::max(maxY, slice.maxY);
            parts[s] = std::move(slice.points);
            shifts[s] = shift;
        }
        overlay.points = MapModel::Vertices::joined(std::move(parts), shifts, workers);
    } else {
        overlay.points.reserve(static_cast<size_t>(count));
        MapPoint previous;
        for (qsizetype i = 0; i < count; ++i) {
            const MapPoint point = polyline->pointAt(i);
            // A step from 0.99 W to 0.01 W goes on at 1.01 W, which keeps both the segment and the
            // bounding rectangle short.
            const MapPoint unwrapped = i == 0 ? point : MapGeometry::nearestWorldCopy(point, previous);
            overlay.points.push_back(unwrapped);
            previous = unwrapped;
            minX = std::min(minX, unwrapped.x);
            maxX = std::max(maxX, unwrapped.x);
            minY = std::min(minY, unwrapped.y);
            maxY = std::max(maxY, unwrapped.y);
        }
    }
    overlay.points.squeeze();
    // Without points the limits are still infinite, so the rectangle keeps its default.
    if (!overlay.points.empty())
        overlay.boundingMapRect = {minX, minY, maxX - minX, maxY - minY};
}

} // namespace

MapModel::Overlay MapModel::makeOverlay(const MapPolylinePtr &polyline, const QColor &strokeColor, double lineWidth, bool parallel)
{
    Overlay overlay;
    overlay.polyline = polyline;
    overlay.strokeColor = strokeColor;
    overlay.lineWidth = lineWidth;
    // Without a polyline the overlay stays without vertices, and appendOverlays() drops it.
    if (polyline)
        makeVertices(overlay, parallel);
    return overlay;
}

void MapModel::addOverlay(const MapPolylinePtr &polyline, const QColor &strokeColor, double lineWidth)
{
    addOverlays(QList<MapPolylinePtr>{polyline}, strokeColor, lineWidth);
}

void MapModel::addOverlays(const QList<MapPolylinePtr> &polylines, const QColor &strokeColor, double lineWidth)
{
    // made takes the lines whose vertices were still kept from before, toMake those that have to
    // be projected.
    QList<Overlay> made;
    QList<Overlay> toMake;
    for (const MapPolylinePtr &polyline : polylines) {
        const auto listed = [&](const QList<Overlay> &list) {
            return std::any_of(list.cbegin(), list.cend(), [&](const Overlay &o) { return o.polyline == polyline; });
        };
        // Skips null entries, lines already on the map and repetitions within the given list.
        if (!polyline || overlayFor(polyline) || listed(made) || listed(toMake))
            continue;
        Overlay overlay;
        overlay.polyline = polyline;
        overlay.strokeColor = strokeColor;
        overlay.lineWidth = lineWidth;
        // An expired entry locks to null and cannot match, as polyline is not null here. Only
        // vertices and rectangle are taken over; colour and width are those of this call.
        const auto retired = std::find_if(m_retired.begin(), m_retired.end(),
                                          [&](const Retired &r) { return r.polyline.lock() == polyline; });
        if (retired != m_retired.end()) {
            overlay.points = retired->points;
            overlay.boundingMapRect = retired->boundingMapRect;
            made.append(std::move(overlay));
        } else {
            toMake.append(std::move(overlay));
        }
    }
    // Several lines (the logs of a project) are projected side by side, this thread taking part
    // (on our pool, whose threads may give each line helpers of its own).
    if (toMake.size() == 1) {
        makeVertices(toMake.first(), true);
    } else if (!toMake.isEmpty()) {
        // The pointer is taken once before the threads start, because data() on a shared list may
        // detach it. Each index is then handled by one thread.
        Overlay *const overlays = toMake.data();
        Parallel::forEachChunk(size_t(toMake.size()), size_t(std::clamp(QThread::idealThreadCount(), 1, 8)),
                               [&](size_t i) { makeVertices(overlays[i], true); });
    }
    // Lines restored from the retired ones come before the newly projected ones.
    made.append(std::move(toMake));
    appendOverlays(std::move(made));
}

void MapModel::keepOverlays(const QList<Overlay> &overlays)
{
    // Stores prepared lines without showing them, so that a later addOverlays() finds their
    // vertices; lines on the map are left alone.
    for (const Overlay &overlay : overlays)
        if (!overlayFor(overlay.polyline))
            retire(overlay);
}

void MapModel::appendOverlays(QList<Overlay> overlays)
{
    bool added = false;
    for (Overlay &overlay : overlays) {
        // Checked again here, since overlays prepared elsewhere arrive with no check against the
        // current list.
        if (!overlay.polyline || overlayFor(overlay.polyline))
            continue;
        // A line on the map must not be among the retired ones as well; entries whose line is gone
        // are dropped on the way.
        std::erase_if(m_retired, [&](const Retired &r) { return r.polyline.expired() || r.polyline.lock() == overlay.polyline; });
        m_overlays.append(std::move(overlay));
        added = true;
    }
    if (!added)
        return;
    // Raised once per batch and before the signal, so a slot already sees the new number.
    ++m_overlayRevision;
    emit overlaysChanged();
}

void MapModel::retire(const Overlay &overlay)
{
    std::erase_if(m_retired, [](const Retired &r) { return r.polyline.expired(); });
    // Only a line someone else keeps can come back.
    if (!overlay.polyline || overlay.polyline.use_count() <= 1 || overlay.points.empty())
        return;
    // The older entry goes first, so each line is retired at most once.
    std::erase_if(m_retired, [&](const Retired &r) { return r.polyline.lock() == overlay.polyline; });
    // The entry refers to the line weakly and does not keep it alive. Once the line is gone its
    // vertices stay until the next clean-up here or in appendOverlays().
    m_retired.push_back({overlay.polyline, overlay.points, overlay.boundingMapRect});
}

void MapModel::removeOverlay(const MapPolylinePtr &polyline)
{
    // The line is retired inside the condition, while the overlay still holds its vertices;
    // afterwards the element is erased.
    const auto removed = m_overlays.removeIf([&](const Overlay &o) {
        if (o.polyline != polyline)
            return false;
        retire(o);
        return true;
    });
    // Removing a line that is not on the map changes neither the revision nor sends a signal.
    if (removed) {
        ++m_overlayRevision;
        emit overlaysChanged();
    }
}

void MapModel::removeAllOverlays()
{
    if (m_overlays.isEmpty())
        return;
    for (const Overlay &overlay : std::as_const(m_overlays))
        retire(overlay);
    m_overlays.clear();
    ++m_overlayRevision;
    emit overlaysChanged();
}

// Compares the pointers, not the points. The result points into m_overlays and is valid only until
// that list changes.
const MapModel::Overlay *MapModel::overlayFor(const MapPolylinePtr &polyline) const
{
    for (const Overlay &overlay : m_overlays)
        if (overlay.polyline == polyline)
            return &overlay;
    return nullptr;
}

QList<MapPolylinePtr> MapModel::overlaysAtViewPoint(const QPointF &point, double tolerance) const
{
    // The tolerance is given in view points and converted, so it feels the same at every zoom.
    const double limit = tolerance * mapPointsPerViewPoint();
    const MapPoint click = mapPointForViewPoint(point);
    std::vector<std::pair<double, MapPolylinePtr>> hits;
    for (const Overlay &overlay : m_overlays) {
        if (overlay.points.empty())
            continue;
        // Vertices may run past W, so the click is moved to the copy of the world nearest the
        // middle of the line's rectangle.
        const MapPoint p = MapGeometry::nearestWorldCopy(click, {overlay.boundingMapRect.midX(), 0});
        // The enlarged rectangle rules out distant lines before their segments are measured one by
        // one.
        if (!overlay.boundingMapRect.insetBy(-limit, -limit).contains(p))
            continue;
        double best = std::numeric_limits<double>::infinity();
        // A line of one point has no segment, so the distance to that point counts.
        if (overlay.points.size() == 1)
            best = distanceToSegment(p, overlay.points.front(), overlay.points.front());
        for (size_t i = 1; i < overlay.points.size(); ++i)
            best = std::min(best, distanceToSegment(p, overlay.points[i - 1], overlay.points[i]));
        if (best <= limit)
            hits.emplace_back(best, overlay.polyline);
    }
    // Nearest line first; equally near ones keep the order of m_overlays.
    std::stable_sort(hits.begin(), hits.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<MapPolylinePtr> result;
    for (const auto &hit : hits)
        result.append(hit.second);
    return result;
}
