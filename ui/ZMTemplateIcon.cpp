/*
 * Recolours an SVG by replacing text in its source before rendering, so the ink is fixed when the
 * icon is made and a later palette change needs a new icon.
 */
#include "ui/ZMTemplateIcon.h"

#include "platform/RegularFile.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

QIcon zm_templateIcon(const QString &svgPath, int size)
{
    QFile file;
    if (!RegularFile::open(file, svgPath))
        return {};
    QByteArray svg = file.readAll();
    const QColor ink = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    // Only this exact spelling is replaced; "black" or "#000" would keep its colour.
    svg.replace("#000000", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
        }
        // For size 16, scale 2 gives 32 × 32 pixels shown as 16 × 16.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}
