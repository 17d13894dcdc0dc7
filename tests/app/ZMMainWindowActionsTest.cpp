// The project window's action table on a real project in an offscreen window, with fake makers
// standing in for the features: which items the menus and the toolbar enable (no maker: never),
// the pages and windows the actions start, the track import taking over an empty project's
// track geocoding, matching a photo to a track time, stepping through the photos, the unit and
// date-style switches, the artist from the user's account, and the selected photo's files (also
// through a file manager on a private session bus).

#include "app/ZMMainMenu.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMCameraClock.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMToolbar.h"
#include "util/FileViewer.h"
#include "util/VKFullName.h"

#include "tests/support/ZMSheetTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

// Every key of the window's table that a test may install.
const QByteArray kFeatureActions[] = {
    "cameraSetupAction",    "reloadMetadataAction", "trackLogGeocodeAction", "gapFillGeocodeAction",
    "greatCircleGeocodeAction", "earthGeocodeAction", "reverseGeocodeAction", "altitudeLookupAction",
    "scubaDiveLogAction",   "weatherLogAction",     "exifExportAction",      "libraryExportAction",
    "googleEarthExportAction", "gpxExportAction",   "csvExportAction",
};

// A page that remembers what the camera set-up was given.
class FakePage : public ZMSheetViewController, public ZMCameraSetupSheet, public ZMTrackImportSheet
{
public:
    // Remembers the action it was made for, so a test can tell which maker produced the page on
    // screen.
    explicit FakePage(QByteArray action) : action(std::move(action)) {}
    // A fixed size gives the sheet something to lay out, as the page has no content.
    QSize sizeHint() const override { return {320, 200}; }
    // The setters come from the camera set-up and track import interfaces. Three of them record
    // what they get for later checks; the others do nothing because no test here asks for their
    // values.
    void setTimeMatchImages(const QList<Image *> &images) override { timeMatchImages = images; }
    void setCameraSetupInfos(const QHash<QString, QVariantMap> &infos) override { setupInfos = infos; }
    void setFollowupTrackValueKeys(const QSet<QString> &) override {}
    void setForceGeocoding(bool force) override { forceGeocoding = force; }
    void setFilePaths(const QStringList &) override {}
    bool foundImageFiles() const override { return false; }

    QByteArray action;
    QList<Image *> timeMatchImages;
    QHash<QString, QVariantMap> setupInfos;
    bool forceGeocoding = false;
};

class ZMMainWindowActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Makers are kept in a table for the whole process. It is emptied first, so that makers
        // registered before this test cannot enable an action.
        uninstallAll();
        Error error;
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error));
        controller = new ZMMainWindowController(document.get());
        menu = new ZMMainMenu(controller, nullptr); // the window owns it
        controller->showWindow();
        // Remembers the settings that the unit and style tests overwrite. A key that was never set
        // is kept as an invalid QVariant, which TearDown uses to tell "absent" from "stored".
        for (const QString key : {"distanceUnit", "pressureUnit", "dateFormatterDateStyle"})
            saved.insert(key, UserDefaults::standard()->value(key));
    }
    void TearDown() override
    {
        // Sheets left open by a test that ended early are closed while their window still exists.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                dialog->reject();
        // The controller goes before the document it was built on, which is a member and lives
        // until the fixture is destroyed. Events are then settled so that deletions still pending
        // are done before the makers are removed.
        delete controller.data();
        settle();
        uninstallAll();
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            // A key that was absent before the test is removed and not written back as an empty
            // value, so code that asks for its default gets it again.
            if (it.value().isValid())
                UserDefaults::standard()->setValue(it.key(), it.value());
            else
                UserDefaults::standard()->removeObjectForKey(it.key());
        }
        // The handlers that a test installs refer to its local variables. They have to be dropped
        // before another test can reveal a file.
        FileViewer::setHandlersForTesting({}, {});
    }
    static void uninstallAll()
    {
        // An empty function takes the maker out of the table. The track import is not in the list
        // of feature actions, so it is removed on its own below.
        for (const QByteArray &action : kFeatureActions)
            ZMFeatureSheetFactory::setSheetMaker(action, {});
        ZMFeatureSheetFactory::setSheetMaker("trackImportAction", {});
    }

    void installAll()
    {
        for (const QByteArray &action : kFeatureActions)
            install(action);
    }
    // Registers a maker that builds a FakePage marked with the action. The maker holds on to this
    // fixture, so it must not survive it; TearDown sees to that.
    void install(const QByteArray &action)
    {
        ZMFeatureSheetFactory::setSheetMaker(action, [this, action](ZMProjectWindow *) -> ZMSheetViewController * {
            auto *page = new FakePage(action);
            // Kept as a guarded pointer: the entry turns null when the sheet deletes its page,
            // while the length of the list still tells how many pages were made.
            pages << page;
            return page;
        });
    }

    // Asked for anew each time, since the validation test replaces the document while the fixture
    // lives.
    ManagedObjectContext *context() { return document->managedObjectContext(); }
    Image *addPhoto(const QString &name, const QDateTime &time = QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC))
    {
        Image *image = context()->insert<Image>();
        image->setName(name);
        image->setTimestamp(time);
        return image;
    }
    void addPhotos(int count)
    {
        // The photos lie one minute apart, at 10:00, 10:01 and so on, which gives them a definite
        // order in time. The index doubles as the minute, so the count has to stay below 60.
        for (int i = 0; i < count; ++i)
            addPhoto(QStringLiteral("P%1.jpg").arg(i), QDateTime(QDate(2024, 6, 1), QTime(10, i), Qt::UTC));
        // The events are settled once, after all photos are in, so that the array controller lists
        // them before a test selects by index.
        settle();
    }
    void select(const QList<qsizetype> &indexes)
    {
        controller->imagesArrayController()->setSelectionIndexes(indexes);
        settle();
    }

    // The item of the window's menus for an action (the first one sending it).
    QAction *menuItem(const QByteArray &action) const
    {
        // Toolbar items carry an "action" property too. They are told apart by their parent, so a
        // toolbar item never stands in for the menu item.
        for (QAction *item : controller->window()->findChildren<QAction *>())
            if (item->property("action").toByteArray() == action && !qobject_cast<ZMToolbar *>(item->parent()))
                return item;
        return nullptr;
    }
    bool menuEnables(const QByteArray &action)
    {
        QAction *item = menuItem(action);
        // A missing menu item is reported as a failure here and not only as false. Otherwise a
        // check that expects a disabled item would pass for an item that does not exist.
        EXPECT_TRUE(item) << action.constData();
        return item && menu->validate(item);
    }
    // The toolbar item sending the action, validated; nullopt when the toolbar shows none.
    std::optional<bool> toolbarEnables(const QByteArray &action)
    {
        // Toolbar items are validated on request, so this has to come before isEnabled is read, or
        // the answer would be the state of an earlier check.
        ZMToolbar *toolbar = controller->toolbar();
        toolbar->validateVisibleItems();
        for (QAction *item : toolbar->items())
            if (toolbar->itemDefinition(ZMToolbar::identifierOfItem(item)).action == action)
                return item->isEnabled();
        return std::nullopt;
    }
    // Looks for visible dialogs only, because a dismissed sheet can remain a child of the window
    // until it is deleted. Returns null when no navigation sheet is open, which the tests also use
    // to wait for a sheet to close.
    ZMNavigationSheetController *shownSheet()
    {
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>())
            if (dialog->isVisible())
                if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                    return sheet;
        return nullptr;
    }

    std::unique_ptr<ZMDocument> document = std::make_unique<ZMDocument>();
    // A guarded pointer, since the tests delete and replace the controller. TearDown can then
    // delete whatever is left, and deleting null does nothing.
    QPointer<ZMMainWindowController> controller;
    ZMMainMenu *menu = nullptr;
    QList<QPointer<FakePage>> pages;
    QVariantMap saved;
};

} // namespace

// Without a maker a feature is disabled in menu and toolbar whatever the project holds.
TEST_F(ZMMainWindowActionsTest, ActionsWithoutAMakerAreDisabledInMenuAndToolbar)
{
    // Photos, a selection and a track are set up so that the missing maker is the only reason left
    // for an action to be disabled.
    addPhotos(2);
    select({0});
    TrackLog *track = context()->insert<TrackLog>();
    track->setName(QStringLiteral("Track"));
    settle();
    for (const QByteArray &action : kFeatureActions) {
        EXPECT_FALSE(menuEnables(action)) << action.constData();
        // Accepts two answers: an item that is disabled, and no such item in the toolbar at all,
        // which the helper reports as nullopt.
        EXPECT_NE(toolbarEnables(action), std::optional<bool>(true)) << action.constData();
    }
    // Installed after the menus and the toolbar were built and validated. The same items have to
    // be enabled now, so the table of makers must be asked at each validation.
    installAll();
    for (const QByteArray &action : kFeatureActions) {
        const bool expected = action != "libraryExportAction"; // no photo from the photo library
        EXPECT_EQ(menuEnables(action), expected) << action.constData();
        if (const std::optional<bool> toolbar = toolbarEnables(action)) {
            EXPECT_EQ(*toolbar, expected) << action.constData();
        }
    }
}

