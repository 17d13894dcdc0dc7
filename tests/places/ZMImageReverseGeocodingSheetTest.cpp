// The reverse-geocoding run: groups by rounded position, what is written from a placemark, the
// per-photo errors, the rejected-credentials and usage-limit alerts against a fake web service,
// Cancel rolling everything back, and the shipped city database end to end.
#include "ReverseGeocodingTestSupport.h"

#include "tests/support/FakeHttpServer.h"

#include "places/ZMImageReverseGeocodingSheetViewController.h"
#include "platform/CredentialStore.h"
#include "platform/store/UndoManager.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGBingService.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGOpenCageService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <QUrlQuery>

using namespace geotagtest;
using namespace rgsheettest;
using Worker = ZMImageReverseGeocodingSheetViewController;

namespace {

// Builds an answer for the table service. A part passed as {} is a null string, which is how the
// tests say the service knows nothing about it. The placemark's own coordinate stays 0,0; what
// ties it to a photo is the key it is inserted under in TablePlacemarkService::placemarks.
VKPlacemark placemark(const QString &locality, const QString &subLocality, const QString &area,
                      const QString &subArea, const QString &country, const QString &code)
{
    VKPlacemark result(VKCoordinate2D{0, 0});
    result.setLocality(locality);
    result.setSubLocality(subLocality);
    result.setAdministrativeArea(area);
    result.setSubAdministrativeArea(subArea);
    result.setCountry(country);
    result.setCountryCode(code);
    return result;
}

// Web lookups of bing and openCage go to a local fake server, and "testPlacemarks" runs are
// answered from TablePlacemarkService's table. The endpoints, the pause scale, the timeout, the
// reachability override and the factory are shared by the whole process, so whatever SetUp changes
// there TearDown has to put back, or later tests in the same executable would run with it.
class ReverseGeocodingWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMNavigationSheetController::setAnimatesPushes(false);
        registerTableService();
        TablePlacemarkService::reset();
        ASSERT_TRUE(server.listen());
        for (const QString &endpoint : {QStringLiteral("bing"), QStringLiteral("openCage")})
            VKRGWebEndpoints::setBaseUrl(endpoint, server.baseUrl());
        // No waiting between web lookups. The one test that measures the pause sets the scale back
        // to 1.0 itself.
        vkRGSetPauseScale(0.0);
        vkRGSetRequestTimeout(zmtest::kEventWaitMs);
        // Every host counts as reachable, so a run does not depend on the network of the machine
        // the tests run on.
        vkReverseGeocodeSetReachabilityOverride([](const QString &) { return true; });
        // Done after the settings above, so that a service made by an earlier test is not carried
        // into this one.
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
    }
    void TearDown() override
    {
        // The server goes away with the fixture, so its address must not stay behind as an
        // endpoint.
        for (const QString &endpoint : {QStringLiteral("bing"), QStringLiteral("openCage")})
            VKRGWebEndpoints::setBaseUrl(endpoint, QUrl());
        vkRGSetPauseScale(1.0);
        // In milliseconds, so 110 seconds.
        vkRGSetRequestTimeout(110 * 1000);
        vkReverseGeocodeSetReachabilityOverride({});
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
        ZMNavigationSheetController::setAnimatesPushes(true);
    }

    // Starts a run as a sheet of the project and, unless told otherwise, waits for its end and
    // collects its errors. The result is a QPointer because the sheet may be gone by the time the
    // caller looks at it. With waitForEnd false the caller gets a run still under way and has to
    // wait for the end itself.
    QPointer<Worker> run(const QList<Image *> &photos, const QVariantMap &options, bool waitForEnd = true)
    {
        // Reset so that a second run in the same test waits for its own end and not for the one
        // before.
        project.ended = 0;
        auto *worker = new Worker;
        // Images and options are set before begin(), which starts the sheet.
        worker->setImages(photos);
        worker->setOptions(options);
        QPointer<Worker> pointer(worker);
        project.begin(worker);
        if (waitForEnd) {
            // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
            // with a result cannot do.
            EXPECT_TRUE(waitForSheetEnd(project, &errors));
        }
        return pointer;
    }

    // Members are destroyed in reverse order, so the server declared first outlives the project
    // and its sheets.
    FakeHttpServer server;
    GeotagProject project;
    AlertRecorder recorder;
    // Filled by the wait for the sheet's end, in run() or in the test that waits itself.
    QList<ZMSheetError> errors;
};

} // namespace

