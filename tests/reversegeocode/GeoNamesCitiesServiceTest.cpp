// The offline services: the shipped city database at known places, the choice among the nearest
// places on small fixture databases, unreadable files, and the full-GeoNames variant.

#include "GeoNamesFixture.h"
#include "ReverseGeocodeTestSupport.h"

#include "reversegeocode/VKRGCoreLocationService.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGGeoNamesLocalService.h"
#include "reversegeocode/VKRGGeoNamesSearch.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "reversegeocode/VKRGSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace rgtest;

namespace {

// Looks up places from coordinates without a network and checks the resulting placemarks and
// errors. The shipped city database is queried at known positions, small fixture databases are
// filled so that one rule decides between the candidates, and files are removed, cut, overwritten
// or swapped to test failure. A lookup that finds nothing reports error 1000, and a database that
// cannot be read reports 1011. The shipped tests share one service, whereas the choice tests
// create one for each lookup after adding their rows. The platform geocoder tests go through the
// factory and change static settings, so they put them back.
const double Km = 1000.0;

VKRGGeoNamesCitiesService &shippedService()
{
    // Created at first use and kept for the rest of the run, so the shipped database is not set up
    // again for each lookup. Language and error belong to the single call.
    static VKRGGeoNamesCitiesService service(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    return service;
}

// English is the default because the expected names, such as "Bavaria" and "Germany", are the
// English ones.
std::optional<VKPlacemark> lookUpShipped(double latitude, double longitude, VKError *error,
                                         const QString &language = QStringLiteral("en"))
{
    return shippedService().placemarkForCoordinate({latitude, longitude}, language, error);
}

} // namespace

TEST(GeoNamesCitiesShipped, DatabaseIsBuiltIntoTheBuildTree)
{
    const QString path = VKRGGeoNamesCitiesService::shippedCitiesDatabasePath();
    ASSERT_FALSE(path.isEmpty());
    // The factory test further down sets this same path, so the check holds in whatever order the
    // tests run.
    EXPECT_EQ(VKRGGeoNamesCitiesService::citiesDatabasePath(), path); // the default until the app sets one
    VKError error;
    EXPECT_TRUE(shippedService().preFlightCheck({}, &error));
    EXPECT_TRUE(error.isNull());
}

TEST(GeoNamesCitiesShipped, KnownPlaces)
{
    struct Case
    {
        const char *what;
        double latitude, longitude;
        // UTF-8 text. A null subAdministrativeArea means the name must be absent, not that it goes
        // unchecked.
        const char *locality, *administrativeArea, *subAdministrativeArea, *country, *countryCode;
        // Upper bound in kilometres; the placemark gives metres, so it is multiplied by Km before
        // the comparison (2 becomes 2000).
        double maxDistanceKm;
    };
    const Case cases[] = {
        {"central Paris", 48.8566, 2.3522, "Paris", "Île-de-France", "Paris", "France", "FR", 1},
        // Rural Lower Bavaria between Straubing and Regensburg: the village of Aholfing.
        {"rural Bavaria", 48.95, 12.45, "Aholfing", "Bavaria", "Lower Bavaria", "Germany", "DE", 2},
        // East of 180° on Vanua Levu's meridian: the nearest town, Labasa, lies west of the
        // antimeridian, so it is only found when the search box wraps.
        {"Fiji across the antimeridian", -16.5, -179.9, "Lambasa", "Northern", nullptr, "Fiji", "FJ", 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VKError error;
        const std::optional<VKPlacemark> p = lookUpShipped(c.latitude, c.longitude, &error);
        ASSERT_TRUE(p.has_value()) << error.description().toStdString();
        EXPECT_EQ(p->locality(), QString::fromUtf8(c.locality));
        EXPECT_EQ(p->administrativeArea(), QString::fromUtf8(c.administrativeArea));
        // A null QString compares equal to an empty one, so absence is checked with isNull and not
        // with EXPECT_EQ.
        if (c.subAdministrativeArea)
            EXPECT_EQ(p->subAdministrativeArea(), QString::fromUtf8(c.subAdministrativeArea));
        else
            EXPECT_TRUE(p->subAdministrativeArea().isNull());
        EXPECT_EQ(p->country(), QString::fromUtf8(c.country));
        EXPECT_EQ(p->countryCode(), QString::fromUtf8(c.countryCode));
        EXPECT_TRUE(p->subLocality().isNull());
        const double distance = p->extendedInfo().value(QStringLiteral("distance")).toDouble();
        // The positions lie near the places, not on their records, so a distance of zero would
        // mean it was never worked out.
        EXPECT_GT(distance, 0.0);
        EXPECT_LT(distance, c.maxDistanceKm * Km);
        EXPECT_TRUE(p->altitude().has_value());
        // The extended info keeps the raw column, here the country code such as "FR", while
        // country() gives the name.
        EXPECT_EQ(p->extendedInfo().value(QStringLiteral("country")).toString(), QString::fromUtf8(c.countryCode));
    }
}

TEST(GeoNamesCitiesShipped, FarFromLandFindsNothing)
{
    VKError error;
    // Nothing found is an error with a code of its own, so a caller can tell empty sea from a
    // broken database.
    EXPECT_FALSE(lookUpShipped(-30.0, -140.0, &error).has_value()); // South Pacific
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1000));
    EXPECT_FALSE(lookUpShipped(89.9, 0.0, &error).has_value()); // near the North Pole
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1000));
}

