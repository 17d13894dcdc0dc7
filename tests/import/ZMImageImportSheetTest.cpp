// The photo import sheet run for real: a project store, the navigation sheet, ExifTool.
#include "ImportTestSupport.h"
#include "NamedPipe.h"

#include "import/ZMImageImportSheetViewController.h"
#include "import/ZMTimestampLoadingSheetViewController.h"
#include "model/Camera.h"
#include "model/ImageKeyword.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "util/VKPathAdditions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

// Keeps one project across several imports: calling importPaths twice on the same Import loads
// into the same store, which is how the tests check what a repeated import does. A test that needs
// an empty project makes a new Import.
struct Import
{
    Project project;
    SheetRun run;
    // A QPointer because the page may be deleted when the sheet ends. It then reads as null, so
    // code that runs on each tick can test it instead of following a dead pointer.
    QPointer<ZMImageImportSheetViewController> page;
    bool foundTrackLogFiles = false;

    // Imports the paths and waits for the whole chain (import, timestamps) to end.
    void importPaths(const QStringList &paths)
    {
        // A fresh run for each import, so the messages and return code seen afterwards belong to
        // the last call alone.
        run = SheetRun();
        page = new ZMImageImportSheetViewController;
        page->setFileAndFolderPaths(paths);
        run.begin(project, page);
        foundTrackLogFiles = false;
        // The page's answer is sampled on each tick and latched, since the page may be gone when
        // finish() returns. Once true it stays true until the next import resets it.
        run.onTick = [this] { foundTrackLogFiles = foundTrackLogFiles || (page && page->foundTrackLogFiles()); };
        // ASSERT_TRUE leaves only this helper when it fails. The calling test carries on with its
        // next line, with the failure already recorded.
        ASSERT_TRUE(run.finish());
    }

    QList<Image *> photos() { return project.model.all<Image>(); }
    // Gives null when no photo has this identifier, so callers assert on the result before they
    // use it.
    Image *photo(const QString &identifier)
    {
        for (Image *image : photos())
            if (image->imageIdentifier() == identifier)
                return image;
        return nullptr;
    }
    QStringList identifiers()
    {
        QStringList list;
        for (Image *image : photos())
            list << image->imageIdentifier();
        // Sorted so that tests can compare against a fixed list whatever order the store returns.
        // The order goes by character code, capitals before small letters: "~/DCIM/IMG_4.JPG+CR2"
        // comes before "~/DCIM/a.CR2".
        list.sort();
        return list;
    }
};

// The camera set-up page as the geotagging feature installs it: notes what it was given and ends.
class FakeCameraPage : public ZMSheetViewController, public ZMCameraSetupSheet
{
public:
    // The three records are static because the factory makes the page and the test never holds a
    // pointer to it. They outlive each page and each test, so a test must reset the one it relies
    // on before it imports.
    static inline int made = 0;
    static inline QList<Image *> images;
    static inline QHash<QString, QVariantMap> infos;
    FakeCameraPage() { ++made; }
    void setImages(const QList<Image *> &list) override { images = list; }
    void setCameraSetupInfos(const QHash<QString, QVariantMap> &map) override { infos = map; }
    void setFollowupTrackValueKeys(const QSet<QString> &) override {}
    void sheetViewDidAppear(bool animated) override
    {
        ZMSheetViewController::sheetViewDidAppear(animated);
        // The dismissal waits for the next turn of the event loop, so the page does not end inside
        // the very call that tells it that it has appeared. With this as the context, the timer
        // does nothing if the page is deleted first.
        QTimer::singleShot(0, this, [this] { dismissSheetWithReturnCode(1); });
    }
};

// The import on a queue one operation wide: the runs, and so the photos, come in file order.
using OneWorkerImportPage = zmsheettest::OneWorkerPage<ZMImageImportSheetViewController>;

} // namespace

// Checks two things about a folder import with one worker: the photos are made in the order the
// scan found their files, and they enter the project in batches rather than one by one.
TEST(ZMImageImportSheet, PhotosOfARunReachTheProjectTogetherInFileOrder)
{
    HomeScope home;
    constexpr int kFiles = 24;
    const QString first = home.copySample(QStringLiteral("Olympus.jpg"), QStringLiteral("run/00.jpg"));
    // The number is padded to two digits, so 1 gives 01.jpg and the last file is 23.jpg. With
    // 00.jpg that makes 24 files of identical content, told apart by name alone.
    for (int i = 1; i < kFiles; ++i)
        ASSERT_TRUE(QFile::copy(first, home.path(QStringLiteral("run/%1.jpg").arg(i, 2, 10, QLatin1Char('0')))));
    // The order in which the folder scan meets the files.
    int depth = -1;
    QStringList names;
    // The expected order is taken from the scan itself, as a folder listing has no promised order.
    // The filter accepts every path, so the size check below catches a scan that missed a file.
    for (const QString &path : vk_resolveFilePaths({home.path(QStringLiteral("run"))}, &depth, [](const QString &) { return true; }))
        names << QFileInfo(path).fileName();
    ASSERT_EQ(names.size(), kFiles);
    Import import;
    // Rounds of change notifications that bring new photos (each one redraws the photo list).
    int rounds = 0;
    QObject::connect(import.project.model.context.get(), &ManagedObjectContext::objectsDidChange,
                     [&rounds](const ObjectsChange &change) {
                         // Counts a notification once however many photos it brings, so rounds
                         // measures batches and not photos.
                         if (std::any_of(change.inserted.cbegin(), change.inserted.cend(),
                                         [](ManagedObject *object) { return dynamic_cast<Image *>(object); }))
                             ++rounds;
                     });
    // The page is made here and not by importPaths, which would create the ordinary page instead
    // of the one-worker kind.
    auto *page = new OneWorkerImportPage;
    import.page = page;
    page->setFileAndFolderPaths({home.path(QStringLiteral("run"))});
    QStringList made;
    import.run.onTick = [&] {
        if (!import.page)
            return;
        // The list is rebuilt on each tick. When the page has gone, the check above returns first
        // and leaves the last complete list in place for the comparison after the run.
        made.clear();
        for (Image *image : import.page->images())
            made << image->name();
    };
    import.run.begin(import.project, page);
    ASSERT_TRUE(import.run.finish());
    EXPECT_EQ(import.run.returnCode, 1);
    // Compares the lists element by element, so a right set of photos in the wrong order fails
    // too.
    EXPECT_EQ(made, names);
    // One worker reads the 24 files in four runs of six: at most four rounds, not one per photo.
    EXPECT_GE(rounds, 1);
    EXPECT_LE(rounds, 4);
}

