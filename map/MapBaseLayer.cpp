/*
 * Draws the background tiles of the world map, water with land, coasts and country borders, from
 * two TopoJSON files of different detail. TopologyReader scans a file's bytes, and Data::load
 * turns its arcs into projected shapes with bounds, which tileImage() clips to a tile, paints and
 * caches. Each file is read at most once per layer, on first need or through preload(), under the
 * lock of its own slot; after that its shapes never change and are read without a lock. A second
 * lock guards the tile cache and the error text. It may be taken while a slot's lock is held, but
 * not the other way round.
 */
#include "map/MapBaseLayer.h"

#include <QCache>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// The width of the world in map points; adding or subtracting it moves a shape once round the
// globe.
constexpr double W = MapGeometry::kWorldSize;
// A count of tiles: each is inserted at the default cost of 1.
constexpr int kCachedTiles = 160;

using Ring = std::vector<MapPoint>;

// The bounds let tileImage() skip a shape without looking at its points, so they must be worked
// out from the final rings. They can reach beyond 0 to W where a shape crosses the 180 degree
// meridian.
struct Shape
{
    std::vector<Ring> rings; // polygon rings, or a single polyline
    MapRect bounds;
};

MapRect boundsOf(const std::vector<Ring> &rings)
{
    // Starting from infinities leaves minX above maxX when there is no point at all, which is then
    // answered with an empty rectangle. The points (2, 5) and (4, 1) give x 2, y 1, width 2,
    // height 4.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Ring &ring : rings)
        for (const MapPoint &p : ring) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    if (minX > maxX)
        return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

// A latitude's map y; latitudes beyond the Mercator square are clamped to its edge.
double mapY(double latitude)
{
    const double lat = std::clamp(latitude, -MapGeometry::kMaximumLatitude, MapGeometry::kMaximumLatitude);
    // The longitude of 0 is arbitrary, since y depends on the latitude alone.
    return MapGeometry::mapPointForCoordinate({lat, 0}).y;
}

// Sutherland-Hodgman: the part of a closed ring inside the rectangle.
Ring clipRing(const Ring &ring, const MapRect &rect)
{
    // The ring is cut by one edge of the rectangle at a time, and the output of one pass is the
    // input of the next. A ring that leaves and enters several times remains a single ring joined
    // along the rectangle's border, which suits filling but not stroking.
    Ring current = ring;
    for (int edge = 0; edge < 4 && !current.empty(); ++edge) {
        auto inside = [&](const MapPoint &p) {
            switch (edge) {
            case 0: return p.x >= rect.minX();
            case 1: return p.x <= rect.maxX();
            case 2: return p.y >= rect.minY();
            default: return p.y <= rect.maxY();
            }
        };
        // Called only with one point inside and the other outside, so the two differ in the tested
        // coordinate and the divisor is not zero. For a minimum x of 0, (-2, 0) and (2, 4) give t
        // = 0.5 and the point (0, 2).
        auto cross = [&](const MapPoint &a, const MapPoint &b) {
            double t;
            switch (edge) {
            case 0: t = (rect.minX() - a.x) / (b.x - a.x); break;
            case 1: t = (rect.maxX() - a.x) / (b.x - a.x); break;
            case 2: t = (rect.minY() - a.y) / (b.y - a.y); break;
            default: t = (rect.maxY() - a.y) / (b.y - a.y); break;
            }
            return MapPoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
        };
        Ring output;
        output.reserve(current.size() + 4);
        // Starting from the last point also tests the edge that closes the ring. Where the ring
        // repeats its first point at the end, that edge has no length and adds nothing.
        MapPoint previous = current.back();
        bool previousInside = inside(previous);
        for (const MapPoint &p : current) {
            const bool pInside = inside(p);
            // Entering adds the crossing and then the point, staying inside adds the point,
            // leaving adds the crossing alone, and staying outside adds nothing.
            if (pInside) {
                if (!previousInside)
                    output.push_back(cross(previous, p));
                output.push_back(p);
            } else if (previousInside) {
                output.push_back(cross(previous, p));
            }
            previous = p;
            previousInside = pInside;
        }
        current = std::move(output);
    }
    return current;
}

} // namespace

