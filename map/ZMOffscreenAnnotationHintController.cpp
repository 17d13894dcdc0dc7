/*
 * Shows a round arrow badge near the edge of the map, pointing to a target coordinate that is out
 * of view. New targets, hints, region changes, pointer input and expiring timers all end in one
 * update, which works out from the current map whether the badge shows, where and at what angle.
 * The badge appears while the user works the map, for a cooldown after the last input, or while a
 * hint is pending; timers clear those two flags and run the update again. The badge widget itself
 * just paints and animates its opacity and scale.
 */
#include "map/ZMOffscreenAnnotationHintController.h"

#include "map/MapView.h"

#include <QApplication>
#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>
#include <limits>
#include <numbers>

// ---- The badge ---------------------------------------------------------------------------------------------

ZMOffscreenArrowView::ZMOffscreenArrowView(QWidget *parent) : QWidget(parent)
{
    // The badge lies over the map as its child, so clicks and drags have to pass through to what
    // is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(180);
    // Fading changes m_alpha alone. The widget is not hidden at the end of a fade-out; paintEvent
    // draws nothing once the alpha is 0.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_alpha = value.toDouble();
        update();
    });
    m_pulse = new QVariantAnimation(this);
    m_pulse->setDuration(160);
    m_pulse->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_scale = value.toDouble();
        update();
    });
    // Runs at the end of each half: the forward half starts the backward one, and the backward
    // half sets the scale to exactly 1. A whole pulse so takes 2 × 160 = 320 ms. Stopping the
    // animation early does not emit this signal.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        // Back again once.
        if (m_pulse->direction() == QAbstractAnimation::Forward) {
            m_pulse->setDirection(QAbstractAnimation::Backward);
            m_pulse->start();
        } else {
            m_scale = 1;
            update();
        }
    });
    resize(30, 30);
    updateAppearance();
}

ZMOffscreenArrowView::~ZMOffscreenArrowView() = default;

// Diameter in pixels before the pulse: 32 for class 1 (far) and 26 otherwise, with 2 more when
// emphasized.
double ZMOffscreenArrowView::sideForDistanceClass(int distanceClass, bool emphasized)
{
    return (distanceClass == 1 ? 32 : 26) + (emphasized ? 2 : 0);
}

double ZMOffscreenArrowView::opacityForDistanceClass(int distanceClass, bool emphasized)
{
    // The cap matters for a far, emphasized badge, where 0.95 + 0.1 would exceed full opacity; a
    // near one goes from 0.75 to 0.85.
    return std::min(1.0, (distanceClass == 1 ? 0.95 : 0.75) + (emphasized ? 0.1 : 0));
}

void ZMOffscreenArrowView::setAngleRadians(double angle)
{
    m_angle = angle;
    update();
}

void ZMOffscreenArrowView::setDistanceClass(int distanceClass)
{
    m_distanceClass = distanceClass;
    updateAppearance();
}

void ZMOffscreenArrowView::setEmphasized(bool emphasized)
{
    m_emphasized = emphasized;
    updateAppearance();
}

void ZMOffscreenArrowView::updateAppearance()
{
    const int side = qRound(sideForDistanceClass(m_distanceClass, m_emphasized));
    // Room round the badge for the pulse.
    const QPoint center = geometry().center();
    // Four pixels on each side are enough for the largest pulse: 34 × 1.18 is about 40, within 42.
    // Resizing keeps the top left corner, so the centre read beforehand is used to move the badge
    // back into place.
    resize(side + 8, side + 8);
    move(center - QPoint(width() / 2, height() / 2));
    update();
}

