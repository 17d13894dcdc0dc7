#include <gtest/gtest.h>

#include "photos/ZMImagesCollectionViewLayout.h"

namespace {
// The grid's bounds width that leaves `available` points for items (the section inset is 3 + 3).
double boundsFor(double available)
{
    return available + 6;
}
} // namespace

TEST(ZMImagesCollectionViewLayoutTest, ItemSizesFollowZoomStepsVariantAndWidth)
{
    struct Case {
        double available;
        double zoom;
        double sizeDelta;
        double side;
        QSizeF item;
        bool fit;
    };
    const Case cases[] = {
        {800, 0, 23, 64, {110, 87}, false},
        {800, 0, 55, 64, {110, 119}, false},
        {800, 0, 69, 64, {110, 133}, false},
        {800, 0.02, 23, 81, {110, 104}, false},
        {800, 0.25, 23, 180, {186, 203}, false},
        {800, 0.25, 55, 180, {186, 235}, false},
        {800, 0.25, 69, 180, {186, 249}, false},
        {800, 0.26, 23, 180, {186, 203}, false}, // same step as 0.25
        {800, 0.5, 23, 296, {302, 319}, false},
        {800, 0.75, 23, 396, {402, 419}, false},
        {800, 0.99, 23, 512, {518, 535}, false},
        {800, 0.9999, 23, 512, {518, 535}, false}, // the largest step, not fit
        {800, 1, 23, 800, {800, 823}, true},
        {300, 0.9, 23, 462, {300, 485}, false}, // narrower than the picture: as wide as the grid
        {800, 1.1, 23, 562, {568, 585}, false}, // not clamped here
        {50, 0.5, 23, 296, {110, 319}, false},  // never narrower than 110
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << " zoom " << c.zoom << " delta " << c.sizeDelta);
        ZMImagesCollectionViewLayout layout;
        layout.setViewWidth(boundsFor(c.available));
        layout.setSizeDelta(c.sizeDelta);
        layout.setZoomValue(c.zoom);
        EXPECT_EQ(layout.zoomToFit(), c.fit);
        EXPECT_EQ(ZMImagesCollectionViewLayout::pictureSide(c.zoom, layout.zoomToFit(), layout.availableWidth()), c.side);
        EXPECT_EQ(layout.itemSize(), c.item);
    }
}

TEST(ZMImagesCollectionViewLayoutTest, OnlyFitToWidthFollowsTheWidth)
{
    ZMImagesCollectionViewLayout layout;
    layout.setSizeDelta(23);
    layout.setViewWidth(boundsFor(800));
    layout.setZoomValue(0.25);
    layout.setViewWidth(boundsFor(400));
    EXPECT_FALSE(layout.shouldInvalidateLayoutForBoundsChange());
    EXPECT_EQ(layout.itemSize(), QSizeF(186, 203)); // a fixed step keeps its size

    layout.setZoomValue(1);
    EXPECT_TRUE(layout.shouldInvalidateLayoutForBoundsChange());
    EXPECT_EQ(layout.itemSize(), QSizeF(400, 423));
    layout.setViewWidth(boundsFor(640));
    EXPECT_EQ(layout.itemSize(), QSizeF(640, 663));
    layout.setViewWidth(boundsFor(20)); // never below the smallest picture
    EXPECT_EQ(layout.itemSize(), QSizeF(110, 87));

    // The flag alone recomputes nothing.
    layout.setZoomToFit(false);
    EXPECT_EQ(layout.itemSize(), QSizeF(110, 87));
    EXPECT_EQ(layout.thumbnailDimension(), 110);
}

TEST(ZMImagesCollectionViewLayoutTest, GridCellsSpreadItemsOverTheRow)
{
    ZMImagesCollectionViewLayout layout;
    layout.setSizeDelta(23);
    layout.setViewWidth(boundsFor(800));
    layout.setZoomValue(0.25); // items 186 wide: four fit with spacing 3 (753), five do not (942)
    EXPECT_EQ(layout.columnCount(), 4);
    EXPECT_EQ(layout.gridSize(), QSize(200, 208));

    layout.setViewWidth(boundsFor(100)); // one column, never narrower than an item
    EXPECT_EQ(layout.columnCount(), 1);
    EXPECT_EQ(layout.gridSize().width(), 186);
}

TEST(ZMImagesCollectionViewLayoutTest, ArrowKeysRunOnInIndexOrder)
{
    using L = ZMImagesCollectionViewLayout;
    EXPECT_EQ(L::nextItemIndex(3, 1, 10), 4);  // end of a row: the first item of the next
    EXPECT_EQ(L::nextItemIndex(4, -1, 10), 3);
    EXPECT_EQ(L::nextItemIndex(9, 1, 10), std::nullopt); // the very last item
    EXPECT_EQ(L::nextItemIndex(0, -1, 10), std::nullopt);
    EXPECT_EQ(L::nextItemIndex(3, 2, 10), std::nullopt);
    EXPECT_EQ(L::nextItemIndex(0, 1, 0), std::nullopt);
}
