// The Google Earth export: names and number texts, the track-log entries, and whole runs into a
// folder and a KMZ archive read back from outside (GPSBabel, xmllint, libkml, unzip), with the
// failures that must leave an existing target alone.
#include "EarthTestSupport.h"
#include "KMLCheck.h"
#include "TypedMinutesCases.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "earth/ZMEarthSheetMakers.h"
#include "earth/ZMGoogleEarth.h"
#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "earth/ZMImageKeyholeFolderExportSheetViewController.h"
#include "earth/ZMImageKeyholeKMZExportSheetViewController.h"
#include "earth/ZMKMLTrackEntries.h"
#include "export/ZMExportSavePanel.h"
#include "export/ZMTemplateRendering.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointKeys.h"
#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetErrorsController.h"
#include "util/FileViewer.h"
#include "util/VKTimeZone.h"
#include "util/ZMDateFormatter.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QProcess>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace zmsheettest;

namespace {

// Builds small models of photos and track logs, runs the export on them and reads the result back
// with other programs. The free helpers make track points, segments and logs and turn the
// exporter's entries into plain maps. The KMLExportTest fixture copies sample photos into a
// temporary folder and prepares a worker, to which a test adds the target before runWorker returns
// its errors. Later tests drive the settings sheet as a user would, with the save panel, file
// viewer and upload notice replaced by handlers. Those handlers are process-wide and refer to test
// objects, so they have to be reset afterwards.
QDateTime utc(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 5, 4), QTime(hour, minute, second), Qt::UTC);
}

// Passing std::nullopt leaves the altitude key out of the map, which the exporter treats
// differently from an altitude of zero. Without the argument a point lies at 100.
QVariantMap point(const QDateTime &time, double latitude, double longitude, std::optional<double> altitude = 100.0)
{
    QVariantMap p{{ZMTrackPointKey::timestamp, time}, {ZMTrackPointKey::latitude, latitude}, {ZMTrackPointKey::longitude, longitude}};
    if (altitude)
        p.insert(ZMTrackPointKey::altitude, *altitude);
    return p;
}

// The segment's dates are taken from its first and last points, so the list must not be empty and
// should be in order of time. A last point without a time leaves the end date invalid.
TrackSegment *segment(TrackLog *log, const QVariantList &points)
{
    TrackSegment *s = TrackSegment::createWithParentTrack(log);
    s->setPoints(points);
    s->setBeginDate(points.first().toMap().value(ZMTrackPointKey::timestamp).toDateTime());
    s->setEndDate(points.last().toMap().value(ZMTrackPointKey::timestamp).toDateTime());
    return s;
}

// The log spans from the first point of its first segment to the last point of its last one, so
// neither the list of segments nor those two segments may be empty.
TrackLog *trackLog(ModelFixture &model, const QString &name, const QList<QVariantList> &segments)
{
    TrackLog *log = model.context->insert<TrackLog>();
    log->setName(name);
    log->setIndex(qint64(model.all<TrackLog>().size()));
    for (const QVariantList &points : segments)
        segment(log, points);
    log->setBeginDate(segments.first().first().toMap().value(ZMTrackPointKey::timestamp).toDateTime());
    log->setEndDate(segments.last().last().toMap().value(ZMTrackPointKey::timestamp).toDateTime());
    return log;
}

// The exporter leaves "points" in a form that is read on demand. This expands it into a list of
// maps so that tests can count the points and look up their keys.
QVariantList entries(TrackLog *log, const QDateTime &start, const QDateTime &end)
{
    QVariantList result = ZMKMLTrackEntries::entriesForLog(log, start, end, nullptr);
    for (QVariant &entry : result) {
        QVariantMap map = entry.toMap();
        map.insert("points", ZMKMLTrackEntries::pointEntries(map.value("points")));
        // toMap() returned a copy, so the changed map has to be written back into the list.
        entry = map;
    }
    return result;
}

// Returns what the program wrote to standard output after waiting at most a minute. A crash is
// reported as status -1, which no test takes for success.
QString run(const QString &program, const QStringList &arguments, int *status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Rows of GPSBabel's unicsv output: the header's columns to each row's values.
QList<QMap<QString, QString>> unicsvRows(const QString &kml, bool tracks)
{
    // With -t GPSBabel writes the track points, without it the waypoints, which are the photos'
    // placemarks. "-F -" sends the table to standard output, where run() picks it up.
    QStringList arguments;
    if (tracks)
        arguments << "-t";
    arguments << "-i" << "kml" << "-f" << kml << "-o" << "unicsv" << "-F" << "-";
    const QStringList lines = run("gpsbabel", arguments).split('\n', Qt::SkipEmptyParts);
    QList<QMap<QString, QString>> rows;
    if (lines.isEmpty())
        return rows;
    const QStringList header = lines.first().split(',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The line is split at every comma, quoted or not, so names used in these tests must not
        // contain one or the later columns shift.
        const QStringList cells = lines[i].split(',');
        QMap<QString, QString> row;
        // A row shorter than the header simply lacks the last columns, and value() then gives an
        // empty text for them.
        for (qsizetype c = 0; c < header.size() && c < cells.size(); ++c)
        {
            QString cell = cells[c].trimmed();
            // Undoes CSV quoting: the outer quotes go and a doubled quote inside becomes a single
            // one.
            if (cell.size() >= 2 && cell.startsWith('"') && cell.endsWith('"'))
                cell = cell.mid(1, cell.size() - 2).replace("\"\"", "\"");
            row.insert(header[c].trimmed(), cell);
        }
        rows.append(row);
    }
    return rows;
}

// Puts errors into one text for the failure output, so that a failed run shows its reason as well
// as the count.
QString messages(const QList<ZMSheetError> &errors)
{
    QStringList lines;
    for (const ZMSheetError &error : errors)
        lines << error.message() + QStringLiteral(": ") + error.detail();
    return lines.join('\n');
}

// The files of a test live in the temporary folder, which is removed with the fixture, so each
// test starts from an empty one.
class KMLExportTest : public ::testing::Test
{
protected:
    Project project;
    QTemporaryDir dir;
    QStringList revealed;

    void SetUp() override
    {
        // Keeps the tests from opening a file manager and notes which files the export wanted to
        // show. Returning true tells the caller that it worked.
        FileViewer::setHandlersForTesting([this](const QStringList &uris) { revealed += uris; return true; },
                                          [](const QUrl &) { return true; });
    }
    void TearDown() override { FileViewer::setHandlersForTesting({}, {}); }

    // Works on a copy, so a test may overwrite the photo without touching the sample. QFile::copy
    // does not replace an existing file, so two photos of the same name need different folders.
    Image *photo(const char *sample, const QString &folder, const QString &name, double latitude, double longitude,
                 const QDateTime &time)
    {
        QDir().mkpath(dir.filePath(folder));
        const QString path = dir.filePath(folder + '/' + name);
        QFile::copy(zmtest::testDataPath(QStringLiteral("photos/") + QLatin1String(sample)), path);
        Image *image = project.model.context->insert<Image>();
        image->setMasterPath(path);
        image->setName(name);
        image->setMediaType(qint64(1));
        image->setLatitude(latitude);
        image->setLongitude(longitude);
        image->setTimestamp(time);
        return image;
    }

    // Sets what the folder and KMZ workers have in common: images of 320 pixels and a track window
    // of 30 minutes on either side of the photos. The target differs between the two kinds and has
    // to be set by the test before the worker runs.
    template<typename Worker>
    Worker *worker(const QList<Image *> &photos, const QString &caption, bool tracks = true)
    {
        auto *w = new Worker;
        w->setImages(photos);
        w->setTemplatePath(QStringLiteral(":/KML Templates/Photos"));
        w->setRootCaption(caption);
        w->setImageSize(320);
        w->setIncludeTrackLog(tracks);
        w->setPrefixMinutes(30);
        w->setSuffixMinutes(30);
        w->setUseThumbnails(true);
        return w;
    }
};

} // namespace

