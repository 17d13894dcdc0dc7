// A save whose new file is taken away on its way into place: its copy removed before the rename,
// its folder moved away before or after it, the file in place removed or replaced before it is
// read back. Before: the store went on in whatever was at the copy's path (a new, empty database,
// or no file at all), the private store that held the project was deleted, the first Save said
// only "No such file or directory", the second wrote an empty project (or crashed in the backup
// from a store without a file), Quit did not ask and the project reopened empty.
#include "TestSupport.h"

#include "model/Camera.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace {

using Moment = StoreCopyInjection::Moment;

QDateTime at(int second) { return QDateTime(QDate(2023, 5, 2), QTime(8, 0, 0), QTimeZone::utc()).addSecs(second); }

const QByteArray ZipBytes = QByteArray(300 * 1024, 'z') + "end";

// A project's contents: a GPX file with a track log and waypoints, photos, the camera's clock.
void fill(ManagedObjectContext *c)
{
    Camera::cameraInContext(c)->setClockErrorValue(133);
    GPXFile *file = GPXFile::insertInManagedObjectContext(c);
    file->setFileName("ride.gpx");
    file->setZipData(ZipBytes);
    QVariantList points;
    for (int i = 0; i < 40; ++i)
        points << QVariantMap{{"timestamp", at(i * 10)}, {"latitude", 46.0 + i / 1000.0}, {"longitude", 7.0}};
    file->addTrackLogsObject(TrackLog::trackLogFromProperties({{"name", "Ride"}, {"segments", QVariantList{QVariantMap{{"points", points}}}}}, c));
    for (int w = 0; w < 3; ++w)
        file->addWayPointsObject(WayPoint::wayPointFromProperties({{"name", QString("Hut %1").arg(w)}, {"latitude", 46.5}, {"longitude", 7.5 + w}, {"timestamp", at(w)}}, c));
    for (int i = 0; i < 4; ++i)
        Image::insertInManagedObjectContext(c)->setName(QString("IMG_%1.jpg").arg(i));
}

// What the project holds, read the way the program sees it; the large values are dropped from
// memory first, so they are read from the store the project is on.
QStringList contents(ManagedObjectContext *c)
{
    QStringList seen;
    for (const char *entity : {"GPXFile", "TrackLog", "WayPoint", "Image"})
        seen << QString("%1 %2").arg(entity).arg(c->countForFetchRequest(FetchRequest(QString::fromLatin1(entity))));
    for (GPXFile *file : c->fetch<GPXFile>(FetchRequest(GPXFile::entityName()))) {
        c->refreshObject(file, false);
        seen << file->fileName() + (file->zipData() == ZipBytes ? " whole" : " damaged");
        for (TrackLog *log : file->trackLogs())
            seen << log->name();
    }
    seen << QString("clock %1").arg(Camera::cameraInContext(c)->clockErrorValue());
    return seen;
}

const QStringList Expected{"GPXFile 1", "TrackLog 1", "WayPoint 3", "Image 4", "ride.gpx whole", "Ride", "clock 133"};

// Takes `hook` out again however the test ends.
struct InjectedHook
{
    explicit InjectedHook(StoreCopyInjection::Hook hook) { StoreCopyInjection::setHook(std::move(hook)); }
    ~InjectedHook() { StoreCopyInjection::setHook({}); }
};

QStringList copiesIn(const QString &folder)
{
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.contains(".zmtmp-"))
            names << name;
    return names;
}

} // namespace