TEST(GeoNamesCitiesShipped, LanguageNamesAndHostileLanguageCode)
{
    VKError error;
    EXPECT_EQ(lookUpShipped(48.8566, 2.3522, &error, QStringLiteral("de"))->country(), QStringLiteral("Frankreich"));
    EXPECT_EQ(lookUpShipped(48.8566, 2.3522, &error, QStringLiteral("es"))->country(), QStringLiteral("Francia"));
    EXPECT_EQ(lookUpShipped(48.8566, 2.3522, &error, QStringLiteral("default"))->country(), QStringLiteral("France"));
    // A language code is a value, never SQL: this one matches no stored language.
    const auto hostile = lookUpShipped(48.8566, 2.3522, &error, QStringLiteral("de' OR '1'='1"));
    ASSERT_TRUE(hostile.has_value());
    // Were the quote read as SQL, the condition would match German or arbitrary names; as a plain
    // value it matches nothing and the stored base names are used.
    EXPECT_EQ(hostile->country(), QStringLiteral("France"));
    EXPECT_EQ(hostile->locality(), QStringLiteral("Paris"));
}

TEST(GeoNamesCitiesShipped, RequestThroughTheFactoryAndTheLinuxPlatformGeocoder)
{
    // The path is set before the flush, so that services made from here on work with it.
    VKRGGeoNamesCitiesService::setCitiesDatabasePath(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    const RecordingDelegate cities = lookUp({48.8566, 2.3522}, {{"serviceName", "geonamesCities"}, {"languageCode", "de"}});
    ASSERT_TRUE(cities.placemark.has_value());
    EXPECT_EQ(cities.placemark->locality(), QStringLiteral("Paris"));
    EXPECT_EQ(cities.placemark->country(), QStringLiteral("Frankreich"));

    // A short pause between platform lookups keeps the test quick. The value is static and stays
    // in force after this test.
    VKRGCoreLocationService::setPauseSeconds(0.05);
    vkReverseGeocodeSetPreferredLanguages({QStringLiteral("fr-CH"), QStringLiteral("en")});
    // "it" is not offered, so the user's preferred language (French) is used.
    const RecordingDelegate system = lookUp({48.8566, 2.3522}, {{"serviceName", "coreLocation"}, {"languageCode", "it"}});
    // Reset before the first ASSERT on the result, since a failed one would leave the test with
    // French still preferred for later tests.
    vkReverseGeocodeSetPreferredLanguages({});
    ASSERT_TRUE(system.placemark.has_value());
    EXPECT_EQ(system.placemark->locality(), QStringLiteral("Paris"));
    EXPECT_EQ(system.placemark->country(), QStringLiteral("France"));
    EXPECT_TRUE(system.placemark->extendedInfo().contains(QStringLiteral("CLPlacemark")));

    // The same empty stretch of the South Pacific must give the same code when asked through the
    // platform service.
    const RecordingDelegate sea = lookUp({-30.0, -140.0}, {{"serviceName", "coreLocation"}});
    ASSERT_TRUE(sea.error.has_value());
    EXPECT_EQ(sea.error->code(), 1000);
}

TEST(GeoNamesCitiesShipped, PlatformGeocoderRunsOneLookupAtATime)
{
    // Long enough to measure: with 0.3 s, two lookups made one after the other cannot both be done
    // before 300 ms have passed.
    VKRGCoreLocationService::setPauseSeconds(0.3);
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    QElapsedTimer timer;
    timer.start();
    // Declared before the geocoders and so destroyed after them; the delegates outlive the objects
    // that report to them.
    RecordingDelegate a, b;
    VKReverseGeocoder first(VKCoordinate2D{48.8566, 2.3522}, {{"serviceName", "coreLocation"}});
    VKReverseGeocoder second(VKCoordinate2D{48.95, 12.45}, {{"serviceName", "coreLocation"}});
    first.setDelegate(&a);
    second.setDelegate(&b);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    // Waiting for the calls alone is not enough: the geocoders live on the stack and must have
    // finished querying before they are destroyed.
    ASSERT_TRUE(waitUntil([&] { return a.calls && b.calls && !first.isQuerying() && !second.isQuerying(); }));
    // The second lookup waits for the first one's pause: at least one pause passed before both
    // results were in. (An upper bound is not checked: timing belongs to benchmarks.)
    EXPECT_GE(timer.elapsed(), 300);
    // Back to the short pause, or later platform lookups would be slowed down.
    VKRGCoreLocationService::setPauseSeconds(0.05);
}

TEST(GeoNamesCitiesFiles, MissingOrUnreadableDatabaseGives1011)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.sqlite"));
    {
        // The inner scope closes the file, so its bytes are on disk before a service opens it.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file exists and has a plausible size but lacks the SQLite header, so it is not a
        // database at all.
        f.write(QByteArray(8192, 'x'));
    }
    // A real database cut short: the header survives, the tables do not.
    const QString truncated = dir.filePath(QStringLiteral("truncated.sqlite"));
    {
        QFile source(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QFile f(truncated);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Keeps the first 307200 bytes, which cuts something off only while the shipped database
        // is larger than that.
        f.write(source.read(300 * 1024));
    }
    const QString otherDatabase = dir.filePath(QStringLiteral("other.sqlite"));
    {
        // A sound SQLite file without the expected tables: it opens, and the lack has to be
        // noticed in the schema.
        FixtureDatabase db(otherDatabase);
        db.exec(QStringLiteral("CREATE TABLE something (x)"));
    }

    for (const QString &path : {dir.filePath(QStringLiteral("missing.sqlite")), garbage, truncated, otherDatabase}) {
        SCOPED_TRACE(path.toStdString());
        VKRGGeoNamesCitiesService service(path);
        VKError error;
        // The check before a lookup and the lookup itself are tested apart, as the truncated file
        // may pass the first and must still fail the second.
        const bool ready = service.preFlightCheck({}, &error);
        if (path != truncated) { // a truncated file may still show its schema
            EXPECT_FALSE(ready);
            EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011));
            EXPECT_EQ(error.message(), QStringLiteral("Failed to read GeoNames cities database file"));
        }
        // Before, a damaged file turned into "nothing found" (1000) for every position.
        EXPECT_FALSE(service.placemarkForCoordinate({48.8566, 2.3522}, QString(), &error).has_value());
        EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011)) << error.description().toStdString();
        EXPECT_EQ(error.message(), QStringLiteral("Failed to read GeoNames cities database file"));
    }
}