// The validation table on top of the makers, one row per case.
TEST_F(ZMMainWindowActionsTest, ValidationFollowsTheSelectionAndTheProject)
{
    installAll();
    // One row: how many photos are listed, which of them are selected by index, whether the
    // project has a track, and whether the menu item has to be enabled.
    struct Case
    {
        const char *action;
        int listed;
        QList<qsizetype> selected;
        bool tracks;
        bool expected;
    };
    // The rows separate actions that need a selection, such as reloading metadata, from those
    // satisfied by a listed photo, such as filling gaps. Stepping forward looks at the last
    // selected index: with three photos, {2} has no successor, while {0, 1} leads on to 2.
    // Stepping back looks at the first one: {1, 2} leads to 0. installAll leaves out the track
    // import, which is why track geocoding without a track is disabled here.
    const Case cases[] = {
        {"cameraSetupAction", 0, {}, false, true},
        {"reloadMetadataAction", 2, {}, false, false},
        {"reloadMetadataAction", 2, {1}, false, true},
        {"clearCoordinates", 2, {}, false, false},
        {"clearCoordinates", 2, {0, 1}, false, true},
        {"copyCoordinates", 2, {0, 1}, false, false},
        {"copyCoordinates", 2, {0}, false, true},
        {"gapFillGeocodeAction", 0, {}, false, false},
        {"gapFillGeocodeAction", 1, {}, false, true},
        {"exifExportAction", 0, {}, false, false},
        {"csvExportAction", 3, {}, false, true},
        {"artistLookupAction", 0, {}, false, false},
        {"artistLookupAction", 1, {}, false, true},
        {"trackLogGeocodeAction", 0, {}, true, false},
        {"trackLogGeocodeAction", 1, {}, true, true},
        // Nothing to geocode with: the command loads tracks, so it needs the track import.
        {"trackLogGeocodeAction", 1, {}, false, false},
        {"selectNextImage", 3, {2}, false, false},
        {"selectNextImage", 3, {0, 1}, false, true},
        {"selectPreviousImage", 3, {0}, false, false},
        {"selectPreviousImage", 3, {1, 2}, false, true},
        {"revealMasterInFinder", 2, {0}, false, true}, // photo 0 has a master path
        {"revealMasterInFinder", 2, {1}, false, false},
        {"revealMasterInFinder", 2, {0, 1}, false, false},
        {"revealPreviewInFinder", 2, {0}, false, false},
        {"openMasterInFinder", 2, {}, false, true}, // always; nothing happens without a photo
        {"googleMapsAction", 2, {0}, false, false},  // no position
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 listed %2 selected %3").arg(QLatin1String(c.action)).arg(c.listed).arg(c.selected.size()).toStdString());
        // Each row gets a new empty document, so photos and tracks from the row before cannot
        // count.
        document = std::make_unique<ZMDocument>();
        Error error;
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier, &error));
        delete controller.data();
        // The window is built for the new document and the menu for the new window. The helpers
        // search the current controller's window, so they find the new items.
        controller = new ZMMainWindowController(document.get());
        menu = new ZMMainMenu(controller, nullptr);
        addPhotos(c.listed);
        if (c.listed > 0) {
            // Only the first listed photo gets a master path. That is the whole difference between
            // the two rows revealing the master of photo 0 and of photo 1.
            auto *first = dynamic_cast<Image *>(controller->imagesArrayController()->arrangedObjects().first());
            first->setMasterPath(QStringLiteral("/tmp/P0.jpg"));
        }
        if (c.tracks)
            context()->insert<TrackLog>()->setName(QStringLiteral("Track"));
        settle();
        // Selecting comes last, when the photos are listed and the indexes mean something.
        select(c.selected);
        EXPECT_EQ(menuEnables(c.action), c.expected);
    }
}

