/*
 * Stores three drawing flags and paints from them; each setter schedules a repaint, and paintEvent
 * reads the light or dark choice from the palette each time.
 */
#include "ui/ZMHeaderView.h"

#include "ui/ZMToolbarView.h"
#include "util/VKColorUtilities.h"

#include <QPaintEvent>
#include <QPainter>

ZMHeaderView::ZMHeaderView(QWidget *parent) : QWidget(parent) {}

void ZMHeaderView::setDrawsFill(bool flag)
{
    m_drawsFill = flag;
    update();
}

void ZMHeaderView::setDrawsTopBorder(bool flag)
{
    m_drawsTopBorder = flag;
    update();
}

void ZMHeaderView::setDrawsBottomBorder(bool flag)
{
    m_drawsBottomBorder = flag;
    update();
}

QColor ZMHeaderView::fillColor(bool dark)
{
    return ZMToolbarView::fillColor(dark);
}

QColor ZMHeaderView::borderColor(bool dark)
{
    static const QColor light = QColor::fromRgbF(0.79f, 0.79f, 0.79f, 1.0f);
    static const QColor darkColor = QColor::fromRgbF(0.137f, 0.137f, 0.137f, 1.0f);
    return dark ? darkColor : light;
}

// The pen is 1 logical pixel wide. At ratio 1, a line centred on 0.5 covers exactly the first row.
// At ratio 2, a line centred on 0 covers two device rows, one of them outside the widget and
// clipped, so one fine row remains.
qreal ZMHeaderView::borderInset(qreal devicePixelRatio)
{
    return devicePixelRatio == 1.0 ? 0.5 : 0.0;
}

void ZMHeaderView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const bool dark = vk_isDarkAppearance(palette());
    if (m_drawsFill)
        painter.fillRect(event->rect() & rect(), fillColor(dark));
    if (!m_drawsTopBorder && !m_drawsBottomBorder)
        return;
    const qreal inset = borderInset(devicePixelRatioF());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(borderColor(dark), 1.0));
    const qreal w = width();
    if (m_drawsTopBorder)
        painter.drawLine(QLineF(0, inset, w, inset));
    if (m_drawsBottomBorder)
        painter.drawLine(QLineF(0, height() - inset, w, height() - inset));
}
