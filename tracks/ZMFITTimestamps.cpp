/*
 * Corrects times in a GPX file that was converted from a FIT file with compressed timestamps.
 * readPoints walks the FIT messages and gives each record two times: one that follows the five-bit
 * counter across its rollovers, and `babelTime`, which just adds the bits to the last full
 * timestamp. reviseConvertedTimes pairs these records with the GPX track points by position and
 * order. Where the GPX holds the second time, its text is replaced by the first. Any mismatch
 * gives up before the GPX is written.
 */
#include "tracks/ZMFITTimestamps.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr quint8 TimestampField = 253;
constexpr quint16 RecordMessage = 20;
constexpr quint8 LatitudeField = 0;
constexpr quint8 LongitudeField = 1;
constexpr quint32 InvalidTimestamp = 0xFFFFFFFF;
constexpr qint32 InvalidPosition = 0x7FFFFFFF;
constexpr qint64 CompressedPeriod = 32; // seconds the five timestamp bits span

struct Field
{
    quint8 number = 0;
    quint8 size = 0;
};

// Layout of the data messages sent under one local message number, in force until a later
// definition reuses that number.
struct Definition
{
    bool defined = false;
    bool bigEndian = false;
    quint16 global = 0;
    QList<Field> fields;
    qsizetype size = 0; // bytes of a data message, developer fields included
};

// Only has() checks bounds; callers must ask it before u8() or unsignedValue(). The byte array is
// referenced, not copied, and must outlive the reader.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    bool has(qsizetype at, qsizetype count) const { return at >= 0 && count >= 0 && at + count <= m_bytes.size(); }
    quint8 u8(qsizetype at) const { return quint8(m_bytes.at(at)); }
    quint32 unsignedValue(qsizetype at, int size, bool bigEndian) const
    {
        quint32 value = 0;
        for (int i = 0; i < size; ++i) {
            // Bytes are taken from the most significant down: 34 12 reads as 0x1234 in
            // little-endian order and as 0x3412 in big-endian order. Four bytes are the most that
            // fit the result.
            const quint32 byte = u8(at + (bigEndian ? i : size - 1 - i));
            value = value << 8 | byte;
        }
        return value;
    }

private:
    const QByteArray &m_bytes;
};

// Reads one definition message starting after its header byte; the position after it, or -1.
qsizetype readDefinition(const Reader &reader, qsizetype at, bool developerFields, Definition *definition)
{
    if (!reader.has(at, 5))
        return -1;
    // Filled in a local, so a definition that turns out to be cut short leaves the caller's slot
    // as it was.
    Definition d;
    d.defined = true;
    d.bigEndian = reader.u8(at + 1) == 1;
    d.global = quint16(reader.unsignedValue(at + 2, 2, d.bigEndian));
    const int count = reader.u8(at + 4);
    at += 5;
    if (!reader.has(at, qsizetype(count) * 3))
        return -1;
    for (int i = 0; i < count; ++i, at += 3) {
        // A field entry is three bytes; the third, the base type, is not needed because values are
        // picked by number and size.
        const Field field{reader.u8(at), reader.u8(at + 1)};
        d.fields << field;
        d.size += field.size;
    }
    // Developer fields are not kept, but their sizes must count or the next message would be read
    // from the wrong place. Fields of 4 and 1 bytes plus a developer field of 2 give a size of 7.
    if (developerFields) {
        if (!reader.has(at, 1))
            return -1;
        const int developerCount = reader.u8(at);
        ++at;
        if (!reader.has(at, qsizetype(developerCount) * 3))
            return -1;
        for (int i = 0; i < developerCount; ++i, at += 3)
            d.size += reader.u8(at + 1);
    }
    *definition = d;
    return at;
}

// The time a compressed timestamp's five bits give after the timestamp `last`.
qint64 expandedTime(qint64 last, int offset)
{
    // The low five bits of `last` are replaced by `offset`, and a smaller value means the counter
    // has wrapped. With `last` 1000 (low bits 8), offset 10 gives 1002, while offset 5 gives 997 +
    // 32 = 1029.
    const int lastBits = int(last & (CompressedPeriod - 1));
    qint64 time = (last & ~(CompressedPeriod - 1)) + offset;
    if (offset < lastBits)
        time += CompressedPeriod;
    return time;
}

// A track point of GPSBabel's GPX output: its position and where its time text lies.
struct ConvertedPoint
{
    double latitude = NAN, longitude = NAN;
    qsizetype timeAt = -1, timeLength = 0; // the text between <time> and </time>; -1: none
    qint64 time = -1;                      // seconds since the Unix epoch; -1: none or unreadable
};

