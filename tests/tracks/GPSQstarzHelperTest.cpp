// The Qstarz binary log reader: record decoding, the format probe, conversion to GPX (read back by
// our GPX reader), and agreement with GPSBabel's own Qstarz BL-1000 reader on real and generated
// logs.
#include "TestSupport.h"
#include "model/ZMTrackPointKeys.h"
#include "tracks/GPSConversionHelperDelegate.h"
#include "tracks/GPSConversionHelperManager.h"
#include "tracks/GPSQstarzHelper.h"
#include "tracks/ZMGPXParser.h"
#include "tracks/ZMGPXWriter.h"
#include "util/ZMToolRunner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstring>
#include <limits>

namespace K = ZMTrackPointKey;

namespace {

struct Record {
    quint8 fixMode = 3;
    char reason = 'T';
    quint16 millis = 0;
    double latitude = 4807.038;  // NMEA ddmm.mmmm
    double longitude = -1131.0;
    quint32 seconds = 1622541600; // 2021-06-01T10:00:00Z
    float speed = 36;             // km/h
    float altitude = 412;
    float course = 90;
    qint16 ax = 256, ay = -128, az = 0;
    quint16 maxSNR = 40;
    float hdop = 1.2345f, vdop = 0.9f;
    quint8 satsInView = 12, satsUsed = 9, fixQuality = 1, battery = 80;

    // Lays the fields out at the fixed offsets of a 64-byte record. Bytes 56 to 63 belong to no
    // field here and stay zero. Numbers go in with the host's byte order.
    QByteArray bytes() const
    {
        QByteArray r(64, '\0');
        char *p = r.data();
        p[0] = char(fixMode);
        p[1] = reason;
        memcpy(p + 2, &millis, 2);
        // The doubles start at offsets 4 and 12, which are not multiples of 8, so they are copied
        // bytewise; a write through a double pointer would be misaligned.
        memcpy(p + 4, &latitude, 8);
        memcpy(p + 12, &longitude, 8);
        memcpy(p + 20, &seconds, 4);
        memcpy(p + 24, &speed, 4);
        memcpy(p + 28, &altitude, 4);
        memcpy(p + 32, &course, 4);
        memcpy(p + 36, &ax, 2);
        memcpy(p + 38, &ay, 2);
        memcpy(p + 40, &az, 2);
        memcpy(p + 42, &maxSNR, 2);
        memcpy(p + 44, &hdop, 4);
        memcpy(p + 48, &vdop, 4);
        p[52] = char(satsInView);
        p[53] = char(satsUsed);
        p[54] = char(fixQuality);
        p[55] = char(battery);
        return r;
    }
};

// Runs one record through readPoint, which gets a bare pointer and no length, so the buffer behind
// it must hold the full 64 bytes and outlive the call.
ZMGPSPoint decode(const Record &r, QString *message = nullptr)
{
    const QByteArray b = r.bytes();
    return GPSQstarzHelper::readPoint(reinterpret_cast<const uchar *>(b.constData()), message);
}

// The file is flushed and closed when f goes out of scope, so the returned path can be read at
// once. WriteOnly truncates, which lets a test write different data under the same name in turn.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// Builds a log of valid records one second apart that all share one reason. A count of n gives
// exactly n * 64 bytes, so whatever a test appends starts on a record boundary.
QByteArray records(int count, char reason = 'T')
{
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        Record r;
        r.reason = reason;
        r.seconds += quint32(i);
        data += r.bytes();
    }
    return data;
}

} // namespace

