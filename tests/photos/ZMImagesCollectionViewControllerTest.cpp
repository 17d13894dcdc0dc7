// The photo grid on a stand-in project window: its settings, the slider and the pinch, selection both
// ways, keys, drops, the empty hint, thumbnails made from real files, and what the layout keeps
// (the selected photo shown whole at first show, also in a short grid, the place kept at later
// layouts, photos added, removed, renamed).
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesCollectionViewItem.h"
#include "photos/ZMImagesCollectionViewLayout.h"
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"
#include "photos/ZMImagesViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tests/photos/GridFixture.h"
#include "tests/photos/PhotoListWindow.h"
#include "tests/photos/ThumbnailTestPictures.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZoomSlider.h"

#include "TestSupport.h"
#include "tests/photos/ListActionReceiver.h"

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
#include <functional>

namespace {

using Generator = ZMImagesCollectionViewThumbnailGenerator;
using zmtest::halves;

using zmgridtest::settle;
using zmgridtest::waitFor;

class GridTest : public zmgridtest::GridFixture<PhotoListWindow>
{
protected:
    ZMImagesViewController *paneOf(PhotoListWindow &window) const override
    {
        return window.pane;
    }
};

// A generator that makes plain pictures and counts its calls.
struct CountingGenerator
{
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ZMImagesCollectionViewController::ThumbnailGenerator function() const
    {
        auto counter = calls;
        return [counter](const QString &, int pixels, const std::function<bool()> &) {
            ++*counter;
            Generator::Result result;
            result.image = QImage(pixels, pixels * 2 / 3, QImage::Format_RGB32);
            result.image.fill(Qt::darkCyan);
            result.outcome = Generator::Thumbnail;
            return result;
        };
    }
};

} // namespace

// ---- Settings ----------------------------------------------------------------------------------

TEST_F(GridTest, CellModeAndBackgroundAreRestored)
{
    const struct
    {
        QVariant mode;
        qint64 restored;
        double delta;
    } modes[] = {{2, 2, 69}, {7, 1, 55}, {-1, 1, 55}, {QVariant(), 0, 23}};
    for (const auto &c : modes) {
        close();
        if (c.mode.isValid())
            UserDefaults::standard()->setValue(ZMImagesCollectionViewController::CellModeKey, c.mode);
        else
            UserDefaults::standard()->removeObjectForKey(ZMImagesCollectionViewController::CellModeKey);
        open();
        EXPECT_EQ(grid->cellMode(), c.restored);
        EXPECT_EQ(grid->imagesCollectionViewLayout()->sizeDelta(), c.delta);
    }
    // Mode 2 toggles to 0.
    grid->setCellMode(2);
    grid->showHideExtraLine(nullptr);
    EXPECT_EQ(grid->cellMode(), 0);
    grid->showHideExtraLine(nullptr);
    EXPECT_EQ(grid->cellMode(), 1);

    const struct
    {
        QVariant white;
        bool grey;
        bool whiteText;
    } backgrounds[] = {{0.8, true, false}, {0.5, true, true}, {1.0, false, false}, {QStringLiteral("dark"), false, false}};
    for (const auto &c : backgrounds) {
        close();
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::BackgroundWhiteKey, c.white);
        open();
        const QColor base = view()->palette().color(QPalette::Base);
        if (c.grey)
            EXPECT_NEAR(base.redF(), c.white.toDouble(), 0.01) << c.white.toString().toStdString();
        else
            EXPECT_EQ(base, QApplication::palette().color(QPalette::Base)) << c.white.toString().toStdString();
        EXPECT_EQ(grid->itemTextColor() == QColor(Qt::white), c.whiteText) << c.white.toString().toStdString();
    }
}

