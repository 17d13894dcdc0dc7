// A matching run reads the project's logs, segments and limits once: it must still follow every
// change made to them during the run (a log added or deleted, a segment's points replaced, a
// limit changed), giving what a fresh match gives.
#include "geotag/ZMTrackMatchRun.h"

#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "tests/model/ModelFixture.h"
#include "tests/model/TrackPointsComparison.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using Matcher = ZMImageGeocodingSheetViewController;

namespace {

const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

QDateTime minutes(double m) { return kNoon.addMSecs(qint64(m * 60000)); }

// One point a minute from `from` to `to`; the latitude counts the minutes, the longitude tells
// the logs apart.
QVariantList points(int from, int to, double longitude)
{
    QVariantList list;
    for (int m = from; m <= to; ++m)
        list.append(QVariantMap{{"timestamp", minutes(m)}, {"latitude", double(m)}, {"longitude", longitude}});
    return list;
}

class TrackMatchRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        configuration = Configuration::configurationInContext(context());
        ASSERT_TRUE(configuration);
        configuration->setMatchingLimitSecondsValue(0);
        configuration->setMagneticLimitSecondsValue(1800);
        configuration->setMagneticLimitRatioValue(0);
    }

    ManagedObjectContext *context() { return fixture.context.get(); }

    TrackLog *addLog(int from, int to, double longitude)
    {
        return TrackLog::trackLogFromProperties(
            {{"beginDate", minutes(from)},
             {"endDate", minutes(to)},
             {"segments", QVariantList{QVariantMap{{"beginDate", minutes(from)}, {"endDate", minutes(to)},
                                                   {"points", points(from, to, longitude)}}}}},
            context());
    }

    // One run's matches for `keys` at each of `times`, none of them an error.
    QList<std::optional<QVariantMap>> matchEach(const QStringList &keys, const QList<QDateTime> &times)
    {
        QList<std::optional<QVariantMap>> all;
        ZMTrackMatchRun run(context());
        for (const QDateTime &t : times) {
            Error error;
            all.append(run.locationValues(keys, t, &error));
            EXPECT_FALSE(error) << error.description().toStdString();
        }
        return all;
    }

    // The run's match at `minute`, which must be what a fresh match gives.
    std::optional<QVariantMap> match(ZMTrackMatchRun &run, double minute)
    {
        const QStringList keys{"latitude", "longitude"};
        Error error;
        const auto values = run.locationValues(keys, minutes(minute), &error);
        EXPECT_FALSE(error) << error.description().toStdString();
        EXPECT_TRUE(values == Matcher::trackLocationValuesWithKeys(keys, minutes(minute), context(), &error));
        return values;
    }

    ModelFixture fixture;
    Configuration *configuration = nullptr;
};

double longitudeOf(const std::optional<QVariantMap> &values) { return values ? values->value("longitude").toDouble() : -999; }

} // namespace

TEST_F(TrackMatchRunTest, FollowsChangesToLogsSegmentsAndLimits)
{
    TrackLog *hour = addLog(0, 60, 1.0);
    ZMTrackMatchRun run(context());
    EXPECT_EQ(1.0, longitudeOf(match(run, 20.5)));
    EXPECT_FALSE(match(run, 90));

    // A shorter log over the photo's time wins as soon as it is there.
    TrackLog *shorter = addLog(10, 40, 2.0);
    EXPECT_EQ(2.0, longitudeOf(match(run, 20.5)));
    // A log that reaches a time nothing reached before.
    addLog(80, 100, 3.0);
    EXPECT_EQ(3.0, longitudeOf(match(run, 90)));

    // New points for a segment of the log in use.
    for (TrackSegment *segment : shorter->segments())
        segment->setPoints(points(10, 40, 4.0));
    EXPECT_EQ(4.0, longitudeOf(match(run, 20.5)));

    // A matching limit now rejects a photo 30 s from the nearest point (magnetic limit: nearest).
    configuration->setMagneticLimitSecondsValue(30);
    configuration->setMatchingLimitSecondsValue(20);
    EXPECT_FALSE(match(run, 20.5));
    configuration->setMatchingLimitSecondsValue(0);
    EXPECT_EQ(4.0, longitudeOf(match(run, 20.5)));

    // The shorter log deleted: the hour's log serves again; deleted too, nothing does.
    context()->deleteObject(shorter);
    EXPECT_EQ(1.0, longitudeOf(match(run, 20.5)));
    context()->deleteObject(hour);
    EXPECT_FALSE(match(run, 20.5));
    context()->processPendingChanges();
    EXPECT_FALSE(match(run, 20.5));
}

// The worker's steps take the run of the photos' own context only; a photo of another context is
// matched there.
TEST_F(TrackMatchRunTest, APhotoOfAnotherContextIsMatchedInItsOwn)
{
    addLog(0, 60, 1.0);
    ModelFixture other;
    ZMTrackMatchRun run(other.context.get());
    Image *photo = context()->insert<Image>();
    photo->setTimestamp(minutes(30));
    Error error;
    EXPECT_TRUE(Matcher::geocodeFromTracksImage(photo, {"latitude", "longitude"}, &error, &run));
    EXPECT_EQ(1.0, photo->longitude().toDouble());
}

