/*
 * Derives one item size for the grid from the zoom value, the text height and the available width,
 * and works out columns, cell size and item frame from it. setZoomValue and setSizeDelta end in
 * updateItemSize, whose result, m_itemSize, the later queries read. A new width recomputes that
 * size only while zoomed to fit; otherwise it counts from the next setZoomValue or setSizeDelta.
 */
#include "photos/ZMImagesCollectionViewLayout.h"

#include "photos/ZMImagesCollectionViewItem.h"

#include <algorithm>
#include <cmath>

namespace {
// Zoom values this close to 1 (a float's step below and above) mean "fill the width".
constexpr double kFitLower = 0.9999998807907104;
constexpr double kFitUpper = 1.0000001192092896;
constexpr double kSmallestSide = 64;
constexpr double kSideRange = 448; // 64 .. 512
constexpr int kLastStep = 27;      // 28 steps
constexpr double kMinimumItemWidth = 110;
constexpr double kMinimumItemHeight = 60;
constexpr double kPictureMargin = 6;
} // namespace

bool ZMImagesCollectionViewLayout::isZoomToFit(double zoomValue)
{
    return zoomValue > kFitLower && zoomValue < kFitUpper;
}

double ZMImagesCollectionViewLayout::pictureSide(double zoomValue, bool zoomToFit, double availableWidth)
{
    if (zoomToFit)
        return std::max(availableWidth, kSmallestSide);
    // std::round rounds half away from zero, as both steps require.
    const double step = std::round(zoomValue * kLastStep);
    // Rounding to a step first gives nearby zoom values the same side: 0.25 is 6.75, so step 7,
    // and 7 / 27 * 448 + 64 = 180.1 gives 180.
    return std::round(step / kLastStep * kSideRange + kSmallestSide);
}

ZMImagesCollectionViewLayout::ZMImagesCollectionViewLayout()
{
    updateItemSize();
}

void ZMImagesCollectionViewLayout::setZoomValue(double zoomValue)
{
    m_zoomValue = zoomValue;
    m_zoomToFit = isZoomToFit(zoomValue);
    updateItemSize();
}

void ZMImagesCollectionViewLayout::setSizeDelta(double sizeDelta)
{
    m_sizeDelta = sizeDelta;
    updateItemSize();
}

void ZMImagesCollectionViewLayout::setViewWidth(double boundsWidth, double scrollInsetsLeftRight)
{
    m_boundsWidth = boundsWidth;
    m_scrollInsets = scrollInsetsLeftRight;
    if (shouldInvalidateLayoutForBoundsChange())
        invalidateLayout();
}

double ZMImagesCollectionViewLayout::availableWidth() const
{
    const QMarginsF inset = sectionInset();
    return m_boundsWidth - m_scrollInsets - (inset.left() + inset.right());
}

void ZMImagesCollectionViewLayout::invalidateLayout()
{
    if (m_zoomToFit)
        updateItemSize();
}

void ZMImagesCollectionViewLayout::updateItemSize()
{
    const double available = availableWidth();
    const double side = pictureSide(m_zoomValue, m_zoomToFit, available);
    // The available width caps the item, but in a grid narrower than 110 the minimum wins. Zoomed
    // to fit, the cap removes the margin again, so the item is exactly as wide as the row.
    const double width = std::max(kMinimumItemWidth, std::min(side + kPictureMargin, available));
    const double height = std::max(kMinimumItemHeight, m_sizeDelta + side);
    m_itemSize = QSizeF(width, height);
}

double ZMImagesCollectionViewLayout::thumbnailDimension() const
{
    return std::max({m_itemSize.width(), m_itemSize.height(), 50.0});
}

int ZMImagesCollectionViewLayout::columnCount() const
{
    const double available = std::max(0.0, availableWidth());
    // n items need n * width + (n - 1) * 3 points, hence the spacing added on both sides of the
    // division: (994 + 3) / (186 + 3) = 5.3 gives 5 columns.
    const double width = m_itemSize.width();
    // As many items as fit with the minimum spacing between them; always at least one.
    const int columns = int(std::floor((available + minimumInteritemSpacing) / (width + minimumInteritemSpacing)));
    return std::max(1, columns);
}

QSize ZMImagesCollectionViewLayout::gridSize() const
{
    const int columns = columnCount();
    const double available = std::max(0.0, availableWidth());
    // Rounding down keeps the columns within the row: 5 cells of 198 take 990 of 994 points, while
    // 5 of 199 would need 995.
    const double cell = std::max(m_itemSize.width(), std::floor(available / columns));
    return QSize(int(std::ceil(cell)), int(std::ceil(m_itemSize.height() + minimumLineSpacing)));
}

double ZMImagesCollectionViewLayout::drawnItemHeight() const
{
    // The item's picture is as high as the item less sizeDelta, and no wider than the item.
    const double picture = std::max(0.0, std::min(m_itemSize.width(), m_itemSize.height() - m_sizeDelta));
    // Two label lines are reserved even for a short name: a 180 picture with sizeDelta 23 makes a
    // 203 item, yet 180 + 1 + 28 = 209 is returned.
    const double name = ZMImagesCollectionViewItem::kLabelTop + 2 * ZMImagesCollectionViewItem::kLabelLineHeight;
    return std::max(m_itemSize.height(), picture + name);
}

QRectF ZMImagesCollectionViewLayout::itemFrame(const QRect &cell) const
{
    return QRectF(cell.left() + std::floor((cell.width() - m_itemSize.width()) / 2), cell.top() + itemTop, m_itemSize.width(),
                  drawnItemHeight());
}

std::optional<int> ZMImagesCollectionViewLayout::nextItemIndex(int currentIndex, int dx, int itemCount)
{
    if (dx != 1 && dx != -1)
        return std::nullopt;
    const int next = currentIndex + dx;
    // The current index is tested too, since -1 with dx 1 would otherwise yield item 0.
    if (currentIndex < 0 || currentIndex >= itemCount || next < 0 || next >= itemCount)
        return std::nullopt;
    return next;
}
