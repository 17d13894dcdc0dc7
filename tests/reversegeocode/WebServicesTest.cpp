// GeoNames (place names and elevations), Mapbox, BigDataCloud, Bing, CloudMade, Google, Nominatim
// and Mapzen against a local fake server: the request sent, the placemark made from each reply
// and the mapping of every error the services can meet.

#include "WebServiceFixture.h"

#include <QElapsedTimer>

using namespace rgtest;

// Checks the registered names and then some properties of the classes behind them, without
// creating a service or sending a request.
TEST(WebRegistry, EveryWebServiceIsRegistered)
{
    const QStringList names{"bing", "nominatim", "cloudMade", "openCage", "openCageProxy", "mapBox", "geonames",
                            "geonamesAltitude", "mapzenOSM", "google", "bigDataCloud"};
    for (const QString &name : names)
        EXPECT_TRUE(VKRGServiceFactory::hasServiceClassForServiceName(name)) << name.toStdString();
    auto altitude = VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName("geonamesAltitude");
    ASSERT_TRUE(altitude.has_value());
    // Up to 20 coordinates go into one elevation request. Elevations are plain numbers, so the
    // class offers no list of languages.
    EXPECT_EQ(altitude->batchSize(), 20u);
    EXPECT_FALSE(altitude->providesSupportedLanguageCodes());
    auto bigDataCloud = VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName("bigDataCloud");
    // "preferred" is not a language code but a choice that stands for the user's own language; it
    // comes first in the list.
    EXPECT_EQ(bigDataCloud->supportedLanguageCodes().first(), QStringLiteral("preferred"));
    EXPECT_FALSE(bigDataCloud->license().isEmpty());
    EXPECT_TRUE(VKRGServiceFactory::sharedServiceFactory()->serviceClassWithPreferredName("bing")->license().isEmpty());
}

// ---- GeoNames place names

TEST_F(WebServiceTest, GeoNamesRequestAndPlacemark)
{
    // The position in the reply is text and differs from the requested one, so the check below
    // shows that it was converted and that the found place's position is used.
    server.enqueue(FakeHttpServer::Reply::json(R"({"geonames":[{"name":"Munich","adminName1":"Bavaria",
        "countryName":"Germany","countryCode":"DE","lat":"48.13743","lng":"11.57549","distance":"1.2"}]})"));
    const RecordingDelegate result = lookUp("geonames", {{"languageCode", "local"}});
    // Coordinates are written with five decimals, so 48.1 is sent as 48.10000.
    EXPECT_EQ(target(), "/findNearbyPlaceNameJSON?lat=48.10000&lng=11.50000&username=gnuser&lang=local");
    ASSERT_TRUE(result.placemark.has_value());
    const VKPlacemark &p = *result.placemark;
    EXPECT_EQ(p.coordinate(), (VKCoordinate2D{48.13743, 11.57549}));
    EXPECT_EQ(p.locality(), QStringLiteral("Munich"));
    EXPECT_EQ(p.administrativeArea(), QStringLiteral("Bavaria"));
    EXPECT_EQ(p.country(), QStringLiteral("Germany"));
    // The reply does contain "DE", but this service leaves the placemark's country code unset. A
    // field without a placemark property of its own, such as distance, can be read from
    // extendedInfo.
    EXPECT_TRUE(p.countryCode().isNull());
    EXPECT_EQ(p.extendedInfo().value("distance").toString(), QStringLiteral("1.2"));

    // A language not on the list is sent as it is; no user name, no parameter.
    VKRGGeoNamesService::setGeoNamesUsername(QString());
    // Needed so that the next lookup uses an instance built after the user name was removed.
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    // No reply is queued and the result is dropped; this call is made for its request alone.
    lookUp("geonames", {{"languageCode", "it"}});
    EXPECT_EQ(target(), "/findNearbyPlaceNameJSON?lat=48.10000&lng=11.50000&lang=it");
}