TEST_F(ZMMainWindowActionsTest, LibraryCommandIsRenamedAndNeedsPhotosFromTheLibrary)
{
    install("libraryExportAction");
    addPhotos(1);
    QAction *item = menuItem("libraryExportAction");
    ASSERT_TRUE(item);
    // A maker is installed and a photo is listed, yet the command stays disabled, because the
    // photo does not come from the library. Validation still sets the item's text, which is
    // checked next.
    EXPECT_FALSE(menu->validate(item));
    EXPECT_EQ(item->text(), QStringLiteral("Notify Photos Library\u2026"));
    auto *photo = dynamic_cast<Image *>(controller->imagesArrayController()->arrangedObjects().first());
    photo->setSourceIdentifier(QStringLiteral("com.apple.Photos.image:ABC"));
    // The flags follow the change of the photo with a delay, so the test waits for them before it
    // validates the item again.
    ASSERT_TRUE(waitFor([&] { return controller->libraryFlags() == 4; }));
    EXPECT_TRUE(menu->validate(item));
    EXPECT_EQ(item->text(), QStringLiteral("Notify Photos Library\u2026"));
}

// Each feature action begins its maker's page in a navigation sheet on the window.
TEST_F(ZMMainWindowActionsTest, FeatureActionsBeginTheirMakersPages)
{
    installAll();
    addPhotos(1);
    context()->insert<TrackLog>()->setName(QStringLiteral("Track"));
    settle();
    for (const QByteArray &action : kFeatureActions) {
        SCOPED_TRACE(action.constData());
        // The action is sent straight to the window and does not pass through validation. This
        // also starts the library export, whose menu item is disabled here for want of a library
        // photo.
        ASSERT_TRUE(ZMResponder::sendAction(action, controller->window(), menuItem(action)));
        ZMNavigationSheetController *sheet = nullptr;
        ASSERT_TRUE(waitFor([&] { return (sheet = shownSheet()) != nullptr; }));
        // FakePage has no meta object of its own, so qobject_cast cannot find it and a
        // dynamic_cast is used.
        auto *page = dynamic_cast<FakePage *>(sheet->topSheetViewController());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->action, action);
        // The sheet has to be gone before the next action is sent, otherwise shownSheet could
        // return the old one and the page would carry the wrong action.
        sheet->dismissSheetWithReturnCode(ZMSheetController::Cancel);
        ASSERT_TRUE(waitFor([&] { return shownSheet() == nullptr; }));
    }
}

// A window maker: one window for the run, made on the first use and shown each time.
TEST_F(ZMMainWindowActionsTest, GoogleEarthGeocodingShowsOneWindowForTheRun)
{
    addPhotos(1);
    int made = 0;
    // The maker is registered under the identifier of the toolbar item and asked for under the
    // action's name below, so both names have to lead to the same entry.
    ZMFeatureSheetFactory::setWindowMaker("toolbar.earth-geocode", [&made] {
        ++made;
        auto *window = new QWidget;
        window->setObjectName(QStringLiteral("earthWindow"));
        return window;
    });
    EXPECT_TRUE(ZMFeatureSheetFactory::hasWindowMaker("earthGeocodeAction")); // the item's identifier names its action
    EXPECT_TRUE(menuEnables("earthGeocodeAction"));
    // The first use creates the window. It is then hidden and asked for again, and the counter has
    // to stay at 1: closing the window does not lead to a second one.
    controller->earthGeocodeAction(nullptr);
    QPointer<QWidget> window = ZMFeatureSheetFactory::sharedWindow("earthGeocodeAction");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    window->hide();
    controller->earthGeocodeAction(nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(shownSheet(), nullptr);
    // Uninstalling takes the window with it.
    ZMFeatureSheetFactory::setWindowMaker("earthGeocodeAction", {});
    // Lets the deletion of the shared window take place. The guarded pointer then turns null, and
    // the action is disabled again because it has neither a window maker nor a sheet maker.
    settle();
    EXPECT_FALSE(window);
    EXPECT_FALSE(menuEnables("earthGeocodeAction"));
}

// The older registration calls land in the same table.
TEST_F(ZMMainWindowActionsTest, GeotagAndImportMakersShareTheWindowsTable)
{
    addPhotos(1);
    // The older call names the sheet by an enum value; the new table must list it under the action
    // that the menu item sends.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::GapFill, [] { return new FakePage("gap"); });
    EXPECT_TRUE(ZMFeatureSheetFactory::hasSheetMaker("gapFillGeocodeAction"));
    EXPECT_TRUE(menuEnables("gapFillGeocodeAction"));
    ZMImportSheetFactory::setTrackImportSheetMaker([] { return new FakePage("tracks"); });
    EXPECT_TRUE(ZMFeatureSheetFactory::hasSheetMaker("trackImportAction"));
    // A page without the interface its callers use is refused.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, [] { return new FakePage("t"); });
    // FakePage implements the camera set-up and track import interfaces, but not the one this
    // sheet's callers need. The maker is registered, yet makeSheet returns null instead of a page
    // that the callers could not use.
    EXPECT_EQ(ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TimestampLoading), nullptr);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::GapFill, {});
    EXPECT_FALSE(menuEnables("gapFillGeocodeAction"));
}