TEST(KMLExportTexts, NamesNumbersAndHeadings)
{
    // Leading dots are dropped, "/" and ":" become "-", and a caption with nothing left falls back
    // to "doc". A leading "-" becomes "_", since command-line tools would read such a name as an
    // option.
    const struct { const char *caption; const char *file; } names[] = {
        {".hidden/trip:1", "hidden-trip-1.kml"}, {"", "doc.kml"}, {"...", "doc.kml"}, {"Trip 2024", "Trip 2024.kml"},
        {"-rf", "_rf.kml"}};
    for (const auto &n : names)
        EXPECT_EQ(ZMImageKeyholeExportSheetViewController::kmlFilenameForCaption(QString::fromUtf8(n.caption)), n.file) << n.caption;
    // A null string is tested apart from the empty one in the table, which is empty but not null.
    EXPECT_EQ(ZMImageKeyholeExportSheetViewController::kmlFilenameForCaption(QString()), "doc.kml");

    const NumberFormatter six = ZMImageKeyholeExportSheetViewController::createPosixNumberFormatter();
    const NumberFormatter four = ZMImageKeyholeExportSheetViewController::createPosixLimitedNumberFormatter();
    // Six and four are the most decimals written, not a fixed number: 47.123456789 is rounded to
    // 47.123457, while -122.5 gets no zeros added. A million comes out without grouping or an
    // exponent.
    EXPECT_EQ(six.stringFromNumber(47.123456789), "47.123457");
    EXPECT_EQ(six.stringFromNumber(-122.5), "-122.5");
    EXPECT_EQ(four.stringFromNumber(3.14159), "3.1416");
    EXPECT_EQ(four.stringFromNumber(12.5), "12.5");
    EXPECT_EQ(four.stringFromNumber(1000000), "1000000");

    // The heading is the opposite direction within 0 to 360: 90 gives 270, 200 gives 380 - 360 =
    // 20, and 180 gives 0 rather than 360.
    for (const auto &[direction, heading] : {std::pair{90.0, 270.0}, {200.0, 20.0}, {180.0, 0.0}, {0.0, 180.0}, {359.5, 179.5}})
        EXPECT_DOUBLE_EQ(ZMImageKeyholeExportSheetViewController::iconHeading(direction), heading) << direction;

    const QString random = ZMImageKeyholeExportSheetViewController::randomStringOfLength(8);
    EXPECT_EQ(random.size(), 8);
    EXPECT_TRUE(QRegularExpression("^[a-zA-Z0-9]{8}$").match(random).hasMatch());
    EXPECT_EQ(ZMGoogleEarthExportSheetViewController::normalizedBaseURL(" \texample.com/photos\t "), "http://example.com/photos/");
    EXPECT_EQ(ZMGoogleEarthExportSheetViewController::normalizedBaseURL("ftp://h/x/"), "ftp://h/x/");
    EXPECT_EQ(ZMGoogleEarthExportSheetViewController::normalizedBaseURL("  "), "");

    // The web-server prefix: the folder name escaped for http(s), as it is for other schemes.
    ZMImageKeyholeFolderExportSheetViewController folder;
    // The prefix is the base address followed by the last part of the target folder, so "/tmp/x/"
    // must not show up in it.
    folder.setTargetFolder("/tmp/x/Trip 2024");
    folder.setBaseURLString("http://example.com/photos/");
    EXPECT_EQ(folder.pathPrefix(), "http://example.com/photos/Trip%202024/");
    folder.setBaseURLString("ftp://h/x");
    // Outside http the space in the folder name is left unescaped. The missing slash after "x" is
    // still added.
    EXPECT_EQ(folder.pathPrefix(), "ftp://h/x/Trip 2024/");
    folder.setBaseURLString(QString());
    // Null, and not just empty, is the answer when there is no web address.
    EXPECT_TRUE(folder.pathPrefix().isNull());
}

