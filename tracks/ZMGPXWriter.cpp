/*
 * Collects logger points as tracks, segments and waypoints in memory and turns them into GPX text.
 * The add methods append to m_items, with m_openTrack and m_segmentOpen telling where the next
 * track point goes, and takeBounds() widens the bounds as each point arrives, because they stand
 * in the metadata ahead of the points. writeDocument() then walks the items once and hands the
 * text in pieces to a sink: finalize() sends them to a save file, documentData() joins them in one
 * array. Writing leaves the items as they are, so it can be repeated or followed by more points.
 */
#include "tracks/ZMGPXWriter.h"

#include "platform/SaveFile.h"
#include "util/VKXMLAdditions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>

#include <charconv>
#include <deque>
#include <functional>
#include <cmath>

const QString ZMGPXWriter::productPage = QStringLiteral("https://zemlograf.org/");

// One entry of the document, either a track or a waypoint as isTrack says: a track uses the name
// and the segments, a waypoint only the waypoint member. hasName keeps a track added with a null
// name apart from one with an empty name, which still gets a name element.
struct ZMGPXWriter::Item {
    bool isTrack = true;
    bool hasName = false;
    QString name;
    std::vector<std::deque<ZMGPSPoint>> segments; // deques grow without copying the points
    ZMGPSPoint waypoint;
};

namespace {

void appendFixed(QByteArray &out, double value, int decimals)
{
    // Fixed notation of a very large number outgrows the 64 characters, for example 1e70 with its
    // 71 digits; to_chars then reports an error and the Qt conversion writes the number instead.
    // Neither uses the system's locale, so the decimal separator is a point.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr - buffer);
    else
        out.append(QByteArray::number(value, 'f', decimals));
}

void appendEscaped(QByteArray &out, const QString &text) { out.append(vk_xmlEscapedText(text).toUtf8()); }

void indent(QByteArray &out, int level) { out.append(QByteArray(level * 2, ' ')); }

void element(QByteArray &out, int level, const char *name, const QByteArray &text)
{
    indent(out, level);
    out.append('<').append(name).append('>').append(text).append("</").append(name).append(">\n");
}

void doubleElement(QByteArray &out, int level, const char *name, double value, int decimals)
{
    if (value == ZMGPSPoint::NoValue)
        return;
    QByteArray text;
    appendFixed(text, value, decimals);
    element(out, level, name, text);
}

void stringElement(QByteArray &out, int level, const char *name, const QString &value)
{
    if (value.isNull())
        return;
    QByteArray text;
    appendEscaped(text, value);
    element(out, level, name, text);
}

void doubleAttribute(QByteArray &out, const char *name, double value)
{
    if (value == ZMGPSPoint::NoValue)
        return;
    out.append(' ').append(name).append("=\"");
    appendFixed(out, value, 9);
    out.append('"');
}

} // namespace

ZMGPXWriter::ZMGPXWriter(const QString &outputPath)
    : m_outputPath(outputPath)
{
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("Zemlograf");
    const QString version = QCoreApplication::applicationVersion();
    m_creator = version.isEmpty() ? name : QStringLiteral("%1 %2").arg(name, version);
}

// Defaulted here and not in the header, where Item is only declared: destroying the vector of
// items needs the complete type.
ZMGPXWriter::~ZMGPXWriter() = default;

