// Damaged, foreign and interrupted project files. Each is refused with a message and left byte for
// byte as it was, or opens with every object it held: never with fewer objects than were saved.
// Before: a zeroed page in the photo table opened a project with no photos, track logs or
// waypoints (and the next save made that permanent); a hot journal made a sound project
// unopenable; a flipped bit in the metadata was called "made by an older version".
#include "ModelFixture.h"
#include "TestSupport.h"
#include "WrittenAgo.h"

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/Keyword.h"
#include "model/MetaAttribute.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeZone>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

constexpr int PageSize = 4096;

QDateTime at(int second) { return QDateTime(QDate(2022, 7, 1), QTime(9, 0, 0), QTimeZone::utc()).addSecs(second); }

// A project with every table in use and the photo table spread over several pages.
void fillProject(ManagedObjectContext *c, int photos)
{
    Camera::cameraInContext(c)->setTimeZoneName("Europe/Berlin");
    Configuration::configurationInContext(c)->setTrackLogGeocodingAttributes(QVariant(QStringList{"coordinates"}));
    GPXFile *file = GPXFile::insertInManagedObjectContext(c);
    file->setFileName("ride.gpx");
    for (int t = 0; t < 2; ++t) {
        QVariantList points;
        for (int i = 0; i < 50; ++i)
            points << QVariantMap{{"timestamp", at(t * 1000 + i)}, {"latitude", 46.0 + i / 1000.0}, {"longitude", 7.0}};
        file->addTrackLogsObject(TrackLog::trackLogFromProperties(
            {{"name", QString("Track %1").arg(t)}, {"segments", QVariantList{QVariantMap{{"points", points}}}}}, c));
    }
    for (int w = 0; w < 5; ++w)
        file->addWayPointsObject(WayPoint::wayPointFromProperties({{"name", QString("Hut %1").arg(w)}, {"latitude", 46.0 + w}, {"longitude", 7.5}, {"timestamp", at(w)}}, c));
    for (int i = 0; i < photos; ++i) {
        Image *image = Image::insertInManagedObjectContext(c);
        image->setName(QString("IMG_%1 with a longer name to fill the page.jpg").arg(i, 4, 10, QChar('0')));
        image->setMasterPath(QString("/photos/2022/July/IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
        image->setKeywordStrings({"alps", QString("day %1").arg(i % 3)});
    }
    Image::insertInManagedObjectContext(c)->setOptions(QVariantMap{{"automaticCountryCode", true}});
    MetaAttribute::setAttributeData("zone", "displayTimeZone", c);
}

// Objects per entity, counted the way the program sees them.
QMap<QString, qsizetype> census(ManagedObjectContext *c)
{
    QMap<QString, qsizetype> counts;
    for (const EntityDescription *entity : ZMDocument::managedObjectModel()->rootEntities())
        counts.insert(entity->name(), c->countForFetchRequest(FetchRequest(entity->name())));
    return counts;
}

struct SavedProject
{
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    QMap<QString, qsizetype> counts;

    explicit SavedProject(int photos = 60)
    {
        path = dir.filePath("Saved.zmproj");
        ZMDocument document;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        fillProject(document.managedObjectContext(), photos);
        Error error;
        EXPECT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
        counts = census(document.managedObjectContext());
        bytes = zmtest::fileBytes(path);
    }

    // The root page of each table and index (1-based page numbers).
    QMap<QString, int> rootPages() const
    {
        QMap<QString, int> pages;
        SqliteDatabase db;
        EXPECT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadOnly));
        auto stmt = db.prepare("SELECT name, rootpage FROM sqlite_master WHERE rootpage > 0");
        while (stmt && stmt->step() == SqliteStatement::Step::Row)
            pages.insert(stmt->text(0), int(stmt->int64(1)));
        return pages;
    }
};

// Opens `bytes` as a project: refused with a message and left untouched, or opened with every
// object of `expected`. Returns the error (null when it opened).
Error checkDamaged(const QByteArray &bytes, const QMap<QString, qsizetype> &expected, const std::string &what)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Damaged.zmproj");
    EXPECT_TRUE(zmtest::writeFileBytes(path, bytes));
    ZMDocument document;
    Error error;
    if (document.readFromURL(path, {}, &error)) {
        EXPECT_EQ(census(document.managedObjectContext()), expected) << what;
        return {};
    }
    EXPECT_FALSE(error.message().isEmpty()) << what;
    EXPECT_TRUE(error.code() == ZMDocument::Damaged || error.code() == ZMDocument::NotAProject)
        << what << ": " << error.description().toStdString();
    EXPECT_EQ(zmtest::fileBytes(path), bytes) << what;
    EXPECT_FALSE(QFile::exists(path + "-journal")) << what;
    return error;
}

