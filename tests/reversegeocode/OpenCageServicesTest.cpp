// The OpenCage service and the OpenCage signing proxy against a local fake server, plus what all
// web services share (coordinate texts, encoding, unreachable hosts, time-outs).

#include "WebServiceFixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace rgtest;

namespace {

// A reply of the OpenCage API (trimmed): one result near Munich.
const QByteArray MunichReply = R"({
  "results": [{
    "components": {"country": "Germany", "country_code": "de", "state": "Bavaria",
                   "state_district": "Upper Bavaria", "village": "Aschheim", "hamlet": "Dornach"},
    "formatted": "Aschheim, Bavaria, Germany",
    "geometry": {"lat": 48.1722, "lng": 11.7159}
  }],
  "status": {"code": 200, "message": "OK"},
  "total_results": 1
})";

} // namespace

// The two numbers after the value are the fewest and the most decimals. Short values are padded
// with zeros up to the first, and long ones are rounded at the second.
TEST(WebSupport, CoordinateTexts)
{
    EXPECT_EQ(vkRGFormatCoordinate(48.1, 5, 10), QStringLiteral("48.10000"));
    EXPECT_EQ(vkRGFormatCoordinate(11.5, 5, 10), QStringLiteral("11.50000"));
    EXPECT_EQ(vkRGFormatCoordinate(48.1, 0, 4), QStringLiteral("48.1"));
    // The fifth decimal is a 5, so 48.123456 rounds up to 48.1235 at four decimals.
    EXPECT_EQ(vkRGFormatCoordinate(48.123456, 0, 4), QStringLiteral("48.1235"));
    EXPECT_EQ(vkRGFormatCoordinate(8.0, 0, 4), QStringLiteral("8"));
    // Seven decimals lie between 5 and 10, so nothing is padded or cut.
    EXPECT_EQ(vkRGFormatCoordinate(-122.4194155, 5, 10), QStringLiteral("-122.4194155"));
    EXPECT_EQ(vkRGFormatCoordinate(1234567.25, 0, 4), QStringLiteral("1234567.25")); // no grouping
}

// Follows one successful lookup in both directions: first the request the server saw, then the
// placemark built from the reply.
TEST_F(WebServiceTest, OpenCagePreferredLanguagesGoIntoHeaderAndAddress)
{
    // The reply has to be queued before lookUp(), which returns only with the outcome already
    // recorded.
    server.enqueue(FakeHttpServer::Reply::json(MunichReply));
    const RecordingDelegate result = lookUp("openCage", {{"subkey", "install-id"}});
    ASSERT_TRUE(result.placemark.has_value()) << errorOf(result).description().toStdString();
    const FakeHttpServer::Request request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    // The whole target is compared, so the order of the parameters counts as well. Each preferred
    // language gets an lt of its own.
    EXPECT_EQ(request.target, "/geocode/v1/json?q=48.1,11.5&limit=1&key=OCKEY&subkey=install-id&lt=en-US&lt=de");
    EXPECT_EQ(request.header("Accept-Language"), "en-US;q=1, de;q=0.9");

    const VKPlacemark &p = *result.placemark;
    // The position comes from the reply's geometry, not from the 48.1, 11.5 that was asked for.
    EXPECT_EQ(p.coordinate(), (VKCoordinate2D{48.1722, 11.7159}));
    EXPECT_EQ(p.country(), QStringLiteral("Germany"));
    EXPECT_EQ(p.countryCode(), QStringLiteral("de"));
    EXPECT_EQ(p.administrativeArea(), QStringLiteral("Bavaria"));
    EXPECT_EQ(p.subAdministrativeArea(), QStringLiteral("Upper Bavaria")); // no county: the state district
    EXPECT_EQ(p.locality(), QStringLiteral("Aschheim"));                   // village before hamlet
    // The reply does hold a hamlet, Dornach, but with the village taken as locality it is not
    // passed on as the sublocality.
    EXPECT_TRUE(p.subLocality().isNull());
    EXPECT_FALSE(p.altitude().has_value());
    EXPECT_EQ(p.extendedInfo().value("formatted").toString(), QStringLiteral("Aschheim, Bavaria, Germany"));
}

