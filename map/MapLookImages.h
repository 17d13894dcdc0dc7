#pragma once

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QtMath>

// The pictures of map markers, drawn once per look and then copied onto the map: a look is what
// decides the picture (its size, pixel ratio, colours, label), and `draw` paints it into a
// transparent image of the look's size. `images` is a cache of the main thread, emptied when it
// reaches `limit` looks.
template <class Look, class Draw>
QImage cachedLookImage(QHash<Look, QImage> &images, qsizetype limit, const Look &look, Draw draw)
{
    if (auto it = images.constFind(look); it != images.cend())
        return *it;
    if (images.size() >= limit)
        images.clear();
    const QSize pixels(qCeil(look.size.width() * look.pixelRatio), qCeil(look.size.height() * look.pixelRatio));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(look.pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(&painter);
    painter.end();
    images.insert(look, image);
    return image;
}