// Starts this test program as `child`, running the test `test` with the environment variable
// `variable` set to `path`, and waits until it writes the line `cue`.
::testing::AssertionResult startChild(QProcess &child, const char *variable, const QString &path, const char *test,
                                      const QByteArray &cue)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ZMDocumentDamage.") + test});
    if (!child.waitForStarted())
        return ::testing::AssertionFailure() << "the child did not start";
    QByteArray output;
    while (!output.contains(cue) && child.waitForReadyRead(20000))
        output += child.readAllStandardOutput();
    if (!output.contains(cue))
        return ::testing::AssertionFailure() << output.constData() << child.readAllStandardError().constData();
    return ::testing::AssertionSuccess();
}

} // namespace

// The damaged projects from the field: each refused as damaged, with the cause, untouched.
TEST(ZMDocumentDamage, SampleFilesAreRefusedAsDamaged)
{
    const char *files[] = {"project-image-table-page-zeroed-opens-empty.zmproj", "project-metadata-plist-abort.zmproj",
                           "project-trackpoints-plist-abort.zmproj", "project-transformable-qbitarray-segv.zmproj"};
    for (const char *name : files) {
        const QByteArray bytes = zmtest::fileBytes(zmtest::testDataPath(QString("damaged/") + name));
        ASSERT_FALSE(bytes.isEmpty()) << name;
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
        ZMDocument document;
        Error error;
        EXPECT_FALSE(document.readFromURL(path, {}, &error)) << name;
        EXPECT_EQ(error.code(), ZMDocument::Damaged) << name << ": " << error.description().toStdString();
        EXPECT_TRUE(error.message().startsWith(QString("The file \u201c%1\u201d is damaged: ").arg(name)))
            << error.message().toStdString();
        EXPECT_EQ(zmtest::fileBytes(path), bytes) << name;
        EXPECT_TRUE(document.managedObjectContext()->insertedObjects().isEmpty());
        EXPECT_TRUE(document.filePath().isEmpty());
    }
}

// SQLite's own words reach the user for a damaged table.
TEST(ZMDocumentDamage, ZeroedPhotoTableSaysWhatSQLiteFound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Zeroed.zmproj");
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("damaged/project-image-table-page-zeroed-opens-empty.zmproj"), path));
    ZMDocument document;
    Error error;
    ASSERT_FALSE(document.readFromURL(path, {}, &error));
    EXPECT_TRUE(error.message().contains("malformed")) << error.message().toStdString();
    // A second attempt says the same: nothing was changed by the first.
    Error again;
    EXPECT_FALSE(document.readFromURL(path, {}, &again));
    EXPECT_EQ(again.message(), error.message());
}

// A project killed while a save wrote its pages: the rollback journal restores the previous state.
TEST(ZMDocumentDamage, HotJournalIsRolledBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Loop.zmproj");
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("damaged/hot-journal/Loop.zmproj"), path));
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("damaged/hot-journal/Loop.zmproj-journal"), path + "-journal"));
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile(path + "-journal").setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(path, {}, &error)) << error.description().toStdString();
        EXPECT_FALSE(QFile::exists(path + "-journal"));
        const auto counts = census(document.managedObjectContext());
        EXPECT_GT(counts.value("Image") + counts.value("WayPoint") + counts.value("TrackLog"), 0);
        PersistentStore *store = document.managedObjectContext()->persistentStoreCoordinator()->persistentStores().value(0);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->checkIntegrity(&error)) << error.description().toStdString();
    }
    ZMDocument again;
    EXPECT_TRUE(again.readFromURL(path, {}));
}

