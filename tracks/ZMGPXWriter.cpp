#include "tracks/ZMGPXWriter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>

#include <charconv>
#include <cmath>

const QString ZMGPXWriter::productPage = QStringLiteral("https://zemlograf.org/");

struct ZMGPXWriter::Item {
    bool isTrack = true;
    bool hasName = false;
    QString name;
    std::vector<std::vector<ZMGPSPoint>> segments;
    ZMGPSPoint waypoint;
};

namespace {

void appendFixed(QByteArray &out, double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr - buffer);
    else
        out.append(QByteArray::number(value, 'f', decimals));
}

void appendEscaped(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        default: out.append(c); break;
        }
    }
}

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

ZMGPXWriter::~ZMGPXWriter() = default;

QString ZMGPXWriter::formatTime(double secondsSince1970)
{
    if (!std::isfinite(secondsSince1970))
        secondsSince1970 = 0;
    const qint64 seconds = qint64(std::floor(secondsSince1970));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

void ZMGPXWriter::addTrackLog(const QString &name)
{
    Item item;
    item.isTrack = true;
    item.hasName = !name.isNull();
    item.name = name;
    m_items.push_back(std::move(item));
    m_openTrack = qint64(m_items.size()) - 1;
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
    element(out, level + 1, "time", formatTime(p.time).toLatin1());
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
    QByteArray out;
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.append("<gpx xmlns=\"http://www.topografix.com/GPX/1/0\""
               " xmlns:tpt=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v1\""
               " xmlns:acc=\"http://www.garmin.com/xmlschemas/AccelerationExtension/v1\""
               " version=\"1.0\" creator=\"");
    appendEscaped(out, m_creator);
    out.append("\">\n  <metadata>\n    <link href=\"");
    appendEscaped(out, productPage);
    out.append("\">\n      <text>Zemlograf</text>\n    </link>\n");
    element(out, 2, "time", formatTime(now).toLatin1());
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
            continue;
        }
        out.append("  <trk>\n");
        if (item.hasName)
            stringElement(out, 2, "name", item.name);
        for (const auto &segment : item.segments) {
            out.append("    <trkseg>\n");
            for (const ZMGPSPoint &p : segment)
                appendPoint(out, p, true, 3);
            out.append("    </trkseg>\n");
        }
        out.append("  </trk>\n");
    }
    out.append("</gpx>\n");
    return out;
}

bool ZMGPXWriter::finalize(QString *errorMessage)
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const QByteArray data = documentData(now);
    QSaveFile file(m_outputPath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(data) == data.size();
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (errorMessage)
        *errorMessage = ok ? QString() : file.errorString();
    return ok;
}
