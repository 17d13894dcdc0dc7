#pragma once
// The GPX export document: every positioned photo as a waypoint, optionally a track through the
// photos, and optionally the project's track logs and waypoints within the photos' time span
// (widened by minutes before and after), filled into the "template.gpx" resource (GPX 1.1, "gpxtpx"
// bound to Garmin's TrackPointExtension v2).
//
// The photos' waypoints and the project's come first, then the photos' track and the logs' tracks
// (GPX 1.1 has every waypoint before the tracks). The photos' waypoints follow the order the photos
// are given in; the track through them goes in time order (photos without a time last). Children
// are written in GPX 1.1 order (ele, time, name, cmt, desc, link, fix, sat, hdop, vdop, pdop,
// extensions; inside "gpxtpx:TrackPointExtension" atemp, wtemp, depth, speed, course). GPX 1.1
// has no speed, course or url of a point: speed and course go into the extension, the photo's file
// into "link" (its "href"). A track's segments carry no name (GPX 1.1 names the track only).
// Numbers are "%1.14f", times "yyyy-MM-ddTHH:mm:ssZ" in UTC, addresses file URLs (a leading "~"
// expanded). Characters XML 1.0 cannot hold are dropped from texts and addresses.
//
// The export is gathered on the main thread (it reads the project's objects; the operation hands
// that there and waits) and written on any thread. A track log's points are never held as a
// document: the export keeps the segment's points (shared with the segment) and writes each point
// as the file is written, so a log of millions of points costs the export no memory per point.

#include "model/ZMTrackPoints.h"
#include "platform/Error.h"
#include "platform/OperationQueue.h"
#include "util/VKXMLDocument.h"

#include <QList>
#include <QMutex>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Image;
class QIODevice;
class ManagedObjectContext;

struct ZMGPXExportSettings
{
    // Which text names a photo waypoint: 0 label (else name), 1 name, 2 preview path, 3 master
    // (else preview) path, 4 alternate (else master, else preview) path; others: none.
    int waypointNameAttribute = 0;
    bool generateTrackLog = false;
    bool generateWaypoints = true;
    bool includeTrackLog = false;
    bool includeWaypoints = false;
    int prefixMinutes = 0;
    int suffixMinutes = 0;
};

// The export as gathered from the project, ready to be written on any thread.
class ZMGPXExportDocument
{
public:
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
    // One "trkseg" of a log: its points `first`..`last` that have a time, written as they are read.
    struct Segment
    {
        ZMTrackPoints points;
        qsizetype first = 0;
        qsizetype last = -1;
    };
    struct Track
    {
        std::optional<QString> name;
        std::vector<Segment> segments;
    };

    // The template with the creator and the metadata (time, bounds) filled in.
    std::shared_ptr<VKXMLDocument> header;
    std::vector<Point> photoWaypoints;
    // The track through the photos, when one is made.
    std::optional<std::vector<Point>> photoTrack;
    std::vector<Track> logTracks;
    std::vector<Point> waypoints;

    // Writes the document (indented by four) to an open device. False when a write failed or
    // `stopped` answered true (asked between points).
    bool write(QIODevice *device, const std::function<bool()> &stopped = {}) const;
    QByteArray toByteArray() const;
};

class ZMGPXExportOperation : public Operation
{
    Q_OBJECT
public:
    ZMGPXExportOperation(const QList<Image *> &images, const ZMGPXExportSettings &settings,
                         ManagedObjectContext *context);

    // The gathered export after the operation ran; null when it was cancelled or gathering failed
    // (the failure was presented).
    std::shared_ptr<const ZMGPXExportDocument> gpxDocument() const;

    // Gathers the export; main thread (the context's). Null with `error` when the template cannot
    // be loaded or a fetch fails.
    static std::shared_ptr<const ZMGPXExportDocument> gpxForImageArray(const QList<Image *> &images,
                                                                       const ZMGPXExportSettings &settings,
                                                                       ManagedObjectContext *context, Error *error);

protected:
    void main() override;

private:
    QList<Image *> m_images;
    ZMGPXExportSettings m_settings;
    QPointer<ManagedObjectContext> m_context;
    mutable QMutex m_lock;
    std::shared_ptr<const ZMGPXExportDocument> m_document;
};
