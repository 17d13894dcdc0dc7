#pragma once
// The GPX export document: every positioned photo as a waypoint, optionally a track through the
// photos, and optionally the project's track logs and waypoints within the photos' time span
// (widened by minutes before and after), filled into the "template.gpx" resource (GPX 1.1, "tpt"
// bound to Garmin's TrackPointExtension v1).
//
// Children are written in GPX order (ele, time, course, speed, name, cmt, desc, url, fix, sat,
// hdop, vdop, pdop, extensions; inside "tpt:TrackPointExtension" atemp, wtemp, depth). "course",
// "speed" and "url" are GPX 1.0 elements that GPSBabel and our reader still read in a 1.1 file.
// Numbers are "%1.14f", times "yyyy-MM-ddTHH:mm:ssZ" in UTC, addresses file URLs (a leading "~"
// expanded). Characters XML 1.0 cannot hold are dropped from texts.
//
// The document is built on the main thread (it reads the project's objects); the operation hands
// the build there and waits.

#include "platform/Error.h"
#include "platform/OperationQueue.h"
#include "util/VKXMLDocument.h"

#include <QList>
#include <QMutex>
#include <QPointer>

#include <memory>

class Image;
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

class ZMGPXExportOperation : public Operation
{
    Q_OBJECT
public:
    ZMGPXExportOperation(const QList<Image *> &images, const ZMGPXExportSettings &settings,
                         ManagedObjectContext *context);

    // The built document after the operation ran; null when it was cancelled or building failed
    // (the failure was presented).
    std::shared_ptr<VKXMLDocument> gpxDocument() const;

    // Builds the document; main thread (the context's). Null with `error` when the template cannot
    // be loaded or a fetch fails.
    static std::shared_ptr<VKXMLDocument> gpxForImageArray(const QList<Image *> &images,
                                                           const ZMGPXExportSettings &settings,
                                                           ManagedObjectContext *context, Error *error);

    // The text without the characters XML 1.0 cannot hold.
    static QString xmlSafeText(const QString &text);

protected:
    void main() override;

private:
    QList<Image *> m_images;
    ZMGPXExportSettings m_settings;
    QPointer<ManagedObjectContext> m_context;
    mutable QMutex m_lock;
    std::shared_ptr<VKXMLDocument> m_document;
};
