// The digiKam library read from a database the test makes (DigikamFixture.h): the assets and
// their values, album roots by path and by UUID, the settings file, the cases that give no
// library, and that nothing is ever written into the library.
#include "DigikamFixture.h"

#include "library/DigikamPhotoLibrary.h"
#include "library/PhotoLibraryManager.h"
#include "util/VolumeLocator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Hashes the whole content, so a change of a single byte in the database shows up in a comparison.
QByteArray fileHash(const QString &path)
{
    return QCryptographicHash::hash(zmtest::fileBytes(path), QCryptographicHash::Sha256);
}

using zmtest::EnvironmentScope;

// Keeps the order of the listing, so comparing the result checks the order as well as which assets
// are there.
QStringList identifiers(const QList<std::shared_ptr<PhotoAsset>> &assets)
{
    QStringList ids;
    for (const auto &asset : assets)
        ids << asset->localIdentifier();
    return ids;
}

// Gives every test a fresh library of seven images. Four of them, 1, 7, 4 and 5, are expected in a
// full listing, and the counts of 4, 5 and 64 in the tests below start from these.
class DigikamLibraryTest : public ::testing::Test
{
protected:
    DigikamFixture fixture;
    // Canonical, because the tests compare paths as strings and a symbolic link or ".." in the
    // test data path would make equal files look different.
    const QString photos = QFileInfo(zmtest::testDataPath(QStringLiteral("photos"))).canonicalFilePath();

    void SetUp() override
    {
        VolumeLocator::setLsblkRunner({});
        fixture.addRootAtPath(1, photos);
        fixture.addAlbum(1, 1, QStringLiteral("/"));
        fixture.addImage(1, 1, QStringLiteral("Canon.jpg"));
        // The German title goes in before the default one, so taking simply the first row would
        // give "Titel" and fail the test.
        fixture.addComment(1, 3, QStringLiteral("de-DE"), QStringLiteral("Titel"));
        fixture.addComment(1, 3, QStringLiteral("x-default"), QStringLiteral("Title"));
        fixture.addComment(1, 1, QStringLiteral("x-default"), QStringLiteral("Caption"));
        fixture.addComment(1, 2, QStringLiteral("x-default"), QStringLiteral("Headline (not read)"));
        // A nested tag and a top-level one: the photo is tagged with "Paris" but not with its
        // parent "Places", which must not turn up among the keywords.
        fixture.addTag(10, 0, QStringLiteral("Places"));
        fixture.addTag(11, 10, QStringLiteral("Paris"));
        fixture.addTag(12, 0, QStringLiteral("4 Star"));
        fixture.tagImage(1, 11);
        fixture.tagImage(1, 12);
        fixture.tagImage(1, 2); // a colour label: internal
        fixture.addPosition(1, 48.8584, 2.2945, 35.5);
        fixture.addImage(2, 1, QStringLiteral("Nikon.jpg"), 2);    // hidden
        fixture.addImage(3, 1, QStringLiteral("Sony.jpg"), 3);     // trashed
        fixture.addImage(4, 1, QStringLiteral("clip.mp4"), 1, 2);  // video
        fixture.addImage(5, 1, QStringLiteral("voice.wav"), 1, 3); // audio
        fixture.addImage(6, 1, QStringLiteral("notes.pdf"), 1, 4); // other
        fixture.addImage(7, 1, QStringLiteral("GPS.jpg"));
        fixture.addComment(7, 1, QStringLiteral("fr-FR"), QStringLiteral("Légende"));
        fixture.addPosition(7, -33.5, 151.25);
        // The hidden image also has a title and a tag, so a listing has to cope with value rows
        // whose image it leaves out.
        fixture.addComment(2, 3, QStringLiteral("x-default"), QStringLiteral("hidden"));
        fixture.tagImage(2, 11);
    }
    void TearDown() override
    {
        // The limits, the runner and the manager's state are static and outlive the test object,
        // so they are put back here or the next test would inherit them.
        DigikamPhotoLibrary::setListingLimitsForTesting(0, 0);
        DigikamPhotoLibrary::setTemporarySpaceLimitForTesting(0);
        VolumeLocator::setLsblkRunner({});
        PhotoLibraryManager::resetForTesting();
        PhotoLibraryManager::setAlertPresenter({});
    }

