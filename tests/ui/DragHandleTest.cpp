// The small controls: drag distances, the zoom slider's filled part, the bar colours, the
// centred cell's text area, the pop-up placeholder and the self-scrolling area.
#include "ui/DragHandle.h"
#include "ui/ToolbarMenuControl.h"
#include "ui/ZMSelfScrollingScrollView.h"
#include "ui/ZMToolbarView.h"
#include "ui/ZMVerticallyCenteredTextFieldCell.h"
#include "ui/ZMWorkaroundPopUpButton.h"
#include "ui/ZoomSlider.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
// Drives the small controls through their public calls and, for the drag handle and the toolbar
// control, through mouse events or clicks. The static geometry and colour functions are checked
// with plain numbers and need no window. Drag distances reach the test through this delegate,
// which keeps them in the order of arrival so that both sign and sequence can be compared.
struct Recorder : DragHandleDelegate
{
    QList<double> moves;
    void dragHandle(DragHandle *, double didMove) override { moves.append(didMove); }
};
} // namespace

TEST(DragHandle, ReportsVerticalMovesPositiveUpwards)
{
    QWidget window;
    window.resize(200, 200);
    auto *handle = new DragHandle(&window);
    handle->setGeometry(0, 80, 200, 20);
    Recorder recorder;
    handle->setDelegate(&recorder);
    window.show();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(50, 10));
    QTest::mouseMove(handle, QPoint(50, 0));
    // Moves are measured from the previous position, not from the press. Going from y 10 to 0
    // gives 10, then from 0 to 4 gives -4; measured from the press the second would be 6.
    QTest::mouseMove(handle, QPoint(50, 4));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(50, 4));
    EXPECT_EQ(recorder.moves, (QList<double>{10.0, -4.0}));
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
}

TEST(ZoomSlider, FilledPartEndsEightShortOfTheControl)
{
    EXPECT_EQ(ZoomSlider::filledWidth(108, 0, 0, 10), 0.0);
    // The full length is 108 - 8 = 100, and the value's share of the range scales it: 5 of 0 to 10
    // gives 50.
    EXPECT_EQ(ZoomSlider::filledWidth(108, 10, 0, 10), 100.0);
    EXPECT_EQ(ZoomSlider::filledWidth(108, 5, 0, 10), 50.0);
    EXPECT_EQ(ZoomSlider::filledWidth(108, 5, 3, 3), 0.0); // empty range draws the track only
}

TEST(ZMToolbarView, BarColours)
{
    EXPECT_EQ(ZMToolbarView::fillColor(false), QColor::fromRgbF(0.925f, 0.925f, 0.925f));
    EXPECT_EQ(ZMToolbarView::fillColor(true), QColor::fromRgbF(0.275f, 0.275f, 0.275f));
}

TEST(ZMVerticallyCenteredTextFieldCell, CentresShortTextKeepsTallText)
{
    // The spare height is halved above the text: (40 - 16) / 2 = 12, so the top goes from 10 to
    // 22. Text 60 high has nothing to spare and keeps the whole bounds.
    EXPECT_EQ(ZMVerticallyCenteredTextFieldCell::titleRectForBounds(QRect(0, 10, 100, 40), 16), QRect(0, 22, 100, 16));
    EXPECT_EQ(ZMVerticallyCenteredTextFieldCell::titleRectForBounds(QRect(0, 10, 100, 40), 60), QRect(0, 10, 100, 40));
}

TEST(ZMWorkaroundPopUpButton, PlaceholderWithoutTranslationStays)
{
    ZMWorkaroundPopUpButton button;
    button.setNullPlaceholder(QStringLiteral("No Template"));
    EXPECT_EQ(button.placeholderText(), QStringLiteral("No Template"));
}

TEST(ToolbarMenuControl, MenuSegmentsOpenAtOnce)
{
    ToolbarMenuControl control;
    QMenu menu;
    QToolButton *withMenu = control.addSegment(QIcon(), QStringLiteral("Map"), &menu);
    QToolButton *plain = control.addSegment(QIcon(), QStringLiteral("List"));
    EXPECT_EQ(withMenu->popupMode(), QToolButton::InstantPopup);
    int clicked = -1;
    QObject::connect(&control, &ToolbarMenuControl::segmentClicked, [&](int i) { clicked = i; });
    plain->click();
    // Segments count from 0 and those with a menu count too, so the second one reports 1.
    EXPECT_EQ(clicked, 1);
}

TEST(ZMSelfScrollingScrollView, FocusedFieldIsScrolledIntoView)
{
    ZMSelfScrollingScrollView view;
    auto *contents = new QWidget;
    auto *layout = new QVBoxLayout(contents);
    QLineEdit *last = nullptr;
    for (int i = 0; i < 40; ++i)
        layout->addWidget(last = new QLineEdit(contents));
    view.setWidget(contents);
    view.resize(200, 150);
    view.show();
    view.activateWindow();
    // The layout and the first focus must settle before the scroll position is read; the loop has
    // left the bottom field in last.
    QApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    last->setFocus();
    QApplication::processEvents();
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
}
