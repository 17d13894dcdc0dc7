// The GPX export: the document against GPSBabel, our own reader and xmllint, GPX 1.1 child
// order, the time window over track logs and waypoints, and the sheets writing the file.
#include "MetadataExportFixture.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "export/ZMExportSavePanel.h"
#include "export/ZMGPXExportOperation.h"
#include "export/ZMGPXExportSheetViewController.h"
#include "export/ZMImageGPXExportSheetViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "platform/UserDefaults.h"
#include "ui/ZMNavigationSheetController.h"
#include "tracks/ZMGPXParser.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace zmsheettest;

namespace {

QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC).addSecs(minute * 60);
}

QVariantMap point(double latitude, double longitude, int minute, QVariantMap extra = {})
{
    extra.insert("latitude", latitude);
    extra.insert("longitude", longitude);
    if (minute >= 0)
        extra.insert("timestamp", at(minute));
    return extra;
}

// Element names of the children of `node` in order.
QStringList childNames(const VKXMLNodePtr &node)
{
    QStringList names;
    for (const VKXMLNodePtr &child : node->childElements())
        names.append(child->name());
    return names;
}

// GPX 1.1 order (with the 1.0 elements the export keeps where GPSBabel reads them).
void expectGPXOrder(const VKXMLNodePtr &node)
{
    static const QStringList order = {"ele", "time", "course", "speed", "name", "cmt", "desc", "url", "fix",
                                      "sat", "hdop", "vdop", "pdop", "extensions"};
    int last = -1;
    for (const QString &name : childNames(node)) {
        const int index = int(order.indexOf(name));
        ASSERT_GE(index, 0) << name.toStdString();
        EXPECT_GT(index, last) << childNames(node).join(' ').toStdString();
        last = index;
    }
    if (VKXMLNodePtr extensions = node->firstChildElement("extensions")) {
        VKXMLNodePtr tpt = extensions->firstChildElement("tpt:TrackPointExtension");
        ASSERT_TRUE(tpt);
        static const QStringList inner = {"tpt:atemp", "tpt:wtemp", "tpt:depth"};
        int lastInner = -1;
        for (const QString &name : childNames(tpt)) {
            EXPECT_GT(int(inner.indexOf(name)), lastInner) << name.toStdString();
            lastInner = int(inner.indexOf(name));
        }
    }
}

struct GPXProject
{
    ModelFixture model;
    QTemporaryDir dir;

    Image *photo(const QString &name, std::optional<std::pair<double, double>> position, int minute)
    {
        Image *image = model.context->insert<Image>();
        image->setName(name);
        image->setMasterPath(QStringLiteral("/photos/") + name);
        if (position) {
            image->setLatitude(position->first);
            image->setLongitude(position->second);
        }
        if (minute >= 0)
            image->setTimestamp(at(minute));
        return image;
    }

    // "IMG_1.jpg" at 47.5, 8.25, minute 10, with a value of every kind and a label XML cannot hold as
    // it is.
    Image *photoWithEveryValue(const QString &masterPath)
    {
        Image *image = photo("IMG_1.jpg", std::pair{47.5, 8.25}, 10);
        image->setLabel(QStringLiteral("Label <&>\"' ") + QChar(1) + QStringLiteral("end"));
        image->setLongLabel(QStringLiteral("Zürich 東京"));
        image->setAltitude(412.5);
        image->setSpeed(3.5);
        image->setHeading(270.0);
        image->setAmbientTemperature(21.5);
        image->setWaterDepth(2.0);
        image->setMasterPath(masterPath);
        return image;
    }

    TrackLog *track(const QString &name, qint64 index, const QList<QVariantList> &segments, bool dates = true)
    {
        auto *log = model.context->insert<TrackLog>();
        log->setName(name);
        log->setIndex(index);
        QDateTime begin, end;
        qint64 segmentIndex = 0;
        for (const QVariantList &points : segments) {
            auto *segment = model.context->insert<TrackSegment>();
            segment->setTrack(log);
            segment->setIndex(segmentIndex++);
            segment->setPoints(points);
            if (dates && !points.isEmpty()) {
                segment->setBeginDate(points.first().toMap().value("timestamp").toDateTime());
                segment->setEndDate(points.last().toMap().value("timestamp").toDateTime());
                if (!begin.isValid() || segment->beginDate() < begin)
                    begin = segment->beginDate();
                if (!end.isValid() || segment->endDate() > end)
                    end = segment->endDate();
            }
        }
        log->setBeginDate(begin);
        log->setEndDate(end);
        return log;
    }

