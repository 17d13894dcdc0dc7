#pragma once
// ZMKestrelParser: reads the CSV logs that Kestrel weather meters export into one supplemental log
// (tracks/ZMSupplementalLogParser.h) of temperature, humidity, pressure and altitude readings.
//
// A real export (Kestrel LiNK), with a preamble, a header row and a units row:
//   Device Name,WEATHER - 2453654
//   Device Model,5500
//   Serial Number,2453654
//   FORMATTED DATE_TIME,Temperature,Relative Humidity,Station Pressure,Altitude,Density Altitude,Data Type
//   yyyy-MM-dd hh:mm:ss a,°F,%,inHg,ft,ft,
//   2019-06-12 14:03:22,72.5,45.1,29.92,1000,1200,point
// The time column's unit is the file's date format (a pattern such as "yyyy-MM-dd hh:mm:ss a");
// times that do not match it are read as ISO 8601 (in the reader's zone unless they state one).
// Values are converted to °C, percent, hPa and metres. Cells may be quoted; a quoted cell may hold
// a decimal comma ("72,5"), decided on the first data row for the whole file. "-" is no value.

#include "tracks/ZMSupplementalLogParser.h"

#include <QStringList>
#include <QVariantMap>

#include <optional>

class VKFileReader;

class ZMKestrelParser : public ZMSupplementalLogParser
{
public:
    ZMKestrelParser(const QUrl &fileURL, const QTimeZone &timeZone);

    bool parseFile() override;
    QVariantList supplementalLogPropertyArray() const override;
    QList<QSet<QString>> valueKeyArray() const override;

    const QVariantMap &supplementalLogProperties() const { return m_log; }
    const QSet<QString> &valueKeys() const { return m_valueKeys; }
    // The units-row cell of the time column, as written.
    const QString &dateFormat() const { return m_dateFormat; }

    static QSet<QString> readableExtensions();
    // A header row with the time column followed by a valid units row (or by the end of the file).
    static bool isKestrelFile(const QString &path);
    // The log with every time read again in `timeZone` from its "timestamp_raw" text.
    static QVariantMap reprocess(const QVariantMap &log, const QTimeZone &timeZone, const QString &dateFormat);

    // Steps of the format.
    // The next CSV record (quoted cells may span lines), or nothing at the end of the file.
    static std::optional<QStringList> readLine(VKFileReader &reader);
    // The header names (time column "timestamp", ...) and units, or nothing without a valid header.
    static std::optional<QStringList> headersForFileReader(VKFileReader &reader, QStringList *units);
    static bool hasValidUnit(const QStringList &headers, const QStringList &units);

private:
    bool fail(const QString &message, const QString &reason = {});

    QVariantMap m_log;
    QSet<QString> m_valueKeys;
    QString m_dateFormat;
    bool m_parsed = false;
};