TEST(GPSQstarzHelper, DecodesRecords)
{
    QString message;
    ZMGPSPoint p = decode(Record(), &message);
    EXPECT_EQ(p.status, 0) << message.toStdString();
    EXPECT_EQ(p.type, 'T');
    // The hemisphere is the sign of the whole ddmm.mmmm number: -1131.0 means 11° 31' west, so
    // -(11 + 31/60) = -11.51666... degrees.
    EXPECT_NEAR(p.latitude, 48.1173, 1e-12);
    EXPECT_NEAR(p.longitude, -11.516666666666667, 1e-12);
    EXPECT_EQ(p.fix, 2);
    // Speed is stored in km/h and decoded to metres per second: 36 / 3.6 = 10.
    EXPECT_DOUBLE_EQ(p.speed, 10.0);
    // Acceleration counts are divided by 256, so 256 gives 1.0 and -128 gives -0.5. Both are exact
    // in binary, hence the comparison without tolerance.
    EXPECT_EQ(p.accelerationX, 1.0f);
    EXPECT_EQ(p.accelerationY, -0.5f);
    EXPECT_EQ(p.altitude, 412);
    EXPECT_EQ(p.course, 90);
    EXPECT_DOUBLE_EQ(p.hdop, double(1.235f)); // three decimals, half away from zero
    EXPECT_EQ(p.sat, 9);
    EXPECT_EQ(p.satTotal, 12);
    EXPECT_EQ(p.maxSNR, 40);
    EXPECT_EQ(p.batteryPercent, 80);
    EXPECT_EQ(p.time, 1622541600.0);
    // The record has no field for pdop, so the point must keep the marker for an unset value.
    // Since this is an equality check, that marker cannot be a NaN.
    EXPECT_EQ(p.pdop, ZMGPSPoint::NoValue);

    Record withMillis;
    withMillis.millis = 250;
    // The time is seconds plus millis / 1000. A quarter of a second is exact in binary, so
    // equality holds here; most other millisecond values would need rounding.
    EXPECT_EQ(decode(withMillis).time, 1622541600.25);
}

// With quality 1 the fix mode decides: 1, 2 and 3 give 0, 1 and 2, and an unknown mode such as 7
// gives -1 without an error. Quality 2 or 3 overrides the mode and gives 3 or 4. Quality 0 is an
// error for a record that is kept, but not for a skipped one, whose type is '-'.
TEST(GPSQstarzHelper, FixAndReasonTable)
{
    struct Case {
        char reason;
        int mode, quality;
        char type;
        int fix;
        const char *error; // nullptr: valid
    } const cases[] = {
        {'B', 3, 1, 'B', 2, nullptr}, {'D', 2, 1, 'D', 1, nullptr}, {'S', 1, 1, 'S', 0, nullptr},
        {'T', 7, 1, 'T', -1, nullptr}, {'T', 3, 2, 'T', 3, nullptr}, {'T', 3, 3, 'T', 4, nullptr},
        {'A', 3, 1, '-', 2, nullptr},  {'Z', 3, 0, '-', -1, nullptr}, // a skipped record may lack a fix
        {'T', 3, 0, 'T', -1, "File format error: Unexpected value for fix quality: 0"},
        {'Q', 3, 1, '-', 2, "File format error: Unexpected value for RCR (record reason): 81"},
        {char(0xF0), 3, 9, '-', -1, "File format error: Unexpected value for RCR (record reason): -16"},
    };
    // The last row is wrong twice, in reason and in quality, and the reason is what gets reported.
    // Its byte 0xF0 appears as -16 because the message prints the reason as a signed number: 240 -
    // 256.
    for (const Case &c : cases) {
        Record r;
        r.reason = c.reason;
        r.fixMode = quint8(c.mode);
        r.fixQuality = quint8(c.quality);
        QString message;
        const ZMGPSPoint p = decode(r, &message);
        SCOPED_TRACE(std::string(1, c.reason));
        // Type and fix are checked for failed records too: a bad reason gives type '-' yet still
        // decodes the fix, while a bad quality leaves the type 'T'.
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.fix, c.fix);
        EXPECT_EQ(p.status, c.error ? -1 : 0);
        EXPECT_EQ(message, c.error ? QString::fromLatin1(c.error) : QString());
    }
}