// Imports each sample file through the sheet and compares the stored photos with what ExifTool
// says of the same files. It then imports the folder again and undoes everything.
TEST(ZMImageImportSheet, SamplePhotosThroughTheRealSheet)
{
    HomeScope home;
    QDir().mkpath(home.path(QStringLiteral("Pictures/samples")));
    // The list comes from the folder and not from a table, so a sample added there is imported and
    // checked as well, and has to meet each expectation below.
    const QStringList samples = QDir(zmtest::testDataPath(QStringLiteral("photos"))).entryList(QDir::Files);
    for (const QString &name : samples)
        home.copySample(name, QStringLiteral("Pictures/samples/") + name);

    Import import;
    import.importPaths({home.path(QStringLiteral("Pictures/samples"))});
    EXPECT_EQ(import.run.returnCode, 1);
    EXPECT_TRUE(import.run.messages.isEmpty()) << import.run.messages.join(QLatin1Char('\n')).toStdString();

    // Every photo file but the sidecar, whose values are on XMP.jpg.
    QStringList expected;
    // Identifiers hold the path with the home folder written as "~", so the expected values are
    // built in that form and not as absolute paths.
    for (const QString &name : samples)
        if (name != QLatin1String("XMP.xmp"))
            expected << QStringLiteral("~/Pictures/samples/") + name;
    expected.sort();
    ASSERT_EQ(import.identifiers(), expected);

    for (Image *image : import.photos()) {
        EXPECT_EQ(image->sourceIdentifier(), QStringLiteral("/"));
        EXPECT_EQ(image->masterPath(), image->imageIdentifier());
        EXPECT_EQ(image->previewPath(), image->imageIdentifier());
        // A section index of -1 takes the text after the last slash, here the bare file name.
        EXPECT_EQ(image->name(), image->imageIdentifier().section(QLatin1Char('/'), -1));
        EXPECT_EQ(image->mediaTypeValue(), 1);
        EXPECT_TRUE(image->timestamp().isValid()) << image->name().toStdString();
        EXPECT_FALSE(image->coordinatesNeedExport().toBool());
        // Positions as ExifTool gives them.
        const QString path = home.path() + image->imageIdentifier().mid(1);
        // ExifTool needs the real path, so the identifier's "~" is cut off with mid(1) and the
        // rest, which starts with a slash, is put after the home folder.
        const QJsonObject tags = exiftoolTags(path, {QStringLiteral("GPSLatitude"), QStringLiteral("GPSLongitude")});
        if (tags.contains(QStringLiteral("GPSLatitude"))) {
            EXPECT_NEAR(image->latitude().toDouble(), tags.value(QStringLiteral("GPSLatitude")).toDouble(), 1e-7);
            EXPECT_NEAR(image->longitude().toDouble(), tags.value(QStringLiteral("GPSLongitude")).toDouble(), 1e-7);
        } else if (image->name() != QLatin1String("XMP.jpg")) {
            // A photo whose own file has no position must get none. XMP.jpg is exempt because its
            // sidecar may supply one, and ExifTool was asked here about the photo file alone.
            EXPECT_FALSE(image->latitude().isValid()) << image->name().toStdString();
        }
    }
    Image *gps = import.photo(QStringLiteral("~/Pictures/samples/GPS.jpg"));
    ASSERT_TRUE(gps);
    EXPECT_EQ(gps->keywordStrings(), QStringList{QStringLiteral("Communications")});
    // The sidecar's values go onto its photo.
    Image *xmp = import.photo(QStringLiteral("~/Pictures/samples/XMP.jpg"));
    ASSERT_TRUE(xmp);
    const QJsonObject sidecar = exiftoolTags(home.path(QStringLiteral("Pictures/samples/XMP.xmp")), {QStringLiteral("Subject")});
    QStringList subjects;
    // toArray() gives an empty array for a value that is not an array, so the sidecar has to hold
    // its subjects as a list for this comparison to mean anything.
    for (const QJsonValue &value : sidecar.value(QStringLiteral("Subject")).toArray())
        subjects << value.toString();
    EXPECT_EQ(xmp->keywordStrings(), subjects);

    const QVariantMap source = xmp->sourceDictionary().toMap();
    EXPECT_EQ(source.value(QStringLiteral("origin")).toString(), QStringLiteral("File"));
    EXPECT_EQ(source.value(QStringLiteral("path")).toString(), home.path(QStringLiteral("Pictures/samples/XMP.jpg")));

    // Once more: nothing new; one undo takes the import back.
    const int count = import.project.photoCount();
    import.importPaths({home.path(QStringLiteral("Pictures/samples"))});
    EXPECT_EQ(import.project.photoCount(), count);
    import.project.undo.undo();
    import.project.undo.undo();
    // Two imports ran on this project, hence the two undo calls above. The first import added all
    // the photos, so the count must fall to zero and not just back to an earlier value.
    EXPECT_EQ(import.project.photoCount(), 0);
}

