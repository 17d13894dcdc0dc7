#pragma once
// The list side of the project window: a header label, a segmented switch between the photo,
// track-log and waypoint lists, and an accessory area where the active list places its controls.
// It is the one entry point for loading photos and track logs into the project (open panels,
// dropped paths, pasteboard references, a GPS logger's memory card).

#include "shell/ZMMainWindowViewController.h"

#include <QPointer>
#include <QStringList>

class ZMImagesViewController;
class ZMTracksViewController;
class ZMWayPointsViewController;

class ZMMasterViewController : public ZMMainWindowViewController
{
    Q_OBJECT
public:
    explicit ZMMasterViewController(QWidget *parent = nullptr);
    ~ZMMasterViewController() override;

    ZMImagesViewController *imagesViewController() const;
    ZMTracksViewController *tracksViewController() const;
    ZMWayPointsViewController *wayPointsViewController() const;
    // The list pane of the selected tab.
    ZMMainWindowViewController *activeViewController() const;

    void setMainWindowController(ZMMainWindowController *controller) override;

    // 0 photos, 1 track logs, 2 waypoints.
    void selectTabAtIndex(int index);
    int selectedTabIndex() const;

    void loadImagesFromPaths(const QStringList &paths, bool isFollowup = false);
    void loadTrackLogsFromPaths(const QStringList &paths, bool isFollowup = false);

    Q_INVOKABLE void imageImportAction(QObject *sender);
    Q_INVOKABLE void trackImportAction(QObject *sender);

    // The "GPSLog" folder of a mounted GPS-logger memory card, or an empty string.
    static QString checkForKnownDevices(QString *deviceName = nullptr);
};