struct MapBaseLayer::Resolution
{
    std::vector<Shape> land;    // filled
    std::vector<Shape> coasts;  // stroked: arcs of the land
    std::vector<Shape> borders; // stroked: arcs between countries only
    // Set at the very end of load(), so a failed read leaves it false.
    bool valid = false;
};

// Lock order: ensure() holds a slot's lock when it takes the one for the cache and the error. Code
// that holds the latter must therefore not call ensure() or resolutionForZoom().
struct MapBaseLayer::Data
{
    // One resolution's data, read once under its own lock: a read in the background keeps the
    // other resolution and the tile cache free meanwhile.
    struct Slot
    {
        QMutex loading;
        // Means that a read was tried, not that it succeeded; a file that cannot be read is not
        // tried again.
        bool loaded = false;
        Resolution data;
    };
    QString coarsePath, finePath;
    mutable QMutex lock; // the cache and the error
    mutable Slot coarse, fine;
    mutable QString error;
    // A lookup also reorders a QCache by last use, so even reading it needs the lock.
    mutable QCache<quint64, QImage> cache{kCachedTiles};
    // Stays true after the first preload(), so the background reads are started once.
    std::atomic_bool preloading{false};

    // The resolution's data, read first if needed (waiting for a read under way).
    const Resolution &ensure(bool wantCoarse) const;
    const Resolution &resolutionForZoom(int z) const;
    static bool load(const QString &path, Resolution *out, QString *error);
};

namespace {

// A position in degrees, with its latitude's map y worked out once (a point of a coast is drawn
// in a land polygon and again in its line).
struct Position
{
    // The reader leaves y at 0. load() fills it once the latitudes are absolute, and only then may
    // projectPath() use it.
    double lon, lat, y;
};
using Path = std::vector<Position>;
using Arc = Path;

// Reads the bytes of a TopoJSON file: its top level and its "arcs", the bulk of the file, are
// scanned here; the small "objects" and "transform" values go to QJsonDocument. Every value is
// checked, so a damaged file stops the reading with a reason instead of giving part of a map.
class TopologyReader
{
public:
    // Each nested level is a recursive call of skipValue(), so the limit keeps a deeply nested
    // file from using up the stack.
    static constexpr int kMaximumDepth = 512;

    // The bytes are not copied and must outlive the reader.
    TopologyReader(const char *begin, const char *end) : p(begin), begin(begin), end(end) {}

    QString type;
    QJsonObject transform, objects;
    bool hasArcs = false;
    std::vector<Arc> arcs; // the positions as written: deltas when the file is quantised
    QString error;         // why the reading stopped; empty when it did not

    // Succeeds only if the whole input is one well-formed object. Names that are not used are
    // skipped but still checked, and a repeated name replaces the earlier value. An empty object
    // succeeds too; load() then finds that land and arcs are missing.
    bool read()
    {
        skipSpace();
        if (!consume('{'))
            return fail("the data is not a JSON object");
        if (!consume('}')) {
            // After a comma another name must follow, so a comma before the closing brace stops
            // the reading.
            do {
                std::string_view key;
                if (!string(&key) || !expect(':', "a colon is missing after a name"))
                    return false;
                // Leaves p on the first byte of the value, which the branches below look at or
                // remember as its start.
                skipSpace();
                if (key == "type") {
                    std::string_view value;
                    if (p < end && *p == '"') {
                        if (!string(&value))
                            return false;
                        type = decoded(value);
                    } else if (!skipValue(0)) {
                        return false;
                    }
                } else if (key == "transform" || key == "objects") {
                    // skipValue() finds where the value ends, and QJsonDocument then parses
                    // exactly those bytes without a copy. The second parse can still fail, for
                    // instance on a bad escape that string() passes over.
                    const char *start = p;
                    if (!skipValue(0))
                        return false;
                    QJsonParseError parseError;
                    const QJsonDocument document = QJsonDocument::fromJson(
                        QByteArray::fromRawData(start, static_cast<qsizetype>(p - start)), &parseError);
                    if (parseError.error != QJsonParseError::NoError) {
                        // The parser counts from the start of the value; moving p there makes
                        // fail() report the position in the whole file.
                        p = start + parseError.offset;
                        return fail(qPrintable(parseError.errorString()));
                    }
                    (key == "transform" ? transform : objects) = document.object();
                } else if (key == "arcs") {
                    if (!readArcs())
                        return false;
                } else if (!skipValue(0)) {
                    return false;
                }
            } while (consume(','));
            if (!expect('}', "an object is not closed"))
                return false;
        }
        skipSpace();
        if (p != end)
            return fail("garbage at the end of the data");
        return true;
    }

private:
    const char *p;
    const char *const begin;
    const char *const end;

