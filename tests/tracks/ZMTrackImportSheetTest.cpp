// Track logs into a project through the real import sheets on a stand-in project window: format
// detection, conversion through GPSBabel (checked against GPSBabel's own reading of every sample
// log), the GPX import's records, names, errors, warning and follow-ups, Cancel and Undo.
#include "tests/support/ZMSheetTestSupport.h"

#include "model/Configuration.h"
#include "model/Image.h"
#include "model/GPXFile.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/OperationQueue.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "tracks/ZMNMEAFixPairing.h"
#include "tracks/ZMTrackConversionOperation.h"
#include "tracks/ZMTrackImportSheetViewController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"
#include "util/VKBlockPerform.h"
#include "util/VKDataAdditions.h"
#include "util/ZMToolRunner.h"

#include "FakeProjectWindow.h"
#include "NamedPipe.h"
#include "TestSupport.h"
#include "tests/tracks/TrackImportTestSupport.h"
#include "tests/tracks/FITTestFiles.h"
#include "tests/tracks/TrackSampleFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>

using namespace zmsheettest;
using namespace trackstest;
using namespace zmtrackimporttest;

namespace {

// A point as GPSBabel's unicsv writer gives it (times in UTC).
struct Point {
    double latitude = 0, longitude = 0;
    QDateTime time;
};

// GPSBabel's reading of `path` in `format`, track points ("t") or waypoints ("w").
QList<Point> babelPoints(const QString &format, const QString &path, const QString &type)
{
    QByteArray output, errors;
    const int status = runGpsBabel({QStringLiteral("-") + type, QStringLiteral("-i"), format, QStringLiteral("-f"), path,
                                    QStringLiteral("-o"), QStringLiteral("unicsv,utc=0,prec=9"), QStringLiteral("-F"),
                                    QStringLiteral("-")},
                                   &output, &errors);
    EXPECT_EQ(status, 0) << errors.constData();
    QList<Point> points;
    const QList<QByteArray> lines = output.split('\n');
    if (lines.isEmpty())
        return points;
    const QList<QByteArray> header = lines.first().trimmed().split(',');
    const qsizetype lat = header.indexOf("Latitude"), lon = header.indexOf("Longitude");
    qsizetype date = header.indexOf("Date"), time = header.indexOf("Time");
    if (date < 0) {
        date = header.indexOf("utc_d");
        time = header.indexOf("utc_t");
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // Names may hold commas inside quotes: only the columns before the name are split safely,
        // so split on commas outside quotes.
        QList<QByteArray> fields;
        QByteArray field;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted) {
                fields << field;
                field.clear();
            } else
                field += c;
        }
        fields << field;
        Point p;
        p.latitude = fields.value(lat).toDouble();
        p.longitude = fields.value(lon).toDouble();
        if (date >= 0 && time >= 0 && !fields.value(date).isEmpty()) {
            const QString text = QString::fromLatin1(fields.value(date) + ' ' + fields.value(time));
            p.time = QDateTime::fromString(text, text.contains(QLatin1Char('.')) ? QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")
                                                                                  : QStringLiteral("yyyy/MM/dd HH:mm:ss"));
            p.time.setTimeSpec(Qt::UTC);
        }
        points << p;
    }
    return points;
}

// By time, then position (logs without times, and tracks whose order the project does not keep).
bool byTime(const Point &a, const Point &b)
{
    if (a.time != b.time)
        return a.time < b.time;
    if (a.latitude != b.latitude)
        return a.latitude < b.latitude;
    return a.longitude < b.longitude;
}

// The gpsbabel child processes of this process that have not ended.
int gpsbabelChildren()
{
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.contains("(gpsbabel)"))
            continue;
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) == self.toLatin1())
            ++count;
    }
    return count;
}

// A page that plays the camera set-up sheet.
class CameraSetupPage : public ZMSheetViewController, public ZMCameraSetupSheet
{
public:
    void setFollowupTrackValueKeys(const QSet<QString> &keys) override { received = keys; ++calls; }
    QSize sizeHint() const override { return {300, 200}; }
    QSet<QString> received;
    int calls = 0;
};

class PlainPage : public ZMSheetViewController
{
public:
    QSize sizeHint() const override { return {300, 200}; }
};

class TrackGeocodePage : public ZMSheetViewController, public ZMTrackGeocodeSheet
{
public:
    void setTrackValueKeys(const QSet<QString> &keys) override { received = keys; }
    QSize sizeHint() const override { return {300, 200}; }
    QSet<QString> received;
};

class TrackImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Error error;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        for (ArrayController *list : {&images, &trackLogs, &wayPoints})
            list->setManagedObjectContext(document.managedObjectContext());
        projectWindow.setArrayControllers(&images, &trackLogs, &wayPoints);
        document.setMainWindowController(&projectWindow);
        ZMTrackImportSheetViewController::installAsTrackImportSheet();
        ZMNavigationSheetController::setAnimatesPushes(false);
        window.resize(900, 600);
        window.show();
        settle(20);
    }
    void TearDown() override
    {
        endImportSheets();
        document.setMainWindowController(nullptr);
    }

    ManagedObjectContext *context() const { return document.managedObjectContext(); }

    // Begins the installed track import sheet on the window with `paths` (as the window's lists,
    // panel and drops do) and waits for the whole chain to end (finishImport). `during` runs once
    // the sheet is up.
    ImportResult import(const QStringList &paths, const std::function<void(ZMNavigationSheetController *)> &during = {})
    {
        const QList<GPXFile *> before = allFiles();
        ZMSheetViewController *page = ZMImportSheetFactory::makeTrackImportSheet();
        EXPECT_TRUE(page);
        if (!page)
            return {};
        ZMImportSheetFactory::trackImportSheet(page)->setFilePaths(paths);
        return finishImport(projectWindow.beginSheet(page), context(), before, during);
    }

    QList<GPXFile *> allFiles() { return gpxFiles(context()); }
    template <class T> int count() { return int(context()->fetch<T>(FetchRequest(T::entityName())).size()); }

    static GPXFile *named(const ImportResult &result, const QString &name)
    {
        for (GPXFile *file : result.files)
            if (file->fileName() == name)
                return file;
        return nullptr;
    }

    static QList<Point> trackPoints(GPXFile *file)
    {
        QList<Point> points;
        for (TrackLog *log : file->trackLogs())
            for (TrackSegment *segment : log->segments())
                for (const QVariant &value : segment->points()) {
                    const QVariantMap map = value.toMap();
                    points << Point{map.value(QStringLiteral("latitude")).toDouble(), map.value(QStringLiteral("longitude")).toDouble(),
                                    map.value(QStringLiteral("timestamp")).toDateTime().toUTC()};
                }
        return points;
    }

    DefaultsScope defaults{{{"folderScanDepth", 5}, {"gpxiiWarnForTrackLogWithoutTimestamps", true}, {"gpxParserAssumeUTC", true}}};
    ZMDocument document;
    ArrayController images{Image::entityName()};
    ArrayController trackLogs{TrackLog::entityName()};
    ArrayController wayPoints{WayPoint::entityName()};
    QWidget window;
    FakeProjectWindow projectWindow{&document, &window};
    QTemporaryDir dir;
};

