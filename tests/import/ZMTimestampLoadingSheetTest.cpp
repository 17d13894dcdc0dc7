// The timestamp sheet: timestamps through the camera, and what follows it.
#include "ImportTestSupport.h"

#include "import/ZMTimestampLoadingSheetViewController.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "ui/ZMGeotagSheetFactory.h"

#include <QTimeZone>
#include <QTimer>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

// What the geotagging pages were given.
struct Followups
{
    int geocodingPages = 0;
    std::optional<QList<Image *>> geocodingImages;
    bool force = false;
    QList<Image *> askedFor;
    int trackGeocodePages = 0;
    QSet<QString> trackValueKeys;
};

Followups *followups = nullptr;

class FakeGeocodingPage : public ZMSheetViewController, public ZMImageGeocodingSheet
{
public:
    FakeGeocodingPage() { ++followups->geocodingPages; }
    void setImages(const QList<Image *> &images) override { followups->geocodingImages = images; }
    void setForceGeocoding(bool force) override { followups->force = force; }
    void setImagesAskedFor(const QList<Image *> &images) override { followups->askedFor = images; }
    void sheetViewDidAppear(bool animated) override
    {
        ZMSheetViewController::sheetViewDidAppear(animated);
        QTimer::singleShot(0, this, [this] { dismissSheetWithReturnCode(1); });
    }
};

class FakeTrackGeocodePage : public ZMSheetViewController, public ZMTrackGeocodeSheet
{
public:
    FakeTrackGeocodePage() { ++followups->trackGeocodePages; }
    void setTrackValueKeys(const QSet<QString> &keys) override { followups->trackValueKeys = keys; }
    void sheetViewDidAppear(bool animated) override
    {
        ZMSheetViewController::sheetViewDidAppear(animated);
        QTimer::singleShot(0, this, [this] { dismissSheetWithReturnCode(1); });
    }
};

class TimestampSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        followups = &seen;
        ZMGeotagSheetFactory::setImageGeocodingSheetMaker([] { return new FakeGeocodingPage; });
        ZMGeotagSheetFactory::setTrackGeocodeSheetMaker([] { return new FakeTrackGeocodePage; });
    }
    void TearDown() override
    {
        ZMGeotagSheetFactory::setImageGeocodingSheetMaker({});
        ZMGeotagSheetFactory::setTrackGeocodeSheetMaker({});
        followups = nullptr;
    }

    Image *photo(const QString &name, const QString &recorded)
    {
        Image *image = project.insertPhoto(name);
        image->setDateTimeString(recorded);
        return image;
    }

    Configuration *configuration(bool setUp, bool automatic, bool tracks = true, bool wayPoints = true)
    {
        Configuration *c = Configuration::configurationInContext(project.model.context.get());
        c->setIsSetUpValue(setUp);
        c->setAutomaticGeocodingValue(automatic);
        c->setTrackLogGeocodingValue(tracks);
        c->setWaypointGeocodingValue(wayPoints);
        return c;
    }

    TrackLog *trackLog(const QDateTime &begin)
    {
        auto *log = project.model.context->insert<TrackLog>();
        log->setBeginDate(begin);
        return log;
    }

    // Runs the sheet with the photos; the return code of the chain's end.
    int runSheet(const QList<Image *> &images, const std::function<void(ZMTimestampLoadingSheetViewController *)> &setUp = {})
    {
        auto *page = new ZMTimestampLoadingSheetViewController;
        page->setImages(images);
        if (setUp)
            setUp(page);
        SheetRun run;
        run.begin(project, page);
        EXPECT_TRUE(run.finish());
        // A follow-up sheet runs after the chain's handler.
        zmsheettest::settle(200);
        return run.returnCode;
    }

    Project project;
    Followups seen;
};

} // namespace

TEST_F(TimestampSheetTest, TimestampsFollowTheCameraAndTheOverride)
{
    Camera *camera = Camera::cameraInContext(project.model.context.get());
    camera->setTimeZoneName(QStringLiteral("Etc/GMT-2"));
    camera->setClockErrorValue(60);
    Image *a = photo(QStringLiteral("a.jpg"), QStringLiteral("2024:05:01 12:00:00"));
    Image *b = photo(QStringLiteral("b.jpg"), QStringLiteral("2024:05:01 13:00:00"));
    b->setOverrideTimeZoneValue(true);
    Image *none = project.insertPhoto(QStringLiteral("none.jpg"));

    EXPECT_EQ(runSheet({a, b, none}), 1);
    EXPECT_EQ(a->timestamp(), QDateTime(QDate(2024, 5, 1), QTime(9, 59), QTimeZone::utc()));
    EXPECT_EQ(b->timestamp(), QDateTime(QDate(2024, 5, 1), QTime(10, 59), QTimeZone::utc()));
    EXPECT_FALSE(none->timestamp().isValid());
    EXPECT_TRUE(b->overrideTimeZoneValue());

    // An override of NO clears the flags; none leaves them.
    runSheet({b}, [](ZMTimestampLoadingSheetViewController *page) { page->setOverrideTimeZone(false); });
    EXPECT_FALSE(b->overrideTimeZoneValue());
    a->setOverrideTimeZoneValue(true);
    runSheet({a});
    EXPECT_TRUE(a->overrideTimeZoneValue());
    EXPECT_EQ(seen.geocodingPages + seen.trackGeocodePages, 0);
}

