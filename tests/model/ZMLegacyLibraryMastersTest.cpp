// Master files of photos in legacy iPhoto and Aperture libraries, on small library trees the
// test makes: an iPhoto AlbumData.xml, a newer Aperture library database (rk-tables) and an older
// one (version files and z-tables). Nothing in a library tree changes.
#include "TestSupport.h"

#include "model/ZMLegacyLibraryMasters.h"
#include "platform/PropertyList.h"
#include "platform/store/SqliteDatabase.h"
#include "util/VolumeLocator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The parent folders are made first, so a test can name a path deep in a library that has no
// folders yet. It returns the path, so a file can be created and kept as an expected value in one
// statement. The check is EXPECT, not ASSERT, because ASSERT macros only compile in functions
// returning void.
QString touch(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(zmtest::writeFileBytes(path, bytes));
    return path;
}

// SHA-256 over every file's relative path and bytes.
QByteArray treeHash(const QString &root)
{
    // Hidden files are collected too, so a stray dot file left by a read changes the hash. Empty
    // folders do not count, because only files are listed.
    QStringList files;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    // QDirIterator promises no order; without the sort two hashes of the same tree could differ.
    files.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &file : std::as_const(files)) {
        // The path goes in as the iterator gives it, with the root in front, so hashes compare
        // only when taken on the same root. Adding, removing or renaming a file shows up as well
        // as changed bytes.
        hash.addData(file.toUtf8());
        hash.addData(zmtest::fileBytes(file));
    }
    return hash.result();
}

// Runs the statements in list order, so a table must be created before its inserts. A failed
// ASSERT leaves only this helper; the calling test goes on and then fails on its lookups.
void execAll(const QString &path, const QStringList &statements)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadWriteCreate));
    for (const QString &sql : statements)
        ASSERT_TRUE(db.exec(sql)) << qPrintable(sql);
}

// GoogleTest builds a new fixture object for each test, so every test gets its own empty temporary
// folder. The caches and the lsblk runner are static and outlive that object, which is why they
// are reset on both sides of a test.
class ZMLegacyLibraryMastersTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    ZMLegacyLibraryMasters policy;
    // Symbolic links in the temporary path are resolved here, so paths built from it can be
    // compared as plain strings with what the lookups return.
    QString root() const { return QFileInfo(dir.path()).canonicalFilePath(); }
    void SetUp() override
    {
        ZMLegacyLibraryMasters::clearCaches();
        // An empty device list keeps the results independent of the disks mounted on the machine
        // that runs the tests.
        VolumeLocator::setLsblkRunner([] { return QByteArray(R"({"blockdevices": []})"); });
    }
    void TearDown() override
    {
        // A test may have installed a lambda that captures its local variables by reference; it
        // must not stay installed once they are gone.
        VolumeLocator::setLsblkRunner({});
        ZMLegacyLibraryMasters::clearCaches();
    }
};