    std::unique_ptr<DigikamPhotoLibrary> open()
    {
        // Returns null after recording the failure, since a fatal assertion cannot be used in a
        // function that returns a value. Callers therefore assert the result before using it.
        Error error;
        auto library = DigikamPhotoLibrary::open(fixture.databaseFolder, &error);
        EXPECT_TRUE(library) << qPrintable(error.message());
        return library;
    }
};

TEST_F(DigikamLibraryTest, ListsVisibleAssetsWithTheirValues)
{
    auto library = open();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->photoLibraryURL(), QUrl::fromLocalFile(fixture.databaseFolder));
    EXPECT_EQ(library->sourceIdentifierBase(), QStringLiteral("org.kde.digikam"));
    EXPECT_EQ(library->applicationName(), QStringLiteral("digiKam"));

    Error error;
    const auto assets = library->fetchAllAssets(&error);
    // The order is not that of the ids: 7 comes before 4 and 5. The check is fatal because the
    // lines below index into the list.
    ASSERT_EQ(identifiers(assets), (QStringList{"1", "7", "4", "5"})) << qPrintable(error.message());

    const PhotoAsset &canon = *assets[0];
    EXPECT_EQ(canon.mediaType(), 1);
    EXPECT_EQ(canon.title(), QStringLiteral("Title")); // "x-default" before other languages
    EXPECT_EQ(canon.assetCaption(), QStringLiteral("Caption"));
    EXPECT_EQ(canon.originalFilename(), QStringLiteral("Canon.jpg"));
    // The fixture stores no date for the photo, and the asset must then report an invalid one
    // instead of making one up.
    EXPECT_FALSE(canon.creationDate().isValid());
    // Three tags are linked to the photo, but tag 2 sits under the internal root and is left out.
    EXPECT_EQ(library->copyKeywords(canon), (QStringList{"Paris", "4 Star"}));
    EXPECT_EQ(library->masterPathsForPhotoAsset(canon), QStringList{photos + "/Canon.jpg"});
    EXPECT_EQ(library->previewPathForPhotoAsset(canon), photos + "/Canon.jpg");
    // The original name comes without its extension, unlike the original filename above.
    EXPECT_EQ(library->originalNameForPhotoAsset(canon), QStringLiteral("Canon"));
    EXPECT_EQ(library->copyLocationCoordinates(canon),
              (QVariantMap{{"latitude", 48.8584}, {"longitude", 2.2945}, {"altitude", 35.5}}));
    EXPECT_FALSE(library->copyLocationNames(canon));

    const PhotoAsset &gps = *assets[1];
    // Image 7 has a caption but no title row, which gives a null string and not the caption or the
    // file name.
    EXPECT_TRUE(gps.title().isNull());
    EXPECT_EQ(gps.assetCaption(), QStringLiteral("Légende")); // the only language there is
    EXPECT_EQ(library->copyKeywords(gps), QStringList());
    // No altitude was stored, so the key is missing altogether; a value of 0 would claim sea
    // level.
    EXPECT_EQ(library->copyLocationCoordinates(gps), (QVariantMap{{"latitude", -33.5}, {"longitude", 151.25}}));

    EXPECT_EQ(assets[2]->mediaType(), 2);
    EXPECT_EQ(assets[3]->mediaType(), 3);
    // The video has neither a comment nor a position, and both come back as no value.
    EXPECT_FALSE(assets[2]->assetDescription());
    EXPECT_FALSE(library->copyLocationCoordinates(*assets[2]));

    // By identifier: hidden, unknown and malformed identifiers give nothing.
    EXPECT_EQ(identifiers(library->fetchAssetsWithLocalIdentifiers({"2", "7", "x", "1", "99"})), (QStringList{"1", "7"}));
    // The one album holds all the images, so the result equals the full listing, with the hidden
    // and trashed ones left out here too.
    EXPECT_EQ(identifiers(library->fetchAssetsInAlbum(QStringLiteral("1"))), (QStringList{"1", "7", "4", "5"}));
    // The album's title is the label of its root followed by its relative path: "Root 1" and "/"
    // give "Root 1/".
    EXPECT_EQ(library->fetchAlbums(), (QList<std::pair<QString, QString>>{{"1", "Root 1/"}}));
    const auto keywords = library->fetchKeywordsForAsset(canon);
    ASSERT_TRUE(keywords);
    EXPECT_EQ(keywords->titles, (QStringList{"Paris", "4 Star"}));
}