TEST_F(WebServiceTest, GeoNamesErrors)
{
    struct Case
    {
        const char *what;
        FakeHttpServer::Reply reply;
        qint64 code;
        const char *message;
    };
    // GeoNames reports its errors as a number inside the reply. Value 10 becomes 403, 19 becomes
    // 429, 22 becomes 503 and 15 means nothing was found, code 1000; another value such as 12
    // gives 1023 with the server's own words in brackets. A body that is not JSON falls back to
    // the HTTP status, and a place that has a latitude but no longitude counts as a bad reply,
    // 1023.
    const Case cases[] = {
        {"user name rejected", FakeHttpServer::Reply::json(R"({"status":{"value":10,"message":"user does not exist"}})"),
         403, "GeoNames rejected the username."},
        {"hourly limit", FakeHttpServer::Reply::json(R"({"status":{"value":19,"message":"limit"}})"), 429,
         "GeoNames usage limit reached."},
        {"overloaded", FakeHttpServer::Reply::json(R"({"status":{"value":22}})"), 503,
         "GeoNames is temporarily unavailable."},
        {"no result", FakeHttpServer::Reply::json(R"({"status":{"value":15,"message":"no result"}})"), 1000, ""},
        {"other with message", FakeHttpServer::Reply::json(R"({"status":{"value":12,"message":"odd"}})"), 1023,
         "The GeoNames server returned an error (odd)"},
        {"other without message", FakeHttpServer::Reply::json(R"({"status":{"value":12}})"), 1023, ""},
        {"not JSON", FakeHttpServer::Reply::html("<html>oops</html>", 200), 200,
         "GeoNames returned an unexpected response (code 200)."},
        {"HTML error page", FakeHttpServer::Reply::html("<html>oops</html>", 502), 502,
         "GeoNames is temporarily unavailable."},
        {"empty list", FakeHttpServer::Reply::json(R"({"geonames":[]})"), 1000, ""},
        {"no position", FakeHttpServer::Reply::json(R"({"geonames":[{"name":"X","lat":"1"}]})"), 1023, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.reply);
        const RecordingDelegate result = lookUp("geonames", {{"personalKeyProvided", true}});
        // Has to be fatal, since the lines after it read the optional.
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_EQ(result.error->message(), QString::fromUtf8(c.message));
    }
}

// ---- GeoNames elevations

TEST_F(WebServiceTest, ElevationsOnePlacemarkPerCoordinate)
{
    // The reply is plain text with one height per line, in the order of the requested coordinates.
    server.enqueue(FakeHttpServer::Reply::text("120\n-32768\n455\n"));
    const QList<VKCoordinate2D> coordinates{{47.5, 8.0}, {47.25, 8.125}, {46.0, 7.0}};
    const RecordingDelegate result = lookUp("geonamesAltitude", {}, coordinates);
    // Latitudes and longitudes travel as two parallel lists, so their order must match. Numbers
    // are written in their shortest form: 46.0 is sent as 46.
    EXPECT_EQ(target(), "/srtm3?lats=47.5,47.25,46&lngs=8,8.125,7&username=gnalt");
    ASSERT_TRUE(result.placemarks.has_value()) << errorOf(result).description().toStdString();
    const QList<VKPlacemark> &list = *result.placemarks;
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].altitude(), std::optional<double>(120.0));
    // -32768 is the reply's mark for a place without data. That entry keeps its position in the
    // list but has no altitude, and its error sits in extendedInfo, so one gap does not spoil the
    // other two heights.
    EXPECT_FALSE(list[1].altitude().has_value());
    const VKError noData = list[1].extendedInfo().value("error").value<VKError>();
    EXPECT_EQ(noData.code(), 1023);
    EXPECT_EQ(noData.message(), QStringLiteral("No valid elevation data at location"));
    EXPECT_EQ(list[2].altitude(), std::optional<double>(455.0));
    // The reply contains no positions, so each placemark takes the requested coordinate with the
    // same index.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list[i].coordinate(), coordinates[i]);

    // A delegate without the batch operation gets the first placemark.
    server.enqueue(FakeHttpServer::Reply::text("120\n-32768\n455\n"));
    RecordingDelegate single;
    // Makes the delegate behave like one that can only take a single placemark. The geocoder must
    // then hand over the first one while still keeping all three itself.
    single.acceptsPlacemarks = false;
    VKReverseGeocoder geocoder(coordinates, {{"serviceName", "geonamesAltitude"}});
    ASSERT_TRUE(run(geocoder, single));
    ASSERT_TRUE(single.placemark.has_value());
    EXPECT_EQ(single.placemark->altitude(), std::optional<double>(120.0));
    EXPECT_EQ(geocoder.placemarks().size(), 3);
}