// Damage made here, page by page: cut files, zeroed root pages of each table, a flipped bit in
// every page, a foreign SQLite file.
TEST(ZMDocumentDamage, GeneratedDamageIsRefusedOrLosesNothing)
{
    SavedProject saved;
    ASSERT_EQ(saved.bytes.size() % PageSize, 0);
    const int pages = int(saved.bytes.size() / PageSize);
    ASSERT_GE(pages, 10);
    ASSERT_GT(saved.counts.value("Image"), 0);

    // Truncations at and between page boundaries.
    int refused = 0;
    for (int page = 0; page < pages; ++page) {
        for (const int extra : {0, 100}) {
            const int size = page * PageSize + extra;
            if (checkDamaged(saved.bytes.left(size), saved.counts, "truncated to " + std::to_string(size)))
                ++refused;
        }
    }
    EXPECT_GT(refused, pages); // nearly every cut loses something: most are refused

    // The root page of each table and index zeroed.
    const QMap<QString, int> roots = saved.rootPages();
    ASSERT_TRUE(roots.contains("Image"));
    for (auto it = roots.cbegin(); it != roots.cend(); ++it) {
        QByteArray bytes = saved.bytes;
        bytes.replace(qsizetype(it.value() - 1) * PageSize, PageSize, QByteArray(PageSize, '\0'));
        const Error error = checkDamaged(bytes, saved.counts, "zeroed root page of " + it.key().toStdString());
        if (!it.key().endsWith("_INDEX")) {
            EXPECT_TRUE(error) << it.key().toStdString();
        }
    }

    // One flipped bit at several places in every page.
    QRandomGenerator random(29);
    for (int page = 0; page < pages; ++page) {
        for (int n = 0; n < 6; ++n) {
            QByteArray bytes = saved.bytes;
            const int offset = page * PageSize + (n < 2 ? n * 3 + (page == 0 ? 16 : 0) : int(random.bounded(PageSize)));
            bytes[offset] = char(bytes[offset] ^ (1 << random.bounded(8)));
            checkDamaged(bytes, saved.counts, "bit flip at " + std::to_string(offset));
        }
    }

    // A foreign SQLite file is no project.
    QTemporaryDir dir;
    const QString foreign = dir.filePath("Foreign.zmproj");
    {
        SqliteDatabase db;
        ASSERT_TRUE(db.open(foreign, SqliteDatabase::OpenMode::ReadWriteCreate));
        ASSERT_TRUE(db.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"));
        ASSERT_TRUE(db.exec("INSERT INTO notes (text) VALUES ('hello')"));
    }
    const Error error = checkDamaged(zmtest::fileBytes(foreign), {}, "foreign SQLite file");
    EXPECT_EQ(error.code(), ZMDocument::NotAProject);
}

// Only readable metadata naming an older model says "older version"; damaged metadata, or the
// current version with other hashes, is damage.
TEST(ZMDocumentDamage, MetadataDamageIsNotAnOlderVersion)
{
    SavedProject saved(5);
    const QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, saved.path);
    ASSERT_FALSE(metadata.isEmpty());

    struct Case
    {
        const char *what;
        QStringList versions;
        bool changeHash;
        int code;
    };
    const Case cases[] = {{"older model", {"6"}, true, ZMDocument::OlderVersion},
                          {"newer model", {"99"}, true, ZMDocument::NewerVersion},
                          {"current model, other hashes", {ZMDocument::managedObjectModel()->versionIdentifiers().value(0)}, true, ZMDocument::Damaged},
                          {"no version", {}, true, ZMDocument::Damaged}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("Meta.zmproj");
        ASSERT_TRUE(zmtest::writeFileBytes(path, saved.bytes));
        QVariantMap changed = metadata;
        changed.insert(ManagedObjectModel::VersionIdentifiersKey, c.versions);
        QVariantMap hashes = changed.value(ManagedObjectModel::VersionHashesKey).toMap();
        hashes.insert("Image", QByteArray("other"));
        changed.insert(ManagedObjectModel::VersionHashesKey, hashes);
        ASSERT_TRUE(PersistentStoreCoordinator::setMetadataForPersistentStore(changed, PersistentStoreCoordinator::SQLiteStoreType, path));
        ZMDocument document;
        Error error;
        EXPECT_FALSE(document.readFromURL(path, {}, &error));
        EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.description().toStdString();
    }

    // Flipped bits inside the stored metadata: "older version" only when what is left still reads
    // as the metadata of an older model.
    const qsizetype start = saved.bytes.indexOf("bplist00");
    ASSERT_GT(start, 0);
    for (qsizetype i = start; i < start + 400 && i < saved.bytes.size(); ++i) {
        QTemporaryDir dir;
        const QString path = dir.filePath("Flip.zmproj");
        QByteArray bytes = saved.bytes;
        bytes[i] = char(bytes[i] ^ 0x04);
        ASSERT_TRUE(zmtest::writeFileBytes(path, bytes));
        ZMDocument document;
        Error error;
        if (document.readFromURL(path, {}, &error))
            continue;
        if (error.code() == ZMDocument::OlderVersion) {
            const QVariantMap read = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, path);
            EXPECT_FALSE(read.isEmpty()) << i;
        } else {
            EXPECT_TRUE(error.code() == ZMDocument::Damaged || error.code() == ZMDocument::NewerVersion) << i << ": " << error.description().toStdString();
        }
    }
}