// A GPX file of one track of `count` points, each at its own position, a second apart from
// 08:00:00 UTC on 1 May 2022 (going round that hour again after 3,600), with `trackHead` (e.g. a
// <name> element) before its segment.
QByteArray timedGpx(int count, const char *trackHead = "")
{
    QByteArray gpx = QByteArray("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\"><trk>") + trackHead + "<trkseg>\n";
    for (int i = 0; i < count; ++i)
        gpx += QStringLiteral("<trkpt lat=\"46.%1\" lon=\"7.%1\"><time>2022-05-01T08:%2:%3Z</time></trkpt>\n")
                   .arg(10000 + i)
                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .toUtf8();
    gpx += "</trkseg></trk></gpx>\n";
    return gpx;
}

} // namespace

// Every sample log through the real sheets and GPSBabel: the GPXFile named after it, and the
// track points and waypoints GPSBabel reads from the log in the same format.
TEST_F(TrackImportTest, EverySampleLogImportsAsGPSBabelReadsIt)
{
    const QStringList names = QDir(zmtest::testDataPath(QStringLiteral("tracks"))).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 20);
    int compared = 0;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = sample(name);
        const QString format = ZMTrackConversionOperation::formatFromFile(path);
        const ImportResult result = import({path});
        if (format.isNull()) {
            ASSERT_EQ(result.errors.size(), 1);
            EXPECT_EQ(result.errors[0].message(), QStringLiteral("Failed to understand file: %1").arg(name));
            EXPECT_EQ(result.errors[0].detail(), QStringLiteral("Could not determine file type"));
            EXPECT_TRUE(result.files.isEmpty());
            continue;
        }
        EXPECT_TRUE(result.errors.isEmpty()) << result.errors.value(0).message().toStdString() << " / "
                                             << result.errors.value(0).detail().toStdString();
        ASSERT_EQ(result.files.size(), 1);
        GPXFile *file = result.files.first();
        EXPECT_EQ(file->fileName(), QFileInfo(name).completeBaseName() + QStringLiteral(".gpx"));

        QString babelFormat = format;
        bool tracks = true, waypoints = true;
        if (format == QLatin1String("qstarz-bin"))
            babelFormat = QStringLiteral("qstarz_bl-1000");
        else if (format == QLatin1String("unicsv-waypoints"))
            babelFormat = QStringLiteral("unicsv"), tracks = false;
        else if (format == QLatin1String("unicsv-tracks"))
            babelFormat = QStringLiteral("unicsv"), waypoints = false;
        // An NMEA log whose sentences GPSBabel would pair wrongly goes to it paired (the pairing's own
        // tests: ZMNMEAFixPairingTest).
        QString babelPath = path;
        if (format == QLatin1String("nmea")
            && ZMNMEAFixPairing::writePairedCopy(path, dir.filePath(name), nullptr) == ZMNMEAFixPairing::Result::Written)
            babelPath = dir.filePath(name);
        QList<Point> theirTrack = tracks ? babelPoints(babelFormat, babelPath, QStringLiteral("t")) : QList<Point>();
        QList<Point> theirWaypoints = waypoints ? babelPoints(babelFormat, babelPath, QStringLiteral("w")) : QList<Point>();
        QList<Point> ourTrack = trackPoints(file);
        EXPECT_EQ(ourTrack.size(), theirTrack.size());
        EXPECT_EQ(file->wayPoints().size(), theirWaypoints.size());
        if (ourTrack.isEmpty() || ourTrack.size() != theirTrack.size())
            continue;
        std::stable_sort(ourTrack.begin(), ourTrack.end(), byTime);
        std::stable_sort(theirTrack.begin(), theirTrack.end(), byTime);
        for (qsizetype i : {qsizetype(0), ourTrack.size() - 1}) {
            EXPECT_NEAR(ourTrack[i].latitude, theirTrack[i].latitude, 1e-6) << i;
            EXPECT_NEAR(ourTrack[i].longitude, theirTrack[i].longitude, 1e-6) << i;
            EXPECT_EQ(ourTrack[i].time, theirTrack[i].time) << i;
        }
        ++compared;
    }
    EXPECT_GE(compared, 12);
}

TEST_F(TrackImportTest, CountsGPSBabelGivesForTheNamedSamples)
{
    const ImportResult result = import({sample(QStringLiteral("iblue747.csv")), sample(QStringLiteral("garmin_g1000.csv")),
                                        sample(QStringLiteral("track.nmea")), sample(QStringLiteral("unicsv-utc.csv"))});
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 4);
    EXPECT_EQ(trackPoints(named(result, QStringLiteral("iblue747.gpx"))).size(), 747);
    EXPECT_EQ(trackPoints(named(result, QStringLiteral("garmin_g1000.gpx"))).size(), 442);
    EXPECT_EQ(trackPoints(named(result, QStringLiteral("track.gpx"))).size(), 154);
    GPXFile *unicsv = named(result, QStringLiteral("unicsv-utc.gpx"));
    EXPECT_EQ(unicsv->wayPoints().size(), 5);
    EXPECT_TRUE(unicsv->trackLogs().isEmpty());

    // A day/month/year iBlue log read as iBlue747 would come out dated 1970 without a word.
    QByteArray dmy = readAll(sample(QStringLiteral("iblue747.csv")));
    dmy.replace("2005/05/01", "01/05/2005");
    const ImportResult days = import({writeFile(dir.filePath(QStringLiteral("dmy.csv")), dmy)});
    ASSERT_EQ(days.files.size(), 1);
    QList<Point> points = trackPoints(days.files.first());
    ASSERT_EQ(points.size(), 747);
    std::sort(points.begin(), points.end(), byTime);
    EXPECT_EQ(points.first().time, QDateTime(QDate(2005, 5, 1), QTime(10, 12, 47), Qt::UTC));
}

TEST_F(TrackImportTest, RoutesBecomeTracksAndTheFileIsKeptAsItIs)
{
    DefaultsScope warn{{{"gpxiiWarnForTrackLogWithoutTimestamps", false}}};
    const QByteArray walk = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                            "<wpt lat=\"47.1\" lon=\"8.1\"><name>Hut</name></wpt>\n"
                            "<rte><name>Ridge</name><rtept lat=\"47.0\" lon=\"8.0\"/><rtept lat=\"47.2\" lon=\"8.2\"/></rte>\n"
                            "<rte><rtept lat=\"46.0\" lon=\"7.0\"/><rtept lat=\"46.5\" lon=\"7.5\"/><rtept lat=\"46.6\" lon=\"7.6\"/></rte>\n"
                            "</gpx>\n";
    const QString path = writeFile(dir.filePath(QStringLiteral("walk.gpx")), walk);
    int warnings = 0;
    bool ticked = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QMessageBox *alert = visibleMessageBox(ZMGPXImportSheetViewController::missingTimesAlertName)) {
            ++warnings;
            EXPECT_EQ(alert->text(), QStringLiteral("Track logs are missing time information"));
            EXPECT_EQ(alert->icon(), QMessageBox::Warning);
            ASSERT_TRUE(alert->checkBox());
            alert->checkBox()->setChecked(true);
            ticked = true;
            alert->buttons().first()->click();
        }
    });
    answer.start();
    const ImportResult result = import({path});
    settle(100);
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(UserDefaults::standard()->boolForKey(QStringLiteral("gpxiiWarnForTrackLogWithoutTimestamps")));
    ASSERT_EQ(result.files.size(), 1);
    GPXFile *file = result.files.first();
    EXPECT_EQ(file->fileName(), QStringLiteral("walk.gpx"));
    QStringList names;
    for (TrackLog *log : file->trackLogs())
        names << log->name();
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Ridge"), QStringLiteral("walk #1")}));
    ASSERT_EQ(file->wayPoints().size(), 1);
    EXPECT_EQ((*file->wayPoints().begin())->name(), QStringLiteral("Hut"));
    EXPECT_EQ(vk_zlibInflate(file->zipData()), walk);
    EXPECT_EQ(trackPoints(file).size(), 5);

    // Once ticked, no further warning.
    const ImportResult again = import({path});
    settle(100);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(again.files.size(), 1);
    EXPECT_TRUE(ticked);
}