TEST_F(GridTest, SliderAndPinchDriveTheZoom)
{
    ZoomSlider *slider = pane->gridZoomSlider();
    slider->setValue(37);
    EXPECT_DOUBLE_EQ(grid->imagesCollectionViewLayout()->zoomValue(), 0.37);
    EXPECT_DOUBLE_EQ(grid->gridZoomValue(), 0.37);
    EXPECT_DOUBLE_EQ(UserDefaults::standard()->doubleForKey(ZMImagesCollectionViewController::ZoomValueKey), 0.37);
    view()->setZoomValue(1.4);
    EXPECT_EQ(slider->value(), 100);
    view()->setZoomValue(-0.2);
    EXPECT_EQ(slider->value(), 0);

    // Pinches stop at the ends.
    auto pinch = [this](double magnification) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                                  QPointF(10, 10), QPointF(10, 10), magnification, QPointF(), 0);
        QApplication::sendEvent(view(), &event);
    };
    view()->setZoomValue(0.75);
    pinch(0.2);
    EXPECT_DOUBLE_EQ(view()->zoomValue(), 0.95);
    pinch(0.2);
    EXPECT_DOUBLE_EQ(view()->zoomValue(), 1);
    pinch(-3);
    EXPECT_DOUBLE_EQ(view()->zoomValue(), 0);
    EXPECT_EQ(slider->value(), 0);
}

// ---- Selection, keys, drops ---------------------------------------------------------------------

TEST_F(GridTest, SelectionGoesBothWays)
{
    photos(12);
    window->showWindow();
    list()->setSelectionIndexes({1, 3});
    EXPECT_EQ(gridSelection(), (QList<int>{1, 3}));
    view()->selectionModel()->select(view()->model()->index(5, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{5}));
    // The table tab shows the same selection, and the grid follows changes made there.
    pane->selectTabAtIndex(ZMImagesViewController::TableTab);
    list()->setSelectionIndexes({2});
    pane->selectTabAtIndex(ZMImagesViewController::GridTab);
    EXPECT_EQ(gridSelection(), (QList<int>{2}));
}

TEST_F(GridTest, KeysSelectByNameAndSendTheListActions)
{
    photos(12);
    ListActionReceiver receiver;
    view()->setParent(&receiver);
    view()->resize(400, 300);
    view()->setFocus();
    list()->setSelectionIndexes({0});

    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(receiver.quickLooks, 1);
    QTest::keyClick(view(), Qt::Key_Delete);
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(receiver.removes, 2);

    // Typing selects by name ("d.jpg0" is the fourth photo).
    QTest::keyClick(view(), Qt::Key_D);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{3}));
    // Scrolling keys leave the selection alone.
    QTest::keyClick(view(), Qt::Key_End);
    QTest::keyClick(view(), Qt::Key_PageUp);
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{3}));
    EXPECT_EQ(view()->verticalScrollBar()->value(), 0);
    view()->setParent(pane->gridContainerView());
}

TEST_F(GridTest, DropsFollowTheListRules)
{
    // Validation only: the import sheet is never made.
    ZMImportSheetFactory::setImageImportSheetMaker([] { return nullptr; });
    window->showWindow();
    QWidget *viewport = view()->viewport();
    auto hover = [&](QMimeData *data) {
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        return enter.isAccepted() && enter.dropAction() == Qt::LinkAction;
    };
    QTemporaryDir dir;
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(dir.path())});
    EXPECT_TRUE(hover(&folder));
    EXPECT_TRUE(grid->validateDrop(&folder, nullptr));
    // The grid's own photos are refused, and so are promised files.
    EXPECT_FALSE(grid->validateDrop(&folder, view()));
    QMimeData promised;
    promised.setData(ZMImagesViewController::PromisedFileType, "x");
    EXPECT_FALSE(hover(&promised));
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    EXPECT_FALSE(hover(&text));
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

