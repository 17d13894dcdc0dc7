// Place search for a map's search field: each web service's request (the text percent-encoded,
// the credential, nothing else), its canned replies, the failures that give nothing and those that
// give an error, the newer search winning over a slow older one, and the offline city search.
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSupport.h"

#include "reversegeocode/VKForwardGeocoder.h"
#include "reversegeocode/VKRGWebSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <optional>

namespace {

// Keeps one emission of finished, so a test can count the emissions and look at them after the
// event loop has run.
struct Outcome
{
    QList<VKPlacemark> placemarks;
    VKError error;
};

class ForwardGeocoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the endpoints take their address from the server. If listening
        // fails, the assertion ends SetUp and GoogleTest skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(server.listen());
        for (const char *key : {"openCage", "mapBox", "google", "geonames", "bing"})
            VKRGWebEndpoints::setBaseUrl(QString::fromLatin1(key), server.baseUrl());
        vkRGSetRequestTimeout(10000);
        // Appends every emission instead of keeping the last one, which is what lets a test detect
        // an answer too many. The lambda captures the fixture, and the geocoder that owns the
        // connection is a member of that same fixture.
        QObject::connect(&geocoder, &VKForwardGeocoder::finished, [this](const QList<VKPlacemark> &p, const VKError &e) {
            outcomes.append({p, e});
        });
    }
    void TearDown() override
    {
        // Endpoints and timeout apply to the whole process, so they are put back here; otherwise
        // later tests would talk to a server that no longer exists.
        for (const char *key : {"openCage", "mapBox", "google", "geonames", "bing"})
            VKRGWebEndpoints::setBaseUrl(QString::fromLatin1(key), QUrl());
        vkRGSetRequestTimeout(110000);
    }
    // Runs one search and waits for its answer.
    std::optional<Outcome> searchFor(const QString &service, const QString &text, int waitMs = zmtest::kEventWaitMs)
    {
        // Drops answers of an earlier search, so the wait below cannot end on an old one.
        outcomes.clear();
        // The plus sign in the credential is deliberate: in a query string it is commonly read as
        // a space, so a service that forgets to encode it gets caught.
        geocoder.search(text, {47.37, 8.54}, {{"serviceName", service}, {"credential", "SECRET+KEY"}});
        // Waits by running the event loop, which the geocoder and the fake server need in order to
        // make progress. No answer in time gives nullopt, which tests treat as a failure separate
        // from an answer that carries an error.
        if (!QTest::qWaitFor([this] { return !outcomes.isEmpty(); }, waitMs))
            return std::nullopt;
        return outcomes.first();
    }

    FakeHttpServer server;
    VKForwardGeocoder geocoder;
    QList<Outcome> outcomes;
};

const struct ServiceCase
{
    const char *service;
    const char *path;
    // Name of the query parameter that carries the search text. The mapBox row has the encoded
    // text in its path instead.
    const char *textParameter;
    const char *credentialParameter;
    // A canned reply in the service's own shape. The order of the position differs: mapBox gives
    // longitude before latitude, bing gives latitude first, and geonames sends both as text.
    const char *reply;
} kServices[] = {
    {"openCage", "/geocode/v1/json", "q=", "key=",
     R"({"results":[{"geometry":{"lat":47.3769,"lng":8.5417},"formatted":"Zürich, Switzerland",
        "components":{"city":"Zürich","state":"Zurich","country":"Switzerland","country_code":"ch"}},
       {"geometry":{"lat":"x","lng":8.5}}]})"},
    {"mapBox", "/geocoding/v5/mapbox.places/Z%C3%BCrich%20%26%20Co%20%231.json", "", "access_token=",
     R"({"features":[{"center":[8.5417,47.3769],"text":"Zürich",
        "context":[{"id":"region.1","text":"Zurich"},{"id":"country.1","text":"Switzerland","short_code":"ch"}]}]})"},
    {"google", "/maps/api/geocode/json", "address=", "key=",
     R"({"results":[{"geometry":{"location":{"lat":47.3769,"lng":8.5417}},"formatted_address":"Zürich, Switzerland",
        "address_components":[{"long_name":"Zürich","short_name":"ZH","types":["locality"]},
                              {"long_name":"Switzerland","short_name":"CH","types":["country"]}]}]})"},
    {"geonames", "/searchJSON", "q=", "username=",
     R"({"geonames":[{"lat":"47.36667","lng":"8.55","name":"Zürich","adminName1":"Zurich","countryName":"Switzerland","countryCode":"CH"}]})"},
    {"bing", "/REST/v1/Locations", "query=", "key=",
     R"({"resourceSets":[{"resources":[{"name":"Zürich, Switzerland","point":{"coordinates":[47.3769,8.5417]},
        "address":{"locality":"Zürich","adminDistrict":"ZH","countryRegion":"Switzerland"}}]}]})"},
};

} // namespace

