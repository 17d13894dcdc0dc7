#include "tracks/ZMGPXParser.h"

#include "model/TrackSegment.h"
#include "model/ZMTrackPointKeys.h"
#include "platform/ParallelChunks.h"
#include "platform/PropertyListArrayWriter.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "tracks/DatePatternParser.h"
#include "tracks/ISO8601DateParser.h"
#include "tracks/ZMTextNumbers.h"
#include "tracks/ZMXMLStreamReader.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <new>
#include <utility>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

const QString ZMGPXParser::trackPointExtensionV1Namespace =
    QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v1");
const QString ZMGPXParser::trackPointExtensionV2Namespace =
    QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v2");

namespace {

constexpr std::string_view kTPEv1 = "http://www.garmin.com/xmlschemas/TrackPointExtension/v1";
constexpr std::string_view kTPEv2 = "http://www.garmin.com/xmlschemas/TrackPointExtension/v2";

// The elements the reader knows, by lower-cased local name.
enum class Kind : uint8_t {
    Other, Gpx, Trk, Trkseg, Trkpt, Wpt, TrackPointExtension,
    Ele, Time, Course, Speed, Fix, Sat, Hdop, Vdop, Pdop, Desc, Cmt, Name, Atemp, Wtemp, Depth
};

bool equalsLower(const char *lower, std::string_view name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c | 0x20);
        if (c != lower[i])
            return false;
    }
    return true;
}

Kind classify(std::string_view n)
{
    switch (n.size()) {
    case 3:
        if (equalsLower("trk", n)) return Kind::Trk;
        if (equalsLower("ele", n)) return Kind::Ele;
        if (equalsLower("wpt", n)) return Kind::Wpt;
        if (equalsLower("gpx", n)) return Kind::Gpx;
        if (equalsLower("fix", n)) return Kind::Fix;
        if (equalsLower("sat", n)) return Kind::Sat;
        if (equalsLower("cmt", n)) return Kind::Cmt;
        break;
    case 4:
        if (equalsLower("time", n)) return Kind::Time;
        if (equalsLower("name", n)) return Kind::Name;
        if (equalsLower("desc", n)) return Kind::Desc;
        if (equalsLower("hdop", n)) return Kind::Hdop;
        if (equalsLower("vdop", n)) return Kind::Vdop;
        if (equalsLower("pdop", n)) return Kind::Pdop;
        break;
    case 5:
        if (equalsLower("trkpt", n)) return Kind::Trkpt;
        if (equalsLower("speed", n)) return Kind::Speed;
        if (equalsLower("atemp", n)) return Kind::Atemp;
        if (equalsLower("wtemp", n)) return Kind::Wtemp;
        if (equalsLower("depth", n)) return Kind::Depth;
        break;
    case 6:
        if (equalsLower("trkseg", n)) return Kind::Trkseg;
        if (equalsLower("course", n)) return Kind::Course;
        break;
    case 19:
        if (equalsLower("trackpointextension", n)) return Kind::TrackPointExtension;
        break;
    default:
        break;
    }
    return Kind::Other;
}

// Elements whose text the reader may use.
bool usesText(Kind k) { return k >= Kind::Ele; }

// Presence bits of a point's values.
enum Field : uint32_t {
    FLat = 1u << 0, FLon = 1u << 1, FAlt = 1u << 2, FTime = 1u << 3, FHeading = 1u << 4, FSpeed = 1u << 5,
    FFix = 1u << 6, FSat = 1u << 7, FHdop = 1u << 8, FVdop = 1u << 9, FPdop = 1u << 10, FName = 1u << 11,
    FDesc = 1u << 12, FCmt = 1u << 13, FATemp = 1u << 14, FWTemp = 1u << 15, FDepth = 1u << 16,
    FBaseName = 1u << 17,
};

// Value-key bits.
enum ValueKey : uint32_t {
    VLatitude = 1u << 0, VLongitude = 1u << 1, VAltitude = 1u << 2, VHeading = 1u << 3, VSpeed = 1u << 4,
    VATemp = 1u << 5, VWTemp = 1u << 6, VDepth = 1u << 7,
};

struct Texts {
    QString fix, name, desc, cmt, baseName;
};

struct Point {
    double lat, lon, alt, heading, speed, hdop, vdop, pdop, atemp, wtemp, depth;
    qint64 time;
    qint32 sat;
    quint32 mask;
    qint32 texts; // index into the reader's texts, or -1
};

// The real values of a point: their presence bits and members, in the order records hold them.
struct DoubleField {
    quint32 bit;
    double Point::*member;
};
constexpr DoubleField kDoubleFields[] = {
    {FLat, &Point::lat},     {FLon, &Point::lon},     {FAlt, &Point::alt},       {FHeading, &Point::heading},
    {FSpeed, &Point::speed}, {FHdop, &Point::hdop},   {FVdop, &Point::vdop},     {FPdop, &Point::pdop},
    {FATemp, &Point::atemp}, {FWTemp, &Point::wtemp}, {FDepth, &Point::depth},
};

