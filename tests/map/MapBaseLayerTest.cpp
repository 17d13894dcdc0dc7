// The base layer's reading of its TopoJSON files: the shipped files give exactly the shapes of a
// plain QJsonDocument reading (kept here as the reference), and damaged files give a clear error.
#include "map/MapBaseLayer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

// The reference: the whole file through QJsonDocument, as the layer read it before.
using Degrees = std::vector<std::pair<double, double>>;

// Takes only y from MapGeometry, with longitude 0, and works out x in a straight line from the
// longitude as given. Unwrapped longitudes therefore keep running past the world's edge: 190 gives
// 370/360 of the world's width, not a point back at the west. The latitude is clamped first, so a
// pole at 90 or -90 lands on the top or bottom edge of the map.
MapPoint project(double longitude, double latitude)
{
    const double lat = std::clamp(latitude, -MapGeometry::kMaximumLatitude, MapGeometry::kMaximumLatitude);
    MapPoint point = MapGeometry::mapPointForCoordinate({lat, 0});
    point.x = (longitude + 180.0) / 360.0 * MapGeometry::kWorldSize;
    return point;
}

std::vector<MapPoint> projectPath(const Degrees &points)
{
    std::vector<MapPoint> ring;
    for (const auto &[lon, lat] : points)
        ring.push_back(project(lon, lat));
    return ring;
}

// Shifts longitudes by whole turns, in place, until no step between neighbours exceeds 180
// degrees. The first point stays as it is, and each later one is compared with its already shifted
// predecessor, so a shift carries on down the line: 170, -170, -160 becomes 170, 190, 200. A step
// of exactly 180 is left alone.
void unwrapLongitudes(Degrees &points)
{
    for (size_t i = 1; i < points.size(); ++i) {
        double lon = points[i].first;
        const double previous = points[i - 1].first;
        while (lon - previous > 180)
            lon -= 360;
        while (lon - previous < -180)
            lon += 360;
        points[i].first = lon;
    }
}

// Flattens a geometry into polygons, each a list of rings and each ring a list of arc indices.
// Collections are walked recursively and a MultiPolygon gives one entry for each of its polygons;
// other types add nothing. File order is kept, which matters because the shapes are later compared
// by position.
void collectPolygons(const QJsonObject &geometry, std::vector<QJsonArray> *polygons)
{
    const QString type = geometry.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("GeometryCollection")) {
        for (const QJsonValue &child : geometry.value(QStringLiteral("geometries")).toArray())
            collectPolygons(child.toObject(), polygons);
    } else if (type == QLatin1String("Polygon")) {
        polygons->push_back(geometry.value(QStringLiteral("arcs")).toArray());
    } else if (type == QLatin1String("MultiPolygon")) {
        for (const QJsonValue &polygon : geometry.value(QStringLiteral("arcs")).toArray())
            polygons->push_back(polygon.toArray());
    }
}