// Runs every choice test on a database with and without the R-tree index. Both ways of finding
// candidates must lead to the same place, so a test states its expectation once.
class GeoNamesCitiesChoice : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_db = std::make_unique<FixtureDatabase>(m_dir.filePath(QStringLiteral("cities.sqlite")));
        m_db->createCities(GetParam());
        // The last column is the id under which alternatenames holds translations: Germany has -1
        // and finds "Deutschland" there, France has -2 and finds none.
        m_db->exec("INSERT INTO countryinfo VALUES ('DE', 'Germany', -1), ('FR', 'France', -2)");
        m_db->exec("INSERT INTO admin1Codes VALUES ('DE.02', 'Bavaria', NULL)");
        // The key joins country, first-level and second-level code with dots, so a city with DE,
        // "02" and "091" gets this name through 'DE.02.091'. The id is NULL, so there is nothing
        // to translate it by.
        m_db->exec("INSERT INTO admin2Codes VALUES ('DE.02.091', 'Upper Bavaria', NULL)");
        // The second value refers to the named record: -1 is Germany, 10 is the city with that id,
        // which the tests add themselves.
        m_db->exec("INSERT INTO alternatenames VALUES (1, -1, 'de', 'Deutschland', 1), (2, 10, 'de', 'Dorf-DE', 1)");
    }
    std::optional<VKPlacemark> lookUp(double latitude, double longitude, VKError *error,
                                      const QString &language = QString())
    {
        // A new service for each call, so it reads the rows the test has added by then.
        VKRGGeoNamesCitiesService service(m_db->path());
        return service.placemarkForCoordinate({latitude, longitude}, language, error);
    }

    // Declared before the database and therefore destroyed after it: the connection is closed
    // before the folder is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<FixtureDatabase> m_db;
};