    bool fail(const char *reason)
    {
        // Only the first reason is kept, the one closest to the damage. The result is false in
        // every case, so callers can return it directly.
        if (error.isEmpty())
            error = QStringLiteral("%1 at byte %2").arg(QString::fromUtf8(reason)).arg(p - begin);
        return false;
    }

    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    bool consume(char c)
    {
        // White space is skipped even when the character does not follow; p moves no further than
        // that.
        skipSpace();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    bool expect(char c, const char *reason) { return consume(c) || fail(reason); }

    // A string's bytes between its quotes, escapes as written.
    bool string(std::string_view *out)
    {
        skipSpace();
        if (p >= end || *p != '"')
            return fail("a string is missing");
        const char *start = ++p;
        while (p < end && *p != '"') {
            // The cast matters: where char is signed, the bytes of UTF-8 text beyond ASCII are
            // negative and would count as control characters.
            if (static_cast<unsigned char>(*p) < 0x20)
                return fail("a string holds a control character");
            // Steps over the byte after a backslash, so an escaped quote does not end the string.
            // A backslash as the last byte of the data leads to the "not closed" error.
            if (*p == '\\' && ++p == end)
                break;
            ++p;
        }
        if (p >= end)
            return fail("a string is not closed");
        *out = std::string_view(start, static_cast<size_t>(p - start));
        ++p;
        return true;
    }

    // The text of a string's bytes, its escapes decoded (rare in these files).
    static QString decoded(std::string_view raw)
    {
        if (raw.find('\\') == std::string_view::npos)
            return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        // QJsonDocument decodes the escapes once the bytes are quoted again inside a one-element
        // list. An invalid escape makes the parse fail and gives an empty text.
        const QByteArray json = "[\"" + QByteArray(raw.data(), static_cast<qsizetype>(raw.size())) + "\"]";
        return QJsonDocument::fromJson(json).array().at(0).toString();
    }

    // Plain integers take a short way without from_chars, since nearly all of a quantised file
    // consists of them. Anything with a fraction, an exponent or more than 15 digits is first
    // checked for its form and then converted.
    bool number(double *out)
    {
        skipSpace();
        const char *start = p;
        if (p < end && *p == '-')
            ++p;
        const char *digits = p;
        std::int64_t integer = 0;
        // Up to 15 digits stay below 2 to the power of 53, so the double is exact. A 16th digit is
        // left unread here and sends the number down the longer way.
        while (p < end && *p >= '0' && *p <= '9' && p - digits < 15)
            integer = integer * 10 + (*p++ - '0');
        if (p == digits)
            return fail("a number is missing");
        if (p == end || (*p != '.' && *p != 'e' && *p != 'E' && (*p < '0' || *p > '9'))) {
            // An integer that a double holds exactly, the common case.
            *out = *start == '-' ? -double(integer) : double(integer);
            return true;
        }
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        if (p < end && *p == '.') {
            // At least one digit must follow the point, and likewise the exponent sign, so "1."
            // and "2e" are refused.
            const char *fraction = ++p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == fraction)
                return fail("a number is malformed");
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            const char *exponent = p;
            while (p < end && *p >= '0' && *p <= '9')
                ++p;
            if (p == exponent)
                return fail("a number is malformed");
        }
        const char *from = *start == '-' ? start + 1 : start;
        // from_chars needs no terminating zero and ignores the locale. It converts the whole text
        // from its first digit, so "12.5e3" gives 12500; the sign is applied afterwards.
        const auto result = std::from_chars(from, p, *out);
        // Catches values that a double cannot hold, such as 1e999.
        if (result.ec != std::errc() || result.ptr != p)
            return fail("a number is out of range");
        if (*start == '-')
            *out = -*out;
        return true;
    }