// Covers when a JPEG and a raw file become one photo: they need the same base name, letter case
// included, the same recorded second, and no third file competing for the pair.
TEST(ZMImageImportSheet, PairsRawAndJpegFilesOfTheSameMoment)
{
    HomeScope home;
    struct File { const char *sample; const char *name; const char *date; };
    // IMG_1 is the plain pair. The files of IMG_2 are one second apart and stay separate. IMG_3
    // has two raw files beside its JPEG, so none of the three is paired. A.JPG and a.CR2 differ in
    // case only and stay apart. IMG_4 is a pair in which just the JPEG has a position.
    const QList<File> files = {
        {"Canon.jpg", "DCIM/IMG_1.JPG", "2024:05:01 10:00:00"}, {"CanonRaw.cr2", "DCIM/IMG_1.CR2", "2024:05:01 10:00:00"},
        {"Canon.jpg", "DCIM/IMG_2.JPG", "2024:05:01 10:00:00"}, {"CanonRaw.cr2", "DCIM/IMG_2.CR2", "2024:05:01 10:00:01"},
        {"Canon.jpg", "DCIM/IMG_3.JPG", "2024:05:01 10:00:00"}, {"CanonRaw.cr2", "DCIM/IMG_3.CR2", "2024:05:01 10:00:00"},
        {"CanonRaw.cr2", "DCIM/IMG_3.DNG", "2024:05:01 10:00:00"},
        {"Canon.jpg", "DCIM/A.JPG", "2024:05:01 10:00:00"}, {"CanonRaw.cr2", "DCIM/a.CR2", "2024:05:01 10:00:00"},
        {"GPS.jpg", "DCIM/IMG_4.JPG", "2024:05:01 11:00:00"}, {"CanonRaw.cr2", "DCIM/IMG_4.CR2", "2024:05:01 11:00:00"},
    };
    // Each copy gets its date written into it, so pairing depends on the table and not on the
    // times the samples were taken.
    for (const File &file : files)
        setDateTimeOriginal(home.copySample(QString::fromLatin1(file.sample), QString::fromLatin1(file.name)),
                            QString::fromLatin1(file.date));

    Import import;
    import.importPaths({home.path(QStringLiteral("DCIM"))});
    // Eleven files give nine photos, as only IMG_1 and IMG_4 are merged. A pair's identifier is
    // the JPEG's path with "+" and the raw file's extension added.
    EXPECT_EQ(import.identifiers(), QStringList({
        QStringLiteral("~/DCIM/A.JPG"), QStringLiteral("~/DCIM/IMG_1.JPG+CR2"),
        QStringLiteral("~/DCIM/IMG_2.CR2"), QStringLiteral("~/DCIM/IMG_2.JPG"),
        QStringLiteral("~/DCIM/IMG_3.CR2"), QStringLiteral("~/DCIM/IMG_3.DNG"), QStringLiteral("~/DCIM/IMG_3.JPG"),
        QStringLiteral("~/DCIM/IMG_4.JPG+CR2"), QStringLiteral("~/DCIM/a.CR2"),
    }));
    Image *pair = import.photo(QStringLiteral("~/DCIM/IMG_1.JPG+CR2"));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->masterPath(), QStringLiteral("~/DCIM/IMG_1.JPG"));
    EXPECT_EQ(pair->alternateMasterPath(), QStringLiteral("~/DCIM/IMG_1.CR2"));
    EXPECT_EQ(pair->name(), QStringLiteral("IMG_1.JPG+CR2"));
    // Having an alternate master does not make a photo a live photo. That flag is for a HEIC with
    // its movie, tested further down.
    EXPECT_FALSE(pair->livePhotoValue());
    EXPECT_FALSE(pair->coordinatesNeedExport().toBool());
    // The JPEG has a position the raw file lacks.
    Image *positioned = import.photo(QStringLiteral("~/DCIM/IMG_4.JPG+CR2"));
    ASSERT_TRUE(positioned);
    // The flag is set because one file of the pair has coordinates and the other has none. It
    // stays off for IMG_1 above.
    EXPECT_TRUE(positioned->coordinatesNeedExport().toBool());
    EXPECT_TRUE(positioned->latitude().isValid());

    // A pair's JPEG alone is another photo; the pair again is the same one.
    const int count = import.project.photoCount();
    import.importPaths({home.path(QStringLiteral("DCIM/IMG_1.JPG"))});
    // The identifier decides: "~/DCIM/IMG_1.JPG" is not "~/DCIM/IMG_1.JPG+CR2", so the nine photos
    // become ten. Importing both files afterwards yields the pair's identifier, which exists
    // already, and the count stays at ten.
    EXPECT_EQ(import.project.photoCount(), count + 1);
    import.importPaths({home.path(QStringLiteral("DCIM/IMG_1.JPG")), home.path(QStringLiteral("DCIM/IMG_1.CR2"))});
    EXPECT_EQ(import.project.photoCount(), count + 1);
}