TEST(KMLTrackEntries, JoiningWindowsAndDuplicates)
{
    ModelFixture model;
    // 10 s between the segments: joined. 40 s: two entries, the second numbered.
    TrackLog *joined = trackLog(model, "Joined", {{point(utc(8, 0), 1, 1), point(utc(8, 1), 1, 2)},
                                                  {point(utc(8, 1, 10), 1, 3), point(utc(8, 2), 1, 4)}});
    // The window from 07:00 to 09:00 surrounds the points with room to spare, so the number of
    // entries depends on the gaps alone.
    QVariantList result = entries(joined, utc(7, 0), utc(9, 0));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].toMap().value("points").toList().size(), 4);
    EXPECT_EQ(result[0].toMap().value("name").toString(), "Joined");
    // The joined entry has to take its end from the second segment, not keep the 08:01 of the
    // first.
    EXPECT_EQ(result[0].toMap().value("endTimestampValue").toDateTime(), utc(8, 2));

    TrackLog *apart = trackLog(model, "Apart", {{point(utc(8, 0), 1, 1), point(utc(8, 1), 1, 2)},
                                                {point(utc(8, 1, 40), 1, 3), point(utc(8, 2), 1, 4)}});
    result = entries(apart, utc(7, 0), utc(9, 0));
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].toMap().value("name").toString(), "Apart");
    EXPECT_EQ(result[1].toMap().value("name").toString(), "Apart #1");

    // Three segments 5 s apart: the first two joined, the third alone.
    TrackLog *three = trackLog(model, "Three", {{point(utc(8, 0), 1, 1), point(utc(8, 1), 1, 2)},
                                                {point(utc(8, 1, 5), 1, 3), point(utc(8, 2), 1, 4)},
                                                {point(utc(8, 2, 5), 1, 5), point(utc(8, 3), 1, 6)}});
    // Both gaps are 5 s and short enough to join, yet two entries result: an entry that has
    // already taken in one following segment does not take in another.
    EXPECT_EQ(entries(three, utc(7, 0), utc(9, 0)).size(), 2);

    // 08:00 to 12:00 every 30 min, window 09:00 to 10:00: from 08:30 (last before) to 10:30.
    QVariantList long_;
    // Nine points half an hour apart, each one degree further north, so none can be dropped as a
    // repeat of its neighbour.
    for (int i = 0; i <= 8; ++i)
        long_.append(point(utc(8, 0).addSecs(i * 1800), 10 + i, 20));
    TrackLog *day = trackLog(model, "Day", {long_});
    result = entries(day, utc(9, 0), utc(10, 0));
    ASSERT_EQ(result.size(), 1);
    QVariantList points = result[0].toMap().value("points").toList();
    // The points at 08:30, 09:00, 09:30, 10:00 and 10:30. The neighbour on each side of the window
    // is kept, so the drawn line enters and leaves it.
    ASSERT_EQ(points.size(), 5);
    EXPECT_EQ(points.first().toMap().value("timestampValue").toDateTime(), utc(8, 30));
    EXPECT_EQ(points.last().toMap().value("timestampValue").toDateTime(), utc(10, 30));
    // Without a window every point.
    EXPECT_EQ(entries(day, {}, {})[0].toMap().value("points").toList().size(), 9);
    // No log reaches into 20:00 to 21:00. Without a window the four logs made so far are found, so
    // a log added above changes the next count.
    EXPECT_EQ(ZMKMLTrackEntries::trackLogsInWindow(model.context.get(), utc(20, 0), utc(21, 0)).size(), 0);
    EXPECT_EQ(ZMKMLTrackEntries::trackLogsInWindow(model.context.get(), {}, {}).size(), 4);

    // Three points at one position give one point; the extremes still count all.
    TrackLog *still = trackLog(model, "Still", {{point(utc(8, 0), 5.0000001, 7), point(utc(8, 1), 5.0000002, 7),
                                                 point(utc(8, 2), 5.0000003, 7), point(utc(8, 3), 6, 8, std::nullopt),
                                                 point(utc(8, 4), 6, 8, std::nullopt)}});
    // The first three latitudes all round to 5 at the sixth decimal and count as one position. The
    // two points at 6, 8 are equal as well but have no altitude, which makes 1 + 2 = 3.
    result = entries(still, utc(7, 0), utc(9, 0));
    ASSERT_EQ(result.size(), 1);
    const QVariantMap entry = result[0].toMap();
    // A point without altitude is never dropped as a repeat.
    EXPECT_EQ(entry.value("points").toList().size(), 3);
    // A key ending in "Value" holds the unrounded number, and the same key without that ending
    // holds the text for the KML. The minimum therefore keeps its seventh decimal.
    EXPECT_DOUBLE_EQ(entry.value("minLatitudeValue").toDouble(), 5.0000001);
    EXPECT_EQ(entry.value("maxLatitude").toString(), "6");

    // One point inside the window: an entry with one point.
    TrackLog *single = trackLog(model, "Single", {{point(utc(8, 30), 1, 1)}});
    // A single point makes no line but must not be lost.
    result = entries(single, utc(8, 0), utc(9, 0));
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0].toMap().value("points").toList().size(), 1);
}

// Before: the image names ("%1-%2") and the numbered track entries ("%1 #%2") filled the number in
// a second pass, which also read a "%2" (or "%1") in the photo's or track log's own name:
// "Lyon%2C France" gave the image "Lyon0C France-0" and the entry "Lyon1C France #1".
TEST(KMLExportTexts, NamesWithPercentSignsAndWildcardsAreKeptAsTheyAre)
{
    // The using-declaration makes the base class's method callable from the test. Nothing else of
    // the class is changed.
    struct NamesProbe : ZMImageKeyholeFolderExportSheetViewController
    {
        using ZMImageKeyholeExportSheetViewController::imageNameWithBasename;
    };
    ModelFixture model;
    for (const char *raw : {"Lyon%2C France", "Tour%1x", "trip[1]", "a*b?c", "{x,y} & z", "100%"}) {
        SCOPED_TRACE(raw);
        const QString name = QString::fromUtf8(raw);
        // A probe remembers the names it has handed out, so each raw name needs a new one to start
        // without a number.
        NamesProbe probe;
        // The first use keeps the name, and the first repeat gets "-0". The upper-case form counts
        // as the same name and gets "-1", since on file systems that ignore case the two would be
        // one file.
        EXPECT_EQ(probe.imageNameWithBasename(name, {}), name);
        EXPECT_EQ(probe.imageNameWithBasename(name, {}), name + QStringLiteral("-0"));
        EXPECT_EQ(probe.imageNameWithBasename(name.toUpper(), {}), name.toUpper() + QStringLiteral("-1"));

        // The 40 s gap splits the log in two, which brings out the numbered second entry.
        TrackLog *apart = trackLog(model, raw, {{point(utc(8, 0), 1, 1), point(utc(8, 1), 1, 2)},
                                                {point(utc(8, 1, 40), 1, 3), point(utc(8, 2), 1, 4)}});
        const QVariantList result = entries(apart, utc(7, 0), utc(9, 0));
        ASSERT_EQ(result.size(), 2);
        EXPECT_EQ(result[0].toMap().value("name").toString(), name);
        EXPECT_EQ(result[1].toMap().value("name").toString(), name + QStringLiteral(" #1"));
    }
}

TEST(KMLTrackEntries, PointsReadOnDemandRenderAsTheirMaps)
{
    ModelFixture model;
    QVariantList raw;
    // The values are chosen for their rounding at the sixth decimal. Odd points have an altitude
    // and even ones none, and point 0 has the longitude -0.0, which must not appear as "-0".
    for (int i = 0; i < 6; ++i)
        raw.append(point(utc(8, i), 46.1234565 + i * 1e-7, -7.0000005 * i, i % 2 ? std::optional<double>(500.25 + i) : std::nullopt));
    raw.append(QVariantMap{{ZMTrackPointKey::latitude, 1.5}, {ZMTrackPointKey::longitude, 2.5}}); // no time: last
    TrackLog *log = trackLog(model, "Walk", {raw});
    // The formatter gives localizedTimestamp a zone of its own, so a mix-up with the GMT text
    // would show in the output.
    auto localized = std::make_shared<ZMDateFormatter>();
    localized->setTimeZone(vk_timeZoneWithName("Europe/Zurich"));
    const QVariantList lazy = ZMKMLTrackEntries::entriesForLog(log, {}, {}, localized);
    ASSERT_EQ(lazy.size(), 1);
    // The same entry with its points turned into maps. Rendering both forms with one template
    // shows whether reading on demand gives the same texts.
    QVariantMap expanded = lazy[0].toMap();
    expanded.insert("points", ZMKMLTrackEntries::pointEntries(expanded.value("points")));
    ASSERT_EQ(expanded.value("points").toList().size(), 7);

    QTemporaryDir dir;
    // Asks for each value once, and also uses altitude as a section and timestampValue as an
    // inverted section, because a key must be absent in the same way in both forms.
    const QString keys = "{{#tracks}}{{#points}}{{latitudeValue}} {{longitudeValue}} {{latitude}} {{longitude}} "
                         "{{altitudeValue}} {{altitude}} {{timestampValue}} {{localizedTimestamp}} {{w3cTimestamp}} "
                         "{{gmtTimestamp}} {{#altitude}}a{{/altitude}}{{^timestampValue}}untimed{{/timestampValue}}\n"
                         "{{/points}}{{/tracks}}";
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("doc.mustache"), keys.toUtf8()));
    QString error;
    ASSERT_TRUE(zm_renderTemplateFile(dir.filePath("doc.mustache"), {{"tracks", lazy}}, dir.filePath("lazy"), &zm_xmlEscape, &error));
    ASSERT_TRUE(zm_renderTemplateFile(dir.filePath("doc.mustache"), {{"tracks", QVariantList{expanded}}}, dir.filePath("maps"),
                                      &zm_xmlEscape, &error));
    const QByteArray text = zmtest::fileBytes(dir.filePath("lazy"));
    EXPECT_EQ(text, zmtest::fileBytes(dir.filePath("maps")));
    // Half-to-even at the sixth place; -0 is "0"; a point without time has no time texts.
    EXPECT_TRUE(text.startsWith("46.1234565 0 46.123456 0   2024-05-04T08:00:00Z ")) << text.toStdString();
    // Point 1: 46.1234566 is past the half and rounds up to 46.123457, -7.0000005 goes to the even
    // -7, and the altitude is 500.25 + 1.
    EXPECT_TRUE(text.contains(" -7.0000005 46.123457 -7 501.25 501.25 ")) << text.toStdString();
    // Points 3 and 5 show both sides of the rule: -21.0000015 goes away from the odd 1 to
    // -21.000002, while -35.0000025 stays at the even 2.
    EXPECT_TRUE(text.contains(" -21.0000015 46.123457 -21.000002 ") && text.contains(" -35.0000025 46.123457 -35.000002 "));
    // Altitude and time are both missing here. Six empty keys leave their seven separating spaces,
    // and the inverted section writes "untimed".
    EXPECT_TRUE(text.endsWith("1.5 2.5 1.5 2.5" + QByteArray(7, ' ') + "untimed\n")) << text.toStdString();
}