TEST_F(ZMLegacyLibraryMastersTest, IPhotoAlbumDataWithForbiddenCharactersIsReadOnce)
{
    const QString library = root() + "/iPhoto Library";
    // Both copies share one file name and differ only in the folder, so the original has to come
    // from the album data entry that pairs the two paths.
    const QString modified = touch(library + "/Modified/2009/Trip/IMG_1.jpg");
    const QString original = touch(library + "/Originals/2009/Trip/IMG_1.jpg");
    const QString plain = touch(library + "/Originals/2009/Trip/IMG_2.jpg");
    // A caption with a control character (U+0001) and a reference to one: not XML 1.0.
    const QByteArray albumData = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>Master Image List</key><dict>
 <key>1</key><dict><key>Caption</key><string>Bad%1 &#x1; caption</string>
   <key>ImagePath</key><string>%2</string><key>OriginalPath</key><string>%3</string></dict>
 <key>2</key><dict><key>ImagePath</key><string>%4</string></dict>
 <key>3</key><dict><key>Caption</key><string>no path</string></dict>
</dict></dict></plist>
)")
                                     .arg(QChar(1), modified, original, plain)
                                     .toUtf8();
    // Entry 3 has no path at all; it must not stop entries 1 and 2 from being read.
    touch(library + "/AlbumData.xml", albumData);
    const QString unknown = touch(library + "/Other/unknown.jpg");
    const QString elsewhere = touch(root() + "/elsewhere/a.jpg");
    // Taken after the last file is written, so any later difference comes from the lookups.
    const QByteArray before = treeHash(library);

    EXPECT_EQ(policy.masterForPath(modified), original);
    EXPECT_EQ(policy.masterForPath(plain), plain); // no "OriginalPath": the image itself
    // The file exists inside the library but no entry lists it, so there is no master; it is not
    // taken for its own master as the listed image above is.
    EXPECT_EQ(policy.masterForPath(unknown), QString());
    EXPECT_EQ(policy.masterForPath(library + "/missing.jpg"), QString());
    EXPECT_EQ(policy.masterForPath(elsewhere), QString());
    EXPECT_EQ(treeHash(library), before);

    // Read once per run: a changed file gives the same answers.
    touch(library + "/AlbumData.xml", "<plist version=\"1.0\"><dict/></plist>");
    // The new property list holds no images, so a second read would find no entry for either path.
    EXPECT_EQ(policy.masterForPath(modified), original);
    EXPECT_EQ(policy.masterForPath(plain), plain);

    // The bytes 0x01 and 0x0b and the reference &#7; are dropped. The tab stays, and &#x41; and
    // &#10; stay as written, not decoded. The literal is split before "b" because a hex escape
    // takes in every hex digit that follows, so \x0bb would be read as one escape.
    EXPECT_EQ(ZMLegacyLibraryMasters::repairedXML(QByteArray("a\x01\x0b" "b\tc&#7;&#x41;&#10;")), QByteArray("ab\tc&#x41;&#10;"));
}

// A newer Aperture library: rkversion, rkmaster, rkvolume in Database/apdb/Library.apdb.
class NewerApertureTest : public ZMLegacyLibraryMastersTest
{
protected:
    // Ends in a slash, so the tests append relative paths to it directly.
    QString library;
    QString preview;
    void SetUp() override
    {
        // This override replaces the base one, so the cache reset and the lsblk stub happen only
        // through this call.
        ZMLegacyLibraryMastersTest::SetUp();
        library = root() + "/Photos.aplibrary/";
        // The parent folder is named after the version's uuid. A lookup by path alone has to get
        // from here to the rkversion row.
        preview = touch(library + "Previews/2012/05/01/VERSION-1/IMG_9.jpg");
        touch(library + "Masters/2012/05/01/IMG_9.CR2");
        touch(library + "Masters/2012/05/01/IMG_9.JPG");
        execAll(library + "Database/apdb/Library.apdb",
                {"CREATE TABLE rkversion (modelId INTEGER PRIMARY KEY, uuid VARCHAR, masterUuid VARCHAR, rawMasterUuid VARCHAR,"
                 " nonRawMasterUuid VARCHAR)",
                 "CREATE TABLE rkmaster (modelId INTEGER PRIMARY KEY, uuid VARCHAR, fileVolumeUuid VARCHAR, imagePath VARCHAR)",
                 "CREATE TABLE rkvolume (modelId INTEGER PRIMARY KEY, uuid VARCHAR, diskUuid VARCHAR, name VARCHAR, createDate TIMESTAMP)",
                 "INSERT INTO rkversion VALUES (1, 'VERSION-1', 'M-RAW', 'M-RAW', 'M-JPG')",
                 "INSERT INTO rkmaster VALUES (1, 'M-RAW', NULL, '2012/05/01/IMG_9.CR2')",
                 "INSERT INTO rkmaster VALUES (2, 'M-JPG', NULL, '2012/05/01/IMG_9.JPG')",
                 "INSERT INTO rkversion VALUES (2, 'VERSION-2', 'M-REF', NULL, NULL)",
                 "INSERT INTO rkmaster VALUES (3, 'M-REF', 'VOL-1', 'Photos/ref.jpg')",
                 "INSERT INTO rkvolume VALUES (1, 'VOL-1', '5F2C1D7E-0000-4000-8000-00000000AAAA', 'Backup Disk', 100)",
                 "INSERT INTO rkversion VALUES (3, 'VERSION-3', 'M-NONE', NULL, NULL)"});
    }
};