TEST_P(GeoNamesCitiesChoice, SeatWithinThreeTimesTheNearestDistanceWinsOnRank)
{
    const double lat = 48.0, lon = 11.0;
    // northOf takes metres, and a negative distance leads south. The nearest place is 3000 m away,
    // so places up to 9000 m compete: "Seat" at 7000 m is in and its PPLA outranks PPL, while
    // "Capital" at 9500 m is out despite the highest rank.
    m_db->addCity({10, "Dorf", northOf(lat, 3 * Km), lon, "PPL", 500, "02", "091"});
    m_db->addCity({11, "Seat", northOf(lat, -7 * Km), lon, "PPLA", 9000, "02", "091"});
    m_db->addCity({12, "Capital", northOf(lat, 9.5 * Km), lon, "PPLC", 100000, "02", "091"}); // beyond 9000 m
    VKError error;
    auto p = lookUp(lat, lon, &error);
    ASSERT_TRUE(p.has_value()) << error.description().toStdString();
    EXPECT_EQ(p->locality(), QStringLiteral("Seat"));
    EXPECT_EQ(p->administrativeArea(), QStringLiteral("Bavaria"));
    EXPECT_EQ(p->subAdministrativeArea(), QStringLiteral("Upper Bavaria"));
    EXPECT_EQ(p->country(), QStringLiteral("Germany"));
    EXPECT_NEAR(p->extendedInfo().value("distance").toDouble(), 7000.0, 1.0);
    // The placemark carries the position of the chosen place, not the one asked for.
    EXPECT_NEAR(p->coordinate().latitude, northOf(lat, -7 * Km), 1e-6);
}

TEST_P(GeoNamesCitiesChoice, CloseToASmallPlaceOnlyPlacesWithinAKilometreCompete)
{
    const double lat = 48.0, lon = 11.0;
    // Three times 200 m would be 600 m, but the limit does not fall below 1000 m. "Markt" at 1100
    // m is still outside, so its higher rank does not count.
    m_db->addCity({10, "Weiler", northOf(lat, 200), lon, "PPL", 100, "02", "091"});
    m_db->addCity({11, "Markt", northOf(lat, -1100), lon, "PPLA4", 5000, "02", "091"});
    VKError error;
    EXPECT_EQ(lookUp(lat, lon, &error)->locality(), QStringLiteral("Weiler"));
}

TEST_P(GeoNamesCitiesChoice, EqualRanksGoByPopulationWithNullAsZero)
{
    const double lat = 48.0, lon = 11.0;
    // With the nearest place at 1000 m all three are within 3000 m and share the rank PPL.
    // Population decides: 20 beats 10, and the unknown one counts as 0 although it is the closest.
    m_db->addCity({10, "Near", northOf(lat, 1000), lon, "PPL", std::nullopt, "02", "091"});
    m_db->addCity({11, "Bigger", northOf(lat, 2000), lon, "PPL", 20, "02", "091"});
    m_db->addCity({12, "Smaller", northOf(lat, 2500), lon, "PPL", 10, "02", "091"});
    VKError error;
    EXPECT_EQ(lookUp(lat, lon, &error)->locality(), QStringLiteral("Bigger"));
}