// Guards against a query per asset: the number of queries must be the same for 4 assets and for
// 64.
TEST_F(DigikamLibraryTest, ListingTakesAFixedNumberOfQueriesInOneTransaction)
{
    auto library = open();
    ASSERT_TRUE(library);
    // Only the difference is compared, because opening the library may have run queries of its
    // own.
    const int before = library->queryCount();
    library->fetchAllAssets();
    const int perListing = library->queryCount() - before;
    EXPECT_EQ(perListing, 5);
    // Ids 100 to 159 add 60 photos. Each gets a caption and a tag as well, so a query per asset
    // for those values would raise the count too.
    for (int id = 100; id < 160; ++id) {
        fixture.addImage(id, 1, QStringLiteral("more%1.jpg").arg(id));
        fixture.addComment(id, 1, QStringLiteral("x-default"), QStringLiteral("c"));
        fixture.tagImage(id, 11);
    }
    const int again = library->queryCount();
    EXPECT_EQ(library->fetchAllAssets().size(), 64);
    EXPECT_EQ(library->queryCount() - again, perListing);
}

TEST_F(DigikamLibraryTest, RootsByUuidAskLsblkOncePerUuid)
{
    // A recorded answer of `lsblk -J -o UUID,LABEL,MOUNTPOINTS`: the UUID is on a child device.
    const QString testdata = QFileInfo(photos).absolutePath();
    // The wanted entry comes after a sibling with another UUID, and its mount points begin with a
    // null that has to be passed over to reach the path.
    const QByteArray answer = QStringLiteral(R"({"blockdevices": [
        {"uuid": null, "label": null, "mountpoints": [null], "children": [
            {"uuid": "0b6f-1e2a", "label": "EFI", "mountpoints": ["/boot/efi"]},
            {"uuid": "5f2c1d7e-aaaa-bbbb-cccc-1234567890ab", "label": "Data", "mountpoints": [null, "%1"]}]}]})")
                                  .arg(testdata)
                                  .toUtf8();
    int runs = 0;
    // The lambda refers to locals of this test; TearDown takes it out again before another test
    // can call it.
    VolumeLocator::setLsblkRunner([&] {
        ++runs;
        return answer;
    });
    // The identifier has the UUID in capitals while the answer has it in small letters, so the
    // comparison must ignore case. Root 3 names the same UUID in small letters with a further
    // parameter behind it, and both count as one lookup.
    fixture.addRoot(2, QStringLiteral("volumeid:?uuid=5F2C1D7E-AAAA-BBBB-CCCC-1234567890AB"), QStringLiteral("/photos"));
    fixture.addRoot(3, QStringLiteral("volumeid:?uuid=5f2c1d7e-aaaa-bbbb-cccc-1234567890ab&fileuuid=x"), QStringLiteral("/tracks"));
    // This UUID is not in the answer, as for a drive that is not plugged in.
    fixture.addRoot(4, QStringLiteral("volumeid:?uuid=dead-beef"), QStringLiteral("/"));
    fixture.addAlbum(2, 2, QStringLiteral("/"));
    fixture.addAlbum(3, 3, QStringLiteral("/"));
    fixture.addAlbum(4, 4, QStringLiteral("/2024/Trip"));
    fixture.addImage(20, 2, QStringLiteral("Pentax.jpg"));
    fixture.addImage(21, 3, QStringLiteral("track.gpx"));
    fixture.addImage(22, 4, QStringLiteral("away.jpg"));
    auto library = open();
    ASSERT_TRUE(library);
    const auto assets = library->fetchAssetsWithLocalIdentifiers({"20", "21", "22"});
    // The image on the missing volume is still listed; it just has no file.
    ASSERT_EQ(assets.size(), 3);
    // The path is put together from mount point, specific path, album and name: the test data
    // folder, "/photos", "/" and "Pentax.jpg".
    EXPECT_EQ(library->masterPathsForPhotoAsset(*assets[0]), QStringList{photos + "/Pentax.jpg"});
    EXPECT_EQ(library->masterPathsForPhotoAsset(*assets[1]), QStringList{testdata + "/tracks/track.gpx"});
    EXPECT_EQ(library->masterPathsForPhotoAsset(*assets[2]), QStringList()); // not mounted: no file
    EXPECT_EQ(library->previewPathForPhotoAsset(*assets[2]), QString());
    library->fetchAllAssets();
    EXPECT_EQ(runs, 2); // one per UUID, the unknown one included, and none for the second listing
}

