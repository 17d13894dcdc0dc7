// The GPX export together with the GPX import: an export read back by the import, and exports of
// logs that the import stored from sample files, byte for byte.
#include "GPXExportFixture.h"

#include "model/WayPoint.h"
#include "tracks/ZMGPXParser.h"

#include <QUrl>

using namespace gpxexporttest;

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

} // namespace

// The written export read back by the GPX import: the photos' waypoints with their comment and
// altitude, and both tracks with the values of their extensions.
TEST(ZMGPXExport, DocumentReadsBackThroughTheGPXImport)
{
    GPXProject p;
    auto document = exportOfEveryKind(p);
    ASSERT_TRUE(document);
    const QString path = p.write(document);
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
    EXPECT_NEAR(photoTrackPoint.value("heading").toDouble(), 270.0, 1e-9);
    const QVariantMap logPoint =
        tracks[1].toMap().value("segments").toList().first().toMap().value("points").toList().first().toMap();
    EXPECT_NEAR(logPoint.value("ambientTemperature").toDouble(), 18.0, 1e-9);
    EXPECT_NEAR(logPoint.value("waterDepth").toDouble(), 1.5, 1e-9);
    EXPECT_EQ(logPoint.value("sat").toInt(), 7);
}

// Exports of the logs of sample files as the GPX import stores them, byte for byte as the export
// has written them since its first release.
TEST(ZMGPXExport, ImportedSampleLogsKeepTheirBytes)
{
    const ZMGPXExportSettings everything = everythingSettings();
    GPXProject p;
    QList<Image *> photos;
    for (const char *sample : {"tracks/garminconnect.gpx", "tracks/gpx_garmin_extensions.gpx"})
        for (TrackLog *log : importedLogs(p, sample)) {
            photos.append(p.photo(log->name() + ".jpg", std::pair{10.0, 20.0}, -1));
            photos.last()->setTimestamp(log->beginDate());
            photos.append(p.photo(log->name() + "-end.jpg", std::nullopt, -1));
            photos.last()->setTimestamp(log->endDate());
        }
    const QByteArray bytes = exportBytes(p, photos, everything);
    const QString golden = zmtest::sourcePath(QStringLiteral("tests/export/fixtures/gpx-samples.gpx"));
    EXPECT_EQ(bytes, zmtest::fileBytes(golden)) << golden.toStdString();
}
