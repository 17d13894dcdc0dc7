// The project camera: one row per project, fixed-offset zone names, recorded-time parsing and the
// clock-error correction (also at the daylight-saving changes); and the project's matching
// configuration.
#include "ModelFixture.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMStringSet.h"

#include <cstring>

namespace {
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}
} // namespace

TEST(CameraTest, OneRowPerContextInsertedOutsideUndo)
{
    ModelFixture f;
    UndoManager *undo = f.context->undoManager();
    ASSERT_TRUE(undo);
    Camera *camera = Camera::cameraInContext(f.context.get());
    ASSERT_TRUE(camera);
    EXPECT_EQ(Camera::cameraInContext(f.context.get()), camera);
    undo->closeEventGroup();
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(f.all<Camera>().size(), 1);

    // A child context gets its own row: the parent's camera seen through the child.
    f.save();
    ManagedObjectContext child(f.context.get());
    Camera *childCamera = Camera::cameraInContext(&child);
    ASSERT_TRUE(childCamera);
    EXPECT_NE(childCamera, camera);
    EXPECT_EQ(childCamera->managedObjectContext(), &child);
    EXPECT_EQ(childCamera->ManagedObject::objectID(), camera->ManagedObject::objectID());

    // After reopening, the stored row is found again; no second one is made.
    f.reopen();
    ASSERT_TRUE(Camera::cameraInContext(f.context.get()));
    EXPECT_EQ(f.all<Camera>().size(), 1);
}

TEST(CameraTest, FailedLookupInsertsNothing)
{
    // Before: a failed fetch counted as "no camera" and inserted a second row. A context whose
    // model has no Camera entity makes the fetch fail.
    ModelFixture f(ZMModel::placesModel());
    Error error;
    EXPECT_EQ(Camera::cameraInContext(f.context.get(), &error), nullptr);
    EXPECT_TRUE(error);
    EXPECT_EQ(Configuration::configurationInContext(f.context.get()), nullptr);
    EXPECT_FALSE(f.context->hasChanges());
}

TEST(CameraTest, FixedOffsetZoneNames)
{
    const QDateTime winter = utc(2020, 1, 15, 12, 0, 0);
    struct Case { const char *zone; bool integral; const char *expected; };
    const Case cases[] = {
        {"Etc/GMT-2", true, "Etc/GMT-2"},   {"Etc/GMT+5", true, "Etc/GMT+5"},
        {"GMT", true, "GMT"},               {"Asia/Kolkata", true, nullptr},
        {"Asia/Kolkata", false, "Etc/GMT-5"}, {"America/St_Johns", false, "Etc/GMT+3"},
        {"Pacific/Marquesas", false, "Etc/GMT+9"}, // -9:30
        {"Europe/Berlin", true, "Etc/GMT-1"},
    };
    for (const Case &c : cases) {
        const QString name = Camera::offetTimeZoneNameMatching(vk_timeZoneWithName(QString::fromUtf8(c.zone)), winter, c.integral);
        if (c.expected)
            EXPECT_EQ(name, QString::fromUtf8(c.expected)) << c.zone;
        else
            EXPECT_TRUE(name.isNull()) << c.zone << " gave " << name.toStdString();
    }
    // Within an hour of UTC on either side: "GMT" (a -0:30 zone made from a GMT offset name).
    EXPECT_EQ(Camera::offetTimeZoneNameMatching(vk_timeZoneWithName(QStringLiteral("GMT-00:30")), winter, false),
              QStringLiteral("GMT"));
}

TEST(CameraTest, NewCameraTakesItsDefaultsFromTheUserDefaults)
{
    {
        DefaultsScope scope({{QStringLiteral("cameraTimeZoneName"), QStringLiteral("Europe/Paris")},
                             {QStringLiteral("cameraClockError"), qint64(42)},
                             {QStringLiteral("cameraOverrideTimeZone"), true}});
        ModelFixture f;
        Camera *camera = Camera::cameraInContext(f.context.get());
        EXPECT_EQ(camera->timeZoneName(), QStringLiteral("Europe/Paris"));
        EXPECT_EQ(camera->clockErrorValue(), 42);
        EXPECT_TRUE(camera->overrideTimeZoneValue());
        EXPECT_FALSE(camera->alwaysApplyClockErrorValue());
        EXPECT_FALSE(camera->isSetUpValue());
    }
    DefaultsScope scope({{QStringLiteral("cameraTimeZoneName"), QVariant()},
                         {QStringLiteral("cameraClockError"), QVariant()},
                         {QStringLiteral("cameraOverrideTimeZone"), QVariant()}});
    ModelFixture f;
    Camera *camera = Camera::cameraInContext(f.context.get());
    EXPECT_EQ(camera->timeZoneName(), QStringLiteral("GMT")); // the tests run in UTC
    EXPECT_EQ(camera->clockErrorValue(), 0);
    EXPECT_FALSE(camera->overrideTimeZoneValue());
}

