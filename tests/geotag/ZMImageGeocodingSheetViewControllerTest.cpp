// The matcher against a project store: choosing logs and segments, joining across gaps, segment
// edges, nearest waypoints, and writing a match into a photo.
#include "geotag/ZMImageGeocodingSheetViewController.h"

#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "tests/model/ModelFixture.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using Matcher = ZMImageGeocodingSheetViewController;

namespace {

const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

QDateTime minutes(double m)
{
    return kNoon.addMSecs(qint64(m * 60000));
}

// A segment dictionary with one point per minute from `from` to `to` (minutes after noon); the
// latitude counts the minutes, the longitude tells the logs apart.
QVariantMap segment(int from, int to, double longitude)
{
    QVariantList points;
    for (int m = from; m <= to; ++m)
        points.append(QVariantMap{{"timestamp", minutes(m)}, {"latitude", double(m)}, {"longitude", longitude},
                                  {"altitude", 100.0 + m}});
    return {{"beginDate", minutes(from)}, {"endDate", minutes(to)}, {"points", points}};
}

class MatcherStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Configuration *configuration = Configuration::configurationInContext(context());
        ASSERT_TRUE(configuration);
        configuration->setExtensionLimitSecondsValue(300);
        configuration->setMergingLimitSecondsValue(1800);
        configuration->setMatchingLimitSecondsValue(0);
        configuration->setMagneticLimitSecondsValue(1800);
        configuration->setMagneticLimitRatioValue(0);
    }

    ManagedObjectContext *context() { return fixture.context.get(); }

    TrackLog *addLog(const QVariantList &segments)
    {
        QDateTime begin, end;
        for (const QVariant &s : segments) {
            const QDateTime b = s.toMap().value("beginDate").toDateTime();
            const QDateTime e = s.toMap().value("endDate").toDateTime();
            if (!begin.isValid() || b < begin)
                begin = b;
            if (!end.isValid() || e > end)
                end = e;
        }
        return TrackLog::trackLogFromProperties({{"beginDate", begin}, {"endDate", end}, {"segments", segments}},
                                                context());
    }

    std::optional<QVariantMap> match(double minute)
    {
        Error error;
        const auto values = Matcher::trackLocationValuesWithKeys({"latitude", "longitude", "altitude"}, minutes(minute),
                                                                 context(), &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        return values;
    }

    ModelFixture fixture;
};

double latitudeOf(const std::optional<QVariantMap> &values)
{
    return values ? values->value("latitude").toDouble() : -999;
}

double longitudeOf(const std::optional<QVariantMap> &values)
{
    return values ? values->value("longitude").toDouble() : -999;
}

} // namespace

TEST_F(MatcherStoreTest, ShorterLogWinsThenHigherIndex)
{
    addLog({segment(0, 60, 1.0)});       // index 1, an hour
    addLog({segment(10, 40, 2.0)});      // index 2, half an hour
    EXPECT_EQ(2.0, longitudeOf(match(20.5)));
    EXPECT_NEAR(20.5, latitudeOf(match(20.5)), 1e-9);
    // Only the long log reaches minute 50.
    EXPECT_EQ(1.0, longitudeOf(match(50.5)));

    addLog({segment(10, 40, 3.0)});      // index 3, the same span: the higher index wins
    EXPECT_EQ(3.0, longitudeOf(match(20.5)));
}

TEST_F(MatcherStoreTest, ExtensionBeyondTheEndsOfALog)
{
    addLog({segment(0, 30, 1.0)});
    // 4 minutes after the last point: that point alone, every requested key.
    const auto after = match(34);
    ASSERT_TRUE(after);
    EXPECT_EQ(30.0, latitudeOf(after));
    EXPECT_EQ(130.0, after->value("altitude").toDouble());
    // 4 minutes before the first point.
    EXPECT_EQ(0.0, latitudeOf(match(-4)));
    // 6 minutes out: nothing, and no error.
    EXPECT_FALSE(match(36));
    EXPECT_FALSE(match(-6));
    // With a matching limit of 2 minutes the edge point is too far.
    Configuration::configurationInContext(context())->setMatchingLimitSecondsValue(120);
    EXPECT_FALSE(match(34));
    EXPECT_EQ(30.0, latitudeOf(match(31.5)));
}

