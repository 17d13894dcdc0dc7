// The application's real start-up wiring (ZMFeatureWiring and the delegate's launch): every seam
// the floors below leave to the application is filled, and a failure each of them reports reaches
// the application's error presentation, logged first, with a message, on the window it concerns.
#include "app/ZMApplicationDelegate.h"
#include "tests/app/NeverAskingPanels.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/Keyword.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "places/ZMPlacesManager.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include "tests/support/ZMSheetTestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zmsheettest;

namespace {

// One call of the error presenter. The window is held weakly, so one destroyed before the checks
// reads as null instead of dangling; null is also what an error shown on no window gives.
struct Presented
{
    Error error;
    QPointer<QWidget> window;
};

// Runs the delegate's real launch for each test, with the working folder, the defaults file and
// the error presenter swapped for the test's own. A test starts with one open project and its
// window, and whatever is presented from then on is collected in a list instead of being shown.
class StartupWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing may land in the working folder: it is an empty folder of the test's own.
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workingFolder.path()));
        vk_detail::resetSupportFolderForTesting();

        // The wiring is installed before the delegate launches, because the launch already opens a
        // project window that relies on it.
        ZMFeatureWiring::install();
        // The recorder captures the fixture, and the presenter is global state that outlives it,
        // so TearDown has to clear it.
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *window) { presented.append({error, window}); });
        documents = std::make_unique<ZMDocumentController>();
        // Projects the cases changed close without asking.
        documents->setPanels(zmtest::neverAskingPanels());
        // The defaults file lies in a second temporary folder, since TearDown expects the working
        // folder to be empty.
        defaults = std::make_unique<UserDefaults>(settings.filePath("defaults.plist"));
        defaults->setValue(ZMApplicationDelegate::ShowHelpOnLaunchKey, false);
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
        // These switches and the default above are set before the two launch calls below, so that
        // the launch runs with them.
        delegate->setWatchesMainBundle(false);
        delegate->setFixesDefaultHandler(false);
        delegate->setRequiresActiveApplication(false);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        // The launch ends with the untitled project's window.
        ASSERT_TRUE(waitFor([&] { return delegate->launchSteps().contains(QStringLiteral("createImageCaptureWindow")); },
                            zmtest::kEventWaitMs));
        // Exactly one project must be open, or the first document below might not be the one the
        // launch made.
        ASSERT_EQ(documents->documents().size(), 1);
        document = documents->documents().first();
        window = dynamic_cast<ZMMainWindowController *>(document->mainWindowController());
        ASSERT_TRUE(window);
    }
    void TearDown() override
    {
        // The global hooks are cleared first, so that nothing reported while the projects close
        // calls into the fixture. The projects are then closed while the delegate still exists,
        // and the delegate goes before the document controller and the defaults, as it was given
        // plain pointers to both.
        ZMAppServices::setErrorPresenter({});
        Image::setKeywordLookup({});
        for (ZMDocument *open : documents->documents())
            documents->closeDocument(open);
        delegate.reset();
        documents.reset();
        // Lets work still queued by the closing run before the working folder is checked, so that
        // a file written late is caught too.
        settle();
        vk_detail::resetSupportFolderForTesting();
        // Hidden entries count as well. The failure message lists what was found, which tells
        // which code wrote to the current folder.
        EXPECT_TRUE(QDir(workingFolder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << QDir(workingFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
        // The process leaves the temporary folder here, before the fixture's members are destroyed
        // and the folder is removed.
        QDir::setCurrent(previousFolder);
    }

    // What the presentation got from `fail`, once the event loop has shown it.
    QList<Presented> presentedBy(const std::function<void()> &fail)
    {
        // Errors from the launch or from an earlier case are dropped, so the result holds just
        // what came after this point. The wait ends at the first report, and settling afterwards
        // picks up later ones. Running out of the 2000 ms is no failure here: the list comes back
        // empty and the caller has to check it.
        presented.clear();
        fail();
        waitFor([&] { return !presented.isEmpty(); }, 2000);
        settle();
        return presented;
    }

    QTemporaryDir workingFolder;
    QTemporaryDir settings;
    QString previousFolder;
    QList<Presented> presented;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
    // Belongs to the document controller, so it must not be used once TearDown has closed the
    // projects.
    ZMDocument *document = nullptr;
    QPointer<ZMMainWindowController> window;
};

} // namespace

// Checks the wiring from both ends: first that the factories have their makers, then that commands
// and completions which depend on them work on a live project.
TEST_F(StartupWiringTest, EverySeamTheFloorsBelowLeaveToTheApplicationIsFilled)
{
    // Sheets, windows and pages the project window starts without knowing their features.
    using Sheet = ZMGeotagSheetFactory::Sheet;
    for (Sheet sheet : {Sheet::CameraSetup, Sheet::TrackGeocode, Sheet::ImageGeocoding, Sheet::GapFill, Sheet::GreatCircle,
                        Sheet::AltitudeLookup, Sheet::TimestampLoading})
        EXPECT_TRUE(ZMGeotagSheetFactory::hasSheetMaker(sheet)) << int(sheet);
    for (const auto &[item, action] : ZMFeatureSheetFactory::toolbarItemActions())
        EXPECT_TRUE(ZMFeatureSheetFactory::hasMaker(action)) << item.toStdString();
    // These actions are checked by name, whatever the toolbar's table lists.
    for (const char *action : {"reloadMetadataAction", "weatherLogAction", "scubaDiveLogAction"})
        EXPECT_TRUE(ZMFeatureSheetFactory::hasMaker(action)) << action;
    EXPECT_TRUE(ZMImportSheetFactory::hasImageImportSheetMaker());
    EXPECT_TRUE(ZMImportSheetFactory::hasTrackImportSheetMaker());
    // The services the features ask of the application.
    EXPECT_EQ(ZMAppServices::instance(), delegate.get());

    // The photo list's commands that lean on other features are enabled on a selected photo.
    ManagedObjectContext *context = document->managedObjectContext();
    Image *photo = context->insert<Image>();
    photo->setValue(QStringLiteral("name"), QStringLiteral("IMG_0001.jpg"));
    // The insertion has to be processed before the photo list can show it; the selection below
    // waits until the list's controller counts one photo.
    context->processPendingChanges();
    ZMImagesViewController *list = window->mainViewController()->masterViewController()->imagesViewController();
    ASSERT_TRUE(list);
    ASSERT_TRUE(waitFor([&] { return window->imagesArrayController()->count() == 1; }));
    window->imagesArrayController()->setSelectedObjects({photo});
    for (const char *action : {"ignoreTimezoneAction", "useTimezoneAction", "createPlaceFromSelectedImage", "matchImageTimeToTrackTimeAction"}) {
        // A bare object with an "action" property is enough to stand for a menu item in the
        // validation.
        QObject item;
        item.setProperty("action", QByteArray(action));
        EXPECT_TRUE(list->validateUserInterfaceItem(&item)) << action;
    }

    // The inspector's completions offer the saved places' values.
    ManagedObjectContext *places = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
    ASSERT_TRUE(places);
    // The city is given to a place only, while the lookup below is handed the project's context,
    // where the photo has just a name. Finding "Ljubljana" for "Lju" therefore shows that the
    // places are asked too. The place is processed but not saved.
    Place *place = places->insert<Place>();
    place->setValue(QStringLiteral("city"), QStringLiteral("Ljubljana"));
    places->processPendingChanges();
    EXPECT_TRUE(ZMInspectorAutocompletionHelper::completions(QStringLiteral("Lju"), QStringLiteral("city"), QStringLiteral("city"),
                                                             context, {})
                    .contains(QStringLiteral("Ljubljana")));
}

// Runs a table of failures. Each case provokes one real error, then the presented list is searched
// for its domain and code, and the message, the window and the log are checked.
TEST_F(StartupWiringTest, FailuresOfTheFloorsBelowReachThePresentationWithAMessage)
{
    // The window expected with the error: none, the project's, or the one of the widget passed
    // along with it.
    enum class Where { OnItsOwn, OnTheProjectWindow, OnTheWidgetsWindow };
    QWidget pane;
    pane.setWindowTitle(QStringLiteral("Preferences"));
    pane.show();
    const QString emptyFolder = settings.filePath(QStringLiteral("no-tools"));
    QDir().mkpath(emptyFolder);
    struct Case
    {
        // Names the case in the trace, as all of them share the same checks.
        const char *name;
        // Provokes the failure. An ASSERT inside it ends just this function, and the checks on the
        // presented list still run.
        std::function<void()> fail;
        QString domain;
        qint64 code;
        Where where;
    };
    const QList<Case> cases = {
        {"the support folder is a file",
         [this] {
             // A home of its own, where a file stands in the support folder's place.
             zmtest::EnvironmentScope home("HOME", settings.filePath(QStringLiteral("home")));
             // Asked for after HOME has changed, so the path lies in the temporary home and the
             // user's real folder is not touched.
             const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
             QDir().mkpath(QFileInfo(support).path());
             ASSERT_TRUE(zmtest::writeFileBytes(support, "not a folder"));
             // The folder found earlier is forgotten so that the lookup meets the file; the second
             // reset forgets the failed result, which later cases must not inherit.
             vk_detail::resetSupportFolderForTesting();
             EXPECT_TRUE(zemlografSupportFolder().isEmpty());
             vk_detail::resetSupportFolderForTesting();
         },
         QStringLiteral("Zemlograf"), 101, Where::OnItsOwn},
        {"places without a support folder",
         [] {
             ZMPlacesManager manager{QString()};
             // The places of the run still work, in memory.
             ASSERT_TRUE(manager.managedObjectContext());
             manager.managedObjectContext()->insert<Place>()->setValue(QStringLiteral("placeName"), QStringLiteral("Home"));
             EXPECT_FALSE(manager.save());
             EXPECT_TRUE(manager.isInMemoryOnly());
         },
         ZMPlacesManager::ErrorDomain, ZMPlacesManager::LoadErrorCode, Where::OnItsOwn},
        {"the places store can't be opened",
         [this] {
             const QString folder = settings.filePath(QStringLiteral("places"));
             // A folder takes the name of the store's file, so opening it fails. Unlike the case
             // before, no context is left to work with.
             QDir().mkpath(folder + QStringLiteral("/Places-7.0.vkzmplaces"));
             ZMPlacesManager manager(folder);
             EXPECT_FALSE(manager.managedObjectContext());
         },
         ZMPlacesManager::ErrorDomain, ZMPlacesManager::LoadErrorCode, Where::OnItsOwn},
        {"ExifTool is missing",
         [&emptyFolder] {
             // With PATH reduced to an empty folder for this scope, the search finds no tool.
             zmtest::EnvironmentScope path("PATH", emptyFolder);
             EXPECT_TRUE(exifToolPath().isEmpty());
         },
         ZMToolRunnerErrorDomain, ZMToolRunnerToolNotFound, Where::OnItsOwn},
        {"a keyword can't be created",
         [this] {
             // The lookup returns no keyword and leaves its error unset, yet an error must still
             // be presented. The photo belongs to the open project, which is why that project's
             // window is expected.
             Image::setKeywordLookup([](const QString &, ManagedObjectContext *, Error *) -> Keyword * { return nullptr; });
             Image *photo = document->managedObjectContext()->insert<Image>();
             photo->setKeywordStrings({QStringLiteral("Alps")});
             Image::setKeywordLookup({});
         },
         QStringLiteral("ZMErrorDomain"), 1, Where::OnTheProjectWindow},
        {"a pane's file operation fails",
         [&pane] { presentZemlografError(Error(QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The template couldn't be removed.")), &pane); },
         QStringLiteral("NSCocoaErrorDomain"), 512, Where::OnTheWidgetsWindow},
        {"an error without a message (nothing found by a look-up)",
         [] { presentZemlografError(Error(QStringLiteral("VKReverseGeocode"), 1000)); },
         QStringLiteral("VKReverseGeocode"), 1000, Where::OnItsOwn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const QList<Presented> shown = presentedBy(c.fail);
        // Searches the whole list instead of taking the first entry, because a case may cause
        // other errors as well.
        const auto it = std::find_if(shown.cbegin(), shown.cend(), [&](const Presented &p) { return p.error.is(c.domain, c.code); });
        ASSERT_NE(it, shown.cend()) << shown.size();
        // This matters most for the last case: its error is created without a message, so the text
        // must have been added on the way.
        EXPECT_FALSE(it->error.message().trimmed().isEmpty());
        switch (c.where) {
        case Where::OnItsOwn:
            EXPECT_EQ(it->window, nullptr);
            break;
        case Where::OnTheProjectWindow:
            EXPECT_EQ(it->window, window->window());
            break;
        case Where::OnTheWidgetsWindow:
            EXPECT_EQ(it->window, &pane);
            break;
        }
        // The delegate logs every error before it is shown.
        EXPECT_TRUE(std::any_of(log.lines.cbegin(), log.lines.cend(), [&](const QString &line) {
            return line.startsWith(QStringLiteral("Application will present error: ")) && line.contains(it->error.message());
        })) << log.lines.join('\n').toStdString();
    }
}

TEST_F(StartupWiringTest, TheSetUpSheetOfferedOnOpeningStoresTheSettingsWithoutGeocoding)
{
    ManagedObjectContext *context = document->managedObjectContext();
    auto *log = context->insert<TrackLog>();
    log->setBeginDate(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    context->insert<Image>()->setValue(QStringLiteral("name"), QStringLiteral("IMG_0001.jpg"));
    Configuration *configuration = Configuration::configurationInContext(context);
    ASSERT_TRUE(configuration);
    // Automatic geocoding is switched on so that the check for no geocoding run below means
    // something.
    configuration->setValue(QStringLiteral("automaticGeocoding"), true);
    context->processPendingChanges();

    window->checkConfigurationIsSetup();
    QPointer<ZMNavigationSheetController> sheet;
    ASSERT_TRUE(waitFor([&] {
        // The sheet is looked for among the window's visible dialogs; one with another kind of
        // controller gives null, and the wait goes on.
        for (QDialog *dialog : window->window()->findChildren<QDialog *>())
            if (dialog->isVisible())
                sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog));
        return !sheet.isNull();
    }));
    auto *page = qobject_cast<ZMTrackGeocodeSheetViewController *>(sheet->topSheetViewController());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isSetUpMode());
    // This may close the sheet and destroy the page, so the page is not used again and the sheet
    // is tested for null first.
    page->okSheet();
    // No geocoding run follows: the sheet ends with the settings stored.
    EXPECT_FALSE(sheet && qobject_cast<ZMImageGeocodingSheetViewController *>(sheet->topSheetViewController()));
    // Closing may take some turns of the event loop. A geocoding sheet left open would make this
    // wait fail.
    EXPECT_TRUE(waitFor([&] {
        const QList<QDialog *> dialogs = window->window()->findChildren<QDialog *>();
        return std::none_of(dialogs.cbegin(), dialogs.cend(), [](QDialog *d) { return d->isVisible(); });
    }));
    EXPECT_TRUE(configuration->isSetUpValue());
}