// Latitude beyond 90 degrees is an error, whereas longitude is folded by whole turns into -180 to
// 180: 20000.0 is 200 degrees and becomes 200 - 360 = -160. Exactly 180 and -180 are already in
// range and keep their sign, but -540 comes out as 180.
TEST(GPSQstarzHelper, CoordinateRangesAndDamagedValues)
{
    struct Case {
        double nmeaLatitude, nmeaLongitude;
        double latitude, longitude; // expected when valid
        const char *error;
    } const cases[] = {
        {-3352.0, 15112.5, -33.866666666666667, 151.20833333333334, nullptr},
        {0.0, 20000.0, 0, -160, nullptr},
        {0.0, -20000.0, 0, 160, nullptr},
        {0.0, 54000.0, 0, 180, nullptr},
        {0.0, -54000.0, 0, 180, nullptr},
        {0.0, 18000.0, 0, 180, nullptr},
        {0.0, -18000.0, 0, -180, nullptr},
        {9100.0, 0.0, 0, 0, "File format error: Unexpected value for latitude: 91.000000"},
        // Before, a NaN latitude passed the range test, and an infinite longitude never left the
        // loop that folds it by whole turns.
        {std::numeric_limits<double>::quiet_NaN(), 0.0, 0, 0, "File format error: Unexpected value for latitude: nan"},
        {0.0, std::numeric_limits<double>::infinity(), 0, 0, "File format error: Unexpected value for longitude: nan"},
        {0.0, 1e300, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        Record r;
        r.latitude = c.nmeaLatitude;
        r.longitude = c.nmeaLongitude;
        QString message;
        // A decoding that never ends shows as the test running out of time.
        const ZMGPSPoint p = decode(r, &message);
        SCOPED_TRACE(c.nmeaLongitude);
        // In the error rows only status and message count; the zeros given as coordinates are
        // fillers and are not compared.
        if (c.error) {
            EXPECT_EQ(p.status, -1);
            EXPECT_EQ(message, QString::fromLatin1(c.error));
            continue;
        }
        EXPECT_EQ(p.status, 0) << message.toStdString();
        // Neighbouring doubles near 1e300 lie far more than 360 apart, so no particular folded
        // angle would be meaningful. The test asks only that decoding ends and the result is in
        // range.
        if (c.nmeaLongitude == 1e300) {
            EXPECT_GE(p.longitude, -180);
            EXPECT_LE(p.longitude, 180);
            continue;
        }
        EXPECT_NEAR(p.latitude, c.latitude, 1e-12);
        EXPECT_NEAR(p.longitude, c.longitude, 1e-12);
    }
}

TEST(GPSQstarzHelper, TimesAfter2038StayRight)
{
    // Before, the seconds were read as a signed number: 2040 came out as 1904.
    Record r;
    // This lies above 2147483647, the largest signed 32-bit value, so it comes out right only if
    // the four bytes are read as unsigned.
    r.seconds = 2208988800u; // 2040-01-01T00:00:00Z
    const ZMGPSPoint p = decode(r);
    EXPECT_EQ(p.time, 2208988800.0);
    EXPECT_EQ(ZMGPXWriter::formatTime(p.time), QStringLiteral("2040-01-01T00:00:00Z"));
}

// The probe wants at least one kept record and no error among the first ten it reads. A file may
// end cleanly after fewer than ten, as one.bin does, but a partial record within that window rules
// it out.
TEST(GPSQstarzHelper, ProbeTellsQstarzLogsFromOthers)
{
    QTemporaryDir dir;
    QByteArray damaged11 = records(10);
    Record bad;
    bad.reason = '?';
    // The damaged record is the eleventh, just past the probe's window. In damaged1.bin the same
    // record comes first and must be noticed.
    damaged11 += bad.bytes();
    struct Case {
        const char *name;
        QByteArray data;
        bool supported;
    } const cases[] = {
        {"empty.bin", QByteArray(), false},
        {"skipped.bin", records(10, 'A'), false},           // valid, nothing kept
        {"one.bin", records(1), true},
        {"damaged11.bin", damaged11, true},                 // only the first ten are looked at
        {"damaged1.bin", bad.bytes() + records(3), false},
        {"stray2.bin", records(2) + QByteArray(2, 'x'), false}, // the third read is short
        {"stray11.bin", records(11) + QByteArray(2, 'x'), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GPSQstarzHelper::isFileSupported(writeFile(dir, QString::fromLatin1(c.name), c.data)), c.supported)
            << c.name;
    // A file that cannot be opened is answered with a plain false, the same as one in a foreign
    // format.
    EXPECT_FALSE(GPSQstarzHelper::isFileSupported(dir.filePath(QStringLiteral("missing.bin"))));
    // Real logs of other loggers are not taken for Qstarz logs; a real BL-1000 log is.
    EXPECT_FALSE(GPSQstarzHelper::isFileSupported(zmtest::testDataPath(QStringLiteral("tracks/skytraq.bin"))));
    EXPECT_FALSE(GPSQstarzHelper::isFileSupported(zmtest::testDataPath(QStringLiteral("tracks/mtk_logger.bin"))));
    EXPECT_TRUE(GPSQstarzHelper::isFileSupported(zmtest::testDataPath(QStringLiteral("tracks/qstarz_bl-1000.BIN"))));
}

// Conversion reads every record, so it is stricter than the probe: ten good records and a bad
// eleventh, or eleven good ones and two stray bytes, pass the probe but fail here.
TEST(GPSQstarzHelper, ConversionFailuresNameTheirCause)
{
    QTemporaryDir dir;
    QByteArray damaged11 = records(10);
    Record bad;
    bad.reason = '?';
    damaged11 += bad.bytes();
    const QString out = dir.filePath(QStringLiteral("out.gpx"));
    struct Case {
        QByteArray data;
        QString message;
    } const cases[] = {
        {damaged11, QStringLiteral("File format error: Unexpected value for RCR (record reason): 63")},
        {records(11) + QByteArray(2, 'x'), QStringLiteral("Unexpected end of file")},
        {records(3000) + QByteArray(63, 'x'), QStringLiteral("Unexpected end of file")},
    };
    // in.bin is overwritten for each case while out.gpx keeps its path, so output left behind by
    // one failing case would also show up in the next.
    for (const Case &c : cases) {
        QString message;
        EXPECT_FALSE(GPSQstarzHelper::convertFiles({writeFile(dir, QStringLiteral("in.bin"), c.data)}, out, &message));
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(QFile::exists(out)); // no partial output
    }
    QString message;
    // The input is checked separately from its contents, so a missing file has its own message
    // rather than one about the format.
    EXPECT_FALSE(GPSQstarzHelper::convertFiles({dir.filePath(QStringLiteral("missing.bin"))}, out, &message));
    EXPECT_EQ(message, QStringLiteral("File does not exist"));
    EXPECT_FALSE(GPSQstarzHelper::convertFiles({writeFile(dir, QStringLiteral("ok.bin"), records(2))},
                                               dir.filePath(QStringLiteral("no/such/folder/out.gpx")), &message));
    EXPECT_FALSE(message.isEmpty());
}

// The first log mixes the three ways a record can go: 'T' records become track points, the 'B'
// record becomes a waypoint, and 'A' records are dropped. Each input gives one track, named after
// its file without the extension, in the order of the arguments.
TEST(GPSQstarzHelper, TwoLogsBecomeTwoTracksOfOneGPXFile)
{
    QTemporaryDir dir;
    Record button;
    button.reason = 'B';
    // Moves the button press to 1622541600 + 100 = 1622541700, a time that no track point has, so
    // the waypoint can be told apart by its timestamp below.
    button.seconds += 100;
    const QString a = writeFile(dir, QStringLiteral("morning.BIN"), records(3) + button.bytes() + records(2, 'A'));
    const QString b = writeFile(dir, QStringLiteral("evening.bin"), records(4, 'S'));
    const QString out = dir.filePath(QStringLiteral("out.gpx"));
    QString message;
    ASSERT_TRUE(GPSQstarzHelper::convertFiles({a, b}, out, &message)) << message.toStdString();
    ZMGPXParser parser(QUrl::fromLocalFile(out));
    ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
    const QVariantList tracks = parser.trackProperties();
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].toMap().value(K::name).toString(), "morning");
    EXPECT_EQ(tracks[1].toMap().value(K::name).toString(), "evening");
    const QVariantList pts = tracks[0].toMap().value(K::segments).toList()[0].toMap().value(K::points).toList();
    // Six records went in; the button press and the two skipped ones must not be among the points
    // of the track.
    ASSERT_EQ(pts.size(), 3);
    const QVariantMap p = pts[0].toMap();
    EXPECT_NEAR(p.value(K::latitude).toDouble(), 48.1173, 1e-9);
    EXPECT_EQ(p.value(K::timestamp).toDateTime(), QDateTime::fromSecsSinceEpoch(1622541600, Qt::UTC));
    EXPECT_EQ(p.value(K::speed).toDouble(), 10.0);
    EXPECT_EQ(p.value(K::altitude).toDouble(), 412.0);
    EXPECT_EQ(p.value(K::fix).toString(), "3d");
    EXPECT_EQ(p.value(K::sat).toInt(), 9);
    // Waypoints belong to the GPX file as a whole, not to a track, so they are read from the
    // parser directly.
    ASSERT_EQ(parser.waypointProperties().size(), 1);
    EXPECT_EQ(parser.waypointProperties()[0].toMap().value(K::timestamp).toDateTime(),
              QDateTime::fromSecsSinceEpoch(1622541700, Qt::UTC));
}

