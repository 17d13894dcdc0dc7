// NMEA logs in any order of their sentences: every fix is converted at its own time and position,
// where ExifTool's geotagging puts a photo of that second (tests/tracks/NMEATestLogs.h). GPSBabel
// alone gave each position of a log that writes RMC before GGA the next second's time, and the
// first position after a void stretch the time of its end. Logs GPSBabel reads right go to it
// unchanged and give what it gives.
#include "model/ZMTrackPointKeys.h"
#include "platform/OperationQueue.h"
#include "tracks/ZMGPXParser.h"
#include "tracks/ZMNMEAFixPairing.h"
#include "tracks/ZMTrackConversionOperation.h"
#include "util/ZMToolRunner.h"

#include "NMEATestLogs.h"
#include "TestSupport.h"
#include "TrackSampleFiles.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace nmeatest;
using namespace trackstest;
namespace K = ZMTrackPointKey;

namespace {

// The log converted as an import converts it: its GPX file, or empty with the error message.
QString convert(const QString &path, QString *errorMessage = nullptr)
{
    OperationQueue queue;
    auto operation = std::make_shared<ZMTrackConversionOperation>(path, nullptr);
    queue.addOperation(operation);
    EXPECT_TRUE(zmtest::waitFor([&operation] { return operation->isFinished(); }, 30000));
    if (errorMessage)
        *errorMessage = operation->errorMessage();
    return operation->gpxFilePath();
}

// The track points of a GPX file, in file order.
QList<QVariantMap> gpxPoints(const QString &gpxPath, QVariantList *tracks = nullptr)
{
    ZMGPXParser parser(QUrl::fromLocalFile(gpxPath));
    EXPECT_TRUE(parser.parseGPXFile()) << gpxPath.toStdString();
    QList<QVariantMap> points;
    const QVariantList all = parser.trackProperties();
    for (const QVariant &track : all)
        for (const QVariant &segment : track.toMap().value(QStringLiteral("segments")).toList())
            for (const QVariant &point : segment.toMap().value(QStringLiteral("points")).toList())
                points << point.toMap();
    if (tracks)
        *tracks = all;
    return points;
}

// GPSBabel's own reading of a log, as the converter runs it.
QString babelGpx(const QString &logPath, const QString &gpxPath)
{
    QByteArray output, errors;
    EXPECT_EQ(runGpsBabel({QStringLiteral("-p"), QStringLiteral("/dev/null"), QStringLiteral("-vs"), QStringLiteral("-t"),
                           QStringLiteral("-w"), QStringLiteral("-i"), QStringLiteral("nmea"), QStringLiteral("-f"), logPath,
                           QStringLiteral("-o"), QStringLiteral("gpx"), QStringLiteral("-F"), gpxPath},
                          &output, &errors),
              0)
        << errors.constData();
    return gpxPath;
}

} // namespace

TEST(ZMNMEAFixPairing, EveryFixIsReadAtItsOwnTimeAsExifToolReadsIt)
{
    QTemporaryDir dir;
    for (const Log &log : logs()) {
        SCOPED_TRACE(log.name);
        const QByteArray text = nmeaLog(log);
        bool changed = true;
        ZMNMEAFixPairing::pairedLog(text, &changed);
        EXPECT_EQ(changed, !log.keptAsItIs);

        const QString path = writeFile(dir.filePath(QString::fromLatin1(log.name) + QStringLiteral(".nmea")), text);
        QString error;
        const QString gpx = convert(path, &error);
        ASSERT_FALSE(gpx.isEmpty()) << error.toStdString();
        const QList<QVariantMap> points = gpxPoints(gpx);

        // One point for each second with a fix, at that second, where ExifTool puts its photo.
        QList<int> seconds;
        for (int i = 0; i < log.seconds(); ++i)
            if (log.exiftool->at(i).fix)
                seconds << i;
        ASSERT_EQ(points.size(), seconds.size());
        for (qsizetype n = 0; n < points.size(); ++n) {
            const int i = seconds[n];
            SCOPED_TRACE(i);
            EXPECT_EQ(points[n].value(K::timestamp).toDateTime(), log.at(i));
            EXPECT_NEAR(points[n].value(K::latitude).toDouble(), log.exiftool->at(i).latitude, 1e-7);
            EXPECT_NEAR(points[n].value(K::longitude).toDouble(), log.exiftool->at(i).longitude, 1e-7);
        }

        // A log GPSBabel reads right gives exactly what GPSBabel gives.
        if (log.keptAsItIs) {
            QVariantList ours, theirs;
            gpxPoints(gpx, &ours);
            gpxPoints(babelGpx(path, dir.filePath(QStringLiteral("babel.gpx"))), &theirs);
            EXPECT_EQ(ours, theirs);
        }
        QFile::remove(gpx);
    }
}