TEST_F(GridTest, EmptyHintComesAndGoesWithThePhotos)
{
    window->showWindow();
    settle(20);
    const QRect hint = view()->emptyOverlayRect();
    ASSERT_FALSE(hint.isEmpty());
    EXPECT_GE(hint.top(), ZMImagesCollectionView::EmptyOverlayTop);
    EXPECT_LE(hint.top(), ZMImagesCollectionView::EmptyOverlayTop + 8);
    photos(1);
    EXPECT_TRUE(view()->emptyOverlayRect().isEmpty());
}

TEST_F(GridTest, ClicksOnItemsFlagsAndBackground)
{
    CountingGenerator generator;
    grid->setThumbnailGenerator(generator.function());
    QList<Image *> made = photos(6, QStringLiteral("/tmp/any.jpg"));
    window->showWindow();
    pane->window()->resize(1000, 760);
    settle(400);
    ASSERT_TRUE(waitFor([&] { return grid->thumbnailOperationCount() == 0; }));
    settle(50);
    QWidget *viewport = view()->viewport();
    ZMImagesCollectionViewItem *item = grid->existingItem(2);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->imageLoaded());
    const QRect cell = view()->visualRect(view()->model()->index(2, 0));
    const QPointF origin(cell.left() + std::floor((cell.width() - item->size().width()) / 2), cell.top() + 3);
    auto at = [&](const QPointF &local) { return (origin + local).toPoint(); };

    // The flag button shows under the pointer and toggles the flag; the badge follows at once.
    QTest::mouseMove(viewport, at(item->pictureRect().center()));
    settle(30);
    ASSERT_TRUE(grid->existingItem(2)->isFlagButtonVisible());
    EXPECT_FALSE(made[2]->coordinatesNeedExportValue());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at(item->flagBadgeRect().center()));
    EXPECT_TRUE(made[2]->coordinatesNeedExportValue());
    EXPECT_TRUE(list()->selectionIndexes().isEmpty());
    settle(30);
    EXPECT_TRUE(grid->existingItem(2)->isFlagged());

    // A click on the picture selects; one on the background beside it deselects.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at(item->pictureRect().center()));
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{2}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at(QPointF(item->size().width() / 2, 1)));
    EXPECT_TRUE(list()->selectionIndexes().isEmpty());

    // A right click on an unselected item selects it alone; on a selected one it keeps the selection.
    list()->setSelectionIndexes({0, 1});
    QContextMenuEvent right(QContextMenuEvent::Mouse, at(item->pictureRect().center()), viewport->mapToGlobal(at(item->pictureRect().center())));
    QApplication::sendEvent(viewport, &right);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{2}));
    if (view()->menu())
        view()->menu()->close();
    list()->setSelectionIndexes({1, 2});
    QApplication::sendEvent(viewport, &right);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{1, 2}));
    if (view()->menu())
        view()->menu()->close();
}

// ---- Thumbnails ---------------------------------------------------------------------------------

TEST_F(GridTest, ThumbnailsComeFromTheCacheAndTheQueue)
{
    CountingGenerator generator;
    grid->setThumbnailGenerator(generator.function());
    QList<Image *> list = photos(3, QStringLiteral("/tmp/any.jpg"));
    int answers = 0;
    quint64 dimension = 0;
    grid->loadThumbnailForImage(list[0], false, [&](const QImage &image, quint64 d) {
        ++answers;
        dimension = d;
        EXPECT_FALSE(image.isNull());
    });
    ASSERT_TRUE(waitFor([&] { return answers == 1; }));
    EXPECT_EQ(dimension, grid->itemDimension());
    EXPECT_EQ(grid->thumbnailCacheCount(), 1);
    // Again at the same size: from the cache, within the call.
    grid->loadThumbnailForImage(list[0], false, [&](const QImage &, quint64) { ++answers; });
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(generator.calls->load(), 1);
    // A new preview version misses the cache.
    list[0]->setPreviewImageVersion(1);
    grid->loadThumbnailForImage(list[0], false, [&](const QImage &, quint64) { ++answers; });
    EXPECT_EQ(answers, 2);
    ASSERT_TRUE(waitFor([&] { return answers == 3; }));

    // Removing the last photo empties the cache and the queue.
    for (Image *image : list)
        context()->deleteObject(image);
    context()->processPendingChanges();
    settle(20);
    EXPECT_EQ(grid->thumbnailCacheCount(), 0);
    EXPECT_EQ(grid->thumbnailOperationsByImagesCount(), 0);
    EXPECT_TRUE(waitFor([&] { return grid->thumbnailOperationCount() == 0; }));
}