TEST_F(KMLExportTest, FolderExportReadsBackWithGPSBabelXmllintAndLibkml)
{
    for (const char *tool : {"gpsbabel", "xmllint"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    Image *first = photo("Canon.jpg", "a", "IMG_0001.JPG", 47.123456789, 8.5, utc(9, 0));
    // A photo larger than the export size (the samples are small).
    QImage big(1000, 600, QImage::Format_RGB32);
    big.fill(Qt::darkCyan);
    // Overwrites the copied sample at the path the photo already has, so the model needs no
    // change.
    ASSERT_TRUE(big.save(first->masterPath(), "JPEG"));
    // The same file name as the first photo but from another folder: the export has to tell the
    // two images apart.
    Image *second = photo("Nikon.jpg", "b", "IMG_0001.JPG", -33.8, 151.2, utc(9, 30));
    // The label holds characters that XML needs escaped and a control character that XML 1.0 does
    // not allow even escaped, so it has to be removed.
    second->setLabel(QStringLiteral("Fish & <Chips> at Bondi's\x01 beach"));
    // "]]>" would end a CDATA section early and break the document if it were copied as it is.
    second->setLongLabel(QStringLiteral("\"Quoted\" ]]> breaks CDATA? <script>"));
    second->setAltitude(12.5);
    Image *unplaced = photo("Sony.jpg", "c", "IMG_0003.JPG", 0, 0, utc(6, 0));
    // Without a latitude the photo gets no placemark. Its time of 06:00 also lies far from the
    // others, so counting it would stretch the track window.
    unplaced->setLatitude(QVariant());
    QVariantList track;
    // Twenty points two minutes apart, from 08:45 to 09:23, each at a new position so that none is
    // dropped.
    for (int i = 0; i < 20; ++i)
        track.append(point(utc(8, 45).addSecs(i * 120), 47.1 + i * 0.001234567, 8.4 + i * 0.0005, 400 + i));
    trackLog(project.model, "Walk <1>", {track});

    const QString target = dir.filePath("Trip 2024");
    auto *w = worker<ZMImageKeyholeFolderExportSheetViewController>({first, second, unplaced}, "Trip 2024");
    w->setTargetFolder(target);
    const QList<ZMSheetError> errors = runWorker(project, w);
    EXPECT_TRUE(errors.isEmpty()) << messages(errors).toStdString();

    const QString kml = target + "/Trip 2024.kml";
    ASSERT_TRUE(QFileInfo::exists(kml)) << QDir(target).entryList().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + "/images/IMG_0001.jpg"));
    // The second image of the same name gets "-0", and its thumbnail must carry the same number
    // for the links to match. The extension is written in lower case.
    EXPECT_TRUE(QFileInfo::exists(target + "/images/IMG_0001-0.jpg"));
    EXPECT_TRUE(QFileInfo::exists(target + "/thumbnails/IMG_0001-0.jpg"));
    // The template is copied into the export folder's making but must not be delivered with it.
    EXPECT_FALSE(QFileInfo::exists(target + "/doc.mustache"));
    EXPECT_EQ(QImageReader(target + "/images/IMG_0001.jpg").size().width(), 320);
    ASSERT_EQ(revealed.size(), 1);
    // The handler may be given a file URL or a plain path, and either is accepted.
    EXPECT_TRUE(QUrl(revealed[0]).toLocalFile() == kml || revealed[0] == kml) << revealed[0].toStdString();

    int status = -1;
    run("xmllint", {"--noout", kml}, &status);
    EXPECT_EQ(status, 0);
    const QByteArray text = zmtest::fileBytes(kml);
    EXPECT_TRUE(kmlSchemaProblems(text).isEmpty()) << kmlSchemaProblems(text).join('\n').toStdString();
    EXPECT_FALSE(text.contains('\x01'));
    // Scaling keeps the proportions: 1000 by 600 at a width of 320 gives a height of 600 * 320 /
    // 1000 = 192.
    EXPECT_TRUE(text.contains("width=\"320\" height=\"192\"")) << text.toStdString();

    // Placemarks: the two positioned photos with their six-place texts.
    const QList<QMap<QString, QString>> placemarks = unicsvRows(kml, false);
    ASSERT_EQ(placemarks.size(), 2);
    EXPECT_EQ(placemarks[0].value("Latitude"), "47.123457");
    EXPECT_EQ(placemarks[0].value("Longitude"), "8.500000");
    EXPECT_EQ(placemarks[1].value("Latitude"), "-33.800000");
    // The name comes back unescaped and without the control character, so reading it through
    // GPSBabel checks escaping and removal together.
    EXPECT_EQ(placemarks[1].value("Name"), QStringLiteral("Fish & <Chips> at Bondi's beach"));

    // Track points: the 20 points within the window (08:30 to 10:00), positions as written.
    const QList<QMap<QString, QString>> points = unicsvRows(kml, true);
    ASSERT_EQ(points.size(), 20);
    const NumberFormatter six = ZMImageKeyholeExportSheetViewController::createPosixNumberFormatter();
    for (int i = 0; i < 20; ++i) {
        // The expected latitude goes through the exporter's own formatter, because the KML holds
        // it rounded to six decimals.
        EXPECT_DOUBLE_EQ(points[i].value("Latitude").toDouble(), six.stringFromNumber(47.1 + i * 0.001234567).toDouble()) << i;
        EXPECT_DOUBLE_EQ(points[i].value("Altitude").toDouble(), 400 + i) << i;
    }
}