// Before: a control character in a log's file name went into the track's name as it was, and the
// conversion reported success for a file that our reader and xmllint refuse. Characters XML does
// not allow, and DEL, are left out of the name (one between two words leaves a blank); the rest of
// it stays.
TEST(GPSQstarzHelper, ControlCharactersInALogsNameLeaveTheGPXReadable)
{
    // A \x escape takes in every hex digit that follows it, so the character after one must not be
    // 0-9 or a-f. That is why x, [, . and v follow here.
    const struct {
        const char *file;
        const char *track;
    } cases[] = {
        {"log\x01x.BIN", "log x"},
        {"a\x1b[1m & <b>\x7f.BIN", "a [1m & <b>"}, // DEL is a control character too
        {"tab\tand\x0bvt.BIN", "tab\tand vt"},
    };
    // The third row keeps its tab, since XML allows that character, but turns the vertical tab
    // into a blank. The second has a DEL at the end of the name, which goes without leaving a
    // trailing blank. The & and < must survive escaping by the writer and unescaping by the
    // parser.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QTemporaryDir dir;
        const QString log = writeFile(dir, QString::fromUtf8(c.file), records(2));
        const QString out = dir.filePath(QStringLiteral("out.gpx"));
        QString message;
        ASSERT_TRUE(GPSQstarzHelper::convertFiles({log}, out, &message)) << message.toStdString();
        ZMGPXParser parser(QUrl::fromLocalFile(out));
        ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
        ASSERT_EQ(parser.trackProperties().size(), 1);
        EXPECT_EQ(parser.trackProperties()[0].toMap().value(K::name).toString(), QString::fromUtf8(c.track));
        // xmllint serves as a second opinion independent of our own parser; where it is not
        // installed, this check is left out and the test can still pass.
        if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
            EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), out}), 0);
    }
}

