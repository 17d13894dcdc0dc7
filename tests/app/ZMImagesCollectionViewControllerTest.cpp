// The photo grid in the application's project window: the grid is set up when the window opens on
// it, and the arrow keys move within and across the rows the grid shows at its width in that
// window. Its other cases run on a stand-in window (tests/photos).
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesCollectionViewItem.h"
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/GridFixture.h"
#include "tests/photos/ThumbnailTestPictures.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZoomSlider.h"

#include "TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QBuffer>
#include <QThread>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using Generator = ZMImagesCollectionViewThumbnailGenerator;
using zmtest::halves;

using zmgridtest::settle;

class GridTest : public zmgridtest::GridFixture<ZMMainWindowController>
{
protected:
    ZMImagesViewController *paneOf(ZMMainWindowController &window) const override
    {
        return window.mainViewController()->masterViewController()->imagesViewController();
    }
};

} // namespace

TEST_F(GridTest, GridIsSetUpWhenTheWindowOpensOnIt)
{
    close();
    open(false);
    photos(3);
    window->showWindow();
    settle(20);
    EXPECT_TRUE(grid->isSetUp());
    ASSERT_TRUE(view()->model());
    EXPECT_EQ(view()->model()->rowCount(), 3);
    // Leaving the grid tab tears it down; coming back sets it up again.
    pane->selectTabAtIndex(ZMImagesViewController::TableTab);
    EXPECT_FALSE(grid->isSetUp());
    pane->selectTabAtIndex(ZMImagesViewController::GridTab);
    EXPECT_TRUE(grid->isSetUp());
}

TEST_F(GridTest, ArrowKeysMoveWithinAndAcrossRows)
{
    photos(40);
    window->showWindow();
    pane->window()->resize(900, 700);
    settle(100);
    const int columns = view()->viewport()->width() / view()->gridSize().width();
    ASSERT_GE(columns, 3);
    view()->setFocus();
    struct Case
    {
        int from;
        Qt::Key key;
        int to;
    };
    const QList<Case> cases{
        {1, Qt::Key_Right, 2},
        {2, Qt::Key_Left, 1},
        {columns - 1, Qt::Key_Right, columns}, // the end of a row goes on to the next
        {columns, Qt::Key_Left, columns - 1},  // and back
        {1, Qt::Key_Down, 1 + columns},
        {1 + columns, Qt::Key_Up, 1},
        {0, Qt::Key_Up, 0},
        {0, Qt::Key_Left, 0},
        {39, Qt::Key_Right, 39},
    };
    for (const Case &c : cases) {
        list()->setSelectionIndexes({c.from});
        view()->setCurrentIndex(view()->model()->index(c.from, 0));
        settle(10);
        QTest::keyClick(view(), c.key);
        EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{c.to})) << c.from << " key " << c.key;
    }
}