// The sample logs: each point has the time and position of a GGA or RMC sentence of the log
// (track.nmea writes GGA before RMC; nmea-ms.txt and nmeadatetime.nmea RMC first, nmea-ms.txt four
// times a second).
TEST(ZMNMEAFixPairing, TheSampleLogsKeepEachFixAtItsOwnTime)
{
    struct Sample {
        const char *name;
        bool keptAsItIs;
        int points, timed; // all points, those with a time the log can be read for
    };
    const Sample samples[] = {{"track.nmea", true, 154, 154}, {"nmea-ms.txt", false, 37, 37}, {"nmeadatetime.nmea", false, 19, 16}};
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        const QString path = trackstest::sample(QString::fromLatin1(sample.name));
        const QByteArray text = readAll(path);
        bool changed = false;
        ZMNMEAFixPairing::pairedLog(text, &changed);
        EXPECT_EQ(changed, !sample.keptAsItIs);

        // time of day (ms) -> positions of the GGA and RMC sentences of that time
        QMultiHash<int, QPair<double, double>> fixes;
        for (const QByteArray &line : text.split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(',');
            const int at = f.value(0).endsWith("GGA") ? 2 : f.value(0).endsWith("RMC") ? 3 : -1;
            if (at < 0 || f.size() < at + 4)
                continue;
            const QByteArray field = f[1].trimmed();
            const QTime time = QTime::fromString(QString::fromLatin1(field.left(6)), QStringLiteral("HHmmss"));
            bool ok = field.size() == 6;
            const double fraction = ok ? 0 : ("0" + field.mid(6)).toDouble(&ok);
            if (!time.isValid() || !ok)
                continue;
            const int ms = time.msecsSinceStartOfDay() + int(std::lround(fraction * 1000));
            auto degrees = [](const QByteArray &value, const QByteArray &hemisphere) {
                const double v = value.toDouble();
                const double d = std::trunc(v / 100) + std::fmod(v, 100) / 60;
                return hemisphere == "S" || hemisphere == "W" ? -d : d;
            };
            fixes.insert(ms, {degrees(f[at], f[at + 1]), degrees(f[at + 2], f[at + 3])});
        }

        const QString gpx = convert(path);
        ASSERT_FALSE(gpx.isEmpty());
        const QList<QVariantMap> points = gpxPoints(gpx);
        EXPECT_EQ(points.size(), sample.points);
        int timed = 0;
        for (const QVariantMap &point : points) {
            const QDateTime time = point.value(K::timestamp).toDateTime();
            // A time GPSBabel cannot read ("222515.x") comes out as midnight.
            const int ms = time.toUTC().time().msecsSinceStartOfDay();
            if (!time.isValid() || (ms == 0 && !fixes.contains(0)))
                continue;
            ++timed;
            const QPair<double, double> position{point.value(K::latitude).toDouble(), point.value(K::longitude).toDouble()};
            bool found = false;
            for (const QPair<double, double> &fix : fixes.values(ms))
                found = found || (std::abs(fix.first - position.first) < 1e-7 && std::abs(fix.second - position.second) < 1e-7);
            EXPECT_TRUE(found) << time.toString(Qt::ISODateWithMs).toStdString() << " " << position.first << ", "
                               << position.second;
        }
        EXPECT_EQ(timed, sample.timed);
        QFile::remove(gpx);
    }
}