TEST_F(TrackImportTest, UnnamedTracksAndWaypointsAreNumberedPerFile)
{
    const QByteArray gpx = "<gpx version=\"1.1\"><wpt lat=\"1\" lon=\"2\"/><wpt lat=\"3\" lon=\"4\"/>"
                           "<trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk>"
                           "<trk><trkseg><trkpt lat=\"2\" lon=\"2\"><time>2024-05-01T11:00:00Z</time></trkpt>"
                           "<trkpt lat=\"2\" lon=\"3\"><time>2024-05-01T11:00:05.250Z</time></trkpt></trkseg></trk></gpx>";
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("Ride.GPX")), gpx),
                                        writeFile(dir.filePath(QStringLiteral("b.gpx")), gpx),
                                        writeFile(dir.filePath(QStringLiteral("c.gpx")), gpx)});
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 3);
    GPXFile *ride = named(result, QStringLiteral("Ride.gpx"));
    ASSERT_TRUE(ride);
    QStringList tracks, waypoints;
    for (TrackLog *log : ride->trackLogs())
        tracks << log->name();
    for (WayPoint *point : ride->wayPoints())
        waypoints << point->name();
    tracks.sort();
    waypoints.sort();
    EXPECT_EQ(tracks, (QStringList{QStringLiteral("Ride #1"), QStringLiteral("Ride #2")}));
    EXPECT_EQ(waypoints, (QStringList{QStringLiteral("Waypoint #1"), QStringLiteral("Waypoint #2")}));
    EXPECT_EQ(count<TrackLog>(), 6);
    EXPECT_EQ(count<WayPoint>(), 6);
    // Times keep their milliseconds.
    QList<Point> points = trackPoints(ride);
    std::sort(points.begin(), points.end(), byTime);
    EXPECT_EQ(points.last().time.time().msec(), 250);

    // One Undo takes the whole import away.
    document.undoManager()->undo();
    context()->processPendingChanges();
    EXPECT_EQ(count<GPXFile>(), 0);
    EXPECT_EQ(count<TrackLog>(), 0);
    EXPECT_EQ(count<WayPoint>(), 0);
}

// Before, the number went in by a second QString::arg over the file's name, which read a "%2" or
// "%1" in the name as its own place: the tracks of "Lyon%2C France.gpx" were stored (and
// exported) as "Lyon1C France #1", those of "Tour%1x.gpx" as "Tour1x #%2".
TEST_F(TrackImportTest, UnnamedTracksKeepTheFileNameAsItIs)
{
    const QByteArray gpx = "<gpx version=\"1.1\">"
                           "<trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk>"
                           "<trk><trkseg><trkpt lat=\"2\" lon=\"2\"><time>2024-05-01T11:00:00Z</time></trkpt></trkseg></trk></gpx>";
    for (const char *raw : {"Lyon%2C France", "Tour%1x", "trip[1]", "a*b?c", "{x,y} & z", "100%"}) {
        SCOPED_TRACE(raw);
        const QString base = QString::fromUtf8(raw);
        const ImportResult result = import({writeFile(dir.filePath(base + QStringLiteral(".gpx")), gpx)});
        EXPECT_TRUE(result.errors.isEmpty());
        ASSERT_EQ(result.files.size(), 1);
        QStringList tracks;
        for (TrackLog *log : result.files.first()->trackLogs())
            tracks << log->name();
        tracks.sort();
        EXPECT_EQ(tracks, (QStringList{base + QStringLiteral(" #1"), base + QStringLiteral(" #2")}));
    }
}

TEST_F(TrackImportTest, UnreadableAndEmptyFilesAreReported)
{
    const QString text = writeFile(dir.filePath(QStringLiteral("notes.gpx")), "just some text\n");
    QByteArray truncatedBytes = readAll(sample(QStringLiteral("garminconnect.gpx")));
    truncatedBytes.truncate(truncatedBytes.size() / 2);
    const QString truncated = writeFile(dir.filePath(QStringLiteral("cut.gpx")), truncatedBytes);
    const QString cutShort = writeFile(dir.filePath(QStringLiteral("short.gpx")),
                                       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n<trk><trkseg>\n"
                                       "<trkpt lat=\"46.5\" lon=\"8.1\"><time>2024-06-01T12:00:00Z</time>");
    const QString metadata = writeFile(dir.filePath(QStringLiteral("meta.gpx")),
                                       "<gpx version=\"1.1\"><metadata><name>x</name></metadata></gpx>");
    const QString locked = writeFile(dir.filePath(QStringLiteral("locked.gpx")), "<gpx/>");
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const bool lockHolds = !QFileInfo(locked).isReadable(); // not when the tests run as root
    const ImportResult result = import({text, truncated, cutShort, metadata, locked});
    QStringList messages;
    for (const ZMSheetError &error : result.errors)
        messages << error.message() + QStringLiteral(" | ") + error.detail();
    EXPECT_TRUE(messages.contains(QStringLiteral("Unknown file format | Could not understand %1").arg(text))) << messages.join('\n').toStdString();
    // A GPX file cut short is a damaged GPX file, not one of an unknown format (as it was
    // reported before), and the detail says where it breaks off and what was expected.
    const QString damagedShort =
        QStringLiteral("Damaged GPX file | %1 is damaged: Unexpected end of file: element <trkpt> is not closed (line 4,")
            .arg(cutShort);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const QString &m) { return m.startsWith(damagedShort); }))
        << messages.join('\n').toStdString();
    const QString damagedTruncated = QStringLiteral("Damaged GPX file | %1 is damaged: Unexpected end of file").arg(truncated);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const QString &m) {
        return m.startsWith(damagedTruncated) && m.contains(QStringLiteral("(line "));
    })) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("File contains neither track logs nor waypoints | Found no usable data in file “meta.gpx”")));
    if (lockHolds) {
        EXPECT_TRUE(messages.contains(QStringLiteral("Failed to load track log | Could not read %1").arg(locked)));
    }
    // The file of metadata only still leaves its record; the unreadable ones leave none.
    ASSERT_FALSE(result.files.isEmpty());
    EXPECT_TRUE(named(result, QStringLiteral("meta.gpx")));
    EXPECT_FALSE(named(result, QStringLiteral("notes.gpx")));
    EXPECT_FALSE(named(result, QStringLiteral("cut.gpx")));
    EXPECT_EQ(count<TrackLog>(), 0);
}

