// Grid items without a photo: where the badges go, when they show, the hover rule, the selection
// outline and what a click hits.
#include "photos/ZMImagesCollectionViewItem.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

using Item = ZMImagesCollectionViewItem;

TEST(ImagesCollectionViewItemTest, OverlayPlacementFollowsTheDrawnPicture)
{
    const struct
    {
        QSizeF picture, frame;
        int h, v;
        bool small;
    } cases[] = {
        {{300, 200}, {200, 200}, 9, 45, false},  // landscape: top and bottom badges move in
        {{200, 300}, {200, 200}, 43, 11, false}, // portrait: left and right badges move in
        {{3000, 2000}, {90, 90}, 4, 21, true},   // S = 60: small
        {{500, 500}, {120, 120}, 8, 10, false},  // square: the frame's insets and growth 4
        {{0, 0}, {200, 200}, 14, 16, false},     // no size: the frame's side, growth at its limit
        {{10, 10}, {99.9, 99.9}, 6, 8, true},    // 99.9 points: small
        {{10, 10}, {100, 100}, 6, 8, false},     // 100 points: badges shown
        {{10, 10}, {180, 180}, 14, 16, false},   // growth stops at 10 ...
        {{10, 10}, {500, 500}, 14, 16, false},   // ... whatever the size
    };
    for (const auto &c : cases) {
        const Item::Overlay overlay = Item::overlayPlacement(c.picture, c.frame);
        EXPECT_EQ(overlay.horizontal, c.h) << c.picture.width() << "x" << c.picture.height() << " in " << c.frame.width();
        EXPECT_EQ(overlay.vertical, c.v) << c.picture.width() << "x" << c.picture.height() << " in " << c.frame.width();
        EXPECT_EQ(overlay.small, c.small) << c.frame.width();
    }
    EXPECT_NEAR(Item::overlayPlacement({300, 200}, {200, 200}).shorterSide, 133.33, 0.01);
}

TEST(ImagesCollectionViewItemTest, VariantsAndHighlightRadius)
{
    const QFont font;
    const struct
    {
        qint64 mode;
        const char *identifier;
        double delta;
        int lines;
    } cases[] = {{0, "ZMImagesCollectionViewItemBasic", 23, 0},
                 {1, "ZMImagesCollectionViewItemExtendedOne", 55, 1},
                 {2, "ZMImagesCollectionViewItemExtendedTwo", 69, 2},
                 {7, "ZMImagesCollectionViewItemBasic", 23, 0}};
    for (const auto &c : cases) {
        const auto item = Item::make(c.mode, font);
        EXPECT_EQ(item->identifier(), QLatin1String(c.identifier));
        EXPECT_EQ(item->itemSizeDelta(), c.delta);
        EXPECT_EQ(item->extraLineCount(), c.lines);
        EXPECT_FALSE(item->isMarked());
    }
    EXPECT_EQ(Item::highlightRadius(20), 3);   // at least 1 + 2
    EXPECT_EQ(Item::highlightRadius(200), 7);  // width / 40 + 2
    EXPECT_EQ(Item::highlightRadius(600), 11); // at most 9 + 2
}

class ItemFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        item = Item::make(0, QFont());
        // Image view 200 x 200 at x = 3; a 200 x 100 picture, its left half transparent.
        item->setSize(QSizeF(206, 223));
        QImage picture(200, 100, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                picture.setPixel(x, y, qRgba(0, 0, 0, 0));
        item->setImage(picture);
    }
    std::shared_ptr<Item> item;
};

TEST_F(ItemFixture, ClicksHitOnlyWhatIsDrawn)
{
    EXPECT_EQ(item->imageViewFrame(), QRectF(3, 0, 200, 200));
    EXPECT_EQ(item->pictureRect(), QRectF(7, 52, 192, 96));
    EXPECT_EQ(item->hitTest({150, 100}), Item::HitPicture);
    EXPECT_EQ(item->hitTest({50, 100}), Item::HitNone);  // a transparent part
    EXPECT_EQ(item->hitTest({100, 20}), Item::HitNone);  // beside the picture
    EXPECT_EQ(item->hitTest({1, 210}), Item::HitNone);   // the background
    item->setSelected(true);
    EXPECT_EQ(item->hitTest({50, 100}), Item::HitPicture); // a selected picture takes every click
    EXPECT_EQ(item->hitTest({100, 20}), Item::HitPicture);
}

TEST_F(ItemFixture, HoverSwapsTheFlagBadgeForItsButton)
{
    EXPECT_FALSE(item->isFlagBadgeVisible());
    item->setIsFlagged(true);
    EXPECT_TRUE(item->isFlagBadgeVisible());
    EXPECT_FALSE(item->isFlagButtonVisible());
    item->setMouseInside(true);
    EXPECT_FALSE(item->isFlagBadgeVisible());
    EXPECT_TRUE(item->isFlagButtonVisible());
    EXPECT_EQ(item->hitTest(item->flagBadgeRect().center()), Item::HitFlagButton);
    item->setMouseInside(false);
    EXPECT_TRUE(item->isFlagBadgeVisible());
    EXPECT_FALSE(item->isFlagButtonVisible());
    // Badges sit inside the drawn picture: the landscape picture's bottom edge is at 148.
    EXPECT_LE(item->flagBadgeRect().bottom(), 148);
    EXPECT_GE(item->flagBadgeRect().left(), item->pictureRect().left());
    // Without a thumbnail every badge goes.
    item->setImage(QImage());
    EXPECT_FALSE(item->isFlagBadgeVisible());
    EXPECT_FALSE(item->isVideoBadgeVisible());
}

TEST_F(ItemFixture, SelectionOutlineFollowsSelectionAndHighlightState)
{
    const struct
    {
        bool selected;
        int state;
        bool drawn;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 2, false}, {false, 1, true}, {false, 3, false}};
    for (const auto &c : cases) {
        item->setSelected(c.selected);
        item->setHighlightState(c.state);
        EXPECT_EQ(item->drawHighlight(), c.drawn) << c.selected << " " << c.state;
    }
}

TEST_F(ItemFixture, DragImageLeavesTheSelectionOutlineOut)
{
    item->setSelected(true);
    const QPixmap drag = item->draggingImage(QApplication::palette(), QFont(), 1);
    const QImage picture = drag.toImage();
    // The outline's stroke would cover the frame's edge at (3 + 1, 100); without it that pixel is
    // clear, and the item is selected again afterwards.
    EXPECT_EQ(qAlpha(picture.pixel(4, 100)), 0);
    EXPECT_TRUE(item->isSelected());
    EXPECT_TRUE(item->drawHighlight());
}

} // namespace
