// A save whose new file is taken away on its way into place: its copy removed before the rename,
// its folder moved away before or after it, the file in place removed or replaced before it is
// read back. Before: the store went on in whatever was at the copy's path (a new, empty database,
// or no file at all), the private store that held the project was deleted, the first Save said
// only "No such file or directory", the second wrote an empty project (or crashed in the backup
// from a store without a file), Quit did not ask and the project reopened empty.
#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "WrittenAgo.h"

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

#include <optional>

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

// Saves `document` at `path` with no file allowed to grow once the copy is written (a full disk
// there looks the same), so that the store's own file can't take back what the copy holds.
bool saveWhileNothingCanGrow(ZMDocument &document, const QString &path, Error *error)
{
    std::optional<FileSizeLimit> limit;
    const InjectedHook hook([&](Moment moment, const QString &, const QString &) {
        if (moment == Moment::BeforePuttingInPlace)
            EXPECT_TRUE(limit.emplace(0).set);
    });
    return document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, error);
}

// Saves `document` at `path`: everything goes in place, no copy stays in the folder, and the file
// opens with `expected`.
void expectSavedWhole(ZMDocument &document, const QString &path, const QStringList &expected)
{
    Error error;
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
    EXPECT_EQ(copiesIn(QFileInfo(path).absolutePath()), QStringList());
    ZMDocument reopened;
    ASSERT_TRUE(reopened.readFromURL(path, {}, &error)) << error.description().toStdString();
    EXPECT_EQ(contents(reopened.managedObjectContext()), expected);
}