// How the sentences are moved, left out or added, byte for byte, whatever the line ends and pieces.
TEST(ZMNMEAFixPairing, SentencesAreMovedAsGPSBabelNeedsThem)
{
    const QByteArray rmc1 = sentence("GPRMC,120001,A,4600.0000,N,00700.0000,E,1.0,2.0,010524,,");
    const QByteArray gga1 = sentence("GPGGA,120001,4600.0000,N,00700.0000,E,1,08,0.9,500.0,M,48.0,M,,");
    const QByteArray rmc2 = sentence("GPRMC,120002,A,4600.0100,N,00700.0100,E,1.0,2.0,010524,,");
    const QByteArray gga2 = sentence("GPGGA,120002,4600.0100,N,00700.0100,E,1,08,0.9,501.0,M,48.0,M,,");
    const QByteArray vtg = sentence("GPVTG,2.0,T,,M,1.0,N,1.9,K");
    auto chop = [](QByteArray line, const char *end = "") { return line.chopped(2) + end; };
    auto unchecked = [](const QByteArray &line) { return line.left(line.indexOf('*')) + "\r\n"; };
    struct Case {
        const char *name;
        QByteArray log, paired;
    };
    const QList<Case> cases{
        {"GGA before RMC: as it is", gga1 + rmc1 + vtg + gga2 + rmc2, gga1 + rmc1 + vtg + gga2 + rmc2},
        {"RMC before GGA: the GGA moves up, the VTG between them follows it", rmc1 + vtg + gga1 + rmc2 + gga2,
         gga1 + rmc1 + vtg + gga2 + rmc2},
        {"lines ending in CR alone", chop(rmc1, "\r") + chop(gga1, "\r"), chop(gga1, "\r") + chop(rmc1, "\r")},
        {"the last line without its end", rmc1 + chop(gga1), chop(gga1, "\r\n") + rmc1},
        {"a logger's field in front of each line", "---," + rmc1 + "---," + gga1, "---," + gga1 + "---," + rmc1},
        {"another talker", sentence("GNRMC,120001,A,4600.0000,N,00700.0000,E,1.0,2.0,010524,,")
                               + sentence("GNGGA,120001,4600.0000,N,00700.0000,E,1,08,0.9,500.0,M,48.0,M,,"),
         sentence("GNGGA,120001,4600.0000,N,00700.0000,E,1,08,0.9,500.0,M,48.0,M,,")
             + sentence("GNRMC,120001,A,4600.0000,N,00700.0000,E,1.0,2.0,010524,,")},
        {"an RMC without its GGA after GGAs: a GGA made of it", gga1 + rmc1 + rmc2 + vtg,
         gga1 + rmc1 + sentence("GPGGA,120002,4600.0100,N,00700.0100,E,1") + rmc2 + vtg},
        {"the same without checksums: the made-up GGA has none either",
         unchecked(gga1) + unchecked(rmc1) + unchecked(rmc2),
         unchecked(gga1) + unchecked(rmc1) + "$GPGGA,120002,4600.0100,N,00700.0100,E,1\r\n" + unchecked(rmc2)},
        {"a GGA without checksum after checksummed lines is skipped, as GPSBabel skips it",
         gga1 + rmc1 + rmc2 + unchecked(gga2),
         gga1 + rmc1 + sentence("GPGGA,120002,4600.0100,N,00700.0100,E,1") + rmc2 + unchecked(gga2)},
        {"an RMC without position and without GGA is left out", gga1 + rmc1 + sentence("GPRMC,120002,A,,,,,,,010524,,"),
         gga1 + rmc1},
        {"an RMC before any GGA stays: GPSBabel makes a point of it", rmc1 + rmc2 + gga2, rmc1 + gga2 + rmc2},
        {"a void RMC stays where it is", gga1 + rmc1 + sentence("GPRMC,120002,V,4600.0100,N,00700.0100,E,,,010524,,") + gga2,
         gga1 + rmc1 + sentence("GPRMC,120002,V,4600.0100,N,00700.0100,E,,,010524,,") + gga2},
        {"no NMEA at all", "hello\nworld", "hello\nworld"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        EXPECT_EQ(ZMNMEAFixPairing::pairedLog(c.log, &changed), c.paired);
        EXPECT_EQ(changed, c.log != c.paired);
        // In pieces of one byte: the same.
        QByteArray pieces;
        ZMNMEAFixPairing pairing([&pieces](QByteArrayView bytes) { pieces.append(bytes); });
        for (char byte : c.log)
            pairing.addBytes(QByteArrayView(&byte, 1));
        pairing.finish();
        EXPECT_EQ(pieces, c.paired);
    }
}

TEST(ZMNMEAFixPairing, ACopyIsLeftOnlyWhenTheLogNeedsOne)
{
    QTemporaryDir dir;
    const QString ordered = writeFile(dir.filePath(QStringLiteral("ordered.nmea")), nmeaLog(logs()[0]));
    const QString reversed = writeFile(dir.filePath(QStringLiteral("reversed.nmea")), nmeaLog(logs()[1]));
    const QString copy = dir.filePath(QStringLiteral("copy.nmea"));
    QString error;
    EXPECT_EQ(ZMNMEAFixPairing::writePairedCopy(ordered, copy, &error), ZMNMEAFixPairing::Result::Unchanged);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(ZMNMEAFixPairing::writePairedCopy(reversed, copy, &error), ZMNMEAFixPairing::Result::Written);
    EXPECT_EQ(readAll(copy), ZMNMEAFixPairing::pairedLog(nmeaLog(logs()[1])));
    EXPECT_EQ(readAll(reversed), nmeaLog(logs()[1])); // the log itself is never touched

    // A copy that cannot be written: a failure that says so, nothing left.
    const QString nowhere = dir.filePath(QStringLiteral("missing/copy.nmea"));
    EXPECT_EQ(ZMNMEAFixPairing::writePairedCopy(reversed, nowhere, &error), ZMNMEAFixPairing::Result::Failed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not write a copy of the log for reading"))) << error.toStdString();
    EXPECT_FALSE(QFile::exists(nowhere));
    // Cancelled: nothing left either.
    EXPECT_EQ(ZMNMEAFixPairing::writePairedCopy(reversed, copy, &error, [] { return true; }),
              ZMNMEAFixPairing::Result::Failed);
    EXPECT_FALSE(QFile::exists(copy));
}