// Scans the raw bytes instead of using an XML parser, because reviseConvertedTimes needs the byte
// position of each time text to replace it in place.
QList<ConvertedPoint> convertedPoints(const QByteArray &gpx)
{
    static const QRegularExpression latitude(QStringLiteral(R"(\blat\s*=\s*["']([^"']*)["'])"));
    static const QRegularExpression longitude(QStringLiteral(R"(\blon\s*=\s*["']([^"']*)["'])"));
    QList<ConvertedPoint> points;
    qsizetype at = 0;
    while ((at = gpx.indexOf("<trkpt", at)) >= 0) {
        const qsizetype tagEnd = gpx.indexOf('>', at);
        if (tagEnd < 0)
            break;
        const QString tag = QString::fromUtf8(gpx.mid(at, tagEnd - at));
        ConvertedPoint point;
        // A missing or unreadable attribute reads as 0, not NAN.
        point.latitude = latitude.match(tag).captured(1).toDouble();
        point.longitude = longitude.match(tag).captured(1).toDouble();
        at = tagEnd + 1;
        // A self-closing point has no children, so a <time> found after it would belong to
        // something else.
        if (gpx.at(tagEnd - 1) != '/') {
            const qsizetype close = gpx.indexOf("</trkpt>", at);
            const qsizetype timeOpen = gpx.indexOf("<time>", at);
            // The time must start before this point ends, otherwise a point without one would take
            // the time of the next.
            if (timeOpen >= 0 && (close < 0 || timeOpen < close)) {
                const qsizetype textAt = timeOpen + 6;
                const qsizetype timeClose = gpx.indexOf("</time>", textAt);
                if (timeClose >= 0) {
                    point.timeAt = textAt;
                    point.timeLength = timeClose - textAt;
                    const QDateTime time = QDateTime::fromString(
                        QString::fromLatin1(gpx.mid(textAt, point.timeLength)).trimmed(), Qt::ISODateWithMs);
                    // A time with a fraction of a second is treated as unreadable, since
                    // replacements are written in whole seconds.
                    if (time.isValid())
                        point.time = time.toMSecsSinceEpoch() % 1000 == 0 ? time.toSecsSinceEpoch() : -1;
                }
            }
            if (close >= 0)
                at = close;
        }
        points << point;
    }
    return points;
}

// 2^31 semicircles make 180 degrees, so 1073741824 is 90 degrees.
double degrees(qint32 semicircles)
{
    return double(semicircles) * (180.0 / 2147483648.0);
}

} // namespace

// Returns the points read up to the first damaged or undefined message; `complete` becomes true
// only when the messages fill the declared data size exactly. Times are in seconds since the FIT
// epoch, or -1 when no timestamp came before.
QList<ZMFITTimestamps::Point> ZMFITTimestamps::readPoints(const QByteArray &fit, bool *complete)
{
    bool ignored = false;
    if (!complete)
        complete = &ignored;
    *complete = false;
    QList<Point> points;
    const Reader reader(fit);
    if (!reader.has(0, 12) || fit.mid(8, 4) != ".FIT")
        return points;
    const qsizetype headerSize = reader.u8(0);
    // The data size in the header excludes the header itself: 14 header bytes and 1000 data bytes
    // end at 1014, and the checksum after that is not read as a message.
    const qsizetype declaredEnd = headerSize + qsizetype(reader.unsignedValue(4, 4, false));
    if (headerSize < 12 || headerSize > fit.size())
        return points;
    // A file cut short gives the records it still holds.
    const qsizetype end = std::min(declaredEnd, fit.size());

    // Indexed by the local message number: four bits in a normal header, but only two in a
    // compressed one, which can therefore reach slots 0 to 3 only.
    std::array<Definition, 16> definitions;
    qint64 last = -1;     // the last timestamp, as the file means it
    qint64 lastFull = -1; // the last timestamp written out in full
    qsizetype at = headerSize;
    while (at < end) {
        const quint8 header = reader.u8(at++);
        // Has to be tested before 0x40, because in a compressed header that bit belongs to the
        // local message number.
        if (header & 0x80) {
            // Compressed timestamp header.
            const Definition &definition = definitions[(header >> 5) & 0x3];
            if (!definition.defined || !reader.has(at, definition.size) || at + definition.size > end)
                return points;
            const int offset = header & 0x1F;
            Point point;
            point.compressed = true;
            // Without an earlier timestamp the five bits have nothing to extend, so the time stays
            // unset. Messages other than records move `last` on as well, since later offsets build
            // on it.
            if (last >= 0) {
                last = expandedTime(last, offset);
                point.time = last;
            }
            // No rollover here: after a full timestamp of 1000, offset 5 gives 1005, where `last`
            // becomes 1029.
            if (lastFull >= 0)
                point.babelTime = lastFull + offset;
            if (definition.global == RecordMessage) {
                qsizetype fieldAt = at;
                for (const Field &field : definition.fields) {
                    if (field.size == 4 && (field.number == LatitudeField || field.number == LongitudeField)) {
                        const qint32 value = qint32(reader.unsignedValue(fieldAt, 4, definition.bigEndian));
                        if (value != InvalidPosition)
                            (field.number == LatitudeField ? point.latitude : point.longitude) = value;
                    }
                    fieldAt += field.size;
                }
                points << point;
            }
            // Advances by the whole message size, because `fieldAt` stops short of any developer
            // fields.
            at += definition.size;
        } else if (header & 0x40) {
            at = readDefinition(reader, at, header & 0x20, &definitions[header & 0xF]);
            // readDefinition checks against the file's size, so a definition running past the
            // declared data is caught here.
            if (at < 0 || at > end)
                return points;
        } else {
            const Definition &definition = definitions[header & 0xF];
            if (!definition.defined || !reader.has(at, definition.size) || at + definition.size > end)
                return points;
            Point point;
            qsizetype fieldAt = at;
            for (const Field &field : definition.fields) {
                if (field.number == TimestampField && field.size == 4) {
                    const quint32 value = reader.unsignedValue(fieldAt, 4, definition.bigEndian);
                    // An invalid timestamp keeps the previous one. A valid one in any message
                    // type, not just records, becomes the new base for compressed offsets.
                    if (value != InvalidTimestamp)
                        last = lastFull = value;
                } else if (definition.global == RecordMessage && field.size == 4
                           && (field.number == LatitudeField || field.number == LongitudeField)) {
                    const qint32 value = qint32(reader.unsignedValue(fieldAt, 4, definition.bigEndian));
                    if (value != InvalidPosition)
                        (field.number == LatitudeField ? point.latitude : point.longitude) = value;
                }
                fieldAt += field.size;
            }
            if (definition.global == RecordMessage) {
                // Set after the field loop, since the timestamp may come after the position. A
                // record without a timestamp takes the last known time.
                point.time = point.babelTime = last;
                points << point;
            }
            at += definition.size;
        }
    }
    *complete = end == declaredEnd;
    return points;
}

