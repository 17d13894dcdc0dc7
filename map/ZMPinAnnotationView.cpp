/*
 * Draws a map pin and, round its anchor, a ring and cone showing the photo's direction. Setters,
 * hover, selection and drag changes feed a small state: whether the indicator is visible, its
 * opacity and its rotation; `paint` only reads that state. `updateIndicator` sets it at once from
 * the annotation, drag state, zoom rules and hover, while `applyHoverOpacity` fades it when the
 * pointer comes or goes. The pin itself is copied from a cache of images keyed by look whenever
 * the painter's transform allows.
 */
#include "map/ZMPinAnnotationView.h"

#include "map/MapLookImages.h"
#include "map/MapView.h"
#include "map/ZMPinAnnotation.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QtMath>

#include <cmath>
#include <numbers>

namespace {

// The pin stands on its anchor (14, 36) in a 28 x 50 view; the ring round the anchor reaches
// the bottom edge.
constexpr QSizeF kViewSize(28, 50);
// The view's centre is at y = 25 and the anchor at y = 36, so the view sits 11 points above its
// coordinate to put the needle's foot on it.
constexpr QPointF kCenterOffset(0, -11);
constexpr double kHeadRadius = 7.0;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The pin itself (needle and head) in local coordinates.
void drawPin(QPainter *painter, const QColor &base, const QPointF &anchor, bool selected)
{
    // With the anchor at y = 36 the head's centre is at 36 - 36 + 7 + 1 = 8: the circle spans 1 to
    // 15, and the spare point keeps its outline inside the view.
    const QPointF head(anchor.x(), anchor.y() - 36 + kHeadRadius + 1);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor(60, 60, 60), 2, Qt::SolidLine, Qt::RoundCap));
    painter->drawLine(head, anchor);
    QRadialGradient shade(head - QPointF(2, 2), kHeadRadius * 1.4);
    shade.setColorAt(0, base.lighter(135));
    shade.setColorAt(1, base.darker(selected ? 135 : 110));
    painter->setPen(QPen(base.darker(160), 1));
    painter->setBrush(shade);
    painter->drawEllipse(head, kHeadRadius, kHeadRadius);
    if (selected) {
        painter->setPen(QPen(Qt::white, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(head, kHeadRadius - 2.5, kHeadRadius - 2.5);
    }
}

// Pins look alike but for their tint and selection, so each look is drawn once and copied after
// that: a map of many photos paints hundreds of them per frame.
struct PinLook
{
    // The cache key: whatever `drawPin` draws from has to be a field here and go into `qHash`'s
    // comparison partner `operator==`, or one pin would get another's picture.
    QRgb tint = 0;
    bool selected = false;
    QSizeF size;
    QPointF anchor;
    qreal pixelRatio = 1;
    friend bool operator==(const PinLook &, const PinLook &) = default;
};

size_t qHash(const PinLook &look, size_t seed = 0)
{
    return qHashMulti(seed, look.tint, look.selected, look.size.width(), look.size.height(), look.anchor.x(), look.anchor.y(),
                      look.pixelRatio);
}

QImage pinImage(const PinLook &look)
{
    static QHash<PinLook, QImage> images; // main thread only
    return cachedLookImage(images, 256, look, [&look](QPainter *painter) {
        drawPin(painter, QColor::fromRgba(look.tint), look.anchor, look.selected);
    });
}

} // namespace

ZMPinAnnotationView::ZMPinAnnotationView(const MapAnnotationPtr &annotation, const QString &reuseIdentifier)
    : MapAnnotationView(annotation, reuseIdentifier)
{
    setSize(kViewSize);
    setCenterOffset(kCenterOffset);
    setDraggable(true);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kHoverFadeMilliseconds);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_indicatorOpacity = value.toDouble();
        setNeedsDisplay();
    });
    // Comes last because the hidden case stops `m_fade`, which must exist by then.
    updateIndicator();
}

ZMPinAnnotationView::~ZMPinAnnotationView() = default;