// Runs the real command, since SetUp has removed any replacement, and takes the expected UUID from
// findmnt as an independent source.
TEST_F(DigikamLibraryTest, RealLsblkFindsTheRootFileSystem)
{
    QProcess findmnt;
    findmnt.start(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("UUID"), QStringLiteral("/")});
    // If findmnt is not installed or does not finish, the output is empty and the test is skipped
    // below instead of failing.
    findmnt.waitForFinished(10000);
    const QString uuid = QString::fromUtf8(findmnt.readAllStandardOutput()).trimmed();
    if (uuid.isEmpty())
        GTEST_SKIP() << "the root file system has no UUID here";
    // Without this, an answer remembered from an earlier lookup could be used and the real command
    // would not run.
    VolumeLocator::clearCache();
    EXPECT_EQ(VolumeLocator::mountPointForUUID(uuid), QStringLiteral("/"));
}

TEST_F(DigikamLibraryTest, NothingIsWrittenAndABusyWriterGivesAClearError)
{
    // In this mode SQLite deletes its journal at each commit, so an idle library consists of the
    // database file alone. The locking checked further down also depends on it: in WAL mode an
    // exclusive writer would not stop a reader.
    fixture.exec("PRAGMA journal_mode = DELETE");
    const QByteArray before = fileHash(fixture.databasePath());
    // The time is checked besides the hash because writing the same bytes again would leave the
    // hash unchanged.
    const QDateTime modified = QFileInfo(fixture.databasePath()).lastModified();
    {
        // The inner scope closes the library before the file is compared, so a write made on
        // closing would be noticed too.
        auto library = open();
        ASSERT_TRUE(library);
        EXPECT_EQ(library->fetchAllAssets().size(), 4);
        library->fetchAssetsWithLocalIdentifiers({"1"});
    }
    EXPECT_EQ(fileHash(fixture.databasePath()), before);
    EXPECT_EQ(QFileInfo(fixture.databasePath()).lastModified(), modified);
    EXPECT_EQ(QDir(fixture.databaseFolder).entryList(QDir::Files), QStringList{"digikam4.db"});

    auto library = open();
    ASSERT_TRUE(library);
    // A writer that has begun but not yet committed does not stop a reader.
    fixture.exec("BEGIN IMMEDIATE");
    // The row belongs to the open transaction, so the listing must still see the 4 committed
    // assets. The COMMIT after it can only succeed if the listing has given up its read lock.
    fixture.addImage(30, 1, QStringLiteral("Olympus.jpg"));
    EXPECT_EQ(library->fetchAllAssets().size(), 4);
    // One that holds the file exclusively makes the listing fail after the busy timeout.
    fixture.exec("COMMIT");
    fixture.exec("BEGIN EXCLUSIVE");
    QElapsedTimer timer;
    timer.start();
    Error error;
    EXPECT_TRUE(library->fetchAllAssets(&error).isEmpty());
    // A lower bound on the time shows that the listing waited for the lock and did not give up at
    // the first refusal.
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_EQ(error.domain(), DigikamPhotoLibrary::ErrorDomain);
    EXPECT_TRUE(error.message().contains(QStringLiteral("locked"))) << qPrintable(error.message());
    fixture.exec("COMMIT");
    // The same library object works again once the lock is gone, and now sees the committed fifth
    // photo.
    EXPECT_EQ(library->fetchAllAssets().size(), 5);
}