TEST_F(WebServiceTest, ElevationErrors)
{
    struct Case
    {
        const char *what;
        FakeHttpServer::Reply reply;
        qint64 code;
        const char *message;
    };
    // Error replies have the form ERR:number:text. Number 18 becomes 429, 10 becomes 403 and 13
    // becomes 503. Number 15 gives 1023 here, where the place-name service reports 1000. The text
    // may contain a colon itself, as in "no result: at all", and must arrive whole. A bare "ERR:"
    // has no number to go by and ends in the check on the count of values.
    const Case cases[] = {
        {"too few values", FakeHttpServer::Reply::text("120\n455\n"), 1023, "Not enough values in server response"},
        {"daily limit", FakeHttpServer::Reply::text("ERR:18:daily limit of credits exceeded"), 429,
         "GeoNames usage limit reached."},
        {"user name", FakeHttpServer::Reply::text("ERR:10:user account not enabled"), 403,
         "GeoNames rejected the username."},
        {"overloaded", FakeHttpServer::Reply::text("ERR:13:timeout"), 503, "GeoNames is temporarily unavailable."},
        {"no result code", FakeHttpServer::Reply::text("ERR:15:no result: at all"), 1023,
         "The GeoNames server returned an error (no result: at all)"},
        {"empty ERR", FakeHttpServer::Reply::text("ERR:"), 1023, "Not enough values in server response"},
        {"JSON status", FakeHttpServer::Reply::json(R"({"status":{"value":19,"message":"hourly"}})"), 429,
         "GeoNames usage limit reached."},
        {"HTML error page", FakeHttpServer::Reply::html("<html>down</html>", 500), 500,
         "GeoNames is temporarily unavailable."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.reply);
        // Three coordinates are asked for in every row, which is why the two heights of the first
        // row are too few.
        const RecordingDelegate result = lookUp("geonamesAltitude", {}, {{47.5, 8.0}, {47.25, 8.125}, {46.0, 7.0}});
        ASSERT_TRUE(result.error.has_value());
        // A failed batch delivers no partial list, even when some heights could be read.
        EXPECT_FALSE(result.placemarks.has_value());
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_EQ(result.error->message(), QString::fromUtf8(c.message));
    }
}

// ---- Mapbox and BigDataCloud

TEST_F(WebServiceTest, MapboxRequestPlacemarkAndErrors)
{
    // The geometry is GeoJSON, which puts longitude first: [11.57,48.14] has to become latitude
    // 48.14 and longitude 11.57.
    server.enqueue(FakeHttpServer::Reply::json(R"({"type":"FeatureCollection","features":[{"type":"Feature",
        "geometry":{"type":"Point","coordinates":[11.57,48.14]},
        "properties":{"name":"Marienplatz","context":{"country":{"name":"Germany"},"region":{"name":"Bavaria"}}}}]})"));
    const RecordingDelegate result = lookUp("mapBox");
    EXPECT_EQ(target(), "/search/geocode/v6/reverse?longitude=11.50000&latitude=48.10000&permanent=true&access_token=MBTOKEN");
    ASSERT_TRUE(result.placemark.has_value());
    EXPECT_EQ(result.placemark->coordinate(), (VKCoordinate2D{48.14, 11.57}));
    EXPECT_EQ(result.placemark->locality(), QStringLiteral("Marienplatz")); // no "place": the feature's name
    EXPECT_EQ(result.placemark->administrativeArea(), QStringLiteral("Bavaria"));
    EXPECT_EQ(result.placemark->country(), QStringLiteral("Germany"));

    server.enqueue(FakeHttpServer::Reply::json(R"({"message":"Not Authorized - Invalid Token"})", 401));
    // Even with personalKeyProvided set to false the suggestion says "your", unlike the general
    // error factory, which speaks of a shared credential in that case.
    const RecordingDelegate rejected = lookUp("mapBox", {{"personalKeyProvided", false}});
    ASSERT_TRUE(rejected.error.has_value());
    EXPECT_EQ(rejected.error->code(), 401);
    EXPECT_TRUE(rejected.error->recoverySuggestion().startsWith(QStringLiteral("Check your Mapbox access token")));

    // Two kinds of bad content get different codes: text that cannot be parsed counts as no
    // result, 1000, whereas a feature that was read but has no position gives 1023.
    server.enqueue(FakeHttpServer::Reply::json("not json"));
    EXPECT_EQ(errorOf(lookUp("mapBox")).code(), 1000);
    server.enqueue(FakeHttpServer::Reply::json(R"({"features":[{"properties":{"name":"X"}}]})"));
    EXPECT_EQ(errorOf(lookUp("mapBox")).code(), 1023);
}

