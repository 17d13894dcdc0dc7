// The media browser's "Libraries" over the photo library in use (the fake library of
// tests/support): its albums as containers, their photos and movies as photo-library objects, and
// a drag of an album's photo that the photo import takes.
#include "ImportTestSupport.h"

#include "FakePhotoLibrary.h"
#include "import/MediaBrowserLibraries.h"
#include "library/DigikamPhotoLibrary.h"
#include "import/MediaBrowserViewController.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/ZMImageImportSheetViewController.h"
#include "platform/UserDefaults.h"
#include "platform/mediabrowser/MediaBrowserViews.h"
#include "tests/library/DigikamFixture.h"

#include <QLabel>
#include <QMimeData>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace zmimporttest;
using zmsheettest::Project;

namespace {

QStringList containerNames(MediaBrowserSource *source)
{
    QStringList names;
    for (MediaBrowserContainer *container : source->containers())
        names << container->name() + QLatin1Char('/') + container->kind();
    return names;
}

// The container's objects once its listing (on another thread) has ended.
QList<MediaBrowserObject *> listed(MediaBrowserContainer *container)
{
    container->objects();
    EXPECT_TRUE(QTest::qWaitFor([container] { return !container->isLoading(); }, 10000));
    return container->objects();
}

class MediaBrowserPhotoLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearState();
        library.path = home.path(QStringLiteral("Pictures/digiKam"));
        PhotoLibrary::setCurrent(&library);
        // As at start-up: the provider, the drag's asset lookup.
        ZMImageImportSheetViewController::install();
    }
    void TearDown() override
    {
        PhotoLibrary::setCurrent(nullptr);
        clearState();
    }
    static void clearState()
    {
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("MediaBrowserLibraryState.ImageLibrary"));
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("MediaBrowserLibraryState.VideoLibrary"));
    }
    // The "Libraries" source of the photo library, once its albums have been read (on another thread).
    static MediaBrowserSource *photosSource(GenericLibrary &browser)
    {
        MediaBrowserSource *source = browser.librariesSection()->sources().value(0);
        EXPECT_TRUE(source && QTest::qWaitFor([source] { return !source->isLoading(); }, 10000));
        return source;
    }

    HomeScope home;
    Project project;
    FakePhotoLibrary library;
};

} // namespace

TEST_F(MediaBrowserPhotoLibraryTest, AlbumsAreContainersOfTheLibrarysPhotosAndMovies)
{
    const QString photo = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("Pictures/digiKam/Trip/GPS.jpg"));
    std::shared_ptr<FakePhotoAsset> a = library.addAsset(QStringLiteral("1"), QStringLiteral("GPS.jpg"));
    a->originals = {photo};
    a->preview = photo;
    std::shared_ptr<FakePhotoAsset> movie = library.addAsset(QStringLiteral("2"), QStringLiteral("Clip.mov"));
    movie->type = MediaBrowserObject::Video;
    std::shared_ptr<FakePhotoAsset> untitled = library.addAsset(QStringLiteral("3"));
    untitled->titleText = QStringLiteral("Harbour");
    library.addAlbum(QStringLiteral("10"), QStringLiteral("Trip"), {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    library.addAlbum(QStringLiteral("11"), QStringLiteral("Trip/Empty"), {});

    ImageLibrary images;
    MediaBrowserSource *source = photosSource(images);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name(), QStringLiteral("digiKam"));
    EXPECT_TRUE(source->unavailableReason().isEmpty());
    EXPECT_EQ(containerNames(source), (QStringList{"Trip/photosAlbum", "Trip/Empty/photosAlbum"}));

    // The image library shows the album's photos, the video library its movies; each object is the
    // library's asset, named by its original file (else its title), with its files.
    QList<MediaBrowserObject *> objects = listed(source->containers().first());
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]->kind(), MediaBrowserObject::Kind::PhotosAsset);
    EXPECT_EQ(objects[0]->zemlografIdentifer(), QStringLiteral("1"));
    EXPECT_EQ(objects[0]->zemlografName(), QStringLiteral("GPS.jpg"));
    EXPECT_EQ(objects[0]->zemlografMediaType(), MediaBrowserObject::Image);
    EXPECT_EQ(objects[0]->zemlografAsset(), a);
    EXPECT_EQ(objects[0]->zemlografURL(), QUrl::fromLocalFile(photo));
    EXPECT_EQ(objects[0]->thumbnailPath(), photo);
    EXPECT_EQ(objects[1]->zemlografName(), QStringLiteral("Harbour"));
    EXPECT_TRUE(listed(source->containers().last()).isEmpty());

    VideoLibrary videos;
    objects = listed(photosSource(videos)->containers().first());
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]->zemlografName(), QStringLiteral("Clip.mov"));
    EXPECT_EQ(objects[0]->zemlografMediaType(), MediaBrowserObject::Video);

    // The album selected is found again by the next browser.
    images.setSelectedContainer(source->containers().last());
    ImageLibrary next;
    MediaBrowserSource *nextSource = photosSource(next);
    EXPECT_EQ(next.selectedContainer(), nextSource->containers().last());

    // Without a library in use the source says so and lists nothing.
    PhotoLibrary::setCurrent(nullptr);
    ImageLibrary none;
    EXPECT_TRUE(photosSource(none)->containers().isEmpty());
    EXPECT_EQ(photosSource(none)->unavailableReason(), QStringLiteral("No photo library is in use."));
}