namespace {

// GPSBabel's reading of a Qstarz BL-1000 log: track points (or waypoints) as unicsv rows with
// 12-decimal coordinates, and as GPX for time (with milliseconds), altitude and speed.
struct BabelPoint {
    double latitude = 0, longitude = 0, altitude = 0, speed = 0;
    QDateTime time;
};

// GPSBabel runs twice on the same log, and the two outputs are joined by position: row i of the
// CSV and point i of the GPX are taken to be the same record. A differing count is reported, since
// it would shift every pair after the gap.
QList<BabelPoint> babelPoints(const QString &log, bool waypoints)
{
    QByteArray csv, gpx, err;
    const QString type = waypoints ? QStringLiteral("-w") : QStringLiteral("-t");
    EXPECT_EQ(runGpsBabel({type, "-i", "qstarz_bl-1000", "-f", log, "-o", "unicsv,prec=12", "-F", "-"}, &csv, &err), 0)
        << err.constData();
    QTemporaryDir dir;
    const QString gpxPath = dir.filePath(QStringLiteral("babel.gpx"));
    EXPECT_EQ(runGpsBabel({type, "-i", "qstarz_bl-1000", "-f", log, "-o", "gpx", "-F", gpxPath}, &gpx, &err), 0);
    QList<BabelPoint> result;
    // Trimming removes the final newline, which would otherwise add an empty last row and so a
    // false point at 0, 0.
    const QList<QByteArray> lines = csv.trimmed().split('\n');
    // Row 0 is the header. With no data rows the loop does not run and the result is empty.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split(',');
        BabelPoint p;
        p.latitude = f.value(1).toDouble();
        p.longitude = f.value(2).toDouble();
        result.append(p);
    }
    ZMGPXParser parser(QUrl::fromLocalFile(gpxPath));
    EXPECT_TRUE(parser.parseGPXFile());
    QVariantList pts;
    if (waypoints) {
        pts = parser.waypointProperties();
    } else {
        for (const QVariant &t : parser.trackProperties())
            for (const QVariant &s : t.toMap().value(K::segments).toList())
                pts += s.toMap().value(K::points).toList();
    }
    EXPECT_EQ(pts.size(), result.size());
    // The count check above does not stop the function, so the loop is bounded by the shorter list
    // to keep both indexes valid.
    for (qsizetype i = 0; i < std::min(pts.size(), result.size()); ++i) {
        const QVariantMap m = pts[i].toMap();
        result[i].altitude = m.value(K::altitude).toDouble();
        // A speed of -1 marks a point for which GPSBabel wrote none; a missing altitude or time
        // just becomes 0 or an invalid date.
        result[i].speed = m.value(K::speed, -1).toDouble();
        result[i].time = m.value(K::timestamp).toDateTime();
    }
    return result;
}

