// Cameras and memory cards: safe download names, DCIM volumes, downloads with sidecars and delete
// after download, libgphoto2's own directory driver over a temporary card, and the browser.

#include "platform/CameraDevice.h"
#include "platform/DeviceBrowser.h"
#include "platform/DownloadTarget.h"
#include "platform/GPhotoCameraDevice.h"
#include "platform/VolumeCameraDevice.h"

#include "FakeCameraDevice.h"
#include "TestSupport.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden and system entries are included so that a leftover temporary file or a broken link shows
// up too. Folders are left out, and the names are sorted so that lists can be compared directly.
QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Creates the missing parent folders first. The result of mkpath() is not needed, because the
// write fails anyway if the folder is not there.
bool makeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    return zmtest::writeFileBytes(path, bytes);
}

// What the callbacks of one download reported. `progress` keeps the byte counts in the order they
// came, so a test can check that they rise and where they end.
struct Download
{
    bool done = false;
    Error error;
    QVariantMap options;
    QList<qint64> progress;
};

// Downloads one item and waits for its completion.
Download download(CameraDevice *device, CameraItem *item, const QString &folder, bool sidecars, bool deleteAfter)
{
    // The callbacks write into this local by reference, so it has to outlive the download. The
    // wait below runs the event loop until `done` is set, for at most 20 seconds.
    Download result;
    device->requestDownloadFile(
        item,
        {{CameraDevice::DownloadsDirectoryURL, QUrl::fromLocalFile(folder)},
         {CameraDevice::DownloadSidecarFiles, sidecars},
         {CameraDevice::DeleteAfterSuccessfulDownload, deleteAfter}},
        [&](CameraItem *, const Error &error, const QVariantMap &options) {
            result.done = true;
            result.error = error;
            result.options = options;
        },
        [&](CameraItem *, qint64 bytes, qint64) { result.progress << bytes; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.done; }, 20000));
    return result;
}

// Opens the session and returns the items the device then lists. A failure to open is reported as
// a test failure here, and the list is returned all the same.
QList<CameraItem *> openSession(CameraDevice *device)
{
    QSignalSpy opened(device, &CameraDevice::sessionChanged);
    device->requestOpenSession();
    // wait() notices only signals that arrive after it starts. The second condition covers a
    // session that was open before that.
    EXPECT_TRUE(opened.wait(20000) || device->hasOpenSession());
    return device->mediaFiles();
}

// Compares the exact name, including case, and returns the first match, or nullptr if the device
// has no such item or no longer has it.
CameraItem *itemNamed(CameraDevice *device, const QString &name)
{
    for (CameraItem *item : device->mediaFiles())
        if (item->name() == name)
            return item;
    return nullptr;
}

} // namespace

TEST(DownloadTargetTest, DeviceNamesThatCannotNameAFileAreRefused)
{
    struct Case
    {
        QString name;
        bool usable;
    };
    // A leading dot is allowed, even in "..x"; only the exact names "." and ".." are refused. So
    // are an empty name, a name with a slash, which would lead into another folder, and one with a
    // NUL, which would end the path early in a system call.
    const Case cases[] = {{"IMG_0001.JPG", true}, {".hidden", true}, {"..x", true},    {"", false},
                          {".", false},           {"..", false},    {"a/b.jpg", false}, {"../x.jpg", false},
                          {QStringLiteral("a") + QChar(0) + "b", false}};
    for (const Case &c : cases)
        EXPECT_EQ(DownloadTarget::isUsableName(c.name), c.usable) << c.name.toStdString();
    EXPECT_EQ(DownloadTarget::unusableNameError("..").message(), QStringLiteral("The file name “..” from the device cannot be used"));
    // The number goes before the extension, or at the end if there is none.
    EXPECT_EQ(DownloadTarget::numberedName("IMG_0001.JPG", 1), "IMG_0001-1.JPG");
    EXPECT_EQ(DownloadTarget::numberedName("README", 2), "README-2");
    // A sidecar keeps its own extension and takes the base of the saved photo, number included, so
    // the two still belong together by name.
    EXPECT_EQ(DownloadTarget::nameWithBaseOf("IMG_1.XMP", "IMG_1-2.JPG"), "IMG_1-2.XMP");
    // Before, a "%2" in the name took the number meant for the end ("Lyon%2C France.JPG" became
    // "Lyon1C France-1.JPG"), and a "%1" the extension.
    for (const char *base : {"Lyon%2C France", "Tour%1x", "trip[1]", "a*b?c", "{x,y} & z", "100%"}) {
        const QString name = QString::fromUtf8(base);
        EXPECT_EQ(DownloadTarget::numberedName(name + ".JPG", 1), name + "-1.JPG") << base;
        EXPECT_EQ(DownloadTarget::numberedName(name, 2), name + "-2") << base;
    }
}