// A single chosen language is sent as language= without a weighted header; otherwise the preferred
// languages go out as lt parameters together with weights.
TEST_F(WebServiceTest, OpenCageLanguageChoices)
{
    struct Case
    {
        QVariant languageCode;
        // The language parameters come last in the address, so comparing its end is enough.
        const char *addressEnd;
        bool weightedHeader;
    };
    const Case cases[] = {
        {QStringLiteral("local"), "&language=native", false},
        {QStringLiteral("it"), "&language=it", false},
        {QStringLiteral("sv"), "&lt=en-US&lt=de", true}, // not offered: the preferred languages
        {QVariant(), "&lt=en-US&lt=de", true},
    };
    for (const Case &c : cases) {
        server.enqueue(FakeHttpServer::Reply::json(MunichReply));
        QVariantMap options;
        // An invalid QVariant stands for "no option given": the entry is left out of the map
        // altogether.
        if (c.languageCode.isValid())
            options.insert("languageCode", c.languageCode);
        lookUp("openCage", options);
        const FakeHttpServer::Request request = server.lastRequest();
        EXPECT_TRUE(request.target.endsWith(c.addressEnd)) << request.target.constData();
        EXPECT_EQ(request.header("Accept-Language").contains(";q="), c.weightedHeader) << request.target.constData();
    }

    // Eight preferred languages: six are sent, the last with q=0.5.
    vkReverseGeocodeSetPreferredLanguages({"fr", "de", "en", "it", "es", "nl", "pt", "ja"});
    server.enqueue(FakeHttpServer::Reply::json(MunichReply));
    lookUp("openCage");
    // The weight drops by 0.1 per place, from 1 for fr to 1 - 5 * 0.1 = 0.5 for nl; pt and ja are
    // left out.
    EXPECT_EQ(server.lastRequest().header("Accept-Language"),
              "fr;q=1, de;q=0.9, en;q=0.8, it;q=0.7, es;q=0.6, nl;q=0.5");
    // The address must stop after the same six languages as the header.
    EXPECT_TRUE(target().endsWith("&lt=fr&lt=de&lt=en&lt=it&lt=es&lt=nl"));
}

TEST_F(WebServiceTest, ValuesAreEncodedIntoTheAddress)
{
    // Before, values went into the address as they were: a key or subkey holding "&" or "#"
    // added parameters of its own or cut the address short.
    VKRGOpenCageService::setOpenCageUserKey(QStringLiteral("k&limit=99#x"));
    // The key is set first and the factory flushed after it, before the next lookup; keep that
    // order wherever a key or token changes.
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    server.enqueue(FakeHttpServer::Reply::json(MunichReply));
    lookUp("openCage", {{"subkey", "a b/c"}, {"languageCode", "it"}});
    // In the key, "&", "=" and "#" become %26, %3D and %23. In the subkey the space becomes %20,
    // not "+", and the slash %2F.
    EXPECT_EQ(target(), "/geocode/v1/json?q=48.1,11.5&limit=1&key=k%26limit%3D99%23x&subkey=a%20b%2Fc&language=it");
    // Reads the address back as a server would; the scheme and host are only there to make the
    // target a complete URL.
    const QUrlQuery query(QUrl::fromEncoded("http://h" + target()));
    EXPECT_EQ(query.queryItemValue("key", QUrl::FullyDecoded), QStringLiteral("k&limit=99#x"));
    // A second value, 99, would turn up here if the "&" in the key had split it.
    EXPECT_EQ(query.allQueryItemValues("limit"), QStringList{"1"});

    // A key that is a path segment cannot climb out of its place.
    VKRGCloudMadeService::setCloudMadeCredentials(QStringLiteral("../admin?"));
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    // No reply is queued and the result is ignored, as only the address of the request matters.
    lookUp("cloudMade");
    // With its slash as %2F the key stays one path segment, "..%2Fadmin%3F", which is not the ".."
    // that moves up a folder; %3F keeps the query from starting early.
    EXPECT_TRUE(target().startsWith("/..%2Fadmin%3F/geocoding/v2/find.js?")) << target().constData();
}