    bool literal(std::string_view word)
    {
        // The length is compared first so that nothing beyond the end is read. A longer word such
        // as "truex" passes here and fails at the comma or bracket expected next.
        if (static_cast<size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return fail("an unknown value");
        p += word.size();
        return true;
    }

    // Moves p just past one value of any kind and checks its form on the way, without keeping
    // anything of it.
    bool skipValue(int depth)
    {
        if (depth > kMaximumDepth)
            return fail("the data is nested too deeply");
        skipSpace();
        if (p >= end)
            return fail("the data ends early");
        switch (*p) {
        case '{':
            ++p;
            if (consume('}'))
                return true;
            do {
                std::string_view key;
                if (!string(&key) || !expect(':', "a colon is missing after a name") || !skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return expect('}', "an object is not closed");
        case '[':
            ++p;
            if (consume(']'))
                return true;
            do {
                if (!skipValue(depth + 1))
                    return false;
            } while (consume(','));
            return expect(']', "a list is not closed");
        case '"': {
            std::string_view text;
            return string(&text);
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            // Whatever starts no other kind of value has to be a number, so a stray character is
            // reported as a missing number.
            double value;
            return number(&value);
        }
        }
    }

    // "arcs": a list of arcs, each a list of positions of two numbers or more (the further ones
    // are not used).
    bool readArcs()
    {
        // Set for an empty list too: load() takes false to mean that the name is absent.
        hasArcs = true;
        arcs.clear();
        if (!expect('[', "the arcs are not a list"))
            return false;
        if (consume(']'))
            return true;
        // Only an estimate from the bytes left, to save regrowing; the list still grows as needed.
        arcs.reserve(static_cast<size_t>(end - p) / 512);
        do {
            Arc arc;
            if (!expect('[', "an arc is not a list of positions"))
                return false;
            // An empty arc is stored as well, because the geometries refer to arcs by their place
            // in this list.
            if (!consume(']')) {
                do {
                    double x, y;
                    if (!expect('[', "an arc position is not a list of numbers") || !number(&x)
                        || !expect(',', "an arc position has fewer than two numbers") || !number(&y))
                        return false;
                    while (consume(',')) {
                        double further;
                        if (!number(&further))
                            return false;
                    }
                    if (!expect(']', "an arc position is not closed"))
                        return false;
                    arc.push_back({x, y, 0});
                } while (consume(','));
                if (!expect(']', "an arc is not closed"))
                    return false;
            }
            arcs.push_back(std::move(arc));
        } while (consume(','));
        return expect(']', "the arcs are not closed");
    }
};

// Joins the arcs that a ring refers to into one path, in order. A negative index means the arc
// runs backwards and its place is the bitwise complement: -1 is arc 0 reversed, -3 is arc 2
// reversed.
Path ringDegrees(const QJsonArray &arcIndexes, const std::vector<Arc> &arcs)
{
    Path points;
    for (const QJsonValue &value : arcIndexes) {
        const int index = value.toInt();
        const int arcIndex = index >= 0 ? index : ~index;
        // An index beyond the list is left out, and the ring is joined from the remaining arcs.
        if (arcIndex < 0 || arcIndex >= static_cast<int>(arcs.size()))
            continue;
        const Arc &arc = arcs[static_cast<size_t>(arcIndex)];
        if (arc.empty())
            continue;
        // Neighbouring arcs share their end points: each after the first without its first point.
        const size_t skip = points.empty() ? 0 : 1;
        // For arcs A-B and C-B, the indexes 0 and -2 give A, B and then the second arc backwards
        // without its first point, so A, B, C.
        if (index >= 0)
            points.insert(points.end(), arc.begin() + static_cast<std::ptrdiff_t>(skip), arc.end());
        else
            points.insert(points.end(), arc.rbegin() + static_cast<std::ptrdiff_t>(skip), arc.rend());
    }
    return points;
}

// Unwraps the longitudes of a path so that neighbours never differ by more than 180 degrees.
void unwrapLongitudes(Path &points)
{
    // Each point is compared with its already corrected neighbour, so a shift carries on along the
    // path: 179, -179, -178 becomes 179, 181, 182. The result may leave the range of -180 to 180,
    // and without it a shape across that meridian would be drawn right across the map.
    for (size_t i = 1; i < points.size(); ++i) {
        double lon = points[i].lon;
        const double previous = points[i - 1].lon;
        while (lon - previous > 180)
            lon -= 360;
        while (lon - previous < -180)
            lon += 360;
        points[i].lon = lon;
    }
}

Ring projectPath(const Path &points)
{
    // Degrees to map points: x straight from the longitude (unwrapped ones beyond the world too).
    Ring ring;
    ring.reserve(points.size());
    // Longitude 0 lands on W / 2 and 180 on W; an unwrapped 190 lies W / 36 beyond the world's
    // edge, where the shifted copies in tileImage() pick it up.
    for (const Position &p : points)
        ring.push_back({(p.lon + 180.0) / 360.0 * W, p.y});
    return ring;
}

// Gathers every polygon below a geometry, each as a list of rings of arc indexes, going into
// collections recursively. Other geometry types add nothing, and neither does an empty object, so
// a file without "countries" simply yields no borders.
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

// Flags the arcs that the polygons use, by index.
void markArcs(const std::vector<QJsonArray> &polygons, std::vector<char> *used)
{
    const int count = static_cast<int>(used->size());
    for (const QJsonArray &polygon : polygons)
        for (const QJsonValue &ring : polygon)
            for (const QJsonValue &value : ring.toArray()) {
                // Direction does not matter here, so an arc and its reversed use mark the same
                // entry.
                const int index = value.toInt() >= 0 ? value.toInt() : ~value.toInt();
                if (index >= 0 && index < count)
                    (*used)[static_cast<size_t>(index)] = 1;
            }
}

} // namespace

// Reads one file completely before anything is written to the result: on failure only the error is
// set. The steps depend on their order: absolute degrees first, then map y, then the land
// polygons, and last the lines, which reuse the arcs in place.
bool MapBaseLayer::Data::load(const QString &path, Resolution *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the map data %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The reader points into these bytes, so they have to stay alive and unchanged while it runs.
    TopologyReader reader(bytes.constData(), bytes.constData() + bytes.size());
    const bool read = reader.read();
    const QJsonObject &objects = reader.objects;
    if (!read || reader.type != QLatin1String("Topology") || !objects.contains(QStringLiteral("land")) || !reader.hasArcs) {
        *error = QStringLiteral("The map data %1 is not a TopoJSON topology with land: %2")
                     .arg(path, !read ? reader.error : !reader.hasArcs ? QStringLiteral("missing arcs") : QStringLiteral("missing objects"));
        return false;
    }
    const QJsonArray scale = reader.transform.value(QStringLiteral("scale")).toArray();
    const QJsonArray translate = reader.transform.value(QStringLiteral("translate")).toArray();
    // Without a complete transform the positions already are degrees, and the scale of 1 and shift
    // of 0 are not applied at all.
    const bool quantized = scale.size() == 2 && translate.size() == 2;
    const double sx = quantized ? scale[0].toDouble() : 1, sy = quantized ? scale[1].toDouble() : 1;
    const double tx = quantized ? translate[0].toDouble() : 0, ty = quantized ? translate[1].toDouble() : 0;

    // Quantised positions are deltas from the previous one.
    std::vector<Arc> &arcs = reader.arcs;
    if (quantized) {
        for (Arc &arc : arcs) {
            // The sums start again with each arc and are kept in the file's own units, scaled only
            // for the result. With a scale of 0.5 and a shift of -180, the x deltas 10 and 1 give
            // -175 and -174.5.
            double x = 0, y = 0;
            for (auto &position : arc) {
                x += position.lon;
                y += position.lat;
                position.lon = x * sx + tx;
                position.lat = y * sy + ty;
            }
        }
    }
    // Has to follow the loop above, since a delta is no latitude.
    for (Arc &arc : arcs)
        for (Position &position : arc)
            position.y = mapY(position.lat);

    std::vector<QJsonArray> landPolygons, countryPolygons;
    collectPolygons(objects.value(QStringLiteral("land")).toObject(), &landPolygons);
    collectPolygons(objects.value(QStringLiteral("countries")).toObject(), &countryPolygons);

    out->land.reserve(landPolygons.size());
    for (const QJsonArray &polygon : landPolygons) {
        Shape shape;
        for (const QJsonValue &ringValue : polygon) {
            auto points = ringDegrees(ringValue.toArray(), arcs);
            // Fewer than three points enclose no area.
            if (points.size() < 3)
                continue;
            const double firstLongitude = points.front().lon;
            unwrapLongitudes(points);
            // A ring round a pole ends a world away from where it began: close it along the pole.
            const double drift = points.back().lon - firstLongitude;
            // An ordinary ring comes back to its first longitude and has a drift near 0. One that
            // goes round a pole, say from -180 eastwards to 180, has a drift of 360.
            if (std::fabs(drift) > 180) {
                // A sum, not yet divided, as only its sign is needed to choose the nearer pole.
                double meanLatitude = 0;
                for (const auto &p : points)
                    meanLatitude += p.lat;
                const double pole = meanLatitude < 0 ? -90.0 : 90.0;
                const double poleY = mapY(pole);
                // The order matters: first to the pole at the last longitude, then back along it
                // to the first one. Swapped, the outline would cross itself. mapY() clamps the
                // pole to the edge of the map square.
                points.push_back({points.back().lon, pole, poleY});
                points.push_back({firstLongitude, pole, poleY});
            }
            shape.rings.push_back(projectPath(points));
        }
        if (shape.rings.empty())
            continue;
        shape.bounds = boundsOf(shape.rings);
        out->land.push_back(std::move(shape));
    }

    // Both lists start with zeros, meaning that no polygon uses the arc.
    std::vector<char> landArcs(arcs.size()), countryArcs(arcs.size());
    markArcs(landPolygons, &landArcs);
    markArcs(countryPolygons, &countryArcs);
    for (size_t index = 0; index < arcs.size(); ++index) {
        // An arc used by the land is a coast, even though a country usually uses it too. One used
        // by countries only is a border between them, and one used by neither is not drawn.
        const bool coast = landArcs[index];
        if (!coast && !countryArcs[index])
            continue;
        Arc &points = arcs[index]; // not needed again
        // A single point makes no line. Each line that is kept has at least one segment.
        if (points.size() < 2)
            continue;
        unwrapLongitudes(points);
        Shape shape;
        shape.rings.push_back(projectPath(points));
        shape.bounds = boundsOf(shape.rings);
        (coast ? out->coasts : out->borders).push_back(std::move(shape));
    }
    out->valid = true;
    return true;
}

bool MapBaseLayer::readOutlines(const QString &path, Outlines *out, QString *error)
{
    // Reads the file on its own, apart from the slots, the cache and their locks. The caller's
    // outlines are replaced only after a successful read; coasts and borders hold exactly one line
    // per shape, so the first ring is all of it.
    Resolution data;
    if (!Data::load(path, &data, error))
        return false;
    *out = {};
    for (const Shape &shape : data.land)
        out->land.push_back(shape.rings);
    for (const Shape &shape : data.coasts)
        out->coasts.push_back(shape.rings.front());
    for (const Shape &shape : data.borders)
        out->borders.push_back(shape.rings.front());
    return true;
}

const MapBaseLayer::Resolution &MapBaseLayer::Data::ensure(bool wantCoarse) const
{
    Slot &slot = wantCoarse ? coarse : fine;
    // Held during the whole read, so a second caller waits for the finished data instead of
    // reading the file again.
    QMutexLocker locker(&slot.loading);
    if (!slot.loaded) {
        slot.loaded = true;
        const QString &path = wantCoarse ? coarsePath : finePath;
        QString message;
        // An empty path is not an error: the slot just stays invalid and the other resolution is
        // used.
        if (!path.isEmpty() && !load(path, &slot.data, &message)) {
            // There is one error text for both files, so a later failure replaces an earlier one.
            QMutexLocker errorLocker(&lock);
            error = message;
        }
    }
    // The data never changes once read.
    return slot.data;
}

const MapBaseLayer::Resolution &MapBaseLayer::Data::resolutionForZoom(int z) const
{
    // Either resolution stands in for the other when it cannot be read.
    const bool wantCoarse = z <= kCoarseMaximumZoom;
    const Resolution &first = ensure(wantCoarse);
    if (first.valid)
        return first;
    // If this one is invalid too, its lists are empty and tileImage() paints plain water.
    return ensure(!wantCoarse);
}

MapBaseLayer *MapBaseLayer::shared()
{
    // Built on the first call, which C++ makes safe between threads. No file is read yet.
    static MapBaseLayer layer(QStringLiteral(":/map/countries-110m.json"), QStringLiteral(":/map/countries-50m.json"));
    return &layer;
}

MapBaseLayer::MapBaseLayer(const QString &coarsePath, const QString &finePath) : d(std::make_unique<Data>())
{
    d->coarsePath = coarsePath;
    d->finePath = finePath;
}

MapBaseLayer::~MapBaseLayer() = default;

void MapBaseLayer::preload() const
{
    // exchange() returns the previous value, so of several calls, even at the same time, only the
    // first goes on.
    if (d->preloading.exchange(true))
        return;
    // Both resolutions side by side: the fine one, which most views draw, need not wait for the
    // coarse one.
    const Data *data = d.get();
    QThreadPool::globalInstance()->start([data] { data->ensure(true); });
    QThreadPool::globalInstance()->start([data] { data->ensure(false); });
}

bool MapBaseLayer::isValid() const
{
    // This can read a file and block. It must come before the lock is taken, because ensure()
    // takes the same lock to record an error and a QMutex cannot be locked twice by one thread.
    const bool valid = d->resolutionForZoom(0).valid;
    QMutexLocker locker(&d->lock);
    // A recorded error makes the layer invalid even if the other resolution stands in and tiles
    // still show land.
    return d->error.isEmpty() && valid;
}

QString MapBaseLayer::errorString() const
{
    // Starts no read, so the text is empty until a read has failed.
    QMutexLocker locker(&d->lock);
    return d->error;
}

QColor MapBaseLayer::waterColor()
{
    return QColor(170, 203, 222);
}

QColor MapBaseLayer::landColor()
{
    return QColor(242, 239, 233);
}

QImage MapBaseLayer::tileImage(int z, int x, int y) const
{
    z = std::clamp(z, 0, 30);
    const qint64 count = qint64(1) << z;
    // Columns repeat round the globe: at zoom 2 there are 4, and x = -1 becomes (-1 + 4) % 4 = 3.
    // Wrapping before the key is made lets all repetitions share one cached tile.
    x = static_cast<int>(((x % count) + count) % count);
    const quint64 key = (quint64(z) << 58) | (quint64(x) << 29) | quint64(y & 0x1fffffff);
    {
        // The lock covers only the lookup, so other threads can use the cache while a tile is
        // drawn. The image is copied before the lock is released, since an insertion elsewhere may
        // delete the cached object.
        QMutexLocker locker(&d->lock);
        if (const QImage *cached = d->cache.object(key))
            return *cached;
    }
    QImage image(kTileSize, kTileSize, QImage::Format_RGB32);
    image.fill(waterColor());
    // Rows do not repeat; above and below the world the tile stays water.
    if (y >= 0 && y < count) {
        const Resolution &data = d->resolutionForZoom(z);

        const double tile = W / double(count);
        const double pixelsPerMapPoint = kTileSize / tile;
        // Four pixels expressed in map points. The edges that clipping adds along the rectangle,
        // and lines just outside that reach in with their width, thus fall outside the visible
        // tile or are drawn in full.
        const double margin = 4.0 / pixelsPerMapPoint;
        const MapRect tileRect{x * tile, y * tile, tile, tile};
        const MapRect clipRect = tileRect.insetBy(-margin, -margin);
        auto toPixel = [&](const MapPoint &p, double offset) {
            return QPointF((p.x + offset - tileRect.x) * pixelsPerMapPoint, (p.y - tileRect.y) * pixelsPerMapPoint);
        };

        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath land;
        // Odd-even filling cuts inner rings out of the land whichever way they run.
        land.setFillRule(Qt::OddEvenFill);
        // The shapes are tried one world to the left, in place and one to the right. A shape
        // unwrapped to W + 5 appears at 5 in the first column through the offset of -W.
        for (const double offset : {-W, 0.0, W}) {
            // The rectangle is moved the opposite way, so shapes are tested and clipped in their
            // own coordinates and only toPixel() adds the offset.
            const MapRect shifted = clipRect.offsetBy(-offset, 0);
            for (const Shape &shape : data.land) {
                if (!shape.bounds.intersects(shifted))
                    continue;
                for (const Ring &ring : shape.rings) {
                    const Ring clipped = clipRing(ring, shifted);
                    if (clipped.size() < 3)
                        continue;
                    QPolygonF polygon;
                    polygon.reserve(static_cast<qsizetype>(clipped.size()));
                    for (const MapPoint &p : clipped)
                        polygon.append(toPixel(p, offset));
                    land.addPolygon(polygon);
                    land.closeSubpath();
                }
            }
        }
        painter.fillPath(land, landColor());

        // Lines are not sent through clipRing(), which would treat them as closed. Instead each
        // segment whose bounding box misses the tile is dropped.
        auto strokeShapes = [&](const std::vector<Shape> &shapes, const QPen &pen) {
            QPainterPath path;
            for (const double offset : {-W, 0.0, W}) {
                const MapRect shifted = clipRect.offsetBy(-offset, 0);
                for (const Shape &shape : shapes) {
                    if (!shape.bounds.intersects(shifted))
                        continue;
                    const Ring &line = shape.rings.front();
                    bool drawing = false;
                    for (size_t i = 1; i < line.size(); ++i) {
                        const MapRect segment = MapRect::fromPoints(line[i - 1], line[i]);
                        if (!segment.intersects(shifted)) {
                            // A dropped segment interrupts the line, so the next visible one
                            // begins with a new moveTo. If the middle one of three segments is out
                            // of sight, two separate strokes result.
                            drawing = false;
                            continue;
                        }
                        if (!drawing)
                            path.moveTo(toPixel(line[i - 1], offset));
                        path.lineTo(toPixel(line[i], offset));
                        drawing = true;
                    }
                }
            }
            painter.strokePath(path, pen);
        };
        // Borders go first so that coasts lie on top where they meet.
        strokeShapes(data.borders, QPen(QColor(176, 150, 172), z <= 2 ? 0.6 : 0.9));
        strokeShapes(data.coasts, QPen(QColor(120, 158, 180), z <= 2 ? 0.6 : 0.9));
    }
    // Two threads may have drawn the same tile meanwhile; the later insertion replaces the
    // earlier, equal image. The cache owns the object it is given and deletes it when it is pushed
    // out.
    QMutexLocker locker(&d->lock);
    d->cache.insert(key, new QImage(image));
    return image;
}