// The first match after an open finds no segment decoded: the run decodes the stored points (a
// segment's and its followers' at once) and matches as a fresh match does; a segment whose stored
// points are damaged matches nothing and spoils none of the others.
TEST_F(TrackMatchRunTest, DecodesTheStoredPointsOfUndecodedSegments)
{
    QVariantList segments;
    for (int s = 0; s < 12; ++s)
        segments.append(QVariantMap{{"beginDate", minutes(s * 100)}, {"endDate", minutes(s * 100 + 60)},
                                    {"points", points(s * 100, s * 100 + 60, 10.0 + s)}});
    TrackLog *log = TrackLog::trackLogFromProperties(
        {{"beginDate", minutes(0)}, {"endDate", minutes(1160)}, {"segments", segments}}, context());
    ASSERT_TRUE(log);
    QList<TrackSegment *> stored;
    for (TrackSegment *segment : log->segments()) {
        segment->setPointsCache(std::nullopt);
        stored.append(segment);
    }
    ASSERT_EQ(stored.size(), 12);
    TrackSegment *damaged = nullptr;
    for (TrackSegment *segment : stored)
        if (segment->beginDate() == minutes(500))
            damaged = segment;
    ASSERT_TRUE(damaged);
    damaged->setTrackPointArray(QByteArray("bplist00 not a property list"));
    damaged->setPointsCache(std::nullopt);

    ZMTrackMatchRun run(context());
    for (int s : {3, 0, 11, 7, 1, 5}) {
        SCOPED_TRACE(s);
        const std::optional<QVariantMap> values = match(run, s * 100 + 20.5);
        if (s == 5)
            EXPECT_NE(15.0, longitudeOf(values)); // the damaged points serve nothing
        else
            EXPECT_EQ(10.0 + s, longitudeOf(values));
    }
    // What was decoded stays decoded for later runs; the damaged points never are.
    for (TrackSegment *segment : stored) {
        const qint64 minute = minutes(0).secsTo(segment->beginDate()) / 60;
        if (QList<qint64>{300, 0, 1100, 700, 100}.contains(minute))
            EXPECT_TRUE(segment->pointsCache().has_value()) << minute;
    }
    EXPECT_FALSE(damaged->pointsCache().has_value());
}

// The first match after an open reads the segments' stored points and decodes them: for every
// photo it gives what a run gave before, with the points decoded as they were stored, to the
// last bit (interpolated, nearest, exact, at a segment's edge, across a gap, between logs).
TEST_F(TrackMatchRunTest, AMatchAfterAnOpenGivesWhatOneBeforeGave)
{
    configuration->setMatchingLimitSecondsValue(900);
    configuration->setExtensionLimitSecondsValue(600);
    configuration->setMergingLimitSecondsValue(1200);
    configuration->setMagneticLimitSecondsValue(240);
    configuration->setMagneticLimitRatioValue(0.1);
    const auto segment = [](int from, int to, int step, double base) {
        QVariantList list;
        for (int m = from; m <= to; m += step) {
            QVariantMap point{{"timestamp", minutes(m)},
                              {"latitude", base + m * 0.001 + 1e-9 * (m % 7)},
                              {"longitude", 179.99 + (m % 3) * 0.01},
                              {"heading", double((m * 37) % 360)},
                              {"speed", 0.1 * m}};
            if (m % 4 != 1)
                point.insert("altitude", 400.3 + m);
            list.append(point);
        }
        return QVariantMap{{"beginDate", minutes(from)}, {"endDate", minutes(to)}, {"points", list}};
    };
    ASSERT_TRUE(TrackLog::trackLogFromProperties(
        {{"beginDate", minutes(0)}, {"endDate", minutes(200)},
         {"segments", QVariantList{segment(0, 60, 1, 46.0), segment(70, 130, 3, 46.5), segment(180, 200, 1, 47.0)}}},
        context()));
    ASSERT_TRUE(TrackLog::trackLogFromProperties(
        {{"beginDate", minutes(215)}, {"endDate", minutes(300)}, {"segments", QVariantList{segment(215, 300, 2, 48.0)}}},
        context()));
    fixture.save();

    const QStringList keys{"latitude", "longitude", "altitude", "speed", "heading"};
    QList<QDateTime> times;
    for (double m = -20; m <= 320; m += 0.37)
        times.append(minutes(m));
    for (int m : {0, 60, 61, 70, 130, 200, 215, 300})
        times.append(minutes(m));
    const auto matchAll = [&] { return matchEach(keys, times); };
    const QList<std::optional<QVariantMap>> before = matchAll();
    fixture.reopen();
    for (TrackSegment *s : fixture.all<TrackSegment>())
        ASSERT_FALSE(s->pointsCache().has_value());
    const QList<std::optional<QVariantMap>> after = matchAll();

    ASSERT_EQ(before.size(), after.size());
    int matched = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(times[i].toString(Qt::ISODateWithMs).toStdString());
        ASSERT_EQ(before[i].has_value(), after[i].has_value());
        if (!before[i])
            continue;
        ++matched;
        ASSERT_EQ(before[i]->keys(), after[i]->keys());
        for (const QString &key : before[i]->keys())
            EXPECT_TRUE(trackpointstest::sameValueBits(before[i]->value(key), after[i]->value(key))) << key.toStdString();
    }
    EXPECT_GT(matched, times.size() / 2);
}

