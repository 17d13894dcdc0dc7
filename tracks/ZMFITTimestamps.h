#pragma once
// ZMFITTimestamps: the times of a FIT log's track points as the file holds them, read from its
// record headers, to check and mend GPSBabel's conversion of the log.
//
// A FIT file is a 12- or 14-byte header (header size, protocol, profile, data size (uint32 LE),
// ".FIT", optional header CRC), then records, then a CRC. Each record begins with a header byte:
//   0b0 1 d 0 llll  definition of local message type l (d: developer fields follow):
//                   reserved, architecture (0 little-, 1 big-endian), global message number
//                   (uint16), field count, then (field number, size, base type) per field
//   0b0 0 0 0 llll  data message of local type l, laid out as its definition says
//   0b1 ll ooooo    data message of local type l (0..3) with a compressed timestamp: the five
//                   bits o replace the low five bits of the last timestamp, one period (32 s) on
//                   when they are below the last one's
// A timestamp (field 253, uint32) counts seconds from 1989-12-31 00:00 UTC. Track points are the
// "record" messages (global number 20) with position_lat (field 0) and position_long (field 1),
// sint32 semicircles (180 / 2^31 degrees; 0x7FFFFFFF: none).
//
// GPSBabel 1.8.0 reads a compressed timestamp as the last full timestamp plus the five bits, so
// such points come out up to 31 s off. reviseConvertedTimes puts the times right in GPSBabel's
// GPX output when every point can be matched to its record, and says the times are unreliable
// otherwise.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class ZMFITTimestamps
{
public:
    struct Point
    {
        qint64 time = -1;       // FIT seconds as the file means it; -1 when it cannot be told
        qint64 babelTime = -1;  // what GPSBabel 1.8.0 makes of it; -1 when it cannot be told
        bool compressed = false;
        std::optional<qint32> latitude, longitude; // semicircles
    };

    // The track points of a FIT file, in file order. `complete` (optional) is false when the file
    // is cut short or damaged (the points before that are given).
    static QList<Point> readPoints(const QByteArray &fit, bool *complete = nullptr);

    // Compares GPSBabel's GPX output of the FIT log at `fitPath` with the log's own times. When the
    // log holds compressed timestamps and every track point of the output is matched to its record
    // by position, times GPSBabel misread are replaced in the GPX file at `gpxPath`. Returns false
    // when the log holds compressed timestamps and the times could not all be told or written:
    // then the converted times are unreliable. True otherwise (nothing to mend, or mended).
    static bool reviseConvertedTimes(const QString &fitPath, const QString &gpxPath);

    // FIT seconds (from 1989-12-31 00:00 UTC) <-> seconds since the Unix epoch.
    static constexpr qint64 FITEpochOffset = 631065600;
};