// Follows version 1 from its rkversion row to its masters, then the cases with no result: a master
// uuid without an rkmaster row, an unknown version, and a master file gone from disk.
TEST_F(NewerApertureTest, RawPlusJpegGivesTwoMastersAndAMissingOneNone)
{
    const QByteArray before = treeHash(root());
    const auto masters = ZMLegacyLibraryMasters::vk_masterPathsForPreviewPath(preview, "VERSION-1");
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(masters);
    // The raw file comes first. M-RAW stands in both masterUuid and rawMasterUuid, yet its path is
    // listed once.
    EXPECT_EQ(*masters, (QStringList{library + "Masters/2012/05/01/IMG_9.CR2", library + "Masters/2012/05/01/IMG_9.JPG"}));
    // With two masters, the single-path lookup gives the first one.
    EXPECT_EQ(policy.masterForPath(preview), library + "Masters/2012/05/01/IMG_9.CR2");
    EXPECT_FALSE(ZMLegacyLibraryMasters::vk_masterPathsForPreviewPath(touch(library + "Previews/x/VERSION-3/p.jpg"), "VERSION-3"));
    EXPECT_FALSE(ZMLegacyLibraryMasters::vk_masterPathsForPreviewPath(preview, "UNKNOWN"));
    QFile::remove(library + "Masters/2012/05/01/IMG_9.JPG");
    // One missing file out of two leaves no result at all, not a shorter list. The same arguments
    // succeeded above, so the files are checked again on each call.
    EXPECT_FALSE(ZMLegacyLibraryMasters::vk_masterPathsForPreviewPath(preview, "VERSION-1"));
    // Undoes the test's own changes before the hash is compared. The recreated JPG gets the same
    // default bytes as in SetUp, and the leftover empty folder does not count.
    QFile::remove(library + "Previews/x/VERSION-3/p.jpg");
    touch(library + "Masters/2012/05/01/IMG_9.JPG");
    EXPECT_EQ(treeHash(root()), before);
    // No clone is made beside the database.
    EXPECT_EQ(QDir(library + "Database/apdb").entryList(QDir::Files), QStringList{"Library.apdb"});
}

TEST_F(NewerApertureTest, ReadsWithoutLockingWhileTheLibraryHoldsItsDatabase)
{
    // The library's own application holds the database exclusively; the "unix-none" VFS takes no
    // locks, so the read goes ahead. A read that took locks would give up after the busy timeout
    // and find no master.
    SqliteDatabase holder;
    ASSERT_TRUE(holder.open(library + "Database/apdb/Library.apdb", SqliteDatabase::OpenMode::ReadWrite));
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    EXPECT_EQ(policy.masterForPath(preview), library + "Masters/2012/05/01/IMG_9.CR2");
    holder.exec("ROLLBACK");
}