TEST_F(ZMMainWindowActionsTest, TrackGeocodingOfAProjectWithoutTracksOpensTheTrackImport)
{
    // Both makers are needed. With no track in the project the command turns into a track import,
    // so its menu item depends on the import's maker as well.
    install("trackLogGeocodeAction");
    install("trackImportAction");
    addPhotos(1);
    EXPECT_TRUE(menuEnables("trackLogGeocodeAction"));
    controller->trackLogGeocodeAction(nullptr);
    // The track import asks for the files first.
    QDialog *panel = nullptr;
    ASSERT_TRUE(waitFor([&] {
        // The search runs again on each pass, because the panel may not exist yet when waiting
        // starts.
        panel = controller->window()->findChild<QDialog *>(QStringLiteral("openPanel"));
        return panel && panel->isVisible();
    }));
    // The import page appears only after files have been chosen; rejecting the panel ends the
    // import without a sheet.
    EXPECT_EQ(shownSheet(), nullptr);
    panel->reject();
    settle();

    // A waypoint is enough to geocode with.
    context()->insert<WayPoint>()->setName(QStringLiteral("Summit"));
    settle();
    // Makes sure that the waypoint is listed before the menu is asked, since it is what turns the
    // same command from an import into real geocoding.
    ASSERT_EQ(controller->wayPointsArrayController()->count(), 1);
    EXPECT_TRUE(menuEnables("trackLogGeocodeAction"));
    controller->trackLogGeocodeAction(nullptr);
    ZMNavigationSheetController *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = shownSheet()) != nullptr; }));
    EXPECT_EQ(dynamic_cast<FakePage *>(sheet->topSheetViewController())->action, QByteArray("trackLogGeocodeAction"));
}

TEST_F(ZMMainWindowActionsTest, MatchingATrackTimeSetsUpTheCameraForTheOneSelectedPhoto)
{
    install("cameraSetupAction");
    addPhotos(2);
    const QDateTime trackTime(QDate(2024, 6, 1), QTime(12, 30, 5), Qt::UTC);
    select({0, 1});
    // With two photos selected it is not clear which one the track time belongs to. The call has
    // to do nothing at all: no page is made, not even one that is never shown.
    EXPECT_FALSE(controller->canMatchImageToTrackTimeInterval());
    controller->matchImageTimeToTrackTime(trackTime);
    settle();
    EXPECT_TRUE(pages.isEmpty());
    EXPECT_EQ(shownSheet(), nullptr);

    select({1});
    EXPECT_TRUE(controller->canMatchImageToTrackTimeInterval());
    controller->matchImageTimeToTrackTime(trackTime);
    ZMNavigationSheetController *sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = shownSheet()) != nullptr; }));
    auto *page = dynamic_cast<FakePage *>(sheet->topSheetViewController());
    ASSERT_TRUE(page);
    // The photo is taken from the selection and not from the order of insertion, so the test does
    // not depend on how the list is sorted.
    auto *photo = dynamic_cast<Image *>(controller->imagesArrayController()->selectedObjects().first());
    EXPECT_EQ(page->timeMatchImages, QList<Image *>{photo});
    // The clock is being set from a position on a track, so the page is told to geocode afterwards
    // as well.
    EXPECT_TRUE(page->forceGeocoding);
    ASSERT_EQ(page->setupInfos.size(), 1);
    // The entries are keyed by the URI of the photo's object ID. Each holds the time the photo
    // should get and the time zone in which it is displayed.
    const QVariantMap info = page->setupInfos.value(photo->objectID().uriString());
    EXPECT_EQ(info.value(ZMCameraSetupInfo::kDateTimeKey).toDateTime(), trackTime);
    EXPECT_EQ(info.value(ZMCameraSetupInfo::kDisplayTimeZoneKey).value<VKTimeZone>(), controller->displayTimeZone());
}