TEST_F(ForwardGeocoderTest, EachServiceGetsTheEncodedTextAndItsCredential)
{
    for (const ServiceCase &row : kServices) {
        SCOPED_TRACE(row.service);
        // Forgets the request of the previous row, so that the count of 1 and lastRequest() below
        // belong to this service.
        server.clear();
        server.enqueue(FakeHttpServer::Reply::json(row.reply));
        // The text holds characters that break a URL when left alone: "&" would end the parameter,
        // "#" would start the fragment. Encoded, "ü" becomes its two UTF-8 bytes %C3%BC, a space
        // %20, "&" %26 and "#" %23.
        const std::optional<Outcome> outcome = searchFor(QString::fromLatin1(row.service), QStringLiteral("Zürich & Co #1"));
        ASSERT_TRUE(outcome);
        ASSERT_EQ(server.requestCount(), 1);
        const QByteArray target = server.lastRequest().target;
        EXPECT_TRUE(target.startsWith(row.path)) << target.constData();
        // Skipped for the service that carries the text in its path, where the path check above
        // has already compared it.
        if (*row.textParameter) {
            EXPECT_TRUE(target.contains(QByteArray(row.textParameter) + "Z%C3%BCrich%20%26%20Co%20%231")) << target.constData();
        }
        EXPECT_TRUE(target.contains(QByteArray(row.credentialParameter) + "SECRET%2BKEY")) << target.constData();
        EXPECT_TRUE(outcome->error.isNull());
        ASSERT_EQ(outcome->placemarks.size(), 1); // the malformed OpenCage result is skipped
        // The tolerance covers both positions in the replies: 47.3769 is 0.0069 away and 47.36667
        // is 0.0033 away. Swapped latitude and longitude would give about 8.54 and fail.
        EXPECT_NEAR(outcome->placemarks.first().coordinate().latitude, 47.37, 0.01);
        EXPECT_EQ(outcome->placemarks.first().country(), QStringLiteral("Switzerland"));
    }
}

// Draws the line between two kinds of failure. A service that replies, even with an error status,
// a web page or JSON cut off in the middle, gives an empty list and no error. A service that does
// not answer gives the unavailable error.
TEST_F(ForwardGeocoderTest, BadRepliesGiveNothingAndUnreachableServicesAnError)
{
    const FakeHttpServer::Reply bad[] = {FakeHttpServer::Reply::json("{}", 401), FakeHttpServer::Reply::json("{}", 429),
                                         FakeHttpServer::Reply::json("{}", 500),
                                         FakeHttpServer::Reply::html("<html>maintenance</html>", 200),
                                         FakeHttpServer::Reply::json("{\"results\": [", 200)};
    for (const FakeHttpServer::Reply &reply : bad) {
        server.enqueue(reply);
        const std::optional<Outcome> outcome = searchFor(QStringLiteral("openCage"), QStringLiteral("Bern"));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->placemarks.isEmpty());
        EXPECT_TRUE(outcome->error.isNull()) << outcome->error.description().toStdString();
    }
    // Timed out.
    vkRGSetRequestTimeout(300);
    server.enqueue(FakeHttpServer::Reply::never());
    std::optional<Outcome> outcome = searchFor(QStringLiteral("geonames"), QStringLiteral("Bern"));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->error.is(VKReverseGeocodeErrorDomain, VKReverseGeocodeErrorServiceUnavailable));
    // Refused.
    server.close();
    outcome = searchFor(QStringLiteral("bing"), QStringLiteral("Bern"));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->placemarks.isEmpty());
    EXPECT_TRUE(outcome->error.is(VKReverseGeocodeErrorDomain, VKReverseGeocodeErrorServiceUnavailable));
}