TEST_F(WebServiceTest, BigDataCloudLanguagesPlacemarkAndErrors)
{
    struct LanguageCase
    {
        // An invalid QVariant means that the option is left out entirely.
        QVariant code;
        QStringList system;
        const char *sent;
    };
    // The rows follow the order of choice. "local" is sent as "default" and a supported code as it
    // is. Without a code, or with one that is not supported such as "sv", the system language
    // decides, cut down to its first part: de-CH gives "de" and zh_Hant_TW gives "zh". With no
    // usable system language, "en" is sent.
    const LanguageCase languages[] = {
        {QStringLiteral("local"), {"de-CH"}, "default"}, {QStringLiteral("fr"), {"de-CH"}, "fr"},
        {QVariant(), {"de-CH"}, "de"},                   {QStringLiteral("sv"), {"zh_Hant_TW"}, "zh"},
        {QVariant(), {}, "en"},
    };
    for (const LanguageCase &c : languages) {
        // An empty list is what TearDown passes to end the override, so it would bring back the
        // machine's own languages. A list holding one null string keeps the override active
        // without naming a language.
        vkReverseGeocodeSetPreferredLanguages(c.system.isEmpty() ? QStringList{QString()} : c.system);
        server.enqueue(FakeHttpServer::Reply::json(R"({"countryName":"Switzerland"})"));
        QVariantMap options;
        if (c.code.isValid())
            options.insert("languageCode", c.code);
        lookUp("bigDataCloud", options);
        EXPECT_EQ(target(), QByteArray("/data/reverse-geocode?latitude=48.1&longitude=11.5&localityLanguage=") + c.sent
                                + "&key=BDCKEY");
    }

    server.enqueue(FakeHttpServer::Reply::json(R"({"countryName":"Germany","countryCode":"DE",
        "principalSubdivision":"Bavaria","city":"Munich","locality":"Maxvorstadt"})"));
    const RecordingDelegate result = lookUp("bigDataCloud");
    ASSERT_TRUE(result.placemark.has_value());
    EXPECT_EQ(result.placemark->coordinate(), (VKCoordinate2D{48.1, 11.5})); // the requested position
    // The names shift by one level: the reply's city becomes the locality, and its own locality,
    // the smaller district, becomes the subLocality.
    EXPECT_EQ(result.placemark->locality(), QStringLiteral("Munich"));
    EXPECT_EQ(result.placemark->subLocality(), QStringLiteral("Maxvorstadt"));
    EXPECT_EQ(result.placemark->countryCode(), QStringLiteral("DE"));
    EXPECT_EQ(result.placemark->administrativeArea(), QStringLiteral("Bavaria"));

    // A status number inside the body decides the error, as the 402 row shows. JSON without any
    // place information means no result, 1000. A body that cannot be decoded keeps the HTTP status
    // 200 as its code, so here the message and not the code tells what went wrong.
    const struct
    {
        FakeHttpServer::Reply reply;
        qint64 code;
        const char *message;
    } errors[] = {
        {FakeHttpServer::Reply::json(R"({"httpStatusCode":402,"description":"quota"})"), 402,
         "BigDataCloud usage limit reached."},
        {FakeHttpServer::Reply::json(R"({"lookupSource":"x"})"), 1000, ""},
        {FakeHttpServer::Reply::json("{broken"), 200, "Failed to decode server response"},
        {FakeHttpServer::Reply::json(R"({"error":"bad key"})", 403), 403, "BigDataCloud rejected the API key."},
    };
    for (const auto &c : errors) {
        server.enqueue(c.reply);
        const VKError error = errorOf(lookUp("bigDataCloud"));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}

// ---- Bing, CloudMade, Google

TEST_F(WebServiceTest, BingCloudMadeGoogleRequestsAndPlacemarks)
{
    // Bing puts latitude first in its coordinates, the reverse of GeoJSON, so this pair must not
    // be swapped.
    server.enqueue(FakeHttpServer::Reply::json(R"({"resourceSets":[{"resources":[{"name":"x",
        "point":{"type":"Point","coordinates":[48.11,11.51]},
        "address":{"countryRegion":"Germany","adminDistrict":"BY","adminDistrict2":"Upper Bavaria"}}]}]})"));
    RecordingDelegate bing = lookUp("bing");
    EXPECT_EQ(target(), "/REST/v1/Locations/48.10000,11.50000?key=BINGKEY");
    ASSERT_TRUE(bing.placemark.has_value());
    EXPECT_EQ(bing.placemark->coordinate(), (VKCoordinate2D{48.11, 11.51}));
    // The address has no locality, so adminDistrict2 fills that place, while adminDistrict stays
    // the administrative area.
    EXPECT_EQ(bing.placemark->locality(), QStringLiteral("Upper Bavaria"));
    EXPECT_EQ(bing.placemark->administrativeArea(), QStringLiteral("BY"));
    EXPECT_EQ(bing.placemark->country(), QStringLiteral("Germany"));

    // CloudMade also gives latitude first in its centroid. The feature's name becomes the locality
    // and the county the administrative area.
    server.enqueue(FakeHttpServer::Reply::json(R"({"features":[{"centroid":{"coordinates":[48.2,11.6]},
        "location":{"country":"Germany","county":"Munich"},"properties":{"name":"Schwabing"}}]})"));
    RecordingDelegate cloudMade = lookUp("cloudMade");
    // The key is the first part of the path here and not a query parameter.
    EXPECT_EQ(target(), "/CMKEY/geocoding/v2/find.js?distance=closest&object_type=area&around=48.10000,11.50000"
                        "&return_geometry=false&return_location=true&results=10");
    ASSERT_TRUE(cloudMade.placemark.has_value());
    EXPECT_EQ(cloudMade.placemark->locality(), QStringLiteral("Schwabing"));
    EXPECT_EQ(cloudMade.placemark->administrativeArea(), QStringLiteral("Munich"));

    // Components are picked by type and not by position: "Munich" must win although "Upper
    // Bavaria" comes before it. The state has no usable long name, so its short name "BY" is
    // taken, and the component with an empty type list must be passed over without trouble.
    server.enqueue(FakeHttpServer::Reply::json(R"({"status":"OK","results":[{"address_components":[
        {"long_name":"Upper Bavaria","types":["administrative_area_level_2","political"]},
        {"long_name":"Munich","types":["locality","political"]},
        {"long_name":"","short_name":"BY","types":["administrative_area_level_1"]},
        {"long_name":"Germany","types":["country","political"]},
        {"long_name":"ignored","types":[]}],
        "geometry":{"location":{"lat":48.13,"lng":11.58}}}]})"));
    RecordingDelegate google = lookUp("google");
    EXPECT_EQ(target(), "/maps/api/geocode/json?sensor=false&latlng=48.10000,11.50000&key=GKEY");
    ASSERT_TRUE(google.placemark.has_value());
    EXPECT_EQ(google.placemark->locality(), QStringLiteral("Munich"));
    EXPECT_EQ(google.placemark->administrativeArea(), QStringLiteral("BY"));
    EXPECT_EQ(google.placemark->country(), QStringLiteral("Germany"));
    EXPECT_EQ(google.placemark->coordinate(), (VKCoordinate2D{48.13, 11.58}));
}

