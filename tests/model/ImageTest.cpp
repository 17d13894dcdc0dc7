// The photo record: the coordinate rule, waypoint links, viewing direction, timestamps, loading,
// lookup, keywords, the automatic country and the pasteboard form.
#include "ModelFixture.h"

#include "model/Camera.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/WayPoint.h"
#include "util/VKTemporary.h"

#include <QMimeData>
#include <QTimeZone>

#include <cmath>
#include <functional>
#include <limits>

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

struct ImageFixture : ModelFixture
{
    Image *image = nullptr;
    ImageFixture() { image = Image::insertInManagedObjectContext(context.get()); }
    WayPoint *wayPoint(double lat, double lon)
    {
        WayPoint *w = WayPoint::insertInManagedObjectContext(context.get());
        w->setName("W");
        w->setLatitude(lat);
        w->setLongitude(lon);
        w->setAltitude(1200.5);
        w->setSpeed(3.5);
        return w;
    }
};
} // namespace

// What matching may do to a position. Before, a photo created without a position (`automatic`
// unset, as the import leaves it) counted as one the user had placed and was never matched.
TEST(ImageTest, WhatMatchingMayDoToAPosition)
{
    using Change = Image::PositionChange;
    struct Case
    {
        const char *what;
        std::function<void(Image *, WayPoint *)> make;
        bool replace, replaceAsked, takeAway;
    };
    const Case cases[] = {
        {"created without a position", [](Image *, WayPoint *) {}, true, true, true},
        {"matched", [](Image *i, WayPoint *) { i->setCoordinates(QVariantList{1.0, 2.0}); i->setAutomaticValue(true); },
         true, true, true},
        {"cleared by the user", [](Image *i, WayPoint *) { i->setCoordinates(QVariantList{1.0, 2.0}); i->setCoordinates({}); },
         true, true, true},
        {"no position, flag off", [](Image *i, WayPoint *) { i->setAutomaticValue(false); }, true, true, true},
        {"placed by the user", [](Image *i, WayPoint *) { i->setCoordinates(QVariantList{1.0, 2.0}); }, false, true, false},
        {"latitude only", [](Image *i, WayPoint *) { i->setLatitude(1.0); }, false, true, false},
        {"read from the file", [](Image *i, WayPoint *) { i->loadImageProperties({{"latitude", 1.0}, {"longitude", 2.0}}); },
         false, true, false},
        {"waypoint applied", [](Image *i, WayPoint *w) { i->setWayPoint(w); }, false, true, false},
        // A stored project's position without the flag is kept as the user's.
        {"position, flag unset", [](Image *i, WayPoint *) { i->setCoordinates(QVariantList{1.0, 2.0}); i->setAutomatic(QVariant()); },
         false, true, false},
    };
    for (const Case &c : cases) {
        ImageFixture f;
        c.make(f.image, f.wayPoint(3.0, 4.0));
        EXPECT_EQ(c.replace, f.image->matchingMayChangePosition(Change::Replace)) << c.what;
        EXPECT_EQ(c.replaceAsked, f.image->matchingMayChangePosition(Change::Replace, true)) << c.what;
        EXPECT_EQ(c.takeAway, f.image->matchingMayChangePosition(Change::TakeAway)) << c.what;
        EXPECT_EQ(c.takeAway, f.image->matchingMayChangePosition(Change::TakeAway, true)) << c.what;
    }
}