TEST_F(GridTest, PrefetchesGiveWayToDisplayLoadsAndCacheLimitsHold)
{
    // Slow answers keep the operations queued.
    std::atomic<bool> release{false};
    grid->setThumbnailGenerator([&release](const QString &, int pixels, const std::function<bool()> &cancelled) {
        while (!release && !cancelled())
            QThread::msleep(2);
        Generator::Result result;
        result.image = QImage(pixels, pixels, QImage::Format_RGB32);
        result.outcome = cancelled() ? Generator::Cancelled : Generator::Thumbnail;
        return result;
    });
    QList<Image *> list = photos(8, QStringLiteral("/tmp/any.jpg"));
    QList<std::pair<Image *, bool>> requests;
    QObject::connect(grid, &ZMImagesCollectionViewController::thumbnailRequested, grid,
            [&](Image *image, bool prefetch) { requests << std::make_pair(image, prefetch); });
    grid->prefetchItemsAtIndexPaths({7});
    grid->prefetchItemsAtIndexPaths({7});
    int shown = 0;
    grid->loadThumbnailForImage(list[7], false, [&](const QImage &, quint64) { ++shown; });
    EXPECT_EQ(requests.size(), 3);
    // Only the display load is left for the photo.
    EXPECT_EQ(grid->thumbnailOperationsByImagesCount(), 1);
    release = true;
    ASSERT_TRUE(waitFor([&] { return shown == 1 && grid->thumbnailOperationCount() == 0; }));

    // The cache keeps at most 2000 pictures, least recently used out.
    for (int i = 0; i < ZMImagesCollectionViewController::ThumbnailCacheCountLimit + 5; ++i)
        grid->storeThumbnail(QString::number(i), QImage(4, 4, QImage::Format_RGB32));
    EXPECT_EQ(grid->thumbnailCacheCount(), ZMImagesCollectionViewController::ThumbnailCacheCountLimit);
    EXPECT_TRUE(grid->cachedThumbnail(QStringLiteral("0")).isNull());
    EXPECT_FALSE(grid->cachedThumbnail(QStringLiteral("5")).isNull());
    // ... and at most 400 MiB: a 9000 x 9000 picture (309 MiB) and a second one leave one.
    grid->emptyThumbnailCache();
    grid->storeThumbnail(QStringLiteral("a"), QImage(9000, 9000, QImage::Format_RGB32));
    grid->storeThumbnail(QStringLiteral("b"), QImage(9000, 9000, QImage::Format_RGB32));
    EXPECT_EQ(grid->thumbnailCacheCount(), 1);
    EXPECT_LE(grid->thumbnailCacheCost(), ZMImagesCollectionViewController::ThumbnailCacheCostLimit);
    EXPECT_FALSE(grid->cachedThumbnail(QStringLiteral("b")).isNull());
}

TEST_F(GridTest, ZoomDragRefreshesOnceForTheItemsOnScreen)
{
    CountingGenerator generator;
    grid->setThumbnailGenerator(generator.function());
    photos(60, QStringLiteral("/tmp/any.jpg"));
    window->showWindow();
    pane->window()->resize(900, 700);
    settle(400);
    QList<Image *> requested;
    QObject::connect(grid, &ZMImagesCollectionViewController::thumbnailRequested, grid, [&](Image *image, bool prefetch) {
        if (!prefetch)
            requested << image;
    });
    ZoomSlider *slider = pane->gridZoomSlider();
    for (int value = 0; value <= 100; value += 5) {
        slider->setValue(value);
        QApplication::processEvents();
    }
    EXPECT_TRUE(requested.isEmpty());
    settle(400);
    // One request per item then on screen.
    const auto [first, last] = grid->visibleRows();
    ASSERT_GE(first, 0);
    EXPECT_EQ(requested.size(), last - first + 1);
    QSet<Image *> distinct(requested.cbegin(), requested.cend());
    EXPECT_EQ(distinct.size(), requested.size());
}