TEST(ZMDocumentCopyTakenAway, TheProjectStaysWholeAndSaysWhatHappened)
{
    enum class Take { Copy, Folder, SavedFile, SavedFileReplaced };
    const struct Case {
        const char *label;
        bool titled; // a project opened from "Old.zmproj" saved as another; else a new project's first save
        Moment moment;
        Take take;
        const char *reason; // a pattern; "%1": the folder saved into
    } cases[] = {
        {"a new project's copy removed before it goes in place", false, Moment::BeforePuttingInPlace, Take::Copy,
         "The copy “Trip\\.zmproj\\.zmtmp-[0-9a-f]{32}” written for the save could not be moved into place because it does not exist\\."},
        {"a new project's folder moved away before its copy goes in place", false, Moment::BeforePuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\."},
        {"a new project's file removed once in place", false, Moment::AfterPuttingInPlace, Take::SavedFile,
         "The saved file “Trip\\.zmproj” could not be opened again because it does not exist\\."},
        {"a new project's file replaced once in place", false, Moment::AfterPuttingInPlace, Take::SavedFileReplaced,
         "The saved file “Trip\\.zmproj” was replaced by another file before it could be opened again\\."},
        {"a new project's folder moved away once its file is in place", false, Moment::AfterPuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\."},
        {"Save As: the copy removed before it goes in place", true, Moment::BeforePuttingInPlace, Take::Copy,
         "The copy “Trip\\.zmproj\\.zmtmp-[0-9a-f]{32}” written for the save could not be moved into place because it does not exist\\."},
        {"Save As: the folder moved away before the copy goes in place", true, Moment::BeforePuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\."},
        {"Save As: the file replaced once in place", true, Moment::AfterPuttingInPlace, Take::SavedFileReplaced,
         "The saved file “Trip\\.zmproj” was replaced by another file before it could be opened again\\."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Trips");
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(dir.filePath("Older")));
        const QString path = folder + "/Trip.zmproj";
        const QString old = dir.filePath("Older/Old.zmproj");
        ZMDocument document;
        Error error;
        QStringList oldContents;
        if (c.titled) {
            {
                ZMDocument older;
                ASSERT_TRUE(older.initWithType(ZMDocument::TypeIdentifier));
                Image::insertInManagedObjectContext(older.managedObjectContext())->setName("saved before");
                ASSERT_TRUE(older.saveToURL(old, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
            }
            ASSERT_TRUE(document.readFromURL(old, {}, &error)) << error.description().toStdString();
            for (Image *image : document.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName())))
                document.managedObjectContext()->deleteObject(image);
        } else {
            ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        }
        const QByteArray oldBytes = c.titled ? zmtest::fileBytes(old) : QByteArray();
        fill(document.managedObjectContext());

        int calls = 0;
        {
            const InjectedHook hook([&](Moment moment, const QString &copy, const QString &target) {
                if (moment != c.moment)
                    return;
                ++calls;
                EXPECT_EQ(target, QFileInfo(path).absoluteFilePath());
                switch (c.take) {
                case Take::Copy: EXPECT_TRUE(QFile::remove(copy)); break;
                case Take::Folder: EXPECT_TRUE(QDir().rename(folder, folder + " moved")); break;
                case Take::SavedFile: EXPECT_TRUE(QFile::remove(target)); break;
                case Take::SavedFileReplaced:
                    EXPECT_TRUE(QFile::remove(target));
                    EXPECT_TRUE(zmtest::writeFileBytes(target, "someone else's file"));
                    break;
                }
            });
            EXPECT_FALSE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error));
        }
        ASSERT_EQ(calls, 1);
        // What happened, in the system's words, and where the project is.
        EXPECT_EQ(error.message(), "The file “Trip.zmproj” could not be saved.");
        const QString kept = c.titled ? QString("Nothing was lost: the changes are still open in the project’s window, and “Old.zmproj” in “%1” "
                                                "holds the project as it was last saved.")
                                            .arg(QFileInfo(old).absolutePath())
                                      : QString("Nothing was lost: the project and its changes are still open in its window. Save it again, "
                                                "or save it in another folder.");
        QString reason = QString::fromUtf8(c.reason);
        if (reason.contains("%1"))
            reason = reason.arg(QRegularExpression::escape(folder));
        const QRegularExpression said("\\A" + reason + " " + QRegularExpression::escape(kept) + "\\z");
        EXPECT_TRUE(said.match(error.recoverySuggestion()).hasMatch()) << error.recoverySuggestion().toStdString();
        // The project is whole in its window, read from its store, and still to be saved.
        EXPECT_EQ(contents(document.managedObjectContext()), Expected);
        EXPECT_TRUE(document.isDocumentEdited());
        EXPECT_EQ(document.filePath(), c.titled ? QFileInfo(old).absoluteFilePath() : QString());
        if (c.titled)
            EXPECT_EQ(zmtest::fileBytes(old), oldBytes);
        if (c.take == Take::SavedFileReplaced)
            EXPECT_EQ(zmtest::fileBytes(path), "someone else's file");
        if (c.take != Take::Folder)
            EXPECT_EQ(copiesIn(folder), QStringList());

        // Saved again (its folder back where it was), everything goes in place.
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
        EXPECT_FALSE(document.isDocumentEdited());
        EXPECT_EQ(document.filePath(), QFileInfo(path).absoluteFilePath());
        EXPECT_EQ(copiesIn(folder), QStringList());
        EXPECT_EQ(contents(document.managedObjectContext()), Expected);
        ZMDocument reopened;
        ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
        EXPECT_EQ(contents(reopened.managedObjectContext()), Expected);
        if (c.titled)
            EXPECT_EQ(zmtest::fileBytes(old), oldBytes);
    }
}

// A copy that can't be put in place (a folder has the target's name) whose contents the private
// store can't take back either (no file may grow now: a full disk there looks the same): the
// project goes on in the copy, whole, stays edited, and its next save puts everything in place
// and leaves no copy behind.
TEST(ZMDocumentCopyTakenAway, AProjectGoesOnInItsCopyWhenItsOwnStoreCantTakeItBack)
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath("Trip.zmproj");
    ASSERT_TRUE(QDir().mkpath(blocked + "/inside"));
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    fill(document.managedObjectContext());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    Error error;
    {
        const InjectedHook hook([&](Moment moment, const QString &, const QString &) {
            if (moment != Moment::BeforePuttingInPlace)
                return;
            rlimit limited = old;
            limited.rlim_cur = 0;
            EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        });
        EXPECT_FALSE(document.saveToURL(blocked, {}, ZMDocument::SaveOperation::SaveAs, &error));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error.message(), "The file “Trip.zmproj” could not be saved.");
    EXPECT_TRUE(error.recoverySuggestion().startsWith("The file “Trip.zmproj” could not be moved into place: Is a directory. Nothing was lost"))
        << error.recoverySuggestion().toStdString();
    EXPECT_EQ(copiesIn(dir.path()).size(), 1);
    EXPECT_EQ(contents(document.managedObjectContext()), Expected);
    EXPECT_TRUE(document.isDocumentEdited());

    const QString path = dir.filePath("Trip 2.zmproj");
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
    EXPECT_EQ(copiesIn(dir.path()), QStringList());
    ZMDocument reopened;
    ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
    EXPECT_EQ(contents(reopened.managedObjectContext()), Expected);
}