// A library in WAL mode that digiKam does not have open: before, reading it created "-wal" and
// "-shm" files in digiKam's folder. Now nothing is created; once digiKam writes again, the next
// listing reads its log.
TEST_F(DigikamLibraryTest, AWALLibraryIsReadWithoutCreatingFilesBesideIt)
{
    // The mode is recorded in the database file itself, so it still holds after the connection is
    // closed and the library opens the file.
    fixture.exec("PRAGMA journal_mode = WAL");
    fixture.db.close(); // digiKam quits: its log is written back and removed
    const QStringList alone{QStringLiteral("digikam4.db")};
    ASSERT_EQ(QDir(fixture.databaseFolder).entryList(QDir::Files), alone);
    const QByteArray before = fileHash(fixture.databasePath());
    {
        auto library = open();
        ASSERT_TRUE(library);
        EXPECT_EQ(library->fetchAllAssets().size(), 4);
        EXPECT_EQ(library->fetchAlbums().size(), 1);
        EXPECT_EQ(QDir(fixture.databaseFolder).entryList(QDir::Files), alone);
        EXPECT_EQ(fileHash(fixture.databasePath()), before);

        // digiKam starts and adds a photo, which stays in its log for now.
        ASSERT_TRUE(fixture.db.open(fixture.databasePath(), SqliteDatabase::OpenMode::ReadWrite));
        fixture.addImage(30, 1, QStringLiteral("Olympus.jpg"));
        // Makes sure the new row really is in the log; if it had already been written back, the
        // next listing would prove nothing about reading the log.
        ASSERT_TRUE(QFileInfo::exists(fixture.databasePath() + "-wal"));
        Error error;
        // The library was opened while no log existed, and the same object must now notice it: 4
        // assets plus the new one.
        EXPECT_EQ(library->fetchAllAssets(&error).size(), 5) << qPrintable(error.message());
    }
    // The library is gone by now, so this is the last connection, and SQLite writes the log back
    // and removes it with its index.
    fixture.db.close();
    EXPECT_EQ(QDir(fixture.databaseFolder).entryList(QDir::Files), alone);
}

// Libraries that cannot be read without writing into digiKam's folder: before, both gave "attempt
// to write a readonly database". Now the error says what is wrong and what to do; nothing is
// created.
TEST_F(DigikamLibraryTest, ALibraryThatNeedsDigikamFirstIsRefusedSayingWhy)
{
    // Copies the database with the named companion files while the fixture's connection still has
    // them open, which freezes the state of that moment in another folder.
    auto copyInto = [this](const QString &folder, const QStringList &suffixes) {
        for (const QString &suffix : suffixes)
            ASSERT_TRUE(QFile::copy(fixture.databasePath() + suffix, folder + "/digikam4.db" + suffix)) << qPrintable(suffix);
    };
    struct Case
    {
        const char *what;
        const char *file; // named in the message
    };
    QTemporaryDir hot, unindexed;
    // A change digiKam did not finish: a copy taken in the middle of it has a hot journal.
    fixture.exec("PRAGMA journal_mode = DELETE");
    // Without syncing, the journal's header is complete as soon as the change begins.
    fixture.exec("PRAGMA synchronous = OFF");
    // An update in an open transaction makes SQLite save the old pages in the journal first. The
    // copy is taken before the rollback removes that journal. Nobody holds a lock on the copy, so
    // SQLite takes its journal for that of an interrupted change, which must be rolled back by
    // writing.
    fixture.exec("BEGIN IMMEDIATE");
    fixture.exec("UPDATE Images SET name = name || ''");
    copyInto(hot.path(), {"", "-journal"});
    fixture.exec("ROLLBACK");
    // A log without its index.
    fixture.exec("PRAGMA journal_mode = WAL");
    // The new row goes into the log, and the log stays on disk because the connection remains
    // open.
    fixture.addImage(30, 1, QStringLiteral("Olympus.jpg"));
    copyInto(unindexed.path(), {"", "-wal"});

    for (const auto &[folder, file] : {std::pair{hot.path(), "digikam4.db-journal"}, std::pair{unindexed.path(), "digikam4.db-wal"}}) {
        SCOPED_TRACE(file);
        // Taken before the attempt and compared afterwards, so that neither a new index file nor a
        // removed journal goes unnoticed.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        Error error;
        // The refusal comes from opening, not from the first listing, so the caller never holds a
        // library it cannot read.
        EXPECT_FALSE(DigikamPhotoLibrary::open(folder, &error));
        EXPECT_TRUE(error.is(DigikamPhotoLibrary::ErrorDomain, DigikamPhotoLibrary::NeedsDigikam)) << qPrintable(error.description());
        EXPECT_TRUE(error.message().contains(QString::fromLatin1(file))) << qPrintable(error.message());
        EXPECT_FALSE(error.message().contains(QStringLiteral("readonly")));
        EXPECT_TRUE(error.recoverySuggestion().contains(QStringLiteral("digiKam")));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
    }
}