TEST(DownloadTargetTest, ATakenNameIsNumberedAndTheOldFileKeptWithTheSidecarsFollowing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(makeFile(folder.filePath("IMG_0001.JPG"), "old"));
    ASSERT_TRUE(makeFile(folder.filePath("IMG_0002-1.XMP"), "someone else's"));
    {
        // The inner block destroys the target before the folder is checked, so whatever its
        // destructor clears away is gone by then.
        DownloadTarget target(folder.path());
        Error error;
        // Succeeds although the name is taken: the final name is settled only in commit().
        const int fd = target.createFile("IMG_0001.JPG", &error);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        // The second argument is the size the file must have; three bytes were written, so it is
        // accepted.
        ASSERT_TRUE(target.finishFile(fd, 3, &error));
        const int sidecar = target.createFile("IMG_0001.XMP", &error);
        ASSERT_EQ(::write(sidecar, "xmp", 3), 3);
        ASSERT_TRUE(target.finishFile(sidecar, 3, &error));
        // IMG_0001.JPG exists, so the photo becomes number 1. The sidecar takes the same number
        // although IMG_0001.XMP is free, and the names come back in the order the files were
        // created.
        EXPECT_EQ(target.commit(&error), (QStringList{"IMG_0001-1.JPG", "IMG_0001-1.XMP"}));
        EXPECT_FALSE(error);
    }
    EXPECT_EQ(zmtest::fileBytes(folder.filePath("IMG_0001.JPG")), "old");
    EXPECT_EQ(zmtest::fileBytes(folder.filePath("IMG_0001-1.JPG")), "new");
    {
        // A sidecar name taken by another file moves the whole set to the next free number.
        DownloadTarget target(folder.path());
        Error error;
        const int fd = target.createFile("IMG_0002.JPG", &error);
        ASSERT_TRUE(target.finishFile(fd, 0, &error));
        const int sidecar = target.createFile("IMG_0002.XMP", &error);
        ASSERT_TRUE(target.finishFile(sidecar, 0, &error));
        // Appears after createFile() and before commit(), so the clash must be found at commit.
        // The plain name is now taken by this photo and number 1 by the existing XMP, which leaves
        // number 2 for both files.
        ASSERT_TRUE(makeFile(folder.filePath("IMG_0002.JPG"), "taken"));
        EXPECT_EQ(target.commit(&error), (QStringList{"IMG_0002-2.JPG", "IMG_0002-2.XMP"}));
    }
    EXPECT_EQ(zmtest::fileBytes(folder.filePath("IMG_0002-1.XMP")), "someone else's");
    // Nothing temporary is left behind.
    for (const QString &name : folderEntries(folder.path()))
        EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
}

TEST(DownloadTargetTest, AShortOrAbandonedFileLeavesNothing)
{
    QTemporaryDir folder;
    {
        DownloadTarget target(folder.path());
        Error error;
        const int fd = target.createFile("A.JPG", &error);
        ASSERT_EQ(::write(fd, "ab", 2), 2);
        // Two of the ten expected bytes arrived, as when a transfer breaks off. The file is
        // refused and commit() is never reached.
        EXPECT_FALSE(target.finishFile(fd, 10, &error));
        EXPECT_EQ(error.code(), DownloadTarget::SizeMismatch);
    }
    {
        DownloadTarget target(folder.path());
        Error error;
        // Refused before anything is created: the descriptor is negative, so there is nothing to
        // write to or finish.
        EXPECT_LT(target.createFile("../escape.jpg", &error), 0);
        EXPECT_EQ(error.code(), DownloadTarget::UnusableName);
    }
    EXPECT_TRUE(folderEntries(folder.path()).isEmpty());
    // "../" would have led to the parent of the target folder, so that place is checked as well.
    EXPECT_FALSE(QFile::exists(QFileInfo(folder.path()).path() + "/escape.jpg"));
}

