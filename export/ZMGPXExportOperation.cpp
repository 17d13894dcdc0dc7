/*
 * Builds a GPX export in two stages: gathering values from the project's objects, then streaming
 * them as XML. The operation's main() has gpxForImageArray run on the main thread and stores the
 * result under a lock, from where gpxDocument() hands it out. Photos and project waypoints are
 * copied into Point values while gathering, but a log's points stay in their columns and are
 * turned into a Point one at a time by write(). The metadata is therefore complete before any
 * point is written, and the time test used for the bounds has to agree with the one in
 * trackPoint().
 */
#include "export/ZMGPXExportOperation.h"

#include "export/ZMTrackWindow.h"

#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMStoredPath.h"
#include "model/ZMTrackPointKeys.h"
#include "util/Formatter.h"
#include "util/VKArrayAdditions.h"
#include "util/VKBlockPerform.h"
#include "util/VKManagedObjectAdditions.h"
#include "util/VKStringAdditions.h"
#include "util/VKTemporary.h"
#include "util/VKXMLAdditions.h"
#include "util/ZMVariantNumber.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace {

// Start values for Bounds. The minimum starts far above any coordinate in degrees and the maximum
// far below, so the first point added replaces all four.
const double NoMinimum = 2147483647.0;
const double NoMaximum = -2147483648.0;

