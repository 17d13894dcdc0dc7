#pragma once
// The table of supplemental log readers: one row per kind of log (weather meter, dive computer)
// with everything the log sheets need to know of it: the name shown in the file panel, the
// extensions its files have, how a file is read and read again in another zone, how its GPX files
// are taken, and the property rows (settings key and display names) of the values it fills. The
// sheets walk this table; a new kind of log is one more row here and one more reader class.
//
//   kind     name          extensions  reader            property rows
//   Kestrel  "Kestrel CSV" csv         ZMKestrelParser   "weProperties7" / "WeatherProperties"
//   UDDF     "UDDF"        uddf        ZMUDDFParser      "sdProperties7" / "ScubaProperties"
//
// Every kind also reads Garmin GPX files ("gpx"), through the GPX reader.

#include "tracks/ZMSupplementalLogParser.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

struct ZMSupplementalLogReader
{
    enum class Kind { Kestrel, UDDF };

    Kind kind = Kind::Kestrel;
    QString name;           // as the file panel names the files ("Kestrel CSV")
    QStringList extensions; // lower case, without the dot; "gpx" is read by every kind besides
    // A reader for one file, reading times that state no zone in `zone`.
    std::function<std::unique_ptr<ZMSupplementalLogParser>(const QUrl &fileURL, const QTimeZone &zone)> makeParser;
    // The log with its times read again in `zone`; `dateFormat` is what dateFormat() gave for it.
    std::function<QVariantMap(const QVariantMap &log, const QTimeZone &zone, const QString &dateFormat)> reprocess;
    // The date format a reader found in its file, kept with the log for reprocess(); unset: none.
    std::function<QString(const ZMSupplementalLogParser &parser)> dateFormat;
    // Whether a file that could not be read is of this kind at all; unset: any file is taken for one.
    std::function<bool(const QString &path)> isFileOfKind;
    // The alert's message for a file that is not of this kind ("%@": its name).
    const char *notOfKindMessage = "";
    // Dive computers record the water's temperature: a GPX reading's water temperature becomes
    // its temperature, and readings without time are left out of the log.
    bool gpxTemperatureIsWater = false;
    // A GPX file must carry at least one value the property rows can write.
    bool gpxNeedsRowValue = false;
    // The property rows of the values a log of this kind fills: the user defaults' table and the
    // resource naming its rows.
    QString propertiesKey;
    QString namesResource;

    // The file panel's filter: "Log Files (*.gpx *.csv)".
    QString nameFilter() const;
};

namespace ZMSupplementalLogReaders {

const QList<ZMSupplementalLogReader> &all();
// The row of `kind` (every kind has one).
const ZMSupplementalLogReader &forKind(ZMSupplementalLogReader::Kind kind);

} // namespace ZMSupplementalLogReaders
