// The GPX export: the document against GPSBabel and xmllint, GPX 1.1 child order, the time window
// over track logs and waypoints, the bytes written, and the sheets writing the file (the read-back
// by our own GPX import is tested with the application).
#include "GPXExportFixture.h"
#include "TypedMinutesCases.h"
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

#include <QApplication>
#include <QClipboard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace gpxexporttest;
using namespace zmsheettest;

TEST(ZMGPXExport, DocumentReadsBackEverywhereInGPXOrder)
{
    GPXProject p;
    auto document = exportOfEveryKind(p);
    ASSERT_TRUE(document);
    VKXMLNodePtr root = document->rootElement();
    EXPECT_TRUE(root->attribute("creator").startsWith("Zemlograf "));
    // Before: "course", "speed" and "url" of GPX 1.0 in the points and a "name" in each log's
    // segment, which GPX 1.1 readers that check the schema refuse.
    EXPECT_EQ(root->attribute("xmlns:gpxtpx"), "http://www.garmin.com/xmlschemas/TrackPointExtension/v2");
    // And the project's waypoint after the tracks, where GPX 1.1 has none.
    const QStringList rootOrder{"metadata", "wpt", "rte", "trk", "extensions"};
    qsizetype lastRoot = -1;
    for (const QString &name : childNames(root)) {
        EXPECT_GE(rootOrder.indexOf(name), lastRoot) << childNames(root).join(' ').toStdString();
        lastRoot = rootOrder.indexOf(name);
    }
    for (const VKXMLNodePtr &wpt : root->childElements("wpt"))
        expectGPXOrder(wpt);
    for (const VKXMLNodePtr &trk : root->childElements("trk"))
        expectGPXTrack(trk);
    ASSERT_EQ(root->childElements("wpt").size(), 3); // two photos, one project waypoint
    ASSERT_EQ(root->childElements("trk").size(), 2);
    VKXMLNodePtr metadata = root->firstChildElement("metadata");
    EXPECT_EQ(metadata->firstChildElement("time")->stringValue(), "2024-06-01T09:55:00Z"); // window start
    VKXMLNodePtr bounds = metadata->firstChildElement("bounds");
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->attribute("minlat"), "47.40000000000000");
    EXPECT_EQ(bounds->attribute("maxlon"), "8.30000000000000");
    VKXMLNodePtr photoPoint = root->childElements("trk").first()->firstChildElement("trkseg")->firstChildElement("trkpt");
    EXPECT_EQ(photoPoint->firstChildElement("link")->attribute("href"),
              QUrl::fromLocalFile(QDir::homePath() + "/Pictures/My Trip/IMG_1.jpg").toString(QUrl::FullyEncoded));
    EXPECT_TRUE(photoPoint->firstChildElement("link")->attribute("href").contains("%20"));
    VKXMLNodePtr extension = photoPoint->firstChildElement("extensions")->firstChildElement("gpxtpx:TrackPointExtension");
    EXPECT_EQ(childNames(extension), (QStringList{"gpxtpx:atemp", "gpxtpx:depth", "gpxtpx:speed", "gpxtpx:course"}));
    EXPECT_EQ(extension->firstChildElement("gpxtpx:speed")->stringValue(), "3.50000000000000");
    EXPECT_EQ(extension->firstChildElement("gpxtpx:course")->stringValue(), "270.00000000000000");

    const QString path = p.write(document);
    const QByteArray bytes = zmtest::fileBytes(path);
    EXPECT_FALSE(bytes.contains('\x01'));
    EXPECT_TRUE(bytes.contains("TrackPointExtension"));

    if (!QStandardPaths::findExecutable("xmllint").isEmpty()) {
        int status = -1;
        const QString output = run("xmllint", {"--noout", path}, &status);
        EXPECT_EQ(status, 0) << output.toStdString();
    }

    if (!QStandardPaths::findExecutable("gpsbabel").isEmpty()) {
        int status = -1;
        // As the export is usually read: the waypoints.
        const QString csv = run("gpsbabel", {"-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"}, &status);
        EXPECT_EQ(status, 0) << csv.toStdString();
        const QStringList lines = csv.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4) << csv.toStdString(); // a header and three waypoints
        EXPECT_TRUE(csv.contains("47.500000")) << csv.toStdString();
        EXPECT_TRUE(csv.contains("Hut"));
        // The tracks with the photo's file as the point's address.
        const QString tracks = run("gpsbabel", {"-t", "-i", "gpx", "-f", path, "-o", "unicsv", "-F", "-"}, &status);
        EXPECT_EQ(status, 0) << tracks.toStdString();
        const QStringList trackLines = tracks.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(trackLines.size(), 6) << tracks.toStdString(); // 2 photo points, 3 log points
        EXPECT_TRUE(trackLines.first().contains("URL")) << trackLines.first().toStdString();
        // The temperatures come through: readers match the Garmin extension by its conventional
        // prefix "gpxtpx" (before, written as "tpt", GPSBabel dropped them).
        EXPECT_TRUE(trackLines.first().contains("Temperature")) << trackLines.first().toStdString();
        EXPECT_TRUE(tracks.contains("/Pictures/My%20Trip/IMG_1.jpg")) << tracks.toStdString();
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