QColor ZMPinAnnotationView::paleTintColorWithColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Mixes 60 % of the colour with 40 % white: 0 becomes 0.4, 0.5 becomes 0.7 and 1 stays 1.
    // Alpha is kept.
    auto blend = [](float c) { return c * 0.6f + 0.4f; };
    return QColor::fromRgbF(blend(rgb.redF()), blend(rgb.greenF()), blend(rgb.blueF()), rgb.alphaF());
}

void ZMPinAnnotationView::setPinTintColor(const QColor &color)
{
    if (color == m_pinTintColor)
        return;
    m_pinTintColor = color;
    setNeedsDisplay();
}

void ZMPinAnnotationView::setDirectionIndicatorEnabled(bool enabled)
{
    m_indicatorEnabled = enabled;
    updateIndicator();
}

void ZMPinAnnotationView::setShowIndicatorOnlyOnHover(bool onlyOnHover)
{
    m_onlyOnHover = onlyOnHover;
    updateTrackingArea();
    updateIndicator();
}

void ZMPinAnnotationView::setZoomBehavior(int behavior)
{
    m_zoomBehavior = behavior;
    updateIndicatorForZoomChange();
}

void ZMPinAnnotationView::setMinimumZoomLevelForAlwaysShow(double zoom)
{
    m_minimumZoom = zoom;
    updateIndicatorForZoomChange();
}

void ZMPinAnnotationView::setCurrentZoomLevel(double zoom)
{
    if (zoom == m_currentZoom) // a NaN never equals itself, so it always refreshes
        return;
    m_currentZoom = zoom;
    updateIndicatorForZoomChange();
}

QVariant ZMPinAnnotationView::viewingDirectionDegreesFromAnnotation() const
{
    // Another kind of annotation, or none, counts as having no direction, and so does a value that
    // is not a finite number. Callers test `isValid()`, since a direction of 0 (north) is a real
    // one.
    auto *pin = dynamic_cast<ZMPinAnnotation *>(annotation().get());
    if (!pin)
        return {};
    const QVariant direction = pin->viewingDirection();
    bool ok = false;
    const double degrees = direction.toDouble(&ok);
    return ok && std::isfinite(degrees) ? QVariant(degrees) : QVariant();
}

// Whether an indicator is possible at all, hover left aside: behaviour 2 rules it out, and so does
// a drag. Callers then ask `shouldShowIndicatorOnlyOnHoverEffective` how hover affects its
// opacity.
bool ZMPinAnnotationView::shouldShowIndicatorWithoutHoverGate() const
{
    if (m_zoomBehavior == 2 || !m_indicatorEnabled || !viewingDirectionDegreesFromAnnotation().isValid())
        return false;
    return dragState() != DragStateStarting && dragState() != DragStateDragging;
}

bool ZMPinAnnotationView::shouldShowIndicatorOnlyOnHoverEffective() const
{
    // Behaviour 1 forces hover-only below the minimum zoom. With a minimum of 12, zoom 11 shows
    // the indicator on hover only, while zoom 12 goes by `m_onlyOnHover`, as behaviour 0 does at
    // any zoom.
    if (m_zoomBehavior == 1 && m_currentZoom < m_minimumZoom)
        return true;
    if (m_zoomBehavior == 0 || m_zoomBehavior == 1)
        return m_onlyOnHover;
    return false;
}

bool ZMPinAnnotationView::shouldShowIndicator() const
{
    return m_indicatorEnabled && viewingDirectionDegreesFromAnnotation().isValid() && dragState() != DragStateStarting
        && dragState() != DragStateDragging && !(m_onlyOnHover && !m_hovering);
}

void ZMPinAnnotationView::updateTrackingArea()
{
    // Kept as a flag because `mouseEntered` goes by it; it has to be refreshed whenever the hover
    // setting, zoom or zoom behaviour changes.
    m_hoverTracking = shouldShowIndicatorOnlyOnHoverEffective();
    ++m_trackingAreaUpdates;
}

void ZMPinAnnotationView::updateDirectionIndicator()
{
    // The cone points down at rest and the painter turns clockwise, so half a turn is added: north
    // (0) gives 180 and points up, east (90) gives 270 and points right. No direction reads as 0,
    // which does no harm while the indicator is hidden.
    m_rotation = viewingDirectionDegreesFromAnnotation().toDouble() + 180.0;
    setNeedsDisplay();
}