TEST(CameraTest, RecordedTimesCorrectedByClockErrorAndZone)
{
    ModelFixture f;
    Camera *camera = Camera::cameraInContext(f.context.get());
    camera->setTimeZoneName(QStringLiteral("GMT"));
    camera->setClockErrorValue(90);
    EXPECT_EQ(camera->dateFromString(QStringLiteral("2020:01:01 12:00:00")), utc(2020, 1, 1, 11, 58, 30));
    camera->setClockErrorValue(-3600);
    EXPECT_EQ(camera->dateFromString(QStringLiteral("2020:01:01 12:00:00")), utc(2020, 1, 1, 13, 0, 0));
    // Unreadable text gives nothing, also with a clock error.
    EXPECT_FALSE(camera->dateFromString(QStringLiteral("yesterday noon")).isValid());
    EXPECT_FALSE(camera->dateFromString(QString()).isValid());
    EXPECT_EQ(camera->dateFromDate(utc(2020, 1, 1, 12, 0, 0)), utc(2020, 1, 1, 13, 0, 0));
    EXPECT_FALSE(camera->dateFromDate(QDateTime()).isValid());

    // Changing the zone name rebuilds the zone and both parsers.
    camera->setClockErrorValue(0);
    EXPECT_EQ(camera->cameraTimeZone().name(), QStringLiteral("GMT"));
    camera->setTimeZoneName(QStringLiteral("Etc/GMT-2"));
    EXPECT_EQ(camera->cameraTimeZone().name(), QStringLiteral("Etc/GMT-2"));
    EXPECT_EQ(camera->dateFromString(QStringLiteral("2020:01:01 12:00:00")), utc(2020, 1, 1, 10, 0, 0));
    EXPECT_EQ(camera->dateFromString(QStringLiteral("2020:01:01 12:00:00.25")), utc(2020, 1, 1, 10, 0, 0, 250));
    // An abbreviation is a valid name; an unknown one falls back to the system zone.
    camera->setTimeZoneName(QStringLiteral("CET"));
    EXPECT_EQ(camera->dateFromString(QStringLiteral("2020:01:01 12:00:00")), utc(2020, 1, 1, 11, 0, 0));
    camera->setTimeZoneName(QStringLiteral("Nowhere/Atlantis"));
    EXPECT_TRUE(camera->cameraTimeZone().isValid());
    EXPECT_EQ(camera->timeZoneName(), QStringLiteral("Nowhere/Atlantis"));
}

