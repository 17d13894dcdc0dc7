// A project stores its photos' paths with the home folder written "~". Writing metadata into a photo
// and exporting it reach the photo's file under the home folder, and the project keeps the very
// strings it held.
#include "GPXExportFixture.h"

#include "model/ZMStoredPath.h"
#include "platform/store/SqliteDatabase.h"

#include <QDir>
#include <QFile>

using namespace gpxexporttest;

namespace {

// "name|masterPath|alternateMasterPath|previewPath" of every photo in the project file, as SQLite
// holds them ("<null>" for no value), ordered by name.
QStringList storedPaths(const QString &projectPath)
{
    QStringList rows;
    SqliteDatabase db;
    EXPECT_TRUE(db.open(projectPath, SqliteDatabase::OpenMode::ReadOnly));
    auto statement = db.prepare(QStringLiteral("SELECT name, masterPath, alternateMasterPath, previewPath FROM Image ORDER BY name"));
    EXPECT_TRUE(statement);
    while (statement && statement->step() == SqliteStatement::Step::Row) {
        QStringList row;
        for (int column = 0; column < 4; ++column)
            row << (statement->isNull(column) ? QStringLiteral("<null>") : statement->text(column));
        rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

TEST(ZMStoredPathProject, WritingAndExportingReachTheFilesAndKeepTheStoredPaths)
{
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool is not installed";
    GPXProject p;
    const QString home = QDir::homePath();
    ASSERT_NE(home, "/");

    // One photo under the home folder (a "~" in its folder's name too), one outside it.
    const QString homeFile = home + QStringLiteral("/Pictures/Trip~1/IMG 1.jpg");
    const QString outsideFile = p.dir.filePath(QStringLiteral("IMG_2.jpg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(homeFile).absolutePath()));
    for (const QString &target : {homeFile, outsideFile}) {
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")), target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    const QString homeStored = QStringLiteral("~/Pictures/Trip~1/IMG 1.jpg");
    {
        Image *underHome = p.photo(QStringLiteral("IMG 1.jpg"), std::pair{47.5, 8.25}, 10);
        underHome->setMasterPath(homeStored);
        underHome->setPreviewPath(homeStored);
        Image *outside = p.photo(QStringLiteral("IMG_2.jpg"), std::pair{47.6, 8.3}, 20);
        outside->setMasterPath(outsideFile);
        p.model.save();
    }
    const QStringList before = storedPaths(p.model.path);
    ASSERT_EQ(before, (QStringList{"IMG 1.jpg|" + homeStored + "|<null>|" + homeStored,
                                   "IMG_2.jpg|" + outsideFile + "|<null>|<null>"}));

    // Opened again, as the next run of the program does.
    p.model.reopen();
    QList<Image *> photos = p.model.all<Image>();
    std::sort(photos.begin(), photos.end(), [](Image *a, Image *b) { return a->name() < b->name(); });
    ASSERT_EQ(photos.size(), 2);
    Image *underHome = photos.at(0);
    EXPECT_EQ(ZMStoredPath::masterFilePath(underHome), homeFile);

    // A write: the position goes into the photo's file under the home folder.
    RecordingDelegate recorder;
    ZMMetadataExportSettings settings;
    settings.propertyKeys = {"coordinates"};
    settings.imageHandling = 1;
    auto operation = std::make_shared<ZMImageMetadataExportOperation>(underHome, settings, &recorder);
    operation->start();
    EXPECT_EQ(recorder.completed, 1) << recorder.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(recorder.messages.isEmpty()) << recorder.messages.join(QLatin1Char('\n')).toStdString();
    const QStringList written = run(QStringLiteral("exiftool"), {"-s3", "-n", "-GPSLatitude", "-GPSLongitude", homeFile})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(written.size(), 2) << written.join(QLatin1Char('\n')).toStdString();
    EXPECT_NEAR(written.at(0).toDouble(), 47.5, 1e-6);
    EXPECT_NEAR(written.at(1).toDouble(), 8.25, 1e-6);
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/~")));

    // An export: the photo's address is its file, the waypoint named after the path shows it as stored.
    ZMGPXExportSettings gpxSettings;
    gpxSettings.waypointNameAttribute = 3;
    gpxSettings.generateWaypoints = true;
    gpxSettings.generateTrackLog = true;
    const GPXProject::Built built = p.build(photos, gpxSettings);
    ASSERT_TRUE(built.document);
    const QByteArray bytes = zmtest::fileBytes(p.write(built));
    EXPECT_TRUE(bytes.contains(QUrl::fromLocalFile(homeFile).toString(QUrl::FullyEncoded).toUtf8())) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains(QUrl::fromLocalFile(outsideFile).toString(QUrl::FullyEncoded).toUtf8())) << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("<name>" + homeStored.toUtf8() + "</name>")) << bytes.toStdString();

    // Saved after the work: the same strings as before.
    underHome->setLabel(QStringLiteral("Written"));
    p.model.save();
    p.model.reopen();
    EXPECT_EQ(storedPaths(p.model.path), before);
}
