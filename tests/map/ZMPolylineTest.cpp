// Nearest point of a timed track line, with the time the track passed there.
#include "map/ZMPolyline.h"
#include "model/ZMTrackPoints.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

namespace {

const QDateTime kTen(QDate(2024, 6, 1), QTime(10, 0, 0), QTimeZone::utc());

QDateTime at(int seconds)
{
    return kTen.addSecs(seconds);
}

// A line along the equator, one vertex every 0.001 degrees, ten seconds apart.
ZMPolyline equatorLine(int vertices)
{
    QList<LocationCoordinate2D> coordinates;
    QList<QDateTime> times;
    for (int i = 0; i < vertices; ++i) {
        coordinates.append(LocationCoordinate2D{0.0, 0.001 * i});
        times.append(at(10 * i));
    }
    ZMPolyline line = ZMPolyline::polylineWithCoordinates(coordinates);
    line.setTrackSegmentTimestamps(times);
    return line;
}

MapPoint mapPoint(double latitude, double longitude)
{
    return MapGeometry::mapPointForCoordinate(LocationCoordinate2D{latitude, longitude});
}

// Exactly representable map points near the middle of the world, offset by small integers.
MapPoint grid(double dx, double dy)
{
    return MapPoint{134217728.0 + dx, 134217728.0 + dy};
}

} // namespace

TEST(ZMPolylineTest, HalfWayBetweenTwoVerticesIsHalfWayInTime)
{
    const ZMPolyline line = equatorLine(3);
    MapPoint closest;
    double distance = -1;
    QDateTime time;
    // Slightly north of the middle of the first segment.
    const MapPoint middle = mapPoint(0.0, 0.0005);
    ASSERT_TRUE(line.closestPoint(&closest, MapPoint{middle.x, middle.y - 40.0}, &distance, &time));
    EXPECT_EQ(at(5), time);
    EXPECT_NEAR(middle.x, closest.x, 1e-6);
    EXPECT_NEAR(middle.y, closest.y, 1e-6);
    EXPECT_NEAR(40.0, distance, 1e-6); // in map points, not metres
}

TEST(ZMPolylineTest, TimeFollowsGroundDistanceNotMapDistance)
{
    // Along a meridian between 60 and 70 degrees north, half-way on the ground is 65 degrees;
    // the half-way map point lies further north, where Mercator stretches the map.
    ZMPolyline line = ZMPolyline::polylineWithCoordinates({{60.0, 10.0}, {70.0, 10.0}});
    line.setTrackSegmentTimestamps({at(0), at(10)});
    QDateTime time;
    ASSERT_TRUE(line.closestPoint(nullptr, mapPoint(65.0, 10.0), nullptr, &time));
    EXPECT_NEAR(5000, kTen.msecsTo(time), 1);

    const MapPoint a = mapPoint(60.0, 10.0);
    const MapPoint b = mapPoint(70.0, 10.0);
    ASSERT_TRUE(line.closestPoint(nullptr, MapPoint{(a.x + b.x) / 2, (a.y + b.y) / 2}, nullptr, &time));
    EXPECT_GT(kTen.msecsTo(time), 5100);
}

TEST(ZMPolylineTest, BeyondTheEndsTakesTheEndVertex)
{
    const ZMPolyline line = equatorLine(3);
    struct Case
    {
        MapPoint query;
        int vertex;
    } const cases[] = {
        {mapPoint(0.0, -0.01), 0},
        {mapPoint(0.0005, -0.0002), 0},
        {mapPoint(0.0, 0.05), 2},
        {mapPoint(-0.001, 0.0021), 2},
        {mapPoint(0.0, 0.002), 2},
    };
    for (const Case &c : cases) {
        MapPoint closest;
        QDateTime time;
        ASSERT_TRUE(line.closestPoint(&closest, c.query, nullptr, &time));
        EXPECT_EQ(line.points()[c.vertex], closest);
        EXPECT_EQ(at(10 * c.vertex), time);
    }
}

TEST(ZMPolylineTest, LinesWithoutTimedSegmentsNeverMatch)
{
    const MapPoint query = mapPoint(0.0, 0.0005);
    ZMPolyline shorter = equatorLine(3);
    shorter.setTrackSegmentTimestamps({at(0), at(10)});
    ZMPolyline longer = equatorLine(3);
    longer.setTrackSegmentTimestamps({at(0), at(10), at(20), at(30)});
    ZMPolyline untimed = equatorLine(3);
    untimed.setTrackSegmentTimestamps({at(0), QDateTime(), at(20)});
    ZMPolyline single = equatorLine(1);
    ZMPolyline repeated(QList<MapPoint>{grid(0, 0), grid(0, 0), grid(0, 0)});
    repeated.setTrackSegmentTimestamps({at(0), at(10), at(20)});
    const ZMPolyline *const lines[] = {&shorter, &longer, &untimed, &single, &repeated};
    const ZMPolyline empty;

    for (const ZMPolyline *line : lines) {
        // Nothing is written when there is no answer.
        MapPoint closest{-1, -1};
        double distance = -1;
        QDateTime time = at(999);
        EXPECT_FALSE(line->closestPoint(&closest, query, &distance, &time));
        EXPECT_EQ((MapPoint{-1, -1}), closest);
        EXPECT_EQ(-1, distance);
        EXPECT_EQ(at(999), time);
        EXPECT_FALSE(line->closestPoint(nullptr, query, nullptr, nullptr));
    }
    EXPECT_FALSE(empty.closestPoint(nullptr, query, nullptr, nullptr));
}