// True when the GPX needs no change or was rewritten, false when it could not be matched, read or
// written.
bool ZMFITTimestamps::reviseConvertedTimes(const QString &fitPath, const QString &gpxPath)
{
    QFile fitFile(fitPath);
    if (!fitFile.open(QIODevice::ReadOnly))
        return true; // GPSBabel read it; nothing here tells otherwise
    const QList<Point> points = readPoints(fitFile.readAll());
    // Without compressed headers there is nothing to correct, and the GPX is not even opened.
    const bool compressed = std::any_of(points.cbegin(), points.cend(), [](const Point &p) { return p.compressed; });
    if (!compressed)
        return true;

    QFile gpxFile(gpxPath);
    if (!gpxFile.open(QIODevice::ReadOnly))
        return false;
    QByteArray gpx = gpxFile.readAll();
    gpxFile.close();

    // Each converted point against the next record at its position, in file order.
    struct Replacement
    {
        qsizetype at, length;
        qint64 time;
    };
    QList<Replacement> replacements;
    qsizetype next = 0;
    for (const ConvertedPoint &converted : convertedPoints(gpx)) {
        // Records with no converted counterpart are skipped, and `next` never moves back, so
        // repeated positions pair up in order. One semicircle is about 8.4e-8 degrees, so the
        // tolerance allows roughly one unit of rounding in the GPX text.
        while (next < points.size()) {
            const Point &p = points.at(next);
            if (p.latitude && p.longitude && std::fabs(degrees(*p.latitude) - converted.latitude) < 1e-7
                && std::fabs(degrees(*p.longitude) - converted.longitude) < 1e-7)
                break;
            ++next;
        }
        if (next >= points.size())
            return false;
        const Point &p = points.at(next++);
        if (p.time < 0 || converted.time < 0)
            return false;
        const qint64 right = p.time + FITEpochOffset;
        if (converted.time == right)
            continue;
        // Only the time without rollover is accepted as a known difference. Anything else suggests
        // the wrong record was paired, so the whole revision is dropped.
        if (p.babelTime < 0 || converted.time != p.babelTime + FITEpochOffset)
            return false;
        replacements << Replacement{converted.timeAt, converted.timeLength, right};
    }
    if (replacements.isEmpty())
        return true;
    // Replaced from the last to the first, because a new text may differ in length and shift
    // everything after it; the earlier positions stay valid.
    for (qsizetype i = replacements.size() - 1; i >= 0; --i) {
        const Replacement &r = replacements.at(i);
        gpx.replace(r.at, r.length,
                    QDateTime::fromSecsSinceEpoch(r.time, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1());
    }
    // QSaveFile puts the new content in place only on commit(), so a failed or short write leaves
    // the existing GPX as it was.
    QSaveFile out(gpxPath);
    return out.open(QIODevice::WriteOnly) && out.write(gpx) == gpx.size() && out.commit();
}
