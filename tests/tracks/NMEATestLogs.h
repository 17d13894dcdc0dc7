#pragma once
// Small NMEA logs in the orders receivers write them, and where ExifTool's geotagging (12.57,
// -geotag with the log and -geotime of each second) places a photo taken at each of their seconds.
//
// A log's seconds are fixes 0, 1, 2, ... a second apart, each at its own position on a slight
// curve (latitude 37°37.2000' + 0.0107' i + 0.0007' i², longitude -122°22.3000' - 0.0100' i +
// 0.0003' i², altitude 100 + i m). A void second (RMC "V", GGA quality 0) reports the position of
// second 1, as a receiver in a tunnel repeats its last fix.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

namespace nmeatest {

// Where ExifTool puts a photo of one second (degrees); `fix`: the log has a fix of that second
// (else ExifTool interpolates between the fixes around it).
struct Placed {
    double latitude, longitude;
    bool fix = true;
};

// Five fixes, each read at its own second.
inline const QList<Placed> kFiveFixes{{37.62, -122.371666666667},
                                      {37.62019, -122.371828333333},
                                      {37.6204033333333, -122.37198},
                                      {37.62064, -122.372121666667},
                                      {37.6209, -122.372253333333}};
// Six seconds, 2 and 3 void.
inline const QList<Placed> kVoidStretch{{37.62, -122.371666666667},
                                        {37.62019, -122.371828333333},
                                        {37.6204266666667, -122.37197, false},
                                        {37.6206633333333, -122.372111666667, false},
                                        {37.6209, -122.372253333333},
                                        {37.6211833333333, -122.372375}};
// Five seconds, the GGA of second 2 without a fix while its RMC is valid.
inline const QList<Placed> kNoFixAtTwo{{37.62, -122.371666666667},
                                       {37.62019, -122.371828333333},
                                       {37.620415, -122.371975, false},
                                       {37.62064, -122.372121666667},
                                       {37.6209, -122.372253333333}};

struct Log {
    const char *name;
    // Each second's sentences in order: G GGA, R RMC, Z ZDA, V VTG, S GSA, L GLL.
    const char *order;
    QDateTime start;             // UTC
    QList<int> voidSeconds;      // RMC "V", GGA quality 0, the position of second 1
    QList<int> noFixGGA;         // GGA quality 0 while the RMC is valid
    char wrongChecksumOn = 0;    // 'G' or 'R': that sentence of second 2 has a wrong checksum
    bool keptAsItIs = false;     // GPSBabel reads it right as it is: it goes to GPSBabel unchanged
    const QList<Placed> *exiftool = nullptr;

    int seconds() const { return int(exiftool->size()); }
    QDateTime at(int second) const { return start.addSecs(second); }
};

inline QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

inline const QList<Log> &logs()
{
    static const QDateTime afternoon = utc(2026, 2, 18, 17, 5, 0), lateEvening = utc(2025, 12, 31, 23, 59, 58);
    static const QList<Log> all{
        {"GGA then RMC", "GSRV", afternoon, {}, {}, 0, true, &kFiveFixes},
        {"RMC then GGA", "RVGSL", afternoon, {}, {}, 0, false, &kFiveFixes},
        {"RMC alone", "RV", afternoon, {}, {}, 0, true, &kFiveFixes},
        {"GGA with ZDA", "ZGS", afternoon, {}, {}, 0, true, &kFiveFixes},
        {"Void stretch, GGA then RMC", "GSRV", afternoon, {2, 3}, {}, 0, true, &kVoidStretch},
        {"Void stretch, RMC then GGA", "RVGSL", afternoon, {2, 3}, {}, 0, false, &kVoidStretch},
        {"Midnight, RMC then GGA", "RVGSL", lateEvening, {}, {}, 0, false, &kFiveFixes},
        {"Midnight, GGA with ZDA", "GZ", lateEvening, {}, {}, 0, true, &kFiveFixes},
        {"Wrong checksum on a GGA, RMC then GGA", "RVGSL", afternoon, {}, {}, 'G', false, &kFiveFixes},
        {"Wrong checksum on an RMC, RMC then GGA", "RVGSL", afternoon, {}, {}, 'R', false, &kFiveFixes},
        {"Wrong checksum on a GGA, GGA then RMC", "GSRV", afternoon, {}, {}, 'G', false, &kFiveFixes},
        {"No fix in the GGA of a valid RMC, GGA then RMC", "GSRV", afternoon, {}, {2}, 0, false, &kNoFixAtTwo},
    };
    return all;
}

// "$<body>*<checksum>\r\n"; a wrong checksum is off by 0x11.
inline QByteArray sentence(const QByteArray &body, bool wrongChecksum = false)
{
    int sum = 0;
    for (char c : body)
        sum ^= uchar(c);
    if (wrongChecksum)
        sum ^= 0x11;
    return '$' + body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// "<prefix><value as four digits>"
inline QByteArray minutes(const char *prefix, int value)
{
    return QByteArray(prefix) + QByteArray::number(value).rightJustified(4, '0');
}

inline QByteArray nmeaLog(const Log &log)
{
    QByteArray text;
    for (int i = 0; i < log.seconds(); ++i) {
        const QDateTime t = log.at(i);
        const QByteArray time = t.toString(QStringLiteral("HHmmss")).toLatin1() + ".00";
        const bool isVoid = log.voidSeconds.contains(i);
        const int p = isVoid ? 1 : i;
        const QByteArray lat = minutes("3737.", 2000 + 107 * p + 7 * p * p);
        const QByteArray lon = minutes("12222.", 3000 + 100 * p - 3 * p * p);
        const bool wrong = i == 2;
        for (const char *kind = log.order; *kind; ++kind) {
            switch (*kind) {
            case 'G': {
                const int quality = isVoid || log.noFixGGA.contains(i) ? 0 : 1;
                text += sentence("GPGGA," + time + ',' + lat + ",N," + lon + ",W," + QByteArray::number(quality)
                                     + ",08,1.3," + QByteArray::number(100 + i) + ".0,M,-30.0,M,,",
                                 wrong && log.wrongChecksumOn == 'G');
                break;
            }
            case 'R':
                text += sentence("GPRMC," + time + ',' + (isVoid ? "V" : "A") + ',' + lat + ",N," + lon
                                     + ",W,10.0,90.0," + t.toString(QStringLiteral("ddMMyy")).toLatin1() + ",,,A",
                                 wrong && log.wrongChecksumOn == 'R');
                break;
            case 'Z':
                text += sentence("GPZDA," + time + ',' + t.toString(QStringLiteral("dd,MM,yyyy")).toLatin1() + ",00,00");
                break;
            case 'V':
                text += sentence("GPVTG,90.0,T,,M,10.0,N,18.5,K,A");
                break;
            case 'S':
                text += sentence("GPGSA,A,3,04,05,09,12,24,,,,,,,,2.5,1.3,2.1");
                break;
            case 'L':
                text += sentence("GPGLL," + lat + ",N," + lon + ",W," + time + ',' + (isVoid ? "V" : "A") + ",A");
                break;
            }
        }
    }
    return text;
}

} // namespace nmeatest