// Decodes the arcs into degrees, stitches them into land rings, then sorts the single arcs into
// coasts and borders. It appends to the result, so the caller must pass empty outlines. Only a
// file that cannot be opened returns false; text that is not JSON merely gives no shapes.
bool referenceOutlines(const QString &path, MapBaseLayer::Outlines *out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject topology = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject transform = topology.value(QStringLiteral("transform")).toObject();
    const QJsonArray scale = transform.value(QStringLiteral("scale")).toArray();
    const QJsonArray translate = transform.value(QStringLiteral("translate")).toArray();
    const QJsonObject objects = topology.value(QStringLiteral("objects")).toObject();
    // Both pairs are needed for delta decoding. Without them the positions are taken as absolute
    // degrees.
    const bool quantized = scale.size() == 2 && translate.size() == 2;
    const double sx = quantized ? scale[0].toDouble() : 1, sy = quantized ? scale[1].toDouble() : 1;
    const double tx = quantized ? translate[0].toDouble() : 0, ty = quantized ? translate[1].toDouble() : 0;
    std::vector<Degrees> arcs;
    for (const QJsonValue &arcValue : topology.value(QStringLiteral("arcs")).toArray()) {
        Degrees arc;
        // The running sum starts again at zero for each arc, since the first position of a
        // quantised arc is absolute and the others are steps from the one before.
        double x = 0, y = 0;
        for (const QJsonValue &positionValue : arcValue.toArray()) {
            const QJsonArray position = positionValue.toArray();
            if (quantized) {
                x += position[0].toDouble();
                y += position[1].toDouble();
                // The sum is scaled, not the single step. With scale 1.5, 0.5 and translation -20,
                // -30.25, the positions 10,10 then -10,0 add up to 10,10 and 0,10, which gives
                // longitude -5, latitude -25.25 and then -20, -25.25.
                arc.emplace_back(x * sx + tx, y * sy + ty);
            } else {
                arc.emplace_back(position[0].toDouble(), position[1].toDouble());
            }
        }
        arcs.push_back(std::move(arc));
    }
    std::vector<QJsonArray> landPolygons, countryPolygons;
    collectPolygons(objects.value(QStringLiteral("land")).toObject(), &landPolygons);
    collectPolygons(objects.value(QStringLiteral("countries")).toObject(), &countryPolygons);
    for (const QJsonArray &polygon : landPolygons) {
        std::vector<std::vector<MapPoint>> rings;
        for (const QJsonValue &ringValue : polygon) {
            Degrees points;
            for (const QJsonValue &value : ringValue.toArray()) {
                const int index = value.toInt();
                // A negative index means the arc is walked backwards, and its complement is the
                // arc's number: -1 is arc 0 and -3 is arc 2. Plain negation would not do, as arc 0
                // has no negative of its own.
                const int arcIndex = index >= 0 ? index : ~index;
                // An index past the last arc is left out and the ring goes on with its remaining
                // arcs.
                if (arcIndex < 0 || arcIndex >= static_cast<int>(arcs.size()))
                    continue;
                // A copy, because the reversal below must not disturb an arc that other rings and
                // the line pass still use.
                Degrees part = arcs[static_cast<size_t>(arcIndex)];
                if (index < 0)
                    std::reverse(part.begin(), part.end());
                // Consecutive arcs share their joint, so every part after the first points drops
                // its own first position; two arcs of three points make a ring of five. The
                // minimum keeps the iterator in range for an empty arc.
                points.insert(points.end(), points.empty() ? part.begin() : part.begin() + std::min<size_t>(1, part.size()),
                              part.end());
            }
            // Fewer than three points enclose no area. A polygon that loses all its rings this way
            // is not added at all.
            if (points.size() < 3)
                continue;
            const double firstLongitude = points.front().first;
            unwrapLongitudes(points);
            // A ring closed in plain degrees comes back to its first longitude after unwrapping,
            // unless it runs right round a pole; then its ends lie a whole turn apart, as from
            // -180 to 180. Joining those ends directly would cut across the map, so the ring is
            // led along the pole's edge instead.
            if (std::fabs(points.back().first - firstLongitude) > 180) {
                double meanLatitude = 0;
                for (const auto &p : points)
                    meanLatitude += p.second;
                // Only the sign is used, so the sum of the latitudes serves without being divided
                // by their number. A sum of exactly zero counts as north.
                const double pole = meanLatitude < 0 ? -90.0 : 90.0;
                // The order matters: first to the pole at the longitude where the ring ended, then
                // along the edge back to where it began. Swapped, the outline would cross itself.
                points.emplace_back(points.back().first, pole);
                points.emplace_back(firstLongitude, pole);
            }
            rings.push_back(projectPath(points));
        }
        if (!rings.empty())
            out->land.push_back(std::move(rings));
    }
    QSet<int> landArcs, countryArcs;
    // Gathers the arc numbers each group uses. Direction is dropped here, so an arc walked
    // forwards by one polygon and backwards by its neighbour counts as one arc.
    for (const auto &[polygons, set] : {std::pair{&landPolygons, &landArcs}, std::pair{&countryPolygons, &countryArcs}})
        for (const QJsonArray &polygon : *polygons)
            for (const QJsonValue &ring : polygon)
                for (const QJsonValue &index : ring.toArray())
                    set->insert(index.toInt() >= 0 ? index.toInt() : ~index.toInt());
    // Going by arc number gives each arc at most once, however many polygons share it, and fixes
    // the order of the lines. An arc used by land is a coast even if countries use it too; one
    // used only by countries is a border, and one used by neither is left out.
    for (int index = 0; index < static_cast<int>(arcs.size()); ++index) {
        const bool coast = landArcs.contains(index);
        if (!coast && !countryArcs.contains(index))
            continue;
        Degrees points = arcs[static_cast<size_t>(index)];
        // A single point draws no line, and an empty arc has nothing to project.
        if (points.size() < 2)
            continue;
        unwrapLongitudes(points);
        (coast ? out->coasts : out->borders).push_back(projectPath(points));
    }
    return true;
}

size_t pointCount(const std::vector<std::vector<MapPoint>> &lines)
{
    size_t count = 0;
    for (const auto &line : lines)
        count += line.size();
    return count;
}

