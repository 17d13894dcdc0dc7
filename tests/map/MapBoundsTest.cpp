// The four-edge map area: which stored lists make bounds, crossing the 180th meridian, unions,
// containment, the stored list read back exactly, and the region a map view shows.
#include "map/MapBounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Pins down the rules of MapBounds, whose edges are given in the order south, west, north, east. A
// stored list passes through fromVariantList, which gives nothing for unusable input, and
// toVariantList gives it back unchanged. A west edge greater than the east one is valid and means
// an area across the 180th meridian. Containment, unions and the conversion to and from a centre
// with a span all have to respect that, and most checks run from tables of cases.
TEST(MapBoundsTest, OnlyFourFiniteNumbersWithinTheLatitudesMakeBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        QVariant value;
        bool valid;
    };
    // South may equal north but not exceed it, while west and east may stand in either order and
    // go beyond 180. Text and flags are refused even where QVariant could convert them to a
    // number.
    const Case cases[] = {
        {"plain", QVariantList{46.0, 6.0, 47.0, 7.0}, true},
        {"whole numbers", QVariantList{46, 6, 47, 7}, true},
        {"a line of latitude", QVariantList{46.0, 6.0, 46.0, 7.0}, true},
        {"the poles", QVariantList{-90.0, -180.0, 90.0, 180.0}, true},
        {"across the meridian", QVariantList{-5.0, 174.0, 5.0, -176.0}, true},
        {"longitudes beyond a turn", QVariantList{-5.0, 534.0, 5.0, 544.0}, true},
        {"three numbers", QVariantList{46.0, 6.0, 47.0}, false},
        {"five numbers", QVariantList{46.0, 6.0, 47.0, 7.0, 8.0}, false},
        {"empty", QVariantList{}, false},
        {"NaN", QVariantList{46.0, nan, 47.0, 7.0}, false},
        {"infinite", QVariantList{46.0, 6.0, inf, 7.0}, false},
        {"south beyond the pole", QVariantList{-91.0, 6.0, 47.0, 7.0}, false},
        {"north beyond the pole", QVariantList{46.0, 6.0, 95.0, 7.0}, false},
        {"south north of north", QVariantList{47.0, 6.0, 46.0, 7.0}, false},
        {"a word", QVariantList{46.0, 6.0, QStringLiteral("north"), 7.0}, false},
        {"a number as text", QVariantList{46.0, QStringLiteral("6"), 47.0, 7.0}, false},
        {"a flag", QVariantList{46.0, true, 47.0, 7.0}, false},
        {"text", QStringLiteral("46,6,47,7"), false},
        {"nothing", QVariant(), false},
    };
    for (const Case &c : cases) {
        const std::optional<MapBounds> bounds = MapBounds::fromVariantList(c.value);
        EXPECT_EQ(c.valid, bounds.has_value()) << c.name;
        if (bounds)
            EXPECT_TRUE(bounds->isValid()) << c.name;
    }
    // The same rule holds for bounds built directly: south 47 lies above north 46.
    EXPECT_FALSE((MapBounds{47, 6, 46, 7}.isValid()));
    EXPECT_TRUE((MapBounds{46, 6, 47, 7}.isValid()));
}

TEST(MapBoundsTest, TheStoredListReadsBackExactly)
{
    // Includes edges with many digits, which a detour through shortened text would change, and a
    // list that crosses the meridian and must not have its west and east swapped.
    const QVariantList lists[] = {
        {40.25, 5.5, 41.75, 7.125},
        {10.0, 179.4, 11.0, -179.6},
        {-33.868819999999999, 151.20929000000001, -33.85, 151.3},
        {-90.0, -180.0, 90.0, 180.0},
    };
    for (const QVariantList &list : lists) {
        const std::optional<MapBounds> bounds = MapBounds::fromVariantList(list);
        ASSERT_TRUE(bounds) << QVariant(list).toString().toStdString();
        const QVariantList back = bounds->toVariantList();
        EXPECT_EQ(list, back);
        // The type is checked separately because QVariant compares numbers by value, so a whole
        // number would pass the comparison above.
        for (const QVariant &edge : back)
            EXPECT_EQ(QMetaType::Double, edge.typeId());
    }
    // Whole numbers are kept as the doubles they stand for.
    EXPECT_EQ((QVariantList{1.0, 2.0, 3.0, 4.0}), MapBounds::fromVariantList(QVariantList{1, 2, 3, 4})->toVariantList());
}