// A photo handed over again that the project holds already was taken back without a word: the
// import still adds no second photo, and names the photos it found.
TEST(ZMImageImportSheet, PhotosAlreadyInTheProjectAreNamed)
{
    HomeScope home;
    const QString a = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/a [1].jpg"));
    const QString b = home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("in/b.jpg"));
    Import import;
    import.importPaths({a});
    // A first import is silent; the message is kept for photos that were there before.
    EXPECT_TRUE(import.run.messages.isEmpty()) << import.run.messages.join('\n').toStdString();
    // The cases share one project and must run in this order. The first repeats a, so one photo
    // remains. The second adds b and names a alone. The third finds both, which changes the
    // wording to the plural and lists the names in the order given.
    const struct {
        QStringList paths;
        int photos;
        // In the expected text the bar stands between a message's headline and its detail.
        QStringList messages;
    } cases[] = {
        {{a}, 1, {QStringLiteral("1 photo was in the project already|Imported before and left as they are: \u201c" "a [1].jpg\u201d.")}},
        {{b, a}, 2, {QStringLiteral("1 photo was in the project already|Imported before and left as they are: \u201c" "a [1].jpg\u201d.")}},
        {{a, b}, 2, {QStringLiteral("2 photos were in the project already|Imported before and left as they are: \u201c" "a [1].jpg\u201d, "
                                    "\u201c" "b.jpg\u201d.")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.paths.join(", ").toStdString());
        import.importPaths(c.paths);
        EXPECT_EQ(import.project.photoCount(), c.photos);
        EXPECT_EQ(import.run.messages, c.messages);
    }
}

// Loading photos again to add new ones gave each photo found in the project the camera's time
// again, though the import says it left them as they are: a time typed for it (11:44:47Z) went
// back to the camera's (05:46:52Z). The pages that follow get only the photos the import created.
TEST(ZMImageImportSheet, PhotosFoundInTheProjectKeepTheTimeTypedForThem)
{
    HomeScope home;
    const QString canon = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("card/a.jpg"));
    const QString noZone = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("card/gps.jpg"));
    const QString fresh = home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("card/b.jpg"));
    const struct
    {
        const char *name;
        // Imported once to put the photo in the project, then passed in again during the second
        // import.
        QString loadedBefore;
        bool withNewPhoto;
        bool cameraPage; // the camera is not set up and a photo records no zone: the camera page follows
    } cases[] = {
        {"alone", canon, false, false},
        {"with a new photo", canon, true, false},
        {"with a new photo, through the camera page", noZone, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case because the list is static. In the camera page case the first
        // import fills it with the old photo and the second must replace that with the new one, so
        // a list left over from the first import fails the comparison.
        FakeCameraPage::images.clear();
        ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new FakeCameraPage; });
        Import import;
        Camera *camera = Camera::cameraInContext(import.project.model.context.get());
        // This switch chooses the path after the import. With the camera set up, the timestamps
        // follow directly; without it, a photo that records no zone brings the camera page first.
        camera->setIsSetUpValue(!c.cameraPage);
        import.importPaths({c.loadedBefore});
        ASSERT_EQ(import.project.photoCount(), 1);
        Image *typed = import.photos().first();
        const QDateTime time(QDate(2024, 6, 1), QTime(11, 44, 47), Qt::UTC);
        // Stands for a time typed by the user. The pending changes are processed before the second
        // import starts, so the edit is already in the model when the photo is found again.
        typed->setTimestamp(time);
        import.project.model.context->processPendingChanges();

        import.importPaths(c.withNewPhoto ? QStringList{c.loadedBefore, fresh} : QStringList{c.loadedBefore});
        EXPECT_EQ(typed->timestamp(), time);
        ASSERT_EQ(import.project.photoCount(), c.withNewPhoto ? 2 : 1);
        for (Image *photo : import.photos())
            if (photo != typed) {
                EXPECT_EQ(photo->name(), QStringLiteral("b.jpg"));
                // The fake page ends without giving any photo a time, so in that case the check is
                // on the list it was handed: the new photo and nothing else. In the other case the
                // new photo must have the time worked out with the camera.
                if (c.cameraPage)
                    EXPECT_EQ(FakeCameraPage::images, QList<Image *>{photo});
                else
                    EXPECT_EQ(photo->timestamp(), photo->timestampWithCamera(camera));
            }
    }
    // An empty maker takes the fake page out again. The factory setting is shared, so later tests
    // would otherwise still get it.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}

