// The reverse-geocode settings sheet: the service menu from the stored credentials, the OpenCage
// row following its credentials, languages, the offline database's buttons, and OK's batch
// checks, counts and suggestion.
#include "ReverseGeocodingTestSupport.h"

#include "map/ZMMapViewController.h"
#include "places/ZMGeoNamesCitiesDownloader.h"
#include "places/ZMImageReverseGeocodingSheetViewController.h"
#include "places/ZMReverseGeocodeSheetViewController.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGOpenCageProxyService.h"
#include "reversegeocode/VKRGOpenCageService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "tests/support/FakeHttpServer.h"
#include "ui/ZMUserDefaults.h"

#include <QFile>
#include <QStandardItemModel>
#include <QTemporaryDir>

using namespace geotagtest;
using namespace rgsheettest;
using Sheet = ZMReverseGeocodeSheetViewController;

namespace {

// Taken from the code under test, so clearSettings() also empties a key that is added to that list
// later.
const QStringList kAllCredentialKeys = ZMReverseGeocoding::credentialKeys();
// SetUp() points these at the fake server and TearDown() puts each back with an empty URL. Both
// loops run over this one list, so a key added here is both redirected and restored.
const QStringList kWebEndpoints{"bing", "nominatim", "cloudMade", "openCage", "mapBox", "geonames",
                                "mapzenOSM", "google", "bigDataCloud"};

// The credentials, defaults, endpoints and overrides used here belong to the whole process, so
// they are set before each test and put back after it. A test stores the credentials and defaults
// it needs first, then calls begin(), and ends the sheet itself by cancelling the settings or the
// worker page.
class ReverseGeocodeSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMUserDefaults::initialize();
        ZMNavigationSheetController::setAnimatesPushes(false);
        // Reports every host as reachable, so the results do not depend on the network of the
        // machine that runs the tests.
        vkReverseGeocodeSetReachabilityOverride([](const QString &) { return true; });
        // No request leaves the machine: every web service answers from here, "nothing found".
        ASSERT_TRUE(server.listen());
        // If listen() above fails, SetUp() stops there and GoogleTest skips the test body but
        // still calls TearDown(). The resets there must therefore also work for things that were
        // never set.
        server.setDefaultReply(FakeHttpServer::Reply::json("{}"));
        for (const QString &key : kWebEndpoints)
            VKRGWebEndpoints::setBaseUrl(key, server.baseUrl());
        vkRGSetPauseScale(0.0);
        clearSettings();
    }
    void TearDown() override
    {
        clearSettings();
        for (const QString &key : kWebEndpoints)
            VKRGWebEndpoints::setBaseUrl(key, QUrl());
        vkRGSetPauseScale(1.0);
        vkReverseGeocodeSetReachabilityOverride({});
        // The path set by the database test lies in a temporary folder that is already gone when
        // this runs.
        ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader()->setInstallPathForTesting({});
        ZMNavigationSheetController::setAnimatesPushes(true);
    }
    // Also called between the rounds of a test that runs several batches. Credentials are
    // overwritten with an empty string, which counts as having none.
    static void clearSettings()
    {
        for (const QString &key : kAllCredentialKeys)
            CredentialStore::shared()->setValue(key, QString());
        // Removing a key, instead of storing an empty value, lets the default apply again. The
        // language test relies on this: it stores no service name and expects geonamesCities.
        for (const char *key : {"rgServiceName", "rgCounts", "openCageNudgeShownAt", "geonamesCitiesEnabled",
                                "rgLanguageCode", "rgSelectedImagesOnly"})
            UserDefaults::standard()->removeObjectForKey(QString::fromLatin1(key));
    }
    // The menu texts in menu order, so a test can check which rows exist and where they stand.
    static QStringList titles(Sheet *sheet)
    {
        QStringList result;
        for (int i = 0; i < sheet->servicePopUpButton()->count(); ++i)
            result.append(sheet->servicePopUpButton()->itemText(i));
        return result;
    }
    // The worker page pushed in place of the settings, if any.
    static ZMImageReverseGeocodingSheetViewController *pushedWorker()
    {
        // Searches all top-level windows, because the test holds no pointer to the page that OK
        // pushes. It returns the first match, so a worker from an earlier round must be gone
        // before the next one is looked for.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *worker = window->findChild<ZMImageReverseGeocodingSheetViewController *>())
                return worker;
        return nullptr;
    }
    // A sheet over `count` photos with positions, begun on the project window.
    Sheet *begin(int count)
    {
        photos.clear();
        // Each photo gets its own valid position: p0.jpg lies at latitude 10.000, p1.jpg at
        // 10.001, and the last of 5000 at 14.999.
        for (int i = 0; i < count; ++i)
            photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), kNoon, 10.0 + i * 0.001, 8.0));
        auto *sheet = new Sheet;
        // The provider captures this copy by value, so a later begin() that clears `photos` does
        // not change the batch of an earlier sheet.
        const QList<Image *> list = photos;
        // The flag is ignored: the sheet gets the same photos whatever it asks for.
        sheet->setImagesProvider([list](bool) { return list; });
        project.ended = 0;
        project.begin(sheet);
        settle(50);
        return sheet;
    }

    FakeHttpServer server;
    GeotagProject project;
    AlertRecorder recorder;
    QList<Image *> photos;
};

} // namespace

