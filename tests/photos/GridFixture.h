/*
 * Pumps Qt's event loop for tests and builds a fresh document, window and grid for each case.
 * SetUp() calls open(), which makes the document, then the window on it, then takes the pane and
 * the grid from that window. A test that needs other settings calls close(), writes them and calls
 * open() again. The helpers read whatever window and document are current, so they work only
 * between open() and close().
 */
#pragma once
// The photo grid's test fixture on a project window of type `Window` (made from the project
// document; it shows the window and answers its three lists): the grid's settings fixed, the
// project opened on the grid tab, photos to show, and the rows the grid selects.

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesViewController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace zmgridtest {

// Keeps handling events for the whole time, even when none are pending, so timers and queued calls
// that fall due meanwhile can run.
inline void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Processes events until `done` or about twenty seconds (thumbnails of six shots in a row on a
// busy machine).
inline bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, so a condition met in the last pass still counts. `done` therefore runs
    // again after it first holds and must give the same answer.
    return done();
}

template <class Window>
class GridFixture : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    void open(bool showGrid = true)
    {
        Error error;
        document = std::make_unique<ZMDocument>();
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        window = std::make_unique<Window>(document.get());
        // A list that already has a context keeps it; the others get the document's.
        for (ArrayController *list : {window->imagesArrayController(), window->tracksArrayController(), window->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document->managedObjectContext());
        pane = paneOf(*window);
        ASSERT_TRUE(pane);
        if (showGrid)
            pane->selectTabAtIndex(ZMImagesViewController::GridTab);
        grid = pane->imagesCollectionViewController();
        ASSERT_TRUE(grid);
    }
    // The photo list pane of `window`.
    virtual ZMImagesViewController *paneOf(Window &window) const = 0;
    void close()
    {
        // The window goes first because it was made on a raw pointer to the document. `pane` and
        // `grid` are stale from here until the next open().
        window.reset();
        document.reset();
    }

    ManagedObjectContext *context() const { return document->managedObjectContext(); }
    ArrayController *list() const { return window->imagesArrayController(); }
    ZMImagesCollectionView *view() const { return grid->imagesCollectionView(); }

    QList<Image *> photos(int count, const QString &previewPath = QString())
    {
        QList<Image *> made;
        for (int i = 0; i < count; ++i) {
            auto *image = context()->template insert<Image>();
            // The counter follows the extension: photo 0 is "a.jpg0", photo 3 "d.jpg0", photo 27
            // "b.jpg1".
            image->setValue(QStringLiteral("name"), QStringLiteral("%1.jpg").arg(QChar(u'a' + i % 26)) + QString::number(i / 26));
            // One second apart, so sorting by time keeps the order of creation. Each call starts
            // at 9:00 again, so a second batch shares its times with the first.
            image->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(9, 0).addSecs(i), Qt::UTC));
            if (!previewPath.isEmpty())
                image->setPreviewImagePath(previewPath);
            made << image;
        }
        context()->processPendingChanges();
        return made;
    }

    QList<int> gridSelection() const
    {
        QList<int> rows;
        for (const QModelIndex &index : view()->selectionModel()->selectedIndexes())
            rows << index.row();
        // Qt gives selected indexes in no set order; sorted rows can be compared with a plain
        // list.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Declared first, so the settings are in place before SetUp() opens the window and outlast it.
    DefaultsScope defaults{{{"imagesViewMode", 0},
                            {"imagesCollectionZoomValue", 0.0},
                            {"imagesCollectionCellMode", 0},
                            {"imagesCollectionPreferLabel", false},
                            {"imagesCollectionBackgroundWhite", 1.0}}};
    // Declared before `window`, so that it is destroyed after it, as in close().
    std::unique_ptr<ZMDocument> document;
    std::unique_ptr<Window> window;
    ZMImagesViewController *pane = nullptr;
    ZMImagesCollectionViewController *grid = nullptr;
};

} // namespace zmgridtest