// The kill loop: a child process saves a project over and over and is killed at random moments.
// Every kill leaves a file that opens with the objects of one complete save.
namespace {
const char *KillLoopEnv = "ZM_KILL_LOOP_PROJECT";
constexpr int BatchSize = 7;
} // namespace

// The child's side (skipped unless started by the test below).
TEST(ZMDocumentDamage, KillLoopChild)
{
    const QString path = qEnvironmentVariable(KillLoopEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of KillsDuringSavesLeaveAConsistentProject";
    ZMDocument document;
    ASSERT_TRUE(document.readFromURL(path, {}));
    ManagedObjectContext *c = document.managedObjectContext();
    for (int round = 0;; ++round) {
        for (int i = 0; i < BatchSize; ++i) {
            Image *image = Image::insertInManagedObjectContext(c);
            image->setName(QString("Round %1 photo %2").arg(round).arg(i));
            image->setSourceDictionary(QVariantMap{{"path", QString(2000, QChar('a' + i))}}); // several pages per save
        }
        // Changes to existing rows too, so pages are rewritten, not only appended.
        const auto images = c->fetch<Image>(FetchRequest(Image::entityName()));
        for (int i = 0; i < images.size(); i += 5)
            images[i]->setMasterPath(QString("/round/%1/%2").arg(round).arg(i));
        Error error;
        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
        if (round == 0) {
            std::fputs("saving\n", stdout); // the parent's cue: kills from now on hit saves
            std::fflush(stdout);
        }
    }
}

TEST(ZMDocumentDamage, KillsDuringSavesLeaveAConsistentProject)
{
    SavedProject saved(3);
    const qsizetype basePhotos = saved.counts.value("Image");
    QRandomGenerator random(2929);
    int rolledBack = 0;
    for (int kill = 0; kill < 16; ++kill) {
        QProcess child;
        ASSERT_TRUE(startChild(child, KillLoopEnv, saved.path, "KillLoopChild", "saving\n"));
        QThread::msleep(random.bounded(300));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        if (QFile::exists(saved.path + "-journal"))
            ++rolledBack;

        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(saved.path, {}, &error)) << "kill " << kill << ": " << error.description().toStdString();
        const auto counts = census(document.managedObjectContext());
        const qsizetype photos = counts.value("Image");
        EXPECT_EQ((photos - basePhotos) % BatchSize, 0) << "kill " << kill << ": " << photos << " photos";
        EXPECT_GE(photos, basePhotos);
        for (const QString entity : {"TrackLog", "WayPoint", "Camera", "GPXFile"})
            EXPECT_EQ(counts.value(entity), saved.counts.value(entity)) << entity.toStdString();
        PersistentStore *store = document.managedObjectContext()->persistentStoreCoordinator()->persistentStores().value(0);
        EXPECT_TRUE(store && store->checkIntegrity(&error)) << error.description().toStdString();
    }
    // Not a requirement, but a loop that never caught a save half-way proves little.
    std::printf("%d kills left a save half-way (a hot journal)\n", rolledBack);
    EXPECT_GT(rolledBack, 0);
}

// The first save of a new project, over an older project at the same path, killed at random
// moments: the new file is written beside the target, without a journal, and goes in place in one
// rename once it is whole and synced, so the target always opens as one complete project (the
// older one or the new one), whatever the kill interrupted.
namespace {
const char *FirstSaveKillEnv = "ZM_KILL_FIRST_SAVE_PROJECT";
// Many megabytes of values: the copy is given large pages as well.
constexpr int KeptCopySize = 17 << 20;
} // namespace

