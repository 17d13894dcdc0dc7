/*
 * Holds the state with which a map shows one annotation and paints its default look: the image
 * when one is set, otherwise a round marker. The setters that change the look emit needsDisplay,
 * and the map answers by painting again. For a marker, paint() gathers what decides its look in a
 * MarkerLook, which is the key to a cache of drawn images shared by all views; scaled, turned,
 * empty or very large markers are drawn directly.
 */
#include "map/MapAnnotationView.h"

#include "map/MapLookImages.h"
#include "map/MapView.h"

#include <QHash>
#include <QPainter>
#include <QtMath>
#include <QWidget>

MapAnnotationView::MapAnnotationView(const MapAnnotationPtr &annotation, const QString &reuseIdentifier)
    : m_annotation(annotation), m_reuseIdentifier(reuseIdentifier)
{
}

MapAnnotationView::~MapAnnotationView()
{
    // The slots are QPointers: a widget that was already destroyed elsewhere reads as null here,
    // and deleting null does nothing.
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
    // The view's centre lies at the annotation's point plus the offset, so the point lies at the
    // centre minus the offset. With size 28 x 28 and offset (0, -14) it is (14, 28), the middle of
    // the lower edge.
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
    // The size follows the image in points, not pixels: 64 x 64 pixels at a pixel ratio of 2 give
    // 32 x 32. A null image brings the round marker back at the last size.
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
    // Without this test, setting the same widget again would delete it and then keep it.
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
    // The fields are set directly, so no repaint is asked for and no overridden setter runs. Size,
    // image, tint and accessories stay as the last user left them.
    m_selected = false;
    m_highlighted = false;
    m_dragState = DragStateNone;
    m_alpha = 1;
}

void MapAnnotationView::setNeedsDisplay()
{
    emit needsDisplay();
}

namespace {

// The default markers look alike (a tint, a size, a cluster's count), so each look is drawn
// once and copied after that: a map in motion repaints hundreds of them per frame.
struct MarkerLook
{
    // Whatever drawMarker() reads has to be a field here and part of qHash(); otherwise two
    // different looks would share one image.
    QSizeF size;
    QRgb fill = 0;
    QString label;
    QString fontKey; // of the label's font (a font itself is not kept past the application)
    qreal pixelRatio = 1;
    friend bool operator==(const MarkerLook &, const MarkerLook &) = default;
};

size_t qHash(const MarkerLook &look, size_t seed = 0)
{
    return qHashMulti(seed, look.size.width(), look.size.height(), look.fill, look.label, look.fontKey, look.pixelRatio);
}

void drawMarker(QPainter *painter, const MarkerLook &look, const QFont &font)
{
    const QRectF bounds(QPointF(0, 0), look.size);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Qt::white, 2));
    painter->setBrush(QColor::fromRgba(look.fill));
    // The 2 wide pen straddles the ellipse's edge, so an inset of 1 keeps the whole outline inside
    // the bounds.
    painter->drawEllipse(bounds.adjusted(1, 1, -1, -1));
    if (!look.label.isNull()) {
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(bounds, Qt::AlignCenter, look.label);
    }
}

QImage markerImage(const MarkerLook &look, const QFont &font)
{
    static QHash<MarkerLook, QImage> images; // main thread only
    return cachedLookImage(images, 2048, look, [&](QPainter *painter) { drawMarker(painter, look, font); });
}

} // namespace

void MapAnnotationView::paint(QPainter *painter)
{
    const QRectF bounds(QPointF(0, 0), m_size);
    if (!m_image.isNull()) {
        painter->drawImage(bounds, m_image);
        return;
    }
    // A round marker; a cluster shows how many it holds.
    const QColor tint = m_markerTintColor.isValid() ? m_markerTintColor : QColor(220, 50, 47);
    MarkerLook look;
    QFont font;
    look.size = m_size;
    // A factor of 120 divides the brightness by 1.2: the default tint's 220 becomes about 183.
    look.fill = (m_selected ? tint.darker(120) : tint).rgba();
    if (m_annotation && m_annotation->isCluster()) {
        look.label = m_annotation->title();
        // Empty instead of null, because a null label is what marks a plain marker.
        if (look.label.isNull())
            look.label = QLatin1String("");
        font = painter->font();
        font.setBold(true);
        // At the default height of 28 this gives 10.64, cut to 10 pixels.
        font.setPixelSize(static_cast<int>(m_size.height() * 0.38));
        look.fontKey = font.key();
    }
    look.pixelRatio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // Copied only where no scaling or turning would blur the copy.
    if (painter->transform().type() > QTransform::TxTranslate || m_size.isEmpty() || m_size.width() > 256
        || m_size.height() > 256) {
        drawMarker(painter, look, font);
        return;
    }
    // On whole device pixels: a copy, never a resampling.
    const QTransform &transform = painter->transform();
    // The shift cancels the fraction of the translation: at dx = 100.4 the image is drawn at -0.4
    // and lands on 100.
    painter->drawImage(QPointF(qRound(transform.dx()) - transform.dx(), qRound(transform.dy()) - transform.dy()),
                       markerImage(look, font));
}
