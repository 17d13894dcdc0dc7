// Opening projects of older versions through the document controller: the file is updated in
// place with one untouched backup and opens; refused files stay untouched; backup names count up;
// cancel and failing file operations leave the project in place and no working folder; the
// progress window shows only for a long step; a migration killed at any moment leaves an old or
// a new project, never a broken one. The fixtures are stores of the older models written through
// the object store (tests/support/OlderProjectFixture.h).
#include "NamedPipe.h"
#include "OlderProjectFixture.h"
#include "TestSupport.h"

#include "app/ZMApplication.h"
#include "app/ZMDocumentController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMigrationDocument.h"
#include "model/Image.h"
#include "model/MetaAttribute.h"
#include "model/ZMDocument.h"
#include "platform/store/MigrationManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <csignal>

namespace {
// Carries out pending deleteLater() calls at once. The tests run no exec() loop, so objects could
// otherwise stay queued and still seem alive to a QPointer or reach into the next step of a test.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Turns the event loop until `done` holds (at most `ms`).
bool waitFor(const std::function<bool()> &done, int ms = 60000)
{
    // The condition is tested before the time, so it is evaluated at least once, even with `ms` at
    // 0. The limit is checked only between rounds: a handler that blocks for longer overruns it.
    // The short sleep keeps the loop from taking a whole core while a worker thread is busy.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done())
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QStringList folderEntries(const QTemporaryDir &dir)
{
    // Folders and hidden entries are listed too, so a leftover working folder or dot file shows up
    // in the comparisons. Sorting by name gives a fixed order: "Trip-bak.zmproj" comes before
    // "Trip.zmproj" because '-' sorts before '.'.
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives each test an empty folder, a controller of its own and a list that collects the presented
// errors. Tests that loop over several folders point `path` at the project of the current round.
class MigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZMMainWindowController::installAsDocumentWindowFactory();
        controller = std::make_unique<ZMDocumentController>();
        // Presented errors are collected so that tests can count them. The lambda holds `this`, so
        // TearDown() has to replace it before the fixture goes away.
        ZMAppServices::setErrorPresenter([this](const Error &error, QWidget *) { errors << error; });
        path = dir.filePath("Trip.zmproj");
    }
    void TearDown() override
    {
        // The observer and file operations are static, and their lambdas may refer to locals of a
        // test body that has already returned, so they are cleared first. The error presenter is
        // cleared last, because closing the controller and the deferred deletions may still report
        // to it.
        ZMMigrationDocument::setStepObserver({});
        ZMMigrationDocument::setFileOperations({});
        controller.reset();
        flushDeletes();
        ZMAppServices::setErrorPresenter({});
    }
    // Opens `path` through the controller and waits until the migration has ended.
    void openAndWait(bool expectProject)
    {
        // The callback runs inside the call, as the check of `called` straight after it requires.
        // A null document with neither an error nor `alreadyOpen` is the answer for "an update has
        // started"; the project itself turns up later in documents().
        bool called = false;
        controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *document, bool alreadyOpen, const Error &error) {
            called = true;
            EXPECT_EQ(document, nullptr);
            EXPECT_FALSE(alreadyOpen);
            EXPECT_FALSE(error) << error.description().toStdString();
        });
        ASSERT_TRUE(called);
        ASSERT_EQ(controller->migrationDocuments().size(), 1);
        ASSERT_TRUE(waitFor([&] { return controller->migrationDocuments().isEmpty(); }));
        if (expectProject) {
            // The migration leaving its list and the project entering documents() are waited for
            // separately, so the two need not happen in the same turn of the event loop.
            ASSERT_TRUE(waitFor([&] { return controller->documents().size() == 1; }));
        }
        flushDeletes();
    }

    // Declared first and therefore destroyed last: the folder is removed after the controller that
    // works in it.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ZMDocumentController> controller;
    QList<Error> errors;
};
} // namespace

