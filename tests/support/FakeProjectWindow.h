#pragma once
// A stand-in project window for tests of panes, sheets and feature windows that need a window but
// not the application's main window: it holds the document, window and array controllers the test
// gives it, makes sheet contexts from them, and records what it is asked (lists shown, paths and
// objects loaded, drag images, items looked up). Each list and import entry point can be passed on
// through a hook (a master pane without the application's window, for example). Set as a
// document's window (ZMDocument::setMainWindowController), ZMProjectWindow::of finds it; what the
// document asks it to store before a save can be passed on to the panes through a hook too.

#include "model/ZMDocument.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetViewController.h"
#include "util/ZMDateFormatter.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <functional>

class FakeProjectWindow : public ZMProjectWindow, public ZMDocumentWindow
{
public:
    explicit FakeProjectWindow(ZMDocument *document = nullptr, QWidget *window = nullptr)
        : m_document(document), m_window(window)
    {
    }

    void setDocument(ZMDocument *document) { m_document = document; }
    void setWindow(QWidget *window) { m_window = window; }
    void setArrayControllers(ArrayController *images, ArrayController *tracks = nullptr, ArrayController *wayPoints = nullptr)
    {
        m_images = images;
        m_tracks = tracks;
        m_wayPoints = wayPoints;
    }
    // Changes the display time zone and tells the panes.
    void setDisplayTimeZone(const VKTimeZone &zone)
    {
        m_zone = zone;
        emit displayTimeZoneChanged();
    }
    // What imagesForSheet answers (the same list for both kinds).
    QList<Image *> sheetImages;
    // The items `action` finds, by name.
    QHash<QString, QAction *> actions;

    // What the window was asked.
    QList<int> shownLists;
    QList<QStringList> loadedImagePaths;
    QList<QStringList> loadedTrackLogPaths;
    QList<QVariantList> loadedMediaBrowserObjects;
    QList<QVariantList> loadedPasteboardObjects;
    QList<Image *> cachedDragImages;
    // Passes the entry points on (after they were recorded).
    std::function<void(int index)> onShowList;
    std::function<void(const QStringList &paths)> onLoadImages;
    std::function<void(const QStringList &paths)> onLoadTrackLogs;
    std::function<void(const QVariantList &objects)> onLoadMediaBrowserObjects;
    std::function<void(const QVariantList &objects)> onLoadPasteboardObjects;
    std::function<void(ManagedObjectContext *context)> onPersistConfiguration;

    ZMDocument *document() const override { return m_document; }
    QWidget *window() const override { return m_window; }
    ArrayController *imagesArrayController() const override { return m_images; }
    ArrayController *tracksArrayController() const override { return m_tracks; }
    ArrayController *wayPointsArrayController() const override { return m_wayPoints; }
    VKTimeZone displayTimeZone() const override { return m_zone; }
    void configureDateFormatter(ZMDateFormatter *formatter) const override
    {
        if (formatter)
            formatter->setTimeZone(m_zone);
    }
    ZMSheetContext sheetContext() override { return ZMSheetContext::forDocument(m_document, m_window); }
    ZMNavigationSheetController *beginSheet(ZMSheetViewController *page) override
    {
        auto *sheet = new ZMNavigationSheetController(sheetContext(), page);
        sheet->beginSheetWithCompletionHandler();
        return sheet;
    }
    QList<Image *> imagesForSheet(bool) const override { return sheetImages; }
    void endEditingAndExecuteBlock(const std::function<void()> &block) override
    {
        if (block)
            block();
    }
    void objectDidBeginEditing(QObject *) override {}
    void objectDidEndEditing(QObject *) override {}
    QAction *action(const QString &name) const override { return actions.value(name); }
    void showList(int index) override
    {
        shownLists << index;
        if (onShowList)
            onShowList(index);
    }
    void loadImagesFromPaths(const QStringList &paths) override
    {
        loadedImagePaths << paths;
        if (onLoadImages)
            onLoadImages(paths);
    }
    void loadTrackLogsFromPaths(const QStringList &paths) override
    {
        loadedTrackLogPaths << paths;
        if (onLoadTrackLogs)
            onLoadTrackLogs(paths);
    }
    void loadImagesFromMediaBrowserObjects(const QVariantList &objects) override
    {
        loadedMediaBrowserObjects << objects;
        if (onLoadMediaBrowserObjects)
            onLoadMediaBrowserObjects(objects);
    }
    void loadImagesFromPhotosPasteboardObjects(const QVariantList &objects) override
    {
        loadedPasteboardObjects << objects;
        if (onLoadPasteboardObjects)
            onLoadPasteboardObjects(objects);
    }
    void cacheDragImageForImage(Image *image) override { cachedDragImages << image; }
    QImage dragImageForImage(Image *, bool) override { return {}; }

    // The document's side: nothing of the window itself to store.
    void persistConfiguration(ManagedObjectContext *context) override
    {
        if (onPersistConfiguration)
            onPersistConfiguration(context);
    }

private:
    QPointer<ZMDocument> m_document;
    QPointer<QWidget> m_window;
    ArrayController *m_images = nullptr;
    ArrayController *m_tracks = nullptr;
    ArrayController *m_wayPoints = nullptr;
    VKTimeZone m_zone;
};
