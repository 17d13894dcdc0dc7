#include "map/MapAnnotationView.h"

#include "map/MapView.h"

#include <QPainter>
#include <QWidget>

MapAnnotationView::MapAnnotationView(const MapAnnotationPtr &annotation, const QString &reuseIdentifier)
    : m_annotation(annotation), m_reuseIdentifier(reuseIdentifier)
{
}

MapAnnotationView::~MapAnnotationView()
{
    delete m_left.data();
    delete m_right.data();
    delete m_detail.data();
}

void MapAnnotationView::setAnnotation(const MapAnnotationPtr &annotation)
{
    m_annotation = annotation;
    setNeedsDisplay();
}

void MapAnnotationView::setSize(const QSizeF &size)
{
    m_size = size;
    setNeedsDisplay();
}

void MapAnnotationView::setCenterOffset(const QPointF &offset)
{
    m_centerOffset = offset;
    setNeedsDisplay();
}

QPointF MapAnnotationView::anchorPoint() const
{
    return {m_size.width() / 2 - m_centerOffset.x(), m_size.height() / 2 - m_centerOffset.y()};
}

void MapAnnotationView::setSelected(bool selected, bool)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setNeedsDisplay();
}

void MapAnnotationView::setAlpha(double alpha)
{
    if (alpha == m_alpha)
        return;
    m_alpha = alpha;
    setNeedsDisplay();
}

void MapAnnotationView::setImage(const QImage &image)
{
    m_image = image;
    if (!image.isNull())
        m_size = image.deviceIndependentSize();
    setNeedsDisplay();
}

void MapAnnotationView::setMarkerTintColor(const QColor &color)
{
    m_markerTintColor = color;
    setNeedsDisplay();
}

void MapAnnotationView::setDragState(DragState state, bool)
{
    m_dragState = state;
    setNeedsDisplay();
}

void MapAnnotationView::replaceAccessory(QPointer<QWidget> &slot, QWidget *widget)
{
    if (slot == widget)
        return;
    delete slot.data();
    slot = widget;
    if (widget)
        widget->hide();
    setNeedsDisplay();
}

void MapAnnotationView::setLeftCalloutAccessoryView(QWidget *widget)
{
    replaceAccessory(m_left, widget);
}

void MapAnnotationView::setRightCalloutAccessoryView(QWidget *widget)
{
    replaceAccessory(m_right, widget);
}

void MapAnnotationView::setDetailCalloutAccessoryView(QWidget *widget)
{
    replaceAccessory(m_detail, widget);
}

void MapAnnotationView::prepareForReuse()
{
    m_selected = false;
    m_highlighted = false;
    m_dragState = DragStateNone;
    m_alpha = 1;
}

void MapAnnotationView::setNeedsDisplay()
{
    emit needsDisplay();
}

void MapAnnotationView::paint(QPainter *painter)
{
    const QRectF bounds(QPointF(0, 0), m_size);
    if (!m_image.isNull()) {
        painter->drawImage(bounds, m_image);
        return;
    }
    // A round marker; a cluster shows how many it holds.
    const QColor tint = m_markerTintColor.isValid() ? m_markerTintColor : QColor(220, 50, 47);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Qt::white, 2));
    painter->setBrush(m_selected ? tint.darker(120) : tint);
    painter->drawEllipse(bounds.adjusted(1, 1, -1, -1));
    if (m_annotation && m_annotation->isCluster()) {
        QFont font = painter->font();
        font.setBold(true);
        font.setPixelSize(static_cast<int>(m_size.height() * 0.38));
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(bounds, Qt::AlignCenter, m_annotation->title());
    }
}