TEST_F(WebServiceTest, BingCloudMadeGoogleErrors)
{
    struct Case
    {
        const char *service;
        FakeHttpServer::Reply reply;
        qint64 code;
        const char *message;
    };
    // These services build their own message from the HTTP status instead of using the shared
    // error texts. Google can also report a failure inside a normal reply: REQUEST_DENIED keeps
    // code 200 and puts the word in the message, while ZERO_RESULTS is an ordinary "nothing
    // found", 1000. A result without a complete position gives 1023, for example a Bing pair with
    // a single number.
    const Case cases[] = {
        {"bing", FakeHttpServer::Reply::json("{}", 403), 403, "The Bing Maps server returned an error (code: 403)"},
        {"cloudMade", FakeHttpServer::Reply::html("<html/>", 403), 403,
         "The CloudMade server returned an error (code: 403)"},
        {"google", FakeHttpServer::Reply::json("{}", 403), 403, "The Google Maps server returned an error (code: 403)"},
        {"bing", FakeHttpServer::Reply::json("<html>"), 1000, ""},
        {"bing", FakeHttpServer::Reply::json(R"({"resourceSets":[{"resources":[{"point":{"coordinates":[1]}}]}]})"),
         1023, ""},
        {"cloudMade", FakeHttpServer::Reply::json(R"({"features":[]})"), 1000, ""},
        {"google", FakeHttpServer::Reply::json(R"({"status":"REQUEST_DENIED","results":[]})"), 200,
         "The Google Maps server returned an error (code: REQUEST_DENIED)"},
        {"google", FakeHttpServer::Reply::json(R"({"status":"ZERO_RESULTS","results":[]})"), 1000, ""},
        {"google", FakeHttpServer::Reply::json(R"({"results":[{"address_components":[]}]})"), 1023, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.code));
        server.enqueue(c.reply);
        const VKError error = errorOf(lookUp(c.service));
        EXPECT_EQ(error.domain(), VKReverseGeocodeErrorDomain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // The texts of these services come without advice for the user, so the suggestion must
        // stay empty.
        EXPECT_TRUE(error.recoverySuggestion().isEmpty());
    }
}