// Each case sends one bad reply and checks the code, message and suggestion that reach the
// delegate.
TEST_F(WebServiceTest, OpenCageErrors)
{
    struct Case
    {
        const char *what;
        FakeHttpServer::Reply reply;
        // Chooses the wording of the quota advice: "Your OpenCage quota" when true, "The shared
        // OpenCage quota" when false.
        bool personalKey;
        qint64 code;
        const char *message;
        // nullptr means the suggestion is not checked in that case.
        const char *suggestionStart;
    };
    // The status inside the JSON counts even when HTTP says 200, as the 402 case shows. A page
    // that is not JSON is reported with its HTTP status, here 500. Replies with no usable result
    // give 1000, and a result without geometry gives 1023.
    const Case cases[] = {
        {"key rejected", FakeHttpServer::Reply::json(R"({"status":{"code":401,"message":"invalid key"}})", 401), true,
         401, "OpenCage rejected the API key.", "Check your OpenCage API key"},
        {"quota in a 200 reply", FakeHttpServer::Reply::json(R"({"status":{"code":402},"results":[]})", 200), false,
         402, "OpenCage usage limit reached.", "The shared OpenCage quota"},
        {"too many requests", FakeHttpServer::Reply::json(R"({"status":{"code":429}})", 429), true, 429,
         "OpenCage usage limit reached.", "Your OpenCage quota"},
        {"HTML error page", FakeHttpServer::Reply::html("<html><body>Bad gateway</body></html>", 500), false, 500,
         "Failed to decode server response", nullptr},
        {"other status with JSON", FakeHttpServer::Reply::json(R"({"status":{"code":400}})", 400), false, 400,
         "OpenCage returned an unexpected response (code 400).", "There may be a problem"},
        {"malformed JSON", FakeHttpServer::Reply::json(R"({"results": [)"), false, 1000, "", nullptr},
        {"no result", FakeHttpServer::Reply::json(R"({"results": [], "status": {"code": 200}})"), false, 1000, "",
         nullptr},
        {"no position", FakeHttpServer::Reply::json(R"({"results": [{"components": {"country": "X"}}]})"), false,
         1023, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.reply);
        const RecordingDelegate result = lookUp("openCage", {{"personalKeyProvided", c.personalKey}});
        // The checks below dereference the optional, so the test has to stop here if no error
        // came.
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->domain(), VKReverseGeocodeErrorDomain);
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_EQ(result.error->message(), QString::fromUtf8(c.message));
        if (c.suggestionStart) {
            EXPECT_TRUE(result.error->recoverySuggestion().startsWith(QString::fromUtf8(c.suggestionStart)))
                << result.error->recoverySuggestion().toStdString();
        }
        EXPECT_FALSE(result.placemark.has_value());
    }
}