TEST(ImageTest, CoordinateRule)
{
    ImageFixture f;
    Image *i = f.image;
    // Not-a-number and strings are stored as nothing; with both empty, automatic becomes YES.
    i->setLatitude(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(i->latitude().isValid());
    EXPECT_TRUE(i->automaticValue());
    EXPECT_FALSE(i->coordinatesNeedExportValue()); // nothing changed
    i->setValue("latitude", QStringLiteral("47.1"));
    EXPECT_FALSE(i->latitude().isValid());

    i->setLatitude(47.1);
    EXPECT_FALSE(i->automaticValue());
    EXPECT_TRUE(i->coordinatesNeedExportValue());
    i->setLongitude(8.2);
    EXPECT_TRUE(i->isGeocoded());
    EXPECT_EQ(i->coordinates(), QVariant(QVariantList{47.1, 8.2}));

    // Clearing one coordinate while the other is set leaves automatic alone.
    i->setAutomaticValue(false);
    i->setLatitude(QVariant());
    EXPECT_FALSE(i->automaticValue());
    i->setLongitude(QVariant());
    EXPECT_TRUE(i->automaticValue());

    // setCoordinates ignores anything but two numbers.
    i->setCoordinates(QVariantList{1.0, 2.0, 3.0});
    i->setCoordinates(QVariantList{1.0, QStringLiteral("x")});
    EXPECT_FALSE(i->isGeocoded());
    i->setValue("coordinates", QVariantList{10.0, 20.0});
    EXPECT_EQ(i->locationCoordinate(), (LocationCoordinate2D{10.0, 20.0}));
    i->setLocationCoordinate({91, 0});
    EXPECT_FALSE(i->isGeocoded());
    EXPECT_FALSE(i->locationCoordinate().isValid());

    // Altitude: normalisation only.
    i->setCoordinatesNeedExportValue(false);
    i->setAltitude(std::nan(""));
    EXPECT_FALSE(i->altitude().isValid());
    i->setAltitude(5);
    EXPECT_FALSE(i->coordinatesNeedExportValue());
}

TEST(ImageTest, WayPointLinkAndValues)
{
    ImageFixture f;
    Image *i = f.image;
    WayPoint *w = f.wayPoint(46.0, 7.0);
    i->setSpeed(9.0);
    i->setWayPoint(w, QStringList{"speed", "name"});
    EXPECT_EQ(i->wayPoint(), w);
    EXPECT_TRUE(w->images().contains(i));
    EXPECT_EQ(i->speedValue(), 3.5);
    EXPECT_FALSE(i->altitude().isValid()); // not asked for
    EXPECT_FALSE(i->automaticValue());

    // The same value again keeps the link and the export flag but forces automatic to NO.
    i->setCoordinatesNeedExportValue(false);
    i->setAutomaticValue(true);
    i->setLatitude(46.0);
    EXPECT_EQ(i->wayPoint(), w);
    EXPECT_FALSE(i->coordinatesNeedExportValue());
    EXPECT_FALSE(i->automaticValue());

    // A new longitude loaded from metadata drops the link without marking the export.
    i->loadImageProperties({{"longitude", 7.5}});
    EXPECT_EQ(i->wayPoint(), nullptr);
    EXPECT_FALSE(i->coordinatesNeedExportValue());
    EXPECT_FALSE(i->isLoadingProperties());
    // By hand, it marks it.
    i->setWayPoint(w);
    EXPECT_EQ(i->altitude().toDouble(), 1200.5); // default keys
    i->setCoordinatesNeedExportValue(false);
    i->setLongitude(7.25);
    EXPECT_EQ(i->wayPoint(), nullptr);
    EXPECT_TRUE(i->coordinatesNeedExportValue());

    // An empty key list copies nothing but sets position and link; nil only clears the link.
    i->setSpeed(QVariant());
    i->setWayPoint(w, QStringList());
    EXPECT_FALSE(i->speed().isValid());
    EXPECT_EQ(i->locationCoordinate(), (LocationCoordinate2D{46.0, 7.0}));
    i->setValue("wayPoint", QVariant::fromValue<ManagedObject *>(nullptr));
    EXPECT_EQ(i->wayPoint(), nullptr);
    EXPECT_TRUE(i->isGeocoded());
}

TEST(ImageTest, ViewingDirectionAndCoordinatesDictionary)
{
    ImageFixture f;
    struct Case { double heading; QVariant offset; double expected; };
    const Case cases[] = {{350, 20.0, 10}, {10, -30.0, 340}, {300, 60.0, 360}, {400, 0.0, 400},
                          {400, QVariant(), 400}, {0.1, 0.2, 0.3}, {-725, 5.0, 0}};
    for (const Case &c : cases) {
        f.image->setHeading(c.heading);
        f.image->setViewingDirectionOffset(c.offset);
        EXPECT_EQ(f.image->viewingDirection().toDouble(), c.expected) << c.heading;
    }
    f.image->setHeading(QVariant());
    EXPECT_FALSE(f.image->viewingDirection().isValid());

    f.image->setCoordinates(QVariantList{1.5, 2.5});
    f.image->setSpeed(4.0);
    EXPECT_EQ(f.image->coordinatesDictionary().keys(), (QStringList{"latitude", "longitude", "speed"}));
}

TEST(ImageTest, TimestampDecisionTable)
{
    ImageFixture f;
    Camera *camera = Camera::cameraInContext(f.context.get());
    camera->setTimeZoneName("GMT");
    camera->setClockErrorValue(60);
    camera->setOverrideTimeZoneValue(false);
    camera->setAlwaysApplyClockErrorValue(false);
    const QDateTime recorded = utc(2020, 1, 1, 12, 0, 0);
    const QDateTime own = utc(2020, 1, 1, 11, 0, 0);
    struct Case { bool cameraOverride; bool photoOverride; bool always; const char *text; QDateTime dateTime; QDateTime expected; };
    const Case cases[] = {
        {true, false, false, "2020:01:01 12:00:00", own, recorded.addSecs(-60)},
        {false, true, false, "garbage", own, own.addSecs(-60)},        // unreadable: dateTime - error
        {true, false, false, nullptr, QDateTime(), QDateTime()},
        {false, false, false, "2020:01:01 12:00:00", QDateTime(), recorded.addSecs(-60)},
        {false, false, true, "2020:01:01 12:00:00", own, own.addSecs(-60)},
        {false, false, false, "2020:01:01 12:00:00", own, own},          // own zone, no clock error
    };
    for (const Case &c : cases) {
        camera->setOverrideTimeZoneValue(c.cameraOverride);
        camera->setAlwaysApplyClockErrorValue(c.always);
        f.image->setOverrideTimeZoneValue(c.photoOverride);
        f.image->setDateTimeString(c.text ? QString::fromUtf8(c.text) : QString());
        f.image->setDateTime(c.dateTime);
        f.image->setTimestamp(utc(1999, 1, 1, 0, 0, 0));
        f.image->updateTimestampWithCamera(camera);
        EXPECT_EQ(f.image->timestamp(), c.expected) << (c.text ? c.text : "(none)") << c.cameraOverride;
    }

    // A camera of another context (an editing sheet's) is replaced by the project's own.
    f.save();
    ManagedObjectContext child(f.context.get());
    Camera *childCamera = Camera::cameraInContext(&child);
    childCamera->setClockErrorValue(3600);
    camera->setOverrideTimeZoneValue(true);
    f.image->setDateTimeString("2020:01:01 12:00:00");
    f.image->updateTimestampWithCamera(childCamera);
    EXPECT_EQ(f.image->timestamp(), recorded.addSecs(-60));
    // Asked what it would get with that camera (the camera set-up sheet's copy, before OK), the
    // photo reads the camera as it stands there.
    childCamera->setOverrideTimeZoneValue(true);
    EXPECT_EQ(f.image->timestampWithCamera(childCamera), recorded.addSecs(-3600));
    EXPECT_EQ(f.image->timestamp(), recorded.addSecs(-60));

    // Time-zone state.
    f.image->setDateTime(QDateTime());
    EXPECT_FALSE(f.image->timeZoneState().isValid());
    f.image->setDateTime(own);
    EXPECT_EQ(f.image->timeZoneState().toInt(), 0);
    EXPECT_EQ(f.image->timeZoneBadge(), QStringLiteral("ZMTimezoneWorldOffTemplate"));
    camera->setOverrideTimeZoneValue(false);
    f.image->setOverrideTimeZoneValue(false);
    EXPECT_EQ(f.image->timeZoneState().toInt(), 1);
    EXPECT_TRUE(f.image->prefersOwnTimeZoneValue());
}

namespace {
QStringList *g_loggedWarnings = nullptr;
}

// Observers and the inspector read derived keys through value(): each one the entity declares is
// answered by the photo (no "no key" warning, the same answer as its accessor).
TEST(ImageTest, DerivedKeysAreAnsweredByValue)
{
    ImageFixture f;
    f.image->setDateTime(utc(2020, 1, 1, 12, 0, 0));
    f.image->setName(QStringLiteral("IMG_1.JPG"));
    QStringList warnings;
    g_loggedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        if (g_loggedWarnings)
            g_loggedWarnings->append(text);
    });
    for (const QString &key : Image::derivedKeys())
        f.image->value(key);
    const QVariant badge = f.image->value(QStringLiteral("timeZoneBadge"));
    const QVariant title = f.image->value(QStringLiteral("previewItemTitle"));
    qInstallMessageHandler(previous);
    g_loggedWarnings = nullptr;
    EXPECT_TRUE(warnings.filter(QStringLiteral("no key")).isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(badge.toString(), f.image->timeZoneBadge());
    EXPECT_FALSE(badge.toString().isEmpty());
    EXPECT_EQ(title.toString(), QStringLiteral("IMG_1.JPG"));
}