TEST(VolumeCameraDeviceTest, ACardListsItsMediaFilesWithSidecarsAndNoLinksOrHiddenFiles)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    // Both links below lead to this file, one directly and one through its folder. If the scan
    // followed either, secret.jpg or LINK.JPG would turn up in the list.
    ASSERT_TRUE(makeFile(outside.filePath("secret.jpg"), "outside"));
    const QString dcim = root.filePath("DCIM");
    ASSERT_TRUE(makeFile(dcim + "/100CANON/IMG_0001.JPG", "jpeg"));
    ASSERT_TRUE(makeFile(dcim + "/100CANON/IMG_0001.THM", "thm"));
    // Differs from the photo in case, yet must still be paired with it.
    ASSERT_TRUE(makeFile(dcim + "/100CANON/img_0001.xmp", "xmp"));
    ASSERT_TRUE(makeFile(dcim + "/100CANON/MVI_0002.MOV", "movie"));
    ASSERT_TRUE(makeFile(dcim + "/100CANON/MVI_0002.WAV", "wav"));
    ASSERT_TRUE(makeFile(dcim + "/100CANON/.IMG_0003.JPG", "hidden"));
    ASSERT_TRUE(makeFile(dcim + "/100CANON/NOTES.TXT", "text"));
    ASSERT_TRUE(makeFile(dcim + "/.hidden/IMG_0004.JPG", "hidden folder"));
    // Three folders below DCIM is the deepest level the scan reaches: deep.jpg is listed,
    // deeper.jpg one level further down is not.
    ASSERT_TRUE(makeFile(dcim + "/a/b/c/deep.jpg", "three deep"));
    ASSERT_TRUE(makeFile(dcim + "/a/b/c/d/deeper.jpg", "four deep"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath("secret.jpg")).constData(), QFile::encodeName(dcim + "/100CANON/LINK.JPG").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(dcim + "/101LINK").constData()), 0);

    EXPECT_TRUE(VolumeCameraDevice::hasDCIM(root.path()));
    const QList<CameraItemInfo> files = VolumeCameraDevice::scanDCIM(root.path());
    QStringList names;
    for (const CameraItemInfo &file : files)
        names << file.name;
    // The THM, XMP and WAV files are missing here because they hang on their photo or movie as
    // sidecars and are not items of their own.
    EXPECT_EQ(names, (QStringList{"IMG_0001.JPG", "MVI_0002.MOV", "deep.jpg"}));
    ASSERT_EQ(files.size(), 3);
    ASSERT_EQ(files[0].sidecars.size(), 2);
    EXPECT_EQ(files[0].sidecars[0].name, "IMG_0001.THM");
    EXPECT_EQ(files[0].sidecars[1].name, "img_0001.xmp");
    EXPECT_EQ(files[0].fileSize, 4);
    EXPECT_TRUE(files[0].creationDate.isValid());
    ASSERT_EQ(files[1].sidecars.size(), 1);
    EXPECT_EQ(files[1].sidecars[0].name, "MVI_0002.WAV");

    // A DCIM that is a link is no card.
    QTemporaryDir linked;
    // The link leads to a real DCIM folder full of photos, so only its being a link can make
    // hasDCIM() refuse it.
    ASSERT_EQ(::symlink(QFile::encodeName(dcim).constData(), QFile::encodeName(linked.filePath("DCIM")).constData()), 0);
    EXPECT_FALSE(VolumeCameraDevice::hasDCIM(linked.path()));
}