TEST(CameraTest, RecordedTextIsCutTo22Then19Characters)
{
    const ZMPhotoDateFormatter longF = Camera::createPhotoLongDateFormatter();
    const ZMPhotoDateFormatter shortF = Camera::createPhotoDateFormatter();
    struct Case { const char *text; QDateTime expected; };
    const Case cases[] = {
        {"2020:01:01 12:00:00", utc(2020, 1, 1, 12, 0, 0)},
        {"2020:01:01 12:00:00.12", utc(2020, 1, 1, 12, 0, 0, 120)},
        {"2020:01:01 12:00:00.129", utc(2020, 1, 1, 12, 0, 0, 120)}, // third digit cut off
        {"2020:01:01 12:00:00+02:00", utc(2020, 1, 1, 12, 0, 0)},    // zone suffix ignored
        {"2020:01:01 12:00:00.12+02:00", utc(2020, 1, 1, 12, 0, 0, 120)},
        {"2020:01:01 12:00", QDateTime()},
        {"2020:13:01 12:00:00", QDateTime()},
        {"0000:00:00 00:00:00", QDateTime()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Camera::dateTimeFromString(QString::fromUtf8(c.text), longF, shortF), c.expected) << c.text;
    EXPECT_FALSE(Camera::dateTimeFromString(QString(), longF, shortF).isValid());
}

TEST(CameraTest, TimesAtTheDaylightSavingChangesAreRead)
{
    // Before, a time in the hour that the spring change skips gave no date at all: the photo got no
    // corrected time and was silently never matched. It is read with the offset before the change,
    // as the track readers read it; a time the autumn change repeats is its later occurrence.
    const QTimeZone paris("Europe/Paris");
    const ZMPhotoDateFormatter shortF(ZMPhotoDateFormatter::Pattern::Short, paris);
    const ZMPhotoDateFormatter longF(ZMPhotoDateFormatter::Pattern::Long, paris);
    struct Case { const char *text; QDateTime expected; };
    const Case cases[] = {
        // 28 March 2021: 02:00 CET becomes 03:00 CEST (01:00 UTC).
        {"2021:03:28 01:59:59", utc(2021, 3, 28, 0, 59, 59)},
        {"2021:03:28 02:00:00", utc(2021, 3, 28, 1, 0, 0)},
        {"2021:03:28 02:30:00", utc(2021, 3, 28, 1, 30, 0)},
        {"2021:03:28 02:59:59", utc(2021, 3, 28, 1, 59, 59)},
        {"2021:03:28 02:30:00.50", utc(2021, 3, 28, 1, 30, 0, 500)},
        {"2021:03:28 03:00:00", utc(2021, 3, 28, 1, 0, 0)},
        // 31 October 2021: 03:00 CEST becomes 02:00 CET (01:00 UTC).
        {"2021:10:31 01:59:59", utc(2021, 10, 30, 23, 59, 59)},
        {"2021:10:31 02:30:00", utc(2021, 10, 31, 1, 30, 0)},
        {"2021:10:31 03:00:00", utc(2021, 10, 31, 2, 0, 0)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Camera::dateTimeFromString(QString::fromUtf8(c.text), longF, shortF), c.expected) << c.text;

    // A project whose camera clock was set to Paris time: the photo gets its corrected time, kept
    // when the project is saved and opened again.
    ModelFixture f;
    Camera *camera = Camera::cameraInContext(f.context.get());
    camera->setTimeZoneName(QStringLiteral("Europe/Paris"));
    camera->setClockErrorValue(30);
    camera->setOverrideTimeZoneValue(true);
    Image *photo = Image::insertInManagedObjectContext(f.context.get());
    photo->setDateTimeString(QStringLiteral("2021:03:28 02:30:00"));
    photo->updateTimestampWithCamera(camera);
    EXPECT_EQ(photo->timestamp(), utc(2021, 3, 28, 1, 29, 30));
    f.save();
    f.reopen();
    const QList<Image *> photos = f.all<Image>();
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos.first()->timestamp(), utc(2021, 3, 28, 1, 29, 30));
}

TEST(CameraTest, AlwaysApplyClockErrorFallsBackToTheLegacySetting)
{
    ModelFixture f;
    Camera *camera = Camera::cameraInContext(f.context.get());
    camera->setAlwaysApplyClockError(QVariant());
    EXPECT_TRUE(camera->alwaysApplyClockErrorValue()); // no stored value, no legacy row
    MetaAttribute *row = MetaAttribute::metaAttributeWithKey(QStringLiteral("cameraAlwaysApplyClockError"), f.context.get());
    EXPECT_FALSE(camera->alwaysApplyClockError().isValid()); // row without value
    double zero = 0.0;
    row->setAttributeValue(QByteArray(reinterpret_cast<const char *>(&zero), 8));
    EXPECT_FALSE(camera->alwaysApplyClockErrorValue());
    double one = 1.0;
    row->setAttributeValue(QByteArray(reinterpret_cast<const char *>(&one), 8));
    EXPECT_TRUE(camera->alwaysApplyClockErrorValue());
    // Fewer than 8 bytes are padded with zeros: the low half of 1.0 alone reads as 0.
    row->setAttributeValue(QByteArray(reinterpret_cast<const char *>(&one), 4));
    EXPECT_FALSE(camera->alwaysApplyClockErrorValue());
    camera->setAlwaysApplyClockErrorValue(false);
    EXPECT_FALSE(camera->alwaysApplyClockErrorValue()); // the stored value wins
}

TEST(ConfigurationTest, DefaultsFromTheUserDefaults)
{
    DefaultsScope scope({{QStringLiteral("automaticGeocoding"), true},
                         {QStringLiteral("trackLogGeocoding"), true},
                         {QStringLiteral("waypointGeocoding"), false},
                         {QStringLiteral("extensionLimitSeconds"), qint64(600)},
                         {QStringLiteral("mergingLimitSeconds"), qint64(300)},
                         {QStringLiteral("matchingLimitSeconds"), qint64(120)},
                         {QStringLiteral("magneticLimitSeconds"), 30.5},
                         {QStringLiteral("magneticLimitRatio"), 0.25},
                         {QStringLiteral("gcProperties7"),
                          QVariantList{QVariantMap{{"key", "altitude"}, {"enabled", true}},
                                       QVariantMap{{"key", "speed"}, {"enabled", false}},
                                       QVariantMap{{"enabled", true}},
                                       QVariantMap{{"key", "heading"}, {"enabled", true}}}}});
    ModelFixture f;
    Configuration *c = Configuration::configurationInContext(f.context.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(Configuration::configurationInContext(f.context.get()), c);
    f.context->undoManager()->closeEventGroup();
    EXPECT_FALSE(f.context->undoManager()->canUndo());
    EXPECT_TRUE(c->automaticGeocodingValue());
    EXPECT_TRUE(c->trackLogGeocodingValue());
    EXPECT_FALSE(c->waypointGeocodingValue());
    EXPECT_EQ(c->extensionLimitSecondsValue(), 600);
    EXPECT_EQ(c->mergingLimitSecondsValue(), 300);
    EXPECT_EQ(c->matchingLimitSecondsValue(), 120);
    EXPECT_DOUBLE_EQ(c->magneticLimitSecondsValue(), 30.5);
    EXPECT_DOUBLE_EQ(c->magneticLimitRatioValue(), 0.25);
    EXPECT_EQ(c->trackLogGeocodingAttributeSet(), (QSet<QString>{"coordinates", "altitude", "heading"}));

    // Without "gcProperties7" (or empty) the set is just "coordinates".
    c->loadProperties(QVariantMap());
    EXPECT_EQ(c->trackLogGeocodingAttributeSet(), QSet<QString>{"coordinates"});
    c->loadProperties(QVariantMap{{"gcProperties7", QVariantList{}}});
    EXPECT_EQ(c->trackLogGeocodingAttributeSet(), QSet<QString>{"coordinates"});
}

TEST(ConfigurationTest, FetchedRowFillsOnlyAbsentValues)
{
    ModelFixture f;
    {
        Configuration *c = Configuration::configurationInContext(f.context.get());
        c->setTrackLogGeocodingValue(false);
        c->setAutomaticGeocoding(QVariant());
        c->setExtensionLimitSeconds(QVariant());
        c->setMatchingLimitSecondsValue(77);
        f.save();
    }
    DefaultsScope scope({{QStringLiteral("automaticGeocoding"), true},
                         {QStringLiteral("extensionLimitSeconds"), qint64(999)},
                         {QStringLiteral("matchingLimitSeconds"), qint64(5)}});
    f.reopen();
    const QList<Configuration *> rows = f.all<Configuration>();
    ASSERT_EQ(rows.size(), 1);
    Configuration *c = rows.first();
    EXPECT_FALSE(c->automaticGeocoding().isValid()); // trackLogGeocoding was set: left absent
    EXPECT_FALSE(c->trackLogGeocodingValue());
    EXPECT_EQ(c->extensionLimitSecondsValue(), 999);
    EXPECT_EQ(c->matchingLimitSecondsValue(), 77);
    EXPECT_TRUE(c->trackLogGeocodingAttributeSet().contains("coordinates"));
}

// Whether photos whose times were set are matched again at once: only with the settings set up,
// automatic geocoding on, and a source switched on that has something to match against.
TEST(ConfigurationTest, PhotoTimesAreMatchedAgainOnlyWithAutomaticGeocodingAndSomethingToMatch)
{
    struct Case
    {
        const char *what;
        bool setUp, automatic, trackLogs, wayPoints;
        bool datedLog, timedWayPoint;
        bool expected;
    };
    const Case cases[] = {
        {"set up, automatic, a dated log", true, true, true, false, true, false, true},
        {"not set up", false, true, true, true, true, true, false},
        {"automatic geocoding off", true, false, true, true, true, true, false},
        {"track logs off, only a log", true, true, false, true, true, false, false},
        {"only a log without a begin date", true, true, true, true, false, false, false},
        {"waypoints on, a timed waypoint", true, true, false, true, false, true, true},
        {"waypoints off, only a waypoint", true, true, true, false, false, true, false},
    };
    for (const Case &c : cases) {
        ModelFixture f;
        Configuration *configuration = Configuration::configurationInContext(f.context.get());
        configuration->setIsSetUpValue(c.setUp);
        configuration->setAutomaticGeocodingValue(c.automatic);
        configuration->setTrackLogGeocodingValue(c.trackLogs);
        configuration->setWaypointGeocodingValue(c.wayPoints);
        // A log and a waypoint are always there; only their times vary.
        auto *log = f.context->insert<TrackLog>();
        log->setBeginDate(c.datedLog ? utc(2024, 5, 1, 8, 0, 0) : QDateTime());
        auto *wayPoint = f.context->insert<WayPoint>();
        wayPoint->setName(QStringLiteral("Summit"));
        wayPoint->setTimestamp(c.timedWayPoint ? utc(2024, 5, 1, 9, 0, 0) : QDateTime());
        EXPECT_EQ(c.expected, configuration->geocodesPhotoTimesAutomatically()) << c.what;
    }
}