// Photo and folder names with "#", "?", "%" or "+": before, "#" and "?" stood in the image and
// thumbnail links as they were and cut the links short. Every link now reads back as the path of
// the file it names.
TEST_F(KMLExportTest, ImageLinksEscapeWhatWouldBreakThem)
{
    Image *first = photo("Canon.jpg", "a", "a#1?.JPG", 47.1, 8.5, utc(9, 0));
    Image *second = photo("Nikon.jpg", "b", "50% off+more.JPG", -33.8, 151.2, utc(9, 30));
    // The target folder's name becomes part of every link as well, so it has the same troublesome
    // characters as the photos.
    const QString target = dir.filePath("Trip #2?");
    auto *w = worker<ZMImageKeyholeFolderExportSheetViewController>({first, second}, "Trip", false);
    w->setTemplatePath(QStringLiteral(":/KML Templates/Thumbnails"));
    w->setTargetFolder(target);
    // A base address makes the links absolute, so they can be taken apart as URLs below.
    w->setBaseURLString(QStringLiteral("http://example.com/t/"));
    // The notice to upload the folder is answered at once.
    ZMImageKeyholeFolderExportSheetViewController::setUploadNoticeForTesting([](const QString &, const QString &) {});
    const QList<ZMSheetError> errors = runWorker(project, w);
    ZMImageKeyholeFolderExportSheetViewController::setUploadNoticeForTesting({});
    ASSERT_TRUE(errors.isEmpty()) << messages(errors).toStdString();
    const QString kml = target + "/Trip.kml";
    const QString text = QString::fromUtf8(zmtest::fileBytes(kml));
    ASSERT_FALSE(text.isEmpty()) << QDir(target).entryList().join(' ').toStdString();

    QStringList links;
    // Finds addresses in src and href attributes and in href elements, each up to the closing
    // quote or the next tag.
    static const QRegularExpression link(QStringLiteral(R"((?:src="|href="|<href>)(http://example\.com/[^"<]*))"));
    // In XML an "&" in an address is written "&amp;", which has to be undone before the text is
    // read as a URL.
    for (QRegularExpressionMatchIterator it = link.globalMatch(text); it.hasNext();)
        links << it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // Two scaled images, each in the description, and two thumbnails.
    ASSERT_GE(links.size(), 4) << text.toStdString();
    int thumbnails = 0;
    for (const QString &address : std::as_const(links)) {
        SCOPED_TRACE(address.toStdString());
        const QUrl url(address, QUrl::StrictMode);
        ASSERT_TRUE(url.isValid());
        // An unescaped "?" or "#" would start a query or fragment here and leave the path too
        // short.
        EXPECT_TRUE(url.query().isEmpty() && url.fragment().isEmpty());
        const QString path = url.path(QUrl::FullyDecoded);
        const QString prefix = QStringLiteral("/t/Trip #2?/");
        ASSERT_TRUE(path.startsWith(prefix)) << path.toStdString();
        // What follows the prefix in the decoded path must be a file below the target folder,
        // which proves that the link and the file name agree.
        EXPECT_TRUE(QFileInfo(target + QLatin1Char('/') + path.mid(prefix.size())).isFile()) << path.toStdString();
        thumbnails += path.contains(QStringLiteral("/thumbnails/"));
    }
    EXPECT_EQ(thumbnails, 2);
}