// The child's side (skipped unless started by the test below).
TEST(ZMDocumentDamage, FirstSaveKillLoopChild)
{
    const QString path = qEnvironmentVariable(FirstSaveKillEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of KillsDuringFirstSavesLeaveOneWholeProject";
    for (int round = 0;; ++round) {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        GPXFile *file = GPXFile::insertInManagedObjectContext(document.managedObjectContext());
        file->setFileName(QString::number(round));
        file->setZipData(QByteArray(KeptCopySize, char('a' + round % 26)));
        Error error;
        ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
        if (round == 0) {
            std::fputs("saving\n", stdout); // the parent's cue: kills from now on hit saves
            std::fflush(stdout);
        }
    }
}

TEST(ZMDocumentDamage, KillsDuringFirstSavesLeaveOneWholeProject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("First.zmproj");
    QRandomGenerator random(4141);
    int caught = 0;
    for (int kill = 0; kill < 12; ++kill) {
        SCOPED_TRACE(kill);
        QProcess child;
        ASSERT_TRUE(startChild(child, FirstSaveKillEnv, path, "FirstSaveKillLoopChild", "saving\n"));
        QThread::msleep(random.bounded(400));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished();
        // Copies cut off by the kill are left beside the target, unused.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            if (name.contains(".zmtmp-")) {
                ++caught;
                ASSERT_TRUE(QFile::remove(dir.filePath(name)));
            }

        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(path, {}, &error)) << error.description().toStdString();
        const QList<GPXFile *> files = document.managedObjectContext()->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
        ASSERT_EQ(files.size(), 1);
        const int round = files.first()->fileName().toInt();
        EXPECT_TRUE(files.first()->zipData() == QByteArray(KeptCopySize, char('a' + round % 26))) << "round " << round;
        PersistentStore *store = document.managedObjectContext()->persistentStoreCoordinator()->persistentStores().value(0);
        EXPECT_TRUE(store && store->checkIntegrity(&error)) << error.description().toStdString();
    }
    // Not a requirement, but a loop that never caught a copy being written proves little.
    std::printf("%d kills cut off a copy being written\n", caught);
    EXPECT_GT(caught, 0);
}

// Another instance saving now: a first save over the project at `path`, held in the middle of
// writing its copy until a line comes on its input (skipped unless started by the test below).
namespace {
const char *HeldSaveEnv = "ZM_HELD_SAVE_PROJECT";
} // namespace

