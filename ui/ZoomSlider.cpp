/*
 * Paints a slider in three layers: the whole track, the filled part over it, then the style's
 * handle on top. filledWidth() sets the length of the second layer from the value's place in the
 * range.
 */
#include "ui/ZoomSlider.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

ZoomSlider::ZoomSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {}

double ZoomSlider::filledWidth(int controlWidth, int value, int minimum, int maximum)
{
    // An empty range would divide by zero below.
    if (maximum <= minimum)
        return 0;
    // For a width of 108, a range of 0 to 100 and a value of 25: 100 * 25 / 100 = 25 pixels.
    return (controlWidth - 8) * double(value - minimum) / double(maximum - minimum);
}

void ZoomSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double barHeight = 3;
    const double y = (bounds.height() - barHeight) / 2 + bounds.y();
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.1f);
    QColor filled = palette().color(QPalette::WindowText);
    filled.setAlphaF(0.26f);
    QPainterPath trackPath;
    trackPath.addRoundedRect(QRectF(bounds.x(), y, bounds.width(), barHeight), 2, 2);
    painter.fillPath(trackPath, track);
    const double fill = filledWidth(width(), value(), minimum(), maximum());
    if (fill > 0) {
        QPainterPath fillPath;
        fillPath.addRoundedRect(QRectF(bounds.x(), y, fill, barHeight), 2, 2);
        painter.fillPath(fillPath, filled);
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Restricts the style to the handle, so that its groove doesn't cover the bar.
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
