// The matcher's work on candidate track points: exact hits, bracketing, the take-nearest rules,
// interpolation (antimeridian, north, decimals) and the waypoint choice.
#include "geotag/ZMImageGeocodingSheetViewController.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <limits>
#include <random>
#include <vector>

using Matcher = ZMImageGeocodingSheetViewController;

namespace {

const QDateTime kTen(QDate(2024, 6, 1), QTime(10, 0, 0), QTimeZone::utc());

QDateTime at(double seconds)
{
    return kTen.addMSecs(qint64(seconds * 1000));
}

QVariantMap point(double seconds, double latitude, double longitude, QVariantMap extra = {})
{
    extra.insert(QStringLiteral("timestamp"), at(seconds));
    extra.insert(QStringLiteral("latitude"), latitude);
    extra.insert(QStringLiteral("longitude"), longitude);
    return extra;
}

const QStringList kPosition{QStringLiteral("latitude"), QStringLiteral("longitude")};

Matcher::MatchingLimits noLimits()
{
    Matcher::MatchingLimits limits;
    limits.magneticLimitSeconds = 0;
    limits.magneticLimitRatio = 0;
    limits.matchingLimitSeconds = 0;
    return limits;
}

double number(const std::optional<QVariantMap> &values, const char *key)
{
    return values ? values->value(QString::fromLatin1(key)).toDouble() : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

TEST(ZMTrackMatchingTest, SupportedKeys)
{
    EXPECT_EQ((QSet<QString>{"latitude", "longitude", "altitude", "speed", "heading"}), Matcher::supportedValueKeys());
}

TEST(ZMTrackMatchingTest, ExactPointTimeTakesThatPointUnchanged)
{
    const QVariantList candidates{point(0, 47.0, 8.0, {{"altitude", 400.5}, {"name", QStringLiteral("start")}}),
                                  point(10, 47.1, 8.1), point(20, 47.2, 8.2, {{"altitude", 420.0}})};
    const QStringList keys{"latitude", "longitude", "altitude", "name"};
    const auto first = Matcher::locationValuesFromCandidates(candidates, at(0), keys, noLimits());
    ASSERT_TRUE(first);
    EXPECT_EQ(47.0, first->value("latitude").toDouble());
    EXPECT_EQ(400.5, first->value("altitude").toDouble());
    EXPECT_EQ(QStringLiteral("start"), first->value("name").toString()); // non-numeric values too

    // The last point: a key it lacks is there as the null marker, so that applying it clears.
    const auto last = Matcher::locationValuesFromCandidates(candidates, at(20), keys, noLimits());
    ASSERT_TRUE(last);
    EXPECT_EQ(4, last->size());
    EXPECT_TRUE(last->contains("name"));
    EXPECT_FALSE(last->value("name").isValid());
    EXPECT_EQ(420.0, last->value("altitude").toDouble());

    EXPECT_FALSE(Matcher::locationValuesFromCandidates({}, at(0), keys, noLimits()));
}

// Before: a photo exactly on a middle point was interpolated with ratio 1 from the pair around
// it, so a value the earlier point lacks (altitude, a text) was dropped.
TEST(ZMTrackMatchingTest, ExactMiddlePointTakesThatPointUnchanged)
{
    const QStringList keys{"latitude", "longitude", "altitude", "name"};
    const QVariantMap middle = point(10, 47.1, 8.1, {{"altitude", 410.25}, {"name", QStringLiteral("bridge")}});
    struct Case
    {
        const char *what;
        QVariantList candidates;
    };
    const Case cases[] = {
        {"three points", {point(0, 47.0, 8.0), middle, point(20, 47.2, 8.2)}},
        {"many points", {point(0, 47.0, 8.0), point(5, 47.05, 8.05), middle, point(15, 47.15, 8.15),
                         point(20, 47.2, 8.2)}},
        {"a point without a time before it", {point(0, 47.0, 8.0), QVariantMap{{"latitude", 1.0}}, middle,
                                              point(20, 47.2, 8.2)}},
    };
    for (const Case &c : cases) {
        const auto values = Matcher::locationValuesFromCandidates(c.candidates, at(10), keys, noLimits());
        ASSERT_TRUE(values) << c.what;
        EXPECT_EQ(47.1, values->value("latitude").toDouble()) << c.what;
        EXPECT_EQ(410.25, values->value("altitude").toDouble()) << c.what;
        EXPECT_EQ(QStringLiteral("bridge"), values->value("name").toString()) << c.what;
    }
}

TEST(ZMTrackMatchingTest, InterpolatesTheShortWayAndInDecimals)
{
    struct Case
    {
        const char *key;
        double a, b, ratio, expected;
    } const cases[] = {
        {"longitude", 179.9, -179.9, 0.5, 180.0},   // across the antimeridian; 180 stays 180
        {"longitude", 179.9, -179.9, 0.25, 179.95},
        {"longitude", 179.9, -179.9, 0.75, -179.95},
        {"longitude", 8.1, 8.3, 0.5, 8.2},
        {"heading", 350.0, 10.0, 0.5, 0.0},         // north is 0, not 360
        {"heading", 10.0, 350.0, 0.75, 355.0},
        {"latitude", -0.1, 0.1, 0.5, 0.0},
        {"altitude", 100.1, 100.3, 0.5, 100.2},     // decimals stay the decimals they were
        {"speed", 1.1, 2.2, 0.1, 1.21},
        {"ambientTemperature", -3.5, 2.5, 0.25, -2.0},
    };
    for (const Case &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        const QVariantMap values =
            Matcher::interpolatedValues({{key, c.a}}, {{key, c.b}}, c.ratio, {key});
        ASSERT_TRUE(values.contains(key)) << c.key;
        EXPECT_EQ(c.expected, values.value(key).toDouble()) << c.key << " " << c.a << " -> " << c.b;
    }

    // Only keys with numbers at both points; missing, null or text values drop the key.
    const QVariantMap p0{{"altitude", 10.0}, {"speed", 3.0}, {"heading", QVariant()}, {"name", "x"}};
    const QVariantMap p1{{"altitude", 20.0}, {"heading", 90.0}, {"name", "y"}};
    const QVariantMap values =
        Matcher::interpolatedValues(p0, p1, 0.5, {"altitude", "speed", "heading", "name", "latitude"});
    EXPECT_EQ((QVariantMap{{"altitude", 15.0}}), values);
}

TEST(ZMTrackMatchingTest, InterpolatesBetweenBracketingPoints)
{
    QVariantList candidates;
    for (int i = 0; i <= 10; ++i)
        candidates.append(point(10 * i, 47.0 + 0.01 * i, 8.0));
    for (double t : {1.0, 15.0, 49.0, 50.5, 99.0}) {
        const auto values = Matcher::locationValuesFromCandidates(candidates, at(t), kPosition, noLimits());
        ASSERT_TRUE(values) << t;
        EXPECT_NEAR(47.0 + 0.001 * t, number(values, "latitude"), 1e-12) << t;
        EXPECT_EQ(8.0, number(values, "longitude")) << t;
    }
}

TEST(ZMTrackMatchingTest, BisectionStepsOverPointsWithoutTime)
{
    // Times 0, 10, ..., 100, with points 3, 4 and 5 untimed (the track has positions there).
    QVariantList candidates;
    for (int i = 0; i <= 10; ++i) {
        QVariantMap p = point(10 * i, i, 0);
        if (i >= 3 && i <= 5)
            p.remove("timestamp");
        candidates.append(p);
    }
    struct Case
    {
        double t;
        qsizetype lower, upper;
    } const cases[] = {{1, 0, 1}, {25, 2, 6}, {52, 2, 6}, {60, 2, 6}, {61, 6, 7}, {99, 9, 10}, {12, 1, 2}};
    for (const Case &c : cases) {
        const auto [lower, upper] = Matcher::bracketingIndexes(candidates, at(c.t));
        EXPECT_EQ(c.lower, lower) << c.t;
        EXPECT_EQ(c.upper, upper) << c.t;
    }
    // Before, the search could stop on an untimed point and the photo found no match at all.
    const auto values = Matcher::locationValuesFromCandidates(candidates, at(52), kPosition, noLimits());
    ASSERT_TRUE(values);
    EXPECT_NEAR(2.0 + 4.0 * (52.0 - 20.0) / 40.0, number(values, "latitude"), 1e-12);

    // Every time between timed points is bracketed by them, whatever the gaps.
    for (double t = 0.5; t < 100; t += 0.5) {
        const auto [lower, upper] = Matcher::bracketingIndexes(candidates, at(t));
        ASSERT_LT(lower, upper);
        const QDateTime low = candidates[lower].toMap().value("timestamp").toDateTime();
        const QDateTime high = candidates[upper].toMap().value("timestamp").toDateTime();
        ASSERT_TRUE(low.isValid() && high.isValid()) << t;
        EXPECT_LT(low, at(t)) << t;
        EXPECT_GE(high, at(t)) << t;
    }
}

TEST(ZMTrackMatchingTest, OrderedTimesGiveTheBisectionsPair)
{
    // Fully timed points in order are searched by guessing from the times; the pair found must be
    // the one the plain bisection finds, also with repeated times, uneven gaps and times outside.
    auto bisection = [](const std::vector<qint64> &times, qint64 t) {
        qsizetype lower = 0;
        qsizetype upper = qsizetype(times.size()) - 1;
        while (upper - lower > 1) {
            const qsizetype probe = (lower + upper) / 2;
            (times[size_t(probe)] < t ? lower : upper) = probe;
        }
        return std::pair{lower, upper};
    };
    std::mt19937 random(20261214u);
    std::uniform_int_distribution<int> size(3, 400);
    std::uniform_int_distribution<int> step(0, 9);
    for (int round = 0; round < 100; ++round) {
        std::vector<qint64> times;
        QVariantList candidates;
        qint64 time = 0;
        const int count = size(random);
        for (int i = 0; i < count; ++i) {
            // Mostly a steady second, with repeats (0) and the odd long jump (9).
            const int kind = step(random);
            time += kind == 0 ? 0 : (kind == 9 ? 3600 : 1);
            times.push_back(time * 1000);
            candidates.append(point(double(time), 47.0, 8.0));
        }
        // Each point's time, just before and just after it, and times outside the points.
        std::vector<qint64> probes{-2000, time * 1000 + 2000};
        for (qint64 pointTime : times)
            probes.insert(probes.end(), {pointTime - 1, pointTime, pointTime + 1, pointTime + 500});
        for (qint64 t : probes) {
            const auto [lower, upper] = Matcher::bracketingIndexes(candidates, kTen.addMSecs(t));
            const auto expected = bisection(times, t);
            ASSERT_EQ(expected.first, lower) << "round " << round << ", t " << t;
            ASSERT_EQ(expected.second, upper) << "round " << round << ", t " << t;
        }
    }
}

TEST(ZMTrackMatchingTest, TakeNearestAndMatchingLimits)
{
    struct Case
    {
        const char *what;
        double t1;        // time of the second point (the first is at 0)
        double t;         // the photo's time
        double magneticSeconds, magneticRatio;
        qint64 matchingLimit;
        // expected latitude: 0 = first point, 1 = second point, between = interpolated, NaN = none
        double expected;
    } const cases[] = {
        {"45 minutes apart: nearer point", 2700, 600, 1800, 0, 0, 0.0},
        {"45 minutes apart: later nearer", 2700, 2000, 1800, 0, 0, 1.0},
        {"45 minutes apart: tie goes later", 2700, 1350, 1800, 0, 0, 1.0},
        {"20 minutes apart: interpolated", 1200, 600, 1800, 0, 0, 0.5},
        {"exactly at the magnetic limit", 1800, 600, 1800, 0, 0, 0.0},
        {"ratio 0.1 at 5 %", 100, 5, 0, 0.1, 0, 0.0},
        {"ratio 0.1 at 95 %", 100, 95, 0, 0.1, 0, 1.0},
        {"ratio 0.1 at 50 %", 100, 50, 0, 0.1, 0, 0.5},
        {"ratio 0.1 at exactly 10 %", 100, 10, 0, 0.1, 0, 0.0},
        {"matching 60: 90 s and 200 s away", 290, 90, 0, 0, 60, NAN},
        {"matching 60: 50 s after the first", 290, 50, 0, 0, 60, 50.0 / 290.0},
        {"matching 60: 50 s before the second", 290, 240, 0, 0, 60, 240.0 / 290.0},
        {"matching 60 with nearest 61 s away", 2700, 61, 1800, 0, 60, NAN},
        {"matching 60 with nearest 59 s away", 2700, 59, 1800, 0, 60, 0.0},
        {"matching 60 with nearest exactly 60 s away", 2700, 60, 1800, 0, 60, NAN},
    };
    for (const Case &c : cases) {
        Matcher::MatchingLimits limits = noLimits();
        limits.magneticLimitSeconds = c.magneticSeconds;
        limits.magneticLimitRatio = c.magneticRatio;
        limits.matchingLimitSeconds = c.matchingLimit;
        const QVariantList candidates{point(0, 0.0, 8.0), point(c.t1, 1.0, 8.0)};
        const auto values = Matcher::locationValuesFromCandidates(candidates, at(c.t), kPosition, limits);
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(values) << c.what;
            continue;
        }
        ASSERT_TRUE(values) << c.what;
        EXPECT_NEAR(c.expected, number(values, "latitude"), 1e-12) << c.what;
    }
}

TEST(ZMTrackMatchingTest, LoneCandidateAtASegmentEdge)
{
    // A photo 4 minutes after the last point of a log gets that point's position.
    const QVariantList lone{point(0, 47.0, 8.0, {{"altitude", 400.0}})};
    const QStringList keys{"latitude", "longitude", "altitude"};
    const auto values = Matcher::locationValuesFromCandidates(lone, at(240), keys, noLimits());
    ASSERT_TRUE(values);
    EXPECT_EQ(47.0, number(values, "latitude"));
    EXPECT_EQ(400.0, number(values, "altitude"));
    // Also before it, with the take-nearest ratio on.
    Matcher::MatchingLimits limits = noLimits();
    limits.magneticLimitRatio = 0.1;
    EXPECT_EQ(47.0, number(Matcher::locationValuesFromCandidates(lone, at(-240), keys, limits), "latitude"));
    // A matching limit counts the time either way: 4 minutes before the point is too far for 60 s.
    limits.matchingLimitSeconds = 60;
    EXPECT_FALSE(Matcher::locationValuesFromCandidates(lone, at(-240), keys, limits));
    // A pair whose end has no time gives nothing to measure from.
    QVariantMap untimed = point(10, 1, 1);
    untimed.remove("timestamp");
    EXPECT_FALSE(Matcher::locationValuesFromCandidates({point(0, 0, 0), untimed}, at(5), keys, noLimits()));
}

TEST(ZMTrackMatchingTest, NearestWaypointChoice)
{
    using Choice = Matcher::WayPointChoice;
    const QDateTime t = at(0);
    EXPECT_EQ(Choice::Later, Matcher::chooseWayPoint(at(-180), at(180), t));   // tie: the later
    EXPECT_EQ(Choice::Earlier, Matcher::chooseWayPoint(at(-120), at(180), t));
    EXPECT_EQ(Choice::Later, Matcher::chooseWayPoint(at(-200), at(180), t));
    EXPECT_EQ(Choice::Earlier, Matcher::chooseWayPoint(at(-600), QDateTime(), t));
    EXPECT_EQ(Choice::Later, Matcher::chooseWayPoint(QDateTime(), at(600), t));
    EXPECT_EQ(Choice::None, Matcher::chooseWayPoint(QDateTime(), QDateTime(), t));
}