// A converted log keeps the names its file holds: GPSBabel's short names ("-s") used to replace
// them by fragments of the descriptions, "Метро.1" and "MartignyVille".
TEST_F(TrackImportTest, ConvertedLogsKeepTheNamesTheirFilesHold)
{
    const QByteArray kml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n"
        "<Placemark><name>Martigny-Ville</name><description>Gare de Martigny, d\xC3\xA9part des trains</description>"
        "<Point><coordinates>7.0717,46.1028,0</coordinates></Point></Placemark>\n"
        "<Placemark><name>\xD0\x9C\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE</name><Point><coordinates>37.6,55.75,0</coordinates></Point></Placemark>\n"
        "<Placemark><name>\xD0\x9C\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE</name><Point><coordinates>37.61,55.76,0</coordinates></Point></Placemark>\n"
        "<Placemark><name>A rather long waypoint name with spaces</name><description>Something else</description>"
        "<Point><coordinates>8,47,0</coordinates></Point></Placemark>\n"
        "</Document></kml>\n";
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("stations.kml")), kml)});
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 1);
    QStringList names;
    // The name as the file holds it (the name shown adds the description).
    for (WayPoint *point : result.files.first()->wayPoints())
        names << point->zm_name();
    names.sort();
    const QString metro = QString::fromUtf8("\xD0\x9C\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE");
    EXPECT_EQ(names, (QStringList{QStringLiteral("A rather long waypoint name with spaces"), QStringLiteral("Martigny-Ville"), metro, metro}));
}

