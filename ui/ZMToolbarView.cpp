/*
 * Fills the exposed part of the widget with one of two fixed greys, chosen from the palette at
 * each paint, so a changed appearance shows with the next repaint.
 */
#include "ui/ZMToolbarView.h"

#include "util/VKColorUtilities.h"

#include <QPaintEvent>
#include <QPainter>

ZMToolbarView::ZMToolbarView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QColor ZMToolbarView::fillColor(bool dark)
{
    static const QColor light = QColor::fromRgbF(0.925f, 0.925f, 0.925f, 1.0f);
    static const QColor darkColor = QColor::fromRgbF(0.275f, 0.275f, 0.275f, 1.0f);
    return dark ? darkColor : light;
}

void ZMToolbarView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect() & rect(), fillColor(vk_isDarkAppearance(palette())));
}