// "%.14f" as printf writes it, without printf's cost (a large export writes millions).
QString numberText(double value)
{
    // The largest double has 309 digits before the point. With a sign, the point and 14 decimals
    // that makes 325 characters, so the buffer is long enough. 52.5 becomes "52.50000000000000".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 14);
    if (result.ec != std::errc())
        return QString::asprintf("%1.14f", value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString timeText(const QDateTime &date)
{
    // The T and Z are quoted so that they are copied as they stand. The Z is true only because of
    // toUTC(): 14:30:00 at two hours east of UTC is written as 12:30:00Z. Fractions of a second
    // are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString fileURLText(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

std::optional<QString> text(const QString &value)
{
    // Null and empty differ here. A null string yields no value and the element is left out, while
    // an empty one that is not null is kept and gives an empty element.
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

using Point = ZMGPXExportDocument::Point;

// An element with its text (an empty element without one), as the document tree writes it; the
// text as every writer writes it (a name on one line, a description with its lines).
void writeTextElement(QXmlStreamWriter &writer, const QString &name, const QString &text, VKTextLines lines = VKTextLines::Single)
{
    writer.writeStartElement(name);
    if (!text.isEmpty())
        writer.writeCharacters(vk_writtenText(text, lines));
    writer.writeEndElement();
}

void writePoint(QXmlStreamWriter &writer, const QString &elementName, const Point &p)
{
    // Serves both "wpt" and "trkpt". The order of the calls below is the order of the elements in
    // the file, which the GPX 1.1 schema fixes, so a new value has to go in at its schema
    // position. The position attributes must follow the start of the element directly, because
    // QXmlStreamWriter accepts none after content.
    writer.writeStartElement(elementName);
    if (p.hasPosition) {
        writer.writeAttribute(QStringLiteral("lat"), numberText(p.latitude));
        writer.writeAttribute(QStringLiteral("lon"), numberText(p.longitude));
    }
    // A missing value writes nothing, while a value of 0 is written in full, so a point at sea
    // level stays distinct from one with no altitude.
    auto number = [&](const char *name, const std::optional<double> &value) {
        if (value)
            writeTextElement(writer, QLatin1String(name), numberText(*value));
    };
    auto string = [&](const char *name, const std::optional<QString> &value, VKTextLines lines = VKTextLines::Single) {
        if (value)
            writeTextElement(writer, QLatin1String(name), *value, lines);
    };
    number("ele", p.ele);
    if (p.time.isValid())
        writeTextElement(writer, QStringLiteral("time"), timeText(p.time));
    string("name", p.name);
    string("cmt", p.cmt);
    string("desc", p.desc, VKTextLines::Multiple);
    if (p.url) {
        // An empty element closes itself, so it has no matching writeEndElement. An extra one here
        // would close the point too early.
        writer.writeEmptyElement(QStringLiteral("link"));
        writer.writeAttribute(QStringLiteral("href"), vk_xmlSafeText(*p.url));
    }
    string("fix", p.fix);
    if (p.sat)
        writeTextElement(writer, QStringLiteral("sat"), QString::number(*p.sat));
    number("hdop", p.hdop);
    number("vdop", p.vdop);
    number("pdop", p.pdop);
    // GPX 1.1 has no speed or course of its own: they go into the extension, after its other values.
    if (p.atemp || p.wtemp || p.depth || p.speed || p.course) {
        // The condition above names each value written inside, so the wrapper never appears empty;
        // a value added here has to be added there too. The "gpxtpx" prefix is plain text in these
        // names and relies on the template's root element to bind it.
        writer.writeStartElement(QStringLiteral("extensions"));
        writer.writeStartElement(QStringLiteral("gpxtpx:TrackPointExtension"));
        number("gpxtpx:atemp", p.atemp);
        number("gpxtpx:wtemp", p.wtemp);
        number("gpxtpx:depth", p.depth);
        number("gpxtpx:speed", p.speed);
        number("gpxtpx:course", p.course);
        writer.writeEndElement();
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// The smallest box around the points added. Adding latitude 10, longitude 20 and then latitude -5,
// longitude 30 gives latitudes -5 to 10 and longitudes 20 to 30.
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
        // With no point added the four values still equal their start values and the answer is
        // false, which keeps the start values out of the metadata.
        return minLatitude < NoMinimum && maxLatitude > NoMaximum && minLongitude < NoMinimum && maxLongitude > NoMaximum;
    }
};

// A name taken from a path is the path as the project stores it.
std::optional<QString> waypointName(const Image *image, int attribute)
{
    // Takes the first text that is not empty, so the order in the braces is the order of
    // preference. With attribute 4, a photo that has no alternate master but has a master gets the
    // master's path.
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

// The columns of the values a log's point is written with.
struct PointColumns
{
    // Looks up the column of each key once, so that the loops over the points need no search per
    // value.
    explicit PointColumns(const ZMTrackPoints &points)
        : latitude(points.column(ZMTrackPointKey::latitude)), longitude(points.column(ZMTrackPointKey::longitude)),
          timestamp(points.column(ZMTrackPointKey::timestamp)), altitude(points.column(ZMTrackPointKey::altitude)),
          speed(points.column(ZMTrackPointKey::speed)), heading(points.column(ZMTrackPointKey::heading)),
          desc(points.column(ZMTrackPointKey::desc)), cmt(points.column(ZMTrackPointKey::cmt)),
          name(points.column(ZMTrackPointKey::name)), fix(points.column(ZMTrackPointKey::fix)),
          sat(points.column(ZMTrackPointKey::sat)), hdop(points.column(ZMTrackPointKey::hdop)),
          vdop(points.column(ZMTrackPointKey::vdop)), pdop(points.column(ZMTrackPointKey::pdop)),
          atemp(points.column(ZMTrackPointKey::ambientTemperature)),
          wtemp(points.column(ZMTrackPointKey::waterTemperature)), depth(points.column(ZMTrackPointKey::waterDepth))
    {
    }
    // These are indexes into the ZMTrackPoints they were looked up in and mean nothing for another
    // one, so each segment needs its own PointColumns. A negative index marks a column the points
    // do not have.
    int latitude, longitude, timestamp, altitude, speed, heading, desc, cmt, name, fix, sat, hdop, vdop, pdop, atemp,
        wtemp, depth;
};

QVariant valueAt(const ZMTrackPoints &points, qsizetype i, int column)
{
    return column >= 0 ? points.value(i, column) : QVariant();
}

// Point `i` of a log's segment, when it has a time (only those are written).
std::optional<Point> trackPoint(const ZMTrackPoints &points, const PointColumns &c, qsizetype i)
{
    auto at = [&](int column) { return valueAt(points, i, column); };
    Point p;
    // The time is read first, so a point that will not be written costs only this one lookup.
    p.time = at(c.timestamp).toDateTime();
    if (!p.time.isValid())
        return std::nullopt;
    p.latitude = at(c.latitude).toDouble();
    p.longitude = at(c.longitude).toDouble();
    p.ele = number(at(c.altitude));
    p.speed = number(at(c.speed));
    p.course = number(at(c.heading));
    p.desc = text(at(c.desc));
    p.cmt = text(at(c.cmt));
    p.name = text(at(c.name));
    p.fix = text(at(c.fix));
    // The count arrives as a double and is kept as an integer, so it is written as "7" and not
    // with fourteen decimals. A fraction would be cut off.
    if (const auto sat = number(at(c.sat)))
        p.sat = qint64(*sat);
    p.hdop = number(at(c.hdop));
    p.vdop = number(at(c.vdop));
    p.pdop = number(at(c.pdop));
    p.atemp = number(at(c.atemp));
    p.wtemp = number(at(c.wtemp));
    p.depth = number(at(c.depth));
    return p;
}

// The photos in time order (`timestamp`, the time they are geotagged at), photos without a time
// after the others; photos of the same time keep the order they were given in. The track through
// the photos goes forward in time whatever order the list showed them in.
QList<const Image *> inTimeOrder(const QList<Image *> &images)
{
    // Sorts a copy, so the caller's list keeps its order.
    QList<const Image *> ordered(images.cbegin(), images.cend());
    // A valid time comes before an invalid one, and two invalid times compare as equal, which the
    // stable sort needs to leave them in their given order. Photos at 10:05, without a time and at
    // 10:00 come out as 10:00, 10:05 and the one without a time.
    vk_stableSortByKey(ordered, [](const Image *image) { return image->timestamp(); }, [](const QDateTime &ta, const QDateTime &tb) {
        if (!ta.isValid() || !tb.isValid())
            return ta.isValid() && !tb.isValid();
        return ta < tb;
    });
    return ordered;
}

} // namespace

// The list is copied but holds plain pointers, so the photos have to exist until main() has read
// them.
ZMGPXExportOperation::ZMGPXExportOperation(const QList<Image *> &images, const ZMGPXExportSettings &settings,
                                           ManagedObjectContext *context)
    : m_images(images), m_settings(settings), m_context(context)
{
}

bool ZMGPXExportDocument::write(QIODevice *device, const std::function<bool()> &stopped) const
{
    if (!header)
        return false;
    // Kept to recognise the root by its address in the body below. The header owns the element, so
    // the pointer holds for the whole write.
    const VKXMLNode *root = header->rootElement().get();
    auto isStopped = [&] { return stopped && stopped(); };
    // The points go after the template's children, in this order: photo waypoints, the project's
    // waypoints (GPX 1.1 has every waypoint before the tracks), the photos' track, the logs' tracks.
    auto body = [&](QXmlStreamWriter &writer, const VKXMLNode &element) {
        if (&element != root)
            return true;
        const QString wpt = QStringLiteral("wpt"), trk = QStringLiteral("trk"), trkseg = QStringLiteral("trkseg"),
                      trkpt = QStringLiteral("trkpt"), name = QStringLiteral("name");
        for (const Point &p : photoWaypoints)
            writePoint(writer, wpt, p);
        for (const Point &p : waypoints)
            writePoint(writer, wpt, p);
        // Tests whether a track was asked for, not whether it has points: an empty one is still
        // written, with an empty "trkseg".
        if (photoTrack) {
            writer.writeStartElement(trk);
            writeTextElement(writer, name, zm_localizedString("Photos"));
            writer.writeStartElement(trkseg);
            for (const Point &p : *photoTrack)
                writePoint(writer, trkpt, p);
            writer.writeEndElement();
            writer.writeEndElement();
        }
        for (const Track &track : logTracks) {
            writer.writeStartElement(trk);
            if (track.name)
                writeTextElement(writer, name, *track.name);
            for (const Segment &segment : track.segments) {
                writer.writeStartElement(trkseg);
                const PointColumns columns(segment.points);
                // Both ends are included, and the default range 0 to -1 runs no step, leaving an
                // empty "trkseg". The test for a stop runs when the low twelve bits of the index
                // are zero, at 0, 4096, 8192 and so on. It goes by index and not by points
                // written, so a range that starts at 5000 is first tested at 8192.
                for (qsizetype i = segment.first; i <= segment.last; ++i) {
                    // Asked now and then: a long log is written in seconds, not in one step.
                    if ((i & 0xfff) == 0 && (writer.hasError() || isStopped()))
                        return false;
                    // A point without a valid time comes back empty and is left out, just as it
                    // was left out of the bounds.
                    if (const std::optional<Point> p = trackPoint(segment.points, columns, i))
                        writePoint(writer, trkpt, *p);
                }
                writer.writeEndElement();
            }
            writer.writeEndElement();
        }
        // Asked once more at the end, because the loops over the photos and waypoints do not ask,
        // and the last stretch of a log may end between two tests.
        return !isStopped();
    };
    return header->writeToDevice(device, true, body);
}

QByteArray ZMGPXExportDocument::toByteArray() const
{
    // The buffer writes straight into `bytes`. Without a header write() returns before it writes,
    // and the array stays empty.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write(&buffer);
    return bytes;
}

std::shared_ptr<const ZMGPXExportDocument> ZMGPXExportOperation::gpxDocument() const
{
    // Copies the shared pointer under the lock, since main() may be setting it on another thread.
    // The caller's copy keeps the document alive after the operation is gone.
    QMutexLocker lock(&m_lock);
    return m_document;
}

void ZMGPXExportOperation::main()
{
    if (isCancelled())
        return;
    // Filled on the main thread and moved into the member only afterwards. Holding m_lock during
    // the wait could deadlock: a main thread blocked in gpxDocument() would never get to run the
    // block.
    std::shared_ptr<const ZMGPXExportDocument> document;
    // The block captures locals by reference, which holds only because this call waits for it to
    // finish.
    performOnMainThreadWait(true, [&] {
        Error error;
        document = gpxForImageArray(m_images, m_settings, m_context, &error);
        if (!document && error)
            presentZemlografError(error, m_context.data());
    });
    QMutexLocker lock(&m_lock);
    m_document = document;
}

std::shared_ptr<const ZMGPXExportDocument> ZMGPXExportOperation::gpxForImageArray(const QList<Image *> &images,
                                                                                 const ZMGPXExportSettings &settings,
                                                                                 ManagedObjectContext *context,
                                                                                 Error *error)
{
    auto gpx = std::make_shared<ZMGPXExportDocument>();
    gpx->header = vk_documentFromFile(QStringLiteral(":/template.gpx"), error);
    if (!gpx->header)
        return nullptr;
    VKXMLNodePtr root = gpx->header->rootElement();
    root->setAttribute(QStringLiteral("creator"),
                       QStringLiteral("Zemlograf ") + QCoreApplication::applicationVersion());
    // Uses the template's own "metadata" when it has one, so that the document does not end up
    // with two.
    VKXMLNodePtr metadata = root->firstChildElement(QStringLiteral("metadata"));
    if (!metadata)
        metadata = root->addElement(QStringLiteral("metadata"));

    // The span covers every photo with a time, including those without a position that give no
    // point of their own. A single such photo is enough: both ends are then equal, and only the
    // minutes before and after widen the span.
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

    // Both coordinates are needed. On false the outputs are left as they were, and the callers
    // skip the photo.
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
            // The name is set even when nothing was found, so such a waypoint gets an empty "name"
            // element instead of none.
            p.name = waypointName(image, settings.waypointNameAttribute).value_or(QString());
            p.cmt = text(image->label());
            p.desc = text(image->longLabel());
            p.ele = number(image->altitude());
            bounds.add(p.latitude, p.longitude);
            gpx->photoWaypoints.push_back(std::move(p));
        }
    }

    if (settings.generateTrackLog) {
        // Created before the loop, so the track exists even if no photo has a position.
        gpx->photoTrack.emplace();
        for (const Image *image : inTimeOrder(images)) {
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
            // The master file is preferred and the preview stands in for it. With neither, the
            // address stays unset and no "link" is written.
            if (const QString master = ZMStoredPath::masterFilePath(image); !master.isEmpty())
                p.url = fileURLText(master);
            else if (const QString preview = ZMStoredPath::previewFilePath(image); !preview.isEmpty())
                p.url = fileURLText(preview);
            p.atemp = number(image->ambientTemperature());
            p.depth = number(image->waterDepth());
            gpx->photoTrack->push_back(std::move(p));
        }
    }

    QDateTime start, stop;
    // Photos from 10:00 to 12:00 with 15 minutes before and 30 after give 09:45 to 12:30. The
    // minutes are widened to 64 bits before they are multiplied. Without a timed photo both ends
    // stay invalid, which is why the log and waypoint parts also test hasSpan.
    if (hasSpan) {
        start = earliest.addSecs(-qint64(settings.prefixMinutes) * 60);
        stop = latest.addSecs(qint64(settings.suffixMinutes) * 60);
    }

    if (settings.includeTrackLog && hasSpan) {
        // A separate error shows whether this fetch failed without reading the caller's pointer.
        // On failure the whole export is given up, so no document without its logs is returned.
        Error fetchError;
        const QList<TrackLog *> logs = ZMTrackWindow::trackLogs(context, start, stop, &fetchError);
        if (fetchError) {
            Error::set(error, fetchError);
            return nullptr;
        }
        for (TrackLog *log : std::as_const(logs)) {
            // The reference into the vector holds because nothing else is added to logTracks until
            // the next log. The same goes for `stretch` within its track.
            ZMGPXExportDocument::Track &track = gpx->logTracks.emplace_back();
            if (!log->name().isEmpty())
                track.name = log->name();
            const QList<TrackSegment *> segments = ZMTrackWindow::segments(log, start, stop);
            for (TrackSegment *segment : std::as_const(segments)) {
                ZMGPXExportDocument::Segment &stretch = track.segments.emplace_back();
                const ZMTrackPoints points = segment->trackPoints();
                const int times = points.column(ZMTrackPointKey::timestamp);
                auto timeAt = [&](qsizetype i) { return valueAt(points, i, times).toDateTime(); };
                const bool hasDates = segment->beginDate().isValid() && segment->endDate().isValid();
                const auto [first, last] = ZMTrackWindow::pointRange(points.size(), timeAt, hasDates, start, stop);
                // The segment is already in the list by now. It keeps its default empty range and
                // is written as a "trkseg" without points.
                if (first > last)
                    continue;
                stretch.points = points;
                stretch.first = first;
                stretch.last = last;
                // The bounds come before the points in the file: taken here, the points are
                // written later straight from the segment's.
                const PointColumns columns(points);
                // Uses the same time test as trackPoint(), so the bounds enclose just the log
                // points that will be written. Changing one test without the other would make the
                // bounds disagree with the file.
                for (qsizetype i = first; i <= last; ++i)
                    if (timeAt(i).isValid())
                        bounds.add(valueAt(points, i, columns.latitude).toDouble(),
                                   valueAt(points, i, columns.longitude).toDouble());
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
        // Drops only waypoints whose time lies outside the span. For 09:45 to 12:30, one at
        // exactly 12:30 stays, one at 12:31 goes, and one without a time stays.
        waypoints.erase(std::remove_if(waypoints.begin(), waypoints.end(),
                                       [&](WayPoint *w) {
                                           const QDateTime t = w->timestamp();
                                           return t.isValid() && (t < start || t > stop);
                                       }),
                        waypoints.end());
        // Waypoints without a time go first here, the reverse of the photos' track. Two without a
        // time compare as equal and keep the order of the fetch.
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
            // A photo without a position is skipped, but a waypoint is kept. The flag makes
            // writePoint leave out both attributes, so the zeros filled in below never reach the
            // file.
            p.hasPosition = lat && lon;
            p.latitude = lat.value_or(0);
            p.longitude = lon.value_or(0);
            p.ele = number(w->altitude());
            p.time = w->timestamp();
            p.speed = number(w->speed());
            p.course = number(w->heading());
            // Assigned directly and not through text(), so the "name" element is written even when
            // both names are empty.
            p.name = !w->baseName().isEmpty() ? w->baseName() : w->name();
            p.cmt = text(w->cmt());
            p.desc = text(w->desc());
            p.fix = text(w->fix());
            if (const auto sat = number(w->sat()))
                p.sat = qint64(*sat);
            p.hdop = number(w->hdop());
            p.vdop = number(w->vdop());
            p.pdop = number(w->pdop());
            gpx->waypoints.push_back(std::move(p));
        }
    }

    // The time tells where the exported data begins: the widened start when logs or waypoints are
    // included, otherwise the first photo. In the example above that is 09:45 or 10:00.
    if (hasSpan)
        metadata->addElement(QStringLiteral("time"),
                             timeText(settings.includeTrackLog || settings.includeWaypoints ? start : earliest));
    // Added after the time, as GPX 1.1 orders the children of "metadata", and left out when no
    // point was added to the bounds.
    if (bounds.isSet()) {
        VKXMLNodePtr element = metadata->addElement(QStringLiteral("bounds"));
        element->setAttribute(QStringLiteral("minlat"), numberText(bounds.minLatitude));
        element->setAttribute(QStringLiteral("maxlat"), numberText(bounds.maxLatitude));
        element->setAttribute(QStringLiteral("minlon"), numberText(bounds.minLongitude));
        element->setAttribute(QStringLiteral("maxlon"), numberText(bounds.maxLongitude));
    }
    return gpx;
}