TEST_F(MigrationTest, AnOlderProjectIsUpdatedWithOneUntouchedBackupAndOpens)
{
    // Version 2 without version hashes: five steps.
    ASSERT_TRUE(zmtest::writeVersion2Project(path, 3, false));
    // Read before opening, because the update replaces the file at this same path.
    const QByteArray original = zmtest::fileBytes(path);
    QList<int> steps;
    // Steps run on a worker thread and the observer is called there, with the version a step
    // starts from. The list is read only after the project has opened, when the steps are over.
    ZMMigrationDocument::setStepObserver([&](int version) { steps << version; });

    bool secondOpenSeen = false;
    controller->openDocumentWithContentsOfURL(path, true, [](ZMDocument *, bool, const Error &) {});
    ASSERT_EQ(controller->migrationDocuments().size(), 1);
    // A second request finds the update under way.
    controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *document, bool alreadyOpen, const Error &error) {
        // There is no document to hand over yet, so a null document together with `alreadyOpen`
        // means that the update is still running. The answer has to come within the call, since
        // the check below turns no event loop.
        secondOpenSeen = !document && alreadyOpen && !error;
    });
    EXPECT_TRUE(secondOpenSeen);
    ASSERT_TRUE(waitFor([&] { return controller->documents().size() == 1; }));
    flushDeletes();
    EXPECT_TRUE(errors.isEmpty()) << errors.value(0).description().toStdString();
    // Each entry is a starting version: the step from 2 leads to 3, and so on until the step from
    // 6 produces version 7. Five entries in this order show that no step was skipped or repeated.
    EXPECT_EQ(steps, (QList<int>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(controller->migrationDocuments().isEmpty());

    // One backup, byte for byte the file as it was; no working folder left.
    EXPECT_EQ(folderEntries(dir), (QStringList{"Trip-bak.zmproj", "Trip.zmproj"}));
    // cmp compares files, so the saved bytes are written out. This has to follow the folder
    // listing above, which would otherwise find a third entry. cmp exits with 0 for equal files
    // and prints the first difference otherwise.
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("original"), original));
    QProcess cmp;
    cmp.start("cmp", {dir.filePath("Trip-bak.zmproj"), dir.filePath("original")});
    ASSERT_TRUE(cmp.waitForFinished());
    EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().constData();

    ZMDocument *document = controller->documents().first();
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link, which gives one file two spellings.
    EXPECT_EQ(QFileInfo(document->filePath()).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(document->managedObjectContext()->countForFetchRequest(FetchRequest(Image::entityName())), 3);
    EXPECT_EQ(MetaAttribute::attributeDataForKey("isVersion2Migrated", document->managedObjectContext()), QByteArray("YES"));
}