TEST_F(MediaBrowserPhotoLibraryTest, ADraggedAlbumPhotoIsImportedFromTheLibrary)
{
    const QString photo = home.copySample(QStringLiteral("GPS.jpg"), QStringLiteral("Pictures/digiKam/Trip/GPS.jpg"));
    std::shared_ptr<FakePhotoAsset> a = library.addAsset(QStringLiteral("7"), QStringLiteral("GPS.jpg"));
    a->originals = {photo};
    library.addAlbum(QStringLiteral("10"), QStringLiteral("Trip"), {QStringLiteral("7")});

    ImageLibrary images;
    MediaBrowserGridModel grid;
    grid.setContainer(photosSource(images)->containers().value(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.rowCount() == 1; }, 10000));
    std::unique_ptr<QMimeData> drag(grid.mimeData({grid.index(0)}));
    ASSERT_TRUE(hasZemlografMediaBrowserObjects(drag.get()));

    // What the photo list hands the import sheet on a drop.
    const QVariantList dropped = zemlografMediaBrowserObjects(drag.get());
    ASSERT_EQ(dropped.size(), 1);
    auto *object = qobject_cast<MediaBrowserObject *>(dropped.first().value<QObject *>());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind(), MediaBrowserObject::Kind::PhotosAsset);
    EXPECT_EQ(object->zemlografAsset(), a);

    auto *import = new ZMImageImportSheetViewController;
    import->setMediaBrowserObjects(dropped);
    SheetRun run;
    run.begin(project, import);
    ASSERT_TRUE(run.finish());
    EXPECT_TRUE(run.messages.isEmpty()) << run.messages.join('\n').toStdString();
    const QList<Image *> imported = project.model.all<Image>();
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported.first()->sourceIdentifier(), QStringLiteral("org.kde.digikam.image:~/Pictures/digiKam"));
    EXPECT_EQ(imported.first()->imageIdentifier(), QStringLiteral("7"));
    delete object;
}

namespace {

// A library whose album listing takes until the test lets it end, and then fails as a digiKam
// library that ran out of its bounds does.
class SlowLibrary : public FakePhotoLibrary
{
public:
    QSemaphore release;
    std::atomic<QThread *> listedOn = nullptr;
    QList<std::shared_ptr<PhotoAsset>> fetchAssetsInAlbum(const QString &albumIdentifier, Error *error) override
    {
        listedOn = QThread::currentThread();
        release.tryAcquire(1, 5000);
        Error::set(error, Error(QStringLiteral("DigikamPhotoLibraryErrorDomain"), 3,
                                QStringLiteral("The digiKam library could not be read: Reading it took longer than 120 seconds and was given up.")));
        Q_UNUSED(albumIdentifier)
        return {};
    }
};

} // namespace

// An album is listed on another thread: the window stays free while it takes, its header says it
// is being read, and a listing that fails says why there (before, the main thread waited for the
// whole listing and the album showed empty, with the failure only in the log).
TEST_F(MediaBrowserPhotoLibraryTest, AnAlbumIsListedOnAnotherThreadAndItsFailureIsShown)
{
    SlowLibrary slow;
    slow.path = library.path;
    slow.addAsset(QStringLiteral("1"), QStringLiteral("GPS.jpg"));
    slow.addAlbum(QStringLiteral("10"), QStringLiteral("Trip"), {QStringLiteral("1")});
    PhotoLibrary::setCurrent(&slow);
    ImageLibrary images;
    MediaBrowserContainer *album = photosSource(images)->containers().value(0);
    ASSERT_TRUE(album);

    CustomViewFactory factory;
    std::unique_ptr<QWidget> header(factory.containerView(album, nullptr));
    auto *label = qobject_cast<QLabel *>(header.get());
    ASSERT_TRUE(label);
    MediaBrowserGridModel grid;
    grid.setContainer(album);
    EXPECT_TRUE(album->isLoading());
    EXPECT_EQ(label->text(), QStringLiteral("Trip (reading…)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.listedOn.load() != nullptr; }, 5000));
    EXPECT_NE(slow.listedOn.load(), QThread::currentThread());

    slow.release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !album->isLoading(); }, 10000));
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_TRUE(album->loadingFailure().contains(QStringLiteral("took longer than 120 seconds"))) << album->loadingFailure().toStdString();
    EXPECT_EQ(label->text(), QStringLiteral("Trip: ") + album->loadingFailure());

    // A listing that succeeds gives its count there.
    PhotoLibrary::setCurrent(&library);
    library.addAsset(QStringLiteral("1"), QStringLiteral("GPS.jpg"));
    library.addAlbum(QStringLiteral("10"), QStringLiteral("Trip"), {QStringLiteral("1")});
    ImageLibrary next;
    MediaBrowserContainer *listedAlbum = photosSource(next)->containers().value(0);
    ASSERT_TRUE(listedAlbum);
    std::unique_ptr<QWidget> nextHeader(factory.containerView(listedAlbum, nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listedAlbum->isLoading(); }, 10000));
    EXPECT_EQ(qobject_cast<QLabel *>(nextHeader.get())->text(), QStringLiteral("Trip (1 items)"));
}