// Path taken: VERSION-2 names M-REF, whose fileVolumeUuid VOL-1 leads to a diskUuid in rkvolume,
// and lsblk gives the mount point for it. The label is "Other Name" where the library has "Backup
// Disk", so a search by name would fail. The UUIDs differ in letter case, so the comparison has to
// ignore case.
TEST_F(NewerApertureTest, ReferencedMasterOnAVolumeMountedUnderAnotherNameIsFoundByDiskUuid)
{
    const QString mount = root() + "/media/renamed";
    touch(mount + "/Photos/ref.jpg");
    int runs = 0;
    VolumeLocator::setLsblkRunner([&] {
        ++runs;
        return QStringLiteral(R"({"blockdevices": [{"uuid": "5f2c1d7e-0000-4000-8000-00000000aaaa", "label": "Other Name",
                                  "mountpoints": ["%1"]}]})")
            .arg(mount)
            .toUtf8();
    });
    const QString refPreview = touch(library + "Previews/2012/VERSION-2/ref.jpg");
    EXPECT_EQ(policy.masterForPath(refPreview), mount + "/Photos/ref.jpg");
    EXPECT_EQ(policy.masterForPath(refPreview), mount + "/Photos/ref.jpg");
    EXPECT_EQ(runs, 1); // one lsblk run per UUID
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_pathForVolumeUUID("5F2C1D7E-0000-4000-8000-00000000AAAA"), mount);
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_pathForVolumeUUID("unknown"), QString());
    // The disk UUID looked up before costs no new run; the unknown one costs one, which makes two.
    EXPECT_EQ(runs, 2);
}

TEST_F(NewerApertureTest, ClonesGoIntoThePrivateTemporaryFolder)
{
    const QString database = library + "Database/apdb/Library.apdb";
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_cloneDatabase(database, 30, false), database); // read in place
    // With true the database is copied: Library.apdb becomes Library-readOnly.apdb, outside the
    // library and with the same bytes. A second call gives the same path again.
    const QString clone = ZMLegacyLibraryMasters::vk_cloneDatabase(database, 30, true);
    EXPECT_NE(clone, database);
    EXPECT_TRUE(clone.endsWith("/Library-readOnly.apdb"));
    EXPECT_FALSE(clone.startsWith(library));
    EXPECT_EQ(zmtest::fileBytes(clone), zmtest::fileBytes(database));
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_cloneDatabase(database, 30, true), clone);
    bool ran = false;
    EXPECT_TRUE(ZMLegacyLibraryMasters::vk_cloneDatabase(database, 30, [&](SqliteDatabase &db) {
        // Three is the number of rkversion rows SetUp inserts. The flag shows that the callback
        // really ran on a readable database, which the return value alone would not.
        ran = db.scalar("SELECT count(*) FROM rkversion").toInt() == 3;
    }));
    EXPECT_TRUE(ran);
    // A source that does not exist gives its own path back, not an empty string.
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_privateQueueCloneDatabase(root() + "/missing.apdb", 30), root() + "/missing.apdb");
}

