// The media browser's "Libraries" over the photo library in use (the fake library of
// tests/support): its albums as containers, their photos and movies as photo-library objects, and
// a drag of an album's photo that the photo import takes.
#include "ImportTestSupport.h"

#include "FakePhotoLibrary.h"
#include "import/MediaBrowserLibraries.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/ZMImageImportSheetViewController.h"
#include "platform/UserDefaults.h"
#include "platform/mediabrowser/MediaBrowserViews.h"

#include <QMimeData>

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
    static MediaBrowserSource *photosSource(GenericLibrary &browser) { return browser.librariesSection()->sources().value(0); }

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
    QList<MediaBrowserObject *> objects = source->containers().first()->objects();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects[0]->kind(), MediaBrowserObject::Kind::PhotosAsset);
    EXPECT_EQ(objects[0]->zemlografIdentifer(), QStringLiteral("1"));
    EXPECT_EQ(objects[0]->zemlografName(), QStringLiteral("GPS.jpg"));
    EXPECT_EQ(objects[0]->zemlografMediaType(), MediaBrowserObject::Image);
    EXPECT_EQ(objects[0]->zemlografAsset(), a);
    EXPECT_EQ(objects[0]->zemlografURL(), QUrl::fromLocalFile(photo));
    EXPECT_EQ(objects[0]->thumbnailPath(), photo);
    EXPECT_EQ(objects[1]->zemlografName(), QStringLiteral("Harbour"));
    EXPECT_TRUE(source->containers().last()->objects().isEmpty());

    VideoLibrary videos;
    objects = photosSource(videos)->containers().first()->objects();
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0]->zemlografName(), QStringLiteral("Clip.mov"));
    EXPECT_EQ(objects[0]->zemlografMediaType(), MediaBrowserObject::Video);

    // The album selected is found again by the next browser.
    images.setSelectedContainer(source->containers().last());
    ImageLibrary next;
    EXPECT_EQ(next.selectedContainer(), photosSource(next)->containers().last());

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
    ASSERT_EQ(grid.rowCount(), 1);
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