TEST(VolumeCameraDeviceTest, DownloadsAreByteIdenticalWithSidecarsAndDeleteTheSourceOnlyWhenAsked)
{
    QTemporaryDir root;
    QTemporaryDir target;
    const QByteArray photo = zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"));
    ASSERT_FALSE(photo.isEmpty());
    ASSERT_TRUE(makeFile(root.filePath("DCIM/100CANON/IMG_0001.JPG"), photo));
    ASSERT_TRUE(makeFile(root.filePath("DCIM/100CANON/IMG_0001.THM"), "thumb"));
    ASSERT_TRUE(makeFile(root.filePath("DCIM/100CANON/IMG_0002.JPG"), photo));
    // Takes the name of the first photo in the target folder, so that download has to be numbered.
    ASSERT_TRUE(makeFile(target.filePath("IMG_0001.JPG"), "already here"));

    VolumeCameraDevice device(root.path(), "CARD");
    EXPECT_TRUE(device.canDeleteOneFile());
    ASSERT_EQ(openSession(&device).size(), 2);

    const Download kept = download(&device, itemNamed(&device, "IMG_0001.JPG"), target.path(), true, false);
    EXPECT_FALSE(kept.error) << kept.error.description().toStdString();
    EXPECT_EQ(kept.options.value(CameraDevice::SavedFilename).toString(), "IMG_0001-1.JPG");
    // The sidecar is saved under the number its photo got, not under its name on the card.
    EXPECT_EQ(kept.options.value(CameraDevice::SavedAncillaryFiles).toStringList(), QStringList{"IMG_0001-1.THM"});
    EXPECT_EQ(zmtest::fileBytes(target.filePath("IMG_0001-1.JPG")), photo);
    EXPECT_EQ(zmtest::fileBytes(target.filePath("IMG_0001.JPG")), "already here");
    ASSERT_FALSE(kept.progress.isEmpty());
    // Progress ends at the size of the photo alone; the five bytes of the sidecar are not added.
    EXPECT_EQ(kept.progress.last(), photo.size());
    EXPECT_TRUE(QFile::exists(root.filePath("DCIM/100CANON/IMG_0001.JPG")));

    const Download moved = download(&device, itemNamed(&device, "IMG_0002.JPG"), target.path(), true, true);
    EXPECT_FALSE(moved.error);
    EXPECT_EQ(zmtest::fileBytes(target.filePath("IMG_0002.JPG")), photo);
    EXPECT_FALSE(QFile::exists(root.filePath("DCIM/100CANON/IMG_0002.JPG")));
    // Deleting the source also takes the item off the device's list, so only the first photo is
    // left.
    EXPECT_EQ(device.mediaFiles().size(), 1);
}

TEST(VolumeCameraDeviceTest, ALargeFileArrivesWholeOnTheSameAndOnAnotherKindOfFileSystem)
{
    // 20 MB: several slices of the kernel's copy, or many of the buffer's where the two file
    // systems differ.
    QTemporaryDir root;
    // The odd 123 bytes make the last slice shorter than the others, so the copy has to handle an
    // incomplete one.
    QByteArray movie(20 * 1024 * 1024 + 123, Qt::Uninitialized);
    // Neighbouring bytes differ (the first four are 0, 30, 61 and 92), so a slice left empty or
    // shifted by a few bytes makes the comparison fail. The product grows to about 166 billion and
    // needs the 64 bits of qsizetype.
    for (qsizetype i = 0; i < movie.size(); ++i)
        movie[i] = char((i * 7919) >> 8);
    ASSERT_TRUE(makeFile(root.filePath("DCIM/100CANON/MVI_0001.MOV"), movie));
    VolumeCameraDevice device(root.path(), "CARD");
    ASSERT_EQ(openSession(&device).size(), 1);

    QTemporaryDir sameKind;
    QTemporaryDir mountPoint;
    TmpfsMount tmpfs(mountPoint.filePath("tmpfs"), "size=64m");
    // The same session serves both folders. If the mount did not succeed, the second entry is an
    // empty string and is skipped.
    for (const QString &folder : {sameKind.path(), tmpfs.mounted ? tmpfs.path : QString()}) {
        if (folder.isEmpty())
            continue; // no tmpfs without root
        // The source is not deleted, since the second round downloads the same item again.
        const Download done = download(&device, device.mediaFiles().first(), folder, false, false);
        EXPECT_FALSE(done.error) << done.error.description().toStdString();
        EXPECT_EQ(zmtest::fileBytes(folder + "/MVI_0001.MOV"), movie) << folder.toStdString();
        // At least three reports, so the progress moves during the copy instead of jumping to the
        // end.
        ASSERT_GE(done.progress.size(), 3);
        EXPECT_TRUE(std::is_sorted(done.progress.cbegin(), done.progress.cend()));
        EXPECT_EQ(done.progress.last(), movie.size());
    }
}

TEST(VolumeCameraDeviceTest, AReadOnlyCardNeverDeletes)
{
    // Permission bits do not hold root back, so the folder below would still be writable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir root;
    QTemporaryDir target;
    ASSERT_TRUE(makeFile(root.filePath("DCIM/100/A.JPG"), "a"));
    // Only DCIM itself loses its write permission, not the folder that holds the photo, and that
    // is enough to rule out deleting. The mode is restored at the end, because the temporary
    // folder could not be removed otherwise.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath("DCIM")).constData(), 0555), 0);
    VolumeCameraDevice device(root.path(), "CARD");
    EXPECT_FALSE(device.canDeleteOneFile());
    ::chmod(QFile::encodeName(root.filePath("DCIM")).constData(), 0755);
}

