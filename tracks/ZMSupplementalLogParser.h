#pragma once
// ZMSupplementalLogParser: the frame of the weather-meter (Kestrel) and dive-log (UDDF) readers.
// A reader is made for one file and one time zone (the zone of times that state none), parses
// synchronously on the calling thread, and hands back plain dictionaries:
//
//   log      {"points": [reading, ...], "beginDate"?, "endDate"?, "name"?, reader-specific keys}
//   reading  {"timestamp"?, value keys named after the photo attributes they feed
//             ("ambientTemperature" in degrees Celsius, "ambientHumidity" in percent,
//             "ambientPressure" in hPa, "altitude" and "waterDepth" in metres, "heading" in degrees,
//             ...)}
//
// valueKeyArray() is parallel to the logs: the value keys each log holds.

#include "platform/Error.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QVariantList>

class ZMSupplementalLogParser
{
public:
    ZMSupplementalLogParser(const QUrl &fileURL, const QTimeZone &timeZone);
    virtual ~ZMSupplementalLogParser();

    const QUrl &fileURL() const { return m_fileURL; }
    const QTimeZone &timeZone() const { return m_timeZone; }

    // Reads the file; false when it is no file URL (no error) or cannot be read (parserError()).
    virtual bool parseFile() = 0;
    virtual QVariantList supplementalLogPropertyArray() const = 0;
    virtual QList<QSet<QString>> valueKeyArray() const = 0;
    const Error &parserError() const { return m_parserError; }

    // The zone the file's times state, when they all state the same one; invalid otherwise.
    const QTimeZone &parsedTimeZone() const { return m_parsedTimeZone; }
    bool didSetParsedTimeZone() const { return m_didSetParsedTimeZone; }

    static const QString timestampRawKey; // "timestamp_raw"

protected:
    // The zone a time stated: the first one becomes the parsed zone; a later, different one
    // leaves none.
    void noteStatedZone(const QTimeZone &zone);
    void clearParsedZone();
    void setParsedZone(const QTimeZone &zone) { m_parsedTimeZone = zone; }

    QUrl m_fileURL;
    QTimeZone m_timeZone;
    Error m_parserError;
    QTimeZone m_parsedTimeZone;
    bool m_didSetParsedTimeZone = false;
};
