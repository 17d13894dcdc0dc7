// The files a Google Earth export leaves in its folder: a track with points without a time, the
// document's name for a project never saved, no thumbnails folder without thumbnails, and the
// modes the user's umask gives.
#include "EarthTestSupport.h"
#include "FakeAppServices.h"
#include "KMLCheck.h"
#include "TestSupport.h"
#include "tests/support/ZMSheetTestSupport.h"

#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "earth/ZMImageKeyholeFolderExportSheetViewController.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMTrackPointKeys.h"
#include "ui/ZMNavigationSheetController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zmsheettest;

namespace {

QDateTime utc(int hour, int minute)
{
    return QDateTime(QDate(2024, 5, 4), QTime(hour, minute), Qt::UTC);
}

struct ExportCase
{
    const char *name;
    bool untimedPoint; // the track log has a point without a time
    bool thumbnails;
    mode_t umask;
};

Image *photo(Project &project, const QString &path, double latitude, double longitude, const QDateTime &time)
{
    QFile::copy(zmtest::testDataPath(QStringLiteral("photos/Canon.jpg")), path);
    Image *image = project.model.context->insert<Image>();
    image->setMasterPath(path);
    image->setName(QFileInfo(path).fileName());
    image->setMediaType(qint64(1));
    image->setLatitude(latitude);
    image->setLongitude(longitude);
    image->setTimestamp(time);
    return image;
}

// A log of three points around the photo's time; the middle one without a time when asked.
void trackLog(Project &project, bool untimedPoint)
{
    QVariantList points;
    for (int i = 0; i < 3; ++i) {
        QVariantMap p{{ZMTrackPointKey::latitude, 47.0 + i * 0.01}, {ZMTrackPointKey::longitude, 8.0},
                      {ZMTrackPointKey::altitude, 400.0 + i}};
        if (!(untimedPoint && i == 1))
            p.insert(ZMTrackPointKey::timestamp, utc(9, i * 10));
        points.append(p);
    }
    TrackLog *log = project.model.context->insert<TrackLog>();
    log->setName(QStringLiteral("Walk"));
    log->setIndex(1);
    TrackSegment *segment = TrackSegment::createWithParentTrack(log);
    segment->setPoints(points);
    segment->setBeginDate(utc(9, 0));
    segment->setEndDate(utc(9, 20));
    log->setBeginDate(utc(9, 0));
    log->setEndDate(utc(9, 20));
}

// The modes of the export folder and of everything in it, by path relative to it.
QMap<QString, mode_t> modes(const QString &folder)
{
    QMap<QString, mode_t> result;
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) == 0)
        result.insert(QStringLiteral("."), status.st_mode & 07777);
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (::stat(QFile::encodeName(path).constData(), &status) == 0)
            result.insert(QDir(folder).relativeFilePath(path), status.st_mode & 07777);
    }
    return result;
}

} // namespace