TEST(MapBoundsTest, ContainsAcrossTheMeridian)
{
    struct Case
    {
        MapBounds bounds;
        double latitude, longitude;
        bool inside;
        bool crosses;
    };
    // Points on an edge count as inside. From 174 to -176 the area covers the ten degrees around
    // 179, and not longitude 0. Whole turns make no difference: a point at 539 is 179, and edges
    // 534 and 544 are 174 and -176, so they cross as well.
    const Case cases[] = {
        {{46, 6, 47, 7}, 46.5, 6.5, true, false},
        {{46, 6, 47, 7}, 46, 7, true, false},
        {{46, 6, 47, 7}, 45.9, 6.5, false, false},
        {{46, 6, 47, 7}, 46.5, 7.1, false, false},
        {{-5, 174, 5, -176}, 0, 179, true, true},
        {{-5, 174, 5, -176}, 0, -179, true, true},
        {{-5, 174, 5, -176}, 0, 0, false, true},
        {{-5, 174, 5, -176}, 0, 539, true, true},
        {{-5, 534, 5, 544}, 0, 179, true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.inside, c.bounds.contains(c.latitude, c.longitude)) << c.latitude << ", " << c.longitude;
        EXPECT_EQ(c.crosses, c.bounds.crossesMeridian());
    }
}

TEST(MapBoundsTest, UnionsTakeTheShorterArc)
{
    struct Case
    {
        MapBounds a, b, united;
    };
    // The first pair spans 200 degrees from -100 to 100 but 310 the other way round, so the first
    // is taken; 170 to -170 is only 20 across the meridian. Bounds of four zeros add nothing to a
    // union. In the pair next to last both ways measure 350 degrees and the result starts at the
    // first area's west edge. In the last pair the two areas close the circle, which gives -180 to
    // 180.
    const Case cases[] = {
        {{0, -100, 1, 0}, {0, 50, 1, 100}, {0, -100, 1, 100}},
        {{0, 170, 1, 179}, {0, -179, 1, -170}, {0, 170, 1, -170}},
        {{0, -179, 1, -170}, {0, 170, 1, 179}, {0, 170, 1, -170}},
        {{-10, 175, 2, -175}, {5, 160, 8, 170}, {-10, 160, 8, -175}},
        {{0, 10, 1, 20}, {0, 12, 1, 15}, {0, 10, 1, 20}},
        {{0, 0, 0, 0}, {5, 1, 6, 2}, {5, 1, 6, 2}},
        {{0, 100, 1, -100}, {0, -90, 1, 90}, {0, 100, 1, 90}},
        {{0, -170, 1, 170}, {0, 160, 1, -160}, {0, -180, 1, 180}},
    };
    for (const Case &c : cases) {
        const MapBounds united = c.a.united(c.b);
        EXPECT_DOUBLE_EQ(c.united.south, united.south);
        EXPECT_DOUBLE_EQ(c.united.west, united.west);
        EXPECT_DOUBLE_EQ(c.united.north, united.north);
        EXPECT_DOUBLE_EQ(c.united.east, united.east);
    }
}

TEST(MapBoundsTest, RegionsOfBoundsAndBack)
{
    struct Case
    {
        MapBounds bounds;
        CoordinateRegion region;
    };
    // Across the meridian the width is -176 + 360 - 174 = 10, with the centre at 179. Edges 534
    // and 544 have their centre at 539, which comes back as 179. From -180 to 180 the width must
    // be 360, not 0, although both edges are the same meridian.
    const Case cases[] = {
        {{10, 20, 30, 40}, {{20, 30}, {20, 20}}},
        {{-5, 174, 5, -176}, {{0, 179}, {10, 10}}},
        {{-5, 534, 5, 544}, {{0, 179}, {10, 10}}},
        {{-10, -180, 10, 180}, {{0, 0}, {20, 360}}},
    };
    for (const Case &c : cases) {
        const CoordinateRegion region = c.bounds.region();
        EXPECT_DOUBLE_EQ(c.region.center.latitude, region.center.latitude);
        EXPECT_NEAR(c.region.center.longitude, region.center.longitude, 1e-9);
        EXPECT_DOUBLE_EQ(c.region.span.latitudeDelta, region.span.latitudeDelta);
        EXPECT_NEAR(c.region.span.longitudeDelta, region.span.longitudeDelta, 1e-9);
    }
    // Edges come back in -180..180; the whole world east-west runs from -180 to 180.
    const MapBounds across = MapBounds::fromRegion({{0, 179}, {10, 10}});
    EXPECT_DOUBLE_EQ(-5, across.south);
    EXPECT_DOUBLE_EQ(174, across.west);
    EXPECT_DOUBLE_EQ(5, across.north);
    // The east edge is 179 + 5 = 184, brought back into range as -176.
    EXPECT_DOUBLE_EQ(-176, across.east);
    // A span of 400 exceeds a full turn, so the centre at 30 no longer matters. Wrapping 30 - 200
    // and 30 + 200 would give -170 and -130, a strip of only 40 degrees.
    const MapBounds world = MapBounds::fromRegion({{0, 30}, {20, 400}});
    EXPECT_DOUBLE_EQ(-180, world.west);
    EXPECT_DOUBLE_EQ(180, world.east);
}
