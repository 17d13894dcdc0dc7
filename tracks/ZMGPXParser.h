#pragma once
// ZMGPXParser: reads one GPX file (1.0 or 1.1, elements matched by local name in any case, the GPX
// namespace ignored) into plain dictionaries: the tracks with their segments and track points, the
// waypoints, and the set of value keys the file supplies. Water temperature, air temperature and
// depth come from the Garmin TrackPointExtension (v1 and v2).
//
// Result shapes (keys in model/ZMTrackPointKeys.h):
//   track    {"name"?, "beginDate"?, "endDate"?, "segments": [segment, ...]}
//   segment  {"points": [point, ...], "beginDate"?, "endDate"?}
//   point    {"latitude", "longitude", "altitude"?, "timestamp"?, "heading"?, "speed"?, "fix"?,
//             "sat"?, "hdop"?, "vdop"?, "pdop"?, "name"?, "desc"?, "cmt"?,
//             "ambientTemperature"?, "waterTemperature"?, "waterDepth"?}
//   waypoint the point keys without the extension values, plus "baseName" (the name as written);
//            "name" becomes "name, description" when both exist.
// A track whose segments mix points with and without time comes back as two tracks: the timed
// points under the track's name, the untimed ones under the name with ".1".
//
// Times without a zone designator are read in UTC when the user default "gpxParserAssumeUTC" is
// set, else in the system's time zone; a time in the form "Jun 01, 2021 3:04:05 PM" is read in UTC.
// Numbers are read with "." as decimal separator; a number that does not read is NaN. A point
// whose latitude or longitude is missing or not a number is dropped.
//
// The reader streams (tracks/ZMXMLStreamReader.h: no entity expansion, nothing loaded from
// outside) and keeps the points in a compact form; the dictionaries are built on the first call of
// trackProperties(). The track points of a large file are read on several threads. One reader per
// file; one thread at a time.

#include "platform/Error.h"
#include "util/VKByteSum.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>

class ZMGPXParser
{
public:
    explicit ZMGPXParser(const QUrl &fileURL);
    ~ZMGPXParser();
    ZMGPXParser(const ZMGPXParser &) = delete;
    ZMGPXParser &operator=(const ZMGPXParser &) = delete;

    const QUrl &fileURL() const;

    // Large files are read in pieces of about this many bytes on other threads as well (4 MiB
    // unless set; 0: on the calling thread alone). The results are the same either way.
    void setPieceSize(qint64 bytes);

    // Reads the whole file. False at once (earlier results untouched) when
    // the URL is no file URL; false when the XML is malformed or unreadable (results read before
    // the error stay readable; parseError() says what went wrong).
    bool parseGPXFile();

    // The results of the last parse, in document order.
    QVariantList trackProperties() const;
    // The tracks as trackProperties() gives them, but each segment with its points decoded in
    // the order a TrackSegment stores them (sorted by time, timeless ones last), a ZMTrackPoints
    // under TrackSegment::decodedPointsKey(), built straight from the points read, without a
    // dictionary per point: a TrackSegment made from it makes their stored form only when it is
    // read or saved. A segment that can't be stored so (a date beyond the stored range) has its
    // "points" instead. Built on every call.
    QVariantList trackPropertiesForStore() const;
    // The same, the points read given up as they are taken (less memory at once): afterwards the
    // parser holds no tracks (until the next parse).
    QVariantList takeTrackPropertiesForStore();
    QSet<QString> trackValueKeys() const;
    QVariantList waypointProperties() const;

    // Why the last parse failed (null after a successful one); a malformed document's error
    // says where (line and column) and what was expected there.
    const Error &parseError() const;
    // The last parse met a <gpx> root element: a file that then fails is a damaged GPX file,
    // not one of an unknown format.
    bool isGPXDocument() const;
    // The file's bytes as the last successful parse read them (each once, whichever thread read
    // them): a copy of the file made afterwards is of the file that was read only if its sum is the same.
    const VKByteSum &fileSum() const;
    // Number of track points read (without building the dictionaries).
    qint64 trackPointCount() const;

    // The namespaces of the Garmin TrackPointExtension.
    static const QString trackPointExtensionV1Namespace;
    static const QString trackPointExtensionV2Namespace;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
