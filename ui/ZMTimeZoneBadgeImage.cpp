/*
 * Draws the globe badges as vector shapes and keeps each finished pixmap for the life of the
 * program, so a repeated request costs one lookup. It also holds the one shared presenter, handed
 * out by reference so that it can be both installed and called through the same function; it
 * starts empty, and an empty std::function throws when called.
 */
#include "ui/ZMTimeZoneBadgeImage.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

QPixmap zm_timeZoneBadgePixmap(const QString &name, int side, const QColor &color)
{
    const bool off = name == QLatin1String("ZMTimezoneWorldOffTemplate");
    if (!off && name != QLatin1String("ZMTimezoneWorldTemplate"))
        return {};
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(name, QString::number(side), QString::number(color.rgba()));
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At side 14 the pen is about 1.17 wide. The globe is inset by a full pen, so its outline,
    // reaching half a pen outward, is not clipped.
    const qreal pen = qMax<qreal>(1.0, side / 12.0);
    painter.setPen(QPen(color, pen));
    painter.setBrush(Qt::NoBrush);
    const QRectF globe(pen, pen, side - 2 * pen, side - 2 * pen);
    painter.drawEllipse(globe);
    // Meridian and equator, and two parallels.
    painter.drawEllipse(QRectF(globe.center().x() - globe.width() / 4, globe.top(), globe.width() / 2, globe.height()));
    painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
    const qreal dy = globe.height() / 4;
    // The parallels lie half a radius from the centre, where a circle's edge is about 0.067 of its
    // width further in; 0.07 plus one unit keeps their ends inside the outline.
    const qreal dx = globe.width() * 0.07;
    painter.drawLine(QPointF(globe.left() + dx + 1, globe.center().y() - dy), QPointF(globe.right() - dx - 1, globe.center().y() - dy));
    painter.drawLine(QPointF(globe.left() + dx + 1, globe.center().y() + dy), QPointF(globe.right() - dx - 1, globe.center().y() + dy));
    if (off) {
        // A slash across, with a gap cut out around it.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode erases whatever the pen's colour. A gap 3 pens wide under a slash of 1.2
        // leaves 0.9 pen free on each side.
        painter.setPen(QPen(Qt::transparent, pen * 3));
        painter.drawLine(QPointF(1, 1), QPointF(side - 1, side - 1));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(color, pen * 1.2));
        painter.drawLine(QPointF(1, 1), QPointF(side - 1, side - 1));
    }
    painter.end();
    cache.insert(key, pixmap);
    return pixmap;
}

ZMTimeZoneBadgePopoverPresenter &zm_timeZoneBadgePopoverPresenter()
{
    static ZMTimeZoneBadgePopoverPresenter presenter;
    return presenter;
}