TEST(ZMImageReverseGeocoding, GroupKeysRoundToFourDecimalsAndKeepTheSign)
{
    // Both positions differ from 47.1234 only in the fifth decimal, 0.00001 and 0.00004, and so
    // round down to the same key.
    EXPECT_EQ(Worker::groupKey(47.12341, 8.5), "47.1234;8.5000");
    EXPECT_EQ(Worker::groupKey(47.12344, 8.5), "47.1234;8.5000");
    EXPECT_EQ(Worker::groupKey(-0.00001, 0.00001), "-0.0000;0.0000");
    // The two points are about two metres apart across the equator, yet they form two groups,
    // since "-0.0000" and "0.0000" are different keys.
    EXPECT_NE(Worker::groupKey(-0.00001, 0), Worker::groupKey(0.00001, 0));
    // Width 1 means one lookup at a time for the web services; the offline database may run
    // several at once.
    EXPECT_EQ(Worker::queueWidthForOptions({{"serviceName", "bing"}}), 1);
    EXPECT_EQ(Worker::queueWidthForOptions({{"serviceName", "openCageProxy"}}), 1);
    EXPECT_GT(Worker::queueWidthForOptions({{"serviceName", "geonamesCities"}}), 1);
}

TEST_F(ReverseGeocodingWorkerTest, OneRequestPerGroupAndPlaceNamesWrittenFromThePlacemark)
{
    // A null city or province means the photo must end up with no value at all. Country and code
    // are compared as strings, so "" accepts both a missing and an empty code.
    struct Case
    {
        const char *what;
        double latitude;
        VKPlacemark answer;
        const char *city, *province, *country, *code;
    };
    // Each case has a whole degree of latitude of its own, so no two cases fall into one group.
    // The list must not change after this: the expectations keep pointers to its elements.
    const QList<Case> cases = {
        {"lower-case code upper-cased", 10, placemark("Zürich", {}, "Zurich", {}, "Switzerland", "ch"), "Zürich", "Zurich",
         "Switzerland", "CH"},
        {"sub-locality as city, sub-area as province", 11, placemark({}, "Wiedikon", {}, "Bezirk Zürich", "Switzerland", "CH"),
         "Wiedikon", "Bezirk Zürich", "Switzerland", "CH"},
        {"neither: city cleared", 12, placemark({}, {}, "Bern", {}, "Switzerland", "CH"), nullptr, "Bern", "Switzerland", "CH"},
        {"missing code from the country table", 13, placemark("Lyon", {}, {}, {}, "France", {}), "Lyon", nullptr, "France",
         "FR"},
        {"unknown country: no code", 14, placemark("Atlantis City", {}, {}, {}, "Atlantis", {}), "Atlantis City", nullptr,
         "Atlantis", ""},
    };
    QList<Image *> photos;
    QList<QPair<Image *, const Case *>> expectations;
    for (const Case &c : cases) {
        {
            // Held only while the table is changed, and released before the photos are made.
            QMutexLocker locker(&TablePlacemarkService::lock);
            TablePlacemarkService::placemarks.insert(TablePlacemarkService::key(c.latitude, 8.5), c.answer);
        }
        // Two photos 3 m apart share one request made at the first one's position.
        Image *first = project.photo(QStringLiteral("%1a.jpg").arg(c.latitude), kNoon, c.latitude + 0.00001, 8.5);
        // For latitude 10 the photos are at 10.00001 and 10.00004, which both round to
        // "10.0000;8.5000".
        Image *second = project.photo(QStringLiteral("%1b.jpg").arg(c.latitude), kNoon, c.latitude + 0.00004, 8.5);
        for (Image *image : {first, second}) {
            // The old values tell a field that was cleared from one that was never written:
            // without them a null expectation would pass even if the run left the field alone.
            image->setValue(QStringLiteral("city"), QStringLiteral("Old"));
            image->setValue(QStringLiteral("province"), QStringLiteral("Old"));
            photos.append(image);
            expectations.append({image, &c});
        }
    }
    Image *nowhere = project.photo(QStringLiteral("nowhere.jpg"), kNoon, 60.0, 8.5); // nothing found: left alone
    nowhere->setValue(QStringLiteral("city"), QStringLiteral("Kept"));
    photos.append(nowhere);
    // Has no position, so it must cause neither a lookup nor an error.
    photos.append(project.photo(QStringLiteral("unplaced.jpg"), kNoon));

    run(photos, {{"serviceName", "testPlacemarks"}});
    // A run that went to its end gives code 1, a cancelled one 0.
    EXPECT_EQ(project.endedCode, 1);
    EXPECT_TRUE(errors.isEmpty());
    // Six lookups: one for each of the five pairs and one for the photo where nothing is found. A
    // pair asked for twice would make it more.
    EXPECT_EQ(TablePlacemarkService::lookups.load(), int(cases.size()) + 1);
    for (const auto &[image, c] : expectations) {
        SCOPED_TRACE(c->what);
        EXPECT_EQ(image->value("city"), c->city ? QVariant(QString::fromUtf8(c->city)) : QVariant());
        EXPECT_EQ(image->value("province"), c->province ? QVariant(QString::fromUtf8(c->province)) : QVariant());
        EXPECT_EQ(image->value("country").toString(), QString::fromUtf8(c->country));
        EXPECT_EQ(image->value("countryCode").toString(), QString::fromUtf8(c->code));
    }
    EXPECT_EQ(nowhere->value("city").toString(), "Kept");
    EXPECT_TRUE(recorder.alerts.isEmpty());
}