TEST_F(MigrationTest, FilesThatAreNoOlderProjectAreRefusedUntouched)
{
    // A project of a newer version, an empty file, garbage, an SQLite file of another program.
    const QString newer = dir.filePath("Newer.zmproj");
    ASSERT_TRUE(zmtest::writeVersion2Project(newer, 1, true));
    QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, newer);
    // Changing the hash of a single entity is enough for the store to match none of the known
    // models. The photo data stays as it was, so the refusal rests on the metadata alone.
    QVariantMap hashes = metadata.value(ManagedObjectModel::VersionHashesKey).toMap();
    hashes.insert("Image", QByteArray("a later Image"));
    metadata.insert(ManagedObjectModel::VersionHashesKey, hashes);
    metadata.insert(ManagedObjectModel::VersionIdentifiersKey, QStringList{"99"});
    ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForPersistentStore(metadata, PersistentStoreCoordinator::SQLiteStoreType, newer));
    const QString empty = dir.filePath("Empty.zmproj"), garbage = dir.filePath("Garbage.zmproj"), foreign = dir.filePath("Foreign.zmproj");
    ASSERT_TRUE(zmtest::writeFileBytes(empty, ""));
    // 5000 equal bytes carry no SQLite header, while the file made by sqlite3 below is a valid
    // database that lacks the store's metadata. The two are meant to fail at different points of
    // the check.
    ASSERT_TRUE(zmtest::writeFileBytes(garbage, QByteArray(5000, '\x5a')));
    QProcess sqlite;
    sqlite.start("sqlite3", {foreign, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('hello');"});
    ASSERT_TRUE(sqlite.waitForFinished());

    for (const QString &file : {newer, empty, garbage, foreign}) {
        SCOPED_TRACE(file.toStdString());
        // Bytes and folder listing are both taken before opening: the first shows a rewritten
        // file, the second a backup or working folder made before the refusal.
        const QByteArray before = zmtest::fileBytes(file);
        const QStringList entries = folderEntries(dir);
        Error refused;
        controller->openDocumentWithContentsOfURL(file, true, [&](ZMDocument *document, bool, const Error &error) {
            EXPECT_EQ(document, nullptr);
            // A default Error counts as no error, so the check after the call fails both when the
            // callback stays away and when it reports success.
            refused = error;
        });
        EXPECT_TRUE(refused);
        EXPECT_TRUE(controller->migrationDocuments().isEmpty());
        EXPECT_EQ(zmtest::fileBytes(file), before);
        EXPECT_EQ(folderEntries(dir), entries);
    }

    // The migration itself names a file of no known version "Failed to update project file".
    ZMMigrationDocument migration;
    // Starts a migration directly, since the controller turned this file away before creating one.
    // The init call only begins the work: `finished` arrives through the event loop, so connecting
    // afterwards is early enough as long as no events are processed in between.
    ASSERT_TRUE(migration.initWithSourceURL(newer, ZMDocument::managedObjectModel()));
    Error ended;
    bool finished = false;
    QObject::connect(&migration, &ZMMigrationDocument::finished, [&](bool, const Error &error) {
        finished = true;
        ended = error;
    });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(ended.domain(), "Zemlograf");
    EXPECT_EQ(ended.code(), 8001);
    EXPECT_EQ(ended.message(), "Failed to update project file");
    EXPECT_EQ(ended.recoverySuggestion(), "The document may have been created by a newer version of Zemlograf");
    ASSERT_TRUE(ended.underlyingError());
    EXPECT_EQ(ended.underlyingError()->code(), MigrationManager::MigrationMissingSourceModelError);
    // The four refusals above went to their callbacks and not to the presenter. The single entry
    // therefore comes from the migration run directly.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().code(), 8001);
    EXPECT_TRUE(migration.isClosed());
}

// A project whose store metadata is damaged (a dictionary of one odd key, from the field) was
// taken for one of the oldest versions: opened without a word, rewritten by a migration and
// backed up as "-bak". Its metadata names no store, which every version writes: it is refused as
// damaged, by name, and stays byte for byte as it was. A named pipe in a project's place is named
// for what it is, and nothing waits on it.
TEST_F(MigrationTest, DamagedMetadataIsRefusedByNameAndTheFileIsLeftAlone)
{
    // The name is awkward on purpose: "%2" would be taken for a placeholder if a message were
    // built with chained QString::arg() calls, and "[1]" is a wildcard pattern. The message has to
    // show both unchanged.
    const QString damaged = dir.filePath("Damaged [1] %2.zmproj");
    // Works on a copy, so that the test data survives even if opening were to rewrite the file.
    ASSERT_TRUE(zmtest::writeFileBytes(damaged, zmtest::fileBytes(zmtest::testDataPath("damaged/project-metadata-plist-abort.zmproj"))));
    zmtest::NamedPipe pipe(dir.filePath("Pipe.zmproj"));
    ASSERT_TRUE(pipe.made());
    const struct
    {
        QString path;
        QString says;
    } cases[] = {
        {damaged, "The file \u201cDamaged [1] %2.zmproj\u201d is damaged: its store metadata does not name the store it belongs to."},
        {pipe.path(), QString("The project \u201cPipe.zmproj\u201d could not be opened: \u201c%1\u201d is a named pipe, not a regular file.")
                          .arg(pipe.path())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The pipe is not read here: opening a pipe for reading waits for a writer and would hang
        // the test itself. Its empty `before` also skips the byte comparison further down.
        const QByteArray before = QFileInfo(c.path).isFile() ? zmtest::fileBytes(c.path) : QByteArray();
        const QStringList entries = folderEntries(dir);
        Error refused;
        bool called = false;
        controller->openDocumentWithContentsOfURL(c.path, true, [&](ZMDocument *document, bool, const Error &error) {
            called = true;
            EXPECT_EQ(document, nullptr);
            refused = error;
        });
        EXPECT_TRUE(called);
        // The whole text is compared, so a general "could not open" message does not pass for
        // either file.
        EXPECT_EQ(refused.message(), c.says) << refused.description().toStdString();
        EXPECT_TRUE(controller->migrationDocuments().isEmpty());
        EXPECT_TRUE(controller->documents().isEmpty());
        if (!before.isEmpty())
            EXPECT_EQ(zmtest::fileBytes(c.path), before);
        EXPECT_EQ(folderEntries(dir), entries);
    }
    EXPECT_FALSE(pipe.readerWasStuck());
}

TEST_F(MigrationTest, BackupNamesCountUp)
{
    // The first free name wins. The plain "-bak" counts as the first, so numbering starts at 1
    // with the second backup, and the number goes before the extension.
    const struct
    {
        QStringList existing;
        QString expected;
    } cases[] = {{{}, "Trip-bak.zmproj"}, {{"Trip-bak.zmproj"}, "Trip-bak1.zmproj"}, {{"Trip-bak.zmproj", "Trip-bak1.zmproj"}, "Trip-bak2.zmproj"}};
    for (const auto &c : cases) {
        QTemporaryDir folder;
        for (const QString &name : c.existing)
            ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), "older backup"));
        // Trip.zmproj does not exist in this folder: the name is worked out from the path and the
        // neighbouring files, without needing the project itself.
        EXPECT_EQ(ZMMigrationDocument::backupPathFor(folder.filePath("Trip.zmproj")), folder.filePath(c.expected));
    }
    // Without an extension the suffix is simply appended.
    EXPECT_EQ(ZMMigrationDocument::backupPathFor(dir.filePath("Trip")), dir.filePath("Trip-bak"));

    // A real update next to two older backups keeps both and makes the third.
    ASSERT_TRUE(zmtest::writeVersion2Project(path, 1, true));
    const QByteArray original = zmtest::fileBytes(path);
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("Trip-bak.zmproj"), "older backup"));
    ASSERT_TRUE(zmtest::writeFileBytes(dir.filePath("Trip-bak1.zmproj"), "older backup"));
    openAndWait(true);
    EXPECT_EQ(zmtest::fileBytes(dir.filePath("Trip-bak.zmproj")), QByteArray("older backup"));
    EXPECT_EQ(zmtest::fileBytes(dir.filePath("Trip-bak1.zmproj")), QByteArray("older backup"));
    EXPECT_EQ(zmtest::fileBytes(dir.filePath("Trip-bak2.zmproj")), original);
    // The project and three backups; a fifth entry would be a leftover of the update.
    EXPECT_EQ(folderEntries(dir).size(), 4);
}