// Each preview needs a different source: the version file, an .apfile, then two routes through the
// tables. The fifth is known to none of them and gives an empty path.
TEST_F(ZMLegacyLibraryMastersTest, OlderApertureLibrary)
{
    const QString library = root() + "/Old.aplibrary/";
    // Version folder with OriginalVersionInfo.apversion naming a file beside it.
    const QString v1 = library + "Project.approject/2008-01-01/Import.apimportgroup/V1";
    const QString v2 = library + "Project.approject/2008-01-01/Import.apimportgroup/V2";
    QDir().mkpath(v1);
    QDir().mkpath(v2);
    PropertyList::writeFile(v1 + "/OriginalVersionInfo.apversion", QVariantMap{{"fileName", "IMG_1.JPG"}}, PropertyListFormat::XML);
    touch(v1 + "/IMG_1.JPG");
    const QString preview1 = touch(v1 + "/UUID-1/preview.jpg");
    // One whose name is only in its .apfile, on the root volume ("volumeName" missing).
    const QString referenced = touch(root() + "/Pictures/IMG_2.JPG");
    PropertyList::writeFile(v2 + "/OriginalVersionInfo.apversion", QVariantMap{{"fileName", "IMG_2.JPG"}}, PropertyListFormat::XML);
    // Nothing named IMG_2.JPG lies beside the version file, so the lookup has to go on to this
    // file. Its imagePath is absolute and its volume info is empty.
    PropertyList::writeFile(v2 + "/IMG_2.JPG.apfile", QVariantMap{{"imagePath", referenced}, {"volumeInfo", QVariantMap{}}},
                            PropertyListFormat::XML);
    const QString preview2 = touch(v2 + "/UUID-2/preview.jpg");
    // Two only in the z-tables: one through zfileuuid, one through the nested statements.
    touch(root() + "/Shots/IMG_3.JPG");
    touch(root() + "/Shots/IMG_4.JPG");
    // UUID-3 reaches file F-3 directly through zfileuuid. UUID-4 has none: its zmaster 1 is a
    // zrkmaster row whose zoriginalfile 2 is the key of F-4 in zrkfile.
    execAll(library + "Aperture.aplib/Library.apdb",
            {"CREATE TABLE zrkversion (z_pk INTEGER PRIMARY KEY, zuuid VARCHAR, zfileuuid VARCHAR, zmaster INTEGER)",
             "CREATE TABLE zrkmaster (z_pk INTEGER PRIMARY KEY, zoriginalfile INTEGER)",
             "CREATE TABLE zrkfile (z_pk INTEGER PRIMARY KEY, zuuid VARCHAR, zimagepath VARCHAR, zfilevolumeuuid VARCHAR,"
             " zfilevolume INTEGER)",
             "CREATE TABLE zrkvolume (z_pk INTEGER PRIMARY KEY, zuuid VARCHAR, zname VARCHAR)",
             QStringLiteral("INSERT INTO zrkfile VALUES (1, 'F-3', '%1/Shots/IMG_3.JPG', NULL, NULL)").arg(root()),
             QStringLiteral("INSERT INTO zrkfile VALUES (2, 'F-4', '%1/Shots/IMG_4.JPG', NULL, NULL)").arg(root()),
             "INSERT INTO zrkversion VALUES (1, 'UUID-3', 'F-3', NULL)", "INSERT INTO zrkversion VALUES (2, 'UUID-4', NULL, 1)",
             "INSERT INTO zrkmaster VALUES (1, 2)"});
    // The V3, V4 and V5 folders hold no version file, which leaves only the database to answer.
    const QString preview3 = touch(library + "Project.approject/x/V3/UUID-3/preview.jpg");
    const QString preview4 = touch(library + "Project.approject/x/V4/UUID-4/preview.jpg");
    const QString preview5 = touch(library + "Project.approject/x/V5/UUID-5/preview.jpg");
    // Covers the whole root, not just the library, since the referenced masters lie outside it.
    const QByteArray before = treeHash(root());

    EXPECT_EQ(policy.masterForPath(preview1), v1 + "/IMG_1.JPG");
    EXPECT_EQ(policy.masterForPath(preview2), referenced);
    EXPECT_EQ(policy.masterForPath(preview3), root() + "/Shots/IMG_3.JPG");
    EXPECT_EQ(policy.masterForPath(preview4), root() + "/Shots/IMG_4.JPG");
    EXPECT_EQ(policy.masterForPath(preview5), QString());
    EXPECT_EQ(treeHash(root()), before);
}

TEST_F(ZMLegacyLibraryMastersTest, VolumeNames)
{
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_pathForVolumeNamed(QString()), QStringLiteral("/"));
    // A name that matches no volume still gives a path under /Volumes, so a result here does not
    // mean that the folder exists.
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_pathForVolumeNamed("No Such Volume 7f3a"), QStringLiteral("/Volumes/No Such Volume 7f3a"));
    // The path is cut after the library folder and keeps the trailing slash; with no such folder
    // in the path the result is empty.
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_libraryPathForPreviewPath("/a/b.photolibrary/c/d.jpg"), QStringLiteral("/a/b.photolibrary/"));
    EXPECT_EQ(ZMLegacyLibraryMasters::vk_libraryPathForPreviewPath("/a/b/c.jpg"), QString());
}

} // namespace