TEST(ZMDocumentDamage, HeldSaveChild)
{
    const QString path = qEnvironmentVariable(HeldSaveEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of CopiesOfSavesCutOffAreRemovedAtTheNextOpenOrSave";
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    GPXFile *file = GPXFile::insertInManagedObjectContext(document.managedObjectContext());
    file->setFileName("held.gpx");
    PersistentStoreCoordinator *coordinator = document.managedObjectContext()->persistentStoreCoordinator();
    PersistentStore *store = coordinator->persistentStores().first();
    Error error;
    ASSERT_TRUE(coordinator->migratePersistentStore(store, path, store->options(), PersistentStoreCoordinator::SQLiteStoreType, &error,
                                                    [&](Error *e) {
                                                        std::fputs("writing\n", stdout);
                                                        std::fflush(stdout);
                                                        char line[8];
                                                        return std::fgets(line, sizeof line, stdin) && document.managedObjectContext()->save(e);
                                                    }))
        << error.description().toStdString();
}

namespace {
// A rollback journal's first bytes (its magic number) and what follows.
QByteArray journalBytes() { return QByteArray::fromHex("d9d505f920a163d7") + QByteArray(504, '\0'); }

constexpr qint64 LongAgo = PersistentStoreCoordinator::CopyWritingPauseLimit + 60;

// Lets the save held by `child` go on; it puts its copy in place at `path`, whole.
void expectHeldSaveInPlace(QProcess &child, const QString &path)
{
    child.write("go\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
    ZMDocument document;
    ASSERT_TRUE(document.readFromURL(path, {}));
    const QList<GPXFile *> files = document.managedObjectContext()->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first()->fileName(), "held.gpx");
}
} // namespace

// A save cut off (the program killed) leaves its copy beside the project, and may leave the copy's
// journal: copies whose writer is gone go at the project's next open or save, the copy of a save
// in progress in another process stays, and that save puts it in place.
// Before, anything named like a copy whose lock could not be seen went: a copy written meanwhile by
// a process whose lock this one can't see (another mount, NFS), a user's own file of such a name,
// a journal of that name without its copy. Now only what no one has written for longer than any
// save pauses, holds what a copy holds and is free of locks on a local file system goes.
TEST(ZMDocumentDamage, CopiesOfSavesCutOffAreRemovedAtTheNextOpenOrSave)
{
    SavedProject saved(3);
    QDir folder(QFileInfo(saved.path).absolutePath());
    const auto copies = [&] {
        QStringList names;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            if (name.contains(".zmtmp-"))
                names << name;
        return names;
    };
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    // What killed saves leave, long unwritten: copies (a half-written one, an empty one), a copy's
    // journal, a journal whose copy is gone.
    const QString leftover = "Saved.zmproj.zmtmp-" + QString(32, 'a');
    const QStringList left{leftover, leftover + "-journal", "Saved.zmproj.zmtmp-" + QString(32, 'b'),
                           "Saved.zmproj.zmtmp-" + QString(32, 'c') + "-journal"};
    // What stays: no copy of this project's; a user's own files named like a copy and its journal
    // (long unwritten, unlocked); a copy being written by a process whose lock can't be seen here
    // (written a moment ago, unlocked).
    const QStringList others{"Other.zmproj.zmtmp-" + QString(32, 'd'), "Saved.zmproj.zmtmp-notacopy"};
    const QStringList usersOwn{"Saved.zmproj.zmtmp-" + QString(32, 'e'), "Saved.zmproj.zmtmp-" + QString(32, 'f') + "-journal"};
    const QString writtenElsewhere = "Saved.zmproj.zmtmp-" + QString(32, '1');
    const auto plant = [&] {
        for (const QString &name : left + others) {
            const QByteArray bytes = name.endsWith('b') ? QByteArray() : name.endsWith("c-journal") ? journalBytes() : saved.bytes.left(8192);
            ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), bytes));
            ASSERT_TRUE(zmtest::writtenAgo(folder.filePath(name), LongAgo));
        }
        for (const QString &name : usersOwn) {
            ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), "my notes on the trip\n"));
            ASSERT_TRUE(zmtest::writtenAgo(folder.filePath(name), 30 * 24 * 3600));
        }
        ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(writtenElsewhere), saved.bytes.left(8192)));
    };

    QProcess child;
    ASSERT_TRUE(startChild(child, HeldSaveEnv, saved.path, "HeldSaveChild", "writing\n"));
    const QStringList held = copies();
    ASSERT_EQ(held.size(), 1);
    // Its lock alone keeps it, however long it was not written.
    ASSERT_TRUE(zmtest::writtenAgo(folder.filePath(held.first()), LongAgo));
    const QStringList kept = sorted(held + others + usersOwn + QStringList{writtenElsewhere});

    plant();
    {
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(saved.path, {}, &error)) << error.description().toStdString();
        EXPECT_EQ(copies(), kept);
        plant();
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName("one more");
        ASSERT_TRUE(document.saveToURL(saved.path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
        EXPECT_EQ(copies(), kept);
    }
    for (const QString &name : usersOwn)
        EXPECT_EQ(zmtest::fileBytes(folder.filePath(name)), "my notes on the trip\n");
    // The save held meanwhile goes on and puts its copy in place.
    expectHeldSaveInPlace(child, saved.path);
    EXPECT_EQ(copies(), sorted(others + usersOwn + QStringList{writtenElsewhere}));
}

// Another process reaches the project's folder through a mount of its own (a bind mount in a
// mount namespace of its own) while a save in this one writes its copy: it opens and saves the
// project there and leaves the copy, however long ago the copy was last written (before, a
// process that saw no lock took the copy from under the save, and the save emptied the project).
namespace {
const char *ThroughMountEnv = "ZM_PROJECT_THROUGH_MOUNT";
} // namespace

