/*
 * Gives fixed answers: the list panes and the active pane are null, the selected tab is 0 and the
 * device lookup returns an empty string. Selecting a tab, loading paths and the import actions
 * return without effect, so callers must check the panes for null. Only setMainWindowController
 * does work, by passing the controller on to the base class.
 */
#include "shell/ZMMasterViewController.h"

ZMMasterViewController::ZMMasterViewController(QWidget *parent) : ZMMainWindowViewController(parent) {}
ZMMasterViewController::~ZMMasterViewController() = default;

ZMImagesViewController *ZMMasterViewController::imagesViewController() const { return nullptr; }
ZMTracksViewController *ZMMasterViewController::tracksViewController() const { return nullptr; }
ZMWayPointsViewController *ZMMasterViewController::wayPointsViewController() const { return nullptr; }
ZMMainWindowViewController *ZMMasterViewController::activeViewController() const { return nullptr; }
void ZMMasterViewController::setMainWindowController(ZMMainWindowController *controller)
{
    ZMMainWindowViewController::setMainWindowController(controller);
}
void ZMMasterViewController::selectTabAtIndex(int) {}
int ZMMasterViewController::selectedTabIndex() const { return 0; }
void ZMMasterViewController::loadImagesFromPaths(const QStringList &, bool) {}
void ZMMasterViewController::loadTrackLogsFromPaths(const QStringList &, bool) {}
void ZMMasterViewController::imageImportAction(QObject *) {}
void ZMMasterViewController::trackImportAction(QObject *) {}
QString ZMMasterViewController::checkForKnownDevices(QString *) { return {}; }