// A folder that cannot be written (the library of another user, a read-only medium) is read.
TEST_F(DigikamLibraryTest, ALibraryInAFolderThatCannotBeWrittenIsRead)
{
    // WAL is the harder case here: an ordinary reader would want to create the index file beside
    // the database, which this folder does not allow.
    fixture.exec("PRAGMA journal_mode = WAL");
    fixture.db.close();
    QFile::setPermissions(fixture.databaseFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Permission bits do not bind a user such as root. The rights are put back before skipping,
    // because the temporary folder could not be emptied without them.
    if (QFileInfo(fixture.databaseFolder).isWritable()) {
        QFile::setPermissions(fixture.databaseFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        GTEST_SKIP() << "the folder stays writable for this user";
    }
    auto library = open();
    Error error;
    // Nothing may end the test before the rights are restored, so a failed open becomes -1 and is
    // reported by the comparison at the end.
    const qsizetype listed = library ? library->fetchAllAssets(&error).size() : -1;
    QFile::setPermissions(fixture.databaseFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(listed, 4) << qPrintable(error.message());
}

// A database whose "Images" is a view that lists without end: before, the listing never finished.
// Now a listing stops at its bounds of time, of rows per query and of temporary space (the sort of
// rows without end wrote tens of megabytes a second into the temporary folder until the time was
// up), with an error that says so.
TEST_F(DigikamLibraryTest, AListingWithoutEndStopsAtItsBounds)
{
    // The view needs the table's name, and SQLite does not allow a table and a view of the same
    // name side by side.
    fixture.exec("DROP TABLE Images");
    // Without end (sorted, so no row ever comes), and too many rows.
    const char *endless = "CREATE VIEW Images AS WITH RECURSIVE r(id) AS (SELECT 100 UNION ALL SELECT id + 1 FROM r)"
                          " SELECT id, 1 AS album, 'x' || id || '.jpg' AS name, 1 AS status, 1 AS category FROM r";
    // Counts from 100 to 20100, which makes 20001 rows: an end in sight, but well over the bound
    // of 10000 used below.
    const char *many = "CREATE VIEW Images AS WITH RECURSIVE r(id) AS (SELECT 100 UNION ALL SELECT id + 1 FROM r WHERE id < 20100)"
                       " SELECT id, 1 AS album, 'x' || id || '.jpg' AS name, 1 AS status, 1 AS category FROM r";
    // Each case aims at one bound, and 0 stands for one that is not under test. The messages
    // follow from the values: 300 milliseconds read as 0.3 seconds, and 4 * 1024 * 1024 bytes as 4
    // MB.
    const struct
    {
        const char *view;
        qint64 rows;
        int milliseconds;
        qint64 temporaryBytes;
        const char *says;
    } cases[] = {
        {endless, 0, 300, 0, "took longer than 0.3 seconds"},
        {many, 10000, 0, 0, "more than 10000 rows"},
        {endless, 0, 20000, 4 * 1024 * 1024, "needs more than 4 MB of temporary space"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        fixture.exec("DROP VIEW IF EXISTS Images");
        fixture.exec(c.view);
        // The limits are static, so every round sets all three again and overwrites those of the
        // round before.
        DigikamPhotoLibrary::setListingLimitsForTesting(c.rows, c.milliseconds);
        DigikamPhotoLibrary::setTemporarySpaceLimitForTesting(c.temporaryBytes);
        auto library = open();
        ASSERT_TRUE(library);
        Error error;
        QElapsedTimer listing;
        listing.start();
        // A listing that hits a bound gives nothing at all; a partial list could be mistaken for
        // the whole library.
        EXPECT_TRUE(library->fetchAllAssets(&error).isEmpty());
        // Ten seconds is below the 20 allowed in the last case, so that case cannot pass by
        // running out of time instead of space.
        EXPECT_LT(listing.elapsed(), 10000);
        EXPECT_TRUE(error.is(DigikamPhotoLibrary::ErrorDomain, 3)) << qPrintable(error.description());
        // The outer error says that the listing failed, and the one beneath it carries the reason.
        // It has to exist before its code is read.
        ASSERT_TRUE(error.underlyingError());
        EXPECT_EQ(error.underlyingError()->code(), DigikamPhotoLibrary::TooLarge);
        EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.says))) << qPrintable(error.message());
    }
}

// Albums whose path leads out of their album root: before, "/../../../../etc" gave an asset whose
// file lay outside every album root. Such assets are listed without a file.
TEST_F(DigikamLibraryTest, FilesOutsideTheirAlbumRootAreNotFollowed)
{
    fixture.addAlbum(2, 1, QStringLiteral("/../../../../etc"));
    fixture.addImage(40, 2, QStringLiteral("passwd"));
    // The first ".." only cancels "sub"; the second one leaves the root. Looking at the start of
    // the path alone would miss this.
    fixture.addAlbum(3, 1, QStringLiteral("/sub/../../x"));
    fixture.addImage(41, 3, QStringLiteral("y.jpg"));
    // Here the album is harmless and the file name itself leads to the parent folder.
    fixture.addImage(42, 1, QStringLiteral(".."));
    // The counterpart: this path contains ".." but stays inside the root, so it must keep its
    // file. Refusing every ".." would fail here.
    fixture.addAlbum(4, 1, QStringLiteral("/sub/../inside"));
    fixture.addImage(43, 4, QStringLiteral("z.jpg"));
    auto library = open();
    ASSERT_TRUE(library);
    const auto assets = library->fetchAllAssets();
    QHash<QString, QStringList> paths;
    for (const auto &asset : assets)
        paths.insert(asset->localIdentifier(), library->masterPathsForPhotoAsset(*asset));
    for (const char *outside : {"40", "41", "42"}) {
        // Checked first, because value() also returns an empty list for an unknown id, and an
        // asset that is not listed would pass the next check.
        ASSERT_TRUE(paths.contains(outside)) << outside;
        EXPECT_TRUE(paths.value(outside).isEmpty()) << outside << ": " << qPrintable(paths.value(outside).join(' '));
    }
    // The path arrives resolved, with "sub/.." taken out.
    EXPECT_EQ(paths.value("43"), QStringList{photos + "/inside/z.jpg"});
    EXPECT_EQ(paths.value("1"), QStringList{photos + "/Canon.jpg"});
}

TEST_F(DigikamLibraryTest, SettingsNameTheLibraryOrGiveNone)
{
    const QString config = fixture.dir.path() + QStringLiteral("/config");
    EnvironmentScope xdg("XDG_CONFIG_HOME", config);
    QStringList alerts;
    // Collects what the user would be shown; the end of the test expects nothing, since none of
    // these situations is worth an alert.
    PhotoLibraryManager::setAlertPresenter([&](const QString &message, const QString &) { alerts << message; });

    // No settings at all.
    PhotoLibraryManager::resetForTesting();
    EXPECT_TRUE(dynamic_cast<NoPhotoLibrary *>(PhotoLibraryManager::photoLibrary()));
    EXPECT_TRUE(PhotoLibraryManager::photoLibraryURL().isEmpty());

    fixture.writeSettings(config);
    PhotoLibraryManager::resetForTesting();
    PhotoLibrary *library = ZMPhotosLibraryManager::currentPhotosLibrary();
    ASSERT_TRUE(dynamic_cast<DigikamPhotoLibrary *>(library));
    EXPECT_EQ(PhotoLibraryManager::photoLibrary(), library); // opened once
    EXPECT_EQ(PhotoLibrary::current(), library);
    EXPECT_EQ(ZMPhotosLibraryManager::currentPhotosLibraryURL(), QUrl::fromLocalFile(fixture.databaseFolder));
    EXPECT_EQ(PhotoLibraryManager::createFetchOptions().photoLibrary, library);

    // The URL is read afresh; the library stays.
    const QString other = fixture.dir.path() + QStringLiteral("/Other");
    // Points the settings at a different folder while the first library is in use: the URL follows
    // the file at once, but the open library is kept until a reset.
    zmtest::writeFileBytes(config + "/digikamrc", QStringLiteral("[Database Settings]\nDatabase Type=QSQLITE\nDatabase Name=%1\n").arg(other).toUtf8());
    EXPECT_EQ(ZMPhotosLibraryManager::currentPhotosLibraryURL(), QUrl::fromLocalFile(other));
    EXPECT_EQ(PhotoLibraryManager::photoLibrary(), library);

    struct Case
    {
        const char *name;
        std::function<void()> prepare;
    };
    // The order matters: the last two cases damage the fixture's database for good, first by
    // dropping a column and then by overwriting the file, so the cases that need no database come
    // before them.
    const QList<Case> cases = {
        {"server", [&] { fixture.writeSettings(config, QStringLiteral("QMYSQL")); }},
        {"missing file", [&] { zmtest::writeFileBytes(config + "/digikamrc", "[Database Settings]\nDatabase Type=QSQLITE\nDatabase Name=/nowhere\n"); }},
        {"missing column",
         [&] {
             fixture.writeSettings(config);
             fixture.exec("ALTER TABLE ImagePositions DROP COLUMN altitude");
         }},
        {"not a database",
         [&] {
             fixture.writeSettings(config);
             // Closed first, so that the fixture's own connection does not have the file open
             // while it is overwritten.
             fixture.db.close();
             zmtest::writeFileBytes(fixture.databasePath(), "not a database at all");
         }},
    };
    for (const Case &c : cases) {
        c.prepare();
        // Makes the manager look again; otherwise it would go on returning the library it already
        // has.
        PhotoLibraryManager::resetForTesting();
        auto *none = dynamic_cast<NoPhotoLibrary *>(PhotoLibraryManager::photoLibrary());
        ASSERT_TRUE(none) << c.name;
        // The reason keeps the cause available to callers even though no alert is shown.
        EXPECT_FALSE(none->reason().isEmpty()) << c.name;
        EXPECT_TRUE(none->photoLibraryURL().isEmpty());
        EXPECT_TRUE(none->fetchAssetsWithLocalIdentifiers({"1"}).isEmpty());
        Error error;
        // A change is refused with an error and not silently dropped.
        EXPECT_FALSE(none->performChangesAndWait({AssetChangeRequest{}}, &error));
        EXPECT_EQ(error.message(), QStringLiteral("No photo library on this system accepts changes from Zemlograf"));
    }
    EXPECT_TRUE(alerts.isEmpty());
}

// Settings that exist but cannot be read are told to the user, unlike missing or unusable ones in
// the test above, which stay silent.
TEST_F(DigikamLibraryTest, UnreadableSettingsAlertOnEveryCall)
{
    const QString config = fixture.dir.path() + QStringLiteral("/config");
    EnvironmentScope xdg("XDG_CONFIG_HOME", config);
    QDir().mkpath(config + "/digikamrc"); // a folder where the file should be
    QStringList alerts;
    PhotoLibraryManager::setAlertPresenter([&](const QString &message, const QString &informative) {
        alerts << message + " / " + informative;
    });
    PhotoLibraryManager::resetForTesting();
    EXPECT_TRUE(dynamic_cast<NoPhotoLibrary *>(PhotoLibraryManager::photoLibrary()));
    EXPECT_TRUE(PhotoLibraryManager::photoLibraryURL().isEmpty());
    // One alert from asking for the library and one from asking for its URL: the second call does
    // not stay silent because the first has already complained.
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], QStringLiteral("Failed to Read digiKam Settings / Zemlograf was not allowed to read digiKam's settings. "
                                        "Zemlograf will work without a photo library."));
}