TEST_F(ForwardGeocoderTest, ASlowOlderAnswerNeverShows)
{
    vkRGSetRequestTimeout(600);
    // Chooses the reply by the text in the request and not by arrival order, so the older search
    // hangs and the newer one is answered whichever request is handled first.
    server.setHandler([](const FakeHttpServer::Request &request) -> std::optional<FakeHttpServer::Reply> {
        if (request.target.contains("q=old"))
            return FakeHttpServer::Reply::never();
        return FakeHttpServer::Reply::json(R"({"geonames":[{"lat":"46.9","lng":"7.4","name":"Bern"}]})");
    });
    outcomes.clear();
    const QVariantMap options{{"serviceName", "geonames"}, {"credential", "user"}};
    geocoder.search(QStringLiteral("old"), {47, 8}, options);
    // Lets the event loop run so the first search can get under way before it is replaced.
    QTest::qWait(50);
    geocoder.search(QStringLiteral("new"), {47, 8}, options);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !outcomes.isEmpty(); }, zmtest::kEventWaitMs));
    // The older request started at least 950 ms before this wait ends and times out after 600 ms.
    // If its error were still passed on, it would be a second entry in outcomes by now.
    QTest::qWait(900); // the older request has timed out by now
    ASSERT_EQ(outcomes.size(), 1);
    ASSERT_EQ(outcomes.first().placemarks.size(), 1);
    EXPECT_EQ(outcomes.first().placemarks.first().locality(), QStringLiteral("Bern"));
    EXPECT_TRUE(outcomes.first().error.isNull());
}

TEST(VKForwardGeocoderOffline, NamesAreFoundByPrefixNearestFirst)
{
    VKError error;
    // The index has to be ready before the searches; a failure here stops the test with the reason
    // instead of producing puzzling empty lists.
    ASSERT_TRUE(VKForwardGeocoder::prepareOfflineIndex(&error)) << error.description().toStdString();
    QList<VKPlacemark> found = VKForwardGeocoder::offlineSearch(QStringLiteral("Luxemb"), {49.61, 6.13}, 10, &error);
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.first().locality(), QStringLiteral("Luxembourg"));
    EXPECT_EQ(found.first().countryCode(), QStringLiteral("LU"));
    // Compares folded names, because the search ignores case and accents; a raw comparison with
    // "luxemb" would already fail on the capital letter.
    for (const VKPlacemark &placemark : found)
        EXPECT_TRUE(VKForwardGeocoder::foldedText(placemark.locality()).startsWith(QStringLiteral("luxemb")));

    // The whole name typed finds the place itself before its districts.
    found = VKForwardGeocoder::offlineSearch(QStringLiteral("zurich"), {49.61, 6.13}, 10, &error);
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.first().locality(), QStringLiteral("Zürich"));
    EXPECT_EQ(found.first().countryCode(), QStringLiteral("CH"));
    // Folding lowers the case, strips the accents, trims both ends and reduces the double space in
    // the middle to one.
    EXPECT_EQ(VKForwardGeocoder::foldedText(QStringLiteral("  Zürich  ÅLAND ")), QStringLiteral("zurich aland"));
    // An empty text is a prefix of every name, so it needs its own rule: it finds nothing instead
    // of returning the ten nearest places.
    EXPECT_TRUE(VKForwardGeocoder::offlineSearch(QString(), {0, 0}, 10).isEmpty());
    EXPECT_TRUE(VKForwardGeocoder::offlineSearch(QStringLiteral("qqqqqqxz"), {0, 0}, 10).isEmpty());
}