void ZMOffscreenArrowView::fadeTo(double alpha, bool animated, bool easeOut)
{
    ++m_fadeCount;
    // A running fade must stop first, or its next step would overwrite an alpha set directly
    // below.
    m_fade->stop();
    if (!animated) {
        m_alpha = alpha;
        update();
        return;
    }
    m_fade->setEasingCurve(easeOut ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    // Starts from the alpha of this moment, so a fade reversed halfway turns round without a jump.
    m_fade->setStartValue(m_alpha);
    m_fade->setEndValue(alpha);
    m_fade->start();
}

void ZMOffscreenArrowView::showAtPoint(const QPointF &point, bool animated)
{
    // `point` is the badge's centre. The move comes before the early return below, so a badge
    // already visible still follows the map.
    move(qRound(point.x() - width() / 2.0), qRound(point.y() - height() / 2.0));
    show();
    raise();
    const double target = opacityForDistanceClass(m_distanceClass, m_emphasized);
    // Compares with the opacity a running fade is heading for, not the passing one. Otherwise each
    // update during a fade-in would start it again, and a stream of map moves would keep it from
    // finishing.
    const double current = m_fade->state() == QAbstractAnimation::Running ? m_fade->endValue().toDouble() : m_alpha;
    if (m_visible && std::fabs(current - target) < 0.001)
        return;
    m_visible = true;
    fadeTo(target, animated, true);
}

void ZMOffscreenArrowView::hideAnimated(bool animated)
{
    // A repeated hide does nothing, so a fade-out already under way runs to its end. m_visible
    // turns false when the fade starts, not when it is over.
    if (!m_visible)
        return;
    m_visible = false;
    fadeTo(0, animated, false);
}

void ZMOffscreenArrowView::pulseOnce()
{
    m_pulse->stop();
    // The last pulse normally ended running backward, so the direction has to be set again.
    m_pulse->setDirection(QAbstractAnimation::Forward);
    m_pulse->setStartValue(1.0);
    m_pulse->setEndValue(m_distanceClass == 1 ? 1.18 : 1.12);
    m_pulse->start();
}

void ZMOffscreenArrowView::paintEvent(QPaintEvent *)
{
    if (m_alpha <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);
    const double side = sideForDistanceClass(m_distanceClass, m_emphasized) * m_scale;
    painter.translate(width() / 2.0, height() / 2.0);
    // The painter takes degrees and, with y pointing down, turns clockwise for positive angles.
    painter.rotate(m_angle * 180 / std::numbers::pi);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.65f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(QPointF(0, 0), side / 2, side / 2);
    // Static, so the drawing is parsed at the first paint and shared by all badges.
    static QSvgRenderer arrow(QStringLiteral(":/map/offscreen-arrow.svg"));
    // setOpacity replaces the earlier value rather than multiplying it, so the fade's alpha has to
    // be included again.
    painter.setOpacity(m_alpha * 0.85);
    const double glyph = 15 * m_scale;
    arrow.render(&painter, QRectF(-glyph / 2, -glyph / 2 - 1, glyph, glyph));
}

// ---- The controller --------------------------------------------------------------------------------------

ZMOffscreenAnnotationHintController::ZMOffscreenAnnotationHintController(MapView *mapView) : m_mapView(mapView)
{
    m_arrow = new ZMOffscreenArrowView(mapView);
    m_arrow->raise();
    m_arrow->show();
    // Each interaction restarts this timer, so it fires once the input has been quiet for the
    // whole interval.
    m_cooldown = new QTimer(this);
    m_cooldown->setSingleShot(true);
    m_cooldown->setInterval(kInteractionCooldownMilliseconds);
    connect(m_cooldown, &QTimer::timeout, this, [this] {
        m_userInteracting = false;
        updateIndicatorAnimated(true);
    });
    // Installed on the application because input over widgets inside the map goes to those
    // widgets, and a drag may continue outside the map.
    qApp->installEventFilter(this);
}

ZMOffscreenAnnotationHintController::~ZMOffscreenAnnotationHintController()
{
    qApp->removeEventFilter(this);
    // The badge is the map view's child and is deleted with it, so it is deleted here just while
    // the map view still exists.
    if (m_mapView)
        delete m_arrow;
}

void ZMOffscreenAnnotationHintController::setTargetCoordinateValue(const std::optional<LocationCoordinate2D> &target)
{
    m_target = target;
    updateIndicatorAnimated(true);
}

void ZMOffscreenAnnotationHintController::hintNow()
{
    // Raised before the update, which would otherwise keep the badge hidden while the user is not
    // working the map.
    m_pendingHintPulse = true;
    updateIndicatorAnimated(true);
    if (!m_arrow->isShown()) {
        m_pendingHintPulse = false; // the target is in sight: nothing to hint at
        return;
    }
    // One pulse; 0.9 s later the hint ends (and the badge fades unless the user works the map).
    m_arrow->pulseOnce();
    // Makes the timers of earlier hints stale. With hints at 0 s and 0.5 s, the timer firing at
    // 0.9 s does nothing and the one at 1.4 s ends the hint.
    ++m_hintGeneration;
    QTimer::singleShot(kHintMilliseconds, this, [this, generation = m_hintGeneration] {
        if (generation != m_hintGeneration)
            return;
        m_pendingHintPulse = false;
        // Done here because the update returns before its own setEmphasized when it hides the
        // badge.
        m_arrow->setEmphasized(false);
        updateIndicatorAnimated(true);
    });
}

void ZMOffscreenAnnotationHintController::mapRegionDidChange()
{
    // Without animation, so the badge keeps up with the moving map. A region change alone raises
    // neither flag and so does not bring the badge up.
    updateIndicatorAnimated(false);
}

void ZMOffscreenAnnotationHintController::userDidInteract()
{
    m_userInteracting = true;
    m_cooldown->start();
    updateIndicatorAnimated(false);
}

bool ZMOffscreenAnnotationHintController::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseMove || type == QEvent::Wheel || type == QEvent::NativeGesture;
    // The filter also sees events sent to objects that are no widgets, such as native windows; the
    // type check keeps the cast below valid. Every path returns false, so events go on to their
    // receivers.
    if (!pointer || !m_mapView || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Only events of the widget the pointer is over (the filter sees each event once there).
    QPointF local;
    if (type == QEvent::Wheel)
        local = static_cast<QWheelEvent *>(event)->position();
    else if (type == QEvent::NativeGesture)
        local = static_cast<QNativeGestureEvent *>(event)->position();
    else
        local = static_cast<QMouseEvent *>(event)->position();
    // Only the map and the widgets inside it can be mapped into it (mapping from a widget of
    // another window, or from a parked map's, is undefined).
    const bool inMapView = widget == m_mapView || m_mapView->isAncestorOf(widget);
    const QPointF inMap = widget == m_mapView ? local : inMapView ? QPointF(widget->mapTo(m_mapView.data(), local.toPoint())) : QPointF();
    const bool hitsMap = inMapView && m_mapView->rect().contains(inMap.toPoint());
    if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (hitsMap) {
            m_isDraggingMap = true;
            userDidInteract();
        }
        return false;
    }
    // Ends the drag wherever the button is let go, even outside the map; otherwise later drags
    // elsewhere would still count as work on the map.
    if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        m_isDraggingMap = false;
        if (hitsMap)
            userDidInteract();
        return false;
    }
    if (type == QEvent::MouseMove && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
        return false; // plain pointer moves are no interaction
    // m_isDraggingMap keeps a drag counting after the pointer has left the map. Wheel, gesture and
    // other-button events count just over the map.
    if (hitsMap || m_isDraggingMap)
        userDidInteract();
    return false;
}