TEST_F(GridTest, MissingAndBrokenPreviewsAreShownAndTriedAgain)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    ASSERT_TRUE(zmtest::writeFileBytes(broken, "not a picture\n"));
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    ASSERT_TRUE(halves(64, 64).save(missing, "JPEG"));
    QList<Image *> list = photos(2);
    list[0]->setPreviewImagePath(broken);
    list[1]->setPreviewImagePath(missing);
    ASSERT_TRUE(QFile::remove(missing));
    // The grid's own refresh after the tab opened cancels what is queued for photos off screen
    // (none is on screen here): it has passed before the loads are asked for.
    settle(400);

    QList<QImage> answers;
    for (Image *image : list)
        grid->loadThumbnailForImage(image, false, [&](const QImage &picture, quint64) { answers << picture; });
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers.contains(ZMImagesCollectionViewController::brokenPreviewImage()));
    EXPECT_TRUE(answers.contains(ZMImagesCollectionViewController::missingPreviewImage()));
    EXPECT_EQ(grid->thumbnailCacheCount(), 0);
    // The next load tries again: the file is back.
    ASSERT_TRUE(halves(64, 64).save(missing, "JPEG"));
    QImage again;
    grid->loadThumbnailForImage(list[1], false, [&](const QImage &picture, quint64) { again = picture; });
    ASSERT_TRUE(waitFor([&] { return !again.isNull(); }));
    EXPECT_NE(again, ZMImagesCollectionViewController::missingPreviewImage());
    EXPECT_EQ(grid->thumbnailCacheCount(), 1);
}

// ---- Pictures -----------------------------------------------------------------------------------

namespace {

// Forty photos of every kind, for the screenshots.
QList<Image *> madePhotos(ManagedObjectContext *context, const QString &folder)
{
    QList<Image *> list;
    const QString broken = folder + QStringLiteral("/broken.jpg");
    zmtest::writeFileBytes(broken, "not a picture\n");
    for (int i = 0; i < 40; ++i) {
        const bool portrait = i % 3 == 1;
        QImage picture(portrait ? 300 : 450, portrait ? 450 : 300, QImage::Format_RGB32);
        QPainter painter(&picture);
        QLinearGradient gradient(0, 0, picture.width(), picture.height());
        gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 230));
        gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 120));
        painter.fillRect(picture.rect(), gradient);
        painter.end();
        const QString path = folder + QStringLiteral("/photo%1.jpg").arg(i);
        picture.save(path, "JPEG", 85);
        auto *image = context->insert<Image>();
        const QString names[] = {QStringLiteral("IMG_2023_holiday_beach_%1.jpg"), QStringLiteral("P%1.jpg"),
                                 QStringLiteral("A very long name of a photo taken on a hill number %1.jpeg")};
        image->setValue(QStringLiteral("name"), names[i % 3].arg(i));
        image->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(9, 0).addSecs(i * 61), Qt::UTC));
        if (i % 2 == 0) {
            image->setValue(QStringLiteral("latitude"), 47.0 + i / 100.0);
            image->setValue(QStringLiteral("longitude"), 8.0 + i / 100.0);
        }
        image->setCoordinatesNeedExportValue(i % 4 == 0);
        if (i % 5 == 3)
            image->setValue(QStringLiteral("mediaType"), 2);
        image->setPreviewImagePath(i == 7 ? folder + QStringLiteral("/gone.jpg") : i == 8 ? broken : path);
        list << image;
    }
    context->processPendingChanges();
    return list;
}

} // namespace