// Memory for points: small blocks from the heap, blocks of 2 MiB aligned and marked for huge
// pages (one page fault per block instead of 512 when the list is filled).
class Block
{
public:
    static constexpr size_t HugeSize = size_t(2) << 20;
    explicit Block(size_t capacity)
        : m_capacity(capacity)
    {
        // Large blocks are mapped on their own: freed, they go back to the system at once (not
        // into the heap of the thread that filled them).
        void *p = capacity >= HugeSize ? ZMXMLStreamReader::allocateBytes(capacity) : malloc(capacity);
        if (!p)
            throw std::bad_alloc();
        m_data = static_cast<char *>(p);
    }
    Block(Block &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(other.m_size)
        , m_capacity(other.m_capacity)
    {
    }
    Block &operator=(Block &&) = delete;
    ~Block() { release(); }
    // Gives the memory back; the block is empty and has no room.
    void release()
    {
        if (!m_data)
            return;
        if (m_capacity >= HugeSize)
            ZMXMLStreamReader::freeBytes(m_data, m_capacity);
        else
            free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    size_t room() const { return m_capacity - m_size; }
    size_t capacity() const { return m_capacity; }
    // Empty again, its memory kept.
    void reset() { m_size = 0; }
    void append(const char *data, size_t n)
    {
        memcpy(m_data + m_size, data, n);
        m_size += n;
    }
    const char *begin() const { return m_data; }
    const char *end() const { return m_data + m_size; }
    char *data() { return m_data; }

private:
    char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// What decoding needs to know of a block's points, kept as they are added: whether they are in
// time order, their first and last times, whether the stored form can hold their dates, and the
// values some and every one of them have.
struct BlockSummary {
    bool any = false, sorted = true, hasTimed = false, storable = true;
    bool firstTimed = false, lastTimed = true;
    qint64 firstTime = 0, lastTime = 0; // lastTime: of the last timed point
    size_t count = 0;
    quint32 anyMask = 0, allMask = ~quint32(0); // the values some point has, every point has

    void add(const Point &p)
    {
        const bool timed = p.mask & FTime;
        if (timed && !PropertyList::DictionaryArrayWriter::canWriteDate(p.time))
            storable = false;
        if (!any) {
            firstTimed = timed;
            firstTime = p.time;
        } else if (timed && (!lastTimed || p.time < lastTime)) {
            sorted = false;
        }
        any = true;
        lastTimed = timed;
        if (timed) {
            hasTimed = true;
            lastTime = p.time;
        }
        ++count;
        anyMask |= p.mask;
        allMask &= p.mask;
    }
};

// Points stored packed: each point is its presence mask followed by only the values it has, in
// blocks that never move (growing from 1 KiB to 2 MiB), so that a long segment grows without
// copying, a short one stays small, and a typical point (position, elevation, time, one
// extension value) takes 44 bytes.
class PointList
{
public:
    void push_back(const Point &p)
    {
        char record[sizeof(Point) + 8];
        char *w = record;
        auto put = [&w](const void *v, size_t n) {
            memcpy(w, v, n);
            w += n;
        };
        put(&p.mask, 4);
        if (p.mask & kTextFields)
            put(&p.texts, 4);
        if (p.mask & FSat)
            put(&p.sat, 4);
        if (p.mask & FTime)
            put(&p.time, 8);
        for (const auto &f : kDoubleFields)
            if (p.mask & f.bit)
                put(&(p.*(f.member)), 8);
        const size_t n = size_t(w - record);
        if (m_blocks.empty() || m_blocks.back().room() < n) {
            m_blocks.emplace_back(size_t(1024) << std::min<size_t>(m_blocks.size(), 11));
            m_summaries.emplace_back();
        }
        m_blocks.back().append(record, n);
        m_summaries.back().add(p);
        ++m_count;
    }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // Starts the list with `block`, emptied (for a list that is filled and soon copied).
    void startWith(Block &&block)
    {
        if (!m_blocks.empty())
            return;
        block.reset();
        m_blocks.push_back(std::move(block));
        m_summaries.emplace_back();
    }
    // The blocks, for other lists; this one is empty.
    std::vector<Block> takeBlocks()
    {
        m_count = 0;
        m_summaries.clear();
        return std::exchange(m_blocks, {});
    }
    // Appends copies of the points of `other`, their text indices moved on by `textBase` (copied
    // into this list's blocks: the large ones are in huge pages, and the other list's memory is
    // used again once freed). A block of the largest size comes from `spare` (() ->
    // std::optional<Block>) when it has one: memory written before costs no page faults.
    template<typename Spare>
    void append(const PointList &other, qint32 textBase, Spare &&spare)
    {
        Point p{};
        for (const Block &block : other.m_blocks) {
            const char *r = block.begin();
            while (r < block.end()) {
                // As many whole records as fit in the last block.
                const size_t room = m_blocks.empty() ? 0 : m_blocks.back().room();
                const char *q = r;
                while (q < block.end()) {
                    const char *next = decode(q, p);
                    if (size_t(next - r) > room)
                        break;
                    q = next;
                    m_summaries.back().add(p); // room: a block is there
                }
                if (q == r) {
                    const size_t capacity = size_t(1024) << std::min<size_t>(m_blocks.size(), 11);
                    std::optional<Block> used = capacity == Block::HugeSize ? spare() : std::nullopt;
                    if (used && used->capacity() == capacity) {
                        used->reset();
                        m_blocks.push_back(std::move(*used));
                    } else {
                        m_blocks.emplace_back(capacity);
                    }
                    m_summaries.emplace_back();
                    continue;
                }
                Block &target = m_blocks.back();
                char *copy = target.data() + (target.end() - target.begin());
                target.append(r, size_t(q - r));
                if (textBase != 0) {
                    for (char *c = copy; c < copy + (q - r);) {
                        char *next = const_cast<char *>(decode(c, p));
                        if (p.mask & kTextFields) {
                            const qint32 index = p.texts + textBase;
                            memcpy(c + 4, &index, 4);
                        }
                        c = next;
                    }
                }
                r = q;
            }
        }
        m_count += other.m_count;
    }
    template<typename F>
    void forEach(F &&f) const
    {
        forEachRecord([&f](const char *, const Point &p) { f(p); });
    }
    // The points are kept in blocks of whole records (in order), which can be read and given up
    // one at a time.
    size_t blockCount() const { return m_blocks.size(); }
    // The records of block `index` with their points, in order.
    template<typename F>
    void forEachRecordInBlock(size_t index, F &&f) const
    {
        Point p{};
        const Block &block = m_blocks[index];
        for (const char *r = block.begin(); r < block.end();) {
            const char *record = r;
            r = decode(r, p);
            f(record, p);
        }
    }
    const char *blockEnd(size_t index) const { return m_blocks[index].end(); }
    const BlockSummary &summary(size_t index) const { return m_summaries[index]; }
    // The points of the whole records in [from, to) of one block.
    template<typename F>
    static void forEachInRange(const char *from, const char *to, F &&f)
    {
        Point p{};
        while (from < to) {
            from = decode(from, p);
            f(p);
        }
    }
    // Frees the block's memory (other blocks may be read meanwhile, on other threads); only
    // clear() may follow.
    void releaseBlock(size_t index) { m_blocks[index].release(); }
    void clear()
    {
        m_blocks.clear();
        m_summaries.clear();
        m_count = 0;
    }
    // Also gives each point's record, for decode().
    template<typename F>
    void forEachRecord(F &&f) const
    {
        Point p{};
        for (const Block &block : m_blocks) {
            const char *r = block.begin();
            const char *end = block.end();
            while (r < end) {
                const char *record = r;
                r = decode(r, p);
                f(record, p);
            }
        }
    }
    // Reads the point whose record starts at `r`; the end of the record.
    static const char *decode(const char *r, Point &p)
    {
        auto get = [&r](void *v, size_t n) {
            memcpy(v, r, n);
            r += n;
        };
        get(&p.mask, 4);
        p.texts = -1;
        if (p.mask & kTextFields)
            get(&p.texts, 4);
        if (p.mask & FSat)
            get(&p.sat, 4);
        if (p.mask & FTime)
            get(&p.time, 8);
        for (const auto &fd : kDoubleFields)
            if (p.mask & fd.bit)
                get(&(p.*(fd.member)), 8);
        return r;
    }

private:
    static constexpr quint32 kTextFields = FFix | FName | FDesc | FCmt | FBaseName;
    std::vector<Block> m_blocks;
    std::vector<BlockSummary> m_summaries; // one for each block
    size_t m_count = 0;
};

struct Segment {
    PointList points;
    bool hasTimed = false;
    bool hasUntimed = false;
    bool hasDates = false;
    qint64 begin = 0, end = 0;
};

struct Track {
    QString name;
    bool hasName = false;
    bool hasDates = false;
    qint64 begin = 0, end = 0;
    std::vector<Segment> segments;
};

struct Extension {
    double atemp = 0, wtemp = 0, depth = 0;
    quint32 mask = 0;
};

void widen(bool *hasDates, qint64 *begin, qint64 *end, qint64 b, qint64 e)
{
    if (!*hasDates) {
        *hasDates = true;
        *begin = b;
        *end = e;
        return;
    }
    if (b < *begin)
        *begin = b;
    if (e > *end)
        *end = e;
}

// The number the text begins with ("." as decimal separator), or NaN.
double readDecimal(std::string_view s)
{
    double value;
    ZMTextNumbers::leadingDecimal(s, &value);
    return value;
}

qint32 readInteger(std::string_view s) { return ZMTextNumbers::leadingInteger(s); }

QDateTime dateFromMSecs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// The keys of a point's dictionary, in their order (a QVariantMap's).
enum PointKey : int {
    PAltitude, PAmbientTemperature, PBaseName, PCmt, PDesc, PFix, PHdop, PHeading, PLatitude, PLongitude, PName,
    PPdop, PSat, PSpeed, PTimestamp, PVdop, PWaterDepth, PWaterTemperature,
};

const QStringList &pointKeys()
{
    namespace K = ZMTrackPointKey;
    static const QStringList keys = {
        K::altitude, K::ambientTemperature, K::baseName, K::cmt, K::desc, K::fix, K::hdop, K::heading, K::latitude,
        K::longitude, K::name, K::pdop, K::sat, K::speed, K::timestamp, K::vdop, K::waterDepth, K::waterTemperature,
    };
    return keys;
}

} // namespace

struct ZMGPXParser::Private {
    QUrl fileURL;
    Error error;
    bool gpxRoot = false; // the document's root element is <gpx>
    VKByteSum fileSum;    // of the file as the last parse read it

    // Results in compact form.
    std::vector<Track> tracks;
    std::vector<Point> waypoints;
    std::vector<Texts> texts;
    quint32 valueKeys = 0;
    qint64 pointCount = 0;
    // Dictionaries, built on demand.
    mutable std::optional<QVariantList> trackDictionaries;
    mutable std::optional<QVariantList> waypointDictionaries;

    // Parse state.
    std::optional<ISO8601DateParser> dateParser;
    std::optional<DatePatternParser> lenientDateParser;
    bool inTrack = false, inSegment = false, inPoint = false, inWaypoint = false, inExtension = false;
    Track track;
    Segment segment;
    Point point{};
    Point waypoint{};
    Extension extension;
    bool bufferOpen = false;
    bool collecting = false;
    Kind bufferKind = Kind::Other;
    std::string buffer;
    std::string scratch;
    std::vector<Kind> kinds; // of the open elements

    // Reading large files in pieces on other threads (see Pieces below).
    qint64 pieceSize = qint64(4) << 20;
    bool assumeUTC = false;
    bool piecesApplied = false;

    void clear();
    void makeDateParsers();
    struct Pieces;
    // False when the parse failed; `pieces` (when given) read parts of the file ahead.
    bool run(ZMXMLStreamReader &reader, Pieces *pieces);
    bool canTakePiece() const
    {
        return inTrack && inSegment && !inPoint && !inWaypoint && !inExtension && !kinds.empty()
            && kinds.back() == Kind::Trkseg;
    }
    void takePiece(Private &piece, qint32 keptTexts, quint32 keptValueKeys, const Pieces &pieces);
    // Names the file and says what stopped the parse, and where, so the file can be mended.
    void logFailure() const
    {
        qWarning().noquote() << QStringLiteral("Cannot read the GPX file “%1”: %2")
                                    .arg(QDir::toNativeSeparators(fileURL.toLocalFile()), error.description());
    }
    void startElement(ZMXMLStreamReader &reader) { startElement(reader, classify(reader.localName())); }
    void startElement(ZMXMLStreamReader &reader, Kind kind);
    void endElement(ZMXMLStreamReader &reader);
    void textStep(Kind kind, ZMXMLStreamReader &reader);
    void endTrack();
    void endWaypoint();
    Texts &textsOf(Point &p);
    std::string_view decodedBuffer();
    QString bufferString() { const std::string_view v = decodedBuffer(); return QString::fromUtf8(v.data(), qsizetype(v.size())); }
    bool readTime(std::string_view text, qint64 *ms);
    template<typename Sink>
    void emitPoint(const Point &p, bool isWaypoint, Sink &sink) const;
    QVariantMap pointDictionary(const Point &p, bool isWaypoint) const;
    std::optional<ZMTrackPoints> decodedPoints(const Segment &s, PointList *release) const;
    // The track dictionaries: segments with their point dictionaries, or with their points
    // decoded in stored order, the points read given up as they are taken.
    enum class Mode { Dictionaries, Stored, TakeStored };
    QVariantList buildTracks(Mode mode);
};

static Point emptyPoint()
{
    Point p{};
    p.texts = -1;
    return p;
}

void ZMGPXParser::Private::makeDateParsers()
{
    dateParser.emplace(assumeUTC ? QTimeZone::utc() : QTimeZone::systemTimeZone());
    lenientDateParser.emplace(QStringLiteral("MMM dd',' yyyy h:mm:ss a"), QTimeZone::utc(), true);
}

void ZMGPXParser::Private::clear()
{
    piecesApplied = false;
    tracks.clear();
    waypoints.clear();
    texts.clear();
    valueKeys = 0;
    pointCount = 0;
    trackDictionaries.reset();
    waypointDictionaries.reset();
    error = Error();
    gpxRoot = false;
    fileSum = {};
    inTrack = inSegment = inPoint = inWaypoint = inExtension = false;
    track = Track();
    segment = Segment();
    point = emptyPoint();
    waypoint = emptyPoint();
    extension = Extension();
    bufferOpen = collecting = false;
    buffer.clear();
    kinds.clear();
}

Texts &ZMGPXParser::Private::textsOf(Point &p)
{
    if (p.texts < 0) {
        p.texts = qint32(texts.size());
        texts.emplace_back();
    }
    return texts[size_t(p.texts)];
}

std::string_view ZMGPXParser::Private::decodedBuffer()
{
    if (std::none_of(buffer.begin(), buffer.end(), [](char c) { return c == '&' || c == '\r'; }))
        return buffer; // the common case: nothing to replace
    scratch.clear();
    ZMXMLStreamReader::appendDecodedText(buffer, scratch);
    return scratch;
}

bool ZMGPXParser::Private::readTime(std::string_view text, qint64 *ms)
{
    if (dateParser->parse(text, ms))
        return true;
    const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return lenientDateParser->parse(string, ms);
}

ZMGPXParser::ZMGPXParser(const QUrl &fileURL)
    : d(std::make_unique<Private>())
{
    d->fileURL = fileURL;
}

ZMGPXParser::~ZMGPXParser() = default;

const QUrl &ZMGPXParser::fileURL() const { return d->fileURL; }
const Error &ZMGPXParser::parseError() const { return d->error; }
bool ZMGPXParser::isGPXDocument() const { return d->gpxRoot; }
const VKByteSum &ZMGPXParser::fileSum() const { return d->fileSum; }
qint64 ZMGPXParser::trackPointCount() const { return d->pointCount; }

// Reading a large file on several threads. Past the first track point of a segment, the file is
// cut into pieces of about `pieceSize` bytes, each beginning at what looks like a track point's
// start tag. Other threads read the track points of each piece as this thread would if it met them
// in the same place (the same open elements, namespace bindings and state). This thread reads the
// file in order as ever; where it stands between two tokens at the start of a piece, in that
// state, it takes the piece's points and goes on after them. A piece's reader stops before any
// element in the segment other than a track point, before a track, segment or waypoint inside a
// point, and before any error: this thread reads from there itself. A piece it never stands at
// the start of (its start tag was inside a comment, say) is dropped. A parse that fails after pieces were taken is read again on this thread alone, so that
// the error and what was read before it are exactly as ever.
struct ZMGPXParser::Private::Pieces {
    struct Result {
        qint64 nominal = 0;  // where the piece was cut (in bytesConsumed()'s count)
        qint64 start = -1;   // its first track point's start tag; -1: none
        qint64 stop = -1;    // after its last track point read
        qint64 lineFeeds = 0; // in [start, stop)
        VKByteSum sum;        // of the bytes in [start, stop)
        qint32 keptTexts = 0;
        quint32 valueKeys = 0;
        std::unique_ptr<Private> state;
    };

    QString path;
    int fd = -1;
    qint64 fileSize = 0;
    qint64 pieceSize = 0;
    bool assumeUTC = false;
    bool started = false;
    qint64 prefix = 0;    // file bytes before the first consumed one
    qint64 nextStart = 0; // file offset of the next piece to hand out
    size_t maxRunning = 2; // pieces read at once
    size_t maxQueued = 4;  // pieces handed out and not yet taken: read, being read or waiting
    qint64 nextCheck = std::numeric_limits<qint64>::max();
    ZMXMLStreamReader::Context context;
    std::vector<Kind> kinds;
    std::deque<std::pair<qint64, Parallel::Future<Result>>> running;
    // Pieces start in the order they were handed out, maxRunning at a time: a piece read ahead of
    // one still being read leaves its thread to the next piece, so no processor waits for the
    // slowest piece of a round.
    std::mutex turnLock;
    std::condition_variable turnSignal;
    size_t handedOut = 0, startedPieces = 0, reading = 0;
    bool closing = false;
    std::optional<Result> current;
    // Buffers for the pieces and blocks for their points, used again (fresh memory costs a page
    // fault per page, and clearing it).
    mutable std::mutex buffersLock;
    mutable std::vector<ZMXMLStreamReader::Bytes> buffers;
    mutable std::vector<Block> blocks;

    ZMXMLStreamReader::Bytes takeBuffer() const
    {
        std::lock_guard lock(buffersLock);
        if (buffers.empty())
            return {};
        ZMXMLStreamReader::Bytes bytes = std::move(buffers.back());
        buffers.pop_back();
        return bytes;
    }
    void giveBuffer(ZMXMLStreamReader::Bytes bytes) const
    {
        std::lock_guard lock(buffersLock);
        buffers.push_back(std::move(bytes));
    }
    Block takeBlock() const
    {
        {
            std::lock_guard lock(buffersLock);
            if (!blocks.empty()) {
                Block block = std::move(blocks.back());
                blocks.pop_back();
                return block;
            }
        }
        return Block(Block::HugeSize);
    }
    // A block given back by a piece, for the points taken (the pieces read later have fresh ones:
    // the pages are written on their threads, not on the one that takes them all).
    std::optional<Block> spareBlock() const
    {
        std::lock_guard lock(buffersLock);
        if (blocks.empty())
            return std::nullopt;
        std::optional<Block> block(std::move(blocks.back()));
        blocks.pop_back();
        return block;
    }
    // The blocks of a piece's points once they are taken or dropped (a few are kept).
    void giveBlocks(PointList &points) const
    {
        std::vector<Block> given = points.takeBlocks();
        std::lock_guard lock(buffersLock);
        for (Block &block : given)
            if (block.capacity() == Block::HugeSize && blocks.size() < maxQueued + 2)
                blocks.push_back(std::move(block));
    }

    Pieces(const QString &filePath, qint64 size, bool utc)
        : path(filePath)
        , pieceSize(size)
        , assumeUTC(utc)
    {
        maxRunning = std::clamp<size_t>(size_t(QThread::idealThreadCount()), 2, 8); // the processors this process may use
        maxQueued = 2 * maxRunning;
    }
    ~Pieces()
    {
        {
            std::lock_guard lock(turnLock);
            closing = true; // pieces not begun are not read
        }
        turnSignal.notify_all();
        for (auto &r : running)
            r.second.wait();
        if (fd >= 0)
            ::close(fd);
    }

    // Called between two tokens once the parser is in a segment, after a track point: hands out
    // the pieces of the rest of the file (when there is enough of it).
    void begin(ZMXMLStreamReader &reader, const Private &parser)
    {
        started = true;
        const qint64 here = reader.bytesConsumed();
        fd = RegularFile::openForReading(path);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0)
            fileSize = info.st_size;
        if (fileSize - reader.fileOffset(here) <= 2 * pieceSize)
            return;
        context = reader.context();
        kinds = parser.kinds;
        prefix = reader.fileOffset(0);
        nextStart = reader.fileOffset(here);
        reserveBuffers();
        launch();
        nextCheck = here;
    }

    // Room for the first round of pieces, made here before any is read: the pieces would each
    // map memory while the others fill theirs, and mapping stops every thread's page faults.
    void reserveBuffers()
    {
        const auto pieces = size_t((fileSize - nextStart) / pieceSize + 1);
        std::lock_guard lock(buffersLock);
        for (size_t i = buffers.size(); i < std::min(maxRunning, pieces); ++i)
            buffers.emplace_back().reserve(size_t(pieceSize + pieceSize / 8 + (qint64(1) << 16)));
    }

    void launch()
    {
        while (running.size() < maxQueued && nextStart < fileSize) {
            const qint64 from = nextStart, to = std::min(fileSize, nextStart + pieceSize);
            running.emplace_back(from - prefix, Parallel::async([this, from, to, turn = handedOut++] {
                if (!waitForTurn(turn)) {
                    Result none;
                    none.nominal = from - prefix;
                    return none;
                }
                // The next piece's turn, also when this one fails.
                const std::shared_ptr<void> done(nullptr, [this](void *) {
                    {
                        std::lock_guard lock(turnLock);
                        --reading;
                    }
                    turnSignal.notify_all();
                });
                return readPiece(from, to);
            }));
            nextStart = to;
        }
    }

    // Waits until the piece handed out as `turn` may be read; false when the pieces are given up.
    bool waitForTurn(size_t turn)
    {
        {
            std::unique_lock lock(turnLock);
            turnSignal.wait(lock, [&] { return closing || (turn == startedPieces && reading < maxRunning); });
            if (closing)
                return false;
            ++startedPieces;
            ++reading;
        }
        turnSignal.notify_all();
        return true;
    }

    // At nextCheck: takes the pieces that start here, drops those passed.
    void offer(ZMXMLStreamReader &reader, Private &parser)
    {
        for (;;) {
            const qint64 here = reader.bytesConsumed();
            if (!current) {
                if (running.empty()) {
                    nextCheck = std::numeric_limits<qint64>::max();
                    return;
                }
                if (running.front().first > here) {
                    nextCheck = running.front().first;
                    return;
                }
                current = running.front().second.get();
                running.pop_front();
                launch();
            }
            if (current->start > here) {
                nextCheck = current->start;
                return;
            }
            // The next piece may start where this one stopped.
            if (current->start == here && current->stop > here && reader.isBetweenTokens() && reader.hasContext(context)
                && parser.kinds == kinds && parser.canTakePiece() && reader.skipTo(current->stop, current->lineFeeds, current->sum))
                parser.takePiece(*current->state, current->keptTexts, current->valueKeys, *this);
            if (current->state)
                giveBlocks(current->state->segment.points);
            current.reset();
        }
    }

    // Whether a track point's start tag (any prefix, any case) begins at data[i] ('<'); `end` is
    // the end of the bytes held, at least kLookAhead bytes on or the end of the file.
    static constexpr size_t kLookAhead = 128;
    static bool pointStartsAt(const char *data, size_t i, size_t end)
    {
        size_t k = i + 1;
        size_t colon = 0;
        const size_t limit = std::min(end, i + kLookAhead - 1);
        while (k < limit) {
            const auto c = static_cast<unsigned char>(data[k]);
            const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                || c == '-' || c == '.' || c >= 0x80;
            if (c == ':' && !colon)
                colon = k;
            else if (!nameChar && c != ':')
                break;
            ++k;
        }
        if (k >= limit || !(data[k] == ' ' || data[k] == '\t' || data[k] == '\n' || data[k] == '\r' || data[k] == '>'
                            || data[k] == '/'))
            return false;
        const size_t local = colon ? colon + 1 : i + 1;
        return k - local == 5 && equalsLower("trkpt", std::string_view(data + local, 5));
    }

    // Reads `length` bytes at `offset` into `to`; false when they can't all be read.
    bool readAt(char *to, size_t length, qint64 offset) const
    {
        while (length > 0) {
            const ssize_t n = ::pread(fd, to, length, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            to += n;
            length -= size_t(n);
            offset += n;
        }
        return true;
    }

    // The file offset of the first track point's start tag in [at, limit), -1 when there is none
    // (or it can't be read). Whether one starts at an offset depends only on the bytes there.
    qint64 findPointStart(qint64 at, qint64 limit) const
    {
        constexpr qint64 step = qint64(1) << 16;
        ZMXMLStreamReader::Bytes window;
        while (at < limit) {
            const qint64 scanEnd = std::min(limit, at + step);
            const qint64 readEnd = std::min(fileSize, scanEnd + qint64(kLookAhead));
            window.resize(size_t(readEnd - at));
            if (!readAt(window.data(), window.size(), at))
                return -1;
            const char *base = window.data();
            const char *end = base + (scanEnd - at);
            for (const char *p = base; (p = static_cast<const char *>(memchr(p, '<', size_t(end - p)))); ++p) {
                if (pointStartsAt(base, size_t(p - base), window.size()))
                    return at + (p - base);
            }
            at = scanEnd;
        }
        return -1;
    }

    Result readPiece(qint64 from, qint64 to) const
    {
        Result result;
        result.nominal = from - prefix;
        const qint64 start = findPointStart(from, to);
        if (start < 0)
            return result;
        qint64 end = findPointStart(to, fileSize);
        if (end < 0)
            end = fileSize;
        ZMXMLStreamReader::Bytes data = takeBuffer();
        // Room for a piece a little longer than this one: pieces differ by a point or so, and a
        // buffer used again that has to grow is fresh memory again.
        if (data.capacity() < size_t(end - start))
            data.reserve(size_t(end - start) + size_t(end - start) / 8);
        data.resize(size_t(end - start));
        if (!readAt(data.data(), data.size(), start)) {
            giveBuffer(std::move(data));
            return result;
        }

        auto state = std::make_unique<Private>();
        state->assumeUTC = assumeUTC;
        state->makeDateParsers();
        state->inTrack = state->inSegment = true;
        state->kinds = kinds;
        state->segment.points.startWith(takeBlock());
        const int depth = int(context.nameOffsets.size());
        ZMXMLStreamReader reader;
        reader.setFragment(std::move(data), context, start - prefix);
        result.start = result.stop = start - prefix;
        for (bool more = true; more;) {
            switch (reader.readNext()) {
            case ZMXMLStreamReader::Token::StartElement: {
                const Kind kind = classify(reader.localName());
                if ((reader.depth() == depth + 1) != (kind == Kind::Trkpt) || kind == Kind::Trk || kind == Kind::Trkseg
                    || kind == Kind::Wpt) {
                    more = false; // read by the parser itself
                    break;
                }
                state->startElement(reader, kind);
                break;
            }
            case ZMXMLStreamReader::Token::EndElement:
                if (reader.depth() <= depth) {
                    more = false;
                    break;
                }
                state->endElement(reader);
                if (reader.depth() == depth + 1) { // a track point read
                    result.stop = reader.bytesConsumed();
                    result.keptTexts = qint32(state->texts.size());
                    result.valueKeys = state->valueKeys;
                }
                break;
            case ZMXMLStreamReader::Token::Characters:
                if (state->collecting)
                    state->buffer.append(reader.rawText());
                else if (reader.depth() == depth)
                    result.stop = reader.bytesConsumed(); // text between points changes nothing
                break;
            case ZMXMLStreamReader::Token::EndDocument:
            case ZMXMLStreamReader::Token::Error:
                more = false;
                break;
            default:
                break;
            }
        }
        result.lineFeeds = reader.lineFeedsBefore(result.stop);
        result.state = std::move(state);
        ZMXMLStreamReader::Bytes read = reader.takeFragment();
        result.sum.add(read.data(), size_t(result.stop - result.start));
        giveBuffer(std::move(read));
        return result;
    }
};

void ZMGPXParser::Private::takePiece(Private &piece, qint32 keptTexts, quint32 keptValueKeys, const Pieces &pieces)
{
    const auto base = qint32(texts.size());
    for (qint32 i = 0; i < keptTexts; ++i)
        texts.push_back(std::move(piece.texts[size_t(i)]));
    segment.points.append(piece.segment.points, base, [&pieces] { return pieces.spareBlock(); });
    segment.hasTimed = segment.hasTimed || piece.segment.hasTimed;
    segment.hasUntimed = segment.hasUntimed || piece.segment.hasUntimed;
    if (piece.segment.hasDates)
        widen(&segment.hasDates, &segment.begin, &segment.end, piece.segment.begin, piece.segment.end);
    valueKeys |= keptValueKeys;
    pointCount += piece.pointCount;
    point = emptyPoint();
    bufferOpen = collecting = false;
    buffer.clear();
    piecesApplied = true;
}

void ZMGPXParser::setPieceSize(qint64 bytes)
{
    d->pieceSize = std::max<qint64>(bytes, 0);
}

bool ZMGPXParser::parseGPXFile()
{
    if (!d->fileURL.isLocalFile())
        return false;
    d->clear();
    const QString path = d->fileURL.toLocalFile();
    d->assumeUTC = UserDefaults::standard()->boolForKey(QStringLiteral("gpxParserAssumeUTC"));
    d->makeDateParsers();

    const auto open = [&](ZMXMLStreamReader &reader) {
        reader.setNamespaceProcessing(true);
        Error openError;
        if (reader.openFile(path, &openError))
            return true;
        d->error = openError;
        d->logFailure();
        return false;
    };
    if (d->pieceSize > 0) {
        ZMXMLStreamReader reader;
        if (!open(reader))
            return false;
        Private::Pieces pieces(path, d->pieceSize, d->assumeUTC);
        if (d->run(reader, &pieces))
            return true;
        if (!d->piecesApplied) {
            d->logFailure();
            return false;
        }
        d->clear();
    }
    ZMXMLStreamReader reader;
    if (!open(reader))
        return false;
    if (d->run(reader, nullptr))
        return true;
    d->logFailure();
    return false;
}

bool ZMGPXParser::Private::run(ZMXMLStreamReader &reader, Pieces *pieces)
{
    for (;;) {
        if (pieces && reader.bytesConsumed() >= pieces->nextCheck)
            pieces->offer(reader, *this);
        switch (reader.readNext()) {
        case ZMXMLStreamReader::Token::StartElement:
            startElement(reader);
            break;
        case ZMXMLStreamReader::Token::EndElement:
            endElement(reader);
            if (pieces && !pieces->started && canTakePiece() && reader.isBetweenTokens())
                pieces->begin(reader, *this);
            break;
        case ZMXMLStreamReader::Token::Characters:
            if (collecting)
                buffer.append(reader.rawText());
            break;
        case ZMXMLStreamReader::Token::EndDocument:
            fileSum = reader.fileSum();
            return true;
        case ZMXMLStreamReader::Token::Error:
            error = reader.error();
            return false;
        default: // CDATA sections are not collected
            break;
        }
    }
}

void ZMGPXParser::Private::startElement(ZMXMLStreamReader &reader, Kind kind)
{
    if (kinds.empty() && kind == Kind::Gpx)
        gpxRoot = true;
    kinds.push_back(kind);
    bufferOpen = true;
    bufferKind = kind;
    collecting = usesText(kind);
    buffer.clear();

    switch (kind) {
    case Kind::Trk:
        inTrack = true;
        track = Track();
        break;
    case Kind::Trkseg:
        inSegment = true;
        segment = Segment();
        break;
    case Kind::Trkpt:
    case Kind::Wpt: {
        Point &p = kind == Kind::Trkpt ? point : waypoint;
        p = emptyPoint();
        (kind == Kind::Trkpt ? inPoint : inWaypoint) = true;
        std::string_view lat, lon;
        std::string latScratch, lonScratch;
        if (reader.attributeView("lat", &lat, &latScratch) && reader.attributeView("lon", &lon, &lonScratch)) {
            p.lat = readDecimal(lat);
            p.lon = readDecimal(lon);
            // A coordinate that is not a number is no coordinate.
            if (!std::isnan(p.lat) && !std::isnan(p.lon)) {
                p.mask |= FLat | FLon;
                if (kind == Kind::Trkpt)
                    valueKeys |= VLatitude | VLongitude;
            }
        }
        break;
    }
    case Kind::TrackPointExtension: {
        const std::string_view ns = reader.namespaceURI();
        if (ns == kTPEv1 || ns == kTPEv2) {
            inExtension = true;
            extension = Extension();
        }
        break;
    }
    default:
        break;
    }
}

void ZMGPXParser::Private::endElement(ZMXMLStreamReader &reader)
{
    const Kind kind = kinds.back();
    kinds.pop_back();

    // Structural step.
    switch (kind) {
    case Kind::Trk:
        if (inTrack)
            endTrack();
        inTrack = false;
        track = Track();
        break;
    case Kind::Trkseg:
        if (inSegment) {
            if (inTrack) {
                if (segment.hasDates)
                    widen(&track.hasDates, &track.begin, &track.end, segment.begin, segment.end);
                track.segments.push_back(std::move(segment));
            }
        }
        inSegment = false;
        segment = Segment();
        break;
    case Kind::Trkpt:
        if (inPoint && (point.mask & (FLat | FLon)) == (FLat | FLon) && inSegment) {
            segment.points.push_back(point);
            ++pointCount;
            if (point.mask & FTime) {
                widen(&segment.hasDates, &segment.begin, &segment.end, point.time, point.time);
                segment.hasTimed = true;
            } else {
                segment.hasUntimed = true;
            }
        }
        inPoint = false;
        point = emptyPoint();
        break;
    case Kind::Wpt:
        if (inWaypoint)
            endWaypoint();
        inWaypoint = false;
        waypoint = emptyPoint();
        break;
    case Kind::TrackPointExtension: {
        const std::string_view ns = reader.namespaceURI();
        if ((ns == kTPEv1 || ns == kTPEv2) && inExtension) {
            struct { quint32 field; quint32 key; double Extension::*value; double Point::*target; } const map[] = {
                {FATemp, VATemp, &Extension::atemp, &Point::atemp},
                {FWTemp, VWTemp, &Extension::wtemp, &Point::wtemp},
                {FDepth, VDepth, &Extension::depth, &Point::depth},
            };
            for (const auto &m : map) {
                if (!(extension.mask & m.field))
                    continue;
                if (inPoint && !(point.mask & m.field)) {
                    point.*(m.target) = extension.*(m.value);
                    point.mask |= m.field;
                }
                valueKeys |= m.key;
            }
            inExtension = false;
            extension = Extension();
        }
        break;
    }
    default:
        break;
    }

    // Text step.
    if (bufferOpen) {
        if (collecting && !reader.localName().empty())
            textStep(kind, reader);
        bufferOpen = false;
        collecting = false;
        buffer.clear();
    }
}

void ZMGPXParser::Private::textStep(Kind kind, ZMXMLStreamReader &reader)
{
    Point *target = nullptr;
    if (inPoint) {
        target = &point;
    } else if (inSegment) {
        return;
    } else if (inTrack) {
        if (kind == Kind::Name) {
            track.name = bufferString();
            track.hasName = true;
        }
        return;
    } else if (inWaypoint) {
        target = &waypoint;
    } else {
        return;
    }
    Point &p = *target;
    switch (kind) {
    case Kind::Ele:
        p.alt = readDecimal(decodedBuffer());
        p.mask |= FAlt;
        valueKeys |= VAltitude;
        return;
    case Kind::Time: {
        qint64 ms;
        if (readTime(decodedBuffer(), &ms)) {
            p.time = ms;
            p.mask |= FTime;
        }
        return;
    }
    case Kind::Course:
        p.heading = readDecimal(decodedBuffer());
        p.mask |= FHeading;
        valueKeys |= VHeading;
        return;
    case Kind::Speed:
        p.speed = readDecimal(decodedBuffer());
        p.mask |= FSpeed;
        valueKeys |= VSpeed;
        return;
    case Kind::Fix:
        textsOf(p).fix = bufferString();
        p.mask |= FFix;
        return;
    case Kind::Sat:
        p.sat = readInteger(decodedBuffer());
        p.mask |= FSat;
        return;
    case Kind::Hdop:
        p.hdop = readDecimal(decodedBuffer());
        p.mask |= FHdop;
        return;
    case Kind::Vdop:
        p.vdop = readDecimal(decodedBuffer());
        p.mask |= FVdop;
        return;
    case Kind::Pdop:
        p.pdop = readDecimal(decodedBuffer());
        p.mask |= FPdop;
        return;
    case Kind::Desc:
        textsOf(p).desc = bufferString();
        p.mask |= FDesc;
        return;
    case Kind::Cmt:
        textsOf(p).cmt = bufferString();
        p.mask |= FCmt;
        return;
    case Kind::Name:
        textsOf(p).name = bufferString();
        p.mask |= FName;
        return;
    case Kind::Atemp:
    case Kind::Wtemp:
    case Kind::Depth: {
        const std::string_view ns = reader.namespaceURI();
        if ((ns != kTPEv1 && ns != kTPEv2) || !inExtension)
            return;
        const double value = readDecimal(decodedBuffer());
        if (kind == Kind::Atemp) {
            extension.atemp = value;
            extension.mask |= FATemp;
        } else if (kind == Kind::Wtemp) {
            extension.wtemp = value;
            extension.mask |= FWTemp;
        } else {
            extension.depth = value;
            extension.mask |= FDepth;
        }
        return;
    }
    default:
        return;
    }
}

void ZMGPXParser::Private::endTrack()
{
    if (track.segments.empty())
        return;
    std::vector<Segment> timed, untimed;
    for (Segment &s : track.segments) {
        if (s.hasTimed && s.hasUntimed) {
            Segment timedPart, untimedPart;
            timedPart.hasDates = s.hasDates;
            timedPart.begin = s.begin;
            timedPart.end = s.end;
            s.points.forEach([&](const Point &p) {
                ((p.mask & FTime) ? timedPart : untimedPart).points.push_back(p);
            });
            timed.push_back(std::move(timedPart));
            untimed.push_back(std::move(untimedPart));
        } else if (s.hasUntimed) {
            untimed.push_back(std::move(s));
        } else {
            timed.push_back(std::move(s));
        }
    }
    const bool hasTimed = !timed.empty();
    if (hasTimed) {
        Track t;
        t.name = track.name;
        t.hasName = track.hasName;
        t.hasDates = track.hasDates;
        t.begin = track.begin;
        t.end = track.end;
        t.segments = std::move(timed);
        tracks.push_back(std::move(t));
    }
    if (!untimed.empty()) {
        Track t;
        t.hasName = track.hasName;
        if (track.hasName)
            t.name = hasTimed ? track.name + QStringLiteral(".1") : track.name;
        t.segments = std::move(untimed);
        tracks.push_back(std::move(t));
    }
}

void ZMGPXParser::Private::endWaypoint()
{
    Point &w = waypoint;
    if ((w.mask & (FLat | FLon)) == (FLat | FLon))
        waypoints.push_back(w);
    // The name shown is "name, description" (description: desc, else cmt). Only the kept waypoint
    // carries it on.
    if (w.texts < 0 || (w.mask & (FLat | FLon)) != (FLat | FLon))
        return;
    Point &kept = waypoints.back();
    Texts &t = texts[size_t(kept.texts)];
    const bool hasName = kept.mask & FName;
    std::optional<QString> description;
    if (kept.mask & FDesc)
        description = t.desc;
    else if (kept.mask & FCmt)
        description = t.cmt;
    if (hasName) {
        t.baseName = t.name;
        kept.mask |= FBaseName;
        if (description)
            t.name = QStringLiteral("%1, %2").arg(t.name, *description);
    } else if (description) {
        t.name = *description;
        kept.mask |= FName;
    }
}

// Gives the point's values to `sink` in the order of their keys (the order of a QVariantMap).
template<typename Sink>
void ZMGPXParser::Private::emitPoint(const Point &p, bool isWaypoint, Sink &sink) const
{
    const Texts *t = p.texts >= 0 ? &texts[size_t(p.texts)] : nullptr;
    if (p.mask & FAlt) sink.real(PAltitude, p.alt);
    if (!isWaypoint && (p.mask & FATemp)) sink.real(PAmbientTemperature, p.atemp);
    if (isWaypoint && (p.mask & FBaseName)) sink.text(PBaseName, t->baseName);
    if (p.mask & FCmt) sink.text(PCmt, t->cmt);
    if (p.mask & FDesc) sink.text(PDesc, t->desc);
    if (p.mask & FFix) sink.text(PFix, t->fix);
    if (p.mask & FHdop) sink.real(PHdop, p.hdop);
    if (p.mask & FHeading) sink.real(PHeading, p.heading);
    if (p.mask & FLat) sink.real(PLatitude, p.lat);
    if (p.mask & FLon) sink.real(PLongitude, p.lon);
    if (p.mask & FName) sink.text(PName, t->name);
    if (p.mask & FPdop) sink.real(PPdop, p.pdop);
    if (p.mask & FSat) sink.integer(PSat, p.sat);
    if (p.mask & FSpeed) sink.real(PSpeed, p.speed);
    if (p.mask & FTime) sink.date(PTimestamp, p.time);
    if (p.mask & FVdop) sink.real(PVdop, p.vdop);
    if (!isWaypoint && (p.mask & FDepth)) sink.real(PWaterDepth, p.depth);
    if (!isWaypoint && (p.mask & FWTemp)) sink.real(PWaterTemperature, p.wtemp);
}

QVariantMap ZMGPXParser::Private::pointDictionary(const Point &p, bool isWaypoint) const
{
    // Each value inserted at the end: the keys come in order.
    struct MapSink {
        const QStringList &keys = pointKeys();
        QVariantMap map;
        void real(int key, double v) { map.insert(map.cend(), keys[key], v); }
        void integer(int key, qint64 v) { map.insert(map.cend(), keys[key], qint32(v)); }
        void date(int key, qint64 ms) { map.insert(map.cend(), keys[key], dateFromMSecs(ms)); }
        void text(int key, const QString &v) { map.insert(map.cend(), keys[key], v); }
    } sink;
    emitPoint(p, isWaypoint, sink);
    return std::move(sink.map);
}

// The member of a point that holds the real value of `field`; none for other values.
static double Point::*realOf(quint32 field)
{
    for (const DoubleField &f : kDoubleFields)
        if (f.bit == field)
            return f.member;
    return nullptr;
}

// The segment's points in the order a TrackSegment stores them: sorted by time (stable, timeless
// points last), built straight from the records. Nothing when their stored form can't hold them
// (a date out of its range). With `release` (the segment's own points), their memory is given
// back as they are taken.
std::optional<ZMTrackPoints> ZMGPXParser::Private::decodedPoints(const Segment &s, PointList *release) const
{
    // Mostly in order already: each block was looked at on its own as it was filled, and is then
    // taken whole (on several threads for a long list). Else the records are put in order.
    constexpr size_t longList = 16384;
    const size_t blocks = s.points.blockCount();
    const size_t workers = s.points.size() < longList ? 1 : size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
    // In order when each block is and each block's first point follows the points before it (a
    // timed point after an untimed one, or earlier than the last timed one, is out of order).
    bool sorted = true;
    quint32 anyMask = 0, allMask = ~quint32(0);
    // Where each block's points go when they are in order.
    std::vector<size_t> firstOfBlock(blocks);
    {
        bool any = false, lastTimed = true;
        qint64 last = 0;
        size_t placed = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const BlockSummary &o = s.points.summary(b);
            firstOfBlock[b] = placed;
            placed += o.count;
            if (!o.storable)
                return std::nullopt;
            if (!o.any)
                continue;
            if (!o.sorted || (any && o.firstTimed && (!lastTimed || o.firstTime < last)))
                sorted = false;
            any = true;
            lastTimed = o.lastTimed;
            if (o.hasTimed)
                last = o.lastTime;
            anyMask |= o.anyMask;
            allMask &= o.allMask;
        }
    }

    // One column for each value some point has (a track point's values: no base name), filled
    // in place on several threads, each point where the stored order puts it.
    using ValueKind = ZMTrackPointsColumnsBuilder::ValueKind;
    struct ColumnOf {
        quint32 field;
        PointKey key;
        ValueKind kind;
    };
    static constexpr ColumnOf kColumns[] = {
        {FAlt, PAltitude, ValueKind::Real},    {FATemp, PAmbientTemperature, ValueKind::Real},
        {FCmt, PCmt, ValueKind::Text},         {FDesc, PDesc, ValueKind::Text},
        {FFix, PFix, ValueKind::Text},         {FHdop, PHdop, ValueKind::Real},
        {FHeading, PHeading, ValueKind::Real}, {FLat, PLatitude, ValueKind::Real},
        {FLon, PLongitude, ValueKind::Real},   {FName, PName, ValueKind::Text},
        {FPdop, PPdop, ValueKind::Real},       {FSat, PSat, ValueKind::Integer},
        {FSpeed, PSpeed, ValueKind::Real},     {FTime, PTimestamp, ValueKind::Date},
        {FVdop, PVdop, ValueKind::Real},       {FDepth, PWaterDepth, ValueKind::Real},
        {FWTemp, PWaterTemperature, ValueKind::Real},
    };
    constexpr size_t columnCount = sizeof kColumns / sizeof kColumns[0];
    ZMTrackPointsColumnsBuilder builder(qsizetype(s.points.size()));
    struct Target {
        quint32 field = 0;
        int column = -1;
        bool everyPoint = true;
        double Point::*real = nullptr; // the value of a real column
        double *reals = nullptr;
        qint64 *integers = nullptr;
        QString *texts = nullptr;
    };
    std::array<Target, columnCount> targets{};
    size_t used = 0;
    for (const ColumnOf &c : kColumns) {
        if (!(anyMask & c.field))
            continue;
        Target &t = targets[used++];
        t.field = c.field;
        t.everyPoint = allMask & c.field;
        t.column = builder.addColumn(pointKeys()[c.key], c.kind, t.everyPoint);
        switch (c.kind) {
        case ValueKind::Real:
            t.reals = builder.reals(t.column);
            t.real = realOf(c.field);
            break;
        case ValueKind::Integer:
        case ValueKind::Date:
            t.integers = builder.integers(t.column);
            break;
        case ValueKind::Text:
            t.texts = builder.texts(t.column);
            break;
        }
    }
    const auto putValue = [&](const Target &t, size_t i, const Point &p) {
        if (!(p.mask & t.field)) {
            // What a column holds for a point without the value.
            if (t.reals)
                t.reals[i] = 0;
            else if (t.integers)
                t.integers[i] = t.field == FTime ? ZMTrackPoints::NoTime : 0;
            return;
        }
        if (!t.everyPoint)
            builder.setPresent(t.column, qsizetype(i));
        if (t.real) {
            t.reals[i] = p.*(t.real);
            return;
        }
        const Texts *texts = p.texts >= 0 ? &this->texts[size_t(p.texts)] : nullptr;
        switch (t.field) {
        case FCmt: t.texts[i] = texts->cmt; break;
        case FDesc: t.texts[i] = texts->desc; break;
        case FFix: t.texts[i] = texts->fix; break;
        case FName: t.texts[i] = texts->name; break;
        case FSat: t.integers[i] = p.sat; break;
        case FTime: t.integers[i] = p.time; break;
        default: break;
        }
    };
    const auto put = [&](size_t i, const Point &p) {
        for (size_t k = 0; k < used; ++k)
            putValue(targets[k], i, p);
    };
    // The points from `first` on, a column at a time: a value every point has in a loop of its own.
    const auto putBatch = [&](size_t first, const Point *batch, size_t n) {
        for (size_t k = 0; k < used; ++k) {
            const Target &t = targets[k];
            if (t.everyPoint && t.real) {
                double *out = t.reals + first;
                for (size_t j = 0; j < n; ++j)
                    out[j] = batch[j].*(t.real);
            } else if (t.everyPoint && t.field == FTime) {
                qint64 *out = t.integers + first;
                for (size_t j = 0; j < n; ++j)
                    out[j] = batch[j].time;
            } else {
                for (size_t j = 0; j < n; ++j)
                    putValue(t, first + j, batch[j]);
            }
        }
    };
    if (sorted) {
        Parallel::forEachChunk(blocks, workers, [&](size_t b) {
            size_t i = firstOfBlock[b];
            std::array<Point, 128> batch;
            size_t n = 0;
            s.points.forEachRecordInBlock(b, [&](const char *, const Point &p) {
                batch[n++] = p;
                if (n == batch.size()) {
                    putBatch(i, batch.data(), n);
                    i += n;
                    n = 0;
                }
            });
            putBatch(i, batch.data(), n);
            if (release)
                release->releaseBlock(b);
        });
    } else {
        struct Keyed {
            bool untimed;
            qint64 time;
            const char *record;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(s.points.size());
        s.points.forEachRecord([&](const char *record, const Point &p) {
            const bool timed = p.mask & FTime;
            keyed.push_back({!timed, timed ? p.time : 0, record});
        });
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            return a.untimed != b.untimed ? b.untimed : a.time < b.time;
        });
        constexpr size_t run = 16384;
        Parallel::forEachChunk((keyed.size() + run - 1) / run, workers, [&](size_t chunk) {
            Point p{};
            for (size_t i = chunk * run, end = std::min(keyed.size(), i + run); i < end; ++i) {
                PointList::decode(keyed[i].record, p);
                put(i, p);
            }
        });
    }
    if (release)
        release->clear();
    return builder.finish();
}

