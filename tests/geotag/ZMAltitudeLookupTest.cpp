// Altitude lookup against a fake GeoNames elevation endpoint: lookup keys, batches in key order,
// shared keys, the process-wide cache, no-data and error answers, one credentials alert per run,
// and the settings sheet's service row, large-batch advice and counts.
#include "GeotagSheetFixture.h"

#include "tests/support/FakeHttpServer.h"

#include "geotag/ZMAltitudeLookupSheetViewController.h"
#include "geotag/ZMGeotagSheetSupport.h"
#include "geotag/ZMImageAltitudeLookupSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "reversegeocode/VKRGGeoNamesAltitudeService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"
#include "reversegeocode/VKRGWebSupport.h"
#include "ui/ZMSheetErrorsController.h"

#include <QApplication>
#include <QMessageBox>
#include <QUrlQuery>

using namespace geotagtest;
using Progress = ZMImageAltitudeLookupSheetViewController;

namespace {

// Drives the altitude lookup and its settings sheet through their controllers, with GeoNames
// requests sent to a local server whose replies the tests script. The fixture points process-wide
// settings at that server before a test and puts endpoint, pauses, time-out and reachability back
// after it. A test begins a lookup in the project, polls until it has ended while closing the
// windows it shows, then checks the photos' altitudes, the errors and the requests received. The
// key and service-row test needs none of this and runs without the fixture.
const QVariantMap kSharedRow{{"serviceTitle", "GeoNames"}, {"serviceName", "geonamesAltitude"},
                             {"usesSharedCredential", true}};

class AltitudeLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMNavigationSheetController::setAnimatesPushes(false);
        ASSERT_TRUE(server.listen());
        VKRGWebEndpoints::setBaseUrl(QStringLiteral("geonames"), server.baseUrl());
        vkRGSetPauseScale(0.0);
        vkRGSetRequestTimeout(zmtest::kEventWaitMs);
        vkReverseGeocodeSetReachabilityOverride([](const QString &) { return true; });
        VKRGGeoNamesAltitudeService::setGeoNamesUsername(QStringLiteral("gnalt"));
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
        // The cache outlives a test, and several tests use the same coordinates, such as 10.0,
        // 20.0. Left filled, it would answer them without a request, and the refused batches would
        // never be refused.
        Progress::clearCaches();
    }
    void TearDown() override
    {
        VKRGWebEndpoints::setBaseUrl(QStringLiteral("geonames"), QUrl());
        vkRGSetPauseScale(1.0);
        vkRGSetRequestTimeout(110 * 1000);
        vkReverseGeocodeSetReachabilityOverride({});
        VKRGServiceFactory::sharedServiceFactory()->flushServices();
        ZMNavigationSheetController::setAnimatesPushes(true);
    }

    // Runs the lookup over `photos` and closes an error list shown at the end.
    void run(const QList<Image *> &photos)
    {
        // A test may run the lookup twice. Without this reset the wait below would take the
        // earlier run's end for this one's and return at once.
        project.ended = 0;
        auto *progress = new Progress;
        progress->setImages(photos);
        progress->setOptions(kSharedRow);
        project.begin(progress);
        // The condition also acts: on each poll it closes a visible error list, so the run isn't
        // left waiting for a user. A time-out here leaves this helper but not the test that called
        // it.
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w))) {
                        // Written when a list is shown and not otherwise, so a run without errors
                        // leaves the entries of the run before.
                        errors = c->sheetErrors();
                        c->dismissSheetWithReturnCode(1);
                    }
            return project.ended > 0;
        }, 15000));
    }

    // The latitudes of one request as the text that was sent, in its order. The index must be
    // below the number of requests received, so callers check the count first.
    QStringList requestedLatitudes(int index) const
    {
        const QUrl url(QString::fromUtf8(server.requests().at(index).target));
        return QUrlQuery(url).queryItemValue(QStringLiteral("lats")).split(QLatin1Char(','));
    }

    FakeHttpServer server;
    GeotagProject project;
    QList<ZMSheetError> errors;
};

} // namespace