TEST_F(KMLExportTest, FolderReplacesThroughTheTrashAndRefusesAProjectFolder)
{
    // The home trash lives in the data folder, which must exist (else the trash would be made in
    // the current folder).
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    Image *image = photo("GPS.jpg", "photos", "GPS.jpg", 10, 20, utc(9, 0));
    const QString target = dir.filePath("Export");
    // The target already exists with a file of its own, so the export has to replace a folder and
    // not just make one.
    QDir().mkpath(target + "/old");
    zmtest::writeFileBytes(target + "/old/keep.txt", "old");
    auto *w = worker<ZMImageKeyholeFolderExportSheetViewController>({image}, "Doc", false);
    w->setTargetFolder(target);
    const QList<ZMSheetError> first = runWorker(project, w);
    EXPECT_TRUE(first.isEmpty()) << messages(first).toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + "/Doc.kml"));
    EXPECT_FALSE(QFileInfo::exists(target + "/old"));
    // The old folder went to the trash (in the test's home folder), not away.
    bool trashed = false;
    // The trash lies in a hidden folder, so the search has to include hidden entries to get there.
    for (QDirIterator it(QDir::homePath(), {"keep.txt"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        trashed = trashed || it.next().contains("Trash");
    EXPECT_TRUE(trashed);

    // The folder holding the photos is never replaced.
    auto *again = worker<ZMImageKeyholeFolderExportSheetViewController>({image}, "Doc", false);
    // The target is the folder with the photo's master file. Replacing it would move the user's
    // original away, so the run must end in an error before anything is written.
    again->setTargetFolder(dir.filePath("photos"));
    const QList<ZMSheetError> errors = runWorker(project, again);
    ASSERT_EQ(errors.size(), 1) << messages(errors).toStdString();
    EXPECT_EQ(errors[0].message(), "Failed to save KML folder");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("photos/GPS.jpg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("photos/Doc.kml")));

    // A template that does not render: nothing delivered, the old target as it was.
    const QString broken = dir.filePath("broken");
    QDir().mkpath(broken);
    // A section that is opened and not closed makes the rendering fail, which happens before the
    // target is touched.
    zmtest::writeFileBytes(broken + "/doc.mustache", "{{#photos}} unclosed");
    auto *failing = worker<ZMImageKeyholeFolderExportSheetViewController>({image}, "Doc", false);
    failing->setTemplatePath(broken);
    // The target still holds Doc.kml from the first run. That file being there afterwards shows
    // that a failed export did not clear the folder first.
    failing->setTargetFolder(target);
    const QList<ZMSheetError> renderErrors = runWorker(project, failing);
    ASSERT_EQ(renderErrors.size(), 1);
    EXPECT_EQ(renderErrors[0].message(), "Failed to create KML file");
    EXPECT_TRUE(QFileInfo::exists(target + "/Doc.kml"));
}

// Before: a folder export into a folder that may not be written said "Cannot create
// …/.kmlexp.L5tzXTxR", the hidden folder the export is finished in, and not why.
TEST_F(KMLExportTest, AFolderThatCannotBeMadeIsNamedAsChosenWithTheReason)
{
    Image *image = photo("GPS.jpg", "photos", "GPS.jpg", 10, 20, utc(9, 0));
    // The folder chosen lies in what has become a file meanwhile.
    const QString parent = dir.filePath("was a folder [1]");
    // A plain file stands where the target's parent folder should be, so making the target fails
    // whatever the permissions are.
    ASSERT_TRUE(zmtest::writeFileBytes(parent, "x"));
    const QString target = parent + "/kmlexp";
    auto *w = worker<ZMImageKeyholeFolderExportSheetViewController>({image}, "Doc", false);
    w->setTargetFolder(target);
    const QList<ZMSheetError> errors = runWorker(project, w);
    ASSERT_EQ(errors.size(), 1) << messages(errors).toStdString();
    EXPECT_EQ(errors[0].message(), "Failed to save KML folder");
    // Both paths go into a single arg() call, which fills the two places at once, so a percent
    // sign in a path is not taken for a place.
    EXPECT_EQ(errors[0].detail(), QStringLiteral("Cannot create \u201c%1\u201d: \u201c%2\u201d is not a folder.")
                                      .arg(QFileInfo(target).absoluteFilePath(), QFileInfo(parent).absoluteFilePath()));
    EXPECT_FALSE(errors[0].detail().contains(".kmlexp.")) << errors[0].detail().toStdString();
}

TEST_F(KMLExportTest, KMZArchiveAndAFailingZipKeepsTheOldArchive)
{
    if (QStandardPaths::findExecutable("unzip").isEmpty() || QStandardPaths::findExecutable("zip").isEmpty())
        GTEST_SKIP() << "zip or unzip is not installed";
    Image *image = photo("Canon.jpg", "p", "Canon.jpg", 46.2, 6.1, utc(9, 0));
    const QString kmz = dir.filePath("trip.kmz");
    auto *w = worker<ZMImageKeyholeKMZExportSheetViewController>({image}, "Trip", false);
    w->setKmzPath(kmz);
    const QList<ZMSheetError> first = runWorker(project, w);
    EXPECT_TRUE(first.isEmpty()) << messages(first).toStdString();
    int status = -1;
    run("unzip", {"-t", kmz}, &status);
    EXPECT_EQ(status, 0);
    const QString listing = run("unzip", {"-Z1", kmz});
    // The KML has to be the archive's first entry, because Google Earth opens the first KML file
    // it finds in a KMZ.
    EXPECT_TRUE(listing.startsWith("Trip.kml\n")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("images/Canon.jpg"));
    EXPECT_TRUE(kmlSchemaProblems(run("unzip", {"-p", kmz, "Trip.kml"}).toUtf8()).isEmpty());

    // A zip that fails comes first on PATH: the old archive stays byte for byte, the error shows.
    const QByteArray before = zmtest::fileBytes(kmz);
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    zmtest::writeFileBytes(bin + "/zip", "#!/bin/sh\necho 'disk full' >&2\nexit 12\n");
    QFile::setPermissions(bin + "/zip", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front of the old PATH, so this zip is found first while other programs
    // are still found.
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    auto *failing = worker<ZMImageKeyholeKMZExportSheetViewController>({image}, "Trip", false);
    failing->setKmzPath(kmz);
    const QList<ZMSheetError> errors = runWorker(project, failing);
    // Put back before the first ASSERT, which leaves the test on failure and would let later tests
    // run the failing zip.
    qputenv("PATH", path);
    ASSERT_EQ(errors.size(), 1) << messages(errors).toStdString();
    EXPECT_EQ(errors[0].message(), "Failed to save KMZ file");
    // The program's exit status has to appear in the detail, so the user can look up what went
    // wrong.
    EXPECT_TRUE(errors[0].detail().contains("12")) << errors[0].detail().toStdString();
    EXPECT_EQ(zmtest::fileBytes(kmz), before);

    // A file that cannot be written is named in quotes, with why, as other messages name files
    // (the path stood bare before the system's words).
    const QString gone = dir.filePath("gone [1]/trip.kmz");
    auto *nowhere = worker<ZMImageKeyholeKMZExportSheetViewController>({image}, "Trip", false);
    nowhere->setKmzPath(gone);
    const QList<ZMSheetError> refused = runWorker(project, nowhere);
    ASSERT_EQ(refused.size(), 1) << messages(refused).toStdString();
    EXPECT_EQ(refused[0].message(), "Failed to save KMZ file");
    EXPECT_EQ(refused[0].detail(), QStringLiteral("\u201c%1\u201d could not be written: The folder \u201c%2\u201d does not exist.")
                                       .arg(gone, dir.filePath("gone [1]")));
}

// Entries named beyond ASCII: zip writes their names in UTF-8 without the format's UTF-8 flag, so
// readers took them for code page 437 ("uni-µ¥▒Σ║¼-…") and the KML's link no longer named its
// entry. Read back by Python's zipfile, every name is now the one the KML links to.
TEST_F(KMLExportTest, KMZEntriesNamedBeyondASCIIReadBackAsTheKMLLinksThem)
{
    if (QStandardPaths::findExecutable("zip").isEmpty() || QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "zip or python3 is not installed";
    // Mixes three-byte characters with an emoji that takes four bytes in UTF-8, so a conversion
    // that handles just the shorter ones would show.
    const QString name = QStringLiteral("uni-東京-😀.jpg");
    Image *image = photo("Canon.jpg", "p", name, 35.7, 139.7, utc(9, 0));
    const QString kmz = dir.filePath(QStringLiteral("Reise-ü.kmz"));
    auto *w = worker<ZMImageKeyholeKMZExportSheetViewController>({image}, QStringLiteral("Reise-ü"), false);
    w->setKmzPath(kmz);
    const QList<ZMSheetError> errors = runWorker(project, w);
    ASSERT_TRUE(errors.isEmpty()) << messages(errors).toStdString();
    // Each entry as "<flag bits> <name>", then every link of the KML that names an entry.
    int status = -1;
    // The script prints the UTF-8 flag, bit 0x800, with each entry's name. It then reads the first
    // entry as the KML, decodes its relative links and prints whether each names an entry.
    const QString output = run("python3", {"-c", "import re, sys, urllib.parse, zipfile\n"
                                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                                 "names = z.namelist()\n"
                                                 "for i in z.infolist(): print(i.flag_bits & 0x800, i.filename)\n"
                                                 "kml = z.read(names[0]).decode('utf-8')\n"
                                                 "for l in re.findall(r'(?:src=\"|href=\"|<href>)([^\"<]*)', kml):\n"
                                                 "    l = urllib.parse.unquote(l.replace('&amp;', '&'))\n"
                                                 "    if '/' in l and not l.startswith('http'): print('link', l, l in names)\n",
                                       kmz},
                               &status);
    EXPECT_EQ(status, 0) << output.toStdString();
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    // A set flag prints as 2048.
    EXPECT_TRUE(lines.contains("2048 images/" + name)) << output.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("2048 Reise-ü.kml"))) << output.toStdString();
    // A name of plain ASCII reads the same either way and keeps the flag off.
    EXPECT_TRUE(lines.contains(QStringLiteral("0 images/"))) << output.toStdString();
    EXPECT_TRUE(lines.contains("link images/" + name + " True")) << output.toStdString();
    // "False" would come from a link that names no entry of the archive.
    EXPECT_FALSE(output.contains(" False")) << output.toStdString();
    // unzip agrees: the archive tests clean.
    if (!QStandardPaths::findExecutable("unzip").isEmpty()) {
        run("unzip", {"-t", kmz}, &status);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(KMLExportTest, SettingsSheetStoresChoicesAndPushesTheWorker)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    Image *image = photo("GPS.jpg", "p", "GPS.jpg", 10, 20, utc(9, 0));
    // The address is stored without a scheme and without a final slash, so the sheet has to
    // complete it on the way to the worker and back into the settings.
    DefaultsScope defaults({{"geeTemplatePath", "$APP_BUNDLE/KML Templates/Thumbnails"}, {"geeDestination", 1},
                            {"geeBaseURL", "example.com/trips"}, {"geeTrackLog", false}});
    const QString target = dir.filePath("Web Trip");
    // Takes the place of the save panel and answers at once with the target folder.
    ZMExportSavePanel::setChooser([&](QWidget *, const QStringList &, std::function<void(QString)> done) { done(target); });
    QStringList notices;
    // Each notice adds two texts to the list, so the size of 2 checked below means exactly one
    // notice.
    ZMImageKeyholeFolderExportSheetViewController::setUploadNoticeForTesting(
        [&](const QString &message, const QString &informative) { notices << message << informative; });
    auto *page = new ZMGoogleEarthExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
    ASSERT_TRUE(page->selectedTemplate());
    // The stored path begins with $APP_BUNDLE, which stands for the program's resources and is
    // resolved to ":" here.
    EXPECT_EQ(page->selectedTemplate()->filePath(), ":/KML Templates/Thumbnails");
    EXPECT_EQ(page->destination(), ZMGoogleEarthExportSheetViewController::DestinationWebServer);
    // The pointer turns null when the sheet is destroyed, which the test waits for as the end of
    // the export.
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    int code = -1;
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) { code = c; });
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->headerMessage(), "Export 1 photo to Google Earth");
    EXPECT_TRUE(page->okButtonEnabled());
    page->setRootCaption("Web Trip");
    saveScreenshot(sheet->window(), QStringLiteral("google-earth-export-settings"));
    // KMZ always writes stills; Dropbox without a configured account cannot go on.
    page->setDestination(ZMGoogleEarthExportSheetViewController::DestinationKMZ);
    EXPECT_TRUE(page->useStillsForCurrentExport());
    page->setDestination(ZMGoogleEarthExportSheetViewController::DestinationDropbox);
    EXPECT_FALSE(page->okButtonEnabled());
    saveScreenshot(sheet->window(), QStringLiteral("google-earth-export-settings-dropbox"));
    // Back to the web server after looking at the other destinations, since the checks below are
    // about its notice and its links.
    page->setDestination(ZMGoogleEarthExportSheetViewController::DestinationWebServer);
    page->okSheet();
    // The export runs while the sheet is up, so this waits up to a minute for it to finish and
    // close.
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }, 60000));
    ZMExportSavePanel::setChooser({});
    ZMImageKeyholeFolderExportSheetViewController::setUploadNoticeForTesting({});
    EXPECT_EQ(code, 1);
    // The completed address is what gets stored.
    EXPECT_EQ(UserDefaults::standard()->stringForKey("geeBaseURL"), "http://example.com/trips/");
    // The template goes back into the settings with $APP_BUNDLE and not as the resolved path, so
    // the setting does not depend on where the resources are.
    EXPECT_EQ(UserDefaults::standard()->stringForKey("geeTemplatePath"), "$APP_BUNDLE/KML Templates/Thumbnails");
    const QByteArray kml = zmtest::fileBytes(target + "/Web Trip.kml");
    EXPECT_TRUE(kml.contains("<href>http://example.com/trips/Web%20Trip/thumbnails/GPS.jpg</href>") || !kml.contains("thumbnails"))
        << kml.toStdString();
    EXPECT_TRUE(kml.contains("http://example.com/trips/Web%20Trip/images/GPS.jpg")) << kml.toStdString();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0], QStringLiteral("Please upload “Web Trip” to your web server"));
}