// Our decoding of every record of the log, split into track points and waypoints.
void ourPoints(const QString &log, QList<ZMGPSPoint> *track, QList<ZMGPSPoint> *waypoints)
{
    QFile f(log);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    // Steps through whole records only; fewer than 64 bytes left at the end are ignored, because
    // readPoint would read past the buffer.
    for (qsizetype o = 0; o + 64 <= data.size(); o += 64) {
        QString message;
        const ZMGPSPoint p = GPSQstarzHelper::readPoint(reinterpret_cast<const uchar *>(data.constData() + o), &message);
        // A failed ASSERT leaves this function only, not the calling test. The lists then hold the
        // records before the bad one, and the caller goes on with them. It also requires a void
        // return type, hence the results through pointers.
        ASSERT_EQ(p.status, 0) << message.toStdString();
        if (p.type == 'B')
            waypoints->append(p);
        else if (p.type != '-')
            track->append(p);
    }
}

// Compares track points and waypoints separately, pairing them by position, so both readers must
// keep the order of the log. The sizes have to match before anything is indexed.
void expectAgreement(const QString &log)
{
    QList<ZMGPSPoint> track, waypoints;
    ourPoints(log, &track, &waypoints);
    for (bool wpt : {false, true}) {
        const QList<ZMGPSPoint> &ours = wpt ? waypoints : track;
        const QList<BabelPoint> theirs = babelPoints(log, wpt);
        ASSERT_EQ(ours.size(), theirs.size()) << (wpt ? "waypoints" : "track points");
        for (qsizetype i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(wpt ? "waypoint" : "track point").arg(i).toStdString());
            EXPECT_NEAR(ours[i].latitude, theirs[i].latitude, 1e-9);
            EXPECT_NEAR(ours[i].longitude, theirs[i].longitude, 1e-9);
            // Rounds to the nearest millisecond instead of truncating: a time such as
            // 1622541600.999 has no exact double, and if the stored value lies just below, cutting
            // it off would give 998.
            EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ours[i].time * 1000)), Qt::UTC), theirs[i].time);
            EXPECT_NEAR(ours[i].altitude, theirs[i].altitude, 0.0005 + 1e-9); // GPSBabel writes 3 decimals
            // The tolerance is half a unit of the sixth decimal plus about one single-precision
            // step (2^-23 is roughly 1.2e-7) relative to the speed. At 50 m/s that makes 5e-7 +
            // 6e-6 = 6.5e-6.
            if (theirs[i].speed >= 0) {
                // GPSBabel computes the speed in single precision and writes 6 decimals.
                EXPECT_NEAR(ours[i].speed, theirs[i].speed, 5e-7 + std::abs(theirs[i].speed) * 1.2e-7);
            }
        }
    }
}

} // namespace

TEST(GPSQstarzHelper, AgreesWithGPSBabelOnARealLog)
{
    const QString log = zmtest::testDataPath(QStringLiteral("tracks/qstarz_bl-1000.BIN"));
    QList<ZMGPSPoint> track, waypoints;
    ourPoints(log, &track, &waypoints);
    // Fixed counts are needed because the comparison below would also pass if both readers found
    // nothing.
    EXPECT_EQ(track.size(), 32);
    EXPECT_EQ(waypoints.size(), 13);
    expectAgreement(log);
}