QVariantList ZMGPXParser::Private::buildTracks(Mode mode)
{
    namespace K = ZMTrackPointKey;
    QVariantList result;
    result.reserve(qsizetype(tracks.size()));
    for (Track &t : tracks) {
        QVariantMap track;
        QVariantList segmentList;
        segmentList.reserve(qsizetype(t.segments.size()));
        for (Segment &s : t.segments) {
            QVariantMap segment;
            const std::optional<ZMTrackPoints> decoded =
                mode == Mode::Dictionaries ? std::nullopt : decodedPoints(s, mode == Mode::TakeStored ? &s.points : nullptr);
            if (decoded) {
                segment.insert(TrackSegment::decodedPointsKey(), QVariant::fromValue(*decoded));
            } else {
                QVariantList points;
                points.reserve(qsizetype(s.points.size()));
                s.points.forEach([&](const Point &p) { points.append(pointDictionary(p, false)); });
                segment.insert(K::points, points);
                if (mode == Mode::TakeStored)
                    s.points.clear();
            }
            if (s.hasDates) {
                segment.insert(K::beginDate, dateFromMSecs(s.begin));
                segment.insert(K::endDate, dateFromMSecs(s.end));
            }
            segmentList.append(segment);
        }
        track.insert(K::segments, segmentList);
        if (t.hasName)
            track.insert(K::name, t.name);
        if (t.hasDates) {
            track.insert(K::beginDate, dateFromMSecs(t.begin));
            track.insert(K::endDate, dateFromMSecs(t.end));
        }
        result.append(track);
    }
    return result;
}

