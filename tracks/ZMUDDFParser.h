#pragma once
// ZMUDDFParser: reads UDDF dive logs (the XML exchange format of dive computers) into one
// supplemental log per dive (tracks/ZMSupplementalLogParser.h) whose readings carry depth, water
// temperature, heading and the dive site's position and place names at each sample's time.
//
//   <uddf version="3.2.0">
//     <divesite><site id="reef"><name>Reef</name>
//       <geography><location>Blue Corner</location><latitude>7.13</latitude><longitude>134.22</longitude></geography>
//     </site></divesite>
//     <profiledata><repetitiongroup><dive>
//       <informationbeforedive><link ref="reef"/><datetime>2021-06-01T10:00:00</datetime>
//         <divenumber>12</divenumber></informationbeforedive>
//       <samples><waypoint><divetime>60</divetime><depth>12.5</depth><temperature>300</temperature></waypoint></samples>
//     </dive></repetitiongroup></profiledata>
//   </uddf>
//
// A log: "points" (readings sorted by time), "beginDate" (the dive's start), "endDate" (the last
// reading), "name" ("12 - Reef", "Reef (2)", ...), "datetime" (the start as written), "divenumber",
// "divenumberofday". A reading: "timestamp" (start + "timeinterval" seconds), "waterDepth" (m),
// "heading" (degrees), "ambientTemperature" (°C, from kelvin), and the linked site's "latitude",
// "longitude", "altitude", "location", "city", "province", "country".
//
// Element names are matched as written (lower-cased, prefix included: namespaces are not
// processed). Nothing is loaded from outside and entities are never expanded.

#include "tracks/ZMSupplementalLogParser.h"

#include <QVariantMap>

class ZMUDDFParser : public ZMSupplementalLogParser
{
public:
    ZMUDDFParser(const QUrl &fileURL, const QTimeZone &timeZone);
    ~ZMUDDFParser() override;

    bool parseFile() override;
    QVariantList supplementalLogPropertyArray() const override { return m_logs; }
    QList<QSet<QString>> valueKeyArray() const override { return m_valueKeys; }

    static QSet<QString> readableExtensions();
    // Whether files of `version` ("3.2.1"; empty: not stated) are read: version 3 and later.
    static bool isSupportedVersion(const QString &version);
    // The log with its start read again in `timeZone` and every reading's time recomputed from it.
    static QVariantMap reprocess(const QVariantMap &log, const QTimeZone &timeZone);

private:
    struct State;
    QVariantList m_logs;
    QList<QSet<QString>> m_valueKeys;
};