bool ZMOffscreenAnnotationHintController::isValidArrowPosition(const QPointF &position, const QPointF &targetVector,
                                                               const QPointF &center, const QRectF &bounds)
{
    // Refuses a position more than 50 pixels from all four edges; being close to one edge is
    // enough.
    const double inside = 50;
    if (position.x() - bounds.left() > inside && bounds.right() - position.x() > inside
        && position.y() - bounds.top() > inside && bounds.bottom() - position.y() > inside) {
        qDebug("ZMOffscreenAnnotationHintController: Position not near edge: pos=(%.1f, %.1f) bounds=(%.1f, %.1f, %.1f, %.1f)",
               position.x(), position.y(), bounds.x(), bounds.y(), bounds.width(), bounds.height());
        return false;
    }
    const QPointF fromCenter = position - center;
    const double targetMagnitude = std::hypot(targetVector.x(), targetVector.y());
    const double positionMagnitude = std::hypot(fromCenter.x(), fromCenter.y());
    // Refused before the division below, as a vector of almost no length has no usable direction.
    if (targetMagnitude < 0.0001 || positionMagnitude < 0.0001) {
        qDebug("ZMOffscreenAnnotationHintController: Vector too small: targetMag=%.3f posMag=%.3f", targetMagnitude,
               positionMagnitude);
        return false;
    }
    const double dot = targetVector.x() * fromCenter.x() + targetVector.y() * fromCenter.y();
    const double cosine = dot / (targetMagnitude * positionMagnitude);
    // A cosine of 0.5 is 60 degrees, so the badge must lie less than 60 degrees off the target's
    // direction as seen from the centre.
    if (cosine <= 0.5) {
        qDebug("ZMOffscreenAnnotationHintController: Vectors not aligned: cosAngle=%.3f (dot=%.1f, targetMag=%.1f, posMag=%.1f)",
               cosine, dot, targetMagnitude, positionMagnitude);
        return false;
    }
    return true;
}