// The file kept in the project: compressed after the import, it is in the project saved at once
// after it, for a GPX file as it is and for a converted log (whose temporary GPX file is gone by
// then) as the GPX made of it.
TEST_F(TrackImportTest, TheKeptFileIsSavedWithTheProjectRightAfterTheImport)
{
    const QByteArray gpx = timedGpx(20000, "<name>Ridge</name>");
    const QByteArray kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                           "<Placemark><name>Hut</name><Point><coordinates>7.0717,46.1028,0</coordinates></Point></Placemark>"
                           "</Document></kml>\n";
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("ridge.gpx")), gpx),
                                        writeFile(dir.filePath(QStringLiteral("huts.kml")), kml)});
    ASSERT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 2);

    QList<Point> imported;
    for (GPXFile *file : result.files)
        if (file->fileName() == QStringLiteral("ridge.gpx"))
            imported = trackPoints(file);
    ASSERT_EQ(imported.size(), 20000);

    const QString project = dir.filePath(QStringLiteral("Saved.zmproj"));
    Error error;
    ASSERT_TRUE(document.saveToURL(project, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    ZMDocument saved;
    ASSERT_TRUE(saved.readFromURL(project, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    const QList<GPXFile *> files = gpxFiles(saved.managedObjectContext());
    ASSERT_EQ(files.size(), 2);
    for (GPXFile *file : files) {
        SCOPED_TRACE(file->fileName().toStdString());
        const QByteArray kept = vk_zlibInflate(file->zipData());
        if (file->fileName() == QStringLiteral("ridge.gpx")) {
            EXPECT_EQ(kept, gpx);
            // The points read back are the ones imported (their stored form is written into the
            // file straight from memory).
            const QList<Point> points = trackPoints(file);
            ASSERT_EQ(points.size(), imported.size());
            for (qsizetype i = 0; i < points.size(); ++i)
                if (points[i].latitude != imported[i].latitude || points[i].longitude != imported[i].longitude
                    || points[i].time != imported[i].time) {
                    ADD_FAILURE() << "point " << i << " differs";
                    break;
                }
        } else {
            EXPECT_EQ(file->fileName(), QStringLiteral("huts.gpx"));
            EXPECT_TRUE(kept.contains("<gpx") && kept.contains("Hut")) << kept.left(200).constData();
        }
    }
}

// Another program changes a file after it was read and before its copy is made (the copy is made
// afterwards, on a thread of its own). The copy used to be made of whatever the file then held (a
// file cut short was kept as its first 40 %, an emptied one as no bytes), without a word. Now no
// copy is kept of a file that is not the one read, and the user is told which file changed; the
// tracks read stay, and a file left alone keeps its copy.
TEST_F(TrackImportTest, AFileChangedAfterItWasReadIsNotKeptAndTheUserIsTold)
{
    const QByteArray gpx = timedGpx(2000);
    struct Change {
        const char *name;
        std::function<void(const QString &path)> change;
    };
    const auto resize = [](qint64 size) { return [size](const QString &path) { QFile(path).resize(size); }; };
    const Change changes[] = {
        {"cut [short].gpx", resize(gpx.size() * 2 / 5)},
        {"emptied & 100%.gpx", resize(0)},
        {"same size {other}.gpx", [](const QString &path) {
             QFile file(path);
             if (file.open(QIODevice::ReadWrite) && file.seek(file.size() / 2))
                 file.write("#");
         }},
        {"replaced *.gpx", [&gpx](const QString &path) {
             const QString other = path + QStringLiteral(".new");
             writeFile(other, QByteArray(gpx).replace("46.", "45."));
             ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData());
         }},
        {"grown?.gpx", [](const QString &path) {
             QFile file(path);
             if (file.open(QIODevice::Append))
                 file.write("<!-- more -->\n");
         }},
        {"left alone.gpx", [](const QString &) {}},
    };
    QStringList paths;
    QHash<QString, std::function<void(const QString &)>> changeOf;
    for (const Change &c : changes) {
        paths << writeFile(dir.filePath(QString::fromUtf8(c.name)), gpx);
        changeOf.insert(paths.last(), c.change);
    }
    ZMGPXImportSheetViewController::setFileReadHookForTesting([&changeOf](const QString &path) {
        if (const auto change = changeOf.value(path))
            change(path);
    });
    QStringList presented;
    ZMAppServices::setErrorPresenter([&presented](const Error &error, QWidget *) {
        presented << error.message() + QStringLiteral(" | ") + error.recoverySuggestion();
    });
    const ImportResult result = import(paths);
    ZMGPXImportSheetViewController::setFileReadHookForTesting({});
    ASSERT_EQ(result.files.size(), qsizetype(std::size(changes)));
    EXPECT_EQ(count<TrackLog>(), int(std::size(changes)));
    for (GPXFile *file : result.files)
        (void)file->zipData(); // waits for its copy
    settle(20);
    ZMAppServices::setErrorPresenter({});

    // Told on the sheet when its copy was done before the sheet ended, else on the window.
    QStringList messages = presented;
    for (const ZMSheetError &error : result.errors)
        messages << error.message() + QStringLiteral(" | ") + error.detail();
    const QString project = dir.filePath(QStringLiteral("Saved.zmproj"));
    Error error;
    ASSERT_TRUE(document.saveToURL(project, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
        << error.description().toStdString();
    ZMDocument saved;
    ASSERT_TRUE(saved.readFromURL(project, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    for (GPXFile *file : gpxFiles(saved.managedObjectContext())) {
        SCOPED_TRACE(file->fileName().toStdString());
        const QString path = dir.filePath(file->fileName());
        const QString told = QStringLiteral("Track log changed during the import | %1 was changed by another program while it "
                                            "was imported. Its tracks and waypoints are in the project as they were read, "
                                            "but no copy of the file is kept with them. Import it again to keep one.")
                                 .arg(path);
        EXPECT_EQ(file->trackLogs().size(), 1);
        if (file->fileName() == QStringLiteral("left alone.gpx")) {
            EXPECT_EQ(vk_zlibInflate(file->zipData()), gpx);
            EXPECT_FALSE(messages.join('\n').contains(path));
        } else {
            EXPECT_TRUE(file->zipData().isNull()) << file->zipData().size() << " bytes kept";
            EXPECT_EQ(messages.count(told), 1) << messages.join('\n').toStdString();
        }
    }
}

// Messages about a converted log name the user's file, not the temporary GPX made of it (which
// was "Geotag.gpx" for Geotag.log, and "mkshort4.gpx" for both mkshort4.csv and mkshort4.log).
TEST_F(TrackImportTest, MessagesNameTheFileTheUserChose)
{
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("Geotag.log")), "hello\n"),
                                        writeFile(dir.filePath(QStringLiteral("mkshort4.csv")), "lat,lon\n"),
                                        writeFile(dir.filePath(QStringLiteral("mkshort4.log")), "nothing here\n")});
    QStringList messages;
    for (const ZMSheetError &error : result.errors)
        messages << error.message() + QStringLiteral(" | ") + error.detail();
    messages.sort();
    const QString empty = QStringLiteral("File contains neither track logs nor waypoints | Found no usable data in file \u201c%1\u201d");
    EXPECT_EQ(messages, (QStringList{empty.arg("Geotag.log"), empty.arg("mkshort4.csv"), empty.arg("mkshort4.log")}));
}

// A converted log that comes out empty says why in GPSBabel's own words, without its advice on its
// command line. Before, a log without dates ("No date found within track (all points dropped)!")
// or with damaged records gave only "Found no useable data in file …".
TEST_F(TrackImportTest, AnEmptyConversionSaysWhyInGPSBabelsWords)
{
    QByteArray badSums;
    for (int i = 0; i < 5; ++i)
        badSums += QStringLiteral("$GPRMC,1235%1,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*00\r\n")
                       .arg(i, 2, 10, QLatin1Char('0')).toLatin1();
    const struct
    {
        const char *name;
        QByteArray content;
        const char *said;
    } cases[] = {
        {"no dates.nmea",
         "$GPGGA,123500,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4F\r\n"
         "$GPGGA,123501,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4E\r\n",
         "nmea: No date found within track (all points dropped)!"},
        {"bad sums.nmea", badSums,
         "Invalid NMEA checksum. Computed 0x62 but found 0x00. Ignoring sentence.\n"
         "Invalid NMEA checksum. Computed 0x63 but found 0x00. Ignoring sentence.\n"
         "Invalid NMEA checksum. Computed 0x60 but found 0x00. Ignoring sentence.\n"
         "(and 2 more lines)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ImportResult result = import({writeFile(dir.filePath(QString::fromUtf8(c.name)), c.content)});
        ASSERT_EQ(result.errors.size(), 1);
        EXPECT_EQ(result.errors.first().message(), QStringLiteral("File contains neither track logs nor waypoints"));
        EXPECT_EQ(result.errors.first().detail(),
                  QStringLiteral("Found no usable data in file \u201c%1\u201d. GPSBabel says: %2")
                      .arg(QString::fromUtf8(c.name), QString::fromUtf8(c.said)));
    }
}

// A chosen folder with no log in it, also one named like a log ("dir.gpx"), ended the import
// without a word: it is named now. A folder with a log in it is not.
TEST_F(TrackImportTest, ChosenFoldersWithoutALogAreNamed)
{
    const QString named = dir.filePath(QStringLiteral("dir.gpx"));
    const QString notes = dir.filePath(QStringLiteral("notes [1]"));
    const QString trip = dir.filePath(QStringLiteral("trip"));
    for (const QString &folder : {named, notes, trip})
        ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(notes + QStringLiteral("/read me.odt"), "nothing here\n");
    writeFile(trip + QStringLiteral("/ride.gpx"), readAll(sample(QStringLiteral("garminconnect.gpx"))));
    const struct {
        QStringList paths;
        QStringList messages;
    } cases[] = {
        {{named}, {QStringLiteral("1 folder had nothing to load | The folder \u201c" "dir.gpx\u201d holds no track log that Zemlograf reads.")}},
        {{named, trip, notes},
         {QStringLiteral("2 folders had nothing to load | The folders \u201c" "dir.gpx\u201d, \u201cnotes [1]\u201d hold no track log that "
                         "Zemlograf reads.")}},
        {{trip}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths.join(", ").toStdString());
        const ImportResult result = import(c.paths);
        QStringList messages;
        for (const ZMSheetError &error : result.errors)
            messages << error.message() + QStringLiteral(" | ") + error.detail();
        EXPECT_EQ(messages, c.messages);
    }
}

// Files the import does not take used to be skipped without a word, dropped with others or
// chosen alone: one message names them and says why. Photos among them are offered instead.
TEST_F(TrackImportTest, FilesNotTakenAreNamedInOneMessage)
{
    const QString nmea = writeFile(dir.filePath(QStringLiteral("drive.nmea")), readAll(sample(QStringLiteral("track.nmea"))));
    const QString xml = writeFile(dir.filePath(QStringLiteral("export.xml")), "<trips/>\n");
    const QString igc = writeFile(dir.filePath(QStringLiteral("flight.igc")), "AXXX001\nHFDTE160526\n");
    const QString plt = writeFile(dir.filePath(QStringLiteral("walk.plt")), "OziExplorer Track Point File Version 2.1\n");
    const ImportResult together = import({xml, nmea, igc, plt});
    EXPECT_EQ(together.files.size(), 1);
    ASSERT_EQ(together.errors.size(), 1);
    EXPECT_EQ(together.errors.first().message(), QStringLiteral("3 files were not loaded"));
    EXPECT_TRUE(together.errors.first().detail().startsWith(
        QStringLiteral("\u201c" "export.xml\u201d, \u201c" "flight.igc\u201d, \u201cwalk.plt\u201d are neither photos or videos nor "
                       "track logs that Zemlograf reads (.")))
        << together.errors.first().detail().toStdString();
    EXPECT_TRUE(together.errors.first().detail().contains(QStringLiteral(".nmea")));

    const ImportResult alone = import({igc});
    EXPECT_TRUE(alone.files.isEmpty());
    ASSERT_EQ(alone.errors.size(), 1);
    EXPECT_EQ(alone.errors.first().message(), QStringLiteral("1 file was not loaded"));
    EXPECT_TRUE(alone.errors.first().detail().startsWith(QStringLiteral("\u201c" "flight.igc\u201d is neither a photo")));
}

// A named pipe with a log's name among the chosen logs froze the window for good: the format
// check opened it on the main thread and waited for a writer ("Converting 2 track logs", Cancel
// did nothing). Now it is refused at once, by name, inside a chosen folder and chosen itself,
// and the real logs beside it load. Each pipe's watchdog lets a waiting reader go after a while,
// so the old behaviour fails the test instead of hanging it.
TEST_F(TrackImportTest, NamedPipesAmongTheLogsAreRefusedByNameWithoutWaiting)
{
    const QString trip = dir.filePath(QStringLiteral("trip"));
    ASSERT_TRUE(QDir().mkpath(trip));
    writeFile(trip + QStringLiteral("/ride.gpx"), readAll(sample(QStringLiteral("garminconnect.gpx"))));
    struct Case
    {
        const char *name;
        bool inFolder; // else chosen itself
    };
    const Case cases[] = {{"pipe.txt", true}, {"pipe.csv", true}, {"pipe.bin", true}, {"pipe.gpx", true},
                          {"pipe [1] %2.nmea", false}, {"pipe.gpx", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.inFolder ? " in the folder" : " chosen"));
        const QString folder = c.inFolder ? trip : dir.filePath(QStringLiteral("chosen"));
        ASSERT_TRUE(QDir().mkpath(folder));
        zmtest::NamedPipe pipe(folder + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(pipe.made());
        const ImportResult result = import(c.inFolder ? QStringList{trip} : QStringList{pipe.path()});
        EXPECT_FALSE(pipe.readerWasStuck()) << "a reader waited on the named pipe";
        QStringList messages;
        for (const ZMSheetError &error : result.errors)
            messages << error.message() + QStringLiteral(" | ") + error.detail();
        EXPECT_EQ(messages, QStringList{QStringLiteral("Failed to load track log | \u201c%1\u201d is a named pipe, not a regular file")
                                            .arg(pipe.path())});
        EXPECT_EQ(result.files.size(), c.inFolder ? 1 : 0);
        for (GPXFile *file : result.files)
            EXPECT_EQ(file->fileName(), QStringLiteral("ride.gpx"));
    }
}

// A FIT log with compressed timestamps, which GPSBabel 1.8.0 reads up to 31 s off (it adds the
// five bits to the last full time): the imported points have the times the file means. When the
// times cannot be told (a compressed timestamp before any full one), the user is told.
TEST_F(TrackImportTest, FITLogsWithCompressedTimestampsKeepTheirTimes)
{
    using namespace fittest;
    constexpr qint64 t0 = 1000000013;
    const QList<Record> records = {{t0, 46.0, 7.0},          {t0 + 10, 46.001, 7.0, true}, {t0 + 20, 46.002, 7.0, true},
                                   {t0 + 30, 46.003, 7.0, true}, {t0 + 100, 46.01, 7.0},   {t0 + 107, 46.011, 7.0, true},
                                   {t0 + 121, 46.012, 7.0, true}};
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("ride.fit")), makeFIT(records))});
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 1);
    QList<Point> points = trackPoints(result.files.first());
    std::sort(points.begin(), points.end(), byTime);
    ASSERT_EQ(points.size(), records.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(points[i].time, utcOf(records[i].time));
        EXPECT_NEAR(points[i].latitude, records[i].latitude, 1e-7);
    }

    const QList<Record> early = {{t0 + 5, 46.0, 7.0, true}, {t0 + 10, 46.001, 7.0}, {t0 + 20, 46.002, 7.0, true}};
    const ImportResult unreliable = import({writeFile(dir.filePath(QStringLiteral("early.fit")), makeFIT(early))});
    EXPECT_EQ(unreliable.files.size(), 1);
    ASSERT_EQ(unreliable.errors.size(), 1);
    EXPECT_EQ(unreliable.errors.first().message(), QStringLiteral("The times of early.fit are unreliable"));
    EXPECT_TRUE(unreliable.errors.first().detail().contains(QStringLiteral("31 seconds")));
}