TEST_F(ReverseGeocodingWorkerTest, PhotosOfOnePositionShareOneRequestHoweverManyTurnsTheGroupingTakes)
{
    // 900 photos at three positions, in turn: the grouping takes several turns of the event loop
    // and each group gains photos in every one of them.
    const double latitudes[] = {20, 21, 22};
    for (double latitude : latitudes) {
        QMutexLocker locker(&TablePlacemarkService::lock);
        TablePlacemarkService::placemarks.insert(TablePlacemarkService::key(latitude, 8.5),
                                                 placemark(QStringLiteral("Town %1").arg(latitude), {}, {}, {}, "France", "FR"));
    }
    QList<Image *> photos;
    for (int i = 0; i < 900; ++i) {
        // Photos 0, 3, 6 and so on are at 20, photos 1, 4, 7 at 21 and the rest at 22, which gives
        // 300 photos to each position.
        const double latitude = latitudes[i % 3];
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), kNoon, latitude, 8.5));
    }
    run(photos, {{"serviceName", "testPlacemarks"}});
    EXPECT_EQ(project.endedCode, 1);
    EXPECT_TRUE(errors.isEmpty());
    // A group closed at the end of a grouping turn and begun again in the next would show here as
    // a fourth lookup.
    EXPECT_EQ(TablePlacemarkService::lookups.load(), 3);
    for (int i = 0; i < photos.size(); ++i)
        EXPECT_EQ(photos[i]->value("city").toString(), QStringLiteral("Town %1").arg(latitudes[i % 3])) << i;
}

