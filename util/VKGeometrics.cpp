/*
 * Measures text by laying it out line by line without painting it. The two one-dimensional
 * functions call vk_sizeForWidth with the other dimension left practically open.
 */
#include "util/VKGeometrics.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <limits>

namespace {

// Larger widths overflow the text engine's fixed-point coordinates; nothing real is this wide.
constexpr qreal kOpenDimension = 1e7;

} // namespace

QSizeF vk_sizeForWidth(const QString &text, qreal width, qreal height, const QFont &font)
{
    if (text.isEmpty())
        return QSizeF(0, 0);
    const qreal lineWidth = qBound<qreal>(0, width, kOpenDimension);
    // "\r\n" comes first so that it counts as one break; otherwise "a\r\nb" would gain an empty
    // paragraph in the middle.
    static const QRegularExpression paragraphBreak(QStringLiteral("\r\n|[\r\n\u2029\u2028]"));
    const QStringList paragraphs = text.split(paragraphBreak);

    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qreal usedWidth = 0;
    qreal usedHeight = 0;
    bool full = false;
    for (const QString &paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before height and natural width are read, as this is what
            // fills the line with text.
            line.setLineWidth(lineWidth);
            // A line that would pass the height is left out whole: with lines of 15 and a height
            // of 40, two fit and the result is 30.
            if (usedHeight + line.height() > height) {
                full = true;
                break;
            }
            usedHeight += line.height();
            usedWidth = qMax(usedWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        if (full)
            break;
    }
    return QSizeF(usedWidth, usedHeight);
}

qreal vk_heightForWidth(const QString &text, qreal width, const QFont &font)
{
    return vk_sizeForWidth(text, width, std::numeric_limits<float>::max(), font).height();
}

qreal vk_widthForHeight(const QString &text, qreal height, const QFont &font)
{
    // This width is cut to kOpenDimension by the bound in vk_sizeForWidth.
    return vk_sizeForWidth(text, std::numeric_limits<float>::max(), height, font).width();
}