TEST_F(TrackImportTest, MissingGPSBabelFormatsAreNamed)
{
    const ImportResult result = import({writeFile(dir.filePath(QStringLiteral("Records.json")), "{\"locations\":[]}"),
                                        writeFile(dir.filePath(QStringLiteral("trip.twl")), "x")});
    ASSERT_EQ(result.errors.size(), 2);
    QStringList details;
    for (const ZMSheetError &error : result.errors)
        details << error.detail();
    details.sort();
    EXPECT_TRUE(details[0].contains(QStringLiteral("googletakeout"))) << details[0].toStdString();
    EXPECT_TRUE(details[1].contains(QStringLiteral("naviguide"))) << details[1].toStdString();
}

TEST_F(TrackImportTest, CancelDuringManyConversionsEndsPromptlyAndLeavesNothing)
{
    const QByteArray nmea = readAll(sample(QStringLiteral("track.nmea")));
    QStringList paths;
    for (int i = 0; i < 50; ++i)
        paths << writeFile(dir.filePath(QStringLiteral("log%1.nmea").arg(i)), nmea);
    QList<std::shared_ptr<Operation>> pending;
    const ImportResult result = import(paths, [&](ZMNavigationSheetController *sheet) {
        waitFor([&] { return gpsbabelChildren() > 0; }, 10000);
        auto *page = qobject_cast<ZMSheetProgressViewController *>(sheet->topSheetViewController());
        ASSERT_TRUE(page);
        pending = page->operationQueue()->operations();
        page->cancelButton()->click();
    });
    // The cancel reaches every conversion still running or waiting: none goes on after it.
    ASSERT_FALSE(pending.isEmpty());
    for (const std::shared_ptr<Operation> &operation : std::as_const(pending))
        EXPECT_TRUE(operation->isCancelled());
    EXPECT_EQ(result.returnCode, 0);
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_EQ(count<GPXFile>(), 0);
    EXPECT_EQ(count<TrackLog>(), 0);
    settle(200);
    EXPECT_TRUE(waitFor([] { return gpsbabelChildren() == 0; }, zmtest::kEventWaitMs));
}

TEST_F(TrackImportTest, FollowupIsChosenByTheCameraSheetAndTheConfiguration)
{
    const QString path = sample(QStringLiteral("garminconnect.gpx"));
    Configuration *configuration = Configuration::configurationInContext(context());
    ASSERT_TRUE(configuration);

    // Not set up: the track-geocoding settings follow with the keys.
    QPointer<TrackGeocodePage> geocode;
    ZMGeotagSheetFactory::setTrackGeocodeSheetMaker([&geocode] { return geocode = new TrackGeocodePage; });
    int runs = 0;
    ZMGeotagSheetFactory::setImageGeocodingSheetMaker([&runs] {
        ++runs;
        return new PlainPage;
    });
    configuration->setIsSetUpValue(false);
    import({path});
    ASSERT_TRUE(waitFor([&] { return geocode && geocode->isVisible(); }));
    EXPECT_TRUE(geocode->received.contains(QStringLiteral("ambientTemperature")));
    geocode->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);

    // Set up, automatic geocoding on: the geocoding run.
    configuration->setIsSetUpValue(true);
    configuration->setAutomaticGeocodingValue(true);
    import({path});
    EXPECT_TRUE(waitFor([&] { return runs == 1; }));
    // The stand-in page offers no Cancel, so Escape would leave it up: its sheet is ended here.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            if (ZMSheetController *sheet = ZMSheetController::controllerForWindow(dialog))
                sheet->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);

    // Automatic geocoding off: nothing follows.
    configuration->setAutomaticGeocodingValue(false);
    const ImportResult quiet = import({path});
    EXPECT_EQ(quiet.files.size(), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ZMProjectWindow::attachedSheet(projectWindow.window()), nullptr);

    // A camera set-up on the window takes the keys; nothing else follows.
    configuration->setIsSetUpValue(false);
    auto *camera = new CameraSetupPage;
    auto *cameraSheet = new ZMNavigationSheetController(projectWindow.sheetContext(), camera);
    cameraSheet->beginSheetWithCompletionHandler();
    settle(50);
    geocode = nullptr;
    import({path}); // started while the camera sheet is up, as its own import button does
    settle(100);
    EXPECT_EQ(camera->calls, 1);
    EXPECT_TRUE(camera->received.contains(QStringLiteral("ambientTemperature")));
    EXPECT_FALSE(geocode);
    camera->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);
}