TEST(EarthSheetMakers, TheToolbarCommandsHaveTheirMakers)
{
    // The makers are registered by this call, so it must come before the factory is asked for
    // them.
    ZMEarthSheetMakers::install();
    EXPECT_TRUE(ZMFeatureSheetFactory::hasSheetMaker("googleEarthExportAction"));
    EXPECT_TRUE(ZMFeatureSheetFactory::hasSheetMaker("earthGeocodeAction"));
    // The page is made without a context and is shown nowhere, so the unique_ptr has to delete it.
    std::unique_ptr<ZMSheetViewController> page(ZMFeatureSheetFactory::makeSheet("googleEarthExportAction", nullptr));
    EXPECT_TRUE(qobject_cast<ZMGoogleEarthExportSheetViewController *>(page.get()));
}

TEST_F(KMLExportTest, AnEmptiedMinutesFieldCountsAsZeroAndEveryMinutesRowReads)
{
    // Before, emptying "minutes before" and leaving the field put the old value back.
    Image *image = photo("GPS.jpg", "p", "GPS.jpg", 10, 20, utc(9, 0));
    // Two different values, neither of them zero, so a field that kept its old value or took the
    // other's would be noticed.
    DefaultsScope defaults({{"geeTrackLog", true}, {"geePrefix", 30}, {"geeSuffix", 45}});
    auto *page = new ZMGoogleEarthExportSheetViewController;
    page->setImagesProvider([&](bool) { return QList<Image *>{image}; });
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), page);
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    // The offscreen windows of a test are not activated by themselves, and without an active
    // window the fields would not get the keyboard focus they need.
    QApplication::setActiveWindow(page->window());
    const QList<QSpinBox *> minutes = page->findChildren<QSpinBox *>();
    // The first spin box is the one for the minutes before and the second the one for the minutes
    // after. A further spin box on the page would upset this order.
    ASSERT_EQ(minutes.size(), 2);
    for (QSpinBox *field : minutes) {
        ASSERT_TRUE(field->isEnabled());
        emptyByTyping(field);
        settle();
        EXPECT_EQ(field->value(), 0);
    }
    // The fields showing 0 is not enough: the page has to hold 0 too, since the export takes its
    // window from there.
    EXPECT_EQ(page->prefixMinutes(), 0);
    EXPECT_EQ(page->suffixMinutes(), 0);

    // The table of every field of minutes. Before, "2:00" was 2 minutes here (in German "1:00" 1
    // minute) and "1:30" was refused as no whole number of minutes.
    zmtest::runMinutesTable({"minutes before", minutes[0], [&](double v) { minutes[0]->setValue(int(v)); },
                             [page] { return double(page->prefixMinutes()); }});
    zmtest::runMinutesTable({"minutes after", minutes[1], [&](double v) { minutes[1]->setValue(int(v)); },
                             [page] { return double(page->suffixMinutes()); }});
    page->cancel();
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