// After an open, segments whose stored points are odd or damaged are read on the loader's threads
// like the others: a lone point, points without times and a segment without stored points match
// as they did before the open; damaged points match nothing, as before, and spoil no other
// segment's match.
TEST_F(TrackMatchRunTest, OddAndDamagedSegmentsMatchAfterAnOpenAsBefore)
{
    configuration->setExtensionLimitSecondsValue(600);
    QVariantList noTimes;
    for (int m = 0; m < 5; ++m)
        noTimes.append(QVariantMap{{"latitude", double(m)}, {"longitude", 5.0}});
    const auto segment = [](int from, int to, const QVariantList &list) {
        return QVariantMap{{"beginDate", minutes(from)}, {"endDate", minutes(to)}, {"points", list}};
    };
    TrackLog *log = TrackLog::trackLogFromProperties(
        {{"beginDate", minutes(0)},
         {"endDate", minutes(500)},
         {"segments", QVariantList{segment(0, 60, points(0, 60, 1.0)), segment(100, 100, points(100, 100, 2.0)),
                                   segment(200, 260, noTimes), segment(300, 360, points(300, 360, 3.0)),
                                   segment(400, 460, points(400, 460, 4.0)), segment(470, 480, {})}}},
        context());
    ASSERT_TRUE(log);
    for (TrackSegment *s : log->segments())
        if (s->beginDate() == minutes(300))
            s->setTrackPointArray(QByteArray("bplist00 not a property list"));
        else if (s->beginDate() == minutes(470))
            s->setTrackPointArray(QByteArray());
    fixture.save();

    QList<QDateTime> times;
    for (double m = -15; m <= 500; m += 2.5)
        times.append(minutes(m));
    const auto matchAll = [&] { return matchEach({"latitude", "longitude"}, times); };
    // Before the open the segments decode their points themselves.
    for (TrackSegment *s : fixture.all<TrackSegment>())
        s->setPointsCache(std::nullopt);
    const QList<std::optional<QVariantMap>> before = matchAll();
    fixture.reopen();
    const QList<std::optional<QVariantMap>> after = matchAll();
    ASSERT_EQ(before.size(), after.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(times[i].toString(Qt::ISODateWithMs).toStdString());
        ASSERT_EQ(before[i].has_value(), after[i].has_value());
        if (before[i])
            EXPECT_EQ(*before[i], *after[i]);
    }
    EXPECT_EQ(4.0, longitudeOf(after[times.indexOf(minutes(430))]));
    EXPECT_EQ(2.0, longitudeOf(after[times.indexOf(minutes(100))]));
    EXPECT_FALSE(after[times.indexOf(minutes(330))]); // the damaged points
}

// The run works out the columns and the order of the keys once for the keys it is given: other
// keys in a later call (fewer, reordered, one given twice, one no point carries) give what a
// fresh match gives for them.
TEST_F(TrackMatchRunTest, OtherKeysInALaterCallGiveWhatAFreshMatchGives)
{
    QVariantList list;
    for (int m = 0; m <= 60; ++m)
        list.append(QVariantMap{{"timestamp", minutes(m)}, {"latitude", double(m)}, {"longitude", 7.5},
                                {"altitude", 400.0 + m}, {"heading", double((m * 37) % 360)}});
    ASSERT_TRUE(TrackLog::trackLogFromProperties(
        {{"beginDate", minutes(0)}, {"endDate", minutes(60)},
         {"segments", QVariantList{QVariantMap{{"beginDate", minutes(0)}, {"endDate", minutes(60)}, {"points", list}}}}},
        context()));
    const QList<QStringList> keyLists{{"latitude", "longitude", "altitude", "speed", "heading"},
                                      {"heading", "latitude"},
                                      {"longitude", "latitude", "longitude"},
                                      {"speed", "latitude", "longitude"},
                                      {}};
    ZMTrackMatchRun run(context());
    for (int round = 0; round < 2; ++round)
        for (const QStringList &keys : keyLists)
            for (double minute : {12.0, 20.25, 33.5}) {
                SCOPED_TRACE(keys.join(',').toStdString() + " at " + std::to_string(minute));
                Error error;
                const auto values = run.locationValues(keys, minutes(minute), &error);
                const auto fresh = Matcher::trackLocationValuesWithKeys(keys, minutes(minute), context(), &error);
                EXPECT_FALSE(error);
                ASSERT_TRUE(values && fresh);
                EXPECT_EQ(values->keys(), fresh->keys());
                EXPECT_EQ(*values, *fresh);
                for (const QString &key : keys)
                    EXPECT_TRUE(values->contains(key) || key == "speed") << key.toStdString();
            }
}