// An import that brings no log with times offers no track-geocoding set-up: it used to show the
// set-up with every value off, and its OK set up the project, so that the next real import
// offered no set-up and geotagged without altitude.
TEST_F(TrackImportTest, NoSetUpFollowsAnImportWithoutTimedLogs)
{
    // The alert about logs without times is not what this is about.
    DefaultsScope warn{{{"gpxiiWarnForTrackLogWithoutTimestamps", true}}};
    Configuration *configuration = Configuration::configurationInContext(context());
    ASSERT_TRUE(configuration);
    configuration->setIsSetUpValue(false);
    QPointer<TrackGeocodePage> geocode;
    int offered = 0;
    ZMGeotagSheetFactory::setTrackGeocodeSheetMaker([&] {
        ++offered;
        return geocode = new TrackGeocodePage;
    });
    const QString empty = writeFile(dir.filePath(QStringLiteral("empty [1].gpx")), "<gpx version=\"1.1\"></gpx>");
    const QString timeless = writeFile(dir.filePath(QStringLiteral("no times & 100%.gpx")),
                                       "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\">\n<trk><trkseg>\n"
                                       "<trkpt lat=\"46.5\" lon=\"8.1\"><ele>500</ele></trkpt>\n"
                                       "<trkpt lat=\"46.6\" lon=\"8.2\"><ele>510</ele></trkpt>\n"
                                       "</trkseg></trk>\n</gpx>\n");
    for (const QString &path : {empty, timeless}) {
        import({path});
        settle(50);
        EXPECT_EQ(offered, 0) << path.toStdString();
        EXPECT_FALSE(configuration->isSetUpValue());
        EXPECT_EQ(ZMProjectWindow::attachedSheet(projectWindow.window()), nullptr);
    }

    // A camera set-up on the window is not handed the values of logs without times either.
    auto *camera = new CameraSetupPage;
    auto *cameraSheet = new ZMNavigationSheetController(projectWindow.sheetContext(), camera);
    cameraSheet->beginSheetWithCompletionHandler();
    settle(50);
    import({timeless});
    settle(100);
    EXPECT_EQ(camera->calls, 0);
    camera->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);

    // The next log with times offers the set-up, with its values.
    import({sample(QStringLiteral("garminconnect.gpx"))});
    ASSERT_TRUE(waitFor([&] { return geocode && geocode->isVisible(); }));
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(geocode->received.contains(QStringLiteral("ambientTemperature")));
    geocode->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);
}

// A track log without times beside one with times, and a project not set up: the alert comes
// first, over the import sheet, and the track-geocoding settings follow once it is closed.
// Before, the alert opened after the settings sheet and stood behind it.
TEST_F(TrackImportTest, TheMissingTimesAlertComesBeforeTheFollowupSheet)
{
    DefaultsScope warn{{{"gpxiiWarnForTrackLogWithoutTimestamps", false}}};
    const QString path = writeFile(dir.filePath(QStringLiteral("timeless & [1].gpx")),
                                   "<gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"47.0\" lon=\"8.0\"/>"
                                   "<trkpt lat=\"47.1\" lon=\"8.1\"/></trkseg></trk></gpx>");
    Configuration *configuration = Configuration::configurationInContext(context());
    ASSERT_TRUE(configuration);
    configuration->setIsSetUpValue(false);
    QPointer<TrackGeocodePage> geocode;
    ZMGeotagSheetFactory::setTrackGeocodeSheetMaker([&geocode] { return geocode = new TrackGeocodePage; });
    const auto noMaker = qScopeGuard([] { ZMGeotagSheetFactory::setTrackGeocodeSheetMaker({}); });

    int alerts = 0;
    bool followupWasOpen = false;
    bool alertInFront = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QMessageBox *alert = visibleMessageBox(ZMGPXImportSheetViewController::missingTimesAlertName)) {
            ++alerts;
            followupWasOpen = geocode && geocode->isVisible();
            // Nothing modal stands over it: the user can read and answer it.
            alertInFront = QApplication::activeModalWidget() == alert;
            alert->buttons().first()->click();
        }
    });
    answer.start();
    import({path, sample(QStringLiteral("garminconnect.gpx"))});
    ASSERT_TRUE(waitFor([&] { return geocode && geocode->isVisible(); }));
    EXPECT_EQ(alerts, 1);
    EXPECT_FALSE(followupWasOpen) << "the settings sheet was open before the alert";
    EXPECT_TRUE(alertInFront);
    geocode->dismissSheetWithReturnCode(ZMSheetController::Cancel);
    settle(50);
}

// A KML that GPSBabel wrote of a track draws an untimed "Path" beside it, one per segment: the
// import loads the timed track and the "Path" logs. The alert said that the imported logs lack
// timestamps, "required for automatic geocoding", although the timed track had loaded and
// geotagging works. Now, when some logs have times, it names the logs without and says the others
// can be used; when none has, it says what it said.
TEST_F(TrackImportTest, TheMissingTimesAlertNamesTheLogsWithoutTimes)
{
    DefaultsScope warn{{{"gpxiiWarnForTrackLogWithoutTimestamps", false}}};
    // Written by GPSBabel 1.8.0 ("-i gpx -o kml,track=1,points=0") from a GPX of one track, "Morning
    // walk", of two segments of two timed points each: a gx:Track with the times, and a "Path"
    // Placemark of two LineStrings without them.
    const QString kml = zmtest::sourcePath(QStringLiteral("tests/tracks/fixtures/track-with-path.kml"));
    const QString timeless = writeFile(dir.filePath(QStringLiteral("timeless.gpx")),
                                       "<gpx version=\"1.1\"><trk><trkseg><trkpt lat=\"47.0\" lon=\"8.0\"/>"
                                       "<trkpt lat=\"47.1\" lon=\"8.1\"/></trkseg></trk></gpx>");
    const QString partText =
        QStringLiteral("Imported logs lack timestamps, which are required for automatic geocoding and camera clock setup.");
    const struct
    {
        const char *name;
        QStringList paths;
        QString title, text;
    } cases[] = {
        {"a KML of a track and its paths",
         {kml},
         QStringLiteral("2 track logs are missing time information"),
         QStringLiteral("The track logs \u201cPath\u201d, \u201cPath\u201d have no timestamps, which are required for automatic "
                        "geocoding and camera clock setup. The other imported logs have times and can be used for geocoding.")},
        {"one log without times beside one with",
         {timeless, sample(QStringLiteral("garminconnect.gpx"))},
         QStringLiteral("1 track log is missing time information"),
         QStringLiteral("The track log \u201ctimeless #1\u201d has no timestamps, which are required for automatic geocoding "
                        "and camera clock setup. The other imported logs have times and can be used for geocoding.")},
        {"only logs without times", {timeless}, QStringLiteral("Track logs are missing time information"), partText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList alerts;
        QTimer answer;
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (QMessageBox *alert = visibleMessageBox(ZMGPXImportSheetViewController::missingTimesAlertName)) {
                alerts << alert->text() + QStringLiteral(" | ") + alert->informativeText();
                if (alerts.size() == 1)
                    saveScreenshot(alert, QStringLiteral("track-import-missing-times-%1").arg(&c - cases));
                alert->buttons().first()->click();
            }
        });
        answer.start();
        const ImportResult result = import(c.paths);
        answer.stop();
        EXPECT_TRUE(result.errors.isEmpty());
        EXPECT_EQ(alerts.join('\n').toStdString(), (c.title + QStringLiteral(" | ") + c.text).toStdString());
        settle(50);
    }

    // What the alert said of the KML's logs holds: the track has its times, the paths have none.
    QStringList logs;
    for (TrackLog *log : context()->fetch<TrackLog>(FetchRequest(TrackLog::entityName())))
        logs << QStringLiteral("%1 %2").arg(log->name(), log->beginDate().isValid() && log->endDate().isValid()
                                                             ? log->beginDate().toUTC().toString(Qt::ISODate) + QLatin1Char('/')
                                                                   + log->endDate().toUTC().toString(Qt::ISODate)
                                                             : QStringLiteral("untimed"));
    logs.sort();
    EXPECT_EQ(logs.count(QStringLiteral("Morning walk 2022-05-01T08:00:00Z/2022-05-01T08:03:00Z")), 1) << logs.join(", ").toStdString();
    EXPECT_EQ(logs.count(QStringLiteral("Path untimed")), 2) << logs.join(", ").toStdString();
}