// Exactly equal, point by point; says where they first differ.
::testing::AssertionResult sameLines(const std::vector<std::vector<MapPoint>> &actual,
                                     const std::vector<std::vector<MapPoint>> &expected)
{
    // The counts are compared before any point, so that the indexing below stays inside both
    // lists.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " lines instead of " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i].size() != expected[i].size())
            return ::testing::AssertionFailure() << "line " << i << " has " << actual[i].size() << " points instead of "
                                                 << expected[i].size();
        for (size_t j = 0; j < actual[i].size(); ++j)
            if (actual[i][j].x != expected[i][j].x || actual[i][j].y != expected[i][j].y)
                return ::testing::AssertionFailure() << "line " << i << " differs at point " << j;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(MapBaseLayerTest, ShippedFilesGiveTheShapesOfAPlainJsonReading)
{
    for (const QString &path : {QStringLiteral(":/map/countries-110m.json"), QStringLiteral(":/map/countries-50m.json")}) {
        SCOPED_TRACE(path.toStdString());
        // New for each path, because the reference reading appends to the outlines it is given.
        MapBaseLayer::Outlines expected, actual;
        // An assertion, because two readings that both found nothing would otherwise compare as
        // equal.
        ASSERT_TRUE(referenceOutlines(path, &expected));
        QString error;
        ASSERT_TRUE(MapBaseLayer::readOutlines(path, &actual, &error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        // Land polygons ring by ring, then the lines.
        ASSERT_EQ(actual.land.size(), expected.land.size());
        for (size_t i = 0; i < actual.land.size(); ++i)
            ASSERT_TRUE(sameLines(actual.land[i], expected.land[i])) << "land polygon " << i;
        EXPECT_TRUE(sameLines(actual.coasts, expected.coasts)) << "coasts";
        EXPECT_TRUE(sameLines(actual.borders, expected.borders)) << "borders";
        // Not vacuous: the files hold the world.
        EXPECT_GT(actual.land.size(), 100u);
        EXPECT_GT(pointCount(actual.coasts), 5000u);
        EXPECT_GT(pointCount(actual.borders), 1000u);
    }
}

// A small topology both readings agree on, written by hand: a quantised square of land whose
// western arc is shared with a second country (a border), used forwards and reversed.
TEST(MapBaseLayerTest, SmallTopologyReadsLikeThePlainJsonReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The transform comes after the arcs, so the scale is still unknown when a reader going from
    // front to back meets the positions. One position carries a third number that must be ignored,
    // one arc is empty, and a country name holds escaped quotes and an escaped letter.
    const QByteArray json = R"({ "type" : "Topology", "bbox": [0, 0, 10, 10],
        "arcs": [ [[0,0],[10,0],[0,10]] , [[10,10],[-10,0],[0,-10, 7]], [[0,0],[-5,5],[5,5]], [] ],
        "objects": {"land": {"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0,1]]}]},
                    "countries": {"type":"GeometryCollection","geometries":[
                        {"type":"Polygon","arcs":[[0,1]],"properties":{"name":"A \"quoted\" name \u00e9"}},
                        {"type":"MultiPolygon","arcs":[[[2,-1]]]}]}},
        "transform": {"scale": [1.5, 0.5e-0], "translate": [-20, -30.25]} }
    )";
    const QString path = dir.filePath(QStringLiteral("small.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    // Closed before either reading, so that the buffered bytes are in the file.
    file.close();
    MapBaseLayer::Outlines expected, actual;
    ASSERT_TRUE(referenceOutlines(path, &expected));
    QString error;
    ASSERT_TRUE(MapBaseLayer::readOutlines(path, &actual, &error)) << error.toStdString();
    ASSERT_EQ(actual.land.size(), 1u);
    EXPECT_TRUE(sameLines(actual.land[0], expected.land[0]));
    // Arcs 0 and 1 have three points each and share one: 3 + 3 - 1 = 5.
    EXPECT_EQ(pointCount(actual.land[0]), 5u);
    EXPECT_TRUE(sameLines(actual.coasts, expected.coasts));
    EXPECT_TRUE(sameLines(actual.borders, expected.borders));
    // Arcs 0 and 1 belong to the land and count as coasts although the countries use them too. Arc
    // 2 is used only by a country, which makes it the border, and the empty arc 3 is used by
    // nobody.
    EXPECT_EQ(actual.coasts.size(), 2u);
    EXPECT_EQ(actual.borders.size(), 1u);
}

TEST(MapBaseLayerTest, DamagedFilesGiveAClearError)
{
    QFile shippedFile(QStringLiteral(":/map/countries-110m.json"));
    ASSERT_TRUE(shippedFile.open(QIODevice::ReadOnly));
    const QByteArray shipped = shippedFile.readAll();
    // The last match is wanted: the index lists of a MultiPolygon begin with the same text, and
    // the cut below has to fall among the positions.
    const qsizetype arcsAt = shipped.lastIndexOf("\"arcs\":[[[");
    ASSERT_GT(arcsAt, 0);
    const QByteArray land = R"("objects":{"land":{"type":"Polygon","arcs":[[0]]}})";
    // Puts a valid land object before the given arcs, so that the arcs are the only thing that can
    // be wrong.
    auto topology = [&](const QByteArray &arcs) { return R"({"type":"Topology",)" + land + R"(,"arcs":)" + arcs + "}"; };
    QByteArray deep = R"({"type":"Topology",)" + land + R"(,"bbox":)";
    // None of these brackets is closed, yet the expected reason is the depth: the reader has to
    // stop at a limit and not descend through all of them.
    deep += QByteArray(100000, '[');
    const struct
    {
        const char *name;
        QByteArray data;
        const char *reason; // in the message
    } cases[] = {
        {"empty", QByteArray(), "not a JSON object"},
        {"only a brace", "{", "a string is missing"},
        {"cut short in the arcs", shipped.left(arcsAt + 5000), "at byte"},
        {"cut short in the objects", shipped.left(300), "at byte"},
        {"cut short after a number", R"({"type":"Topology",)" + land + R"(,"arcs":[[[1,2],[3,4)", "position is not closed"},
        {"not an object", "[1,2]", "not a JSON object"},
        {"the type of something else", R"({"type":"FeatureCollection",)" + land + R"(,"arcs":[]})", "missing objects"},
        {"the type a number", R"({"type":5,)" + land + R"(,"arcs":[]})", "missing objects"},
        {"no land", R"({"type":"Topology","objects":{"countries":{}},"arcs":[]})", "missing objects"},
        {"objects a list", R"({"type":"Topology","objects":[],"arcs":[]})", "missing objects"},
        {"no arcs", R"({"type":"Topology",)" + land + "}", "missing arcs"},
        {"arcs an object", topology("{}"), "arcs are not a list"},
        {"an arc a number", topology("[[[1,2]],5]"), "an arc is not a list"},
        {"an arc with one number", topology("[[[1,2],[3]]]"), "fewer than two numbers"},
        {"an arc with a flat list", topology("[[1,2,3,4]]"), "not a list of numbers"},
        {"a position with a string", topology(R"([[[1,"2"]]])"), "a number is missing"},
        {"a position with a list", topology("[[[1,[2]]]]"), "a number is missing"},
        {"a malformed number", topology("[[[1.,2]]]"), "malformed"},
        {"a number out of range", topology("[[[1e999,2]]]"), "out of range"},
        {"nested garbage in the arcs", topology("[[[1,2],[[[[{}]]]]]]"), "a number is missing"},
        {"nested garbage elsewhere", deep, "nested too deeply"},
        {"an unclosed string", R"({"type":"Topo)", "string is not closed"},
        {"an unknown word", R"({"type":"Topology","x":nul,)" + land + R"(,"arcs":[]})", "unknown value"},
        {"garbage after the end", topology("[]") + " }", "garbage at the end"},
        {"objects with a name not in UTF-8", R"({"type":"Topology","objects":{"land":{"name":"Z)" "\xff" R"("}},"arcs":[]})", "at byte"},
        {"a missing colon", R"({"type" "Topology"})", "colon is missing"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("damaged.json"));
        QFile file(path);
        // All cases share one path, so the file is emptied each time. The tail of a longer case
        // left behind a shorter one would change the damage being tested.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.data);
        file.close();
        MapBaseLayer::Outlines outlines;
        QString error;
        EXPECT_FALSE(MapBaseLayer::readOutlines(path, &outlines, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("The map data %1 is not a TopoJSON topology with land: ").arg(path)))
            << error.toStdString();
        // Only a fragment is compared, as the full message also carries the path and may name a
        // byte position.
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        // The layer over it draws water and says why.
        MapBaseLayer layer(path, QString());
        EXPECT_FALSE(layer.isValid());
        EXPECT_EQ(layer.errorString(), error);
    }
    MapBaseLayer::Outlines outlines;
    QString error;
    // A file that is not there gives a different message from a damaged one, so the two can be
    // told apart.
    EXPECT_FALSE(MapBaseLayer::readOutlines(dir.filePath(QStringLiteral("missing.json")), &outlines, &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("Cannot read the map data"))) << error.toStdString();
}