TEST_F(ZMMainWindowActionsTest, SteppingReducesTheSelectionToOnePhoto)
{
    addPhotos(5);
    struct Case
    {
        const char *action;
        QList<qsizetype> before;
        QList<qsizetype> after;
    };
    // With five photos, {0, 1, 2} steps from 2 to 3, and {2, 3, 4} steps back from 2 to 1. At
    // either end the selection stays put and does not wrap around.
    const Case cases[] = {
        {"selectNextImage", {0, 1, 2}, {3}},     // the photo after the last selected one
        {"selectNextImage", {4}, {4}},           // the last stays
        {"selectPreviousImage", {2, 3, 4}, {1}}, // the photo before the first selected one
        {"selectPreviousImage", {0}, {0}},
        {"selectLastSelectedImage", {1, 3}, {3}},
        {"selectLastSelectedImage", {}, {}},     // nothing selected: nothing to reduce
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        select(c.before);
        // Calls the slot by its name, as the menu does. The assertion catches a name that no
        // longer matches a slot, which would otherwise look like a selection that did not move.
        ASSERT_TRUE(QMetaObject::invokeMethod(controller, c.action, Q_ARG(QObject *, nullptr)));
        EXPECT_EQ(controller->imagesArrayController()->selectionIndexes(), c.after);
    }
}

TEST_F(ZMMainWindowActionsTest, UnitAndStyleItemsStoreTheirTagAndCheckOnlyThemselves)
{
    QMenu *pressure = controller->window()->findChild<QMenu *>(QStringLiteral("pressureUnitMenu"));
    ASSERT_TRUE(pressure);
    QAction *inHg = nullptr;
    for (QAction *item : pressure->actions())
        if (item->property("tag").toInt() == 2)
            inHg = item;
    ASSERT_TRUE(inHg);
    // Choosing the item stores its tag as the value of the setting, so the tags in this menu are
    // part of what is kept between runs and must not be renumbered.
    inHg->trigger();
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("pressureUnit")), 2);
    for (QAction *item : pressure->actions()) {
        // The check marks are brought up to date by validation, so each item is validated before
        // its mark is read.
        menu->validate(item);
        EXPECT_EQ(item->isChecked(), item == inHg) << item->text().toStdString();
    }
    // Each unit has its own setting.
    EXPECT_EQ(ZMMainWindowController::unitKeyForAction("switchAltitudeFormatAction"), QStringLiteral("distanceUnit"));
    EXPECT_EQ(ZMMainWindowController::unitKeyForAction("switchCoordinatesFormatAction"), QStringLiteral("coordinateUnit"));

    QMenu *dateStyle = controller->window()->findChild<QMenu *>(QStringLiteral("dateStyleMenu"));
    ASSERT_TRUE(dateStyle);
    QSignalSpy changed(controller.data(), &ZMMainWindowController::dateFormatterDateStyleChanged);
    // The last item of the menu carries tag 4, which is stored as it is. The spy confirms that the
    // change is announced exactly once.
    QAction *full = dateStyle->actions().last();
    full->trigger();
    EXPECT_EQ(controller->dateFormatterDateStyle(), ZMDateFormatterStyle::Full);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("dateFormatterDateStyle")), 4);
    EXPECT_EQ(changed.count(), 1);
    // Only a menu item sets a style.
    QObject other;
    // This object has a valid tag but is not a QAction, so the style must stay at Full.
    other.setProperty("tag", 1);
    controller->dateFormatterDateStyleAction(&other);
    EXPECT_EQ(controller->dateFormatterDateStyle(), ZMDateFormatterStyle::Full);
}

TEST_F(ZMMainWindowActionsTest, ArtistComesFromTheUsersAccount)
{
    addPhotos(3);
    select({0, 2});
    // The expected name is read from the account of whoever runs the test, which keeps the test
    // independent of the machine. An account without a name leads to the empty string.
    const std::optional<VKPersonName> card = vk_currentUserCard();
    const QString name = card ? vk_fullName(*card) : QString();
    controller->artistLookupAction(nullptr);
    const ManagedObjectList photos = controller->imagesArrayController()->arrangedObjects();
    // Without a name on the account nothing changes (a beep).
    EXPECT_EQ(dynamic_cast<Image *>(photos[0])->artist(), name.isEmpty() ? QString() : name);
    // The photo between the two selected ones must stay untouched: the action works on the
    // selection and not on the range it spans.
    EXPECT_EQ(dynamic_cast<Image *>(photos[1])->artist(), QString());
    EXPECT_EQ(dynamic_cast<Image *>(photos[2])->artist(), name.isEmpty() ? QString() : name);
}