TEST(ZMAltitudeLookup, LookupKeysAndServiceRows)
{
    // Keys have four decimals, rounded and not cut: 8.54166 becomes 8.5417, while 47.37694 becomes
    // 47.3769.
    EXPECT_EQ(QStringLiteral("47.3769;8.5417"), Progress::lookupKeyForCoordinate({47.37694, 8.54166}));
    EXPECT_EQ(QStringLiteral("-33.8688;151.2093"), Progress::lookupKeyForCoordinate({-33.86882, 151.20929}));
    // The first argument is the user's own name, the second the shared one. With neither there is
    // no row to offer.
    EXPECT_TRUE(ZMAltitudeLookupSheetViewController::servicesForUsernames({}, {}).isEmpty());
    EXPECT_TRUE(ZMAltitudeLookupSheetViewController::servicesForUsernames(QStringLiteral("me"), {})
                    .first().toMap().value("personalKeyProvided").toBool());
    const QVariantMap shared =
        ZMAltitudeLookupSheetViewController::servicesForUsernames({}, QStringLiteral("shared")).first().toMap();
    EXPECT_TRUE(shared.value("usesSharedCredential").toBool());
    // The flag is absent for a shared name, not present as false, so code may test for the key
    // alone.
    EXPECT_FALSE(shared.contains("personalKeyProvided"));
    EXPECT_EQ(20, Progress::batchSizeForService(kSharedRow));
}

TEST_F(AltitudeLookupTest, BatchesInKeyOrderSharedKeysAndTheCache)
{
    QList<Image *> photos;
    // 45 distinct keys, given in reverse order; one more photo shares the first key.
    for (int i = 44; i >= 0; --i)
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), minutes(i), 10.0 + i, 20.0));
    // Rounds to "10.0000;20.0000", the key of the photo at index 44, which the reversed loop added
    // last. The 46 photos with full coordinates thus make 45 keys.
    photos.append(project.photo(QStringLiteral("twin.jpg"), minutes(0), 10.00001, 20.00002));
    // Has a latitude but no longitude, so it must add no key to the batches and get no altitude.
    Image *noLongitude = project.photo(QStringLiteral("half.jpg"), minutes(1), 5.0);
    photos.append(noLongitude);
    // Each latitude answers 1000 + (latitude - 10); batches run side by side, in any order.
    server.setHandler([](const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Reply> {
        const QUrl url(QString::fromUtf8(request.target));
        QByteArray body;
        // One line for each latitude, in the order asked, since the reply names no coordinates: 10
        // gives 1000 and 54 gives 1044. The answer depends on the latitude alone, so the order in
        // which batches arrive doesn't matter.
        for (const QString &latitude : QUrlQuery(url).queryItemValue(QStringLiteral("lats")).split(QLatin1Char(',')))
            body += QByteArray::number(qRound(1000 + latitude.toDouble() - 10)) + '\n';
        return FakeHttpServer::Reply::text(body);
    });
    run(photos);
    EXPECT_EQ(1, project.endedCode);
    ASSERT_EQ(3, server.requestCount());
    // Keys sort as text: "10.0000", "11.0000", ... "54.0000"; batches of 20, 20, 5 in that order.
    QList<QStringList> batches{requestedLatitudes(0), requestedLatitudes(1), requestedLatitudes(2)};
    // Requests may arrive in any order, so they are put in order by their first latitude. With two
    // digits throughout, text order and number order agree; a latitude of 9 would sort after 54 as
    // text.
    std::sort(batches.begin(), batches.end(),
              [](const QStringList &a, const QStringList &b) { return a.first().toDouble() < b.first().toDouble(); });
    EXPECT_EQ(20, batches.at(0).size());
    EXPECT_EQ(20, batches.at(1).size());
    EXPECT_EQ(5, batches.at(2).size());
    QStringList all = batches.at(0) + batches.at(1) + batches.at(2);
    EXPECT_EQ(45, all.size());
    // The joined batches must run from 10 to 54 without a gap, though the photos were given from
    // 54 down. The request carries "10" where the key has "10.0000".
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(QString::number(10 + i), all.at(i));
    // The twin shares the first key: one coordinate, the same altitude.
    EXPECT_DOUBLE_EQ(1000, photos.at(44)->altitude().toDouble());
    EXPECT_DOUBLE_EQ(1000, photos.at(45)->altitude().toDouble());
    EXPECT_FALSE(noLongitude->altitude().isValid());
    EXPECT_TRUE(errors.isEmpty());

    // A second run asks nothing: the cache answers.
    for (Image *photo : photos)
        photo->setValue(QStringLiteral("altitude"), QVariant());
    run(photos);
    // The server counts over both runs, so 3 means that the second sent nothing. The altitudes
    // were cleared before it, so the 1000 below can't be left from the first.
    EXPECT_EQ(3, server.requestCount());
    EXPECT_DOUBLE_EQ(1000, photos.at(45)->altitude().toDouble());
}