// Runs one folder tree at several depth limits and checks three results together: the photos
// loaded, the warning, and whether the track log was noticed.
TEST(ZMImageImportSheet, FolderScanEndsAndWarnsOnlyWhenFoldersWereLeftOut)
{
    HomeScope home;
    home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("top/one.jpg"));
    home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("top/sub/two.jpg"));
    home.copySample(QStringLiteral("Nikon.jpg"), QStringLiteral("top/sub/deeper/three.jpg"));
    // The link points back to the top folder and makes a loop, while same.jpg is a second way to
    // reach one.jpg. The scan has to end even with no limit, and still count three photos and not
    // more.
    QFile::link(home.path(QStringLiteral("top")), home.path(QStringLiteral("top/sub/up")));
    QFile::link(home.path(QStringLiteral("top/one.jpg")), home.path(QStringLiteral("top/same.jpg")));
    zmtest::writeFileBytes(home.path(QStringLiteral("top/track.gpx")), "<gpx version=\"1.1\"></gpx>\n");

    const QString warning = QStringLiteral("Zemlograf scanned folders %1 levels deep|Photos nested in folders further down were not loaded");
    struct Case { int depth; int photos; QStringList messages; };
    // The photos lie one, two and three levels down. Depth 0 opens no folder, so it finds nothing
    // and warns. Depths 1 and 2 find one and two photos and warn about the rest. Depth 3 reaches
    // everything, so like 10 and the unlimited -1 it gives no warning.
    const QList<Case> cases = {
        {-1, 3, {}},
        {0, 0, {warning.arg(0)}},
        {1, 1, {warning.arg(1)}},
        {2, 2, {warning.arg(2)}},
        {3, 3, {}},
        {10, 3, {}},
    };
    for (const Case &c : cases) {
        DefaultsScope defaults({{QStringLiteral("folderScanDepth"), c.depth}});
        Import import;
        import.importPaths({home.path(QStringLiteral("top"))});
        EXPECT_EQ(import.project.photoCount(), c.photos) << c.depth;
        EXPECT_EQ(import.run.messages, c.messages) << c.depth;
        // track.gpx lies directly in the top folder, so each depth except 0 finds it.
        EXPECT_EQ(import.foundTrackLogFiles, c.depth != 0) << c.depth;
    }
}

// A bad file must not stop the others: good.jpg still becomes a photo while each unreadable file
// gets its own message.
TEST(ZMImageImportSheet, UnreadableFilesAreReportedAndGiveNoPhoto)
{
    HomeScope home;
    const QString locked = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/locked.jpg"));
    home.copySample(QStringLiteral("Sony.jpg"), QStringLiteral("in/good.jpg"));
    zmtest::writeFileBytes(home.path(QStringLiteral("in/text.jpg")), "this is no picture\n");
    // Takes away all permissions, so that opening the file fails for an ordinary user although it
    // is listed in its folder.
    QFile::setPermissions(locked, QFileDevice::Permissions());

    Import import;
    import.importPaths({home.path(QStringLiteral("in"))});
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);
    // A text file named .jpg is no photo, and says so.
    QStringList messages{QStringLiteral("Could not read metadata for text.jpg|")};
    if (::geteuid() == 0) {
        // root reads anything.
        EXPECT_EQ(import.project.photoCount(), 2);
    } else {
        EXPECT_EQ(import.project.photoCount(), 1);
        messages << QStringLiteral("Could not read metadata for locked.jpg|Check file permissions on locked.jpg");
    }
    import.run.messages.sort();
    // Both lists are sorted because the order in which the failures are reported is not part of
    // what is tested.
    messages.sort();
    EXPECT_EQ(import.run.messages, messages);
    EXPECT_FALSE(import.photo(QStringLiteral("~/in/text.jpg")));
}