TEST_F(ZMMainWindowActionsTest, RevealingTheSelectedPhotosFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString preview = folder.filePath(QStringLiteral("preview.jpg"));
    QFile file(preview);
    // The file has to exist, since the action takes a different path when the preview is missing.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QStringList shown;
    QList<QUrl> opened;
    // Stands in for the desktop: files to be shown and folders to be opened are only noted.
    // Returning true reports the request as handled, so nothing else is tried.
    FileViewer::setHandlersForTesting(
        [&](const QStringList &uris) {
            shown << uris;
            return true;
        },
        [&](const QUrl &url) {
            opened << url;
            return true;
        });
    Image *photo = addPhoto(QStringLiteral("A.jpg"));
    settle();
    select({0});

    photo->setPreviewPath(preview);
    controller->revealPreviewInFinder(nullptr);
    // The file is passed on as a fully encoded file URI and not as a plain path.
    EXPECT_EQ(shown, QStringList{QUrl::fromLocalFile(preview).toString(QUrl::FullyEncoded)});

    // A Lightroom preview not made yet: its folder, nothing selected.
    photo->setPreviewPath(folder.filePath(QStringLiteral("missing.lrprev")));
    controller->revealPreviewInFinder(nullptr);
    // Only the containing folder is opened, because there is no file in it yet that could be
    // selected.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder.path())});

    // Any other missing preview: the alert.
    photo->setPreviewPath(folder.filePath(QStringLiteral("missing.jpg")));
    QString alertText;
    // The alert blocks the call that opens it, so nothing after that call could close it. The
    // timer is set beforehand and fires inside the alert's own event loop, where it reads the text
    // and accepts the box.
    QTimer::singleShot(0, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->objectName() == QLatin1String("previewMissingAlert")) {
                // Text and informative text are joined by a bar so that one comparison covers
                // both. The string stays empty if the alert never appears.
                alertText = box->text() + QLatin1Char('|') + box->informativeText();
                saveScreenshot(box, QStringLiteral("preview-missing-alert"));
                box->accept();
            }
    });
    controller->revealPreviewInFinder(nullptr);
    EXPECT_EQ(alertText, QStringLiteral("File does not exist|The preview file does not exist. This is commonly the case when the "
                                        "item has no edits."));
    // Still one file shown and one folder opened: the missing preview led to the alert alone.
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(opened.size(), 1);
}

// Pictures of the window's new menus (build/screenshots/) with every feature installed.
TEST_F(ZMMainWindowActionsTest, MenuPictures)
{
    installAll();
    addPhotos(2);
    select({0});
    for (const QString name : {"photosMenu", "geotagMenu", "exportMenu", "speedUnitMenu", "photoFilesMenu"}) {
        QMenu *shown = controller->window()->findChild<QMenu *>(name);
        ASSERT_TRUE(shown) << name.toStdString();
        // popup returns at once, unlike exec, so the menu can be photographed and hidden again
        // from here.
        shown->popup(controller->window()->geometry().topLeft() + QPoint(40, 40));
        settle();
        // An empty result means that no picture was saved.
        EXPECT_FALSE(saveScreenshot(shown, QStringLiteral("main-window-") + name).isEmpty());
        shown->hide();
    }
}

// ---- Reveal through the desktop's file manager, on a private session bus ----------------------

namespace {

// A file manager on the bus: records what ShowItems was asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // The D-Bus call is matched by name and argument types, so the second string has to be
    // declared although it is not used.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

} // namespace

// Runs only as the child of the test below, on its private bus: reveals a photo's preview.
TEST(RevealChild, RevealsThePreview)
{
    // The variable is set only by the test below when it starts this program again. In an ordinary
    // run it is empty and the test is skipped, so it does not ask the real desktop to show
    // anything.
    const QString preview = qEnvironmentVariable("ZM_REVEAL_CHILD_PREVIEW");
    if (preview.isEmpty())
        GTEST_SKIP() << "run by FileManagerReveal";
    ZMDocument document;
    Error error;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error));
    auto *controller = new ZMMainWindowController(&document);
    Image *photo = document.managedObjectContext()->insert<Image>();
    photo->setPreviewPath(preview);
    // The photo has to be listed before it can be selected by index 0.
    settle();
    controller->imagesArrayController()->setSelectionIndexes({0});
    controller->revealPreviewInFinder(nullptr);
    // Deleted by hand so that the controller is gone before the local document goes out of scope.
    delete controller;
}