namespace {

// "yyyy-MM-ddTHH:mm:ssZ" of seconds since 1970 (years 0..9999), into `out`; a time with a fraction
// of a second gets its milliseconds ("…:ss.sssZ"), rounded to the nearest. Returns the length
// written (20 or 24).
constexpr int MaxTimeLength = 24;
int formatTimeInto(double secondsSince1970, char *out)
{
    // The year field has four digits, so a time outside the years 0 to 9999, or one that is not
    // finite, is written as 1970-01-01T00:00:00Z. The upper limit is the last whole second of
    // 9999, so rounding up below can't reach the year 10000.
    if (!std::isfinite(secondsSince1970) || secondsSince1970 < -62167219200.0 || secondsSince1970 > 253402300799.0)
        secondsSince1970 = 0;
    // Rounding down keeps the fraction from going negative before 1970: -0.25 gives second -1 and
    // 750 milliseconds.
    qint64 seconds = qint64(std::floor(secondsSince1970));
    int millis = int(std::lround((secondsSince1970 - double(seconds)) * 1000.0));
    // A fraction that rounds to a full second moves into the seconds: 1.9996 gives 1 and 1000,
    // which becomes 2 and 0 and prints without milliseconds.
    if (millis >= 1000) {
        ++seconds;
        millis -= 1000;
    }
    // Integer division rounds toward zero, so negative seconds are shifted first to round down: -1
    // gives day -1 and a rest of 86399, which is 23:59:59 on 1969-12-31.
    qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const qint64 rest = seconds - days * 86400;
    // Civil date from days (Howard Hinnant's algorithm).
    days += 719468;
    // The shift above makes the days count from 0000-03-01, so that a leap day ends its year; an
    // era is 400 years or 146097 days. Day 0 has become 719468: era 4, day 135080 in it (doe),
    // year 369 of the era (yoe) and day 306 since 1 March (doy).
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, so January and February are 10 and 11 and belong to the next
    // calendar year. With doy 306, mp is 10 and the day is 306 - 306 + 1 = 1, which gives January
    // of 369 + 1600 + 1 = 1970.
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int h = int(rest / 3600), m = int(rest / 60 % 60), s = int(rest % 60);
    auto two = [](char *p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = 'T';
    two(out + 11, h);
    out[13] = ':';
    two(out + 14, m);
    out[16] = ':';
    two(out + 17, s);
    if (millis == 0) {
        out[19] = 'Z';
        return 20;
    }
    out[19] = '.';
    out[20] = char('0' + millis / 100);
    out[21] = char('0' + millis / 10 % 10);
    out[22] = char('0' + millis % 10);
    out[23] = 'Z';
    return MaxTimeLength;
}

} // namespace

QString ZMGPXWriter::formatTime(double secondsSince1970)
{
    char text[MaxTimeLength];
    const int length = formatTimeInto(secondsSince1970, text);
    return QString::fromLatin1(text, length);
}

void ZMGPXWriter::addTrackLog(const QString &name)
{
    Item item;
    item.isTrack = true;
    item.hasName = !name.isNull();
    item.name = name;
    m_items.push_back(std::move(item));
    // An index and not a pointer, since m_items moves its entries when it grows. A waypoint added
    // later leaves it alone, so track points after a waypoint still go into the same segment.
    m_openTrack = qint64(m_items.size()) - 1;
    // The new track has no segment yet; addTrackPoint() opens one with the first point. A track
    // that gets neither a point nor a segment is written without a trkseg.
    m_segmentOpen = false;
}

void ZMGPXWriter::addTrackSegment()
{
    if (m_openTrack < 0)
        addTrackLog(QString());
    m_items[size_t(m_openTrack)].segments.emplace_back();
    m_segmentOpen = true;
}

void ZMGPXWriter::takeBounds(const ZMGPSPoint &point)
{
    m_minlat = std::min(m_minlat, point.latitude);
    m_minlon = std::min(m_minlon, point.longitude);
    m_maxlat = std::max(m_maxlat, point.latitude);
    m_maxlon = std::max(m_maxlon, point.longitude);
    ++m_pointCount;
}

void ZMGPXWriter::addTrackPoint(const ZMGPSPoint &point)
{
    if (!m_segmentOpen)
        addTrackSegment();
    m_items[size_t(m_openTrack)].segments.back().push_back(point);
    takeBounds(point);
}

void ZMGPXWriter::addWayPoint(const ZMGPSPoint &point)
{
    Item item;
    item.isTrack = false;
    item.waypoint = point;
    m_items.push_back(std::move(item));
    takeBounds(point);
}

void ZMGPXWriter::appendPoint(QByteArray &out, const ZMGPSPoint &p, bool trackPoint, int level) const
{
    indent(out, level);
    out.append(trackPoint ? "<trkpt" : "<wpt");
    doubleAttribute(out, "lat", p.latitude);
    doubleAttribute(out, "lon", p.longitude);
    out.append(">\n");
    char time[MaxTimeLength];
    const int timeLength = formatTimeInto(p.time, time);
    element(out, level + 1, "time", QByteArray::fromRawData(time, timeLength));
    stringElement(out, level + 1, "name", p.name);
    stringElement(out, level + 1, "cmt", p.cmt);
    stringElement(out, level + 1, "desc", p.desc);
    doubleElement(out, level + 1, "ele", p.altitude, 6);
    doubleElement(out, level + 1, "hdop", p.hdop, 6);
    doubleElement(out, level + 1, "vdop", p.vdop, 6);
    doubleElement(out, level + 1, "pdop", p.pdop, 6);
    doubleElement(out, level + 1, "course", p.course, 6);
    doubleElement(out, level + 1, "speed", p.speed, 6);
    if (p.sat != ZMGPSPoint::NoIntValue)
        element(out, level + 1, "sat", QByteArray::number(p.sat));
    static const char *const fixes[] = {"none", "2d", "3d", "dgps", "pps"};
    // The number is an index into the table, so a value outside 0 to 4 writes no element.
    if (p.fix >= 0 && p.fix <= 4)
        element(out, level + 1, "fix", fixes[p.fix]);
    if (trackPoint) {
        indent(out, level + 1);
        out.append("<extensions>\n");
        indent(out, level + 2);
        out.append("<acc:AccelerationExtension>\n");
        indent(out, level + 3);
        out.append("<acc:accel");
        doubleAttribute(out, "x", double(p.accelerationX));
        doubleAttribute(out, "y", double(p.accelerationY));
        doubleAttribute(out, "z", double(p.accelerationZ));
        out.append("/>\n");
        indent(out, level + 2);
        out.append("</acc:AccelerationExtension>\n");
        indent(out, level + 1);
        out.append("</extensions>\n");
    }
    indent(out, level);
    out.append(trackPoint ? "</trkpt>\n" : "</wpt>\n");
}

QByteArray ZMGPXWriter::documentData(double now) const
{
    QByteArray all;
    writeDocument(now, [&all](QByteArray &piece) {
        all += piece;
        piece.clear();
        return true;
    });
    return all;
}

// A sink must empty the piece it is given: the text would otherwise stay in out and be handed over
// again with the next piece. A false from it ends the writing at once.
bool ZMGPXWriter::writeDocument(double now, const std::function<bool(QByteArray &)> &sink) const
{
    QByteArray out;
    out.reserve(1 << 20);
    // Hands a full piece to the sink.
    auto flush = [&out, &sink](bool force) { return (!force && out.size() < (1 << 20)) || sink(out); };
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.append("<gpx xmlns=\"http://www.topografix.com/GPX/1/0\""
               " xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\""
               " xmlns:acc=\"http://www.garmin.com/xmlschemas/AccelerationExtension/v1\""
               " version=\"1.0\" creator=\"");
    appendEscaped(out, m_creator);
    out.append("\">\n  <metadata>\n    <link href=\"");
    appendEscaped(out, productPage);
    out.append("\">\n      <text>Zemlograf</text>\n    </link>\n");
    element(out, 2, "time", formatTime(std::floor(now)).toLatin1());
    // Without points the bounds still hold their start values, the largest and lowest doubles, and
    // are left out.
    if (m_pointCount > 0) {
        out.append("    <bounds");
        auto bound = [&out](const char *name, double value) {
            out.append(' ').append(name).append("=\"");
            appendFixed(out, value, 9);
            out.append('"');
        };
        bound("minlat", m_minlat);
        bound("minlon", m_minlon);
        bound("maxlat", m_maxlat);
        bound("maxlon", m_maxlon);
        out.append("/>\n");
    }
    out.append("  </metadata>\n");
    for (const Item &item : m_items) {
        if (!item.isTrack) {
            appendPoint(out, item.waypoint, false, 1);
            if (!flush(false))
                return false;
            continue;
        }
        out.append("  <trk>\n");
        if (item.hasName)
            stringElement(out, 2, "name", item.name);
        for (const auto &segment : item.segments) {
            out.append("    <trkseg>\n");
            for (const ZMGPSPoint &p : segment) {
                appendPoint(out, p, true, 3);
                if (!flush(false))
                    return false;
            }
            out.append("    </trkseg>\n");
        }
        out.append("  </trk>\n");
    }
    out.append("</gpx>\n");
    return flush(true);
}

bool ZMGPXWriter::finalize(QString *errorMessage)
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    QSaveFile file(m_outputPath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        ok = writeDocument(now, [&file](QByteArray &piece) {
            // A short write counts as a failure; the size is compared before clear() empties the
            // piece.
            const bool written = file.write(piece) == piece.size();
            piece.clear();
            return written;
        });
    }
    QString reason;
    if (ok) {
        ok = zm_commitSaveFile(file, &reason);
    } else {
        reason = file.errorString();
        file.cancelWriting();
    }
    if (errorMessage)
        *errorMessage = ok ? QString() : reason;
    return ok;
}