TEST(ImageTest, FetchBySourceAndIdentifier)
{
    ImageFixture f;
    f.image->setSourceIdentifier("src");
    f.image->setImageIdentifier("id1");
    Image *noSource = Image::insertInManagedObjectContext(f.context.get());
    noSource->setImageIdentifier("id1");
    EXPECT_EQ(Image::fetchImageWithSource("src", "id1", f.context.get()), f.image);
    EXPECT_EQ(Image::fetchImageWithSource(QString(), "id1", f.context.get()), noSource);
    EXPECT_EQ(Image::fetchImageWithSource("src", "id2", f.context.get()), nullptr);
}

TEST(ImageTest, KeywordsReuseRowsCreateAndDelete)
{
    ImageFixture f;
    f.image->setKeywordStrings({"a", "c"});
    EXPECT_EQ(f.image->keywordStrings(), (QStringList{"a", "c"}));
    ImageKeyword *rowA = nullptr, *rowC = nullptr;
    for (ImageKeyword *k : f.image->imageKeywords())
        (k->keyword()->name() == "a" ? rowA : rowC) = k;

    f.image->setKeywordStrings({"b", "a"});
    EXPECT_EQ(f.image->keywordStrings(), (QStringList{"b", "a"}));
    EXPECT_TRUE(f.image->imageKeywords().contains(rowA));
    EXPECT_EQ(rowA->indexValue(), 1);
    EXPECT_FALSE(f.all<ImageKeyword>().contains(rowC));
    EXPECT_EQ(f.all<ImageKeyword>().size(), 2);
    for (ImageKeyword *k : f.image->imageKeywords())
        if (k != rowA) {
            EXPECT_EQ(k->keyword()->name(), "b");
            EXPECT_EQ(k->indexValue(), 0);
        }
    EXPECT_EQ(f.image->keywordsSortString(), QStringLiteral("b, a"));
    EXPECT_EQ(f.all<Keyword>().size(), 3); // keywords are never deleted here

    // A name listed twice: once when the photo had it, twice when it is new.
    f.image->setKeywordStrings({"a", "x", "a", "x"});
    EXPECT_EQ(f.image->keywordStrings(), (QStringList{"x", "a", "x"}));
    EXPECT_EQ(rowA->indexValue(), 2);

    f.image->setValue("keywordStrings", QStringList());
    EXPECT_TRUE(f.image->imageKeywords().isEmpty());
    EXPECT_TRUE(f.all<ImageKeyword>().isEmpty());
}