TEST_F(GridTest, Screenshots)
{
    QTemporaryDir dir;
    const struct
    {
        double zoom;
        int mode;
        double white;
    } shots[] = {{0, 0, 1}, {0.25, 0, 1}, {0.25, 1, 1}, {0.25, 2, 0.3}, {0.75, 2, 1}, {1, 0, 0.3}};
    for (const auto &shot : shots) {
        close();
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::ZoomValueKey, shot.zoom);
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::CellModeKey, shot.mode);
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::BackgroundWhiteKey, shot.white);
        open();
        const QList<Image *> made = madePhotos(context(), dir.path());
        window->showWindow();
        pane->window()->resize(1000, 760);
        list()->setSelectionIndexes({1, 2});
        settle(300);
        ASSERT_TRUE(waitFor([&] { return grid->thumbnailOperationCount() == 0; }));
        settle(100);
        const QImage image = pane->gridContainerView()->grab().toImage();
        EXPECT_TRUE(image.save(zmtest::screenshotPath(QStringLiteral("grid-zoom%1-mode%2-white%3.png")
                                                          .arg(shot.zoom)
                                                          .arg(shot.mode)
                                                          .arg(shot.white))));
        Q_UNUSED(made);
    }
}

// ---- Layout ---------------------------------------------------------------------------------------

namespace {

// Rows of the items whose cells the viewport shows.
bool rowIsOnScreen(ZMImagesCollectionView *view, int row)
{
    return view->viewport()->rect().intersects(view->visualRect(view->model()->index(row, 0)));
}

} // namespace

TEST_F(GridTest, SelectionIsShownAndKeptAcrossTheTabSwitch)
{
    // Past the list view's first layout batch of 1000 items.
    constexpr int kSelected = 2500;
    photos(3000);
    window->showWindow();
    pane->window()->resize(900, 700);
    pane->selectTabAtIndex(ZMImagesViewController::TableTab);
    settle(50);
    // Chosen in the list, far below the grid's first screen: the grid shows it at its first show,
    // and still after the width changes as the scroll bar comes.
    list()->setSelectionIndexes({kSelected});
    pane->selectTabAtIndex(ZMImagesViewController::GridTab);
    settle(300);
    EXPECT_EQ(gridSelection(), (QList<int>{kSelected}));
    EXPECT_TRUE(waitFor([&] { return rowIsOnScreen(view(), kSelected); }));
    const auto [first, last] = grid->visibleRows();
    EXPECT_LE(first, kSelected);
    EXPECT_GE(last, kSelected);
    // Back to the list and to the grid: the same photos, shown.
    pane->selectTabAtIndex(ZMImagesViewController::TableTab);
    settle(30);
    EXPECT_EQ(list()->selectionIndexes(), (QList<qsizetype>{kSelected}));
    list()->setSelectionIndexes({7, 8});
    pane->selectTabAtIndex(ZMImagesViewController::GridTab);
    settle(300);
    EXPECT_EQ(gridSelection(), (QList<int>{7, 8}));
    EXPECT_TRUE(waitFor([&] { return rowIsOnScreen(view(), 7); }));
    // Once the user scrolls, the grid stays where the user put it.
    view()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    view()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    const int scrolled = view()->verticalScrollBar()->value();
    view()->doItemsLayout();
    settle(30);
    EXPECT_EQ(view()->verticalScrollBar()->value(), scrolled);
}