QVariantList ZMGPXParser::trackProperties() const
{
    if (!d->trackDictionaries)
        d->trackDictionaries = d->buildTracks(Private::Mode::Dictionaries);
    return *d->trackDictionaries;
}

QVariantList ZMGPXParser::trackPropertiesForStore() const
{
    return d->buildTracks(Private::Mode::Stored);
}

QVariantList ZMGPXParser::takeTrackPropertiesForStore()
{
    QVariantList result = d->buildTracks(Private::Mode::TakeStored);
    d->tracks.clear();
    d->trackDictionaries.reset();
    return result;
}

QVariantList ZMGPXParser::waypointProperties() const
{
    if (!d->waypointDictionaries) {
        QVariantList list;
        for (const Point &p : d->waypoints)
            list.append(d->pointDictionary(p, true));
        d->waypointDictionaries = list;
    }
    return *d->waypointDictionaries;
}

QSet<QString> ZMGPXParser::trackValueKeys() const
{
    namespace K = ZMTrackPointKey;
    QSet<QString> keys;
    const quint32 v = d->valueKeys;
    if (v & VLatitude) keys.insert(K::latitude);
    if (v & VLongitude) keys.insert(K::longitude);
    if (v & VAltitude) keys.insert(K::altitude);
    if (v & VHeading) keys.insert(K::heading);
    if (v & VSpeed) keys.insert(K::speed);
    if (v & VATemp) keys.insert(K::ambientTemperature);
    if (v & VWTemp) keys.insert(K::waterTemperature);
    if (v & VDepth) keys.insert(K::waterDepth);
    return keys;
}