TEST_F(TimestampSheetTest, WhatFollows)
{
    Image *a = photo(QStringLiteral("a.jpg"), QStringLiteral("2024:05:01 12:00:00"));
    // Set up, automatic geocoding on, only logs without a begin date: nothing follows.
    configuration(true, true);
    trackLog(QDateTime());
    EXPECT_EQ(runSheet({a}), 1);
    EXPECT_EQ(seen.geocodingPages, 0);

    // Without geocoding nothing follows, whatever the configuration.
    TrackLog *log = trackLog(QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(runSheet({a}, [](ZMTimestampLoadingSheetViewController *page) { page->setGeocode(false); }), 1);
    EXPECT_EQ(seen.geocodingPages, 0);

    // With a usable log, the worker, given the photos and those the user asked for, not forced.
    EXPECT_EQ(runSheet({a}, [a](ZMTimestampLoadingSheetViewController *page) { page->setImagesAskedFor({a}); }), 1);
    EXPECT_EQ(seen.geocodingPages, 1);
    EXPECT_EQ(seen.geocodingImages, QList<Image *>{a});
    EXPECT_EQ(seen.askedFor, QList<Image *>{a});
    EXPECT_FALSE(seen.force);
    // No photos: the worker is handed the empty list, which matches none (it took every photo of
    // the project before).
    EXPECT_EQ(runSheet({}), 1);
    EXPECT_EQ(seen.geocodingPages, 2);
    EXPECT_EQ(seen.geocodingImages, QList<Image *>());

    // Automatic geocoding off, or track geocoding off with only logs: nothing.
    configuration(true, false);
    runSheet({a});
    configuration(true, true, false, true);
    runSheet({a});
    EXPECT_EQ(seen.geocodingPages, 2);
    EXPECT_EQ(seen.trackGeocodePages, 0);
    // Automatic geocoding off, a photo whose time the user picked on a track: it is matched.
    configuration(true, false);
    runSheet({a}, [a](ZMTimestampLoadingSheetViewController *page) { page->setImagesAskedFor({a}); });
    EXPECT_EQ(seen.geocodingPages, 3);
    EXPECT_EQ(seen.askedFor, QList<Image *>{a});

    // Not set up: the settings follow, keys from the logs' first ten points of each segment.
    configuration(false, true);
    TrackSegment *segment = TrackSegment::createWithParentTrack(log);
    QVariantList points;
    for (int i = 0; i < 11; ++i) {
        QVariantMap point{{QStringLiteral("timestamp"), QDateTime(QDate(2024, 5, 1), QTime(8, i), QTimeZone::utc())},
                          {QStringLiteral("latitude"), 48.0}, {QStringLiteral("longitude"), 11.0}};
        if (i == 10)
            point.insert(QStringLiteral("heading"), 90.0);
        points << point;
    }
    segment->setPoints(points);
    EXPECT_EQ(runSheet({}), 1);
    EXPECT_EQ(seen.trackGeocodePages, 1);
    EXPECT_EQ(seen.trackValueKeys, (QSet<QString>{QStringLiteral("timestamp"), QStringLiteral("latitude"), QStringLiteral("longitude")}));

    // Given keys come first.
    runSheet({a}, [](ZMTimestampLoadingSheetViewController *page) { page->setFollowupTrackValueKeys({QStringLiteral("altitude")}); });
    EXPECT_EQ(seen.trackValueKeys, QSet<QString>{QStringLiteral("altitude")});
}

TEST_F(TimestampSheetTest, OneWayPointAndNoLogOffersTheConfiguredKeys)
{
    Configuration *c = configuration(false, true);
    c->setTrackLogGeocodingAttributes(QStringList{QStringLiteral("coordinates"), QStringLiteral("speed")});
    auto *point = project.model.context->insert<WayPoint>();
    point->setName(QStringLiteral("Summit"));
    EXPECT_EQ(runSheet({}), 1);
    EXPECT_EQ(seen.trackGeocodePages, 1);
    EXPECT_EQ(seen.trackValueKeys, (QSet<QString>{QStringLiteral("coordinates"), QStringLiteral("speed")}));

    // Nothing in the project: nothing follows.
    point->managedObjectContext()->deleteObject(point);
    runSheet({});
    EXPECT_EQ(seen.trackGeocodePages, 1);
}
