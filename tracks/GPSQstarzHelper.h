#pragma once
// GPSQstarzHelper: the converter for Qstarz binary logs ("qstarz-bin"), read by the program itself
// instead of GPSBabel.
//
// A log is a plain sequence of 64-byte little-endian records, no header. A real BL-1000 record
// (reason 'B', a button press, 2020-02-19T01:25:08Z, 25.0686901 N 121.5920738 E):
//   03 42 0000 | 03ed0e293e90a340 (2504.11406, NMEA ddmm.mmmm) | 85b18520c3b3c740 (12135.52443)
//   | 748e4c5e (seconds since 1970) | a7748c40 (km/h) | d5780141 (m) | 52b8ae42 (course)
//   | d0ff cdff c500 (acceleration, 1/256) | 3200 (max SNR) | c3f5283f 48e17a3f (HDOP, VDOP)
//   | 07 04 01 5a (sats in view, used, fix quality, battery %) | 8 unused bytes
//
// offset: 0 fix mode (1 none, 2 2-D, 3 3-D), 1 record reason, 2 milliseconds (u16), 4 latitude
// (f64), 12 longitude (f64), 20 time (u32), 24 speed (f32), 28 altitude (f32), 32 course (f32),
// 36/38/40 acceleration (s16), 42 max SNR (u16), 44 HDOP (f32), 48 VDOP (f32), 52 satellites in
// view, 53 satellites used, 54 fix quality (1 GPS, 2 DGPS, 3 PPS), 55 battery.
//
// Records with reason B (button: waypoint), D, S, T (track points) are kept; A C G H I J M N R W X Y
// Z are valid and skipped; anything else makes the file invalid.
//
// The conversion runs on the helper's own serial queue; its callbacks reach the delegate on the
// main thread.

#include "tracks/GPSConversionHelper.h"
#include "tracks/GPSQstarzReaderOperation.h"
#include "tracks/ZMGPSPoint.h"

#include <QMutex>

#include <atomic>
#include <memory>

class OperationQueue;

class GPSQstarzHelper : public GPSConversionHelper, public GPSQstarzReaderDelegate
{
public:
    static constexpr qint64 RecordSize = 64;
    static const QString inputFormat; // "qstarz-bin"

    GPSQstarzHelper();
    ~GPSQstarzHelper() override;
    static std::unique_ptr<GPSConversionHelper> create();

    // Needs format "qstarz-bin", output format "gpx", files and an output path ("Invalid
    // arguments" otherwise); the data types are not used.
    bool processFormat(const QString &format, const QStringList &files, const QStringList &dataTypes,
                       const QString &outFormat, const QString &outPath, QString *errorMessage) override;
    void cancel() override;

    // Whether the file looks like a Qstarz log: up to its first 10 records decode, and at least one
    // of them is kept.
    static bool isFileSupported(const QString &path);
    // Decodes one record (64 bytes). status -1 and the reason in `errorMessage` for an invalid one.
    static ZMGPSPoint readPoint(const uchar *record, QString *errorMessage);
    // Converts the logs into one GPX file on the calling thread.
    static bool convertFiles(const QStringList &paths, const QString &outputPath, QString *errorMessage);

    // GPSQstarzReaderDelegate: passed on to the delegate on the main thread.
    void readerOperationProgress(GPSQstarzReaderOperation *operation, double fraction) override;
    void readerOperationDidOutput(GPSQstarzReaderOperation *operation, const QString &outputPath) override;
    void readerOperationDidFail(GPSQstarzReaderOperation *operation, const QString &errorMessage) override;

private:
    std::unique_ptr<OperationQueue> m_operationQueue;
    std::atomic<bool> m_cancelled{false};
};