    // The export, and the document its bytes read back as.
    struct Built
    {
        std::shared_ptr<const ZMGPXExportDocument> gpx;
        std::shared_ptr<VKXMLDocument> document;
        explicit operator bool() const { return gpx && document; }
        VKXMLDocument *operator->() const { return document.get(); }
    };

    Built build(const QList<Image *> &photos, const ZMGPXExportSettings &settings)
    {
        Error error;
        Built built;
        built.gpx = ZMGPXExportOperation::gpxForImageArray(photos, settings, model.context.get(), &error);
        EXPECT_TRUE(built.gpx) << error.description().toStdString();
        if (built.gpx)
            built.document = VKXMLDocument::parse(built.gpx->toByteArray(), &error);
        EXPECT_TRUE(built.document) << error.description().toStdString();
        return built;
    }

    QString write(const Built &built, const QString &name = "out.gpx")
    {
        const QString path = dir.filePath(name);
        QString error;
        EXPECT_TRUE(ZMImageGPXExportSheetViewController::writeDocument(*built.gpx, path, &error)) << error.toStdString();
        return path;
    }
};

QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace

TEST(ZMGPXExport, DocumentReadsBackEverywhereInGPXOrder)
{
    GPXProject p;
    Image *first = p.photoWithEveryValue(QStringLiteral("~/Pictures/My Trip/IMG_1.jpg"));
    Image *second = p.photo("IMG_2.jpg", std::pair{47.6, 8.3}, 20);
    Image *unplaced = p.photo("IMG_3.jpg", std::nullopt, 30);
    p.track("Morning", 1,
            {{point(47.4, 8.1, 0, {{"altitude", 400.0}, {"ambientTemperature", 18.0}, {"waterDepth", 1.5},
                                   {"hdop", 1.2}, {"sat", 7}, {"fix", "3d"}, {"name", "p0"}, {"cmt", "c"}, {"desc", "d"}}),
              point(47.45, 8.15, 15, {{"speed", 2.0}, {"heading", 90.0}}), point(47.5, 8.2, 25)}});
    auto *waypoint = p.model.context->insert<WayPoint>();
    waypoint->setName(QStringLiteral("Hut"));
    waypoint->setLatitude(47.55);
    waypoint->setLongitude(8.22);
    waypoint->setTimestamp(at(12));

    ZMGPXExportSettings settings;
    settings.waypointNameAttribute = 1;
    settings.generateWaypoints = true;
    settings.generateTrackLog = true;
    settings.includeTrackLog = true;
    settings.includeWaypoints = true;
    settings.prefixMinutes = 15;
    settings.suffixMinutes = 15;
    auto document = p.build({first, second, unplaced}, settings);
    ASSERT_TRUE(document);
    VKXMLNodePtr root = document->rootElement();
    EXPECT_TRUE(root->attribute("creator").startsWith("Zemlograf "));
    for (const VKXMLNodePtr &wpt : root->childElements("wpt"))
        expectGPXOrder(wpt);
    for (const VKXMLNodePtr &trk : root->childElements("trk"))
        for (const VKXMLNodePtr &seg : trk->childElements("trkseg"))
            for (const VKXMLNodePtr &pt : seg->childElements("trkpt"))
                expectGPXOrder(pt);
    ASSERT_EQ(root->childElements("wpt").size(), 3); // two photos, one project waypoint
    ASSERT_EQ(root->childElements("trk").size(), 2);
    VKXMLNodePtr metadata = root->firstChildElement("metadata");
    EXPECT_EQ(metadata->firstChildElement("time")->stringValue(), "2024-06-01T09:55:00Z"); // window start
    VKXMLNodePtr bounds = metadata->firstChildElement("bounds");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->attribute("minlat"), "47.40000000000000");
    EXPECT_EQ(bounds->attribute("maxlon"), "8.30000000000000");
    VKXMLNodePtr photoPoint = root->childElements("trk").first()->firstChildElement("trkseg")->firstChildElement("trkpt");
    EXPECT_EQ(photoPoint->firstChildElement("url")->stringValue(),
              QUrl::fromLocalFile(QDir::homePath() + "/Pictures/My Trip/IMG_1.jpg").toString(QUrl::FullyEncoded));
    EXPECT_TRUE(photoPoint->firstChildElement("url")->stringValue().contains("%20"));

    const QString path = p.write(document);
    const QByteArray bytes = zmtest::fileBytes(path);
    EXPECT_FALSE(bytes.contains('\x01'));
    EXPECT_TRUE(bytes.contains("TrackPointExtension"));

    if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
        int status = -1;
        const QString output = run("xmllint", {"--noout", path}, &status);
        EXPECT_EQ(status, 0) << output.toStdString();
    }

    ZMGPXParser parser(QUrl::fromLocalFile(path));
    ASSERT_TRUE(parser.parseGPXFile()) << parser.parseError().description().toStdString();
    const QVariantList waypoints = parser.waypointProperties();
    ASSERT_EQ(waypoints.size(), 3);
    EXPECT_EQ(waypoints[0].toMap().value("baseName").toString(), "IMG_1.jpg");
    EXPECT_EQ(waypoints[0].toMap().value("cmt").toString(), QStringLiteral("Label <&>\"' end"));
    EXPECT_NEAR(waypoints[0].toMap().value("altitude").toDouble(), 412.5, 1e-9);
    const QVariantList tracks = parser.trackProperties();
    ASSERT_EQ(tracks.size(), 2);
    const QVariantMap photoTrackPoint =
        tracks[0].toMap().value("segments").toList().first().toMap().value("points").toList().first().toMap();
    EXPECT_NEAR(photoTrackPoint.value("ambientTemperature").toDouble(), 21.5, 1e-9);
    EXPECT_NEAR(photoTrackPoint.value("waterDepth").toDouble(), 2.0, 1e-9);
    EXPECT_NEAR(photoTrackPoint.value("speed").toDouble(), 3.5, 1e-9);
    const QVariantMap logPoint =
        tracks[1].toMap().value("segments").toList().first().toMap().value("points").toList().first().toMap();
    EXPECT_NEAR(logPoint.value("ambientTemperature").toDouble(), 18.0, 1e-9);
    EXPECT_NEAR(logPoint.value("waterDepth").toDouble(), 1.5, 1e-9);
    EXPECT_EQ(logPoint.value("sat").toInt(), 7);

    if (!QStandardPaths::findExecutable("gpsbabel").isEmpty()) {
        int status = -1;
        // As the export is usually read: the waypoints.
        const QString csv = run("gpsbabel", {"-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"}, &status);
        EXPECT_EQ(status, 0) << csv.toStdString();
        const QStringList lines = csv.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << csv.toStdString(); // a header and three waypoints
        EXPECT_TRUE(csv.contains("47.500000")) << csv.toStdString();
        EXPECT_TRUE(csv.contains("Hut"));
        // The tracks: speed and course of the GPX 1.0 elements come through.
        const QString tracks = run("gpsbabel", {"-t", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"}, &status);
        EXPECT_EQ(status, 0) << tracks.toStdString();
        const QStringList trackLines = tracks.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(trackLines.size(), 6) << tracks.toStdString(); // 2 photo points, 3 log points
        EXPECT_TRUE(trackLines.first().contains("Speed") && trackLines.first().contains("Course"))
            << trackLines.first().toStdString();
    }
}

TEST(ZMGPXExport, TimeWindowOverSegmentsAndWaypoints)
{
    GPXProject p;
    Image *photo = p.photo("IMG.jpg", std::pair{1.0, 2.0}, 100);
    // Before the window (minutes 0..30, window 90..110): only its last point.
    p.track("Early", 1, {{point(1, 1, 0), point(1, 1, 10), point(1, 1, 30)}});
    // Across the window: one point on each side of it.
    p.track("Across", 2, {{point(2, 2, 60), point(2, 2, 80), point(2, 2, 95), point(2, 2, 105), point(2, 2, 120),
                           point(2, 2, 150)}});
    // Without dates: every point.
    p.track("Undated", 3, {{point(3, 3, 0), point(3, 3, 500)}}, false);
    auto *timeless = p.model.context->insert<WayPoint>();
    timeless->setName(QStringLiteral("Always"));
    auto *far = p.model.context->insert<WayPoint>();
    far->setName(QStringLiteral("Far"));
    far->setTimestamp(at(500));

    ZMGPXExportSettings settings;
    settings.generateWaypoints = false;
    settings.includeTrackLog = true;
    settings.includeWaypoints = true;
    settings.prefixMinutes = 10;
    settings.suffixMinutes = 10;
    auto document = p.build({photo}, settings);
    ASSERT_TRUE(document);
    QMap<QString, int> counts;
    for (const VKXMLNodePtr &trk : document->rootElement()->childElements("trk"))
        counts[trk->firstChildElement("name")->stringValue()] =
            int(trk->firstChildElement("trkseg")->childElements("trkpt").size());
    // "Early" overlaps nothing: its dates lie before the window, so it is not included at all.
    EXPECT_FALSE(counts.contains("Early"));
    EXPECT_EQ(counts.value("Across"), 4); // 80, 95, 105, 120
    EXPECT_EQ(counts.value("Undated"), 2);
    QStringList names;
    for (const VKXMLNodePtr &wpt : document->rootElement()->childElements("wpt"))
        names.append(wpt->firstChildElement("name")->stringValue());
    EXPECT_EQ(names, QStringList{"Always"});
    EXPECT_TRUE(document->rootElement()->childElements("wpt").first()->firstChildElement("time") == nullptr);

    // A segment whose points all lie before the window's start, in a log that reaches into it.
    GPXProject q;
    Image *later = q.photo("IMG.jpg", std::pair{1.0, 2.0}, 100);
    TrackLog *log = q.track("Split", 1, {{point(1, 1, 0), point(1, 1, 10), point(1, 1, 30)}, {point(1, 1, 95)}});
    log->setEndDate(at(95));
    auto segmentsDocument = q.build({later}, settings);
    const QList<VKXMLNodePtr> segments =
        segmentsDocument->rootElement()->firstChildElement("trk")->childElements("trkseg");
    ASSERT_EQ(segments.size(), 1); // the first segment ends before the window and is not fetched
}

TEST(ZMGPXExport, NoTimestampsAndOnlyTheGeneratedTrack)
{
    GPXProject p;
    Image *a = p.photo("A.jpg", std::pair{1.0, 2.0}, -1);
    Image *b = p.photo("B.jpg", std::pair{1.5, 2.5}, -1);
    p.track("Log", 1, {{point(1, 1, 0)}});
    ZMGPXExportSettings settings;
    settings.generateWaypoints = true;
    settings.generateTrackLog = true;
    settings.includeTrackLog = true;
    settings.includeWaypoints = true;
    auto document = p.build({a, b}, settings);
    ASSERT_TRUE(document);
    VKXMLNodePtr root = document->rootElement();
    EXPECT_EQ(root->childElements("trk").size(), 1); // the generated one only
    EXPECT_FALSE(root->firstChildElement("metadata")->firstChildElement("time"));
    // Before: a photo waypoint without a time got an empty "time" element.
    for (const VKXMLNodePtr &wpt : root->childElements("wpt"))
        EXPECT_FALSE(wpt->firstChildElement("time"));

    settings.generateWaypoints = false;
    auto trackOnly = p.build({a, b}, settings);
    EXPECT_FALSE(trackOnly->rootElement()->firstChildElement("metadata")->firstChildElement("bounds"));
    EXPECT_EQ(trackOnly->rootElement()->firstChildElement("trk")->firstChildElement("trkseg")->childElements("trkpt").size(), 2);

    // Name attribute 0 with an empty label: the name, and an empty "cmt".
    a->setLabel(QString(""));
    settings.generateWaypoints = true;
    settings.generateTrackLog = false;
    auto named = p.build({a}, settings);
    VKXMLNodePtr wpt = named->rootElement()->firstChildElement("wpt");
    EXPECT_EQ(wpt->firstChildElement("name")->stringValue(), "A.jpg");
    ASSERT_TRUE(wpt->firstChildElement("cmt"));
    EXPECT_EQ(wpt->firstChildElement("cmt")->stringValue(), "");
}

namespace {

// The logs of a sample file as the GPX import stores them.
QList<TrackLog *> importedLogs(GPXProject &p, const QString &sample)
{
    ZMGPXParser parser(QUrl::fromLocalFile(zmtest::testDataPath(sample)));
    EXPECT_TRUE(parser.parseGPXFile()) << sample.toStdString();
    QList<TrackLog *> logs;
    for (const QVariant &track : parser.trackPropertiesForStore())
        logs.append(TrackLog::trackLogFromProperties(track.toMap(), p.model.context.get()));
    for (qsizetype i = 0; i < logs.size(); ++i)
        logs[i]->setIndex(i + 1);
    return logs;
}

// The export's bytes, with the program's version (in "creator") written as @VERSION@.
QByteArray exportBytes(GPXProject &p, const QList<Image *> &photos, const ZMGPXExportSettings &settings)
{
    QByteArray bytes = zmtest::fileBytes(p.write(p.build(photos, settings)));
    return bytes.replace("creator=\"Zemlograf " + QCoreApplication::applicationVersion().toUtf8() + '"',
                         "creator=\"Zemlograf @VERSION@\"");
}

} // namespace

// Exports of sample logs and of every kind of value, byte for byte as the export has written them
// since its first release (files written by the export that built a whole document in memory).
TEST(ZMGPXExport, FilesKeepTheirBytes)
{
    struct Case
    {
        const char *name;
        std::function<QList<Image *>(GPXProject &)> make;
        ZMGPXExportSettings settings;
    };
    ZMGPXExportSettings everything;
    everything.waypointNameAttribute = 1;
    everything.generateTrackLog = true;
    everything.includeTrackLog = true;
    everything.includeWaypoints = true;
    everything.prefixMinutes = 15;
    everything.suffixMinutes = 15;
    const QList<Case> cases = {
        {"values",
         [](GPXProject &p) {
             Image *first = p.photoWithEveryValue(QStringLiteral("/Pictures/My Trip/IMG_1.jpg"));
             Image *second = p.photo("IMG_2.jpg", std::pair{47.6, 8.3}, 20);
             second->setLabel(QString(""));
             Image *unplaced = p.photo("IMG_3.jpg", std::nullopt, 30);
             p.track("Morning", 1,
                     {{point(47.4, 8.1, 0,
                             {{"altitude", 400.0}, {"ambientTemperature", 18.0}, {"waterTemperature", 11.25},
                              {"waterDepth", 1.5}, {"hdop", 1.2}, {"vdop", 2.5}, {"pdop", 3.0}, {"sat", 7},
                              {"fix", "3d"}, {"name", "p0 <&>"}, {"cmt", "c"}, {"desc", QString("d") + QChar(2)}}),
                       point(47.45, 8.15, 15, {{"speed", 2.0}, {"heading", 90.0}}), point(47.46, 8.16, -1),
                       point(47.5, 8.2, 25)},
                      {},
                      {point(-33.5, -70.25, 30, {{"altitude", -12.0}})}});
             p.track("", 2, {{point(47.3, 8.0, 5)}});
             auto *hut = p.model.context->insert<WayPoint>();
             hut->setName(QStringLiteral("Hut"));
             hut->setLatitude(47.55);
             hut->setLongitude(8.22);
             hut->setTimestamp(at(12));
             auto *nowhere = p.model.context->insert<WayPoint>();
             nowhere->setName(QStringLiteral("Nowhere"));
             return QList<Image *>{first, second, unplaced};
         },
         everything},
        {"samples",
         [](GPXProject &p) {
             QList<Image *> photos;
             for (const char *sample : {"tracks/garminconnect.gpx", "tracks/gpx_garmin_extensions.gpx"})
                 for (TrackLog *log : importedLogs(p, sample)) {
                     photos.append(p.photo(log->name() + ".jpg", std::pair{10.0, 20.0}, -1));
                     photos.last()->setTimestamp(log->beginDate());
                     photos.append(p.photo(log->name() + "-end.jpg", std::nullopt, -1));
                     photos.last()->setTimestamp(log->endDate());
                 }
             return photos;
         },
         everything},
        {"untimed",
         [](GPXProject &p) {
             p.track("Log", 1, {{point(1, 1, 0)}});
             return QList<Image *>{p.photo("A.jpg", std::pair{1.0, 2.0}, -1), p.photo("B.jpg", std::pair{1.5, 2.5}, -1)};
         },
         everything},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GPXProject p;
        const QList<Image *> photos = c.make(p);
        const QByteArray bytes = exportBytes(p, photos, c.settings);
        const QString golden = zmtest::sourcePath(QStringLiteral("tests/export/fixtures/gpx-%1.gpx").arg(c.name));
        EXPECT_EQ(bytes, zmtest::fileBytes(golden)) << golden.toStdString();
    }
}

TEST(ZMGPXExport, SheetsWriteTheFileAndAFailedWriteKeepsTheOldOne)
{
    Project project;
    QTemporaryDir dir;
    Image *image = project.model.context->insert<Image>();
    image->setName(QStringLiteral("IMG.jpg"));
    image->setLatitude(10.0);
    image->setLongitude(20.0);
    image->setTimestamp(at(0));

    // The settings page: header, stored settings, the save dialog, the worker.
    DefaultsScope defaults({{"gpxeGenerateWaypoints", true}, {"gpxeGenerateTrackLog", true}, {"gpxePrefixMinutes", 5}});
    const QString target = dir.filePath("export.gpx");
    ZMExportSavePanel::setChooser([&](QWidget *, const QStringList &filters, std::function<void(QString)> done) {
        EXPECT_EQ(filters, QStringList{"GPX files (*.gpx)"});
        done(target);
    });
    auto *page = new ZMGPXExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    int code = -1;
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) { code = c; });
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->headerMessage(), "Export 1 geocoded photo to GPX");
    EXPECT_EQ(ZMGPXExportSheetViewController::headerMessageForCount(3), "Export 3 geocoded photos to GPX");
    EXPECT_EQ(ZMGPXExportSheetViewController::headerMessageForCount(0), "No geocoded photos to export");
    EXPECT_EQ(page->settings().prefixMinutes, 5);
    saveScreenshot(sheet->window(), QStringLiteral("gpx-export-settings"));
    page->okSheet();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }, 30000));
    ZMExportSavePanel::setChooser({});
    EXPECT_EQ(code, 1);
    const QByteArray written = zmtest::fileBytes(target);
    EXPECT_TRUE(written.contains("<wpt lat=\"10.00000000000000\" lon=\"20.00000000000000\">")) << written.toStdString();
    EXPECT_EQ(UserDefaults::standard()->integerForKey("gpxePrefixMinutes"), 5);

    // Before: the file was written in place, so a failed write (here a full disk) destroyed the
    // old export.
    TmpfsMount volume(dir.filePath("full"), "size=64k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString old = volume.path + "/old.gpx";
    ASSERT_TRUE(zmtest::writeFileBytes(old, "old"));
    volume.fill();
    auto document = ZMGPXExportOperation::gpxForImageArray({image}, {}, project.model.context.get(), nullptr);
    ASSERT_TRUE(document);
    QString error;
    EXPECT_FALSE(ZMImageGPXExportSheetViewController::writeDocument(*document, old, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(zmtest::fileBytes(old), QByteArray("old"));
}

// A long log is written point by point as the file is written: a stop or a full disk midway
// leaves the old file as it was and no part of the new one beside it.
TEST(ZMGPXExport, AStoppedOrFailedWriteMidwayKeepsTheOldFile)
{
    GPXProject p;
    QVariantList points;
    for (int i = 0; i < 20000; ++i)
        points.append(QVariantMap{{"latitude", 46.0 + i * 1e-5}, {"longitude", 7.0}, {"altitude", 500.0},
                                  {"timestamp", at(0).addSecs(i)}});
    p.track("Long", 1, {points});
    Image *first = p.photo("A.jpg", std::pair{46.0, 7.0}, 0);
    Image *last = p.photo("B.jpg", std::pair{46.2, 7.0}, -1);
    last->setTimestamp(at(0).addSecs(19999));
    ZMGPXExportSettings settings;
    settings.includeTrackLog = true;
    Error error;
    const auto gpx = ZMGPXExportOperation::gpxForImageArray({first, last}, settings, p.model.context.get(), &error);
    ASSERT_TRUE(gpx) << error.description().toStdString();
    ASSERT_GT(gpx->toByteArray().size(), 2 * 1024 * 1024); // far more than the full volume holds

    TmpfsMount volume(p.dir.filePath("full"), "size=1m");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString old = volume.path + "/old.gpx";
    ASSERT_TRUE(zmtest::writeFileBytes(old, "old"));

    struct Case
    {
        const char *name;
        std::function<bool()> stopped;
        bool reported;
    };
    int asked = 0;
    const QList<Case> cases = {
        {"stopped after some points", [&] { return ++asked > 2; }, false},
        {"the disk fills", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString message;
        EXPECT_FALSE(ZMImageGPXExportSheetViewController::writeDocument(*gpx, old, &message, c.stopped));
        EXPECT_EQ(!message.isEmpty(), c.reported) << message.toStdString();
        EXPECT_EQ(zmtest::fileBytes(old), QByteArray("old"));
        EXPECT_EQ(QDir(volume.path).entryList(QDir::Files | QDir::Hidden), QStringList{"old.gpx"});
    }
    EXPECT_GT(asked, 2);
}