TEST_F(ReverseGeocodeSheetTest, WithoutCredentialsTheMenuHoldsTheKeylessServices)
{
    // With the offline database switched off its row is missing from the menu, which leaves the
    // system geocoder as the first row and the selected one.
    UserDefaults::standard()->setValue(QStringLiteral("geonamesCitiesEnabled"), false);
    UserDefaults::standard()->setValue(QStringLiteral("rgServiceName"), QString());
    // The shared name alone is enough to list GeoNames; no username of the user's own is stored.
    CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QStringLiteral("sharedname"));
    Sheet *sheet = begin(3);
    EXPECT_EQ(titles(sheet), (QStringList{"System Geocoder (offline)", "GeoNames", "BigDataCloud (API key required)"}));
    auto *model = qobject_cast<QStandardItemModel *>(sheet->servicePopUpButton()->model());
    ASSERT_TRUE(model);
    // BigDataCloud is shown but cannot be picked in the menu, so the test selects it below through
    // setSelectedService().
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_EQ(sheet->selectedService().value("serviceName"), "coreLocation");
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    EXPECT_EQ(sheet->headerMessage(), "Reverse geocode 3 photos");

    // GeoNames with the shared name: "Add Username…"; BigDataCloud without its key: OK disabled.
    sheet->setSelectedService(sheet->services().at(1).toMap());
    EXPECT_TRUE(sheet->services().at(1).toMap().value("usesSharedCredential").toBool());
    EXPECT_FALSE(sheet->addAPIKeyButton()->isHidden());
    EXPECT_EQ(sheet->addAPIKeyButton()->text(), "Add Username…");
    sheet->setSelectedService(sheet->services().at(2).toMap());
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    // Called directly, past the disabled button: okSheet() has to check for the key itself, raise
    // the alert and lead to the settings pane of that service.
    sheet->okSheet();
    EXPECT_EQ(recorder.names(), QStringList{"apiKeyRequired"});
    EXPECT_EQ(recorder.panesOpened, QStringList{"bigDataCloud"});
    saveScreenshot(sheet->window(), QStringLiteral("reverse-geocode-settings-sheet"));
    sheet->cancel(nullptr);
    EXPECT_TRUE(project.waitForEnd());
}

TEST_F(ReverseGeocodeSheetTest, OpenCageRowFollowsItsCredentialsInAnOpenSheet)
{
    UserDefaults::standard()->setValue(QStringLiteral("rgServiceName"), QStringLiteral("openCageProxy"));
    CredentialStore::shared()->setValue(QStringLiteral("serviceToken"), QStringLiteral("proxy-token"));
    Sheet *sheet = begin(2);
    EXPECT_EQ(sheet->selectedService().value("serviceName"), "openCageProxy");
    EXPECT_EQ(sheet->selectedService().value("serviceToken"), "proxy-token");
    // The token has to reach the service class as well as the row in the menu.
    EXPECT_EQ(VKRGOpenCageProxyService::serviceToken(), "proxy-token");

    // The sheet is already open and is not told of the change by the test. Nothing runs the event
    // loop before the next check, so the row must have changed by the time setValue() returns.
    CredentialStore::shared()->setValue(QStringLiteral("openCageKey"), QStringLiteral("my-own-key"));
    EXPECT_EQ(sheet->selectedService().value("serviceName"), "openCage");
    EXPECT_TRUE(sheet->selectedService().value("personalKeyProvided").toBool());
    EXPECT_EQ(sheet->addAPIKeyButton()->text(), "Manage API Key…");
    EXPECT_EQ(VKRGOpenCageService::openCageUserKey(), "my-own-key");
    // The row for the user's own key takes the place of the proxy's row; the menu does not list
    // both.
    EXPECT_EQ(titles(sheet).count("OpenCage"), 1);
    sheet->cancel(nullptr);
    EXPECT_TRUE(project.waitForEnd());
}

