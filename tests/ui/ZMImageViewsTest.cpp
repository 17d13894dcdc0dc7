// Image views that start drags of their picture or act like buttons.
#include "ui/ZMDragSourceImageView.h"
#include "ui/ZMPreviewImageView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the window around a view. Q_OBJECT makes openPreview known to the meta-object, so
// that an action given by name can reach it; presses counts the mouse presses that a child view
// passes on.
class Pane : public QWidget
{
    Q_OBJECT
public:
    QList<QObject *> opened;
    int presses = 0;
public slots:
    void openPreview(QObject *sender) { opened.append(sender); }

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Records where the press handed to the delegate took place, in the view's own coordinates.
struct DragRecorder : ZMDragSourceImageViewDelegate
{
    QList<QPointF> pressPositions;
    bool answer = true;
    bool dragSourceImageView(ZMDragSourceImageView *, QMouseEvent *mouseDownEvent) override
    {
        pressPositions.append(mouseDownEvent->position());
        return answer;
    }
};

// The events of a real double click: press, release, press, double click, release.
void doubleClick(QWidget *widget, const QPoint &pos)
{
    // The wait of 1000 ms keeps this click apart from an earlier one at the same point.
    QTest::mouseClick(widget, Qt::LeftButton, {}, pos, 1000);
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    // Sent by hand so that exactly one double click event arrives, between the second press and
    // its release.
    QMouseEvent event(QEvent::MouseButtonDblClick, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

} // namespace

TEST(ZMDragSourceImageView, ClickDoesNothingDoubleClickActsDragAsksTheDelegate)
{
    Pane pane;
    auto *view = new ZMDragSourceImageView(&pane);
    view->setGeometry(0, 0, 100, 100);
    view->setAction("openPreview");
    DragRecorder recorder;
    view->setDragSourceImageViewDelegate(&recorder);
    pane.resize(120, 120);
    pane.show();
    QApplication::processEvents();

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(pane.opened.isEmpty());
    EXPECT_TRUE(recorder.pressPositions.isEmpty());

    doubleClick(view, QPoint(20, 20));
    EXPECT_EQ(pane.opened, (QList<QObject *>{view})); // sent once, up the parent chain
    EXPECT_TRUE(recorder.pressPositions.isEmpty());

    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, 30), 3000);
    QTest::mouseMove(view, QPoint(31, 31)); // within the drag distance
    EXPECT_TRUE(recorder.pressPositions.isEmpty());
    // Well past the drag distance but still inside the view: with a distance of 10 the two moves
    // go to x = 60 and x = 70. The second would show a delegate that is asked again on every move.
    QTest::mouseMove(view, QPoint(30 + 3 * QApplication::startDragDistance(), 30));
    QTest::mouseMove(view, QPoint(30 + 4 * QApplication::startDragDistance(), 30));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(30 + 4 * QApplication::startDragDistance(), 30));
    EXPECT_EQ(recorder.pressPositions, (QList<QPointF>{QPointF(30, 30)})); // asked once, with the press
    // Still the one from the double click: the release that ends a drag must not send the action.
    EXPECT_EQ(pane.opened.size(), 1);

    // Other buttons belong to the parent.
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(20, 20), 6000);
    // The total also covers the left presses above, so 1 means that none of those reached the
    // pane.
    EXPECT_EQ(pane.presses, 1);

    EXPECT_EQ(ZMDragSourceImageView::draggingSourceOperationMask(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

TEST(ZMPreviewImageView, ReleaseSendsTheAction)
{
    Pane pane;
    auto *view = new ZMPreviewImageView(&pane);
    view->setGeometry(0, 0, 50, 50);
    pane.show();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10)); // no action: as usual
    view->setAction("openPreview");
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10), 1000);
    // One entry for two clicks: the click made before the action was set left nothing behind.
    EXPECT_EQ(pane.opened, (QList<QObject *>{view}));
}

#include "ZMImageViewsTest.moc"