TEST_F(ReverseGeocodingWorkerTest, RejectedCredentialsGiveAnErrorPerPhotoOneAlertAndNeverTheKey)
{
    const QString key = QStringLiteral("BingSecretKey-7731");
    CredentialStore::shared()->setValue(QStringLiteral("bingCredentials"), key);
    VKRGBingService::setBingCredentials(key);
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    // Static because the message handler is a plain function pointer, so its lambda cannot capture
    // anything. Being static, the list also has to be cleared before use.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        messages.append(text);
    });
    server.setDefaultReply(FakeHttpServer::Reply::json(R"({"statusCode":401,"errorDetails":["Access was denied."]})", 401));
    QList<Image *> photos;
    // All 40 photos are at one position: a single group, so one request fails for all of them, and
    // each photo still gets its own error.
    for (int i = 0; i < 40; ++i)
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), kNoon, 47.0, 8.0));
    // Answers the alert with its second button, "Manage Credentials…", which is why the pane is
    // expected to open at bing below.
    recorder.answer = 1001;
    run(photos, {{"serviceName", "bing"}, {"needsKey", true}, {"personalKeyProvided", true}});
    // Gives alerts and messages that come after the sheet's end time to arrive while the handler
    // is still recording.
    settle(100);
    // Put back before the first ASSERT below, which could otherwise leave the test with the
    // handler still installed.
    qInstallMessageHandler(previous);

    EXPECT_EQ(project.endedCode, 1);
    EXPECT_EQ(server.requestCount(), 1);
    ASSERT_EQ(errors.size(), 40);
    EXPECT_EQ(errors.first().message(), "Failed to reverse geocode photo p0.jpg");
    ASSERT_EQ(recorder.names(), QStringList{"credentialsRejected"});
    EXPECT_EQ(recorder.alerts.first().buttons, (QStringList{"OK", "Manage Credentials…"}));
    EXPECT_EQ(recorder.panesOpened, QStringList{"bing"});
    for (const ZMSheetError &error : std::as_const(errors))
        EXPECT_FALSE(error.detail().contains(key) || error.message().contains(key));
    EXPECT_FALSE(recorder.alerts.first().messageText.contains(key) || recorder.alerts.first().informativeText.contains(key));
    for (const QString &message : std::as_const(messages))
        EXPECT_FALSE(message.contains(key)) << message.toStdString();
    CredentialStore::shared()->setValue(QStringLiteral("bingCredentials"), QString());
}

