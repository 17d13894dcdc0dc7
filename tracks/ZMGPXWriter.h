#pragma once
// ZMGPXWriter: writes a GPX 1.0 file from logger records (the output side of the Qstarz reader).
//
//   <gpx xmlns="http://www.topografix.com/GPX/1/0" xmlns:gpxtpx=... xmlns:acc=... version="1.0"
//        creator="Zemlograf 7.0.0">
//     <metadata><link href="..."><text>Zemlograf</text></link><time>...</time><bounds .../></metadata>
//     <trk><name>log</name><trkseg><trkpt lat="47.500000000" lon="8.250000000">
//       <time>2021-06-01T10:00:00Z</time><ele>412.000000</ele>...<sat>9</sat><fix>3d</fix>
//       <extensions><acc:AccelerationExtension><acc:accel x=".." y=".." z=".."/></acc:AccelerationExtension></extensions>
//     </trkpt></trkseg></trk>
//     <wpt lat=".." lon="..">...</wpt>
//   </gpx>
//
// Coordinates are written "%1.9f", other decimals "%1.6f", times "yyyy-MM-ddTHH:mm:ssZ" in UTC
// with the fraction of a second dropped; values a point lacks are left out. Everything is held in
// memory until finalize(), which writes the file atomically (the old file stays when it fails).

#include "tracks/ZMGPSLogWriter.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <limits>
#include <vector>

class ZMGPXWriter : public ZMGPSLogWriter
{
public:
    explicit ZMGPXWriter(const QString &outputPath);
    ~ZMGPXWriter() override;

    QString outputPath() const override { return m_outputPath; }
    void addTrackLog(const QString &name) override;
    // Opens a new segment in the open track (opening a track first when there is none).
    void addTrackSegment();
    void addTrackPoint(const ZMGPSPoint &point) override;
    void addWayPoint(const ZMGPSPoint &point) override;
    bool finalize(QString *errorMessage) override;

    // The document as it would be written now (metadata time = `now`, seconds since 1970).
    QByteArray documentData(double now) const;

    // The bounds of all points added (start: minima at the largest double, maxima at the lowest).
    double minlat() const { return m_minlat; }
    double minlon() const { return m_minlon; }
    double maxlat() const { return m_maxlat; }
    double maxlon() const { return m_maxlon; }

    // "yyyy-MM-ddTHH:mm:ssZ" of seconds since 1970; with the milliseconds ("…:ss.sssZ") when the
    // time has a fraction of a second. Safe on any thread.
    static QString formatTime(double secondsSince1970);
    // The product's web page in the document's link.
    static const QString productPage;

private:
    struct Item;
    // Writes the document in pieces of about 1 MiB; false when the sink refuses one.
    bool writeDocument(double now, const std::function<bool(QByteArray &)> &sink) const;
    void appendPoint(QByteArray &out, const ZMGPSPoint &point, bool trackPoint, int indent) const;
    void takeBounds(const ZMGPSPoint &point);

    QString m_outputPath;
    QString m_creator;
    std::vector<Item> m_items; // tracks and waypoints in the order added
    qint64 m_openTrack = -1;   // index into m_items
    bool m_segmentOpen = false;
    qint64 m_pointCount = 0;
    double m_minlat = std::numeric_limits<double>::max();
    double m_minlon = std::numeric_limits<double>::max();
    double m_maxlat = std::numeric_limits<double>::lowest();
    double m_maxlon = std::numeric_limits<double>::lowest();
};