TEST(ZMDocumentDamage, ProjectThroughMountChild)
{
    const QString path = qEnvironmentVariable(ThroughMountEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of ALiveCopyStaysWhenTheProjectIsReachedThroughAnotherMount";
    ZMDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(path, {}, &error)) << error.description().toStdString();
    Image::insertInManagedObjectContext(document.managedObjectContext())->setName("through the mount");
    ASSERT_TRUE(document.saveToURL(path, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
}

TEST(ZMDocumentDamage, ALiveCopyStaysWhenTheProjectIsReachedThroughAnotherMount)
{
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no mount namespace can be made here";
    SavedProject saved(3);
    const QString folder = QFileInfo(saved.path).absolutePath();
    QTemporaryDir mountPoint;
    QProcess child;
    ASSERT_TRUE(startChild(child, HeldSaveEnv, saved.path, "HeldSaveChild", "writing\n"));
    QStringList held;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (name.contains(".zmtmp-"))
            held << name;
    ASSERT_EQ(held.size(), 1);
    ASSERT_TRUE(zmtest::writtenAgo(QDir(folder).filePath(held.first()), LongAgo));

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ThroughMountEnv, mountPoint.filePath("Saved.zmproj"));
    environment.insert("ZM_MOUNT_FROM", folder);
    environment.insert("ZM_MOUNT_AT", mountPoint.path());
    environment.insert("ZM_TEST_PROGRAM", QCoreApplication::applicationFilePath());
    other.setProcessEnvironment(environment);
    other.start("unshare", {"-m", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$ZM_MOUNT_FROM\" \"$ZM_MOUNT_AT\" && exec \"$ZM_TEST_PROGRAM\" "
                            "--gtest_filter=ZMDocumentDamage.ProjectThroughMountChild"});
    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardOutput().constData() << other.readAllStandardError().constData();
    EXPECT_TRUE(other.readAllStandardOutput().contains("[  PASSED  ] 1 test"));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(held.first())));

    // The save held meanwhile puts its copy in place, whole.
    expectHeldSaveInPlace(child, saved.path);
}