// The whole path: our conversion written to GPX and read back gives GPSBabel's times to the
// millisecond (track points and waypoints), for the real log and for one with random milliseconds.
TEST(GPSQstarzHelper, ConvertedLogKeepsGPSBabelTimesToTheMillisecond)
{
    QTemporaryDir dir;
    // A fixed seed gives the same log on every run, so a failing index can be reproduced.
    QRandomGenerator random(7);
    QByteArray generated;
    for (int i = 0; i < 200; ++i) {
        Record r;
        // Every ninth record from index 4 on is a button press: 4, 13 and so on up to 193, which
        // makes 22 waypoints and 178 track points.
        r.reason = i % 9 == 4 ? 'B' : 'T';
        // The first three records pin the edge cases 0, 999 and 1; the last needs its leading
        // zeros in the text (.001). The others are random from 0 to 999.
        r.millis = quint16(i < 3 ? (i == 0 ? 0 : i == 1 ? 999 : 1) : random.bounded(1000));
        r.seconds = 1582075690u + quint32(i);
        generated += r.bytes();
    }
    const QStringList logs = {zmtest::testDataPath(QStringLiteral("tracks/qstarz_bl-1000.BIN")),
                              writeFile(dir, QStringLiteral("generated.bin"), generated)};
    for (const QString &log : logs) {
        SCOPED_TRACE(log.toStdString());
        const QString out = dir.filePath(QStringLiteral("converted.gpx"));
        QString message;
        ASSERT_TRUE(GPSQstarzHelper::convertFiles({log}, out, &message)) << message.toStdString();
        ZMGPXParser parser(QUrl::fromLocalFile(out));
        ASSERT_TRUE(parser.parseGPXFile());
        QVariantList track;
        for (const QVariant &t : parser.trackProperties())
            for (const QVariant &s : t.toMap().value(K::segments).toList())
                track += s.toMap().value(K::points).toList();
        for (bool wpt : {false, true}) {
            const QVariantList ours = wpt ? parser.waypointProperties() : track;
            const QList<BabelPoint> theirs = babelPoints(log, wpt);
            ASSERT_EQ(ours.size(), theirs.size());
            int withFraction = 0;
            for (qsizetype i = 0; i < ours.size(); ++i) {
                const QDateTime time = ours[i].toMap().value(K::timestamp).toDateTime();
                EXPECT_EQ(time, theirs[i].time) << (wpt ? "waypoint " : "track point ") << i;
                // Adds 1 for each GPSBabel time with a non-zero millisecond part.
                withFraction += theirs[i].time.time().msec() != 0;
            }
            // Guards the comparison itself: if GPSBabel's times were all whole seconds, equality
            // would prove nothing about milliseconds. It is asked for waypoints and track points
            // alike, and only of the generated log, whose contents are known here.
            if (log.endsWith(QLatin1String("generated.bin"))) {
                EXPECT_GT(withFraction, 0);
            }
        }
    }
}

TEST(GPSQstarzHelper, AgreesWithGPSBabelOnGeneratedLogs)
{
    QTemporaryDir dir;
    QRandomGenerator random(20240601);
    QByteArray data;
    const char reasons[] = {'T', 'T', 'D', 'S', 'B', 'A', 'T'};
    for (int i = 0; i < 400; ++i) {
        Record r;
        // The array holds single chars, so sizeof is also its element count. 'T' is listed three
        // times to make track points the most frequent; the skipped 'A' must be dropped by both
        // readers or the sizes differ.
        r.reason = reasons[random.bounded(int(sizeof reasons))];
        r.millis = quint16(random.bounded(1000));
        r.seconds = 1500000000u + quint32(i) * 7u;
        // ddmm.mmmm with random degrees and minutes in both hemispheres.
        const double latDeg = random.bounded(90), latMin = random.bounded(60.0);
        // Degrees stay below 180 here and below 90 for latitude, with minutes below 60, so no
        // value is rejected or needs folding. The draws happen in a fixed order; adding or
        // removing one changes all the data after it.
        const double lonDeg = random.bounded(180), lonMin = random.bounded(60.0);
        r.latitude = (latDeg * 100 + latMin) * (random.bounded(2) ? 1 : -1);
        r.longitude = (lonDeg * 100 + lonMin) * (random.bounded(2) ? 1 : -1);
        r.altitude = float(random.bounded(4000.0) - 100);
        r.speed = float(random.bounded(200.0));
        r.course = float(random.bounded(360.0));
        // Gives 1 or 2, never 0, which readPoint reports as an error for a record that is kept.
        r.fixQuality = quint8(1 + random.bounded(2));
        data += r.bytes();
    }
    expectAgreement(writeFile(dir, QStringLiteral("generated.bin"), data));
}