TEST_P(GeoNamesCitiesChoice, LanguageNamesEmptyDivisionsAndExtendedInfo)
{
    const double lat = 48.0, lon = 11.0;
    // The second-level code is empty and the elevation NULL; both must come out as absent values,
    // not as an empty name or a height of 0.
    m_db->addCity({10, "Dorf", northOf(lat, 2000), lon, "PPL", 300, "02", "", "DE", std::nullopt});
    VKError error;
    auto german = lookUp(lat, lon, &error, QStringLiteral("de"));
    ASSERT_TRUE(german.has_value());
    EXPECT_EQ(german->locality(), QStringLiteral("Dorf-DE"));
    EXPECT_EQ(german->country(), QStringLiteral("Deutschland"));
    EXPECT_TRUE(german->subAdministrativeArea().isNull()); // empty admin2: no second-level name
    EXPECT_FALSE(german->altitude().has_value());           // NULL elevation

    // "default" asks for the stored base names, even though a German name exists for both the
    // place and the country.
    auto plain = lookUp(lat, lon, &error, QStringLiteral("default"));
    EXPECT_EQ(plain->locality(), QStringLiteral("Dorf"));
    EXPECT_EQ(plain->country(), QStringLiteral("Germany"));
    auto french = lookUp(lat, lon, &error, QStringLiteral("fr")); // nothing stored in French
    EXPECT_EQ(french->locality(), QStringLiteral("Dorf"));

    const QVariantMap info = plain->extendedInfo();
    EXPECT_EQ(info.value("name"), QVariant(QStringLiteral("Dorf")));
    // The id is handed out as text and the distance below as a double; callers of the extended
    // info depend on these types.
    EXPECT_EQ(info.value("geonameid"), QVariant(QStringLiteral("10")));
    EXPECT_EQ(info.value("distance").typeId(), QMetaType::Double);
    EXPECT_FALSE(info.contains("elevation")); // NULL columns are left out
}

TEST_P(GeoNamesCitiesChoice, SearchGrowsToOneHundredSixtyKilometresAndNoFurther)
{
    const double lat = 48.0, lon = 11.0;
    // 150 km lies within the last search radius of 160 km, 200 km does not.
    m_db->addCity({10, "Far", northOf(lat, 150 * Km), lon, "PPL", 300, "02", "091"});
    m_db->addCity({11, "TooFar", northOf(lat, -200 * Km), lon, "PPL", 300, "02", "091"});
    VKError error;
    EXPECT_EQ(lookUp(lat, lon, &error)->locality(), QStringLiteral("Far"));
    // From 400 km south, "TooFar" is 200 km away and "Far" 550 km. Both are beyond the limit, so
    // the search must give up with 1000 instead of growing on.
    EXPECT_FALSE(lookUp(northOf(lat, -400 * Km), lon, &error).has_value());
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1000));
}

TEST_P(GeoNamesCitiesChoice, PlaceAtTheQueriedPositionIsFoundFirst)
{
    // Before, rounding made acos's argument exceed 1 for a zero distance: the distance became
    // NULL, sorted before every other row and set a reference of NaN.
    const double lat = 47.123456789, lon = 8.987654321;
    m_db->addCity({10, "Here", lat, lon, "PPL", 50, "02", "091"});
    // The nearest distance is 0, and three times 0 would shut out everything else. The lower limit
    // of 1000 m lets this place at 600 m compete, and PPLA3 outranks PPL.
    m_db->addCity({11, "Town", northOf(lat, 600), lon, "PPLA3", 5000, "02", "091"});
    VKError error;
    auto p = lookUp(lat, lon, &error);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->locality(), QStringLiteral("Town")); // within 1000 m, higher rank
    // Arguments are in radians, close to the position above. The angle between a point and itself
    // must be exactly 0, not NaN or a tiny remainder.
    EXPECT_EQ(vkRGCentralAngle(0.8224, 0.1568, 0.8224, 0.1568), 0.0);
}