// A project reached through a symbolic link is the file the link leads to: a save cut off leaves
// its journal beside that file, where the next open finds and rolls it back; the copies of its
// saves are written, and removed when left, beside it; a save there keeps the link a link.
TEST(ZMDocumentDamage, AProjectThroughALinkIsTheFileItLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("real") && QDir(dir.path()).mkpath("links"));
    const QString real = dir.filePath("real/Loop.zmproj");
    const QString link = dir.filePath("links/Loop.zmproj");
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("damaged/hot-journal/Loop.zmproj"), real));
    ASSERT_TRUE(QFile::copy(zmtest::testDataPath("damaged/hot-journal/Loop.zmproj-journal"), real + "-journal"));
    QFile(real).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile(real + "-journal").setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(QFile::link(real, link));
    const QString leftover = real + ".zmtmp-" + QString(32, 'e');
    ASSERT_TRUE(zmtest::writeFileBytes(leftover, zmtest::fileBytes(real).left(4096)));
    ASSERT_TRUE(zmtest::writtenAgo(leftover, LongAgo)); // cut off long ago

    const auto entries = [&](const char *folder) {
        return QDir(dir.filePath(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    {
        ZMDocument document;
        Error error;
        ASSERT_TRUE(document.readFromURL(link, {}, &error)) << error.description().toStdString();
        EXPECT_EQ(entries("real"), QStringList{"Loop.zmproj"});
        const auto counts = census(document.managedObjectContext());
        EXPECT_GT(counts.value("Image") + counts.value("WayPoint") + counts.value("TrackLog"), 0);
        Image::insertInManagedObjectContext(document.managedObjectContext())->setName("through the link");
        ASSERT_TRUE(document.saveToURL(link, {}, ZMDocument::SaveOperation::Save, &error)) << error.description().toStdString();
    }
    // A new project saved over the link: written beside the file, which it replaces.
    {
        ZMDocument document;
        ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
        GPXFile::insertInManagedObjectContext(document.managedObjectContext())->setFileName("new.gpx");
        Error error;
        ASSERT_TRUE(document.saveToURL(link, {}, ZMDocument::SaveOperation::SaveAs, &error)) << error.description().toStdString();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    EXPECT_EQ(entries("real"), QStringList{"Loop.zmproj"});
    EXPECT_EQ(entries("links"), QStringList{"Loop.zmproj"});
    ZMDocument document;
    ASSERT_TRUE(document.readFromURL(real, {}));
    const QList<GPXFile *> files = document.managedObjectContext()->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first()->fileName(), "new.gpx");
}

// A file named like a copy that another process has open in an SQLite transaction: `ZM_SQLITE_HELD`
// is "<mode>|<path>", the mode "read" (a read transaction: SQLite's shared lock), "immediate" (a
// write begun: its reserved lock and a journal) or "exclusive" (its exclusive lock and a journal).
// Says "held" once the transaction holds its lock, and ends it when told.
namespace {
const char *SqliteHeldEnv = "ZM_SQLITE_HELD";
} // namespace

TEST(ZMDocumentDamage, SqliteTransactionChild)
{
    const QString spec = qEnvironmentVariable(SqliteHeldEnv);
    if (spec.isEmpty())
        GTEST_SKIP() << "runs only as the child of ACopyInAnSqliteTransactionStaysWithItsJournal";
    const QString mode = spec.section('|', 0, 0);
    SqliteDatabase db;
    Error error;
    ASSERT_TRUE(db.open(spec.section('|', 1), SqliteDatabase::OpenMode::ReadWrite, &error)) << error.description().toStdString();
    if (mode == "read") {
        ASSERT_TRUE(db.exec("BEGIN", &error)) << error.description().toStdString();
        ASSERT_TRUE(db.scalar("SELECT count(*) FROM sqlite_master", {}, &error).isValid()) << error.description().toStdString();
    } else {
        ASSERT_TRUE(db.exec(mode == "exclusive" ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", &error)) << error.description().toStdString();
        ASSERT_TRUE(db.exec("CREATE TABLE notes (line TEXT)", &error)) << error.description().toStdString();
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char line[8];
    EXPECT_TRUE(std::fgets(line, sizeof line, stdin));
    EXPECT_TRUE(db.exec("ROLLBACK", &error)) << error.description().toStdString();
}

// A file named like a copy, last written 20 minutes ago, that another process has open in an
// SQLite transaction stays, and so does its journal: SQLite's own locks (POSIX locks, which the
// clean-up's flock does not see) keep it. Before, it was removed, and its fresh journal with it
// (a copy's journal went without a look at its own age). Once the transaction is over, the copy
// goes; a journal goes only once it too is old and unlocked.
TEST(ZMDocumentDamage, ACopyInAnSqliteTransactionStaysWithItsJournal)
{
    constexpr qint64 TwentyMinutes = 20 * 60;
    SavedProject saved(3);
    const QDir folder(QFileInfo(saved.path).absolutePath());
    const QString copy = folder.filePath("Saved.zmproj.zmtmp-" + QString(32, 'a'));
    const QString journal = copy + "-journal";
    for (const char *mode : {"read", "immediate", "exclusive"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(zmtest::writeFileBytes(copy, saved.bytes));
        QProcess child;
        ASSERT_TRUE(startChild(child, SqliteHeldEnv, QString("%1|%2").arg(mode, copy), "SqliteTransactionChild", "held\n"));
        const bool writing = std::strcmp(mode, "read") != 0;
        EXPECT_EQ(QFileInfo::exists(journal), writing);
        ASSERT_TRUE(zmtest::writtenAgo(copy, TwentyMinutes));
        if (writing)
            ASSERT_TRUE(zmtest::writtenAgo(journal, TwentyMinutes));
        PersistentStoreCoordinator::removeLeftoverCopies(saved.path);
        EXPECT_TRUE(QFileInfo::exists(copy));
        EXPECT_EQ(QFileInfo::exists(journal), writing);

        // The transaction ends (rolled back: its journal goes); then the copy is a leftover.
        child.write("go\n");
        child.closeWriteChannel();
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
        EXPECT_EQ(zmtest::fileBytes(copy), saved.bytes);
        ASSERT_TRUE(zmtest::writtenAgo(copy, TwentyMinutes));
        PersistentStoreCoordinator::removeLeftoverCopies(saved.path);
        EXPECT_FALSE(QFileInfo::exists(copy));
    }

    // An old copy nobody holds goes; its fresh journal stays until it too is old.
    ASSERT_TRUE(zmtest::writeFileBytes(copy, saved.bytes));
    ASSERT_TRUE(zmtest::writeFileBytes(journal, journalBytes()));
    ASSERT_TRUE(zmtest::writtenAgo(copy, TwentyMinutes));
    PersistentStoreCoordinator::removeLeftoverCopies(saved.path);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QFileInfo::exists(journal));
    ASSERT_TRUE(zmtest::writtenAgo(journal, TwentyMinutes));
    PersistentStoreCoordinator::removeLeftoverCopies(saved.path);
    EXPECT_FALSE(QFileInfo::exists(journal));
}
