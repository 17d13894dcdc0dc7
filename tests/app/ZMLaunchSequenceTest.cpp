// The launch's steps in their order with the hooks other features fill, the hand-over answered
// only once the launch has finished, an action nobody takes, and the menus' web pages.

#include "app/ZMApplication.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMSingleInstance.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesService.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMResponder.h"

#include "SlowKeyring.h"

#include "tests/support/ZMSheetTestSupport.h"

#include <QAction>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace zmsheettest;

namespace {

// Receives the URLs the desktop is asked to open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name given as a string, so it has to stay a slot in a
    // Q_OBJECT class, and the moc file included at the end of the source has to stay too.
    void open(const QUrl &url) { opened << url; }
};

// Each test gets its own document controller, a defaults file in a temporary directory and a
// delegate built on both. The delegate is only prepared here; a test that needs a launch calls the
// two launch methods itself.
class LaunchSequenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        documents = std::make_unique<ZMDocumentController>();
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        defaults->setValue(ZMApplicationDelegate::ShowHelpOnLaunchKey, false);
        delegate = std::make_unique<ZMApplicationDelegate>(documents.get(), defaults.get());
        // These switches have to be set before a test starts the launch, which runs the steps they
        // govern.
        delegate->setWatchesMainBundle(false);
        delegate->setFixesDefaultHandler(false);
        delegate->setRequiresActiveApplication(false);
    }
    void TearDown() override
    {
        // The hooks are static and outlive the fixture. A recorder left in place would write to a
        // list local to a finished test, so both are replaced by empty functions.
        for (auto hook : {ZMApplicationDelegate::LaunchHook::CreateImageCaptureWindow, ZMApplicationDelegate::LaunchHook::RegisterPlacesMenu})
            ZMApplicationDelegate::setLaunchHook(hook, {});
        // The delegate holds plain pointers to the document controller and the defaults, so it
        // goes before either of them.
        delegate.reset();
        documents.reset();
        settle();
    }

    // Declared first and therefore destroyed last: the directory still exists while the defaults
    // stored in it are torn down.
    QTemporaryDir dir;
    std::unique_ptr<ZMDocumentController> documents;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ZMApplicationDelegate> delegate;
};

} // namespace

TEST_F(LaunchSequenceTest, StepsAndHooksRunInTheirOrder)
{
    QStringList hooksRun;
    auto record = [&](const char *name) {
        // The name is copied because the hook runs long after record has returned; the list is
        // shared, so both hooks append to the same one.
        return [&hooksRun, name](ZMApplicationDelegate *caller) {
            EXPECT_NE(caller, nullptr);
            hooksRun << QString::fromLatin1(name);
        };
    };
    // The hooks are set in the reverse of the order expected below, so the order of registration
    // cannot make the check pass.
    ZMApplicationDelegate::setLaunchHook(ZMApplicationDelegate::LaunchHook::CreateImageCaptureWindow, record("camera window"));
    ZMApplicationDelegate::setLaunchHook(ZMApplicationDelegate::LaunchHook::RegisterPlacesMenu, record("places menu"));

    QTemporaryDir runtime;
    ZMSingleInstance instance(runtime.filePath(QStringLiteral("instance")));
    ASSERT_TRUE(instance.tryLock());
    delegate->setSingleInstance(&instance);

    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // Nothing a second launch sends is answered before the first pass after the launch.
    EXPECT_FALSE(instance.isAcceptingRequests());
    EXPECT_FALSE(delegate->shouldOpenUntitledFile());
    // This is the last step expected, so once it appears the whole list can be compared.
    ASSERT_TRUE(waitFor([&] { return delegate->launchSteps().contains(QStringLiteral("createImageCaptureWindow")); }, zmtest::kEventWaitMs));
    EXPECT_TRUE(instance.isAcceptingRequests());
    // The comparison is exact: a step added, dropped or moved fails it. The default handler and
    // the bundle watcher are listed although SetUp switched them off, so a step is recorded even
    // when its work is disabled.
    EXPECT_EQ(delegate->launchSteps(),
              (QStringList{"listenForHandOver", "updateActiveDocumentWindowController", "observeMainWindow", "initializeVigil",
                           "storeAppVersion", "loadCountryTable", "fixDefaultHandlerForURLScheme", "loadMainBundleWatcher",
                           "shouldOpenUntitledFile", "registerPlacesMenu", "showLicenseAgreementIfNeeded", "loadUpdater",
                           "openUntitledDocumentIfNeeded", "createImageCaptureWindow"}));
    EXPECT_EQ(hooksRun, (QStringList{"places menu", "camera window"}));
    // The untitled project of a launch without files.
    EXPECT_EQ(documents->documents().size(), 1);
    for (ZMDocument *document : documents->documents())
        documents->closeDocument(document);
}