TEST(CameraDeviceTest, StopLeavesNoPartialFileAndAClosingSessionWaitsForTheDownload)
{
    QTemporaryDir target;
    FakeCameraDevice device("Fake", {{"A.JPG", QByteArray(4096, 'a'), {}, {}}, {"B.JPG", QByteArray(4096, 'b'), {}, {}}});
    // Lets the first download through and holds the second one in progress until it is cancelled.
    device.setStallAfter(1);
    ASSERT_EQ(openSession(&device).size(), 2);
    EXPECT_FALSE(download(&device, itemNamed(&device, "A.JPG"), target.path(), true, true).error);

    // Requested by hand, because download() would wait for an end that comes only after the cancel
    // further down.
    Download stopped;
    device.requestDownloadFile(itemNamed(&device, "B.JPG"), {{CameraDevice::DownloadsDirectoryURL, target.path()}, {CameraDevice::DeleteAfterSuccessfulDownload, true}},
                               [&](CameraItem *, const Error &error, const QVariantMap &) {
                                   stopped.done = true;
                                   stopped.error = error;
                               });
    // Makes sure the second download has really begun, so that the close and the cancel meet
    // running work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.downloadsStarted() == 2; }, zmtest::kEventWaitMs));
    // Another camera was selected: the session stays while the download runs.
    device.requestCloseSession();
    EXPECT_TRUE(device.hasOpenSession());
    device.cancelDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.done; }, zmtest::kEventWaitMs));
    EXPECT_EQ(stopped.error.code(), CameraDevice::Cancelled);
    // The close asked for earlier takes effect once the download has ended, without a second
    // request.
    EXPECT_FALSE(device.hasOpenSession());
    EXPECT_EQ(folderEntries(target.path()), QStringList{"A.JPG"});
    // B.JPG was to be deleted as well, but only after a successful download, so the cancelled one
    // stays on the device.
    EXPECT_EQ(device.deletedNames(), QStringList{"A.JPG"});
}

TEST(CameraDeviceTest, HostileNamesFailWithoutWritingOutsideTheFolder)
{
    QTemporaryDir parent;
    // The downloads go into a subfolder, so that a file written through "../" would land in
    // `parent`, where the test can see it.
    const QString folder = parent.filePath("downloads");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList names{"../x.jpg", "a/b.jpg", "..", "", "."};
    QList<FakeCameraDevice::File> files;
    for (const QString &name : names)
        files.append({name, "bytes", {}, {}});
    // A good name with a bad sidecar name: the photo is saved without an error and only the
    // sidecar is dropped.
    files.append({"OK.JPG", "ok", {}, {{"../OK.XMP", "sidecar"}}});
    FakeCameraDevice device("Fake", files);
    ASSERT_EQ(openSession(&device).size(), files.size());
    for (CameraItem *item : device.mediaFiles()) {
        const Download result = download(&device, item, folder, true, true);
        if (item->name() == "OK.JPG") {
            EXPECT_FALSE(result.error);
            EXPECT_TRUE(result.options.value(CameraDevice::SavedAncillaryFiles).toStringList().isEmpty());
        } else {
            EXPECT_EQ(result.error.message(), QStringLiteral("The file name “%1” from the device cannot be used").arg(item->name()));
        }
    }
    EXPECT_EQ(folderEntries(folder), QStringList{"OK.JPG"});
    // folderEntries() lists no folders, so the downloads folder itself does not appear and the
    // list must be empty.
    EXPECT_EQ(folderEntries(parent.path()), QStringList());
    // Deletion was asked for every item, but the refused ones were never saved and so must stay on
    // the device.
    EXPECT_EQ(device.deletedNames(), QStringList{"OK.JPG"});
}