TEST_F(MigrationTest, CancelAndFailingFileOperationsLeaveTheProjectInPlace)
{
    struct Case
    {
        const char *name;
        int cancelAtStep;     // cancel when the step from this version starts (0: never)
        bool failCopy, failReplace;
        int expectedVersion;  // of the file afterwards
        bool backupKept;
    };
    // Each finished step is put in place before the next begins, which the two cancel cases show.
    // Cancelling as the step from 2 starts leaves version 2 and no backup. Cancelling as the step
    // from 3 starts comes after 2 to 3 is complete, so the file is at version 3 and the backup
    // holds version 2.
    const Case cases[] = {
        {"cancel before the first step", 2, false, false, 2, false},
        {"cancel after the first step", 3, false, false, 3, true},
        {"the backup copy fails", 0, true, false, 2, false},
        {"the rename fails", 0, false, true, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        path = folder.filePath("Trip.zmproj");
        ASSERT_TRUE(zmtest::writeVersion2Project(path, 2, true));
        const QByteArray original = zmtest::fileBytes(path);
        errors.clear();
        // A member left empty stands for the real file operation, so each failing case replaces
        // just the one it is about.
        ZMMigrationDocument::FileOperations operations;
        if (c.failCopy)
            operations.copyNoReplace = [](const QString &, const QString &to, Error *error) {
                Error::set(error, Error("NSCocoaErrorDomain", 640, "The disk is full."));
                // Nothing may remain at the target after a failed copy, or the count of folder
                // entries below would not come down to one.
                QFile::remove(to);
                return false;
            };
        // This case expects no backup to be kept, so one made before the failing rename has to be
        // removed again by the migration.
        if (c.failReplace)
            operations.replace = [](const QString &, const QString &, Error *error) {
                Error::set(error, Error("NSCocoaErrorDomain", 512, "The file could not be renamed."));
                return false;
            };
        ZMMigrationDocument::setFileOperations(operations);
        // A handshake between the threads: `atStep` tells the test that the worker has reached the
        // chosen step, and `release` holds the worker there until the cancel is done. The 30
        // seconds in the observer keep the worker from waiting forever if the test gives up early.
        QSemaphore atStep, release;
        ZMMigrationDocument::setStepObserver([&](int version) {
            if (version == c.cancelAtStep) {
                atStep.release();
                release.tryAcquire(1, 30000);
            }
        });
        controller->openDocumentWithContentsOfURL(path, true, [](ZMDocument *, bool, const Error &) {});
        ASSERT_EQ(controller->migrationDocuments().size(), 1);
        // Turns null when the migration is deleted, which the wait below requires besides its
        // leaving the controller's list.
        QPointer<ZMMigrationDocument> migration = controller->migrationDocuments().first();
        if (c.cancelAtStep) {
            // Polls instead of blocking on the semaphore, because the migration needs this
            // thread's event loop to get from one step to the next.
            ASSERT_TRUE(waitFor([&] { return atStep.tryAcquire(); }));
            migration->cancel();
            // Closed at once; the step still running never reaches it.
            EXPECT_TRUE(controller->migrationDocuments().isEmpty());
            // Deferred deletions run while the worker is still held, so the step has to finish
            // after its migration document is gone. Releasing first would leave that order to
            // chance.
            flushDeletes();
            release.release();
        }
        ASSERT_TRUE(waitFor([&] { return controller->migrationDocuments().isEmpty() && !migration; }));
        // The worker has let go of the file once nothing is left in the folder but the project.
        ASSERT_TRUE(waitFor([&] { return folderEntries(folder).size() == (c.backupKept ? 2 : 1); }, 10000)) << folderEntries(folder).join(", ").toStdString();
        // The next checks expect that something did not happen. Turning the event loop a little
        // longer gives a late error or a wrongly opened project the time to appear.
        QTest::qWait(50);
        EXPECT_TRUE(controller->documents().isEmpty());
        // A cancel is the user's own choice and presents nothing; a failed file operation is
        // presented exactly once.
        EXPECT_EQ(errors.size(), c.cancelAtStep ? 0 : 1);
        // The version is read from the file on disk, so the result does not depend on what the
        // migration reported.
        const QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, path);
        EXPECT_EQ(ZMModelVersions::versionOf(ZMModelVersions::modelForStoreMetadata(metadata)), c.expectedVersion);
        if (c.expectedVersion == 2) {
            EXPECT_EQ(zmtest::fileBytes(path), original);
        }
        if (c.backupKept) {
            EXPECT_EQ(zmtest::fileBytes(folder.filePath("Trip-bak.zmproj")), original);
        }
        // Cleared in every round, since the observer refers to this round's semaphores and `c`.
        ZMMigrationDocument::setStepObserver({});
        ZMMigrationDocument::setFileOperations({});
    }
}