TEST_F(ReverseGeocodeSheetTest, LanguagesComeFromTheServiceAndTheTable)
{
    UserDefaults::standard()->setValue(QStringLiteral("rgLanguageCode"), QStringLiteral("fr"));
    Sheet *sheet = begin(1);
    ASSERT_EQ(sheet->selectedService().value("serviceName"), "geonamesCities");
    EXPECT_TRUE(sheet->serviceSupportsLanguageSelection());
    EXPECT_TRUE(sheet->canSelectLanguage());
    EXPECT_EQ(sheet->selectedLanguage().value("code"), "fr");
    EXPECT_EQ(sheet->selectedLanguage().value("name"), "French");
    // A code missing from the table comes back as its own name instead of an empty text.
    EXPECT_EQ(Sheet::languageName(QStringLiteral("xx")), "xx");
    // BigDataCloud without a key is listed; a service without codes offers only "Default".
    for (const QVariant &row : sheet->services())
        if (row.toMap().value("serviceName") == "bigDataCloud")
            sheet->setSelectedService(row.toMap());
    // The list does not become empty for a service without language codes: one row remains, so the
    // menu still has something to show.
    if (!sheet->serviceSupportsLanguageSelection()) {
        ASSERT_EQ(sheet->languages().size(), 1);
        EXPECT_EQ(sheet->languages().first().toMap().value("name"), "Default");
    }
    sheet->cancel(nullptr);
    EXPECT_TRUE(project.waitForEnd());
}

TEST_F(ReverseGeocodeSheetTest, DatabaseButtonsFollowTheVersionFile)
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("GeoNamesCities.sqlite"));
    ZMGeoNamesCitiesDownloader *downloader = ZMGeoNamesCitiesDownloader::sharedGeoNamesCitiesDownloader();
    // Set before begin(), so that the sheet finds this file from the start and not a database
    // installed on the machine.
    downloader->setInstallPathForTesting(database);
    {
        // The content is no database, since only the file's presence matters here. The block
        // closes the file, which writes it out before the sheet looks.
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not read here");
    }
    struct Case
    {
        const char *version; // nullptr: no version file
        const char *title;
        bool ok;
    };
    // An old version asks for a download and blocks OK; a newer one offers only the update check.
    // Spaces and line ends around the number are ignored. A missing or empty version file does not
    // count as old, so OK stays enabled.
    const QList<Case> cases = {{"20250101\n", "Download GeoNames Database", false},
                               {"20260506", "Check for Database Updates", true},
                               {" 20270101 \n", "Check for Database Updates", true},
                               {nullptr, "Check for Database Updates", true},
                               {"", "Check for Database Updates", true}};
    Sheet *sheet = begin(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version ? c.version : "none");
        // Removed first in every round, so the round with nullptr really has no version file,
        // while the one with "" has an empty file.
        QFile::remove(ZMGeoNamesCitiesDownloader::versionFilePath(database));
        if (c.version) {
            QFile file(ZMGeoNamesCitiesDownloader::versionFilePath(database));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.version);
        }
        // The same sheet serves all rounds, so the test has it read the changed version file
        // again.
        sheet->setupDownloadButton();
        EXPECT_FALSE(sheet->downloadButton()->isHidden());
        EXPECT_EQ(sheet->downloadButton()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(sheet->okButton()->isEnabled(), c.ok);
    }
    // No database at all (nothing shipped either is not assumed): the installed copy is gone.
    QFile::remove(database);
    EXPECT_EQ(downloader->databasePath(), VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    sheet->cancel(nullptr);
    EXPECT_TRUE(project.waitForEnd());
}