TEST_F(DigikamLibraryTest, SettingsFileForms)
{
    const QString config = fixture.dir.path() + QStringLiteral("/config");
    EnvironmentScope xdg("XDG_CONFIG_HOME", config);
    // Serves the "[$e]" entry below, which asks for environment variables in the value to be
    // expanded.
    EnvironmentScope pictures("ZM_PICTURES", QStringLiteral("/data/pics"));
    // Flatpak's settings when the native ones are missing.
    const QString flatpak = QDir::homePath() + QStringLiteral("/.var/app/org.kde.digikam/config");
    QDir().mkpath(flatpak);
    // Puts several forms of the format into one file: blanks around "=", an expanded variable, the
    // escapes "\s" for a space and a doubled backslash for one, and a nested group whose type must
    // not replace the outer one. The name thus goes from "$ZM_PICTURES/\sdigiKam\\x/" to
    // "/data/pics/ digiKam\x/".
    zmtest::writeFileBytes(flatpak + "/digikamrc",
                           "[Database Settings]\nDatabase Type = QSQLITE\nDatabase Name[$e]=$ZM_PICTURES/\\sdigiKam\\\\x/\n"
                           "[Database Settings][Nested]\nDatabase Type=QMYSQL\n");
    EXPECT_EQ(DigikamPhotoLibrary::settingsPath(), flatpak + "/digikamrc");
    DigikamSettings settings = DigikamPhotoLibrary::readSettings();
    EXPECT_EQ(settings.status, DigikamSettings::Status::Found);
    EXPECT_EQ(settings.databaseType, QStringLiteral("QSQLITE"));
    EXPECT_EQ(settings.databaseName, QStringLiteral("/data/pics/ digiKam\\x/")); // commas would split it in QSettings
    // Now both files exist, and the native one must win.
    fixture.writeSettings(config);
    EXPECT_EQ(DigikamPhotoLibrary::settingsPath(), config + "/digikamrc");
    QDir(QDir::homePath() + "/.var").removeRecursively();
}

} // namespace