namespace {

// Stores what a helper reports so a test can check it afterwards. Either ending sets done last,
// after its text is in place, and waitFor watches that flag. Nothing here is locked, so the
// callbacks have to run on the thread that waits, which the progress callback checks.
class RecordingDelegate : public GPSConversionHelperDelegate
{
public:
    void gpsConversionHelperProgress(GPSConversionHelper *, double p) override
    {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        progress.append(p);
    }
    void gpsConversionHelperDidOutput(GPSConversionHelper *, const QString &path) override { output = path; done = true; }
    void gpsConversionHelperDidFail(GPSConversionHelper *, const QString &message) override { failure = message; done = true; }
    QList<double> progress;
    QString output, failure;
    bool done = false;
};

// Keeps the event loop running while it waits, since calls queued for this thread could not arrive
// if it slept. The flag is taken by reference so that a callback's change is seen. Each round is
// capped at 20 ms so the time limit is checked in between; on timeout the result is false.
bool waitFor(const bool &flag, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!flag && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return flag;
}

} // namespace

TEST(GPSQstarzHelper, RunsThroughTheRegistryOnItsOwnQueue)
{
    const GPSConversionHelperFactory factory = GPSConversionHelperManager::helperClassWithInputFormat("qstarz-bin");
    ASSERT_NE(factory, nullptr);
    std::unique_ptr<GPSConversionHelper> helper = factory();
    RecordingDelegate delegate;
    helper->setDelegate(&delegate);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.gpx"));
    QString message;
    // Requests that can be judged from the arguments alone, here no input, a foreign input format
    // and an output other than GPX, are refused at once through the return value and message.
    EXPECT_FALSE(helper->processFormat("qstarz-bin", {}, {}, "gpx", out, &message));
    EXPECT_EQ(message, "Invalid arguments");
    EXPECT_FALSE(helper->processFormat("nmea", {"x"}, {}, "gpx", out, &message));
    EXPECT_FALSE(helper->processFormat("qstarz-bin", {"x"}, {}, "kml", out, &message));

    const QString log = zmtest::testDataPath(QStringLiteral("tracks/qstarz_bl-1000.BIN"));
    ASSERT_TRUE(helper->processFormat("qstarz-bin", {log}, {"t", "w"}, "gpx", out, &message));
    ASSERT_TRUE(waitFor(delegate.done));
    EXPECT_EQ(delegate.output, out);
    EXPECT_TRUE(delegate.failure.isEmpty());
    // Must stop the test when empty, since last() on an empty list is not allowed.
    ASSERT_FALSE(delegate.progress.isEmpty());
    EXPECT_EQ(delegate.progress.last(), 1.0);

    // A failure arrives as such.
    RecordingDelegate failing;
    auto second = factory();
    second->setDelegate(&failing);
    // The call itself succeeds although the file is missing: that is found out only once the work
    // runs, so it reaches the delegate and not the caller's message.
    ASSERT_TRUE(second->processFormat("qstarz-bin", {dir.filePath("missing.bin")}, {}, "gpx", out, &message));
    ASSERT_TRUE(waitFor(failing.done));
    EXPECT_EQ(failing.failure, "File does not exist");

    // A cancelled conversion says nothing more.
    RecordingDelegate cancelled;
    auto third = factory();
    third->setDelegate(&cancelled);
    ASSERT_TRUE(third->processFormat("qstarz-bin", {log}, {}, "gpx", dir.filePath("c.gpx"), &message));
    // No events are processed between start and cancel, so even a result already waiting in this
    // thread's event queue would have to be withheld.
    third->cancel();
    // Here running into the timeout is the expected outcome, so the return value is not used. The
    // 300 ms give an unwanted callback the chance to arrive before the check.
    waitFor(cancelled.done, 300);
    EXPECT_FALSE(cancelled.done);
}