// The track through the photos followed the order the photo list was sorted in: sorted by title
// its points went 12:58, 11:35, 11:42, 11:56, 10:55, 11:14, back and forth across the city, and
// whatever drew it or geotagged from it got a wrong path. Now it goes forward in time whatever
// order the photos come in (photos without a time last, photos of one time in the order given);
// the photo waypoints keep the order given. Read back from the file written.
TEST(ZMGPXExport, TheTrackThroughThePhotosGoesForwardInTime)
{
    GPXProject p;
    auto photo = [&](const char *name, double latitude, const char *time) {
        Image *image = p.photo(QString::fromUtf8(name), std::pair{latitude, 8.54}, -1);
        if (*time)
            image->setTimestamp(QDateTime(QDate(2024, 6, 1), QTime::fromString(QLatin1String(time), "HH:mm:ss"), Qt::UTC));
        return image;
    };
    Image *rathaus = photo("Rathaus.jpg", 47.3717, "10:55:33");
    Image *bahnhof = photo("Bahnhof.jpg", 47.3779, "11:14:02");
    Image *grossmuenster = photo("Grossmünster.jpg", 47.3700, "11:35:15");
    Image *lindenhof = photo("Lindenhof.jpg", 47.3730, "11:42:40");
    Image *kunsthaus = photo("Kunsthaus.jpg", 47.3702, "11:42:40"); // the same second
    Image *opernhaus = photo("Opernhaus.jpg", 47.3650, "11:56:05");
    Image *altstadt = photo("Altstadt.jpg", 47.3722, "12:58:44");
    Image *untimed = photo("Zoo.jpg", 47.3800, "");
    const QList<Image *> byTime{rathaus, bahnhof, grossmuenster, lindenhof, kunsthaus, opernhaus, altstadt};

    struct Case
    {
        const char *name;
        QList<Image *> given;
        QList<Image *> track;
    };
    const QList<Case> cases = {
        {"sorted by title", {altstadt, bahnhof, grossmuenster, kunsthaus, lindenhof, opernhaus, rathaus},
         {rathaus, bahnhof, grossmuenster, kunsthaus, lindenhof, opernhaus, altstadt}},
        {"sorted by latitude", {opernhaus, grossmuenster, kunsthaus, rathaus, altstadt, lindenhof, bahnhof},
         {rathaus, bahnhof, grossmuenster, kunsthaus, lindenhof, opernhaus, altstadt}},
        {"reversed", {altstadt, opernhaus, kunsthaus, lindenhof, grossmuenster, bahnhof, rathaus},
         {rathaus, bahnhof, grossmuenster, kunsthaus, lindenhof, opernhaus, altstadt}},
        {"in time order", byTime, byTime},
        {"with a photo without a time", {untimed, altstadt, rathaus, lindenhof, bahnhof, kunsthaus, opernhaus, grossmuenster},
         {rathaus, bahnhof, grossmuenster, lindenhof, kunsthaus, opernhaus, altstadt, untimed}},
    };
    ZMGPXExportSettings settings;
    settings.waypointNameAttribute = 1;
    settings.generateWaypoints = true;
    settings.generateTrackLog = true;
    auto names = [](const QList<VKXMLNodePtr> &points) {
        QStringList names;
        for (const VKXMLNodePtr &point : points)
            names << point->firstChildElement("name")->stringValue();
        return names.join(' ').toStdString();
    };
    auto namesOf = [](const QList<Image *> &images) {
        QStringList names;
        for (const Image *image : images)
            names << image->name();
        return names.join(' ').toStdString();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = p.write(p.build(c.given, settings));
        Error error;
        const auto written = VKXMLDocument::parse(zmtest::fileBytes(path), &error);
        ASSERT_TRUE(written) << error.description().toStdString();
        const VKXMLNodePtr root = written->rootElement();
        ASSERT_EQ(root->childElements("trk").size(), 1);
        const QList<VKXMLNodePtr> trackPoints = root->firstChildElement("trk")->firstChildElement("trkseg")->childElements("trkpt");
        EXPECT_EQ(names(trackPoints), namesOf(c.track));
        QStringList times;
        for (const VKXMLNodePtr &point : trackPoints)
            if (VKXMLNodePtr time = point->firstChildElement("time"))
                times << time->stringValue();
        QStringList sorted = times;
        sorted.sort();
        EXPECT_EQ(times.join(' ').toStdString(), sorted.join(' ').toStdString());
        EXPECT_EQ(times.size(), c.given.contains(untimed) ? trackPoints.size() - 1 : trackPoints.size());
        EXPECT_EQ(names(root->childElements("wpt")), namesOf(c.given));
    }
}