TEST(FileManagerReveal, TheSelectedPhotosPreviewIsShownByTheFileManager)
{
    QTemporaryDir folder;
    const QString preview = folder.filePath(QStringLiteral("preview.jpg"));
    QFile file(preview);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    // A session bus of this test's own.
    QProcess bus;
    // With --nofork the daemon stays a direct child, so it can be killed at the end.
    // --print-address=1 makes it write its address to standard output, and the socket lies in the
    // temporary folder, away from the user's own session bus.
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                             QStringLiteral("--address=unix:path=") + folder.filePath(QStringLiteral("bus"))});
    ASSERT_TRUE(bus.waitForStarted(zmtest::kEventWaitMs)) << "dbus-daemon (scripts/setup installs it)";
    // The daemon has started but may not be listening yet. The line with its address shows that it
    // is, and the address is needed for the connection and for the child process.
    ASSERT_TRUE(waitFor([&] { return bus.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    {
        // The connection and the fake manager live in a block of their own. A named connection
        // closes only when the last QDBusConnection that refers to it is gone, so this one has to
        // end before disconnectFromBus.
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("fakeFileManager"));
        ASSERT_TRUE(connection.isConnected());
        FakeFileManager manager;
        // The object is registered ahead of the service name. Whoever sees the name on the bus can
        // then already reach the object.
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points the child's session bus at the private daemon. The child is a separate process
        // because the bus address is read from the environment when a program first connects to
        // its session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("ZM_REVEAL_CHILD_PREVIEW"), preview);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        // Runs this same program again, limited to the one test that reveals the preview.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RevealChild.*")});
        ASSERT_TRUE(child.waitForStarted(zmtest::kEventWaitMs));
        // The file manager answers on this thread: keep its events flowing.
        EXPECT_TRUE(waitFor([&] { return child.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        // The exit code alone would not prove anything: a child that skipped its test also ends
        // with 0. What counts is that the manager was asked for exactly this file.
        EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(preview).toString(QUrl::FullyEncoded)});
        connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fakeFileManager"));
    bus.kill();
    bus.waitForFinished(5000);
}

// Pasted text that the coordinate rules refuse changes nothing. "N47.5 8.5" used to be read as a
// latitude of 47.6417 (8.5 taken as minutes) without a longitude, and pasting it cleared the photo's
// longitude.
TEST_F(ZMMainWindowActionsTest, PastedCoordinatesTheRulesRefuseChangeNothing)
{
    addPhotos(1);
    auto *photo = dynamic_cast<Image *>(controller->imagesArrayController()->arrangedObjects().first());
    ASSERT_TRUE(photo);
    // A known position, so that a refused paste that changes or clears even one of the two values
    // is noticed.
    photo->setLatitude(46.0);
    photo->setLongitude(7.0);
    select({0});
    QAction *paste = menuItem("pasteCoordinates");
    ASSERT_TRUE(paste);
    QClipboard *clipboard = QGuiApplication::clipboard();
    // In the first text the second number has no hemisphere letter; the second text gives a
    // latitude and no longitude. Neither yields a full position.
    for (const QString &refused : {QStringLiteral("N47.5 8.5"), QStringLiteral("N 47 30")}) {
        clipboard->setText(refused);
        EXPECT_FALSE(menuEnables("pasteCoordinates")) << refused.toStdString();
        // Called directly, past the disabled menu item. The action has to refuse the text by
        // itself and not rely on validation having kept the user away.
        controller->pasteCoordinates(paste);
        settle();
        EXPECT_EQ(photo->latitude(), QVariant(46.0)) << refused.toStdString();
        EXPECT_EQ(photo->longitude(), QVariant(7.0)) << refused.toStdString();
    }
    // With a letter in front of each number both values are clear, and the paste sets latitude and
    // longitude together.
    clipboard->setText(QStringLiteral("N47.5 E8.5"));
    ASSERT_TRUE(menuEnables("pasteCoordinates"));
    // This time the paste goes through the menu item, validated just before, so the whole path
    // from the menu to the photo is covered.
    paste->trigger();
    settle();
    EXPECT_EQ(photo->latitude(), QVariant(47.5));
    EXPECT_EQ(photo->longitude(), QVariant(8.5));
}

#include "ZMMainWindowActionsTest.moc"
