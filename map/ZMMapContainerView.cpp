/*
 * Takes photo and waypoint drags over the map and hands an accepted drop to the delegate. The Qt
 * drag handlers pass mime data, source and position to dragOver(), dragLeft() and drop(), which
 * keep the mark in step with the verdict of dropKind(). The mark is a kind and a point that
 * showMark() and hideMark() change and a full-size overlay child reads back when it paints. The
 * verdict is worked out afresh at the drop, so nothing remembered from earlier moves decides it.
 */
#include "map/ZMMapContainerView.h"

#include "model/Image.h"
#include "model/WayPoint.h"
#include "model/ZMImagesDraggingSource.h"
#include "model/ZMWayPointsDraggingSource.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {

// Draws the drop mark over the provider's view; never takes the mouse.
class DropMarkOverlay : public QWidget
{
public:
    explicit DropMarkOverlay(ZMMapContainerView *container) : QWidget(container), m_container(container)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QPointF at = m_container->markPosition();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_container->shownMark() == ZMMapContainerView::DropKind::Images) {
            // Cross-hairs: a dark line with a light halo so it shows on any map.
            for (const auto &[colour, width] : {std::pair{QColor(255, 255, 255, 220), 4.0}, std::pair{QColor(20, 20, 20), 1.5}}) {
                // The wide light pass goes first and the narrow dark one over it: widths 4 and 1.5
                // leave 1.25 of light on either side. The arms start 4 away from the centre, so
                // the drop point itself stays uncovered.
                painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
                painter.drawLine(at + QPointF(-14, 0), at + QPointF(-4, 0));
                painter.drawLine(at + QPointF(4, 0), at + QPointF(14, 0));
                painter.drawLine(at + QPointF(0, -14), at + QPointF(0, -4));
                painter.drawLine(at + QPointF(0, 4), at + QPointF(0, 14));
                painter.drawEllipse(at, 8, 8);
            }
        } else if (m_container->shownMark() == ZMMapContainerView::DropKind::WayPoints) {
            // A pointing mark: a teardrop whose tip is the drop point.
            QPainterPath drop;
            drop.moveTo(at);
            drop.cubicTo(at + QPointF(-4, -8), at + QPointF(-9, -12), at + QPointF(-9, -18));
            // The left curve has ended at (x-9, y-18), the 180 degree point of this circle of
            // radius 9. Qt counts angles anticlockwise, so a sweep of -180 runs over the top to
            // (x+9, y-18), where the right curve takes over.
            drop.arcTo(QRectF(at.x() - 9, at.y() - 27, 18, 18), 180, -180);
            drop.cubicTo(at + QPointF(9, -12), at + QPointF(4, -8), at);
            painter.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
            painter.setBrush(QColor(0, 122, 255));
            painter.drawPath(drop);
            painter.setBrush(Qt::white);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(at + QPointF(0, -18), 3, 3);
        }
    }

private:
    ZMMapContainerView *m_container;
};

// The view of a drag's source: the source itself when it is a widget (view controllers are
// widgets here too); nullptr otherwise.
QWidget *sourceView(QObject *source)
{
    return qobject_cast<QWidget *>(source);
}

} // namespace

ZMMapContainerView::ZMMapContainerView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    m_overlay = new DropMarkOverlay(this);
}

ZMMapContainerView::~ZMMapContainerView() = default;

ZMMapContainerView::DropKind ZMMapContainerView::dropKind(const QMimeData *data, QObject *source) const
{
    if (!data)
        return DropKind::None;
    DropKind kind = DropKind::None;
    // The image format is tested first and settles the matter: data with both formats counts as
    // photos, and if the source has none to give, waypoints are not tried instead.
    if (data->hasFormat(Image::PasteboardType)) {
        ZMImagesDraggingSource *images = ZMImagesDraggingSource::from(source);
        if (images && !images->draggedImages().isEmpty())
            kind = DropKind::Images;
    } else if (data->hasFormat(WayPoint::PasteboardType)) {
        ZMWayPointsDraggingSource *wayPoints = ZMWayPointsDraggingSource::from(source);
        if (wayPoints && !wayPoints->draggedWayPoints().isEmpty())
            kind = DropKind::WayPoints;
    }
    if (kind == DropKind::None)
        return kind;
    // Only from this window.
    QWidget *view = sourceView(source);
    if (!view || view->window() != window())
        return DropKind::None;
    return kind;
}

bool ZMMapContainerView::dragOver(const QMimeData *data, QObject *source, const QPointF &position)
{
    const DropKind kind = dropKind(data, source);
    if (kind == DropKind::None) {
        hideMark();
        return false;
    }
    showMark(kind, position);
    return true;
}

void ZMMapContainerView::dragLeft()
{
    hideMark();
}

bool ZMMapContainerView::drop(const QMimeData *data, QObject *source, const QPointF &position)
{
    // Hidden before the checks and the delegate call, so no way out of this method leaves a mark
    // on the map.
    hideMark();
    const DropKind kind = dropKind(data, source);
    if (!m_delegate || kind == DropKind::None)
        return false;
    // mapTo() is given whole pixels, so the part lost to rounding is added back. With the
    // container at (200, 50) in the window, (10.6, 20.25) rounds to (11, 20), maps to (211, 70)
    // and, with (-0.4, 0.25) added, becomes (210.6, 70.25).
    const QPointF windowPoint = mapTo(window(), position.toPoint()) + (position - position.toPoint());
    if (kind == DropKind::Images)
        return m_delegate->imagesWereDropped(this, windowPoint, ZMImagesDraggingSource::from(source)->draggedImages());
    return m_delegate->wayPointsWereDropped(this, windowPoint, ZMWayPointsDraggingSource::from(source)->draggedWayPoints());
}

void ZMMapContainerView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!dragOver(event->mimeData(), event->source(), event->position())) {
        event->ignore();
        return;
    }
    // The modifier keys never change the operation.
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void ZMMapContainerView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!dragOver(event->mimeData(), event->source(), event->position())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void ZMMapContainerView::dragLeaveEvent(QDragLeaveEvent *event)
{
    dragLeft();
    event->accept();
}

void ZMMapContainerView::dropEvent(QDropEvent *event)
{
    if (drop(event->mimeData(), event->source(), event->position())) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ZMMapContainerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

void ZMMapContainerView::childEvent(QChildEvent *event)
{
    // Adding the overlay in the constructor also arrives here, before m_overlay is set, hence the
    // null test below. With no mark shown nothing is raised, as showMark() raises the overlay
    // itself.
    QWidget::childEvent(event);
    // The mark stays above a provider's view added later.
    if (event->added() && m_overlay && event->child() != m_overlay && m_mark != DropKind::None)
        m_overlay->raise();
}

// The fields are set before update(), because the overlay's paintEvent() reads them from the
// container; raise() puts the overlay above a provider's view added since.
void ZMMapContainerView::showMark(DropKind kind, const QPointF &position)
{
    m_mark = kind;
    m_markPosition = position;
    m_overlay->setGeometry(rect());
    m_overlay->raise();
    m_overlay->show();
    m_overlay->update();
}

void ZMMapContainerView::hideMark()
{
    m_mark = DropKind::None;
    m_overlay->hide();
}
