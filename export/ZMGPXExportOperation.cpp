#include "export/ZMGPXExportOperation.h"

#include "export/ZMTrackWindow.h"

#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMTrackPointKeys.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/VKPathAdditions.h"
#include "util/VKTemporary.h"
#include "util/VKXMLAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace {

const double NoMinimum = 2147483647.0;
const double NoMaximum = -2147483648.0;

// "%.14f" as printf writes it, without printf's cost (a large export writes millions).
QString numberText(double value)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 14);
    if (result.ec != std::errc())
        return QString::asprintf("%1.14f", value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString timeText(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString fileURLText(const QString &path)
{
    return QUrl::fromLocalFile(vk_stringByExpandingTildeInPath(path)).toString(QUrl::FullyEncoded);
}

std::optional<QString> text(const QString &value)
{
    if (value.isNull())
        return std::nullopt;
    return value;
}

std::optional<QString> text(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

// The values of one "wpt" or "trkpt", written in GPX order.
struct Point
{
    double latitude = 0;
    double longitude = 0;
    bool hasPosition = true;
    std::optional<double> ele;
    QDateTime time;
    std::optional<double> course, speed;
    std::optional<QString> name, cmt, desc, url, fix;
    std::optional<qint64> sat;
    std::optional<double> hdop, vdop, pdop;
    std::optional<double> atemp, wtemp, depth;
};

VKXMLNodePtr pointElement(const char *elementName, const Point &p)
{
    VKXMLNodePtr element = VKXMLNode::element(QLatin1String(elementName));
    if (p.hasPosition) {
        element->setAttribute(QStringLiteral("lat"), numberText(p.latitude));
        element->setAttribute(QStringLiteral("lon"), numberText(p.longitude));
    }
    auto number = [&](const char *name, const std::optional<double> &value) {
        if (value)
            element->addElement(QLatin1String(name), numberText(*value));
    };
    auto string = [&](const char *name, const std::optional<QString> &value) {
        if (value)
            element->addElement(QLatin1String(name), ZMGPXExportOperation::xmlSafeText(*value));
    };
    number("ele", p.ele);
    if (p.time.isValid())
        element->addElement(QStringLiteral("time"), timeText(p.time));
    number("course", p.course);
    number("speed", p.speed);
    string("name", p.name);
    string("cmt", p.cmt);
    string("desc", p.desc);
    string("url", p.url);
    string("fix", p.fix);
    if (p.sat)
        element->addElement(QStringLiteral("sat"), QString::number(*p.sat));
    number("hdop", p.hdop);
    number("vdop", p.vdop);
    number("pdop", p.pdop);
    if (p.atemp || p.wtemp || p.depth) {
        VKXMLNodePtr extension =
            element->addElement(QStringLiteral("extensions"))->addElement(QStringLiteral("tpt:TrackPointExtension"));
        if (p.atemp)
            extension->addElement(QStringLiteral("tpt:atemp"), numberText(*p.atemp));
        if (p.wtemp)
            extension->addElement(QStringLiteral("tpt:wtemp"), numberText(*p.wtemp));
        if (p.depth)
            extension->addElement(QStringLiteral("tpt:depth"), numberText(*p.depth));
    }
    return element;
}

struct Bounds
{
    double minLatitude = NoMinimum, maxLatitude = NoMaximum, minLongitude = NoMinimum, maxLongitude = NoMaximum;
    void add(double latitude, double longitude)
    {
        minLatitude = std::min(minLatitude, latitude);
        maxLatitude = std::max(maxLatitude, latitude);
        minLongitude = std::min(minLongitude, longitude);
        maxLongitude = std::max(maxLongitude, longitude);
    }
    bool isSet() const
    {
        return minLatitude < NoMinimum && maxLatitude > NoMaximum && minLongitude < NoMinimum && maxLongitude > NoMaximum;
    }
};

std::optional<QString> waypointName(const Image *image, int attribute)
{
    auto firstOf = [](std::initializer_list<QString> paths) -> std::optional<QString> {
        for (const QString &path : paths)
            if (!path.isEmpty())
                return path;
        return std::nullopt;
    };
    switch (attribute) {
    case 0: return firstOf({image->label(), image->name()});
    case 1: return firstOf({image->name()});
    case 2: return firstOf({image->previewPath()});
    case 3: return firstOf({image->masterPath(), image->previewPath()});
    case 4: return firstOf({image->alternateMasterPath(), image->masterPath(), image->previewPath()});
    default: return std::nullopt;
    }
}

std::optional<double> number(const QVariant &value)
{
    return zm_finiteNumber(value);
}

Point trackPoint(const QVariantMap &d)
{
    Point p;
    p.latitude = d.value(ZMTrackPointKey::latitude).toDouble();
    p.longitude = d.value(ZMTrackPointKey::longitude).toDouble();
    p.time = d.value(ZMTrackPointKey::timestamp).toDateTime();
    p.ele = number(d.value(ZMTrackPointKey::altitude));
    p.speed = number(d.value(ZMTrackPointKey::speed));
    p.course = number(d.value(ZMTrackPointKey::heading));
    p.desc = text(d.value(ZMTrackPointKey::desc));
    p.cmt = text(d.value(ZMTrackPointKey::cmt));
    p.name = text(d.value(ZMTrackPointKey::name));
    p.fix = text(d.value(ZMTrackPointKey::fix));
    if (const auto sat = number(d.value(ZMTrackPointKey::sat)))
        p.sat = qint64(*sat);
    p.hdop = number(d.value(ZMTrackPointKey::hdop));
    p.vdop = number(d.value(ZMTrackPointKey::vdop));
    p.pdop = number(d.value(ZMTrackPointKey::pdop));
    p.atemp = number(d.value(ZMTrackPointKey::ambientTemperature));
    p.wtemp = number(d.value(ZMTrackPointKey::waterTemperature));
    p.depth = number(d.value(ZMTrackPointKey::waterDepth));
    return p;
}

} // namespace

QString ZMGPXExportOperation::xmlSafeText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result.append(c);
            result.append(text.at(++i));
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
        if (allowed)
            result.append(c);
    }
    return result;
}