namespace {

// Where the item at `row` draws (viewport coordinates), as the grid last drew it: its size, centred
// in its cell a little below the cell's top, and further down where its name's second line reaches.
QRect drawnItemRect(ZMImagesCollectionViewController *grid, int row)
{
    ZMImagesCollectionView *view = grid->imagesCollectionView();
    view->viewport()->repaint();
    ZMImagesCollectionViewItem *item = grid->existingItem(row);
    if (!item)
        return {};
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    const QSize size(int(std::ceil(item->size().width())), int(std::ceil(item->size().height())));
    QRect drawn(cell.left() + (cell.width() - size.width()) / 2, cell.top() + 3, size.width(), size.height());
    if (!item->titleTextField().secondLine().isEmpty())
        drawn.setBottom(std::max(drawn.bottom(), drawn.top() + int(std::ceil(item->titleTextField().bounds().bottom())) - 1));
    return drawn;
}

} // namespace

TEST_F(GridTest, TheLastRowIsShownWholeInAShortGrid)
{
    // Zoom 0: items 110 x 87 (grid rows of 92) with the name only, 110 x 133 with two extra lines;
    // zoom 0.25: items 186 x 203. Grids from exactly one item tall to almost two rows. A long name
    // takes two lines, the second reaching 6 points below the plain item.
    const struct
    {
        double zoom;
        int mode;
        int extra; // the grid's height beyond the item's
        bool longName;
    } cases[] = {{0, 0, 0, false},   {0, 0, 2, false},    {0, 0, 5, false},    {0, 0, 9, false},
                 {0, 0, 40, false},  {0, 0, 90, false},   {0, 0, 9, true},     {0, 0, 40, true},
                 {0, 2, 0, false},   {0, 2, 7, true},     {0.25, 0, 0, false}, {0.25, 0, 3, false},
                 {0.25, 0, 60, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << ", mode " << c.mode << ", extra " << c.extra
                                        << (c.longName ? ", long name" : ""));
        close();
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::ZoomValueKey, c.zoom);
        UserDefaults::standard()->setValue(ZMImagesCollectionViewController::CellModeKey, c.mode);
        open();
        ZMImagesCollectionViewLayout *layout = grid->imagesCollectionViewLayout();
        constexpr int kCount = 12;
        const QList<Image *> made = photos(kCount);
        if (c.longName)
            made.last()->setValue(QStringLiteral("name"), QStringLiteral("P1040127_harbour_at_dusk_from_the_pier.jpg"));
        context()->processPendingChanges();
        window->showWindow();
        pane->window()->resize(700, 600);
        settle(150);
        // The window's height that leaves the grid the height wanted.
        const int wanted = int(std::ceil(layout->itemSize().height())) + c.extra;
        pane->window()->resize(700, pane->window()->height() + wanted - view()->viewport()->height());
        settle(150);
        ASSERT_EQ(view()->viewport()->height(), wanted);
        pane->selectTabAtIndex(ZMImagesViewController::TableTab);
        settle(30);
        list()->setSelectionIndexes({kCount - 1});
        pane->selectTabAtIndex(ZMImagesViewController::GridTab);
        settle(400);
        ASSERT_GT(layout->columnCount(), 1);
        ASSERT_LT(layout->columnCount(), kCount);
        // The selected photo, picture and name, is wholly in view where the grid is tall enough for
        // all it draws; else the item itself is.
        const QRect viewport = view()->viewport()->rect();
        QRect drawn = drawnItemRect(grid, kCount - 1);
        ASSERT_TRUE(drawn.isValid());
        EXPECT_EQ(!grid->existingItem(kCount - 1)->titleTextField().secondLine().isEmpty(), c.longName);
        if (drawn.height() + 3 > viewport.height())
            drawn.setHeight(int(std::ceil(layout->itemSize().height())));
        EXPECT_TRUE(viewport.contains(drawn)) << "item " << drawn.top() << ".." << drawn.bottom() << " in 0.." << viewport.bottom()
                                              << ", scrolled " << view()->verticalScrollBar()->value() << " of "
                                              << view()->verticalScrollBar()->maximum();
        // Scrolled to the end, the last row is in view to the bottom of its cell and of what it draws.
        view()->scrollToEndOfDocument();
        EXPECT_LE(view()->visualRect(view()->model()->index(kCount - 1, 0)).bottom(), viewport.bottom());
        EXPECT_LE(drawnItemRect(grid, kCount - 1).bottom(), viewport.bottom());
    }
}