TEST_F(MigrationTest, TheProgressWindowShowsOnlyForALongStep)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "released at once");
        QTemporaryDir folder;
        path = folder.filePath("Trip.zmproj");
        // Version 6: one step.
        ASSERT_TRUE(zmtest::writeStore(ZMModelVersions::model(6), path, [](ManagedObjectContext *c) {
            zmtest::insertObject(c, "Image", {{"name", "a.jpg"}});
        }));
        QElapsedTimer stepTime;
        // A long step lasts until the window has come up, however late a busy machine shows it.
        std::atomic<bool> windowShown = false;
        ZMMigrationDocument::setStepObserver([&](int) {
            stepTime.start();
            if (held) {
                // The sleep alone takes the step past the delay after which the window is due. The
                // loop then waits for the main thread to report the window, up to a limit, so a
                // window that never comes makes the test fail instead of hang.
                QThread::msleep(ZMMigrationDocument::ProgressWindowDelay + 400);
                while (!windowShown && stepTime.elapsed() < zmtest::kEventWaitMs)
                    QThread::msleep(5);
            }
        });
        controller->openDocumentWithContentsOfURL(path, true, [](ZMDocument *, bool, const Error &) {});
        ASSERT_EQ(controller->migrationDocuments().size(), 1);
        QPointer<ZMMigrationDocument> migration = controller->migrationDocuments().first();
        bool shown = false;
        qint64 elapsed = 0;
        // Taken at the moment of finishing, because the project is opened after that and its time
        // must not count towards the step.
        QObject::connect(migration, &ZMMigrationDocument::finished, [&](bool, const Error &) { elapsed = stepTime.elapsed(); });
        // A loop of its own, since the window has to be caught while it is up. `migration` is
        // tested again after processEvents(), which may have closed and deleted it.
        while (migration && !migration->isClosed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (migration && migration->window() && migration->window()->isVisible() && !shown) {
                shown = true;
                windowShown = true;
                migration->window()->grab().save(zmtest::screenshotPath(QStringLiteral("migration-progress.png")));
                EXPECT_TRUE(migration->progressBar());
            }
        }
        ASSERT_TRUE(waitFor([&] { return controller->documents().size() == 1; }));
        if (held) {
            // The held run must show the window. The quick run is judged only if it ended at least
            // 100 ms before the delay: on a slow machine the step may come close to it or pass it,
            // and then either outcome is right.
            EXPECT_TRUE(shown);
        } else if (elapsed < ZMMigrationDocument::ProgressWindowDelay - 100) {
            EXPECT_FALSE(shown) << elapsed << " ms";
        }
        // A fresh controller closes the project without questions.
        controller = std::make_unique<ZMDocumentController>();
        flushDeletes();
    }
}