void ZMOffscreenAnnotationHintController::updateIndicatorAnimated(bool animated)
{
    if (!m_mapView || !m_target) {
        m_arrow->hideAnimated(animated);
        return;
    }
    if (!m_target->isValid())
        return;
    const MapModel *model = m_mapView->model();
    const QPointF point = model->viewPointForCoordinate(*m_target);
    const QRectF bounds(QPointF(0, 0), model->viewSize());
    if (bounds.contains(point)) {
        m_arrow->hideAnimated(false);
        return;
    }
    // The target is out of sight, but the badge shows just during interaction or a hint.
    if (!m_userInteracting && !m_pendingHintPulse) {
        m_arrow->hideAnimated(animated);
        return;
    }
    // Set before showAtPoint, which reads the badge's size to centre it and its class to choose
    // the opacity.
    m_arrow->setDistanceClass(MapGeometry::metersBetweenCoordinates(model->centerCoordinate(), *m_target) > kFarMeters ? 1 : 0);
    const QPointF center = bounds.center();
    const QPointF v = point - center;
    // The unrotated arrow points up, while atan2 gives 0 for right, hence the quarter turn. A
    // target straight above has -π/2 and so ends at 0; one to the right ends at π/2.
    m_arrow->setAngleRadians(std::atan2(v.y(), v.x()) + std::numbers::pi / 2);
    const QRectF inset = bounds.adjusted(kEdgeInset, kEdgeInset, -kEdgeInset, -kEdgeInset);
    const double infinity = std::numeric_limits<double>::infinity();
    // The factor that shrinks the centre-to-target vector until it meets the inset edge; the
    // smaller of the two axes is met first. In an 800 × 600 view with an inset of 40, a target at
    // (1200, 500) gives v = (800, 200), sx = 360/800 = 0.45 and sy = 260/200 = 1.3, so the badge
    // goes to (760, 390). An offset of 5 pixels or less gives infinity, which leaves the choice to
    // the other axis and avoids dividing by almost zero.
    const double sx = std::fabs(v.x()) > 5 ? ((v.x() > 0 ? inset.right() : inset.left()) - center.x()) / v.x() : infinity;
    const double sy = std::fabs(v.y()) > 5 ? ((v.y() > 0 ? inset.bottom() : inset.top()) - center.y()) / v.y() : infinity;
    const double s = std::min(sx, sy);
    // Catches a view narrower or lower than two insets, where the factor turns negative or zero,
    // and one so small that both offsets are within 5 pixels. Writing it as !(s > 0) also catches
    // NaN.
    if (!(s > 0) || !std::isfinite(s)) {
        m_arrow->hideAnimated(false);
        return;
    }
    // Like the distance class, this changes size and opacity, so it has to come before
    // showAtPoint.
    m_arrow->setEmphasized(m_pendingHintPulse);
    m_arrow->showAtPoint(center + s * v, animated);
}
