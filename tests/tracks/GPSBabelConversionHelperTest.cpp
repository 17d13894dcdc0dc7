// The GPSBabel converter and the converter registry: the command line, every sample format through
// the real GPSBabel and our GPX reader, formats the installed GPSBabel lacks, and the tool's
// failures (through a stand-in tool named by the "gpsbabelPath" setting).
#include "TestSupport.h"
#include "model/ZMTrackPointKeys.h"
#include "platform/UserDefaults.h"
#include "tracks/GPSBabelConversionHelper.h"
#include "tracks/GPSConversionHelperDelegate.h"
#include "tracks/GPSConversionHelperManager.h"
#include "tracks/GPSQstarzHelper.h"
#include "tracks/ZMGPXParser.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace K = ZMTrackPointKey;

namespace {

// Records what a conversion reports so that a test can look at it after the event loop has run.
// Progress values are kept in order but do not count as an ending; just output and failure raise
// `callbacks`. A finished conversion is therefore expected to leave 1 there, and a cancelled one
// 0.
class Recorder : public GPSConversionHelperDelegate
{
public:
    void gpsConversionHelperProgress(GPSConversionHelper *, double p) override { progress.append(p); }
    void gpsConversionHelperDidOutput(GPSConversionHelper *, const QString &path) override
    {
        output = path;
        ++callbacks;
    }
    void gpsConversionHelperDidFail(GPSConversionHelper *, const QString &message) override
    {
        failure = message;
        ++callbacks;
    }
    QList<double> progress;
    QString output, failure;
    // Counts endings of either kind, so a conversion that reported both an output and a failure
    // would show as 2.
    int callbacks = 0;
};

// Runs the event loop until the first output or failure arrives, or `ms` milliseconds pass, and
// tells which of the two it was. Progress alone does not end the wait. A recorder that already
// holds a callback returns true at once, so each conversion needs a fresh one.
bool waitForCallback(const Recorder &r, int ms = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (r.callbacks == 0 && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return r.callbacks > 0;
}

// A stand-in for GPSBabel: a shell script used through the "gpsbabelPath" setting.
class FakeTool
{
public:
    // Writes `script` below a `#!/bin/sh` line into a folder of its own and points the shared
    // setting at it. The setting holds a single path, so two of these must not be alive at once:
    // the later one replaces the path, and whichever goes first removes the key for both.
    explicit FakeTool(const QByteArray &script)
    {
        m_path = m_dir.filePath(QStringLiteral("gpsbabel"));
        QFile f(m_path);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\n" + script);
        // Closing comes before any run: it flushes the script to disk, and Linux refuses to
        // execute a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        UserDefaults::standard()->setValue(QStringLiteral("gpsbabelPath"), m_path);
    }
    ~FakeTool() { UserDefaults::standard()->removeObjectForKey(QStringLiteral("gpsbabelPath")); }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST(GPSConversionHelperManager, RegistryMapsFormatsToConverters)
{
    EXPECT_EQ(GPSConversionHelperManager::helperClassWithInputFormat(QString()), nullptr);
    // "nmea" is a format GPSBabel reads, yet the registry has no entry for it: a null result means
    // that no converter is registered under that name, not that the format cannot be converted.
    EXPECT_EQ(GPSConversionHelperManager::helperClassWithInputFormat(QStringLiteral("nmea")), nullptr);
    const GPSConversionHelperFactory qstarz =
        GPSConversionHelperManager::helperClassWithInputFormat(QStringLiteral("qstarz-bin"));
    // An ASSERT, because the next line calls the factory and a null one would crash the whole test
    // program.
    ASSERT_NE(qstarz, nullptr);
    // The object the factory returns is a temporary that lives to the end of this statement, long
    // enough for the cast to check its class.
    EXPECT_NE(dynamic_cast<GPSQstarzHelper *>(qstarz().get()), nullptr);

    // Something that makes no converter leaves the table as it was.
    GPSConversionHelperManager::registerHelperClass(nullptr, QStringLiteral("qstarz-bin"));
    EXPECT_EQ(GPSConversionHelperManager::helperClassWithInputFormat(QStringLiteral("qstarz-bin")), qstarz);
    // A later registration replaces an earlier one.
    GPSConversionHelperManager::registerHelperClass<GPSBabelConversionHelper>(QStringLiteral("test-format"));
    // Checked before the second registration, so that the replacement below really has an entry to
    // replace. The made-up format name keeps the entries of real formats untouched for other
    // tests.
    EXPECT_NE(GPSConversionHelperManager::helperClassWithInputFormat(QStringLiteral("test-format")), nullptr);
    GPSConversionHelperManager::registerHelperClass<GPSQstarzHelper>(QStringLiteral("test-format"));
    EXPECT_NE(dynamic_cast<GPSQstarzHelper *>(
                  GPSConversionHelperManager::helperClassWithInputFormat(QStringLiteral("test-format"))().get()),
              nullptr);
}

TEST(GPSBabelConversionHelper, CommandLine)
{
    // With an empty list of data types both `-t` and `-w` are passed, so tracks and waypoints are
    // both converted. The whole list is compared, because GPSBabel reads its arguments in order:
    // `-i` has to stand before the `-f` it applies to, and `-o` before `-F`.
    EXPECT_EQ(GPSBabelConversionHelper::argumentsForConversion("/usr/bin/gpsbabel", "nmea", {"/logs/a.nmea"}, {},
                                                              "gpx", "/tmp/out.gpx"),
              (QStringList{"/usr/bin/gpsbabel", "-p", "/dev/null", "-vs", "-t", "-w", "-i", "nmea", "-f",
                           "/logs/a.nmea", "-o", "gpx", "-F", "/tmp/out.gpx"}));
    const QStringList args = GPSBabelConversionHelper::argumentsForConversion("gpsbabel", "unicsv", {"a.csv", "-b.csv"},
                                                                              {"w"}, "gpx", "out.gpx");
    // Naming just "w" leaves out `-t`, which moves everything after it one place forward: 0 to 3
    // are the tool, `-p`, `/dev/null` and `-vs`, 4 to 6 are checked here, 7 and 8 are `-f a.csv`,
    // 9 is the second `-f`, and 10 is the second file, checked below.
    EXPECT_EQ(args.mid(4, 3), (QStringList{"-w", "-i", "unicsv"}));
    // A file name that looks like an option is made absolute.
    EXPECT_TRUE(args[10].startsWith('/')) << args[10].toStdString();
    EXPECT_TRUE(args[10].endsWith("/-b.csv"));

    GPSBabelConversionHelper helper;
    QString message;
    // Each of these four calls lacks one required argument: in turn the input files, the input
    // format, the output format and the output path. An empty list of data types is not among the
    // reasons, since the command line above accepts it.
    EXPECT_FALSE(helper.processFormat("nmea", {}, {}, "gpx", "/tmp/x.gpx", &message));
    EXPECT_EQ(message, "Invalid arguments");
    EXPECT_FALSE(helper.processFormat("", {"a"}, {}, "gpx", "/tmp/x.gpx", &message));
    EXPECT_FALSE(helper.processFormat("nmea", {"a"}, {}, "", "/tmp/x.gpx", &message));
    EXPECT_FALSE(helper.processFormat("nmea", {"a"}, {}, "gpx", "", &message));
}

// Every sample log through the real GPSBabel and our GPX reader. Expected values were taken from
// GPSBabel 1.8.0's own GPX output of each file.
TEST(GPSBabelConversionHelper, SampleLogsComeThroughWithTheirPoints)
{
    struct Case {
        // `file` is relative to the tracks folder of the test data. Where `trackPoints` is 0, the
        // first and last coordinates and times describe waypoints instead of track points.
        const char *format, *file;
        int trackPoints, waypoints;
        double firstLat, firstLon;
        const char *firstTime; // nullptr: the point has none
        double lastLat, lastLon;
        const char *lastTime;
    } const cases[] = {
        {"nmea", "track.nmea", 154, 0, 42.530485, -88.121721667, "2004-08-07T03:29:08.379Z", 42.530516667,
         -88.121758333, "2004-08-07T03:31:41.370Z"},
        {"nmea", "nmeadatetime.nmea", 19, 0, -42.832757, 147.4455325, "2019-10-23T22:25:07Z", -42.8327585, 147.4455285,
         "2019-10-23T00:00:00Z"},
        {"nmea", "nmea-ms.txt", 26, 0, 53.556728333, 9.865573333, "2007-08-17T09:31:56.500Z", 53.556728333, 9.865575,
         "2007-08-17T09:32:05.750Z"},
        {"kml", "google_ext.kml", 451, 0, 30.244696, -97.8586, "2014-05-25T18:30:59Z", 30.227217, -97.89716,
         "2014-05-25T20:13:09Z"},
        {"kml", "segmented_tracks.kml", 46, 46, 35.826146, -86.84414, nullptr, 35.836744, -86.838782, nullptr},
        {"kml", "exiftool-Geotag.kml", 3, 0, 34.166232, -106.026069, "2013-11-13T09:03:34.245Z", 34.164765,
         -106.027854, "2013-11-13T09:05:35.277Z"},
        {"gtrnctr", "course.tcx", 1202, 1, 34.1738977, -118.7587927, "2008-08-21T13:08:52Z", 34.1555902, -118.7570634,
         "2008-08-21T14:58:06Z"},
        {"garmin_fit", "garmin-edge-800.fit", 1286, 1, 48.18952647, 11.858895309, "2012-04-12T12:53:58Z", 48.186895391,
         11.858545868, "2012-04-12T13:54:19Z"},
        {"garmin_fit", "fit-sample.fit", 533, 7, 53.744833376, -1.44924514, "2011-05-02T08:30:54Z", 53.74483631,
         -1.449051183, "2011-05-02T09:17:44Z"},
        {"v900", "v900_basic_mode.csv", 14, 0, 31.765973, 35.206901, "2009-04-04T06:35:10Z", 31.766553, 35.206728,
         "2009-04-04T06:35:23Z"},
        {"v900", "v900_advanced_mode.csv", 21, 0, 31.769598, 35.208829, "2009-02-04T06:38:21Z", 31.765526, 35.207731,
         "2009-02-04T06:26:36Z"},
        {"iblue747", "iblue747.csv", 747, 0, 51.31177, 12.413179, "2005-05-01T10:12:47Z", 50.857783, 12.417961,
         "2005-05-01T14:54:00Z"},
        {"garmin_g1000", "garmin_g1000.csv", 442, 0, 40.2171326, -111.7177124, "2014-03-29T22:50:22Z", 40.2122955,
         -111.7098999, "2014-03-29T22:57:57Z"},
        {"unicsv", "unicsv-utc.csv", 0, 5, 36, -87, "2022-01-10T23:00:00Z", 36, -87, "2022-07-10T00:00:00Z"},
        {"unicsv", "unicsv-local.csv", 0, 5, 36, -87, "2022-01-10T23:00:00Z", 36, -87, "2022-07-10T00:00:00Z"},
    };
    // Outlives the loop and holds one output per sample, named after it, so a result cannot be
    // mistaken for one left by the sample before.
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        GPSBabelConversionHelper helper;
        Recorder recorder;
        helper.setDelegate(&recorder);
        const QString out = dir.filePath(QString::fromLatin1(c.file) + QStringLiteral(".gpx"));
        QString message;
        // True says only that the conversion was started. Whether it worked arrives later through
        // the delegate, which is why the wait and the check of `output` follow.
        ASSERT_TRUE(helper.processFormat(QString::fromLatin1(c.format),
                                         {zmtest::testDataPath(QStringLiteral("tracks/") + QLatin1String(c.file))}, {},
                                         QStringLiteral("gpx"), out, &message))
            << message.toStdString();
        ASSERT_TRUE(waitForCallback(recorder));
        ASSERT_EQ(recorder.output, out) << recorder.failure.toStdString();
        EXPECT_EQ(recorder.callbacks, 1);

        ZMGPXParser parser(QUrl::fromLocalFile(out));
        ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
        QVariantList points;
        // Flattens tracks, then segments, then points into one list in file order, so the expected
        // count covers the whole log however many tracks or segments GPSBabel splits it into.
        for (const QVariant &track : parser.trackProperties())
            for (const QVariant &segment : track.toMap().value(K::segments).toList())
                points += segment.toMap().value(K::points).toList();
        EXPECT_EQ(points.size(), c.trackPoints);
        EXPECT_EQ(parser.waypointProperties().size(), c.waypoints);
        // The unicsv samples yield 0 track points and 5 waypoints, so their waypoints are
        // compared. A log that has both, such as segmented_tracks.kml with 46 of each, is judged
        // by its track points.
        const QVariantList &list = c.trackPoints ? points : parser.waypointProperties();
        // Stops here on an empty list, because `first()` and `last()` below require at least one
        // element.
        ASSERT_FALSE(list.isEmpty());
        const QVariantMap first = list.first().toMap(), last = list.last().toMap();
        // The tolerance of 1e-9 degrees is about a tenth of a millimetre on the ground, and the
        // expected values carry at most nine decimals. Rounding a coordinate on its way through
        // the parser would therefore fail.
        EXPECT_NEAR(first.value(K::latitude).toDouble(), c.firstLat, 1e-9);
        EXPECT_NEAR(first.value(K::longitude).toDouble(), c.firstLon, 1e-9);
        EXPECT_NEAR(last.value(K::latitude).toDouble(), c.lastLat, 1e-9);
        EXPECT_NEAR(last.value(K::longitude).toDouble(), c.lastLon, 1e-9);
        // A null expectation becomes an invalid QDateTime, which equals the one read from a point
        // without a timestamp. A time appearing where the log has none is thus caught as well.
        auto time = [](const char *t) { return t ? QDateTime::fromString(QString::fromLatin1(t), Qt::ISODateWithMs) : QDateTime(); };
        EXPECT_EQ(first.value(K::timestamp).toDateTime(), time(c.firstTime));
        EXPECT_EQ(last.value(K::timestamp).toDateTime(), time(c.lastTime));
    }
}

TEST(GPSBabelConversionHelper, FormatsTheInstalledGPSBabelLacksAreNamed)
{
    // Debian's GPSBabel 1.8.0 has neither; before, the run failed with a cryptic message.
    const QSet<QString> known = GPSBabelConversionHelper::knownFormats(QStringLiteral("/usr/bin/gpsbabel"));
    // These two checks show that the list of formats was really read. With an empty set, every
    // format would look as if it were lacking.
    ASSERT_TRUE(known.contains("gpx"));
    ASSERT_TRUE(known.contains("qstarz_bl-1000"));
    for (const char *format : {"googletakeout", "naviguide"}) {
        // An installation that does offer the format cannot show the refusal, so it is passed over
        // rather than failed.
        if (known.contains(QString::fromLatin1(format)))
            continue;
        GPSBabelConversionHelper helper;
        Recorder recorder;
        helper.setDelegate(&recorder);
        QString message;
        // A log that does not exist: the format is what is refused, whatever lies in /tmp.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("x"));
        EXPECT_FALSE(helper.processFormat(QString::fromLatin1(format), {log}, {}, "gpx", log + QStringLiteral(".gpx"), &message));
        EXPECT_TRUE(message.contains(QString::fromLatin1(format))) << message.toStdString();
        // The refusal comes from the return value and `message` alone; the delegate hears nothing,
        // so a caller must handle both ways of failing.
        EXPECT_EQ(recorder.callbacks, 0);
    }
}

// Before: GPSBabel's advice on its own command line ("Use recoverymode option at your risk.") reached
// the user, who never sees that command line. The reason stays; other lines stay as written.
TEST(GPSBabelConversionHelper, AdviceOnItsOwnOptionsIsTakenOutOfTheMessage)
{
    const struct {
        const char *written, *shown;
    } cases[] = {
        {"fit: File t.fit is corrupt.  Use recoverymode option at your risk.\n", "fit: File t.fit is corrupt.\n"},
        {"fit: File CRC mismatch in file t.fit.\nfit: File t.fit is corrupt.  Use recoverymode option at your risk.\n",
         "fit: File CRC mismatch in file t.fit.\nfit: File t.fit is corrupt.\n"},
        {"Use the -x option for this.\nnmea: bad record\n", "nmea: bad record\n"},
        {"first line\nsecond line\n", "first line\nsecond line\n"},
        {"cannot use the file, options are missing\n", "cannot use the file, options are missing\n"},
        {"nmea: No date found within track (all points dropped)!\nnmea: Please use option \"date\" to preset a valid date for "
         "those tracks.\n",
         "nmea: No date found within track (all points dropped)!\n"},
    };
    // The pairs cover advice that ends a line (the reason before it stays, without the trailing
    // spaces), advice that fills a line (the line goes together with its newline), and a line that
    // contains "use" and "options" without being advice, which has to stay whole.
    for (const auto &c : cases)
        EXPECT_EQ(GPSBabelConversionHelper::userMessage(QString::fromUtf8(c.written)), QString::fromUtf8(c.shown)) << c.written;

    // The real GPSBabel on a FIT log cut short.
    QTemporaryDir dir;
    QFile sample(zmtest::testDataPath(QStringLiteral("tracks/fit-sample.fit")));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    // The space and brackets in the name also check that such a path reaches the tool as one
    // argument, unaltered.
    QFile cut(dir.filePath(QStringLiteral("cut [1].fit")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // 300 bytes keep the FIT header but lose most of the records and the closing checksum, so the
    // tool recognises the format and then finds the file damaged.
    cut.write(sample.read(300));
    cut.close();
    GPSBabelConversionHelper helper;
    Recorder recorder;
    helper.setDelegate(&recorder);
    QString message;
    ASSERT_TRUE(helper.processFormat("garmin_fit", {cut.fileName()}, {}, "gpx", dir.filePath(QStringLiteral("out.gpx")), &message))
        << message.toStdString();
    ASSERT_TRUE(waitForCallback(recorder));
    EXPECT_TRUE(recorder.failure.contains(QStringLiteral("corrupt"))) << recorder.failure.toStdString();
    EXPECT_FALSE(recorder.failure.contains(QStringLiteral("recoverymode"))) << recorder.failure.toStdString();
}

TEST(GPSBabelConversionHelper, ToolFailuresReachTheDelegate)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.gpx"));
    {
        // Status 1 after two lines on standard error: exactly those lines, as written.
        FakeTool tool("echo 10\necho 'first line' >&2\necho 'second line' >&2\nexit 1\n");
        GPSBabelConversionHelper helper;
        Recorder recorder;
        helper.setDelegate(&recorder);
        QString message;
        ASSERT_TRUE(helper.processFormat("nmea", {"in.nmea"}, {}, "gpx", out, &message)) << message.toStdString();
        ASSERT_TRUE(waitForCallback(recorder));
        // Compared in full, including the last newline, so text added to or trimmed from the
        // tool's own words would fail.
        EXPECT_EQ(recorder.failure, "first line\nsecond line\n");
        // The "10" the script prints on standard output arrives as one progress value; the lines
        // on standard error add none.
        EXPECT_EQ(recorder.progress, QList<double>{10.0});
    }
    {
        // Status 0 without an output file: before, this was reported as a converted file.
        FakeTool tool("exit 0\n");
        GPSBabelConversionHelper helper;
        Recorder recorder;
        helper.setDelegate(&recorder);
        QString message;
        // This tool prints nothing at all, so it names no formats either, and the conversion must
        // still start.
        ASSERT_TRUE(helper.processFormat("nmea", {"in.nmea"}, {}, "gpx", out, &message));
        ASSERT_TRUE(waitForCallback(recorder));
        // `out` is shared by the cases, but none of the scripts writes it, so no earlier file can
        // pass for a result here.
        EXPECT_TRUE(recorder.output.isEmpty());
        EXPECT_TRUE(recorder.failure.contains("without writing")) << recorder.failure.toStdString();
    }
    {
        // Cancelling stops the child; no callback follows.
        FakeTool tool("case \"$1\" in -^2) exit 0;; esac\necho $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 30\n");
        GPSBabelConversionHelper helper;
        Recorder recorder;
        helper.setDelegate(&recorder);
        QString message;
        ASSERT_TRUE(helper.processFormat("nmea", {"in.nmea"}, {}, "gpx", out, &message));
        // The script leaves its process number beside itself. A run with `-^2` as first argument
        // exits before that, so the number belongs to the conversion. `exec` then turns the shell
        // into `sleep` under the same number, so the process watched below is the one doing the
        // waiting.
        const QString pidFile = tool.folder() + QStringLiteral("/pid");
        QElapsedTimer timer;
        timer.start();
        QByteArray pid;
        // The shell creates the file before it writes to it, so an early read can find it empty.
        // The closing newline shows that the whole number has arrived.
        while (!pid.endsWith('\n') && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QFile f(pidFile);
            if (f.open(QIODevice::ReadOnly))
                pid = f.readAll();
        }
        pid = pid.trimmed();
        ASSERT_FALSE(pid.isEmpty());
        // Running: the process exists and is no zombie.
        auto running = [&pid] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray s = stat.readAll();
            // The line reads like `4711 (sleep) S 1`, and the name in brackets may itself contain
            // spaces or brackets, hence the search for the last one. Here it is at index 11, and
            // the state letter two further on, at 13.
            const qsizetype close = s.lastIndexOf(')');
            return close > 0 && s.size() > close + 2 && s[close + 2] != 'Z';
        };
        EXPECT_TRUE(running());
        helper.cancel();
        timer.restart();
        // Events have to run while waiting: a child that has ended stays a zombie until its parent
        // collects its status.
        while (running() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(running());
        // This wait is expected to run out. It gives a late callback 300 ms to turn up before the
        // count is checked.
        waitForCallback(recorder, 300);
        EXPECT_EQ(recorder.callbacks, 0);
    }
    {
        // A tool that cannot be found fails at once with its message.
        UserDefaults::standard()->setValue(QStringLiteral("gpsbabelPath"), dir.filePath("nonexistent"));
        const QByteArray oldPath = qgetenv("PATH");
        // The search path is blanked along with the setting, so a GPSBabel installed on the
        // machine cannot be found by name in its place.
        qputenv("PATH", "/nonexistent");
        GPSBabelConversionHelper helper;
        QString message;
        // The checks here are EXPECT, not ASSERT: a failure does not leave the test, so the search
        // path and the setting are put back below in either case.
        EXPECT_FALSE(helper.processFormat("nmea", {"in.nmea"}, {}, "gpx", out, &message));
        EXPECT_TRUE(message.contains("gpsbabel")) << message.toStdString();
        qputenv("PATH", oldPath);
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("gpsbabelPath"));
    }
}
