#pragma once
// Pictures for the thumbnail tests.

#include <QImage>
#include <QPainter>

namespace zmtest {

// A landscape picture, red on the left half and blue on the right.
inline QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

} // namespace zmtest
