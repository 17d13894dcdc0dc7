// Header bars, the view that supplies one as its separator, and the project window's toolbar.
#include "app/ZMDocumentToolbar.h"
#include "ui/ZMHeaderView.h"
#include "ui/ZMScrollableView.h"

#include <QApplication>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Colours as the 8-bit pixels of a picture hold them.
QRgb pixel(QWidget &widget, int x, int y)
{
    // grab() renders the widget into a pixmap without it being shown on screen. x and y index
    // device pixels, so they equal widget coordinates only at a device pixel ratio of 1.
    return widget.grab().toImage().pixel(x, y);
}

} // namespace

TEST(ZMHeaderView, FillsAndDrawsNoBordersUntilTold)
{
    ZMHeaderView header;
    EXPECT_TRUE(header.drawsFill());
    EXPECT_FALSE(header.drawsTopBorder());
    EXPECT_FALSE(header.drawsBottomBorder());
    header.resize(50, 10);
    const QRgb fill = ZMHeaderView::fillColor(false).rgb();
    // Rows 0, 5 and 9 are the top, middle and bottom of a bar 10 high: a border drawn by default
    // would change the first or the last.
    EXPECT_EQ(pixel(header, 3, 0), fill);
    EXPECT_EQ(pixel(header, 3, 5), fill);
    EXPECT_EQ(pixel(header, 3, 9), fill);

    EXPECT_EQ(ZMHeaderView::fillColor(false), QColor::fromRgbF(0.925f, 0.925f, 0.925f));
    EXPECT_EQ(ZMHeaderView::fillColor(true), QColor::fromRgbF(0.275f, 0.275f, 0.275f));
    EXPECT_EQ(ZMHeaderView::borderColor(false), QColor::fromRgbF(0.79f, 0.79f, 0.79f));
    EXPECT_EQ(ZMHeaderView::borderColor(true), QColor::fromRgbF(0.137f, 0.137f, 0.137f));
}

TEST(ZMHeaderView, BordersCoverTheEdgeRowsOfAScaleOneScreen)
{
    ZMHeaderView header;
    header.resize(50, 10);
    header.setDrawsTopBorder(true);
    header.setDrawsBottomBorder(true);
    // The row numbers below hold only at ratio 1; at 2 the grab would be 100x20 and row 9 would
    // lie mid-bar.
    ASSERT_EQ(header.devicePixelRatioF(), 1.0);
    const QRgb border = ZMHeaderView::borderColor(false).rgb();
    const QRgb fill = ZMHeaderView::fillColor(false).rgb();
    const QImage image = header.grab().toImage();
    // Left end, middle and right end: the lines span the full width. Rows 1 and 8 being fill shows
    // each line is one pixel thick.
    for (int x : {0, 25, 49}) {
        EXPECT_EQ(image.pixel(x, 0), border);
        EXPECT_EQ(image.pixel(x, 9), border);
        EXPECT_EQ(image.pixel(x, 1), fill);
        EXPECT_EQ(image.pixel(x, 8), fill);
    }
    // Finer screens put the lines on the edges themselves.
    EXPECT_EQ(ZMHeaderView::borderInset(1.0), 0.5);
    EXPECT_EQ(ZMHeaderView::borderInset(2.0), 0.0);
}

TEST(ZMScrollableView, SuppliesAHairlineHeaderWithoutPlacingIt)
{
    ZMScrollableView view;
    view.resize(120, 80);
    ZMHeaderView *header = view.headerView();
    ASSERT_TRUE(header);
    EXPECT_EQ(view.headerView(), header); // made once
    EXPECT_EQ(header->parent(), nullptr);
    // The width of 120 is the view's own, which is why the view is resized before its header is
    // first asked for.
    EXPECT_EQ(header->geometry(), QRect(0, 0, 120, 1));
    EXPECT_FALSE(header->drawsFill());
    EXPECT_TRUE(header->drawsTopBorder());
    EXPECT_FALSE(header->drawsBottomBorder());

    // Created as a child of the view, so it has an owner from the start. Setting it must replace
    // the header already made above.
    auto *own = new ZMHeaderView(&view);
    view.setHeaderView(own);
    EXPECT_EQ(view.headerView(), own);
}

TEST(ZMDocumentToolbar, EveryWindowGetsItsOwnIdentifier)
{
    ZMDocumentToolbar first;
    ZMDocumentToolbar second;
    // Both toolbars are alive at once, so an identifier shared by the whole class would fail here.
    EXPECT_NE(first.identifier(), second.identifier());
    // QUuid::fromString gives a null UUID for text it cannot parse, so a non-null result proves
    // the identifier is a well-formed UUID.
    EXPECT_FALSE(QUuid::fromString(first.identifier()).isNull()) << first.identifier().toStdString();
}