TEST_F(AltitudeLookupTest, NoDataErrorsAndOneCredentialsAlert)
{
    Image *a = project.photo(QStringLiteral("a.jpg"), minutes(0), 47.5, 8.0);
    Image *b = project.photo(QStringLiteral("b.jpg"), minutes(1), 47.25, 8.125);
    // Both photos start with an altitude, to tell the two outcomes apart: a found value replaces
    // the old one, and a failed lookup leaves it.
    a->setValue(QStringLiteral("altitude"), 7.0);
    b->setValue(QStringLiteral("altitude"), 8.0);
    // Key order: b ("47.2500;8.1250") before a ("47.5000;8.0000").
    server.enqueue(FakeHttpServer::Reply::text("455\n-32768\n"));
    run({a, b});
    EXPECT_DOUBLE_EQ(7.0, a->altitude().toDouble()); // kept
    EXPECT_DOUBLE_EQ(455.0, b->altitude().toDouble());
    ASSERT_EQ(1, errors.size());
    EXPECT_EQ(QStringLiteral("Failed to look up altitude for photo a.jpg"), errors.first().message());
    EXPECT_EQ(QStringLiteral("No valid elevation data at location"), errors.first().detail());

    // An HTML error page: per-photo errors.
    Progress::clearCaches();
    // The next failure has the same message for the same photo, so an entry left here would pass
    // the checks below even if the second run reported nothing.
    errors.clear();
    server.enqueue(FakeHttpServer::Reply::html("<html>down</html>", 500));
    run({a});
    ASSERT_EQ(1, errors.size());
    EXPECT_EQ(QStringLiteral("Failed to look up altitude for photo a.jpg"), errors.first().message());
}

TEST_F(AltitudeLookupTest, TwoRefusedBatchesGiveOneAlert)
{
    QList<Image *> photos;
    // With batches of 20, 25 keys make two requests, of 20 and 5. The default reply refuses both,
    // so each could raise an alert.
    for (int i = 0; i < 25; ++i)
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), minutes(i), 10.0 + i, 20.0));
    server.setDefaultReply(FakeHttpServer::Reply::text("ERR:10:user account not enabled"));
    project.ended = 0;
    auto *progress = new Progress;
    progress->setImages(photos);
    progress->setOptions(kSharedRow);
    project.begin(progress);
    // The wait is written out here because run() doesn't look for message boxes, and an alert has
    // to be counted and answered while the lookup is going on.
    int alerts = 0;
    ASSERT_TRUE(waitFor([&] {
        // Only visible boxes count, so one already answered that is still a child of the window
        // isn't counted again at the next poll.
        for (QMessageBox *box : project.window.findChildren<QMessageBox *>(QStringLiteral("credentialsAlert")))
            if (box->isVisible()) {
                ++alerts;
                box->button(QMessageBox::Ok)->click();
            }
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w))) {
                    errors = c->sheetErrors();
                    c->dismissSheetWithReturnCode(1);
                }
        return project.ended > 0;
    }, 15000));
    // A second alert could come after the run has ended, so events get a little longer before the
    // last count.
    settle(200);
    for (QMessageBox *box : project.window.findChildren<QMessageBox *>(QStringLiteral("credentialsAlert")))
        if (box->isVisible()) {
            ++alerts;
            box->button(QMessageBox::Ok)->click();
        }
    EXPECT_EQ(1, alerts);
    EXPECT_EQ(1, project.endedCode); // aborted: what was done stays
}