// A digiKam library whose album list takes long: "Albums" is a view that takes a while, or one that
// yields no rows and never ends (only the listing's time limit stops it). Before, the image and the
// video library each read the list on the main thread as they were made, and the program did not
// answer for twice that time. Now the list is read once, on another thread, while the main thread
// goes on; the albums, or why there are none, arrive when the reading ends.
TEST_F(MediaBrowserPhotoLibraryTest, ASlowDigikamAlbumListIsReadOnceWhileTheMainThreadGoesOn)
{
    DigikamFixture digikam;
    digikam.addRootAtPath(1, home.path(QStringLiteral("Pictures")));
    digikam.exec("CREATE TABLE AlbumRows (id INTEGER PRIMARY KEY, albumRoot INTEGER, relativePath TEXT)");
    digikam.exec("INSERT INTO AlbumRows VALUES (1, 1, '/Trip'), (2, 1, '/Home')");
    digikam.exec("DROP TABLE Albums");
    // Counting a while before the rows come; and counting without end, yielding nothing (only the
    // time limit ends it).
    const char *slow = "CREATE VIEW Albums AS SELECT * FROM AlbumRows WHERE (WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL"
                       " SELECT n + 1 FROM r WHERE n < 2000000) SELECT count(*) FROM r) > 0";
    const char *endless = "CREATE VIEW Albums AS WITH RECURSIVE r(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM r)"
                          " SELECT n AS id, 1 AS albumRoot, '/x' AS relativePath FROM r WHERE n < 0";
    const struct
    {
        const char *view;
        int timeLimitMs;
        QStringList albums;
        QString unavailableReason;
    } cases[] = {
        {slow, 60000, {"Root 1/Home/photosAlbum", "Root 1/Trip/photosAlbum"}, {}},
        {endless, 1500, {}, QStringLiteral("Reading it took longer than 1.5 seconds and was given up.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.view);
        DigikamPhotoLibrary::setListingLimitsForTesting(0, c.timeLimitMs);
        digikam.exec("DROP VIEW IF EXISTS Albums");
        digikam.exec(c.view);
        Error error;
        std::unique_ptr<DigikamPhotoLibrary> digikamLibrary = DigikamPhotoLibrary::open(digikam.databaseFolder, &error);
        ASSERT_TRUE(digikamLibrary) << qPrintable(error.description());
        PhotoLibrary::setCurrent(digikamLibrary.get());
        const int queries = digikamLibrary->queryCount();

        // A timer on the main thread counts its turns while the browser's libraries are made and
        // their albums read.
        int turns = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&turns] { ++turns; });
        timer.start(10);
        ImageLibrary images;
        VideoLibrary videos;
        MediaBrowserSource *imageAlbums = images.librariesSection()->sources().value(0);
        MediaBrowserSource *videoAlbums = videos.librariesSection()->sources().value(0);
        ASSERT_TRUE(imageAlbums && videoAlbums);
        EXPECT_TRUE(imageAlbums->isLoading());
        EXPECT_TRUE(videoAlbums->isLoading());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !imageAlbums->isLoading() && !videoAlbums->isLoading(); }, 30000));
        EXPECT_GE(turns, 5) << "the main thread did not answer while the albums were read";

        EXPECT_EQ(containerNames(imageAlbums), c.albums);
        EXPECT_EQ(containerNames(videoAlbums), c.albums);
        EXPECT_EQ(imageAlbums->unavailableReason(), c.unavailableReason);
        EXPECT_EQ(videoAlbums->unavailableReason(), c.unavailableReason);
        // Once for both libraries.
        EXPECT_EQ(digikamLibrary->queryCount() - queries, 1);
        PhotoLibrary::setCurrent(nullptr);
    }
    DigikamPhotoLibrary::setListingLimitsForTesting(0, 0);
}