TEST_F(ReverseGeocodingWorkerTest, UsageLimitAlertsOnlyForOpenCageWithoutOwnKey)
{
    // The options stand for what the settings sheet passes on; a personalKeyProvided that is left
    // out counts as no key of the user's own.
    struct Case
    {
        const char *what;
        QVariantMap options;
        FakeHttpServer::Reply reply;
        QStringList alerts;
    };
    VKRGBingService::setBingCredentials(QStringLiteral("BINGKEY"));
    VKRGOpenCageService::setOpenCageUserKey(QStringLiteral("SHARED"));
    // All three services answer 429. Only the second case, openCage without the user's own key,
    // expects an alert, and just one for its three failed groups.
    const QList<Case> cases = {
        {"bing", {{"serviceName", "bing"}, {"needsKey", true}, {"personalKeyProvided", true}},
         FakeHttpServer::Reply::json(R"({"statusCode":429})", 429), {}},
        {"openCage, shared key", {{"serviceName", "openCage"}, {"requiresPersonalKey", true}},
         FakeHttpServer::Reply::json(R"({"status":{"code":429}})", 429), {"usageLimitReached"}},
        {"openCage, own key", {{"serviceName", "openCage"}, {"requiresPersonalKey", true}, {"personalKeyProvided", true}},
         FakeHttpServer::Reply::json(R"({"status":{"code":429}})", 429), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
        recorder.alerts.clear();
        // Starts the request count afresh, so the 3 expected below belongs to this case alone.
        server.clear();
        server.setDefaultReply(c.reply);
        QList<Image *> photos;
        // Latitudes 40, 41 and 42 make three groups, hence three requests and three errors.
        for (int i = 0; i < 3; ++i)
            photos.append(project.photo(QStringLiteral("%1-%2.jpg").arg(QLatin1String(c.what)).arg(i), kNoon, 40.0 + i, 8.0));
        run(photos, c.options);
        settle(100);
        EXPECT_EQ(project.endedCode, 1);
        EXPECT_EQ(errors.size(), 3); // every group ran: the run goes on
        EXPECT_EQ(server.requestCount(), 3);
        EXPECT_EQ(recorder.names(), c.alerts);
    }
}

TEST_F(ReverseGeocodingWorkerTest, CancelStopsTheRunAndRollsBackWhatItWrote)
{
    QList<Image *> photos;
    for (int i = 0; i < 30; ++i) {
        QMutexLocker locker(&TablePlacemarkService::lock);
        TablePlacemarkService::placemarks.insert(TablePlacemarkService::key(30 + i, 8),
                                                 placemark("Town", {}, "Area", {}, "Switzerland", "CH"));
        photos.append(project.photo(QStringLiteral("c%1.jpg").arg(i), kNoon, 30.0 + i, 8.0));
    }
    // Slows each lookup down, so that the run is still going when it is cancelled.
    TablePlacemarkService::delayMilliseconds = 40;
    QPointer<Worker> worker = run(photos, {{"serviceName", "testPlacemarks"}}, false);
    // Cancelling has to wait until something was written, otherwise there would be nothing to roll
    // back and the checks below would prove little.
    ASSERT_TRUE(waitFor([&] { return photos.first()->value("city").isValid(); }));
    ASSERT_TRUE(worker);
    saveScreenshot(worker->window(), QStringLiteral("reverse-geocoding-worker-sheet"));
    worker->cancel();
    ASSERT_TRUE(waitForSheetEnd(project, &errors));
    // Longer than several lookups of 40 ms, so that one still under way at the cancel can come
    // back; its answer must not be written any more.
    settle(300);
    EXPECT_EQ(project.endedCode, 0);
    // Fewer lookups than the 30 groups shows that the waiting ones were dropped and not merely
    // ignored.
    EXPECT_LT(TablePlacemarkService::lookups.load(), 30);
    for (Image *image : std::as_const(photos)) {
        // The photos had no city before the run, so rolled back means no value, not an empty one.
        EXPECT_FALSE(image->value("city").isValid()) << image->name().toStdString();
        EXPECT_FALSE(image->value("country").isValid());
    }
}

// A batch larger than the operations queued at once: every photo gets its own place, and one
// undo takes the whole run back.
TEST_F(ReverseGeocodingWorkerTest, ALargeBatchIsWrittenInFullAndUndoneInOneStep)
{
    constexpr int kCount = 4500;
    QList<Image *> photos;
    for (int i = 0; i < kCount; ++i) {
        // Steps of 0.001 from 10.000 to 14.499 are ten times the rounding of the group key, so
        // each photo is a group of its own.
        const double latitude = 10.0 + i * 0.001;
        {
            QMutexLocker locker(&TablePlacemarkService::lock);
            TablePlacemarkService::placemarks.insert(TablePlacemarkService::key(latitude, 8.5),
                                                     placemark(QStringLiteral("Town %1").arg(i), {}, "Area", {},
                                                               "Switzerland", "ch"));
        }
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), kNoon, latitude, 8.5));
    }
    UndoManager *undo = project.context()->undoManager();
    // Closes the group holding the creation of the photos, so that the run's changes cannot join
    // it and the count taken next is a firm base.
    undo->closeEventGroup();
    const int undoSteps = undo->undoCount();

    run(photos, {{"serviceName", "testPlacemarks"}});
    EXPECT_EQ(project.endedCode, 1);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(TablePlacemarkService::lookups.load(), kCount);
    int named = 0;
    for (int i = 0; i < kCount; ++i) {
        Image *image = photos.at(i);
        // Adds 1 for a photo with all three values right. Counting first gives one failed check
        // instead of thousands.
        named += image->value("city").toString() == QStringLiteral("Town %1").arg(i)
                 && image->value("province").toString() == "Area" && image->value("countryCode").toString() == "CH";
    }
    EXPECT_EQ(named, kCount);

    // The run's group has to be closed before it is counted and undone.
    undo->closeEventGroup();
    ASSERT_EQ(undo->undoCount(), undoSteps + 1);
    undo->undo();
    int cleared = 0;
    // The latitude must survive: it was set before the run, so losing it would mean that the undo
    // reached too far back.
    for (Image *image : std::as_const(photos))
        cleared += !image->value("city").isValid() && !image->value("country").isValid()
                   && image->value("latitude").isValid();
    EXPECT_EQ(cleared, kCount);
}