TEST_P(GeoNamesCitiesChoice, BoxWrapsAtTheAntimeridianAndCrossesThePoles)
{
    // Asked from -179.97, this place is only 0.08 degrees away across the antimeridian, yet 359.92
    // degrees apart if the longitudes are simply subtracted.
    m_db->addCity({10, "West", -17.0, 179.95, "PPL", 100, "02", "091"});
    m_db->addCity({11, "East", 10.0, -179.95, "PPL", 100, "02", "091"});
    // Asked from latitude 89.96 on the opposite meridian, 180 degrees of longitude away, this
    // place is just 0.09 degrees off by way of the pole. A box narrow in longitude would miss it.
    m_db->addCity({12, "Polar", 89.95, 170.0, "PPL", 100, "02", "091"});
    VKError error;
    EXPECT_EQ(lookUp(-17.0, -179.97, &error)->locality(), QStringLiteral("West"));
    EXPECT_EQ(lookUp(10.0, 179.98, &error)->locality(), QStringLiteral("East"));
    // 539.98 less one full turn is 179.98, the same query as the line before.
    EXPECT_EQ(lookUp(10.0, 539.98, &error)->locality(), QStringLiteral("East")); // longitude beyond 180
    EXPECT_EQ(lookUp(89.96, -10.0, &error)->locality(), QStringLiteral("Polar")); // over the pole
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRTree, GeoNamesCitiesChoice, ::testing::Bool());

TEST(GeoNamesSearchBox, WrapsAndClips)
{
    const double r = M_PI / 180.0;
    // The radius is in kilometres and the limits are in radians. 111 km is about one degree, so
    // the box runs from 178.95 to 180.95; the part past 180 becomes a second range from -180 to
    // -179.05.
    VKRGSearchBox box = vkRGSearchBox(0.0, 179.95, 111.0); // one degree each way
    EXPECT_NEAR(box.minLongitude1, 178.95 * r, 1e-9);
    EXPECT_NEAR(box.maxLongitude1, 180.0 * r, 1e-6);
    EXPECT_NEAR(box.minLongitude2, -180.0 * r, 1e-6);
    EXPECT_NEAR(box.maxLongitude2, -179.05 * r, 1e-9);

    box = vkRGSearchBox(0.0, 10.0, 111.0);
    // An unused second range has its minimum above its maximum, so no longitude can fall into it
    // and a query may test both ranges without asking which apply.
    EXPECT_GT(box.minLongitude2, box.maxLongitude2); // no second range

    // 89.5 plus one degree passes the pole: the latitude is cut off at 90, and every longitude is
    // let in because all meridians meet there.
    box = vkRGSearchBox(89.5, 10.0, 111.0);
    EXPECT_NEAR(box.maxLatitude, 90.0 * r, 1e-6);
    EXPECT_NEAR(box.minLongitude1, -180.0 * r, 1e-6);
    EXPECT_NEAR(box.maxLongitude1, 180.0 * r, 1e-6);
}

