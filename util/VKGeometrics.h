#pragma once
// The size a text needs when laid out in a box: wrapped at word boundaries (a word longer than the
// width is broken anywhere), lines laid out while they fit the height. Used, for example, to wrap
// and cut the photo names under the thumbnails. Sizes are in the font's units (pixels).

#include <QFont>
#include <QSizeF>
#include <QString>

// The used size within width x height; the empty text measures 0 x 0.
QSizeF vk_sizeForWidth(const QString &text, qreal width, qreal height, const QFont &font);
// The height needed at the width, the height open.
qreal vk_heightForWidth(const QString &text, qreal width, const QFont &font);
// The width needed at the height, the width open (each paragraph on one line).
qreal vk_widthForHeight(const QString &text, qreal height, const QFont &font);
