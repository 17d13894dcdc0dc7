#pragma once
// The track log files the program reads, one row per file extension, with the way the converter
// finds the GPSBabel format a file of that extension is read with. TrackLog's readable extensions,
// the converter's format detection and the filters of the track log open panels all come from this
// one table: a format is added here and nowhere else.
//
//   "tcx"  -> "gtrnctr" (always)
//   "csv"  -> decided by the header line: "v900", "iBlue747", "garmin_g1000", "unicsv-tracks", ...
//   "txt"  -> "nmea" when the first line is an NMEA sentence ("$GPGGA,..."); refused otherwise
//   "bin"  -> the Qstarz reader when the contents are a Qstarz log; refused otherwise

#include <QList>
#include <QSet>
#include <QString>

struct ZMTrackLogFormat
{
    enum class Detection {
        Extension,    // always `babelFormat`
        QstarzLog,    // a Qstarz binary log, recognised by its contents
        CSVHeader,    // decided by the first (and maybe the second) line
        NMEASentence, // "nmea" when the first line is an NMEA sentence
    };

    QString extension;   // lower case, without the dot ("gpx")
    Detection detection = Detection::Extension;
    QString babelFormat; // the GPSBabel input format with Detection::Extension; empty otherwise
};

namespace ZMTrackLogFormats {

// Every row, in the order the formats are listed to the user.
const QList<ZMTrackLogFormat> &all();
// The row of `extension` (any case, without the dot); nullptr when the program reads no such file.
const ZMTrackLogFormat *forExtension(const QString &extension);
// The lower-case extensions of all rows.
const QSet<QString> &extensions();

} // namespace ZMTrackLogFormats
