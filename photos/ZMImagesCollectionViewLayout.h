#pragma once
// ZMImagesCollectionViewLayout: the flow layout of the photo grid, without a view. It turns the zoom
// value (0..1, the slider and pinch position) into a square picture side that grows in 28 fixed steps
// from 64 to 512 points, adds the height the item variant needs for its text lines (`sizeDelta`),
// and at full zoom fills the grid's width with one column that follows every width change.
//
// The grid view (a QListView in icon mode) takes its uniform grid size from `gridSize()`, so items
// spread over a row as a flow layout spreads them; arrow keys that would leave a row go on in index
// order (`nextItemIndex`). The grid has one section and no headers, so there is no drawing order to
// keep.

#include <QMarginsF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

class ZMImagesCollectionViewLayout
{
public:
    // Spacing (points) between items of a row and between rows, and the inset around all items.
    static constexpr double minimumInteritemSpacing = 3;
    static constexpr double minimumLineSpacing = 5;
    static QMarginsF sectionInset() { return QMarginsF(3, 5, 3, 5); }
    // Items sit this far below the top of their grid cell (half the spacing between rows).
    static constexpr double itemTop = 3;

    // Picture side (points) for a zoom value; `availableWidth` (points) only counts when zoomed to fit.
    // Zoom values outside 0..1 are not clamped here: 1.1 gives 562.
    static double pictureSide(double zoomValue, bool zoomToFit, double availableWidth);
    // True exactly for 1 ± 2^-23 (exclusive).
    static bool isZoomToFit(double zoomValue);

    ZMImagesCollectionViewLayout();

    double zoomValue() const { return m_zoomValue; }
    // Stores the value, derives zoomToFit and recomputes the item size.
    void setZoomValue(double zoomValue);
    // Height (points) added below the picture for the item's text lines (23, 55 or 69 by variant).
    double sizeDelta() const { return m_sizeDelta; }
    void setSizeDelta(double sizeDelta);
    bool zoomToFit() const { return m_zoomToFit; }
    // Stores the flag only; nothing is recomputed.
    void setZoomToFit(bool zoomToFit) { m_zoomToFit = zoomToFit; }

    // The grid's bounds width and the scroll view's left + right content insets (points).
    void setViewWidth(double boundsWidth, double scrollInsetsLeftRight = 0);
    double availableWidth() const;

    // Whether a change of the view's bounds must invalidate the layout: only while zoomed to fit.
    bool shouldInvalidateLayoutForBoundsChange() const { return m_zoomToFit; }
    // An invalidation recomputes the item size while zoomed to fit, else changes nothing.
    void invalidateLayout();

    QSizeF itemSize() const { return m_itemSize; }
    // The side (points) to request thumbnails in: the larger of the item's width and height, at least 50.
    double thumbnailDimension() const;

    // The uniform cell of the grid (device-independent pixels): the row's free width shared between
    // its items, so that items spread over the row, plus the spacing between rows.
    QSize gridSize() const;
    // The height (points) an item of the current size draws: the name's second line reaches below
    // the plain item, whose height below the picture holds one line.
    double drawnItemHeight() const;
    // Where an item of the current size draws in a grid cell: centred across it, `itemTop` below
    // its top, as high as it draws.
    QRectF itemFrame(const QRect &cell) const;
    int columnCount() const;

    // The item a left (dx = -1) or right (dx = 1) arrow goes to when the view finds none in the row:
    // the next or previous item in index order, if any.
    static std::optional<int> nextItemIndex(int currentIndex, int dx, int itemCount);

private:
    void updateItemSize();

    double m_zoomValue = 0.25;
    double m_sizeDelta = 34;
    bool m_zoomToFit = false;
    double m_boundsWidth = 0;
    double m_scrollInsets = 0;
    QSizeF m_itemSize;
};