TEST_F(ReverseGeocodingWorkerTest, NoPhotosEndsAtOnceAndTheShippedDatabaseNamesParis)
{
    // With no photos the run still ends with code 1, as a finished run and not as a cancelled one.
    run({}, {{"serviceName", "testPlacemarks"}});
    EXPECT_EQ(project.endedCode, 1);
    EXPECT_TRUE(errors.isEmpty());

    ASSERT_FALSE(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath().isEmpty());
    VKRGGeoNamesCitiesService::setCitiesDatabasePath(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    // The path was just changed, so a service already made must not be used again.
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    Image *paris = project.photo(QStringLiteral("paris.jpg"), kNoon, 48.8566, 2.3522);
    run({paris}, {{"serviceName", "geonamesCities"}});
    EXPECT_EQ(project.endedCode, 1);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(paris->value("city").toString(), "Paris");
    EXPECT_EQ(paris->value("province").toString(), "Île-de-France");
    EXPECT_EQ(paris->value("country").toString(), "France");
    EXPECT_EQ(paris->value("countryCode").toString(), "FR");
}

// A web service gets one request at a time, so its own pause after each lookup (OpenCage: 0.2 s)
// paces the whole run.
TEST_F(ReverseGeocodingWorkerTest, AWebServiceIsAskedOnceAtATimeAndPacedByItsPause)
{
    // The fixture turned the pauses off; here they run at full length, and TearDown leaves the
    // same scale.
    vkRGSetPauseScale(1.0);
    VKRGOpenCageService::setOpenCageUserKey(QStringLiteral("OWNKEY"));
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    server.setDefaultReply(FakeHttpServer::Reply::json(
        R"({"results":[{"components":{"city":"Town","country":"Switzerland","country_code":"ch"},)"
        R"("geometry":{"lat":1,"lng":1}}],"status":{"code":200}})"));
    QList<Image *> photos;
    for (int i = 0; i < 5; ++i)
        photos.append(project.photo(QStringLiteral("w%1.jpg").arg(i), kNoon, 20.0 + i, 8.0));
    run(photos, {{"serviceName", "openCage"}, {"personalKeyProvided", true}});
    EXPECT_EQ(project.endedCode, 1);
    // Arrivals at least a pause apart: no request overlapped the previous one's lookup and pause.
    const QList<FakeHttpServer::Request> requests = server.requests();
    // An ASSERT because the loop below compares neighbouring requests and needs all five.
    ASSERT_EQ(requests.size(), 5);
    // The pause is 200 ms, and 5 ms are allowed for timer inaccuracy. Only a lower bound is
    // checked, so a slow machine cannot make it fail.
    for (qsizetype i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests.at(i).arrivalMs - requests.at(i - 1).arrivalMs, 195) << i;
    // The last photo got its answer too, with the reply's "ch" written in upper case.
    EXPECT_EQ(photos.last()->value("countryCode").toString(), "CH");
}