// Files that neither import takes used to be skipped without a word; one message names them and
// says why. A sidecar beside its photo and a track log (offered for loading) are taken.
TEST(ZMImageImportSheet, FilesNoImportTakesAreNamedOnce)
{
    HomeScope home;
    const QString photo = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/one.jpg"));
    const QString sidecar = home.path(QStringLiteral("in/one.xmp"));
    zmtest::writeFileBytes(sidecar, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n");
    const QString igc = home.path(QStringLiteral("in/flight.igc"));
    zmtest::writeFileBytes(igc, "AXXX001\nHFDTE160526\n");
    const QString xml = home.path(QStringLiteral("in/notes.xml"));
    zmtest::writeFileBytes(xml, "<notes/>\n");
    const QString gpx = home.path(QStringLiteral("in/track.gpx"));
    zmtest::writeFileBytes(gpx, "<gpx version=\"1.1\"></gpx>\n");

    Import import;
    import.importPaths({photo, igc, sidecar, xml, gpx});
    EXPECT_EQ(import.project.photoCount(), 1);
    EXPECT_TRUE(import.foundTrackLogFiles);
    // Two files were refused but there must be a single message. The photo, its sidecar and the
    // track log must not appear in it.
    ASSERT_EQ(import.run.messages.size(), 1) << import.run.messages.join('\n').toStdString();
    const QString message = import.run.messages.first();
    // Only the start is compared, since the list of extensions follows the opening bracket. The
    // check for .gpx below looks into that list without fixing its full wording.
    EXPECT_TRUE(message.startsWith(QStringLiteral("2 files were not loaded|\u201cflight.igc\u201d, \u201cnotes.xml\u201d are neither "
                                                  "photos or videos nor track logs that Zemlograf reads (.")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral(".gpx"))) << message.toStdString();

    // Chosen alone.
    Import alone;
    alone.importPaths({igc});
    ASSERT_EQ(alone.run.messages.size(), 1);
    // One file on its own changes the wording to the singular, and the message must come even when
    // there is nothing at all to import.
    EXPECT_TRUE(alone.run.messages.first().startsWith(
        QStringLiteral("1 file was not loaded|\u201cflight.igc\u201d is neither a photo or video nor a track log that Zemlograf reads (.")))
        << alone.run.messages.first().toStdString();
}

// Before, an .xmp counted as a sidecar when the name filter "<its base name>.*" matched a second
// file: a wildcard pattern, so "trip[1].xmp" went with "trip1.jpg" and was never named among the
// files not loaded, and any file at all made a partner. A sidecar is the one of a photo or video
// with its exact base name, compared as the file system holds the names (bytes that are not
// UTF-8 included).
TEST(ZMImageImportSheet, AnXMPIsTheSidecarOfThePhotoWithItsVeryName)
{
    QTemporaryDir dir;
    // Works with bytes and the system's own open() because one of the names below is not valid
    // UTF-8 and would not survive a trip through QString.
    auto make = [&](const QByteArray &name, const QByteArray &bytes) {
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The ASSERT macros need a function that returns nothing, and this one returns the path,
        // so failures are noted with EXPECT.
        EXPECT_GE(fd, 0) << path.constData();
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        return QFile::decodeName(path);
    };
    // A small real JPEG made in memory. The inner block ends the buffer's life before its bytes
    // are written to files.
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::blue);
        image.save(&buffer, "JPEG");
    }
    const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>\n";
    struct Case
    {
        QByteArray base;  // of the .xmp
        QByteArray other; // a photo the name would match as a pattern, or that reads as the same text
    };
    // As a wildcard, "[1]" matches the character 1, and "*" and "?" match the X and Y of the
    // second name. "%2C" is a comma once percent-decoded. In the last pair the byte FF is not
    // valid UTF-8 and decodes to U+FFFD, so both names read as the same text though their bytes
    // differ.
    const Case cases[] = {
        {"trip[1]", "trip1"},
        {"a*b?c", "aXbYc"},
        {"{x,y} & z", "x & z"},
        {"Lyon%2C France", "Lyon,C France"},
        {"caf\xef\xbf\xbd", "caf\xff"}, // U+FFFD spelt in UTF-8, and a name that is not UTF-8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base.constData());
        const QString sidecar = make(c.base + ".xmp", xmp);
        make(c.other + ".jpg", jpeg);
        make(c.base + ".txt", "not a photo\n");
        // At this point the folder holds the look-alike photo and a text file with the exact base
        // name. Neither makes a partner, so the sidecar is listed as not taken. Adding a JPEG of
        // the exact name is the one change that empties the list.
        EXPECT_EQ(ZMImportSheetFactory::filesNotTaken({sidecar}), QStringList{sidecar});
        make(c.base + ".jpg", jpeg);
        EXPECT_EQ(ZMImportSheetFactory::filesNotTaken({sidecar}), QStringList());
    }
    // (QTemporaryDir cannot remove a name that is not UTF-8.)
    for (const QByteArray &name : vk_entryNamesInFolder(dir.path()))
        ::unlink((QFile::encodeName(dir.path()) + '/' + name).constData());
}

// The page gets no paths and its reading step is called directly, which puts the file's removal
// between scan and reading without any race.
TEST(ZMImageImportSheet, FileGoneAfterTheScanIsReported)
{
    HomeScope home;
    const QString gone = home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/gone.jpg"));
    auto *page = new ZMImageImportSheetViewController;
    QVariantMap error;
    Project project;
    SheetRun run;
    run.begin(project, page);
    QFile::remove(gone);
    // The failure shows in two ways: the call returns false, and the sheet collects a message,
    // which is checked after the run has ended.
    EXPECT_FALSE(page->loadPropertiesFromFilePath(gone, nullptr));
    run.sheet->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.messages, QStringList{QStringLiteral("Could not read metadata for gone.jpg|File does not exist: gone.jpg")});
}

// A named pipe or a device named like a photo was skipped without a word inside a folder, and one
// that took a photo's place after the scan went to ExifTool, which waited on it for good. Now each
// is refused by name at once, and neither ExifTool nor the image reader opens it. The pipe's
// watchdog lets a waiting reader go after a while, so the old behaviour fails instead of hanging.
TEST(ZMImageImportSheet, NamedPipesNamedLikePhotosAreRefusedByName)
{
    HomeScope home;
    home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("in/good.jpg"));
    // One pipe is found by scanning its folder and the other is passed in directly, so both ways
    // into the import are covered.
    zmtest::NamedPipe inFolder(home.path(QStringLiteral("in/photo [1].jpg")));
    zmtest::NamedPipe chosen(home.path(QStringLiteral("pipe %2.mov")));
    ASSERT_TRUE(inFolder.made() && chosen.made());
    // Filled by one arg() call with both values, which replaces the two markers in a single pass.
    // Chained calls would put the second value into the "%2" that is part of the name "pipe
    // %2.mov".
    const QString says = QStringLiteral("Could not read metadata for %1|\u201c%2\u201d is a named pipe, not a regular file");

    Import import;
    import.importPaths({home.path(QStringLiteral("in")), chosen.path()});
    EXPECT_EQ(import.project.photoCount(), 1);
    import.run.messages.sort();
    // After sorting, "photo" comes before "pipe" because h sorts before i, so the expected list is
    // in that order.
    EXPECT_EQ(import.run.messages, (QStringList{says.arg(QStringLiteral("photo [1].jpg"), inFolder.path()),
                                                says.arg(QStringLiteral("pipe %2.mov"), chosen.path())}));

    // A photo whose file became a named pipe after the scan: its metadata is not read.
    const QString swapped = home.path(QStringLiteral("swapped.jpg"));
    zmtest::NamedPipe pipe(swapped);
    ASSERT_TRUE(pipe.made());
    auto *page = new ZMImageImportSheetViewController;
    Project project;
    SheetRun run;
    run.begin(project, page);
    EXPECT_FALSE(page->loadPropertiesFromFilePath(swapped, nullptr));
    run.sheet->dismissSheetWithReturnCode(1);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.messages, QStringList{says.arg(QStringLiteral("swapped.jpg"), swapped)});
    // Checked last, when both runs have ended, so that a reader which opened any of the three
    // pipes at any point is noticed.
    for (const zmtest::NamedPipe *p : {&inFolder, &chosen, &pipe})
        EXPECT_FALSE(p->readerWasStuck()) << p->path().toStdString();
}