TEST(GeoNamesLocal, DivisionsAltitudeAndErrors)
{
    QTemporaryDir dir;
    FixtureDatabase db(dir.filePath(QStringLiteral("full.sqlite")));
    db.createFull(true);
    const double lat = 46.0, lon = 7.0;
    // The two populated places have class "P", the administrative records below class "A". A place
    // is tied to its divisions by equal codes: this one shares VS, 2301 and 6001 with "Commune".
    db.addFull({1, "Hamlet", northOf(lat, 500), lon, "PPL", 50, "VS", "2301", "CH", {}, "6001", "P", -9999});
    db.addFull({2, "Village", northOf(lat, 4000), lon, "PPL", 500, "VS", "2302", "CH", {}, "", "P", 412});
    db.addFull({3, "Commune", northOf(lat, 900), lon, "ADM3", {}, "VS", "2301", "CH", {}, "6001", "A", {}});
    db.addFull({4, "District", northOf(lat, 900), lon, "ADM2", {}, "VS", "2301", "CH", {}, "", "A", {}});
    // The same division codes in another country must not lend their names.
    db.addFull({5, "Foreign District", 0, 0, "ADM2", {}, "VS", "2302", "XX", {}, "", "A", {}});
    db.exec("INSERT INTO admin1Codes VALUES ('CH.VS', 'Valais')");
    db.exec("INSERT INTO countryinfo VALUES ('CH', 'Switzerland')");

    VKRGGeoNamesLocalService service(db.path());
    VKError error;
    auto p = service.placemarkForCoordinate({lat, lon}, &error);
    ASSERT_TRUE(p.has_value()) << error.description().toStdString();
    // The third-level division that shares all codes becomes the locality, which moves the nearest
    // place down to the sub-locality. "District" joins through the second-level code 2301.
    EXPECT_EQ(p->locality(), QStringLiteral("Commune"));
    EXPECT_EQ(p->subLocality(), QStringLiteral("Hamlet"));
    EXPECT_EQ(p->subAdministrativeArea(), QStringLiteral("District"));
    EXPECT_EQ(p->administrativeArea(), QStringLiteral("Valais"));
    EXPECT_EQ(p->country(), QStringLiteral("Switzerland"));
    ASSERT_TRUE(p->altitude().has_value());
    EXPECT_EQ(*p->altitude(), 412.0); // from the row that ended the scan; -9999 is no data

    // Near the village: its second-level record exists only for another country.
    auto village = service.placemarkForCoordinate({northOf(lat, 4200), lon}, &error);
    ASSERT_TRUE(village.has_value());
    // 200 m from the village, the nearest place has no third-level code, so its own name is the
    // locality. Its code 2302 is found only under country XX, and the second-level name stays
    // empty.
    EXPECT_EQ(village->locality(), QStringLiteral("Village"));
    EXPECT_TRUE(village->subAdministrativeArea().isNull());

    VKRGGeoNamesLocalService missing(dir.filePath(QStringLiteral("missing.sqlite")));
    EXPECT_FALSE(missing.preFlightCheck({}, &error));
    // The check and the lookup word the same trouble differently, so both messages are compared.
    EXPECT_EQ(error.message(), QStringLiteral("Cannot load GeoNames database"));
    EXPECT_FALSE(missing.placemarkForCoordinate({lat, lon}, &error).has_value());
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011));
    EXPECT_EQ(error.message(), QStringLiteral("Failed to read GeoNames database file"));
}

TEST(GeoNamesCitiesFiles, ReplacedOrRemovedFileIsNoticedByTheNextLookup)
{
    // Before, connections stayed on the file they first opened: a database put in place by a
    // download was not read until the program restarted, and a removed one still answered.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cities.sqlite"));
    // The country's name differs too: names kept from the old file must not outlive it.
    const auto makeDatabase = [&](const QString &file, const QString &name, const char *country) {
        // The database object lives only inside this lambda, so the file is finished and closed
        // before it is opened by a service or renamed.
        FixtureDatabase db(file);
        db.createCities(true);
        db.exec(QStringLiteral("INSERT INTO countryinfo VALUES ('DE', '%1', -1)").arg(QLatin1String(country)));
        db.addCity({10, name, 48.0, 11.0, "PPL", 100, "02", "091"});
    };
    makeDatabase(path, QStringLiteral("Old"), "Germany");
    // One service is kept through all three lookups; a new one for each would open the current
    // file anyway and show nothing.
    VKRGGeoNamesCitiesService service(path);
    VKError error;
    std::optional<VKPlacemark> placemark = service.placemarkForCoordinate({48.0, 11.0}, QString(), &error);
    ASSERT_TRUE(placemark);
    EXPECT_EQ(placemark->locality(), QStringLiteral("Old"));
    EXPECT_EQ(placemark->country(), QStringLiteral("Germany"));

    const QString replacement = dir.filePath(QStringLiteral("download.sqlite"));
    makeDatabase(replacement, QStringLiteral("New"), "Deutschland");
    // rename puts the new file under the old name in one step. An open connection would still read
    // the old file, which lives on without a name, so the service has to compare what is now at
    // the path.
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
    placemark = service.placemarkForCoordinate({48.0, 11.0}, QString(), &error);
    ASSERT_TRUE(placemark);
    EXPECT_EQ(placemark->locality(), QStringLiteral("New"));
    EXPECT_EQ(placemark->country(), QStringLiteral("Deutschland"));

    // On Unix a removed file stays readable through an open handle, so the lookup must notice the
    // missing path and report 1011 rather than answer from the old connection.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(service.placemarkForCoordinate({48.0, 11.0}, QString(), &error).has_value());
    EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011));
}