// Exports of every kind of value, byte for byte as the export has written them since its first
// release (files written by the export that built a whole document in memory).
TEST(ZMGPXExport, FilesKeepTheirBytes)
{
    struct Case
    {
        const char *name;
        std::function<QList<Image *>(GPXProject &)> make;
        ZMGPXExportSettings settings;
    };
    const ZMGPXExportSettings everything = everythingSettings();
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

    // Before: a folder that cannot be written gave "No such file or directory" or "Permission
    // denied" without the file.
    {
        const QString gone = dir.filePath("gone [x]");
        QString error;
        auto document = ZMGPXExportOperation::gpxForImageArray({image}, {}, project.model.context.get(), nullptr);
        ASSERT_TRUE(document);
        EXPECT_FALSE(ZMImageGPXExportSheetViewController::writeDocument(*document, gone + "/trip.gpx", &error));
        EXPECT_EQ(error, QStringLiteral("\u201c%1/trip.gpx\u201d could not be written: The folder \u201c%1\u201d does not exist.").arg(gone));
    }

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

TEST(ZMGPXExport, TheMinutesFieldsTakeWhatIsTypedPastedOrEmptiedAndReadEveryMinutesRow)
{
    // Before, emptying a minutes field and leaving it put the old value back, and the field's
    // own text pasted into it ("15 min") was dropped without a word.
    Project project;
    Image *image = project.model.context->insert<Image>();
    image->setName(QStringLiteral("IMG.jpg"));
    image->setLatitude(10.0);
    image->setLongitude(20.0);
    image->setTimestamp(at(0));
    DefaultsScope defaults({{"gpxeGenerateTrackLog", true}, {"gpxePrefixMinutes", 5}, {"gpxeSuffixMinutes", 7}});
    auto *page = new ZMGPXExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    QApplication::setActiveWindow(page->window());
    const QList<QSpinBox *> minutes = page->findChildren<QSpinBox *>();
    ASSERT_EQ(minutes.size(), 2);
    for (QSpinBox *field : minutes) {
        field->setEnabled(true);
        emptyByTyping(field);
        EXPECT_EQ(field->value(), 0);
    }
    EXPECT_EQ(page->settings().prefixMinutes, 0);
    EXPECT_EQ(page->settings().suffixMinutes, 0);

    struct Case
    {
        const char *text;
        bool paste;
        int minutes;
    } cases[] = {{"15", false, 15}, {"015", false, 15}, {"15", true, 15}, {"15 min", true, 15}, {" 20  min ", true, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QSpinBox *field = minutes.first();
        field->setValue(30);
        field->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        if (c.paste) {
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.text));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        } else {
            QTest::keyClicks(field, QString::fromLatin1(c.text));
        }
        QTest::keyClick(field, Qt::Key_Tab);
        EXPECT_EQ(field->value(), c.minutes);
        EXPECT_EQ(page->settings().prefixMinutes + page->settings().suffixMinutes, c.minutes);
    }

    // The table of every field of minutes. Before, "2:00" was 2 minutes here and "1:30" was
    // refused as no whole number of minutes.
    zmtest::runMinutesTable({"minutes before the first photo", minutes[0], [&](double v) { minutes[0]->setValue(int(v)); },
                             [page] { return double(page->settings().prefixMinutes); }});
    zmtest::runMinutesTable({"minutes after the last photo", minutes[1], [&](double v) { minutes[1]->setValue(int(v)); },
                             [page] { return double(page->settings().suffixMinutes); }});
    page->cancel();
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
}