TEST(ZMPolylineTest, SkipsUntimedAndZeroLengthSegmentsAndPrefersTheEarlierOnTies)
{
    // Segment 0: bottom edge, segment 1 (nearest, but one end has no time), segment 2 repeats a
    // vertex, segment 3: top edge.
    ZMPolyline line(QList<MapPoint>{grid(0, 0), grid(100, 0), grid(50, 50), grid(50, 100), grid(50, 100), grid(0, 100),
                                    grid(100, 100)});
    line.setTrackSegmentTimestamps({at(0), at(10), QDateTime(), at(30), at(40), at(50), at(60)});

    MapPoint closest;
    double distance = 0;
    QDateTime time;
    // Nearest to the untimed segment (1-2); the next nearest timed one answers.
    ASSERT_TRUE(line.closestPoint(&closest, grid(60, 45), &distance, &time));
    EXPECT_EQ(grid(60, 0), closest);
    EXPECT_DOUBLE_EQ(45.0, distance);
    EXPECT_EQ(kTen.addMSecs(6000), time);

    // Exactly between the bottom (segment 0) and the top (segment 5): the earlier one wins.
    ASSERT_TRUE(line.closestPoint(&closest, grid(20, 50), &distance, &time));
    EXPECT_EQ(grid(20, 0), closest);
    EXPECT_DOUBLE_EQ(50.0, distance);
    EXPECT_EQ(kTen.addMSecs(2000), time);

    // Near the repeated vertex (50, 100): the zero-length segment is skipped, a real one answers.
    ASSERT_TRUE(line.closestPoint(&closest, grid(50, 104), &distance, &time));
    EXPECT_DOUBLE_EQ(4.0, distance);
    EXPECT_EQ(grid(50, 100), closest);
}

TEST(ZMPolylineTest, KeepsItsReference)
{
    ZMPolyline line = equatorLine(2);
    EXPECT_FALSE(line.reference().isValid());
    line.setReference(QStringLiteral("x-coredata://store/TrackSegment/p7"));
    EXPECT_EQ(QStringLiteral("x-coredata://store/TrackSegment/p7"), line.reference().toString());
    EXPECT_EQ(2, line.pointCount());
    EXPECT_EQ(2, line.trackSegmentTimestamps().size());
}

