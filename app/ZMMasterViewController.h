#pragma once
// The list side of the project window: a header label, a segmented switch between the photo,
// track-log and waypoint lists, and an accessory area where the active list places its controls.
// It is the one entry point for loading photos and track logs into the project (open panels,
// dropped paths, pasteboard references, a GPS logger's memory card).
//
// Every load runs the photo or track import sheet (made through ZMImportSheetFactory) as the
// first page of a navigation sheet on the project window. When a load of one kind meets files of
// the other kind, the pane offers to load those too, once: a load started from that offer (a
// follow-up) offers nothing back.

#include "ui/ZMMainWindowViewController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QByteArray>
#include <QFileDialog>
#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QStringList>
#include <QVariantList>

#include <functional>

class ZMImagesViewController;
class ZMMasterViewContentController;
struct ZMSheetContext;
class ZMSheetViewController;
class ZMTracksViewController;
class ZMWayPointsViewController;

class ZMMasterViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    // Remembered folders of the open panels (user defaults, a path each).
    static inline const QString ImagesPathKey = QStringLiteral("imagesPath");
    static inline const QString TracksPathKey = QStringLiteral("tracksPath");

    explicit ZMMasterViewController(QWidget *parent = nullptr);
    ~ZMMasterViewController() override;

    // The three list panes (the view is built on first need).
    ZMImagesViewController *imagesViewController() const;
    ZMTracksViewController *tracksViewController() const;
    ZMWayPointsViewController *wayPointsViewController() const;
    // The list pane of the selected tab.
    ZMMainWindowViewController *activeViewController() const;

    // The base class's link, then the same controller for the three list panes.
    void setMainWindowController(ZMProjectWindow *controller) override;

    // 0 photos, 1 track logs, 2 waypoints; other indexes are ignored.
    void selectTabAtIndex(int index);
    int selectedTabIndex() const;

    // How the user gave the paths of a load; the offer to load other files found says it so.
    enum class PathsSource { Dropped, Chosen };
    // Loaders: each runs the matching import sheet on the project window.
    void loadImagesFromPaths(const QStringList &paths, bool isFollowup = false, PathsSource source = PathsSource::Dropped);
    void loadTrackLogsFromPaths(const QStringList &paths, bool isFollowup = false,
                                PathsSource source = PathsSource::Dropped);
    void loadImagesFromMediaBrowserObjects(const QVariantList &objects);
    void loadImagesFromPhotosPasteboardObjects(const QVariantList &objects);
    // Whether an import sheet can be made (its feature is installed).
    static bool canLoadImages();
    static bool canLoadTrackLogs();

    // The open-panel actions of the menus and the toolbar.
    Q_INVOKABLE void imageImportAction(QObject *sender);
    Q_INVOKABLE void trackImportAction(QObject *sender);
    // What the open panels do once closed: on OK (1) with at least one path, remember the first
    // path's folder and load all paths on the next pass of the event loop; otherwise nothing.
    void imageOpenPanelDidEnd(int response, const QStringList &paths);
    void trackOpenPanelDidEnd(int response, const QStringList &paths);
    // The open panel being shown, if any.
    QFileDialog *openPanel() const { return m_openPanel; }
    // What the panels offer: photo and video file extensions, track-log extensions (lower case).
    static QStringList imagePanelExtensions();
    static QStringList trackLogPanelExtensions();
    // The track-log panel's first folder: a memory card's log folder among the volumes, else the
    // remembered "tracksPath" (may be empty).
    static QString trackOpenPanelStartFolder(const QStringList &volumeRoots);

    // Menu and toolbar validation: the import actions are enabled while their sheet can be made.
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    static bool validateAction(const QByteArray &action);

    // The "GPSLog" folder of a mounted GPS-logger memory card, or an empty string; the first of
    // the given volume roots that holds one wins.
    static QString checkForKnownDevices(QString *deviceName = nullptr);
    static QString checkForKnownDevices(const QStringList &volumeRoots, QString *deviceName = nullptr);


    // Action forwarding into the list panes: the visible one first, then each in tab order.
    Q_INVOKABLE QObject *supplementalTargetForAction(const QByteArray &action, QObject *sender) override;

    // Views of the layout.
    QLabel *headerLabel() const { return m_headerLabel; }
    QAbstractButton *segmentButton(int index) const;
    QWidget *containerView() const { return m_containerView; }
    QWidget *accessoryContainerView() const { return m_accessoryContainerView; }
    // The view now placed in the accessory area.
    QWidget *accessoryView() const { return m_accessoryView; }

    void loadHeaderString();
    void loadAccessoryView();

signals:
    void activeViewControllerChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;

    void loadImagesViewController();
    void loadTracksViewController();
    void loadWayPointsViewController();

private:
    void addListPane(ZMMasterViewContentController *pane);
    // Makes the list shown the project window's initial first responder.
    void updateInitialFirstResponder();
    void setActiveViewController(ZMMasterViewContentController *pane);
    void tabIndexDidChange(int index);
    ZMSheetContext sheetContext() const;
    QWidget *mainWindow() const;
    // Shows an open panel as a sheet on `host`; `didEnd` gets the response and the chosen paths.
    void runOpenPanel(QWidget *host, const QStringList &extensions, const QString &filterName,
                      const QString &message, const QString &startFolder,
                      void (ZMMasterViewController::*didEnd)(int, const QStringList &));
    void openPanelDidEnd(int response, const QStringList &paths, const QString &defaultsKey, bool images);
    // The offer after a load that met files of the other kind; runs on a later pass of the loop.
    void offerFollowup(const QStringList &paths, bool offerTrackLogs, PathsSource source);
    // Runs an import page in a sheet; afterwards, unless this load is a follow-up, offers to load
    // the other kind of files it found among the paths.
    void beginImportSheet(ZMSheetViewController *page, const std::function<bool()> &foundOtherFiles,
                          const QStringList &paths, bool isFollowup, bool otherFilesAreTrackLogs, PathsSource source);

    QPointer<ZMImagesViewController> m_imagesViewController;
    QPointer<ZMTracksViewController> m_tracksViewController;
    QPointer<ZMWayPointsViewController> m_wayPointsViewController;
    QPointer<ZMMasterViewContentController> m_activeViewController;
    QList<QMetaObject::Connection> m_activeConnections;

    QPointer<QWidget> m_segmentedControl;
    QPointer<QButtonGroup> m_segmentGroup;
    QPointer<QWidget> m_containerView;
    QPointer<QStackedWidget> m_tabView;
    QPointer<QLabel> m_headerLabel;
    QPointer<QWidget> m_accessoryContainerView;
    QPointer<QWidget> m_accessoryView;
    // The pane the placed accessory view came from (it gets the view back when it is replaced).
    QPointer<QWidget> m_accessoryOwner;
    QPointer<QFileDialog> m_openPanel;
};