// Checks the sheet's static helpers directly, without running an import, except that the last part
// needs a project's context to show that nothing is added to it.
TEST(ZMImageImportSheet, ClassOperations)
{
    using Sheet = ZMImageImportSheetViewController;
    struct Coordinates { QVariant a1, o1, a2, o2; bool differ; };
    // Despite its name, latitude() tells whether two positions differ. A gap of 0.0000005 degrees
    // counts as the same place and one of 0.000002 does not, on either axis. A missing position
    // equals another missing one but differs from a present one, and a longitude alone is enough
    // to differ from nothing.
    const QList<Coordinates> coordinates = {
        {48.1, 11.5, 48.1000005, 11.5, false},
        {48.1, 11.5, 48.1000020, 11.5, true},
        {48.1, 11.5, 48.1, 11.500002, true},
        {48.1, 11.5, QVariant(), QVariant(), true},
        {QVariant(), QVariant(), QVariant(), 11.5, true},
        {QVariant(), QVariant(), QVariant(), QVariant(), false},
    };
    for (const Coordinates &c : coordinates)
        EXPECT_EQ(Sheet::latitude(c.a1, c.o1, c.a2, c.o2), c.differ) << c.a2.toDouble();

    EXPECT_EQ(Sheet::stringFromMediaType(0), QStringLiteral("unknown"));
    EXPECT_EQ(Sheet::stringFromMediaType(1), QStringLiteral("image"));
    EXPECT_EQ(Sheet::stringFromMediaType(2), QStringLiteral("movie"));
    EXPECT_EQ(Sheet::stringFromMediaType(3), QStringLiteral("audio"));
    // A number outside the known types reads as "image"; only 0 gives "unknown".
    EXPECT_EQ(Sheet::stringFromMediaType(9), QStringLiteral("image"));

    // URLs become encoded strings, so the space turns into %20. An empty URL is dropped from a
    // map, nested ones included, but in a list it becomes an empty string, which keeps the other
    // entries at their positions.
    const QVariantMap plist = Sheet::plistFromDictionary({
        {QStringLiteral("url"), QUrl(QStringLiteral("file:///a/b c.jpg"))},
        {QStringLiteral("empty"), QUrl()},
        {QStringLiteral("list"), QVariantList{QUrl(), QUrl(QStringLiteral("https://x.org/"))}},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("u"), QUrl()}, {QStringLiteral("n"), 3}}},
    });
    EXPECT_EQ(plist.value(QStringLiteral("url")), QVariant(QStringLiteral("file:///a/b%20c.jpg")));
    EXPECT_FALSE(plist.contains(QStringLiteral("empty")));
    EXPECT_EQ(plist.value(QStringLiteral("list")).toList(), (QVariantList{QString(), QStringLiteral("https://x.org/")}));
    EXPECT_EQ(plist.value(QStringLiteral("nested")).toMap(), (QVariantMap{{QStringLiteral("n"), 3}}));

    HomeScope home;
    // The key is the cleaned path without its extension, so IMG_1.JPG and IMG_1.CR2 in one folder
    // share a key. A leading dot does not start an extension, and ".hidden" therefore stays whole.
    EXPECT_EQ(Sheet::groupKeyForPath(home.path(QStringLiteral("a/./IMG_1.JPG"))), home.path(QStringLiteral("a/IMG_1")));
    EXPECT_EQ(Sheet::groupKeyForPath(QStringLiteral("/x/.hidden")), QStringLiteral("/x/.hidden"));
    const QVariantMap base = Sheet::propertiesWithPath(home.path(QStringLiteral("a/IMG_1.JPG")));
    EXPECT_EQ(base.value(QStringLiteral("imageIdentifier")), QVariant(QStringLiteral("~/a/IMG_1.JPG")));
    EXPECT_EQ(base.value(QStringLiteral("sourceIdentifier")), QVariant(QStringLiteral("/")));
    EXPECT_EQ(base.value(QStringLiteral("name")), QVariant(QStringLiteral("IMG_1.JPG")));

    // Without a preview path nothing is looked up or made.
    Project project;
    Error error;
    // A null result with no error set is possible here, so a caller cannot take the error alone as
    // the sign that no photo was made.
    EXPECT_FALSE(Sheet::createImageWithProperties({{QStringLiteral("name"), QStringLiteral("x")}}, project.model.context.get(), &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(project.photoCount(), 0);
}


// A HEIC and a MOV with the same base name become one photo, whichever of the two is passed in
// first.
TEST(ZMImageImportSheet, LivePhotoIsOnePhotoWithTheHeicAsMaster)
{
    HomeScope home;
    QDir().mkpath(home.path(QStringLiteral("Live")));
    const QString heic = home.path(QStringLiteral("Live/IMG_2.HEIC"));
    const QString movie = home.path(QStringLiteral("Live/IMG_2.MOV"));
    ASSERT_TRUE(zmtest::writeFileBytes(heic, minimalHEIC()));
    ASSERT_TRUE(zmtest::writeFileBytes(movie, minimalQuickTime()));

    for (const QStringList &order : {QStringList{heic, movie}, QStringList{movie, heic}}) {
        // A new project for each order; in a shared one the second pass would find the photo made
        // by the first and prove nothing.
        Import import;
        import.importPaths(order);
        ASSERT_EQ(import.identifiers(), QStringList{QStringLiteral("~/Live/IMG_2.HEIC+MOV")}) << order.first().toStdString();
        Image *photo = import.photos().first();
        EXPECT_TRUE(photo->livePhotoValue());
        EXPECT_EQ(photo->masterPath(), QStringLiteral("~/Live/IMG_2.HEIC"));
        EXPECT_EQ(photo->alternateMasterPath(), QStringLiteral("~/Live/IMG_2.MOV"));
        EXPECT_EQ(photo->name(), QStringLiteral("IMG_2.HEIC+MOV"));
        // Type 1 is "image", so the movie half does not turn the photo into a movie.
        EXPECT_EQ(photo->mediaTypeValue(), 1);
    }
}

// Without ExifTool an import must still give a photo with its position and recorded time.
TEST(ZMImageImportSheet, WithoutExifToolPhotosComeFromTheFallback)
{
    HomeScope home;
    home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("in/GPS.jpg"));
    // Has to stand before the import, so that ExifTool is already out of reach when the page reads
    // the files.
    NoExifToolScope noExifTool;
    Import import;
    import.importPaths({home.path(QStringLiteral("in"))});
    ASSERT_EQ(import.project.photoCount(), 1);
    Image *photo = import.photos().first();
    EXPECT_NEAR(photo->latitude().toDouble(), 54.9896666666667, 1e-6);
    // The recorded text is kept as it is, without a zone, since GPS.jpg does not record one.
    EXPECT_EQ(photo->dateTimeString(), QStringLiteral("2002:07:13 15:58:28"));
}