TEST_F(MatcherStoreTest, JoinsSegmentsAcrossShortGaps)
{
    // Gap of 20 minutes (merging limit 30): a photo in it lies between the last point of the
    // first segment and the first of the second. The magnetic limit (30 min) does not apply.
    addLog({segment(0, 10, 1.0), segment(30, 40, 1.0)});
    EXPECT_NEAR(15.0, latitudeOf(match(15)), 1e-9);
    EXPECT_NEAR(25.0, latitudeOf(match(25)), 1e-9);
}

TEST_F(MatcherStoreTest, LongGapFallsBackToSegmentEdges)
{
    // Gap of 40 minutes: no join; within 5 minutes of a segment edge its point serves.
    addLog({segment(0, 10, 1.0), segment(50, 60, 1.0)});
    EXPECT_EQ(50.0, latitudeOf(match(47)));   // 3 minutes before the second segment
    EXPECT_EQ(10.0, latitudeOf(match(13)));   // 3 minutes after the first
    EXPECT_FALSE(match(30));                  // in the middle of the gap
}

TEST_F(MatcherStoreTest, JoinsLogsAcrossShortGaps)
{
    addLog({segment(0, 10, 1.0)});
    addLog({segment(30, 40, 2.0)});
    // 20 minutes apart, photo 10 minutes from both (beyond the extension): interpolated.
    const auto values = match(20);
    ASSERT_TRUE(values);
    EXPECT_NEAR(20.0, latitudeOf(values), 1e-9);
    EXPECT_NEAR(1.5, longitudeOf(values), 1e-9);

    // Logs 40 minutes apart are not joined.
    addLog({segment(100, 110, 3.0)});
    EXPECT_FALSE(match(75));
}

TEST_F(MatcherStoreTest, NearestWaypointWithinTenMinutes)
{
    const auto addWayPoint = [this](const char *name, double minute) {
        return WayPoint::wayPointFromProperties(
            {{"name", QString::fromLatin1(name)}, {"timestamp", minutes(minute)}, {"latitude", minute}, {"longitude", 5.0}},
            context());
    };
    WayPoint *minus3 = addWayPoint("minus3", -3);
    WayPoint *plus3 = addWayPoint("plus3", 3);
    Error error;
    EXPECT_EQ(plus3, Matcher::wayPointForTimestamp(kNoon, context(), &error)); // tie: the later
    EXPECT_FALSE(error);
    WayPoint *minus2 = addWayPoint("minus2", -2);
    EXPECT_EQ(minus2, Matcher::wayPointForTimestamp(kNoon, context(), &error));
    (void)minus3;

    // Only one more than ten minutes away: none. Exactly ten minutes: inclusive.
    EXPECT_EQ(nullptr, Matcher::wayPointForTimestamp(minutes(-11 - 3), context(), &error));
    EXPECT_EQ(plus3, Matcher::wayPointForTimestamp(minutes(13), context(), &error));
    EXPECT_FALSE(error);
}