// Before: a read error on a name table was logged and taken for "no record", so the placemark
// came back without its division, country or alternate names. Now it is error 1011, as for a
// damaged file.
TEST(GeoNamesCitiesFiles, DamagedNameTablesGive1011)
{
    // Each name table is damaged alone in a new database, so an error ignored for one of them
    // cannot hide behind another.
    for (const char *table : {"admin1Codes", "admin2Codes", "countryinfo", "alternatenames"}) {
        SCOPED_TRACE(table);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cities.sqlite"));
        {
            FixtureDatabase db(path);
            db.createCities(false);
            db.addCity({10, "Dorf", 48.0, 11.0, "PPL", 300, "02", "091", "DE", std::nullopt});
            db.exec("INSERT INTO countryinfo VALUES ('DE', 'Germany', -1)");
            // The divisions have ids without a German name, so the German lookup below still
            // expects "Upper Bavaria" next to "Deutschland".
            db.exec("INSERT INTO admin1Codes VALUES ('DE.02', 'Bavaria', -2)");
            db.exec("INSERT INTO admin2Codes VALUES ('DE.02.091', 'Upper Bavaria', -3)");
            db.exec("INSERT INTO alternatenames VALUES (1, -1, 'de', 'Deutschland', 1), (2, 10, 'de', 'Dorf-DE', 1)");
            // Enough rows in every name table for it to need pages of its own below its root.
            for (int i = 0; i < 400; ++i) {
                const QString n = QString::number(i);
                db.exec("INSERT INTO countryinfo VALUES ('X" + n + "', 'Country " + n + "', " + n + ")");
                db.exec("INSERT INTO admin1Codes VALUES ('X." + n + "', 'Division " + n + "', " + n + ")");
                db.exec("INSERT INTO admin2Codes VALUES ('X.0." + n + "', 'District " + n + "', " + n + ")");
                // Ids start at 10 to keep clear of the rows 1 and 2 above. The filler names are
                // French, so even the one given to city 10 does not affect a German lookup.
                db.exec("INSERT INTO alternatenames VALUES (" + QString::number(i + 10) + ", " + n + ", 'fr', 'Nom " + n + "', 0)");
            }
        }
        VKError error;
        {
            // Proves that the database answers in full before the damage, so the later failure can
            // only come from the overwritten page. The scope closes the service before the file is
            // changed.
            VKRGGeoNamesCitiesService sound(path);
            const auto placemark = sound.placemarkForCoordinate({48.0, 11.0}, QStringLiteral("de"), &error);
            ASSERT_TRUE(placemark.has_value()) << error.description().toStdString();
            EXPECT_EQ(placemark->country(), QStringLiteral("Deutschland"));
            EXPECT_EQ(placemark->subAdministrativeArea(), QStringLiteral("Upper Bavaria"));
        }
        int rootPage = 0;
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?1", -1, &stmt, nullptr);
            // SQLITE_STATIC tells SQLite not to copy the text; that holds here because the table
            // name is a literal and outlives the statement.
            sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                rootPage = sqlite3_column_int(stmt, 0);
            // The statement has to be finalized first, as sqlite3_close refuses a connection that
            // still has one.
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
        // Page 1 is the root of the schema table, so another table's root is always higher. The
        // check also stops a run in which the table was not found and the number is still 0.
        ASSERT_GT(rootPage, 1);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Pages are counted from 1, so page 5 starts at 4 * 4096 = 16384. This relies on the
            // database having pages of 4096 bytes.
            ASSERT_TRUE(file.seek(qint64(rootPage - 1) * 4096));
            // A page of zeros has no valid b-tree type, so SQLite reports corruption when it reads
            // this table. The schema page is untouched, so the table still seems to be there.
            file.write(QByteArray(4096, '\0'));
        }
        // A service made after the damage, so no page or name read from the sound file can answer.
        VKRGGeoNamesCitiesService damaged(path);
        const auto placemark = damaged.placemarkForCoordinate({48.0, 11.0}, QStringLiteral("de"), &error);
        EXPECT_FALSE(placemark.has_value());
        EXPECT_TRUE(error.is(VKReverseGeocodeErrorDomain, 1011)) << error.description().toStdString();
    }
}