// A keyring that answers only after seconds while the program starts: before, the geocoding
// credentials were read on the main thread in a nested event loop, and the project window waited
// (up to ten seconds per keyring request). Now the window opens while the keyring is still silent,
// and the user name it holds reaches the geocoding service once it answers.
TEST_F(LaunchSequenceTest, TheWindowOpensWhileTheKeyringIsSlowAndItsCredentialIsUsedOnceItAnswers)
{
    SlowKeyringEntries keyring;
    // The first entry is a JSON list of the key names held, here just the one that follows.
    keyring.entries = {{"credentialKeys", R"(["geoNamesUsername"])"}, {"geoNamesUsername", "alice-own"}};
    // The shared store is replaced before the geocoding is installed and the launch begins, so
    // that both find the slow keyring.
    CredentialStore::setShared(CredentialStore::withBackend(std::make_unique<SlowKeyring>(keyring)));
    const QString formerUsername = VKRGGeoNamesService::geoNamesUsername();
    // With the name emptied, "alice-own" can later come only from the keyring. The former name is
    // kept because the setting is static and shared with other tests.
    VKRGGeoNamesService::setGeoNamesUsername(QString());
    ZMReverseGeocoding::install();

    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    // No document, no controller and no window all count as not shown yet, so this can be polled
    // from the start of the launch.
    const auto windowShown = [&] {
        const QList<ZMDocument *> open = documents->documents();
        ZMMainWindowController *controller = open.isEmpty() ? nullptr : ZMDocumentController::windowControllerOf(open.first());
        return controller && controller->window() && controller->window()->isVisible();
    };
    ASSERT_TRUE(waitFor(windowShown, zmtest::kEventWaitMs));
    // Checked before the release below: the window is already visible, yet the keyring has not
    // answered and no name has arrived.
    EXPECT_FALSE(keyring.answered);
    EXPECT_EQ(VKRGGeoNamesService::geoNamesUsername(), QString());

    keyring.opened.release();
    EXPECT_TRUE(waitFor([] { return VKRGGeoNamesService::geoNamesUsername() == QLatin1String("alice-own"); }, zmtest::kEventWaitMs));
    // Asked only after the name has arrived, when the keyring has certainly been read.
    EXPECT_FALSE(keyring.askedOnMainThread);

    for (ZMDocument *document : documents->documents())
        documents->closeDocument(document);
    // The slow store was built on this test's local entries, so another takes its place before
    // they go out of scope.
    CredentialStore::setShared(CredentialStore::inMemory());
    VKRGGeoNamesService::setGeoNamesUsername(formerUsername);
}

TEST_F(LaunchSequenceTest, AnActionNobodyTakesIsLogged)
{
    QWidget window;
    LogCapture log;
    // A plain widget has no such action and there is no sender, so the call reports false; the log
    // must hold the message exactly once.
    EXPECT_FALSE(ZMResponder::sendAction("frobnicateAction", &window, nullptr));
    EXPECT_EQ(log.count(QStringLiteral("doesNotRecognizeSelector: frobnicateAction")), 1);
}

TEST_F(LaunchSequenceTest, ShowURLOpensTheRepresentedAddressOnly)
{
    UrlSink sink;
    // The handler applies to the whole process and takes https addresses in place of the desktop's
    // browser until it is unset below.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    QAction item;
    item.setProperty("representedObject", QStringLiteral("https://example.com/help"));
    delegate->showURL(&item);
    QAction notAnAddress;
    notAnAddress.setProperty("representedObject", QStringLiteral("no address"));
    delegate->showURL(&notAnAddress);
    delegate->showURL(nullptr);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Three calls, one address: comparing the whole list also shows that the text without an
    // address and the null sender added nothing.
    EXPECT_EQ(sink.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/help"))});
}

#include "ZMLaunchSequenceTest.moc"
