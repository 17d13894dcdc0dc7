#pragma once
// ZMProjectWindow: what the features see of a project's window. The window's panes, sheets and
// feature windows reach the project through it: its document and window, the three array
// controllers (photos, track logs, waypoints) every list and sheet reads its content, order and
// selection from, the display time zone and date styles, the sheets begun on the window, the
// window's items found by name, and the entry points of the photo and track-log imports and of
// the lists. The main window controller is its one implementation; feature tests use a stand-in.
//
// A project document names its window (ZMDocument::mainWindowController); `of` finds it.

#include "ui/ZMSheetContext.h"
#include "util/VKTimeZone.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <functional>

class ArrayController;
class Image;
class QAction;
class QWidget;
class ZMDateFormatter;
class ZMDocument;
class ZMNavigationSheetController;
class ZMSheetViewController;

class ZMProjectWindow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VKTimeZone displayTimeZone READ displayTimeZone NOTIFY displayTimeZoneChanged)
public:
    explicit ZMProjectWindow(QObject *parent = nullptr);
    ~ZMProjectWindow() override;

    // The window of `document` (nullptr without a document or a window).
    static ZMProjectWindow *of(const ZMDocument *document);
    // The sheet shown on `window` (a window-modal dialog of it), or nullptr.
    static QWidget *attachedSheet(QWidget *window);
    // The picture of a photo whose file gives none: the desktop's file icon at 128 pixels (main
    // thread).
    static QImage dragImagePlaceholder();

    virtual ZMDocument *document() const = 0;
    virtual QWidget *window() const = 0;
    virtual ArrayController *imagesArrayController() const = 0;
    virtual ArrayController *tracksArrayController() const = 0;
    virtual ArrayController *wayPointsArrayController() const = 0;

    // The zone every date of the window is shown in.
    virtual VKTimeZone displayTimeZone() const = 0;
    // Gives the formatter the display time zone and the window's date and time styles.
    virtual void configureDateFormatter(ZMDateFormatter *formatter) const = 0;

    // The context of a sheet on this window.
    virtual ZMSheetContext sheetContext() = 0;
    // Begins `page` in a new navigation sheet on this window; the sheet takes the page.
    virtual ZMNavigationSheetController *beginSheet(ZMSheetViewController *page) = 0;
    // The window's photos for a photo settings page: the selected ones, or the list as shown.
    virtual QList<Image *> imagesForSheet(bool selectedOnly) const = 0;
    // Commits the field being edited, runs `block`, and gives the field the focus back; a field
    // holding a value it refuses cancels the block.
    virtual void endEditingAndExecuteBlock(const std::function<void()> &block) = 0;
    // Editor registration of the panes.
    virtual void objectDidBeginEditing(QObject *editor) = 0;
    virtual void objectDidEndEditing(QObject *editor) = 0;

    // The window's menu item named `name` (its object name), or nullptr.
    virtual QAction *action(const QString &name) const = 0;

    // The lists: 0 photos, 1 track logs, 2 waypoints (other indexes are ignored).
    virtual void showList(int index) = 0;
    // The imports: each runs its import sheet on the window.
    virtual void loadImagesFromPaths(const QStringList &paths) = 0;
    virtual void loadTrackLogsFromPaths(const QStringList &paths) = 0;
    virtual void loadImagesFromMediaBrowserObjects(const QVariantList &objects) = 0;
    virtual void loadImagesFromPhotosPasteboardObjects(const QVariantList &objects) = 0;

    // Drag images of the window's photos: rendered ahead on a queue for the rows a list shows,
    // and for a drag that starts now (cached, else rendered at once).
    virtual void cacheDragImageForImage(Image *image) = 0;
    virtual QImage dragImageForImage(Image *image, bool force) = 0;

signals:
    void displayTimeZoneChanged();
    void dateFormatterDateStyleChanged();
    void dateFormatterTimeStyleChanged();
};