TEST_F(GridTest, ALaterLayoutKeepsTheScrollOffsetOnceTheSelectionIsShown)
{
    // A new width, a new item height, new photos: after the tab switch has shown the selected
    // photo, the grid keeps the place it shows as its items are laid out anew.
    const struct
    {
        const char *change;
        std::function<void()> make;
    } changes[] = {
        {"window wider", [this] { pane->window()->resize(1150, 500); }},
        {"window narrower", [this] { pane->window()->resize(650, 500); }},
        {"window lower", [this] { pane->window()->resize(900, 420); }},
        {"extra line shown", [this] { grid->showHideExtraLine(nullptr); }},
        {"photos added", [this] { photos(30); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.change);
        close();
        open();
        photos(200);
        window->showWindow();
        pane->window()->resize(900, 500);
        pane->selectTabAtIndex(ZMImagesViewController::TableTab);
        settle(50);
        list()->setSelectionIndexes({100});
        pane->selectTabAtIndex(ZMImagesViewController::GridTab);
        settle(400);
        ASSERT_TRUE(rowIsOnScreen(view(), 100));
        const int shown = view()->verticalScrollBar()->value();
        ASSERT_GT(shown, 0);
        c.make();
        settle(400);
        EXPECT_EQ(view()->verticalScrollBar()->value(), std::min(shown, view()->verticalScrollBar()->maximum()));
        // Another reveal shows the selected photo again, wherever it is now.
        grid->scrollImageSelectionToVisible();
        settle(400);
        EXPECT_TRUE(rowIsOnScreen(view(), int(list()->selectionIndexes().value(0))));
    }
}

TEST_F(GridTest, PhotosAddedRemovedAndRenamedWhileShown)
{
    QList<Image *> made = photos(10);
    window->showWindow();
    pane->window()->resize(900, 700);
    settle(100);
    list()->setSelectionIndexes({4});
    Image *selected = made[4];
    // The items drawn stand for the photos now at their rows.
    auto itemsMatchRows = [&] {
        view()->viewport()->repaint();
        const auto [first, last] = grid->visibleRows();
        if (first < 0)
            return false;
        for (int row = first; row <= last; ++row)
            if (ZMImagesCollectionViewItem *item = grid->existingItem(row))
                if (item->representedObject() != grid->imageAtIndexPath(row))
                    return false;
        return grid->existingItem(last) != nullptr;
    };

    // A photo added before the selected one.
    auto *added = context()->insert<Image>();
    added->setValue(QStringLiteral("name"), QStringLiteral("0first.jpg"));
    added->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 4, 1), QTime(9, 0), Qt::UTC));
    context()->processPendingChanges();
    settle(30);
    ASSERT_EQ(view()->model()->rowCount(), 11);
    EXPECT_EQ(list()->selectedObjects().value(0), static_cast<ManagedObject *>(selected));
    EXPECT_TRUE(itemsMatchRows());

    // A photo removed.
    context()->deleteObject(made[1]);
    context()->processPendingChanges();
    settle(30);
    ASSERT_EQ(view()->model()->rowCount(), 10);
    EXPECT_EQ(list()->selectedObjects().value(0), static_cast<ManagedObject *>(selected));
    EXPECT_TRUE(itemsMatchRows());

    // A new name reaches the item shown.
    const int row = int(list()->indexOf(selected));
    selected->setValue(QStringLiteral("name"), QStringLiteral("renamed.jpg"));
    context()->processPendingChanges();
    settle(30);
    view()->viewport()->repaint();
    ZMImagesCollectionViewItem *item = grid->existingItem(row);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->representedObject(), selected);
    EXPECT_EQ(item->titleTextField().nameString(), QStringLiteral("renamed.jpg"));
}