// ---- Nominatim and Mapzen

TEST_F(WebServiceTest, NominatimRequestPlacemarkAndErrors)
{
    // The position arrives as text and has to be converted. The address names both a town and a
    // hamlet; the town is the one used as locality.
    server.enqueue(FakeHttpServer::Reply::json(R"({"lat":"48.1374","lon":"11.5755","display_name":"x",
        "address":{"country":"Deutschland","state":"Bayern","state_district":"Oberbayern","town":"Dachau","hamlet":"H"}})"));
    const RecordingDelegate result = lookUp("nominatim");
    // Unlike the GeoNames and Google requests, this one writes the numbers in their shortest form,
    // 48.1 and not 48.10000.
    EXPECT_EQ(target(), "/reverse?format=json&lat=48.1&lon=11.5");
    ASSERT_TRUE(result.placemark.has_value());
    EXPECT_EQ(result.placemark->coordinate(), (VKCoordinate2D{48.1374, 11.5755}));
    EXPECT_EQ(result.placemark->subAdministrativeArea(), QStringLiteral("Oberbayern"));
    EXPECT_EQ(result.placemark->locality(), QStringLiteral("Dachau"));
    EXPECT_EQ(result.placemark->extendedInfo().value("state").toString(), QStringLiteral("Bayern"));
    EXPECT_FALSE(result.placemark->extendedInfo().contains("display_name")); // only the address

    // Nominatim reports a place it cannot name as an error text inside the reply. This becomes
    // 1023 with the text in brackets and not the "nothing found" code 1000.
    server.enqueue(FakeHttpServer::Reply::json(R"({"error":"Unable to geocode"})"));
    VKError error = errorOf(lookUp("nominatim"));
    EXPECT_EQ(error.code(), 1023);
    EXPECT_EQ(error.message(), QStringLiteral("The OpenStreetMap server returned an error (Unable to geocode)"));
    server.enqueue(FakeHttpServer::Reply::html("<html/>", 429));
    error = errorOf(lookUp("nominatim"));
    EXPECT_EQ(error.code(), 429);
    EXPECT_EQ(error.message(), QStringLiteral("The OpenStreetMap server returned an error (code: 429)"));
    // Unreadable content ends in 1023 here, whereas Bing and Mapbox report 1000 for it.
    server.enqueue(FakeHttpServer::Reply::json("garbage"));
    EXPECT_EQ(errorOf(lookUp("nominatim")).code(), 1023);
}