// Several long GPX files at once: the progress page while they load (its picture), then one
// record per file with every point stored in time order and the file kept as it is.
TEST_F(TrackImportTest, LongGPXFilesLoadSideBySide)
{
    QStringList paths;
    QList<QByteArray> contents;
    for (int f = 0; f < 4; ++f) {
        QByteArray gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                         "<trk><name>Ride</name><trkseg>\n";
        for (int i = 0; i < 20000; ++i) {
            const QDateTime time = QDateTime(QDate(2022, 5, 1 + f), QTime(8, 0), Qt::UTC).addSecs(i);
            gpx += QStringLiteral("<trkpt lat=\"%1\" lon=\"%2\"><ele>%3</ele><time>%4</time></trkpt>\n")
                       .arg(46 + i * 1e-5, 0, 'f', 7)
                       .arg(7 + f * 0.1, 0, 'f', 7)
                       .arg(500 + i % 97)
                       .arg(time.toString(Qt::ISODate))
                       .toUtf8();
        }
        gpx += "</trkseg></trk>\n</gpx>\n";
        contents << gpx;
        paths << writeFile(dir.filePath(QStringLiteral("ride%1.gpx").arg(f)), gpx);
    }
    bool pictured = false;
    const ImportResult result = import(paths, [&](ZMNavigationSheetController *sheet) {
        ASSERT_TRUE(waitFor([&] { return sheet && qobject_cast<ZMGPXImportSheetViewController *>(sheet->topSheetViewController()); }, 20000));
        saveScreenshot(sheet->window(), QStringLiteral("gpx-import-sheet"));
        pictured = true;
    });
    EXPECT_TRUE(pictured);
    EXPECT_EQ(result.returnCode, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 4);
    for (int f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        GPXFile *file = named(result, QStringLiteral("ride%1.gpx").arg(f));
        ASSERT_TRUE(file);
        EXPECT_EQ(vk_zlibInflate(file->zipData()), contents[f]);
        // The segments hold the points the import decoded: the map draws them without decoding
        // the stored bytes again on the main thread.
        for (TrackLog *log : file->trackLogs())
            for (TrackSegment *segment : log->segments())
                EXPECT_TRUE(segment->pointsCache() && segment->pointsCache()->size() == 20000);
        const QList<Point> points = trackPoints(file);
        ASSERT_EQ(points.size(), 20000);
        EXPECT_EQ(points.first().time, QDateTime(QDate(2022, 5, 1 + f), QTime(8, 0), Qt::UTC));
        EXPECT_EQ(points.last().time, QDateTime(QDate(2022, 5, 1 + f), QTime(8, 0), Qt::UTC).addSecs(19999));
        EXPECT_DOUBLE_EQ(points.last().latitude, 46 + 19999 * 1e-5);
    }
}

// The loading page reads the files from the moment the track import page pushes it, while the
// push still fades it in: with the fade standing still, the import ends with its records, and the
// file was read with the push under way. Before, the reading began only once the fade had ended,
// 0.4 s into every import.
TEST_F(TrackImportTest, TheFilesAreReadWhileThePushStillFadesTheLoadingPageIn)
{
    ZMNavigationSheetController::setAnimatesPushes(true);
    zmsheettest::FrozenAnimations frozen;
    const QString path = writeFile(dir.filePath(QStringLiteral("ride.gpx")), timedGpx(50, "<name>Ride</name>"));
    QPointer<ZMNavigationSheetController> running;
    std::atomic<int> readDuringPush = -1;
    ZMGPXImportSheetViewController::setFileReadHookForTesting([&](const QString &) {
        performOnMainThreadWait(true, [&] { readDuringPush = running && running->formerTopSheetViewController() ? 1 : 0; });
    });
    const auto unhook = qScopeGuard([] { ZMGPXImportSheetViewController::setFileReadHookForTesting({}); });
    const ImportResult result = import({path}, [&](ZMNavigationSheetController *sheet) { running = sheet; });
    EXPECT_EQ(readDuringPush.load(), 1);
    EXPECT_EQ(result.returnCode, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    ASSERT_EQ(result.files.size(), 1);
    EXPECT_EQ(trackPoints(result.files.first()).size(), 50);
    EXPECT_EQ(document.undoManager()->groupingLevel(), 0);
}

// Stopped while the push still fades the loading page in, with its file read and not yet in the
// project: by the Cancel of the page being replaced (still shown), by the loading page's own
// Cancel, or by Escape on the sheet. The sheet ends with Cancel, nothing of the file stays in the
// project (an Escape used to end the sheet at once, and the records made after it escaped the
// rollback), and the loading page goes with its work.
TEST_F(TrackImportTest, StoppedWhileThePushFadesTheLoadingPageInLeavesNothing)
{
    ZMNavigationSheetController::setAnimatesPushes(true);
    zmsheettest::FrozenAnimations frozen;
    const QString path = writeFile(dir.filePath(QStringLiteral("ride.gpx")), timedGpx(200, "<name>Ride</name>"));
    writeFile(dir.filePath(QStringLiteral("ride.gpx")),
              readAll(path).replace("<trk>", "<wpt lat=\"46.5\" lon=\"7.5\"><name>Hut</name></wpt><trk>"));
    enum Stop { ReplacedPagesCancel, LoadingPagesCancel, Escape };
    for (Stop stop : {ReplacedPagesCancel, LoadingPagesCancel, Escape}) {
        SCOPED_TRACE(int(stop));
        std::atomic<bool> read = false, release = false;
        ZMGPXImportSheetViewController::setFileReadHookForTesting([&](const QString &) {
            read = true;
            while (!release.load())
                QThread::msleep(2);
        });
        const auto unhook = qScopeGuard([] { ZMGPXImportSheetViewController::setFileReadHookForTesting({}); });
        QPointer<ZMGPXImportSheetViewController> loading;
        const ImportResult result = import({path}, [&](ZMNavigationSheetController *sheet) {
            const auto go = qScopeGuard([&] { release = true; });
            ASSERT_TRUE(waitFor([&] { return read.load(); }, 20000));
            loading = qobject_cast<ZMGPXImportSheetViewController *>(sheet->topSheetViewController());
            ASSERT_TRUE(loading);
            auto *replaced = qobject_cast<ZMSheetProgressViewController *>(sheet->formerTopSheetViewController());
            ASSERT_TRUE(replaced); // the push is still under way
            if (stop == ReplacedPagesCancel)
                replaced->cancelButton()->click();
            else if (stop == LoadingPagesCancel)
                loading->cancelButton()->click();
            else
                sheet->window()->reject();
        });
        EXPECT_EQ(result.returnCode, 0);
        EXPECT_TRUE(result.errors.isEmpty());
        EXPECT_EQ(count<GPXFile>(), 0);
        EXPECT_EQ(count<TrackLog>(), 0);
        EXPECT_EQ(count<WayPoint>(), 0);
        EXPECT_EQ(document.undoManager()->groupingLevel(), 0);
        EXPECT_TRUE(waitFor([&] { return loading.isNull(); }, zmtest::kEventWaitMs));
    }
}
