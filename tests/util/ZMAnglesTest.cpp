// Boundary tests of the angle helpers: signed zeros, +-180, 360 and their multiples.
#include "util/ZMAngles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct AngleCase
{
    double input;
    double expected;
};

// Compares values and, for zeros, their signs.
void expectSameAngle(double expected, double actual, double input)
{
    EXPECT_DOUBLE_EQ(expected, actual) << "input " << input;
    // Zero and minus zero compare equal, so the check above accepts either one; only the sign bit
    // tells them apart.
    if (expected == 0.0) {
        EXPECT_EQ(std::signbit(expected), std::signbit(actual)) << "sign of zero for input " << input;
    }
}

} // namespace

TEST(ZMAnglesTest, NormalizeLongitudeFoldsIntoMinus180To180)
{
    // Both ends of the range are kept, and the input's sign decides which one is reached: 540
    // gives 180, but -540 gives -180. In the same way -360 gives minus zero. Otherwise whole turns
    // are taken off or added, as in 190 - 360 = -170.
    const AngleCase cases[] = {
        {0.0, 0.0},      {-0.0, -0.0},      {180.0, 180.0},   {-180.0, -180.0},
        {190.0, -170.0}, {-190.0, 170.0},   {360.0, 0.0},     {-360.0, -0.0},
        {540.0, 180.0},  {-540.0, -180.0},  {720.5, 0.5},     {179.999, 179.999},
        {181.0, -179.0}, {-181.0, 179.0},   {370.0, 10.0},    {-1e-300, -1e-300},
    };
    for (const AngleCase &c : cases)
        expectSameAngle(c.expected, ZMAngles::normalizeLongitude(c.input), c.input);
    // NaN is not equal even to itself, so it needs isnan. An infinite input has no direction and
    // gives NaN as well.
    EXPECT_TRUE(std::isnan(ZMAngles::normalizeLongitude(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(ZMAngles::normalizeLongitude(std::numeric_limits<double>::infinity())));
}

TEST(ZMAnglesTest, NormalizeHeadingFoldsInto0To360)
{
    // Here 0 belongs to the range and 360 does not, and zero must be positive even for an input of
    // -0.0 or -360, unlike with longitudes.
    const AngleCase cases[] = {
        {0.0, 0.0},     {-0.0, 0.0},     {360.0, 0.0},   {-360.0, 0.0},  {720.0, 0.0},
        {359.5, 359.5}, {-10.0, 350.0},  {370.0, 10.0},  {180.0, 180.0}, {-180.0, 180.0},
        // -1e-20 + 360 rounds to 360, which is outside 0..360 and must fold to 0.
        {-1e-20, 0.0},
    };
    for (const AngleCase &c : cases)
        expectSameAngle(c.expected, ZMAngles::normalizeHeading(c.input), c.input);
    EXPECT_TRUE(std::isnan(ZMAngles::normalizeHeading(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ZMAnglesTest, ShortestDifferenceGoesTheShortWay)
{
    struct Case
    {
        // The result is "to" minus "from", folded: -179.9 - 179.9 = -359.8, plus 360 is 0.2. At
        // exactly half a turn both ways are equally long and the sign of the plain difference
        // stays, so 0 to -180 gives -180.
        double from, to, expected;
    } const cases[] = {
        {179.9, -179.9, 0.2},  {-179.9, 179.9, -0.2}, {350.0, 10.0, 20.0}, {10.0, 350.0, -20.0},
        {0.0, 180.0, 180.0},   {0.0, -180.0, -180.0}, {-180.0, 180.0, 0.0}, {90.0, 90.0, 0.0},
        {-90.0, 100.0, -170.0},
    };
    // A tolerance is needed because values such as 179.9 have no exact binary form, so the folded
    // difference is not precisely 0.2.
    for (const Case &c : cases)
        EXPECT_NEAR(c.expected, ZMAngles::shortestDifference(c.from, c.to), 1e-12)
            << c.from << " -> " << c.to;
}

TEST(ZMAnglesTest, InterpolationCrossesTheAntimeridianAndNorth)
{
    // Half-way between 179.9 and -179.9 is the antimeridian, not the prime meridian.
    // 180 itself is not folded to -180.
    EXPECT_DOUBLE_EQ(180.0, ZMAngles::interpolateLongitude(179.9, -179.9, 0.5));
    // Going west, the same meridian is reached from the negative side and keeps that sign: -179.9
    // - 0.1 = -180.
    EXPECT_DOUBLE_EQ(-180.0, ZMAngles::interpolateLongitude(-179.9, 179.9, 0.5));
    EXPECT_NEAR(179.95, ZMAngles::interpolateLongitude(179.9, -179.9, 0.25), 1e-9);
    // Three quarters of the 0.2 degree step gives 180.05, which is past the antimeridian and folds
    // to -179.95.
    EXPECT_NEAR(-179.95, ZMAngles::interpolateLongitude(179.9, -179.9, 0.75), 1e-9);
    EXPECT_DOUBLE_EQ(10.0, ZMAngles::interpolateLongitude(0.0, 20.0, 0.5));
    EXPECT_DOUBLE_EQ(179.9, ZMAngles::interpolateLongitude(179.9, -179.9, 0.0));
    EXPECT_NEAR(-179.9, ZMAngles::interpolateLongitude(179.9, -179.9, 1.0), 1e-9);

    // Headings 350 and 10 meet at north, which is 0, never 360.
    EXPECT_DOUBLE_EQ(0.0, ZMAngles::interpolateHeading(350.0, 10.0, 0.5));
    // The way from 350 to 10 is +20, so a quarter of it adds 5. In the opposite direction it is
    // -20, and a quarter takes 5 off 10.
    EXPECT_DOUBLE_EQ(355.0, ZMAngles::interpolateHeading(350.0, 10.0, 0.25));
    EXPECT_DOUBLE_EQ(5.0, ZMAngles::interpolateHeading(10.0, 350.0, 0.25));
    EXPECT_DOUBLE_EQ(90.0, ZMAngles::interpolateHeading(80.0, 100.0, 0.5));
}

TEST(ZMAnglesTest, ExtendedPrecisionFollowsTheSameRules)
{
    // The L suffix selects long double arguments. These cases repeat the boundary rules above,
    // including the kept ends of the longitude range and the positive zero for headings.
    EXPECT_EQ(-170.0L, ZMAngles::normalizeLongitude(190.0L));
    EXPECT_EQ(180.0L, ZMAngles::normalizeLongitude(540.0L));
    EXPECT_EQ(-180.0L, ZMAngles::normalizeLongitude(-180.0L));
    EXPECT_EQ(0.0L, ZMAngles::normalizeHeading(360.0L));
    EXPECT_FALSE(std::signbit(ZMAngles::normalizeHeading(-0.0L)));
    EXPECT_EQ(350.0L, ZMAngles::normalizeHeading(-10.0L));
    EXPECT_EQ(-20.0L, ZMAngles::shortestDifference(10.0L, 350.0L));
    EXPECT_EQ(180.0L, ZMAngles::interpolateLongitude(179.9L, -179.9L, 0.5L));
    EXPECT_EQ(0.0L, ZMAngles::interpolateHeading(350.0L, 10.0L, 0.5L));
}