TEST_F(AltitudeLookupTest, SettingsSheetFollowsTheUserNameAndAdvisesOnLargeBatches)
{
    DefaultsScope defaults{{{"alCounts", QVariant()}, {"alServiceName", QVariant()}, {"alSelectedImagesOnly", QVariant()}}};
    CredentialStore::shared()->setValue(ZMAltitudeLookupSheetViewController::UsernameKey, QString());
    QList<Image *> photos;
    // All 101 photos share one coordinate, so the single line "100" answers the whole lookup
    // later, while the stored count still has to be 101: it counts photos, not keys.
    for (int i = 0; i < 101; ++i)
        photos.append(project.photo(QStringLiteral("p%1.jpg").arg(i), minutes(i), 10.0, 20.0));
    auto *page = new ZMAltitudeLookupSheetViewController;
    page->setImagesProvider([&](bool) { return photos; });
    QPointer<ZMNavigationSheetController> sheet = project.begin(page);
    ASSERT_TRUE(waitFor([&] { return sheet && sheet->window()->isVisible(); }));
    saveScreenshot(sheet->window(), QStringLiteral("altitude-lookup-no-username"));
    // No user name at all: say so, offer to add one, OK off.
    EXPECT_TRUE(page->services().isEmpty());
    EXPECT_FALSE(page->okButton()->isEnabled());
    EXPECT_FALSE(page->credentialMessageField()->isHidden());
    EXPECT_EQ(QStringLiteral("Add Username…"), page->addAPIKeyButton()->text());
    EXPECT_TRUE(page->licenseText().isEmpty());
    // Called directly, past the disabled button: with no service to use, it must not start or end
    // anything.
    page->okSheet();
    EXPECT_EQ(0, project.ended);

    // The page is already open and must follow the stored credential by itself; nothing here asks
    // it to reload.
    CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QStringLiteral("shared"));
    ASSERT_EQ(1, page->services().size());
    EXPECT_TRUE(page->okButton()->isEnabled());
    // The service's attribution; none for a name no service class has.
    EXPECT_EQ(ZMGeotagSheetSupport::serviceLicense(QStringLiteral("geonamesAltitude")), page->licenseText());
    EXPECT_FALSE(page->licenseText().isEmpty());
    EXPECT_TRUE(ZMGeotagSheetSupport::serviceLicense(QStringLiteral("noSuchService")).isEmpty());
    int asked = 0;
    int added = 0;
    // The answer false declines the large batch on the shared name. The page must then call the
    // add-username handler and start no lookup, so no count is stored.
    ZMAltitudeLookupSheetViewController::setLargeBatchQuestion([&](QWidget *) { ++asked; return false; });
    Progress::setAddUsernameHandler([&] { ++added; });
    page->okSheet();
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, added);
    EXPECT_FALSE(UserDefaults::standard()->dictionaryForKey(QStringLiteral("alCounts")).contains("geonamesAltitude"));

    CredentialStore::shared()->setValue(ZMAltitudeLookupSheetViewController::UsernameKey, QStringLiteral("mine"));
    // The shared name is still stored, so this also shows that the user's own name comes before
    // it.
    EXPECT_TRUE(page->selectedService().value("personalKeyProvided").toBool());
    EXPECT_EQ(QStringLiteral("Manage Username…"), page->addAPIKeyButton()->text());
    server.setDefaultReply(FakeHttpServer::Reply::text("100\n"));
    page->okSheet(); // an own user name: no advice
    EXPECT_EQ(1, asked);
    // Checked before the wait for the end: the count is stored when the lookup is started, not
    // when it finishes.
    EXPECT_EQ(101, UserDefaults::standard()->dictionaryForKey(QStringLiteral("alCounts")).value("geonamesAltitude").toInt());
    ASSERT_TRUE(project.waitForEnd());
    // Both handlers are kept outside the page and refer to this test's local counters, so they
    // must be taken out before the test returns, and after the lookup has ended.
    ZMAltitudeLookupSheetViewController::setLargeBatchQuestion({});
    Progress::setAddUsernameHandler({});
    CredentialStore::shared()->setValue(ZMAltitudeLookupSheetViewController::UsernameKey, QString());
    CredentialStore::shared()->setValue(ZMMapViewController::kSharedGeoNamesCredentialKey, QString());
}