ZMGPXExportOperation::ZMGPXExportOperation(const QList<Image *> &images, const ZMGPXExportSettings &settings,
                                           ManagedObjectContext *context)
    : m_images(images), m_settings(settings), m_context(context)
{
}

std::shared_ptr<VKXMLDocument> ZMGPXExportOperation::gpxDocument() const
{
    QMutexLocker lock(&m_lock);
    return m_document;
}

void ZMGPXExportOperation::main()
{
    if (isCancelled())
        return;
    std::shared_ptr<VKXMLDocument> document;
    performOnMainThreadWait(true, [&] {
        Error error;
        document = gpxForImageArray(m_images, m_settings, m_context, &error);
        if (!document && error)
            presentZemlografError(error);
    });
    QMutexLocker lock(&m_lock);
    m_document = document;
}

std::shared_ptr<VKXMLDocument> ZMGPXExportOperation::gpxForImageArray(const QList<Image *> &images,
                                                                     const ZMGPXExportSettings &settings,
                                                                     ManagedObjectContext *context, Error *error)
{
    std::shared_ptr<VKXMLDocument> document = vk_documentFromFile(QStringLiteral(":/template.gpx"), error);
    if (!document)
        return nullptr;
    VKXMLNodePtr root = document->rootElement();
    root->setAttribute(QStringLiteral("creator"),
                       QStringLiteral("Zemlograf ") + QCoreApplication::applicationVersion());
    VKXMLNodePtr metadata = root->firstChildElement(QStringLiteral("metadata"));
    if (!metadata)
        metadata = root->addElement(QStringLiteral("metadata"));

    QDateTime earliest, latest;
    for (const Image *image : images) {
        const QDateTime time = image->timestamp();
        if (!time.isValid())
            continue;
        if (!earliest.isValid() || time < earliest)
            earliest = time;
        if (!latest.isValid() || time > latest)
            latest = time;
    }
    const bool hasSpan = earliest.isValid();
    Bounds bounds;

    auto photoPosition = [](const Image *image, double *latitude, double *longitude) {
        const auto lat = number(image->latitude());
        const auto lon = number(image->longitude());
        if (!lat || !lon)
            return false;
        *latitude = *lat;
        *longitude = *lon;
        return true;
    };

    if (settings.generateWaypoints) {
        for (const Image *image : images) {
            Point p;
            if (!photoPosition(image, &p.latitude, &p.longitude))
                continue;
            p.time = image->timestamp();
            p.name = waypointName(image, settings.waypointNameAttribute).value_or(QString());
            p.cmt = text(image->label());
            p.desc = text(image->longLabel());
            p.ele = number(image->altitude());
            bounds.add(p.latitude, p.longitude);
            root->appendChild(pointElement("wpt", p));
        }
    }

    if (settings.generateTrackLog) {
        VKXMLNodePtr track = root->addElement(QStringLiteral("trk"));
        track->addElement(QStringLiteral("name"), zm_localizedString("Photos"));
        VKXMLNodePtr segment = track->addElement(QStringLiteral("trkseg"));
        for (const Image *image : images) {
            Point p;
            if (!photoPosition(image, &p.latitude, &p.longitude))
                continue;
            p.name = text(image->name());
            p.time = image->timestamp();
            p.ele = number(image->altitude());
            p.speed = number(image->speed());
            p.course = number(image->heading());
            p.cmt = text(image->label());
            p.desc = text(image->longLabel());
            if (!image->masterPath().isEmpty())
                p.url = fileURLText(image->masterPath());
            else if (!image->previewPath().isEmpty())
                p.url = fileURLText(image->previewPath());
            p.atemp = number(image->ambientTemperature());
            p.depth = number(image->waterDepth());
            segment->appendChild(pointElement("trkpt", p));
        }
    }

    QDateTime start, stop;
    if (hasSpan) {
        start = earliest.addSecs(-qint64(settings.prefixMinutes) * 60);
        stop = latest.addSecs(qint64(settings.suffixMinutes) * 60);
    }

    if (settings.includeTrackLog && hasSpan) {
        Error fetchError;
        const QList<TrackLog *> logs = ZMTrackWindow::trackLogs(context, start, stop, &fetchError);
        if (fetchError) {
            Error::set(error, fetchError);
            return nullptr;
        }
        for (TrackLog *log : std::as_const(logs)) {
            VKXMLNodePtr track = root->addElement(QStringLiteral("trk"));
            if (!log->name().isEmpty())
                track->addElement(QStringLiteral("name"), xmlSafeText(log->name()));
            const QList<TrackSegment *> segments = ZMTrackWindow::segments(log, start, stop);
            qint64 k = 0;
            for (TrackSegment *segment : std::as_const(segments)) {
                const ZMTrackPoints points = segment->trackPoints();
                const int times = points.column(ZMTrackPointKey::timestamp);
                auto timeAt = [&](qsizetype i) { return times >= 0 ? points.value(i, times).toDateTime() : QDateTime(); };
                VKXMLNodePtr trackSegment = track->addElement(QStringLiteral("trkseg"));
                const bool hasDates = segment->beginDate().isValid() && segment->endDate().isValid();
                const auto [first, last] = ZMTrackWindow::pointRange(points.size(), timeAt, hasDates, start, stop);
                // A dated segment without points still gets its name.
                if (first > last && !(hasDates && points.isEmpty()))
                    continue;
                trackSegment->addElement(QStringLiteral("name"), xmlSafeText(QStringLiteral("%1 #%2").arg(log->name()).arg(k++)));
                for (qsizetype i = first; i <= last; ++i) {
                    if (!timeAt(i).isValid())
                        continue;
                    const Point p = trackPoint(points.point(i));
                    bounds.add(p.latitude, p.longitude);
                    trackSegment->appendChild(pointElement("trkpt", p));
                }
            }
        }
    }

    if (settings.includeWaypoints && hasSpan) {
        Error fetchError;
        QList<WayPoint *> waypoints = vk_fetchAllInManagedObjectContext<WayPoint>(context, &fetchError);
        if (fetchError) {
            Error::set(error, fetchError);
            return nullptr;
        }
        waypoints.erase(std::remove_if(waypoints.begin(), waypoints.end(),
                                       [&](WayPoint *w) {
                                           const QDateTime t = w->timestamp();
                                           return t.isValid() && (t < start || t > stop);
                                       }),
                        waypoints.end());
        std::stable_sort(waypoints.begin(), waypoints.end(), [](WayPoint *a, WayPoint *b) {
            const QDateTime at = a->timestamp(), bt = b->timestamp();
            if (!at.isValid() || !bt.isValid())
                return !at.isValid() && bt.isValid();
            return at < bt;
        });
        for (WayPoint *w : std::as_const(waypoints)) {
            Point p;
            const auto lat = number(w->latitude());
            const auto lon = number(w->longitude());
            p.hasPosition = lat && lon;
            p.latitude = lat.value_or(0);
            p.longitude = lon.value_or(0);
            p.ele = number(w->altitude());
            p.time = w->timestamp();
            p.speed = number(w->speed());
            p.course = number(w->heading());
            p.name = !w->baseName().isEmpty() ? w->baseName() : w->name();
            p.cmt = text(w->cmt());
            p.desc = text(w->desc());
            p.fix = text(w->fix());
            if (const auto sat = number(w->sat()))
                p.sat = qint64(*sat);
            p.hdop = number(w->hdop());
            p.vdop = number(w->vdop());
            p.pdop = number(w->pdop());
            root->appendChild(pointElement("wpt", p));
        }
    }

    if (hasSpan)
        metadata->addElement(QStringLiteral("time"),
                             timeText(settings.includeTrackLog || settings.includeWaypoints ? start : earliest));
    if (bounds.isSet()) {
        VKXMLNodePtr element = metadata->addElement(QStringLiteral("bounds"));
        element->setAttribute(QStringLiteral("minlat"), numberText(bounds.minLatitude));
        element->setAttribute(QStringLiteral("maxlat"), numberText(bounds.maxLatitude));
        element->setAttribute(QStringLiteral("minlon"), numberText(bounds.minLongitude));
        element->setAttribute(QStringLiteral("maxlon"), numberText(bounds.maxLongitude));
    }
    return document;
}