TEST(ImageTest, FailedKeywordLookupKeepsThePreviousKeywords)
{
    // Before: the links made before the failure replaced the photo's keywords and every other
    // link was deleted, so a failure part-way lost keywords.
    ImageFixture f;
    f.image->setKeywordStrings({"a", "c"});
    QList<Error> presented;
    setZemlografErrorPresenter([&presented](const Error &e, QObject *) { presented << e; });
    Image::setKeywordLookup([](const QString &name, ManagedObjectContext *context, Error *error) -> Keyword * {
        if (name == "fails") {
            Error::set(error, Error("Test", 7, "lookup failed"));
            return nullptr;
        }
        return Keyword::keywordWithName(name, context, error);
    });
    f.image->setKeywordStrings({"b", "fails", "a"});
    Image::setKeywordLookup(nullptr);
    setZemlografErrorPresenter(nullptr);
    EXPECT_EQ(f.image->keywordStrings(), (QStringList{"a", "c"}));
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().code(), 7);
    EXPECT_EQ(f.all<ImageKeyword>().size(), 2);
}

TEST(ImageTest, AutomaticCountry)
{
    ImageFixture f;
    Image *i = f.image;
    i->setCountry("Germany");
    EXPECT_EQ(i->countryCode(), "DE");
    EXPECT_TRUE(i->valueForOption("automaticCountryCode").toBool());
    EXPECT_FALSE(i->valueForOption("automaticCountryName").toBool());
    i->setCountry("france");
    EXPECT_EQ(i->countryCode(), "FR"); // an automatic code is replaced

    // A typed code is never replaced by the rule.
    i->setCountryCode("IT");
    EXPECT_EQ(i->country(), "france"); // the name was typed: kept
    EXPECT_FALSE(i->valueForOption("automaticCountryCode").toBool());
    i->setCountry("Spain");
    EXPECT_EQ(i->countryCode(), "IT");

    // Clearing the code marks it automatic but does not refill it until the country changes.
    i->setCountryCode(QString());
    EXPECT_TRUE(i->valueForOption("automaticCountryCode").toBool());
    EXPECT_TRUE(i->countryCode().isNull());
    i->setCountry("Austria");
    EXPECT_EQ(i->countryCode(), "AT");

    // A code fills an empty or automatic name.
    Image *j = Image::insertInManagedObjectContext(f.context.get());
    j->setCountryCode("ch");
    EXPECT_EQ(j->country(), "Switzerland");
    EXPECT_TRUE(j->valueForOption("automaticCountryName").toBool());

    // Loading a country fills nothing and marks the name as typed.
    Image *k = Image::insertInManagedObjectContext(f.context.get());
    k->loadImageProperties({{"country", "Germany"}});
    EXPECT_TRUE(k->countryCode().isNull());
    EXPECT_EQ(k->valueForOption("automaticCountryName"), QVariant(0));

    // Reverse-geocoding results are marked automatic.
    k->setCountryAndCode("Norway", "NO");
    EXPECT_TRUE(k->valueForOption("automaticCountryName").toBool());
    EXPECT_TRUE(k->valueForOption("automaticCountryCode").toBool());

    // Options changes replace the dictionary; nil removes the entry.
    k->setValueForOption(QVariant(), "automaticCountryName");
    EXPECT_FALSE(k->options().toMap().contains("automaticCountryName"));
}