// libgphoto2's "Directory Browse" driver on a "disk:" port reads a folder like a camera: the real
// library path for listing, downloading and deleting (it has no thumbnails).
TEST(GPhotoCameraDeviceTest, TheDirectoryDriverListsDownloadsAndDeletes)
{
    if (!GPhotoCameraDevice::isAvailable())
        GTEST_SKIP() << "built without libgphoto2";
    QTemporaryDir card;
    QTemporaryDir target;
    // Kept in sorted order, because the names from the driver are sorted before they are compared
    // with this list.
    const QStringList photos{"Canon.jpg", "Nikon.jpg", "XMP.jpg"};
    // No descriptor may leak: libgphoto2 closes the one it is given.
    const int descriptors = int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    for (const QString &photo : photos)
        ASSERT_TRUE(makeFile(card.filePath("DCIM/100TEST/" + photo), zmtest::fileBytes(zmtest::testDataPath("photos/" + photo))));
    ASSERT_TRUE(makeFile(card.filePath("DCIM/100TEST/XMP.xmp"), zmtest::fileBytes(zmtest::testDataPath("photos/XMP.xmp"))));

    GPhotoCameraDevice device("Directory Browse", "disk:" + card.path());
    Error failure;
    // Connected before the session opens, so that an error while opening is kept and shown by the
    // check that follows.
    QObject::connect(&device, &CameraDevice::sessionError, [&](const Error &error) { failure = error; });
    const QList<CameraItem *> items = openSession(&device);
    ASSERT_FALSE(failure) << failure.description().toStdString();
    QStringList names;
    for (CameraItem *item : items)
        names << item->name();
    names.sort();
    EXPECT_EQ(names, photos);
    // The driver lists only files of media types: the XMP beside a photo is not offered.
    CameraItem *deleted = itemNamed(&device, "XMP.jpg");
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(device.canDeleteOneFile());

    const Download copied = download(&device, itemNamed(&device, "Canon.jpg"), target.path(), true, false);
    EXPECT_FALSE(copied.error) << copied.error.description().toStdString();
    EXPECT_EQ(zmtest::fileBytes(target.filePath("Canon.jpg")), zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg")));

    const Download moved = download(&device, deleted, target.path(), true, true);
    EXPECT_FALSE(moved.error) << moved.error.description().toStdString();
    EXPECT_EQ(zmtest::fileBytes(target.filePath("XMP.jpg")), zmtest::fileBytes(zmtest::testDataPath("photos/XMP.jpg")));
    EXPECT_FALSE(QFile::exists(card.filePath("DCIM/100TEST/XMP.jpg")));
    // The photo that was only copied stays on the card; the deletion touched just the one asked
    // for.
    EXPECT_TRUE(QFile::exists(card.filePath("DCIM/100TEST/Canon.jpg")));
    // The close finishes in the background, so the wait below polls the count until it is back to
    // the base, with room for two descriptors opened elsewhere meanwhile.
    device.requestCloseSession();
    // The worker closes the card's files.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()) <= descriptors + 2; },
        zmtest::kEventWaitMs));
}

TEST(DeviceBrowserTest, CardsComeAndGoWithTheirVolumes)
{
    QTemporaryDir card;
    QTemporaryDir plain;
    ASSERT_TRUE(makeFile(card.filePath("DCIM/100/A.JPG"), "a"));
    QStringList roots{plain.path()};
    // The provider reads `roots` by reference, so changing the list and calling rescan() is enough
    // to plug a card in or pull it out.
    VolumeDeviceSource::setRootsProviderForTesting([&] { return roots; });
    // Only volumes are browsed, so a camera connected to the machine cannot add itself to the
    // results.
    DeviceBrowser::setSourceFactoryForTesting([](QObject *parent) { return QList<DeviceSource *>{new VolumeDeviceSource(parent)}; });
    {
        // The block ends the browser while the two test hooks and `roots` still exist.
        DeviceBrowser browser;
        browser.setBrowsedDeviceTypeMask(CameraDevice::TypeCamera | 0xFF00);
        QSignalSpy added(&browser, &DeviceBrowser::didAddDevice);
        QSignalSpy removed(&browser, &DeviceBrowser::didRemoveDevice);
        browser.start();
        // The plain folder is among the roots from the start but has no DCIM, so it is no device.
        EXPECT_TRUE(browser.devices().isEmpty());
        roots << card.path();
        // rescan() reports the new card before it returns; the spy is read right after it, without
        // waiting.
        browser.rescan();
        ASSERT_EQ(added.size(), 1);
        auto *device = added.first().first().value<CameraDevice *>();
        EXPECT_EQ(device->persistentIdentifier(), card.path());
        // The device announces its own removal in addition to the browser, so this spy has to be
        // attached while the card is still there.
        QSignalSpy gone(device, &CameraDevice::didRemoveDevice);
        roots.removeLast();
        browser.rescan();
        EXPECT_EQ(removed.size(), 1);
        EXPECT_EQ(gone.size(), 1);
        EXPECT_TRUE(browser.devices().isEmpty());
    }
    // The hooks outlast the test and the provider refers to its local `roots`, so both are cleared
    // before that list goes.
    VolumeDeviceSource::setRootsProviderForTesting({});
    DeviceBrowser::setSourceFactoryForTesting({});
}
