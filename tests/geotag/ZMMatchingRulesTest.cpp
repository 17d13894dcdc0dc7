// The matcher's rules on their own, without widgets: the limits acting together on a pair of
// track points, and the waypoint choice around the photo's time.
#include "geotag/ZMMatchingRules.h"
#include "geotag/ZMTrackCandidates.h"
#include "geotag/ZMTrackMatchRun.h"

// The rules and the run build without the widget kit (seen in builds without the precompiled
// header, which holds QtWidgets for every source).
#if !defined(ZM_PCH_IN_USE) && (defined(QWIDGET_H) || defined(QAPPLICATION_H) || defined(QDIALOG_H))
#error "the matcher's rules pull in QtWidgets"
#endif

#include <gtest/gtest.h>

#include <QTimeZone>

#include <cmath>

namespace {

// The origin for every time in these tests; `at` and `point` count seconds from it.
const QDateTime kNoon(QDate(2024, 6, 1), QTime(12, 0, 0), QTimeZone::utc());

// Negative seconds lie before noon. The conversion to qint64 drops whatever is below a
// millisecond.
QDateTime at(double seconds)
{
    return kNoon.addMSecs(qint64(seconds * 1000));
}

// The longitude is constant and only the latitude differs between points, so the resulting
// latitude shows directly which point was taken or how far between the two the photo fell.
QVariantMap point(double seconds, double latitude)
{
    return {{QStringLiteral("timestamp"), at(seconds)}, {QStringLiteral("latitude"), latitude},
            {QStringLiteral("longitude"), 8.0}};
}

} // namespace

TEST(ZMMatchingRulesTest, LimitsTogetherOnAPair)
{
    // With a ratio of 0.2 and a gap of 1200 s, a photo at 100 s is 100/1200, about 0.08, from the
    // first point and snaps to it; at 600 s it interpolates to 0.5. A 3600 s gap exceeds the 1800
    // s limit, so the nearer point wins at any place in it.
    struct Case
    {
        const char *what;
        double t1; // time of the second point (the first is at 0)
        double t;  // the photo's time
        double magneticSeconds, magneticRatio;
        // In seconds, 0 for no limit. One point within it is enough to interpolate: at 300 s in a
        // 1000 s gap the points are 300 and 700 s away, and a limit of 400 still gives 0.3.
        qint64 matchingLimit;
        double expected; // latitude: 0 first point, 1 second point, between interpolated, NaN none
    } const cases[] = {
        {"ratio decides before the seconds: near the start", 1200, 100, 1800, 0.2, 0, 0.0},
        {"ratio decides before the seconds: near the end", 1200, 1100, 1800, 0.2, 0, 1.0},
        {"neither limit reached: interpolated", 1200, 600, 1800, 0.2, 0, 0.5},
        {"long gap: nearer point although mid-way", 3600, 1700, 1800, 0.2, 0, 0.0},
        {"long gap: tie goes later", 3600, 1800, 1800, 0.2, 0, 1.0},
        {"nearest by ratio but beyond the matching limit", 1000, 150, 0, 0.2, 60, NAN},
        {"nearest by ratio within the matching limit", 1000, 150, 0, 0.2, 200, 0.0},
        {"nearest by seconds beyond the matching limit", 3600, 1000, 1800, 0, 600, NAN},
        {"interpolation with both points beyond the matching limit", 1000, 500, 0, 0, 100, NAN},
        {"interpolation with both points within the matching limit", 1000, 500, 0, 0, 600, 0.5},
        {"interpolation with one point within the matching limit", 1000, 300, 0, 0, 400, 0.3},
    };
    for (const Case &c : cases) {
        ZMMatchingRules::MatchingLimits limits;
        limits.magneticLimitSeconds = c.magneticSeconds;
        limits.magneticLimitRatio = c.magneticRatio;
        limits.matchingLimitSeconds = c.matchingLimit;
        // The earlier point comes first, with latitude 0, and the later one second, with latitude
        // 1.
        const QVariantList candidates{point(0, 0.0), point(c.t1, 1.0)};
        const auto values = ZMMatchingRules::locationValuesFromCandidates(
            candidates, at(c.t), {QStringLiteral("latitude"), QStringLiteral("longitude")}, limits);
        // NaN equals nothing, itself included, so the "no match" mark has to be tested with isnan.
        if (std::isnan(c.expected)) {
            EXPECT_FALSE(values) << c.what;
            continue;
        }
        // An ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(values) << c.what;
        EXPECT_NEAR(c.expected, values->value(QStringLiteral("latitude")).toDouble(), 1e-12) << c.what;
    }
}

TEST(ZMMatchingRulesTest, WayPointChoiceAroundThePhoto)
{
    using Choice = ZMMatchingRules::WayPointChoice;
    struct Case
    {
        const char *what;
        // A default QDateTime is invalid and stands for no waypoint on that side.
        QDateTime earlier, later;
        // The earlier one must be strictly nearer: 59.999 s against 60 s picks it, while 60 s
        // against 60 s goes to the later.
        Choice expected;
    } const cases[] = {
        {"earlier strictly nearer by a second", at(-59), at(60), Choice::Earlier},
        {"equally near: the later", at(-60), at(60), Choice::Later},
        {"earlier strictly nearer by a millisecond", at(-59.999), at(60), Choice::Earlier},
        {"later nearer", at(-61), at(60), Choice::Later},
        {"only an earlier one", at(-600), QDateTime(), Choice::Earlier},
        {"only a later one", QDateTime(), at(600), Choice::Later},
        {"none", QDateTime(), QDateTime(), Choice::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ZMMatchingRules::chooseWayPoint(c.earlier, c.later, at(0))) << c.what;
}