void ZMPinAnnotationView::updateIndicator()
{
    if (shouldShowIndicatorWithoutHoverGate()) {
        updateDirectionIndicator();
        m_indicatorVisible = true;
        if (shouldShowIndicatorOnlyOnHoverEffective())
            m_indicatorOpacity = m_hovering ? 1 : 0;
        else
            m_indicatorOpacity = 1;
    } else {
        // A fade left running would write its next value over the 0 set below.
        m_fade->stop();
        m_indicatorVisible = false;
        m_indicatorOpacity = 0;
    }
    setNeedsDisplay();
}

void ZMPinAnnotationView::updateIndicatorForZoomChange()
{
    updateTrackingArea();
    updateIndicator();
}

void ZMPinAnnotationView::updatePinTintColor()
{
    // An invalid colour means none was set for this state, and the current tint stays.
    if (isSelected() && m_selectedPinTintColor.isValid())
        setPinTintColor(m_selectedPinTintColor);
    else if (!isSelected() && m_defaultPinTintColor.isValid())
        setPinTintColor(m_defaultPinTintColor);
}

void ZMPinAnnotationView::applyHoverOpacity(bool animated)
{
    // Without the hover rule the opacity stays as `updateIndicator` set it, and the pointer has no
    // say.
    if (!shouldShowIndicatorOnlyOnHoverEffective())
        return;
    if (dragState() == DragStateStarting || dragState() == DragStateDragging) {
        m_fade->stop();
        m_indicatorOpacity = 0;
        setNeedsDisplay();
        return;
    }
    const double target = m_hovering ? 1 : 0;
    // Stays true even when fading out to 0, so the fade can be seen; `paint` skips the indicator
    // once the opacity reaches 0.
    m_indicatorVisible = true;
    m_fade->stop();
    if (!animated) {
        m_indicatorOpacity = target;
        setNeedsDisplay();
        return;
    }
    // Starts from the present opacity, so a pointer leaving when the fade-in has reached 0.4 fades
    // from 0.4 to 0 without a jump.
    m_fade->setStartValue(m_indicatorOpacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

void ZMPinAnnotationView::mouseEntered()
{
    if (!m_hoverTracking)
        return;
    m_hovering = true;
    updateDirectionIndicator();
    if (shouldShowIndicatorWithoutHoverGate())
        applyHoverOpacity(true);
    else
        m_indicatorVisible = false;
}

void ZMPinAnnotationView::mouseExited()
{
    // An exit still counts when tracking was switched off under the pointer; otherwise
    // `m_hovering` would stay true.
    if (!m_hoverTracking && !m_hovering)
        return;
    m_hovering = false;
    if (shouldShowIndicatorWithoutHoverGate())
        applyHoverOpacity(true);
    else
        m_indicatorVisible = false;
    setNeedsDisplay();
}

void ZMPinAnnotationView::mousePressed()
{
    // A press on the pin holds the map still.
    if (MapView *map = mapView()) {
        // Within this class only `mouseReleased` turns zooming and scrolling back on, so each
        // press needs its release.
        map->setZoomEnabled(false);
        map->setScrollEnabled(false);
    }
}

void ZMPinAnnotationView::mouseReleased()
{
    if (MapView *map = mapView()) {
        map->setZoomEnabled(true);
        map->setScrollEnabled(true);
    }
}

void ZMPinAnnotationView::setSelected(bool selected, bool animated)
{
    // The base class goes first because `updatePinTintColor` reads `isSelected()`.
    MapAnnotationView::setSelected(selected, animated);
    updatePinTintColor();
}

void ZMPinAnnotationView::setDragState(DragState state, bool animated)
{
    // The base class goes first because `updateIndicator` reads `dragState()` when the drag is
    // over. While dragging, the indicator vanishes at once, without a fade.
    MapAnnotationView::setDragState(state, animated);
    if (state == DragStateStarting || state == DragStateDragging) {
        m_fade->stop();
        m_indicatorVisible = false;
        m_indicatorOpacity = 0;
        setNeedsDisplay();
    } else {
        updateIndicator();
    }
}

void ZMPinAnnotationView::setAnnotation(const MapAnnotationPtr &annotation)
{
    MapAnnotationView::setAnnotation(annotation);
    updateIndicator();
}

void ZMPinAnnotationView::prepareForReuse()
{
    // Clears what the last annotation's owner set, so the next one does not inherit it. The fields
    // are written directly: the setters would recompute and repaint the indicator each time.
    m_pinTintColor = QColor();
    m_selectedPinTintColor = QColor();
    m_defaultPinTintColor = QColor();
    m_indicatorEnabled = false;
    m_onlyOnHover = false;
    m_zoomBehavior = 0;
    m_minimumZoom = 12.0;
    m_currentZoom = 0;
    setCanShowCallout(true);
    m_hovering = false;
    m_fade->stop();
    m_indicatorVisible = false;
    m_indicatorOpacity = 0;
    m_rotation = 0;
    MapAnnotationView::prepareForReuse();
}

void ZMPinAnnotationView::prepareForDisplay()
{
    // Picks up what changed without notice: the pin's `setViewingDirection` tells no view, so the
    // direction is read again here.
    updatePinTintColor();
    updateIndicator();
}

void ZMPinAnnotationView::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor base = m_pinTintColor.isValid() ? m_pinTintColor : QColor(255, 59, 48);
    const QPointF anchor = anchorPoint();

    if (m_indicatorVisible && m_indicatorOpacity > 0) {
        painter->save();
        // Multiplied rather than set, so an opacity the painter already carries still applies.
        painter->setOpacity(painter->opacity() * m_indicatorOpacity);
        const double radius = kIndicatorSize / 2;
        // The ring: inscribed in the 28-point square round the anchor.
        painter->setPen(QPen(withAlpha(base, 0.55), kRingLineWidth));
        painter->setBrush(Qt::NoBrush);
        // A stroke is centred on its path; taking off half the line width puts the ring's outer
        // edge exactly at the radius, not beyond the view's bottom edge.
        painter->drawEllipse(anchor, radius - kRingLineWidth / 2, radius - kRingLineWidth / 2);
        // The cone: a 40-degree sector pointing down at rest, turned to the bearing.
        painter->translate(anchor);
        painter->rotate(m_rotation);
        QPainterPath sector;
        sector.moveTo(0, 0);
        for (int step = 0; step <= 8; ++step) {
            // Angles run clockwise from the right since y grows downwards, so 90 is straight down.
            // A half angle of 20 gives nine points from 70 to 110 degrees, 5 apart, approximating
            // the arc.
            const double angle = (90 - kConeHalfAngle + step * (2 * kConeHalfAngle / 8)) * std::numbers::pi / 180;
            sector.lineTo(radius * std::cos(angle), radius * std::sin(angle));
        }
        sector.closeSubpath();
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, radius));
        gradient.setColorAt(0, withAlpha(base, 0.45));
        gradient.setColorAt(1, withAlpha(base, 0.18));
        painter->fillPath(sector, gradient);
        // Also undoes the cone's rotation, which would otherwise shift the pin and fail the
        // transform test below.
        painter->restore();
    }

    // The pin: a needle from the head down to the anchor, and the round head; copied from its
    // look's image where no scaling or turning would blur the copy.
    const QTransform &transform = painter->transform();
    // Anything beyond a shift is drawn directly, and so are empty views and those over 256 points
    // a side, which keeps huge images out of the cache.
    if (transform.type() > QTransform::TxTranslate || size().isEmpty() || size().width() > 256 || size().height() > 256) {
        drawPin(painter, base, anchor, isSelected());
        return;
    }
    PinLook look;
    look.tint = base.rgba();
    look.selected = isSelected();
    look.size = size();
    look.anchor = anchor;
    // Part of the key, so screens of different pixel density each get a sharp image of their own;
    // without a device it is taken as 1.
    look.pixelRatio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // On whole device pixels: a copy, never a resampling.
    painter->drawImage(QPointF(qRound(transform.dx()) - transform.dx(), qRound(transform.dy()) - transform.dy()), pinImage(look));
}