// The export settings sheet on a saved project: opening it, typing in it, cancelling it or a
// cancelled folder panel change nothing in the project; an export with the caption the project's
// name gives stores nothing either. Before, OK stored the caption in the project before the
// folder was chosen: the project showed as edited while the panel was up, a cancelled sheet left
// "Redo", and every export (the caption untouched) marked the project edited with an undo step.
TEST(KMLExportSheetOnAProject, OnlyAnExportWithACaptionOfItsOwnChangesTheProject)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    FileViewer::setHandlersForTesting([](const QStringList &) { return true; }, [](const QUrl &) { return true; });
    // Fixed settings keep the sheet on a folder export of every photo, with no track log and
    // without opening Google Earth.
    DefaultsScope defaults({{"geeTemplatePath", "$APP_BUNDLE/KML Templates/Photos"}, {"geeDestination", 0},
                            {"geeTrackLog", false}, {"geeOpenInGoogleEarth", false}, {"geeImagesFilter", 0},
                            {"geeSelectedImagesOnly", false}});
    QTemporaryDir dir;
    // The name holds characters with a meaning in patterns and in arg(), and the caption suggested
    // by the sheet must show them unchanged.
    const QString projectPath = dir.filePath(QStringLiteral("Trip [1] & 100%.zmproj"));
    const QString photoPath = dir.filePath(QStringLiteral("GPS.jpg"));
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/GPS.jpg")), photoPath));
    {
        // The project is written by one document and read by another, so the second starts
        // unedited and with no undo steps from making the photo.
        ZMDocument made;
        ASSERT_TRUE(made.initWithType(ZMDocument::TypeIdentifier));
        Image *image = made.managedObjectContext()->insert<Image>();
        image->setMasterPath(photoPath);
        image->setName(QStringLiteral("GPS.jpg"));
        image->setMediaType(qint64(1));
        image->setLatitude(54.98967);
        image->setLongitude(-1.91417);
        image->setTimestamp(utc(9, 0));
        Error error;
        ASSERT_TRUE(made.saveToURL(projectPath, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
    }
    ZMDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(projectPath, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
    ManagedObjectContext *context = document.managedObjectContext();
    UndoManager *undo = document.undoManager();
    ASSERT_TRUE(context && undo);
    const QList<Image *> photos = [&] {
        QList<Image *> list;
        for (ManagedObject *object : context->executeFetchRequest(FetchRequest(Image::entityName())))
            list << static_cast<Image *>(object);
        return list;
    }();
    ASSERT_EQ(photos.size(), 1);
    // A precondition of the table: a document that starts out edited would make the later checks
    // meaningless.
    ASSERT_FALSE(document.isDocumentEdited());
    QMainWindow window;
    window.setGeometry(200, 150, 900, 650);
    window.show();

    enum class End { Cancel, OKThenCancelThePanelThenCancel, OKIntoAFolder };
    struct Case
    {
        const char *name;
        QString typed; // typed at the end of the caption
        End end;
        bool edited;
        // Empty where the project should hold no caption of its own.
        QByteArray stored; // the caption the project holds afterwards
    };
    // The cases share one document, so the one that changes it has to be last. After it the
    // project would be edited from the start and the sheet would suggest the stored caption, not
    // the project's name.
    const Case cases[] = {
        {"opened and cancelled", {}, End::Cancel, false, {}},
        {"a caption typed, cancelled", QStringLiteral(" {Lyon} *?"), End::Cancel, false, {}},
        {"the folder panel cancelled, then the sheet", {}, End::OKThenCancelThePanelThenCancel, false, {}},
        {"a caption typed, the folder panel cancelled", QStringLiteral(" %2C"), End::OKThenCancelThePanelThenCancel, false, {}},
        {"exported with the caption of the project's name", {}, End::OKIntoAFolder, false, {}},
        {"exported with a caption of its own", QStringLiteral(" - Lyon %1"), End::OKIntoAFolder, true,
         "Trip [1] & 100% - Lyon %1"},
    };
    int exports = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString folder;
        // The chooser reads folder when it is called, not when it is set. An empty folder counts
        // as a cancelled panel, so a case that exports has to fill it before clicking OK.
        ZMExportSavePanel::setChooser([&](QWidget *, const QStringList &, std::function<void(QString)> done) { done(folder); });
        auto *page = new ZMGoogleEarthExportSheetViewController;
        page->setImagesProvider([&](bool) { return photos; });
        QPointer<ZMNavigationSheetController> sheet =
            new ZMNavigationSheetController(ZMSheetContext::forDocument(&document, &window), page);
        bool ended = false;
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int) { ended = true; });
        ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
        QApplication::setActiveWindow(page->window());
        auto *caption = page->findChild<QLineEdit *>(QStringLiteral("captionField"));
        ASSERT_TRUE(caption);
        EXPECT_EQ(caption->text(), QStringLiteral("Trip [1] & 100%"));
        if (!c.typed.isEmpty()) {
            caption->setFocus();
            // Moves the caret to the end without selecting, so the typed text is added to the
            // suggested caption and does not replace it.
            caption->end(false);
            QTest::keyClicks(caption, c.typed);
        }
        // Opening the sheet and typing in it must leave the project alone, whichever way the case
        // ends.
        EXPECT_FALSE(document.isDocumentEdited());
        QPushButton *cancel = nullptr;
        for (QPushButton *button : page->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Cancel"))
                cancel = button;
        ASSERT_TRUE(cancel);
        auto *ok = page->findChild<QPushButton *>(QStringLiteral("okButton"));
        ASSERT_TRUE(ok && ok->isEnabled());
        if (c.end == End::OKThenCancelThePanelThenCancel) {
            QTest::mouseClick(ok, Qt::LeftButton);
            settle();
            // Cancelling the folder panel leads back to the sheet, which must still be there to be
            // cancelled in its turn.
            ASSERT_TRUE(sheet);
            EXPECT_FALSE(document.isDocumentEdited()) << "while the sheet is still up";
        } else if (c.end == End::OKIntoAFolder) {
            // Each export gets a new folder, so none of them has to replace the result of the one
            // before.
            folder = dir.filePath(QStringLiteral("Export %1").arg(++exports));
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        // The case with the cancelled folder panel still needs this click to close the sheet. An
        // export closes it by itself.
        if (c.end != End::OKIntoAFolder)
            QTest::mouseClick(cancel, Qt::LeftButton);
        // Waits for the handler and for the sheet's destruction, so the next case does not begin
        // with the old sheet still using the document.
        ASSERT_TRUE(waitFor([&] { return ended && sheet.isNull(); }, 60000));
        // The KML is the one file at the top of the folder, as the images go into folders of their
        // own.
        if (c.end == End::OKIntoAFolder)
            EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1) << QDir(folder).entryList().join(' ').toStdString();
        EXPECT_EQ(document.isDocumentEdited(), c.edited);
        EXPECT_EQ(undo->canUndo(), c.edited);
        // A change made and then undone would leave a redo step, so its absence shows that the
        // caption was not stored for a while in between.
        EXPECT_FALSE(undo->canRedo());
        const MetaAttribute *row = MetaAttribute::metaAttributeWithKey(QStringLiteral("rootCaption"), context, false);
        // A project without the row counts as holding an empty caption, which is what most cases
        // expect.
        EXPECT_EQ(row ? row->attributeValue() : QByteArray(), c.stored);
    }
    // The last chooser refers to a variable of the finished loop, so it must not stay installed.
    ZMExportSavePanel::setChooser({});
    FileViewer::setHandlersForTesting({}, {});
}