// Cancelling in the middle of an import must remove the photos already added and leave alone those
// that were in the project before.
TEST(ZMImageImportSheet, CancelTakesBackEverythingImported)
{
    HomeScope home;
    const QString first = home.copySample(QStringLiteral("Olympus.jpg"), QStringLiteral("many/0000.jpg"));
    for (int i = 1; i < 2000; ++i)
        QFile::copy(first, home.path(QStringLiteral("many/%1.jpg").arg(i, 4, 10, QLatin1Char('0'))));

    Import import;
    import.project.insertPhoto(QStringLiteral("kept.jpg"));
    import.project.model.save();
    import.page = new ZMImageImportSheetViewController;
    import.page->setFileAndFolderPaths({home.path(QStringLiteral("many"))});
    import.run.begin(import.project, import.page);
    // Cancelling at once might find nothing to take back, so the test waits up to 60 seconds for
    // more than 20 photos. With 2000 files to load, there is still work left when the button is
    // clicked.
    ASSERT_TRUE(waitFor([&] { return import.project.photoCount() > 20; }, 60000));
    zmsheettest::saveScreenshot(import.run.sheet->window(), QStringLiteral("import-sheet"));
    import.page->cancelButton()->click();
    ASSERT_TRUE(import.run.finish());
    // Cancelling ends the sheet with 0, where a completed import gives 1.
    EXPECT_EQ(import.run.returnCode, 0);
    // kept.jpg was added and saved before the import began, so it is the one photo that must
    // remain.
    ASSERT_EQ(import.project.photoCount(), 1);
    EXPECT_EQ(import.photos().first()->name(), QStringLiteral("kept.jpg"));
}

TEST(ZMImageImportSheet, RecordedTimeWithoutZoneBringsTheCameraPageUntilTheCameraIsSetUp)
{
    HomeScope home;
    home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("first/GPS.jpg"));
    home.copySample(QStringLiteral("Canon.jpg"), QStringLiteral("second/Canon.jpg"));
    // The counter is static and may hold pages made by earlier tests, so it starts from zero here.
    FakeCameraPage::made = 0;
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new FakeCameraPage; });

    // GPS.jpg records its time without a zone: the camera page gets the photo and its set-up info.
    Import import;
    import.importPaths({home.path(QStringLiteral("first"))});
    ASSERT_EQ(import.project.photoCount(), 1);
    Image *photo = import.photos().first();
    // With no zone recorded the moment in time is unknown, so dateTime() is not valid.
    EXPECT_FALSE(photo->dateTime().isValid());
    EXPECT_EQ(FakeCameraPage::made, 1);
    EXPECT_EQ(FakeCameraPage::images, QList<Image *>{photo});
    // Set-up infos are keyed by the URI string of a photo's object ID, so with one photo no other
    // key may turn up.
    for (const QString &id : FakeCameraPage::infos.keys())
        EXPECT_EQ(id, photo->objectID().uriString());

    // Once the camera is set up, the timestamps follow the import directly.
    Camera::cameraInContext(import.project.model.context.get())->setIsSetUpValue(true);
    import.importPaths({home.path(QStringLiteral("second"))});
    EXPECT_EQ(import.project.photoCount(), 2);
    // Still one page from the first import: the second went straight on to the timestamps.
    EXPECT_EQ(FakeCameraPage::made, 1);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}