TEST(ImageTest, CountryCodeValidationNamesAndPasteboard)
{
    ImageFixture f;
    struct Case { QVariant in; QVariant out; };
    const Case cases[] = {{QString("deutschland"), QString("DEU")}, {QString("de"), QString("de")}, {QString(""), QVariant()}};
    for (const Case &c : cases) {
        QVariant v = c.in;
        EXPECT_TRUE(f.image->validateValue("countryCode", &v, nullptr));
        EXPECT_EQ(v, c.out);
    }
    f.image->setName("IMG_1.JPG");
    f.image->setLabel("");
    EXPECT_EQ(f.image->displayLabel(), "IMG_1.JPG");
    f.image->setMasterPath("/photos/IMG_1.CR2");
    f.image->setAlternateMasterPath("/photos/IMG_1.JPG");
    EXPECT_EQ(f.image->displayFilename(), "IMG_1.JPG");
    EXPECT_EQ(f.image->originalExtension(), "JPG");
    EXPECT_EQ(f.image->imagePath(), "/photos/IMG_1.CR2");

    f.image->setSourceDictionary(QVariantMap{{"kind", "files"}, {"n", 3}});
    EXPECT_EQ(f.image->sourceDictionary().toMap().value("kind"), "files");
    f.image->setSourceData(QByteArray("not a plist"));
    EXPECT_FALSE(f.image->sourceDictionary().isValid());

    EXPECT_FALSE(f.image->pasteboardPropertyListForType("com.varnok.Zemlograf.WayPoint.ID").isValid());
    QMimeData data;
    f.image->writeToPasteboard(&data);
    EXPECT_EQ(QString::fromUtf8(data.data("com.varnok.Zemlograf.Image.ID")),
              f.image->pasteboardPropertyListForType("com.varnok.Zemlograf.Image.ID").toString());
}

// The photos of a mixed list, in order: what a list's selection gives the inspector and the map.
TEST(ImageTest, ImagesAmongObjectsKeepsThePhotosInOrder)
{
    ImageFixture f;
    Image *second = Image::insertInManagedObjectContext(f.context.get());
    WayPoint *wayPoint = WayPoint::insertInManagedObjectContext(f.context.get());
    Keyword *keyword = Keyword::insertInManagedObjectContext(f.context.get());
    const QList<ManagedObject *> objects = {wayPoint, f.image, nullptr, keyword, second, f.image};
    EXPECT_EQ(Image::imagesAmong(objects), QList<Image *>({f.image, second, f.image}));
    EXPECT_TRUE(Image::imagesAmong({wayPoint, keyword}).isEmpty());
}