TEST_F(ReverseGeocodeSheetTest, OkChecksTheBatchAgainstTheServiceAndCountsIt)
{
    // `service` is used three times: as the stored choice, as the expected selection and as the
    // key of the count in rgCounts.
    struct Case
    {
        const char *what;
        const char *service;
        bool ownKey;
        int photos;
        QStringList alerts;
        bool pushed;
    };
    // The two alerts differ in effect: largeBatch lets the batch go on, batchLimit stops it. 101
    // photos warn with the shared GeoNames name but not with the user's own, and Google takes 1000
    // but refuses 1001.
    const QList<Case> cases = {
        {"101 through shared GeoNames", "geonames", false, 101, {"largeBatch"}, true},
        {"101 through own GeoNames", "geonames", true, 101, {}, true},
        {"1000 through Google", "google", true, 1000, {}, true},
        {"1001 through Google", "google", true, 1001, {"batchLimit"}, false},
        {"5000 offline", "geonamesCities", false, 5000, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counts add up over batches. Without this, the second GeoNames round would find 101 + 101
        // = 202 instead of 101.
        clearSettings();
        recorder.alerts.clear();
        // Stays stored in the rounds with an own key too, so those also show that the own username
        // wins over the shared one.
        CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QStringLiteral("shared"));
        if (c.ownKey) {
            CredentialStore::shared()->setValue(QStringLiteral("geoNamesUsername"), QStringLiteral("mine"));
            CredentialStore::shared()->setValue(QStringLiteral("googleAPIKey"), QStringLiteral("gkey"));
        }
        UserDefaults::standard()->setValue(QStringLiteral("rgServiceName"), QString::fromLatin1(c.service));
        Sheet *sheet = begin(c.photos);
        ASSERT_EQ(sheet->selectedService().value("serviceName"), QString::fromLatin1(c.service));
        sheet->okSheet();
        EXPECT_EQ(recorder.names(), c.alerts);
        if (c.alerts.contains("largeBatch")) {
            EXPECT_EQ(recorder.alerts.first().buttons, (QStringList{"Continue", "Add Username…"}));
        }
        ZMImageReverseGeocodingSheetViewController *worker = pushedWorker();
        EXPECT_EQ(worker != nullptr, c.pushed);
        const QVariantMap counts = UserDefaults::standard()->dictionaryForKey(QStringLiteral("rgCounts"));
        // The count rises by the whole batch at OK, before the worker has finished. A refused
        // batch leaves no entry, which reads as 0.
        EXPECT_EQ(counts.value(QString::fromLatin1(c.service)).toInt(), c.pushed ? c.photos : 0);
        // Once the worker page has replaced the settings, the sheet has to be ended from there.
        if (worker)
            worker->cancel();
        else
            sheet->cancel(nullptr);
        EXPECT_TRUE(waitForSheetEnd(project, nullptr));
        settle(20);
    }
}

TEST_F(ReverseGeocodeSheetTest, OpenCageSuggestionAtFiftyThenEveryTwoHundred)
{
    CredentialStore::shared()->setValue(QStringLiteral("serviceToken"), QStringLiteral("token"));
    // One short of fifty, so the first batch of two passes the mark without landing on it.
    UserDefaults::standard()->setValue(QStringLiteral("rgCounts"), QVariantMap{{"openCageProxy", 49}});
    struct Step
    {
        int photos;
        bool suggested;
        int shownAt;
    };
    // The counts carry over between steps. 49 + 2 = 51 passes fifty and suggests; 151 and 250 are
    // only 100 and 199 past 51; 251 is 200 past it and suggests again.
    for (const Step &step : {Step{2, true, 51}, Step{100, false, 51}, Step{99, false, 51}, Step{1, true, 251}}) {
        SCOPED_TRACE(step.photos);
        recorder.alerts.clear();
        UserDefaults::standard()->setValue(QStringLiteral("rgServiceName"), QStringLiteral("openCageProxy"));
        Sheet *sheet = begin(step.photos);
        sheet->okSheet();
        settle(30);
        ZMImageReverseGeocodingSheetViewController *worker = pushedWorker();
        // The suggestion does not hold up the batch: the worker is pushed whether it appears or
        // not.
        ASSERT_TRUE(worker);
        worker->cancel();
        EXPECT_TRUE(waitForSheetEnd(project, nullptr));
        const QStringList expected = step.suggested ? QStringList{"openCageSuggestion"} : QStringList{};
        QStringList suggestions = recorder.names();
        // The size alert may come up as well in the larger steps and has no bearing on the
        // suggestion.
        suggestions.removeAll("largeBatch");
        EXPECT_EQ(suggestions, expected);
        // Keeps the count at which the suggestion last appeared, so it stays at 51 through the
        // steps without one.
        EXPECT_EQ(UserDefaults::standard()->integerForKey(QStringLiteral("openCageNudgeShownAt")), step.shownAt);
    }
}