// The file the project's store is on.
QString storeFile(ZMDocument &document)
{
    return document.managedObjectContext()->persistentStoreCoordinator()->persistentStores().first()->path();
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
        const char *advice; // what the user can do
    } cases[] = {
        {"a new project's copy removed before it goes in place", false, Moment::BeforePuttingInPlace, Take::Copy,
         "The copy “Trip\\.zmproj\\.zmtmp-[0-9a-f]{32}” written for the save could not be moved into place because it does not exist\\.", "Something else removed or moved it meanwhile: save the project again."},
        {"a new project's folder moved away before its copy goes in place", false, Moment::BeforePuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\.", "Put the folder back, or save the project in another folder."},
        {"a new project's file removed once in place", false, Moment::AfterPuttingInPlace, Take::SavedFile,
         "The saved file “Trip\\.zmproj” could not be opened again because it does not exist\\.", "Something else removed or moved it meanwhile: save the project again."},
        {"a new project's file replaced once in place", false, Moment::AfterPuttingInPlace, Take::SavedFileReplaced,
         "The saved file “Trip\\.zmproj” was replaced by another file before it could be opened again\\.", "Save the project again, or save it in another folder."},
        {"a new project's folder moved away once its file is in place", false, Moment::AfterPuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\.", "Put the folder back, or save the project in another folder."},
        {"Save As: the copy removed before it goes in place", true, Moment::BeforePuttingInPlace, Take::Copy,
         "The copy “Trip\\.zmproj\\.zmtmp-[0-9a-f]{32}” written for the save could not be moved into place because it does not exist\\.", "Something else removed or moved it meanwhile: save the project again."},
        {"Save As: the folder moved away before the copy goes in place", true, Moment::BeforePuttingInPlace, Take::Folder,
         "The folder “%1” does not exist\\.", "Put the folder back, or save the project in another folder."},
        {"Save As: the file replaced once in place", true, Moment::AfterPuttingInPlace, Take::SavedFileReplaced,
         "The saved file “Trip\\.zmproj” was replaced by another file before it could be opened again\\.", "Save the project again, or save it in another folder."},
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
                                      : QString("Nothing was lost: the project and its changes are still open in its window.");
        QString reason = QString::fromUtf8(c.reason);
        if (reason.contains("%1"))
            reason = reason.arg(QRegularExpression::escape(folder));
        const QRegularExpression said("\\A" + reason + " " + QRegularExpression::escape(kept + " " + QString::fromUtf8(c.advice)) + "\\z");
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
    Error error;
    EXPECT_FALSE(saveWhileNothingCanGrow(document, blocked, &error));
    EXPECT_EQ(error.message(), "The file “Trip.zmproj” could not be saved.");
    EXPECT_TRUE(error.recoverySuggestion().startsWith("The file “Trip.zmproj” could not be moved into place: Is a directory. Nothing was lost"))
        << error.recoverySuggestion().toStdString();
    EXPECT_EQ(copiesIn(dir.path()).size(), 1);
    EXPECT_EQ(contents(document.managedObjectContext()), Expected);
    EXPECT_TRUE(document.isDocumentEdited());

    expectSavedWhole(document, dir.filePath("Trip 2.zmproj"), Expected);
}

// A project on its copy (as above) whose next save fails too: what that save wrote goes back into
// the copy, or, where nothing can grow, the project goes on in the new copy. Either way the file
// the project is on is held as a copy being written: a later save in the folder, which removes
// copies left over for ten minutes, leaves it alone, and no other copy stays behind. Before, the
// copy given back replaced the first copy unheld (its lock stayed with the file it replaced), so
// that save removed the file the project was on, and the next good save left it behind; the first
// copy stayed once the project went on in the second.
TEST(ZMDocumentCopyTakenAway, AProjectOnItsCopyKeepsItThroughASecondFailedSave)
{
    const struct Case {
        const char *label;
        bool copyTakesItBack; // else nothing can grow, the first copy included
    } cases[] = {
        {"the second save's copy given back to the first copy", true},
        {"the project goes on in the second save's copy", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString first = dir.filePath("Trip.zmproj");
        const QString second = dir.filePath("Trip 2.zmproj");
        ASSERT_TRUE(QDir().mkpath(first + "/inside") && QDir().mkpath(second + "/inside"));
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        fill(document.managedObjectContext());
        Error error;
        ASSERT_FALSE(saveWhileNothingCanGrow(document, first, &error));
        const QString firstCopy = storeFile(document);
        ASSERT_EQ(copiesIn(dir.path()), QStringList{QFileInfo(firstCopy).fileName()});

        // A change that only the second save writes.
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName("IMG_4.jpg");
        QStringList expected = Expected;
        expected.replace(expected.indexOf("Image 4"), "Image 5");
        if (c.copyTakesItBack)
            EXPECT_FALSE(document.saveToURL(second, {}, ZMDocument::SaveOperation::SaveAs, &error));
        else
            EXPECT_FALSE(saveWhileNothingCanGrow(document, second, &error));
        EXPECT_TRUE(error.recoverySuggestion().startsWith("The file “Trip 2.zmproj” could not be moved into place: Is a directory."))
            << error.recoverySuggestion().toStdString();
        const QString onFile = storeFile(document);
        if (c.copyTakesItBack)
            EXPECT_EQ(onFile, firstCopy);
        else
            EXPECT_TRUE(QFileInfo(onFile).fileName().startsWith("Trip 2.zmproj.zmtmp-")) << onFile.toStdString();
        EXPECT_EQ(copiesIn(dir.path()), QStringList{QFileInfo(onFile).fileName()});

        // Ten minutes on, saves into either folder clear what they take for leftovers first.
        ASSERT_TRUE(zmtest::writtenAgo(onFile, PersistentStoreCoordinator::CopyWritingPauseLimit + 60));
        PersistentStoreCoordinator::removeLeftoverCopies(first);
        PersistentStoreCoordinator::removeLeftoverCopies(second);
        EXPECT_TRUE(QFileInfo::exists(onFile));
        EXPECT_EQ(contents(document.managedObjectContext()), expected);
        EXPECT_TRUE(document.isDocumentEdited());

        expectSavedWhole(document, dir.filePath("Trip 3.zmproj"), expected);
    }
}

// A new project's first save whose copy is taken away before it goes in place (removed, or its
// folder moved), with the private store that holds the project until then full or not. Before,
// with that store full it went back to its older, empty contents while the window counted
// everything as saved: the failure said "Nothing was lost", the next save reported success, the
// project was unedited, and the file held none of the project's objects (also after room was
// made, and when saved in another folder). Now every save that says done leaves a file that
// opens with all the window holds; every other leaves the window whole and the project edited
// (closing it asks), and says "Nothing was lost" only when the project is also on the disk.
TEST(ZMDocumentCopyTakenAway, ASaveAfterADoubleFailureWritesEverythingTheWindowHolds)
{
    enum class Take { Copy, Folder };
    enum class Next { TakenAgainWhileStillFull, SamePathWithRoom, AnotherFolder };
    const struct Take_ {
        const char *label;
        Take take;
    } takes[] = {{"the copy removed", Take::Copy}, {"the folder moved away", Take::Folder}};
    const struct Next_ {
        const char *label;
        Next next;
    } nexts[] = {{"saved again with its copy taken again, nothing able to grow", Next::TakenAgainWhileStillFull},
                 {"saved again at its path once there is room", Next::SamePathWithRoom},
                 {"saved in another folder", Next::AnotherFolder}};
    for (const Take_ &t : takes)
        for (const bool privateStoreFull : {false, true})
            for (const Next_ &n : nexts) {
                SCOPED_TRACE(std::string(t.label) + (privateStoreFull ? ", the private store full, " : ", ") + n.label);
                QTemporaryDir dir;
                const QString folder = dir.filePath("Trips");
                ASSERT_TRUE(QDir().mkpath(folder));
                const QString path = folder + "/Trip.zmproj";
                ZMDocument document;
                ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
                fill(document.managedObjectContext());

                int moves = 0;
                // Saves at `to`, the copy taken away before it goes in place, with no file able to
                // grow from then on when `full`: false, and the window keeps everything. The
                // private store lacks what the window holds when it could not take back what was
                // written into the copy (a save with nothing to write leaves it whole).
                bool privateStoreWhole = true;
                int failures = 0;
                const auto failTakingTheCopy = [&](const QString &to, bool full) {
                    std::optional<FileSizeLimit> limit;
                    const InjectedHook hook([&](Moment moment, const QString &copy, const QString &) {
                        if (moment != Moment::BeforePuttingInPlace)
                            return;
                        if (t.take == Take::Copy)
                            EXPECT_TRUE(QFile::remove(copy));
                        else
                            EXPECT_TRUE(QDir().rename(QFileInfo(to).absolutePath(), QFileInfo(to).absolutePath() + QString(" moved %1").arg(++moves)));
                        if (full)
                            EXPECT_TRUE(limit.emplace(0).set);
                    });
                    Error error;
                    EXPECT_FALSE(document.saveToURL(to, {}, ZMDocument::SaveOperation::SaveAs, &error));
                    limit.reset();
                    // The first save writes the project into its copy; a later one writes
                    // only what the private store lacks.
                    privateStoreWhole = !full || (privateStoreWhole && failures > 0);
                    ++failures;
                    const QString said = error.recoverySuggestion();
                    EXPECT_EQ(said.contains("Nothing was lost"), privateStoreWhole) << said.toStdString();
                    EXPECT_EQ(said.contains("held only in its window"), !privateStoreWhole) << said.toStdString();
                    EXPECT_TRUE(said.endsWith('.')) << said.toStdString();
                    EXPECT_EQ(contents(document.managedObjectContext()), Expected);
                    EXPECT_TRUE(document.isDocumentEdited());
                    EXPECT_TRUE(document.filePath().isEmpty());
                    // A folder of that name again, empty (the moved one keeps what was moved).
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(to).absolutePath()));
                };
                failTakingTheCopy(path, privateStoreFull);

                QString savedAt = path;
                switch (n.next) {
                case Next::TakenAgainWhileStillFull:
                    failTakingTheCopy(path, true);
                    break;
                case Next::SamePathWithRoom: break;
                case Next::AnotherFolder:
                    savedAt = dir.filePath("Elsewhere/Trip.zmproj");
                    ASSERT_TRUE(QDir().mkpath(QFileInfo(savedAt).absolutePath()));
                    break;
                }
                // The save that says done leaves everything the window holds in the file.
                expectSavedWhole(document, savedAt, Expected);
                EXPECT_FALSE(document.isDocumentEdited());
                EXPECT_EQ(document.filePath(), QFileInfo(savedAt).absoluteFilePath());
                EXPECT_EQ(contents(document.managedObjectContext()), Expected);
            }
}