namespace {
// Carries the project path to the child process; its being set is also what turns KillChild from a
// skipped test into the child's program.
const char *KillEnv = "ZM_KILL_MIGRATION_PROJECT";
}

// The child's side (skipped unless started by the test below).
TEST_F(MigrationTest, KillChild)
{
    path = qEnvironmentVariable(KillEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKilledMigrationLeavesAnOldOrANewProject";
    // The parent waits for these lines. Output to a pipe is buffered in blocks, so without the
    // flush "step 2" would stay in the child and be lost when it is killed.
    ZMMigrationDocument::setStepObserver([](int version) {
        std::printf("step %d\n", version);
        std::fflush(stdout);
    });
    controller->openDocumentWithContentsOfURL(path, true, [](ZMDocument *, bool, const Error &) {});
    // The result is not checked, because the parent judges the files and usually kills this
    // process before the wait ends.
    waitFor([&] { return controller->documents().size() == 1; }, 600000);
    std::puts("done");
    std::fflush(stdout);
}

TEST_F(MigrationTest, AKilledMigrationLeavesAnOldOrANewProject)
{
    // So many photos make the steps long enough for the kills to land inside them.
    constexpr int Photos = 5000;
    ASSERT_TRUE(zmtest::writeVersion2Project(path, Photos, true));
    const QByteArray original = zmtest::fileBytes(path);
    // A fixed seed repeats the same delays in each run, though where a kill lands still depends on
    // the speed of the machine.
    QRandomGenerator random(2828);
    QSet<int> versionsSeen;
    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        // Starts from the parent's environment, so the child keeps settings such as the Qt
        // platform and library paths.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(KillEnv, path);
        child.setProcessEnvironment(environment);
        // The child is this same test program. Without the filter it would run the other tests as
        // well, this one included, and start children of its own.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=MigrationTest.KillChild"});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // Output is collected because a line may arrive in pieces. The loop also ends when nothing
        // comes for 30 seconds or the child exits, and the check below then shows what was
        // printed.
        while (!output.contains("step 2") && child.waitForReadyRead(30000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("step 2")) << output.constData();
        // Waits 0 to 2499 ms after the first step has begun, so the kill may hit a step, the file
        // operations between steps or a finished update. SIGKILL cannot be handled, so the child
        // gets no chance to clean up.
        QThread::msleep(random.bounded(2500));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();

        // Old or new, complete either way; the backup, when there is one, is the old file.
        const QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, path);
        ManagedObjectModel *model = ZMModelVersions::modelForStoreMetadata(metadata);
        // A version between old and new is accepted too, since each step leaves a complete
        // project. What must not happen is metadata that fits no known model.
        ASSERT_TRUE(model);
        versionsSeen.insert(ZMModelVersions::versionOf(model));
        {
            // The block closes the store before its files are deleted below. It is opened
            // read-only because the bytes of the same file may be compared afterwards, and the
            // check itself must not change them.
            PersistentStoreCoordinator coordinator(model);
            Error error;
            PersistentStore *store = coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path,
                                                                    {{PersistentStoreCoordinator::ReadOnlyOption, true}}, &error);
            ASSERT_TRUE(store) << error.description().toStdString();
            EXPECT_TRUE(store->checkIntegrity(&error)) << error.description().toStdString();
            ManagedObjectContext context;
            context.setPersistentStoreCoordinator(&coordinator);
            EXPECT_EQ(context.countForFetchRequest(FetchRequest("Image")), Photos);
        }
        // The backup comes before the project is replaced, so its absence means that the project
        // must still be the original. When it exists it has to be complete, even if the kill came
        // right after it was made.
        if (QFile::exists(dir.filePath("Trip-bak.zmproj")))
            EXPECT_EQ(zmtest::fileBytes(dir.filePath("Trip-bak.zmproj")), original);
        else
            EXPECT_EQ(zmtest::fileBytes(path), original);
        // Start again from the old file.
        for (const QString &entry : folderEntries(dir)) {
            // A killed child can leave its working folder behind, so folders are removed as well.
            // An old backup must go too: the next round would otherwise name its own "-bak1", and
            // the check above would look at the wrong file.
            const QString entryPath = dir.filePath(entry);
            if (QFileInfo(entryPath).isDir())
                QDir(entryPath).removeRecursively();
            else
                QFile::remove(entryPath);
        }
        ASSERT_TRUE(zmtest::writeFileBytes(path, original));
    }
    // Printed and not checked, because which versions turn up depends on timing. The list tells
    // whether the kills were spread over several steps.
    std::printf("versions found after the kills: %s\n", qPrintable([&] {
        QStringList list;
        for (int v : versionsSeen)
            list << QString::number(v);
        list.sort();
        return list.join(", ");
    }()));
}