// Covers two ways of getting no answer: a server that accepts the request and stays silent, and a
// host reported as unreachable before anything is sent. Then preFlightCheck() is tried under the
// same override and without it.
TEST_F(WebServiceTest, TimeOutsAndUnreachableHosts)
{
    // Set before the first lookup, since each of the three silent replies below is waited for
    // until the time-out.
    vkRGSetRequestTimeout(300);
    // No reply at all: OpenCage reports code 0 with its own text, GeoNames the factory's 1011.
    server.enqueue(FakeHttpServer::Reply::never());
    RecordingDelegate openCage = lookUp("openCage");
    ASSERT_TRUE(openCage.error.has_value());
    EXPECT_EQ(openCage.error->code(), 0);
    EXPECT_EQ(openCage.error->message(), QStringLiteral("Failed to decode server response"));

    server.enqueue(FakeHttpServer::Reply::never());
    RecordingDelegate geonames = lookUp("geonames");
    ASSERT_TRUE(geonames.error.has_value());
    EXPECT_EQ(geonames.error->code(), 1011);
    EXPECT_EQ(geonames.error->message(), QStringLiteral("Could not reach GeoNames."));
    // The factory's error keeps the cause it was made from, so callers can still get at it.
    ASSERT_NE(geonames.error->underlyingError(), nullptr);

    server.enqueue(FakeHttpServer::Reply::never());
    RecordingDelegate bing = lookUp("bing");
    ASSERT_TRUE(bing.error.has_value());
    EXPECT_EQ(bing.error->code(), 0);
    // Bing writes the code into its text, so a time-out reads as code 0.
    EXPECT_EQ(bing.error->message(), QStringLiteral("The Bing Maps server returned an error (code: 0)"));

    // An unreachable host: 1011 with the service's text, and no request is sent.
    vkReverseGeocodeSetReachabilityOverride([](const QString &) { return false; });
    // Counted after the three timed-out requests, which did reach the server, so the comparison
    // below sees only what the loop adds.
    const int before = server.requestCount();
    const struct
    {
        const char *service;
        const char *text;
    } unreachable[] = {
        {"openCage", "Cannot connect to the OpenCage server"},   {"bing", "Cannot connect to the Bing Maps server"},
        {"google", "Cannot connect to the Google Maps server"}, {"mapzenOSM", "Cannot connect to the Mapzen server"},
        {"geonamesAltitude", "Cannot connect to the GeoNames server"},
        {"nominatim", "Cannot connect to the OpenStreetMap server"},
        {"openCageProxy", "Cannot connect to the OpenCage server"},
    };
    for (const auto &c : unreachable) {
        const RecordingDelegate result = lookUp(c.service);
        ASSERT_TRUE(result.error.has_value()) << c.service;
        EXPECT_EQ(result.error->code(), 1011) << c.service;
        EXPECT_EQ(result.error->message(), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(server.requestCount(), before);

    // Filled beforehand, so that the checks show whether preFlightCheck() replaces, clears or
    // leaves the caller's error.
    VKError error(QStringLiteral("previous"), 1);
    EXPECT_FALSE(VKReverseGeocoder::preFlightCheck({{"serviceName", "mapBox"}}, &error));
    EXPECT_EQ(error.message(), QStringLiteral("Cannot connect to the Mapbox server"));
    // The preflight check names the proxy, whereas the lookup in the table above names OpenCage
    // for the same service.
    EXPECT_FALSE(VKReverseGeocoder::preFlightCheck({{"serviceName", "openCageProxy"}}, &error));
    EXPECT_EQ(error.message(), QStringLiteral("Cannot connect to the proxy server"));

    // Reachable again: OpenCage clears the out error, Bing leaves it as it was.
    vkReverseGeocodeSetReachabilityOverride({});
    // Bing has to be checked before OpenCage: once OpenCage has cleared the error, there would be
    // nothing left to show that Bing does not touch it.
    error = VKError(QStringLiteral("previous"), 1);
    EXPECT_TRUE(VKReverseGeocoder::preFlightCheck({{"serviceName", "bing"}}, &error));
    EXPECT_EQ(error.domain(), QStringLiteral("previous"));
    EXPECT_TRUE(VKReverseGeocoder::preFlightCheck({{"serviceName", "openCage"}}, &error));
    EXPECT_TRUE(error.isNull());
}

// Checks the address and headers of a proxy request, then has a separate program work out the
// signature again from the same input.
TEST_F(WebServiceTest, ProxyRequestIsSignedAndCarriesTheAppHeaders)
{
    QCoreApplication::setApplicationName(QStringLiteral("Zemlograf"));
    server.enqueue(FakeHttpServer::Reply::json(MunichReply));
    const RecordingDelegate result =
        lookUp("openCageProxy", {{"subkey", "install-id"}, {"languageCode", "local"}}, {{48.123456, 11.5}});
    ASSERT_TRUE(result.placemark.has_value()) << errorOf(result).description().toStdString();
    EXPECT_EQ(result.placemark->locality(), QStringLiteral("Aschheim"));

    const FakeHttpServer::Request request = server.lastRequest();
    // The proxy gets the position with at most four decimals, 48.123456 as 48.1235, and the
    // address carries no key parameter.
    EXPECT_EQ(request.target, "/openCage/v1/json?q=48.1235,11.5&limit=1&subkey=install-id&language=native");
    EXPECT_EQ(request.header("X-App-Name"), "Zemlograf");
    EXPECT_EQ(request.header("X-App-Version"), "7.0.0");
    // The value is not fixed by the test, so only its presence is checked.
    EXPECT_FALSE(request.header("X-Service-Date").isEmpty());
    EXPECT_EQ(request.header("X-App-Service-Subkey"), "install-id");
    EXPECT_EQ(request.header("X-App-Service-Token"), "DEFAULTTOKEN");
    // Taken from the request itself, because the signature covers the very second that was sent.
    const QByteArray timestamp = request.header("X-App-Timestamp");
    // UTC in whole seconds; a fraction or an offset such as +02:00 would not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(QString::fromLatin1(timestamp))
                    .hasMatch())
        << timestamp.constData();

    // The signature, computed independently by openssl.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"dgst", "-sha256", "-hmac", VKRGOpenCageProxyService::signingKey()});
    ASSERT_TRUE(openssl.waitForStarted()) << "openssl is needed for this test";
    // The signed text is method, path, timestamp and version, joined by line feeds. It has no
    // query and no line feed at the end; one extra byte would change the digest.
    openssl.write("GET\n/openCage/v1/json\n" + timestamp + "\n7.0.0");
    // openssl reads to the end of its input, so without this it would never finish.
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    // openssl puts a label before the digest, so the last word of the output is taken.
    const QByteArray expected = openssl.readAllStandardOutput().trimmed().split(' ').last();
    // SHA-256 gives 32 bytes, which is 64 hex digits; this also catches empty output from a failed
    // run.
    EXPECT_EQ(expected.size(), 64);
    EXPECT_EQ(request.header("X-App-Signature"), expected);
}

// A token set through setServiceToken() wins over the request's serviceToken option, which in turn
// wins over the default.
TEST_F(WebServiceTest, ProxyTokenChoiceAndSharedKeyWording)
{
    // Instance token empty: the request's token; both empty: the default token.
    server.enqueue(FakeHttpServer::Reply::json(MunichReply));
    lookUp("openCageProxy", {{"serviceToken", "REQUESTTOKEN"}, {"subkey", ""}});
    EXPECT_EQ(server.lastRequest().header("X-App-Service-Token"), "REQUESTTOKEN");
    // An empty subkey drops the header, yet the address still carries the bare "&subkey=".
    EXPECT_FALSE(server.lastRequest().hasHeader("X-App-Service-Subkey"));
    EXPECT_TRUE(target().contains("&subkey=&lt=en-US")) << target().constData();
    EXPECT_EQ(server.lastRequest().header("Accept-Language"), "en-US;q=1, de;q=0.9");

    VKRGOpenCageProxyService::setServiceToken(QStringLiteral("APPTOKEN"));
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    server.enqueue(FakeHttpServer::Reply::json(R"({"status":{"code":402}})"));
    const RecordingDelegate quota = lookUp("openCageProxy", {{"serviceToken", "REQUESTTOKEN"}, {"personalKeyProvided", true}});
    // The request still offers REQUESTTOKEN, so this shows which of the two wins.
    EXPECT_EQ(server.lastRequest().header("X-App-Service-Token"), "APPTOKEN");
    ASSERT_TRUE(quota.error.has_value());
    EXPECT_EQ(quota.error->code(), 402);
    // Through the proxy the quota is called shared even with personalKeyProvided set, unlike in
    // the plain OpenCage service.
    EXPECT_TRUE(quota.error->recoverySuggestion().startsWith(QStringLiteral("The shared OpenCage quota")));

    // The signature depends on time and version only.
    EXPECT_EQ(VKRGOpenCageProxyService::signature("2026-01-01T00:00:00Z", "7.0.0", "k"),
              VKRGOpenCageProxyService::signature("2026-01-01T00:00:00Z", "7.0.0", "k"));
    // Each pair differs in one argument, here by a single second, with the key "k" kept the same.
    EXPECT_NE(VKRGOpenCageProxyService::signature("2026-01-01T00:00:01Z", "7.0.0", "k"),
              VKRGOpenCageProxyService::signature("2026-01-01T00:00:00Z", "7.0.0", "k"));
    EXPECT_NE(VKRGOpenCageProxyService::signature("2026-01-01T00:00:00Z", "7.0.1", "k"),
              VKRGOpenCageProxyService::signature("2026-01-01T00:00:00Z", "7.0.0", "k"));
}