// Before: a point without a time gave an empty <when></when>, which is no KML time; the folder
// "thumbnails" was made (empty) with thumbnails off; and the export folder was made 0700 (a web
// server could not read it) and its copied files 0600.
TEST(KMLExportFiles, TracksThumbnailsAndModes)
{
    QTemporaryDir dir;
    const QList<ExportCase> cases = {
        {"timed track, thumbnails, umask 022", false, true, 022},
        {"untimed point, no thumbnails, umask 022", true, false, 022},
        {"untimed point, thumbnails, umask 027", true, true, 027},
    };
    for (const ExportCase &c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        Image *image = photo(project, dir.filePath(QStringLiteral("IMG_%1.jpg").arg(&c - cases.data())), 47.01, 8.0,
                             utc(9, 10));
        trackLog(project, c.untimedPoint);

        const QString target = dir.filePath(QStringLiteral("Export %1").arg(&c - cases.data()));
        auto *w = new ZMImageKeyholeFolderExportSheetViewController;
        w->setImages(QList<Image *>{image});
        w->setTemplatePath(QStringLiteral(":/KML Templates/Thumbnails"));
        w->setRootCaption(QStringLiteral("Trip"));
        w->setImageSize(320);
        w->setIncludeTrackLog(true);
        w->setPrefixMinutes(30);
        w->setSuffixMinutes(30);
        w->setUseThumbnails(c.thumbnails);
        w->setTargetFolder(target);
        const mode_t previous = ::umask(c.umask);
        const QList<ZMSheetError> errors = runWorker(project, w);
        ::umask(previous);
        ASSERT_TRUE(errors.isEmpty()) << errors.first().message().toStdString();

        const QString kml = target + QStringLiteral("/Trip.kml");
        const QByteArray text = zmtest::fileBytes(kml);
        ASSERT_FALSE(text.isEmpty());
        EXPECT_TRUE(kmlSchemaProblems(text).isEmpty()) << kmlSchemaProblems(text).join('\n').toStdString();
        EXPECT_FALSE(text.contains("<when></when>")) << text.toStdString();
        static const QRegularExpression when(QStringLiteral("<when>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</when>"));
        const qsizetype whens = QString::fromUtf8(text).count(when);
        const qsizetype coords = text.count("<gx:coord>");
        // A track with every point timed stays a track, one time per position; one with an untimed
        // point is a plain line through its positions.
        if (c.untimedPoint) {
            EXPECT_EQ(coords, 0);
            EXPECT_TRUE(text.contains("<LineString>"));
            EXPECT_EQ(whens, 1); // the photo's
        } else {
            EXPECT_EQ(coords, 3);
            EXPECT_EQ(whens, 3 + 1);
        }
        if (!QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
            EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), kml}), 0);

        EXPECT_EQ(QFileInfo::exists(target + QStringLiteral("/thumbnails")), c.thumbnails);
        const QMap<QString, mode_t> found = modes(target);
        ASSERT_FALSE(found.isEmpty());
        for (auto it = found.begin(); it != found.end(); ++it) {
            const bool folder = QFileInfo(QDir(target).filePath(it.key())).isDir();
            EXPECT_EQ(it.value(), (folder ? 0777 : 0666) & ~c.umask) << it.key().toStdString();
        }
    }
}

// Before: the photos' paths were compared as stored, "~" for the home folder, so a target folder
// under home that held the photo was not seen to hold it and was replaced, photo and all.
TEST(KMLExportFiles, AFolderHoldingAPhotoStoredUnderHomeIsNotReplaced)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Pictures KML");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/IMG_1.jpg");
    Project project;
    Image *image = photo(project, file, 47.01, 8.0, utc(9, 10));
    image->setMasterPath(QStringLiteral("~/Pictures KML/IMG_1.jpg"));
    const QByteArray bytes = zmtest::fileBytes(file);
    ASSERT_FALSE(bytes.isEmpty());

    auto *w = new ZMImageKeyholeFolderExportSheetViewController;
    w->setImages(QList<Image *>{image});
    w->setTemplatePath(QStringLiteral(":/KML Templates/Thumbnails"));
    w->setRootCaption(QStringLiteral("Trip"));
    w->setImageSize(320);
    w->setTargetFolder(folder);
    const QList<ZMSheetError> errors = runWorker(project, w);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().detail().contains(QStringLiteral("is not replaced"))) << errors.first().detail().toStdString();
    EXPECT_EQ(zmtest::fileBytes(file), bytes);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Trip.kml")));
    EXPECT_EQ(image->masterPath(), QStringLiteral("~/Pictures KML/IMG_1.jpg"));
}

// Before: a project never saved had no caption, so the document's <name> was empty.
TEST(KMLExportCaption, AnUntitledProjectIsNamedAsItsWindow)
{
    FakeAppServices app;
    Project project;
    ZMDocument *document = app.openUntitledDocument();
    ASSERT_TRUE(document);
    ZMSheetContext context = project.sheetContext();
    context.document = document;
    auto *page = new ZMGoogleEarthExportSheetViewController;
    page->setImagesProvider([](bool) { return QList<Image *>{}; });
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(context, page);
    sheet->beginSheetWithCompletionHandler([](ZMSheetController *, int) {});
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    EXPECT_EQ(page->rootCaption(), QStringLiteral("Untitled"));
    sheet->dismissSheetWithReturnCode(0);
    waitFor([&] { return sheet.isNull(); });
}