TEST_F(MatcherStoreTest, TrackMatchIsWrittenIntoThePhoto)
{
    QVariantMap sparse = segment(0, 10, 1.0);
    QVariantList points = sparse.value("points").toList();
    QVariantMap lastPoint = points.last().toMap();
    lastPoint.remove("altitude");
    points.last() = lastPoint;
    sparse.insert("points", points);
    addLog({sparse});

    Image *photo = context()->insert<Image>();
    photo->setValue("altitude", 999.0);
    photo->setTimestamp(minutes(5.5));
    Error error;
    ASSERT_TRUE(Matcher::geocodeFromTracksImage(photo, {"latitude", "longitude", "altitude"}, &error));
    EXPECT_NEAR(5.5, photo->value("latitude").toDouble(), 1e-9);
    EXPECT_EQ(1.0, photo->value("longitude").toDouble());
    EXPECT_NEAR(105.5, photo->value("altitude").toDouble(), 1e-9);

    // On the last point, which has no altitude: the photo's altitude is cleared.
    photo->setTimestamp(minutes(10));
    ASSERT_TRUE(Matcher::geocodeFromTracksImage(photo, {"latitude", "longitude", "altitude"}, &error));
    EXPECT_EQ(10.0, photo->value("latitude").toDouble());
    EXPECT_FALSE(photo->value("altitude").isValid());

    // No match: nothing changes, no error.
    photo->setTimestamp(minutes(100));
    EXPECT_FALSE(Matcher::geocodeFromTracksImage(photo, {"latitude", "longitude"}, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(10.0, photo->value("latitude").toDouble());
    // A photo without a timestamp matches nothing.
    Image *undated = context()->insert<Image>();
    EXPECT_FALSE(Matcher::geocodeFromTracksImage(undated, {"latitude"}, &error));
}

TEST_F(MatcherStoreTest, WaypointAndCombinedGeocoding)
{
    addLog({segment(0, 10, 1.0)});
    WayPoint *wayPoint = WayPoint::wayPointFromProperties(
        {{"name", QStringLiteral("summit")}, {"timestamp", minutes(62)}, {"latitude", 46.5}, {"longitude", 7.9},
         {"altitude", 3000.0}},
        context());
    ASSERT_TRUE(wayPoint);
    const QStringList keys{"latitude", "longitude", "altitude"};
    Error error;

    // On the track: the track wins; flagged automatic.
    Image *onTrack = context()->insert<Image>();
    onTrack->setTimestamp(minutes(5));
    EXPECT_TRUE(Matcher::geocodeImage(onTrack, keys, true, true, &error));
    EXPECT_EQ(5.0, onTrack->value("latitude").toDouble());
    EXPECT_TRUE(onTrack->automaticValue());

    // Off the track, 2 minutes from the waypoint: linked to it, its values copied.
    Image *nearWayPoint = context()->insert<Image>();
    nearWayPoint->setTimestamp(minutes(60));
    EXPECT_TRUE(Matcher::geocodeImage(nearWayPoint, keys, true, true, &error));
    EXPECT_EQ(wayPoint, nearWayPoint->wayPoint());
    EXPECT_EQ(46.5, nearWayPoint->value("latitude").toDouble());
    EXPECT_EQ(3000.0, nearWayPoint->value("altitude").toDouble());
    EXPECT_TRUE(nearWayPoint->automaticValue());
    // With waypoints off it is not matched.
    Image *tracksOnly = context()->insert<Image>();
    tracksOnly->setTimestamp(minutes(60));
    EXPECT_FALSE(Matcher::geocodeImage(tracksOnly, keys, true, false, &error));

    // A positioned photo that matches nothing loses its position, values and waypoint link.
    nearWayPoint->setTimestamp(minutes(200));
    EXPECT_FALSE(Matcher::geocodeImage(nearWayPoint, keys, true, true, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(nearWayPoint->value("latitude").isValid());
    EXPECT_FALSE(nearWayPoint->value("longitude").isValid());
    EXPECT_FALSE(nearWayPoint->value("altitude").isValid());
    EXPECT_EQ(nullptr, nearWayPoint->wayPoint());
    EXPECT_TRUE(nearWayPoint->automaticValue());

    // A photo without position that matches nothing keeps everything but is flagged automatic.
    Image *unplaced = context()->insert<Image>();
    unplaced->setTimestamp(minutes(200));
    unplaced->setValue("altitude", 12.0);
    unplaced->setAutomaticValue(false);
    EXPECT_FALSE(Matcher::geocodeImage(unplaced, keys, true, true, &error));
    EXPECT_EQ(12.0, unplaced->value("altitude").toDouble());
    EXPECT_TRUE(unplaced->automaticValue());

    // A position the user placed (or the file gave) that matches nothing stays, with its values
    // and waypoint link, and is still not one that matching may replace. Before, it was taken away.
    for (const bool fromFile : {false, true}) {
        Image *placed = context()->insert<Image>();
        placed->setTimestamp(minutes(200));
        if (fromFile)
            placed->loadImageProperties({{"latitude", 54.99}, {"longitude", -1.91}, {"altitude", 12.0}});
        else
            placed->setWayPoint(wayPoint);
        EXPECT_FALSE(Matcher::geocodeImage(placed, keys, true, true, &error));
        EXPECT_EQ(fromFile ? 54.99 : 46.5, placed->value("latitude").toDouble());
        EXPECT_EQ(fromFile ? 12.0 : 3000.0, placed->value("altitude").toDouble());
        EXPECT_EQ(fromFile ? nullptr : wayPoint, placed->wayPoint());
        EXPECT_FALSE(placed->automaticValue());
    }
}