TEST_F(WebServiceTest, MapzenChoosesTheFirstFeatureWithALocality)
{
    // The first feature has a position but no locality and must be skipped, although its
    // coordinates are complete. Bern and Thun both qualify, and the earlier one wins.
    server.enqueue(FakeHttpServer::Reply::json(R"({"features":[
        {"geometry":{"coordinates":[7.0,46.0]},"properties":{"name":"nowhere"}},
        {"geometry":{"coordinates":[7.44,46.95]},"properties":{"locality":"Bern","country":"Switzerland",
         "country_a":"CHE","region":"Bern","county":"Bern-Mittelland"}},
        {"geometry":{"coordinates":[7.63,46.76]},"properties":{"locality":"Thun"}}]})"));
    const RecordingDelegate result = lookUp("mapzenOSM");
    EXPECT_EQ(target(), "/v1/reverse?api_key=MZKEY&point.lat=48.1&point.lon=11.5&source=osm");
    ASSERT_TRUE(result.placemark.has_value());
    EXPECT_EQ(result.placemark->locality(), QStringLiteral("Bern"));
    // Taken from the same feature as the name, with longitude first in the reply: [7.44,46.95]
    // becomes latitude 46.95.
    EXPECT_EQ(result.placemark->coordinate(), (VKCoordinate2D{46.95, 7.44}));
    // Comes from country_a and keeps the three letters of the reply, so callers cannot rely on
    // two-letter codes from this service.
    EXPECT_EQ(result.placemark->countryCode(), QStringLiteral("CHE"));
    EXPECT_EQ(result.placemark->subAdministrativeArea(), QStringLiteral("Bern-Mittelland"));

    // Status 429 has its own wording, while 403 shows the bare number. Failures found in the body
    // keep the HTTP status 200 as their code: undecodable text and an entry in "errors". An entry
    // there takes precedence over the empty feature list, which on its own would mean no result,
    // 1000.
    const struct
    {
        FakeHttpServer::Reply reply;
        qint64 code;
        const char *message;
    } errors[] = {
        {FakeHttpServer::Reply::json("{}", 429), 429, "The Mapzen server returned an error (Too many requests)"},
        {FakeHttpServer::Reply::json("{}", 403), 403, "The Mapzen server returned an error (code: 403)"},
        {FakeHttpServer::Reply::json("nope"), 200, "Failed to decode server response"},
        {FakeHttpServer::Reply::json(R"({"features":[],"errors":["invalid api_key"]})"), 200,
         "The Mapzen server returned an error (invalid api_key)"},
        {FakeHttpServer::Reply::json(R"({"features":[]})"), 1000, ""},
        {FakeHttpServer::Reply::json(R"({"features":[{"properties":{"locality":"X"},"geometry":{"coordinates":[1]}}]})"),
         1023, ""},
    };
    for (const auto &c : errors) {
        server.enqueue(c.reply);
        const VKError error = errorOf(lookUp("mapzenOSM"));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
    }
}

TEST_F(WebServiceTest, MapzenRunsOneLookupAtATimeIncludingItsPause)
{
    // The fixture sets pauses to nothing; this test measures them and so needs their real length.
    // TearDown also ends with a scale of 1.0.
    vkRGSetPauseScale(1.0); // 0.2 s after each lookup
    // A standing reply serves both requests, whichever comes first. It contains no feature, so
    // each lookup ends with an error, which still counts as one call of its delegate.
    server.setDefaultReply(FakeHttpServer::Reply::json(R"({"features":[]})"));
    RecordingDelegate a, b;
    VKReverseGeocoder first(VKCoordinate2D{1, 1}, {{"serviceName", "mapzenOSM"}});
    VKReverseGeocoder second(VKCoordinate2D{2, 2}, {{"serviceName", "mapzenOSM"}});
    first.setDelegate(&a);
    second.setDelegate(&b);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    // Waits for the delegate call and also for the end of querying, since the call arrives while
    // the request still counts as querying.
    ASSERT_TRUE(waitUntil([&] { return a.calls && b.calls && !first.isQuerying() && !second.isQuerying(); }));
    EXPECT_EQ(server.requestCount(), 2);
    // Two pauses of 200 ms in sequence make at least 400 ms. If the lookups overlapped, or the
    // lock were given up before the pause, the total could stay near 200 ms. There is no upper
    // limit, so a slow machine cannot make the test fail here.
    EXPECT_GE(timer.elapsed(), 400); // two pauses one after the other, never side by side
}
