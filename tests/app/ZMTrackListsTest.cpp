// The track-log and waypoint lists inside the application's project window: the bar over an empty
// list opens the track import through the master pane. Their other cases run on a stand-in window
// (tests/tracks).
#include "tests/support/ZMSheetTestSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ManagedObjectContext.h"
#include "tests/model/ModelFixture.h"
#include "tests/tracks/TrackListsTestObjects.h"
#include "tracks/ZMTracksViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"

#include "TestSupport.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

// Owns the document and its window controller and gives short ways to the two lists under test.
// `master` and the pointers returned by the helpers are borrowed, so none of them may be used
// after the project has gone.
struct ListsProject
{
    ListsProject()
    {
        Error error;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        master = controller->mainViewController()->masterViewController();
        // A list controller that already has a context keeps it; the document's own is filled in
        // only where there is none.
        for (ArrayController *list : {controller->imagesArrayController(), controller->tracksArrayController(),
                                      controller->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document.managedObjectContext());
    }
    ManagedObjectContext *context() const { return document.managedObjectContext(); }
    TrackLog *track(const QString &name, int hour) { return zmtrackliststest::track(context(), name, hour); }
    WayPoint *wayPoint(const QString &name, double latitude, double longitude)
    {
        return zmtrackliststest::wayPoint(context(), name, latitude, longitude);
    }
    ZMTracksViewController *tracks() const { return master->tracksViewController(); }
    ZMWayPointsViewController *wayPoints() const { return master->wayPointsViewController(); }

    // Declared before the controller, which is built on its address: members are destroyed in
    // reverse order, so the document outlives the controller.
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ZMMasterViewController *master = nullptr;
};

class TrackListsTest : public zmtrackliststest::TrackListsFixture
{
};

} // namespace

TEST_F(TrackListsTest, BarOverTheEmptyListsOpensTheTrackImport)
{
    ListsProject project;
    for (ZMMasterViewContentController *pane : std::initializer_list<ZMMasterViewContentController *>{project.tracks(), project.wayPoints()}) {
        // The window is not shown until the end of the test, so the view is loaded by hand before
        // its bar is asked for.
        pane->loadViewIfNeeded();
        QWidget *bar = pane->emptyOverlayButtonBar();
        ASSERT_TRUE(bar);
        // isHidden() reads the bar's own state, whereas isVisible() would also need every ancestor
        // to be on screen.
        EXPECT_FALSE(bar->isHidden());
        auto *button = bar->findChild<QPushButton *>(QStringLiteral("loadTrackLogsButton"));
        ASSERT_TRUE(button);
        // Nothing is clicked: this only looks up who would receive the action, starting from the
        // pane, and it must be the master pane for both lists.
        EXPECT_EQ(ZMResponder::targetForAction("trackImportAction", pane, button), project.master);
    }
    TrackLog *log = project.track(QStringLiteral("a"), 6);
    WayPoint *point = project.wayPoint(QStringLiteral("p"), 1, 2);
    // The bars are checked only once the pending changes are processed, here and after the
    // deletions.
    project.context()->processPendingChanges();
    EXPECT_TRUE(project.tracks()->emptyOverlayButtonBar()->isHidden());
    EXPECT_TRUE(project.wayPoints()->emptyOverlayButtonBar()->isHidden());
    project.context()->deleteObject(log);
    project.context()->deleteObject(point);
    project.context()->processPendingChanges();
    // Emptying a list again has to bring its bar back.
    EXPECT_FALSE(project.tracks()->emptyOverlayButtonBar()->isHidden());
    EXPECT_FALSE(project.wayPoints()->emptyOverlayButtonBar()->isHidden());

    project.controller->showWindow();
    project.master->selectTabAtIndex(1);
    saveScreenshot(project.controller->window(), QStringLiteral("track-list-empty"));
}