// A segment's line reads its vertices from the points: one for every point with two numbers for
// a valid coordinate (also numbers given as text or integers), none for the others, wherever they
// stand; each vertex with its point's time. It answers as a line made of those coordinates and
// times does.
TEST(ZMPolylineTest, ATrackLineHasAVertexForEveryPointWithAValidCoordinate)
{
    const QVariantMap skipped{{"latitude", 95.0}, {"longitude", 7.0}, {"timestamp", at(0)}};
    const struct
    {
        const char *name;
        QVariantList points;
        QList<LocationCoordinate2D> vertices;
        QList<QDateTime> times;
    } cases[] = {
        {"no points", {}, {}, {}},
        {"every point",
         {QVariantMap{{"latitude", 46.0}, {"longitude", 7.0}, {"timestamp", at(0)}},
          QVariantMap{{"latitude", 46.001}, {"longitude", 7.001}, {"timestamp", at(10)}},
          QVariantMap{{"latitude", 46.002}, {"longitude", 7.0}}},
         {{46.0, 7.0}, {46.001, 7.001}, {46.002, 7.0}},
         {at(0), at(10), QDateTime()}},
        {"the first and others left out",
         {skipped, QVariantMap{{"latitude", 46.0}, {"longitude", 7.0}, {"timestamp", at(10)}},
          QVariantMap{{"latitude", 46.001}, {"timestamp", at(20)}},
          QVariantMap{{"latitude", QStringLiteral("46.002")}, {"longitude", qint64(7)}, {"timestamp", at(30)}},
          QVariantMap{{"latitude", QStringLiteral("north")}, {"longitude", 7.0}, {"timestamp", at(40)}},
          QVariantMap{{"latitude", 46.003}, {"longitude", 7.003}, {"timestamp", at(50)}}, skipped},
         {{46.0, 7.0}, {46.002, 7.0}, {46.003, 7.003}},
         {at(10), at(30), at(50)}},
        {"the last left out",
         {QVariantMap{{"latitude", 46.0}, {"longitude", 7.0}, {"timestamp", at(0)}},
          QVariantMap{{"latitude", 46.001}, {"longitude", 7.001}, {"timestamp", at(10)}}, skipped},
         {{46.0, 7.0}, {46.001, 7.001}},
         {at(0), at(10)}},
        {"none valid", {skipped, QVariantMap{{"longitude", 7.0}}}, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ZMPolyline line = ZMPolyline::trackLine(ZMTrackPoints::fromList(c.points));
        ZMPolyline expected = ZMPolyline::polylineWithCoordinates(c.vertices);
        expected.setTrackSegmentTimestamps(c.times);
        ASSERT_EQ(line.pointCount(), c.vertices.size());
        EXPECT_EQ(line.points(), expected.points());
        EXPECT_EQ(line.trackSegmentTimestamps(), c.times);
        for (qsizetype i = 0; i < line.pointCount(); ++i) {
            EXPECT_EQ(line.coordinateAt(i), c.vertices[i]);
            EXPECT_EQ(line.pointAt(i), expected.points()[i]);
        }
        for (const MapPoint &to : {mapPoint(46.0005, 7.0009), mapPoint(46.0, 6.0), mapPoint(46.0025, 7.002)}) {
            MapPoint point, expectedPoint;
            double distance = -1, expectedDistance = -2;
            QDateTime time, expectedTime;
            const bool found = line.closestPoint(&point, to, &distance, &time);
            EXPECT_EQ(found, expected.closestPoint(&expectedPoint, to, &expectedDistance, &expectedTime));
            if (!found)
                continue;
            EXPECT_EQ(point, expectedPoint);
            EXPECT_EQ(distance, expectedDistance);
            EXPECT_EQ(time, expectedTime);
        }
    }
}

// A long segment's points are looked over on several threads: the same vertices, in order, as on
// one thread, with points left out (a latitude out of range, a longitude missing, a latitude
// given as a word) at the first point, on either side of where two slices of the work meet, at
// the last point, all but one, and all.
TEST(ZMPolylineTest, ALongTrackLineHasTheSameVerticesOnSeveralThreads)
{
    constexpr int kSlice = 65536;
    constexpr int count = 2 * kSlice + 100;
    const struct
    {
        const char *name;
        std::function<bool(int)> leftOut;
    } cases[] = {
        {"every point", [](int) { return false; }},
        {"the first", [](int i) { return i == 0; }},
        {"where slices meet", [](int i) { return i == kSlice - 1 || i == kSlice || i == 2 * kSlice; }},
        {"the last", [](int i) { return i == count - 1; }},
        {"all but one", [](int i) { return i != kSlice + 3; }},
        {"every third", [](int i) { return i % 3 == 1; }},
        {"all", [](int) { return true; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZMTrackPointsBuilder builder(count);
        QList<LocationCoordinate2D> vertices;
        for (int i = 0; i < count; ++i) {
            const LocationCoordinate2D coordinate{46.0 + 1e-5 * (i % 100), 7.0 + 2e-5 * i};
            if (!c.leftOut(i)) {
                builder.addReal(QStringLiteral("latitude"), coordinate.latitude);
                builder.addReal(QStringLiteral("longitude"), coordinate.longitude);
                vertices.append(coordinate);
            } else if (i % 3 == 0) {
                builder.addReal(QStringLiteral("latitude"), 91.0);
                builder.addReal(QStringLiteral("longitude"), coordinate.longitude);
            } else if (i % 3 == 1) {
                builder.addReal(QStringLiteral("latitude"), coordinate.latitude);
            } else {
                builder.addString(QStringLiteral("latitude"), QStringLiteral("north"));
                builder.addReal(QStringLiteral("longitude"), coordinate.longitude);
            }
            builder.addDate(QStringLiteral("timestamp"), kTen.toMSecsSinceEpoch() + 1000 * i);
            builder.endPoint();
        }
        const ZMTrackPoints points = builder.finish();
        const ZMPolyline onOne = ZMPolyline::trackLine(points);
        const ZMPolyline onSeveral = ZMPolyline::trackLine(points, 4);
        ASSERT_EQ(onOne.pointCount(), vertices.size());
        ASSERT_EQ(onSeveral.pointCount(), vertices.size());
        int unlike = 0;
        for (qsizetype i = 0; i < vertices.size(); ++i)
            unlike += onOne.coordinateAt(i) != vertices[i] || onSeveral.coordinateAt(i) != vertices[i];
        EXPECT_EQ(unlike, 0);
        EXPECT_EQ(onSeveral.trackSegmentTimestamps(), onOne.trackSegmentTimestamps());
    }
}
