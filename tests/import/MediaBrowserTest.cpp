// The media browser: its two libraries and their sections, folders kept from one launch to the
// next, drags that carry media types 1, 2 and 3, the pause of background work, the window, and
// the statistics its grid reports.

#include "import/MediaBrowserLibraries.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/MediaBrowserViewController.h"
#include "library/ImageLibraryTasks.h"
#include "platform/UserDefaults.h"
#include "platform/mediabrowser/MediaBrowserPasteboard.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList sourceNames(MediaBrowserSection *section)
{
    QStringList names;
    for (MediaBrowserSource *source : section->sources())
        names << source->name();
    return names;
}

// Declared first in a test, it is destroyed last, after the libraries, so anything they stored up
// to then is cleared too. Clearing at both ends keeps a test from starting with folders or a
// selection left by an earlier one.
struct CleanLibraryState
{
    CleanLibraryState() { clear(); }
    ~CleanLibraryState() { clear(); }
    static void clear()
    {
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("MediaBrowserLibraryState.ImageLibrary"));
        UserDefaults::standard()->removeObjectForKey(QStringLiteral("MediaBrowserLibraryState.VideoLibrary"));
        // The two hooks are static, so they outlast the library that uses them. Tests install
        // lambdas that capture locals by reference, and an empty function here drops them before
        // another test could call one.
        GenericLibrary::setFolderChooserForTesting({});
        GenericLibrary::setRemovalConfirmationForTesting({});
    }
};

} // namespace

TEST(MediaBrowserTest, LibrariesHaveTheirSectionsAndLightroomOnlyAsAVideoNote)
{
    CleanLibraryState clean;
    ImageLibrary images;
    VideoLibrary videos;
    QStringList sections;
    for (MediaBrowserSection *section : images.sections())
        sections << section->identifier();
    EXPECT_EQ(sections, (QStringList{"Libraries", "Internet", "Folders"}));
    // The name holds while no photo library is current; with one set, the same source carries that
    // library's name, such as "digiKam". Tests that set a library must therefore set it back to
    // null.
    EXPECT_EQ(sourceNames(images.librariesSection()), QStringList{"Photos"});
    // The order matters: the next check takes the last source to be the Lightroom one, which is
    // listed with a reason instead of being left out.
    EXPECT_EQ(sourceNames(videos.librariesSection()), (QStringList{"Photos", "Lightroom Classic"}));
    EXPECT_EQ(videos.librariesSection()->sources().last()->unavailableReason(), "Lightroom Classic is not available on this system");
    EXPECT_TRUE(images.internetSection()->sources().isEmpty());
    EXPECT_EQ(images.folderSource()->folderFilter().mediaType, MediaBrowserObject::Image);
    EXPECT_EQ(videos.folderSource()->folderFilter().mediaType, MediaBrowserObject::Video);
}

TEST(MediaBrowserTest, FoldersAreKeptForTheNextLaunchAndRemovedOnlyWhenConfirmed)
{
    CleanLibraryState clean;
    QTemporaryDir folder;
    ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath("a.jpg"), zmtest::fileBytes(zmtest::testDataPath("photos/Canon.jpg"))));
    ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath("b.mov"), "movie"));
    // The name ends in .jpg, so only the leading dot can keep this file out of the image listing,
    // while b.mov is kept out by its media type.
    ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(".hidden.jpg"), "hidden"));
    {
        // The inner scope destroys this library before the next one is made, so the next can learn
        // of the folder only from the stored state.
        ImageLibrary first;
        // Answers for the user when the section's add action asks for a folder, so no dialog
        // blocks the test.
        GenericLibrary::setFolderChooserForTesting([&] { return folder.path(); });
        first.foldersSection()->addAction();
        ASSERT_EQ(first.folderSource()->containers().size(), 1);
        MediaBrowserContainer *container = first.folderSource()->containers().first();
        // Adding a folder also selects it, and that selection is checked again after the restore.
        EXPECT_EQ(first.selectedContainer(), container);
        QStringList names;
        for (MediaBrowserObject *object : container->objects())
            names << object->zemlografName();
        EXPECT_EQ(names, QStringList{"a.jpg"});
    }
    ImageLibrary next;
    ASSERT_EQ(next.folderSource()->containers().size(), 1);
    MediaBrowserContainer *restored = next.folderSource()->containers().first();
    EXPECT_EQ(restored->url(), QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(next.selectedContainer(), restored);

    QString asked;
    // Keeps the question for the check below and refuses, so the first removal has to leave the
    // folder in place.
    GenericLibrary::setRemovalConfirmationForTesting([&](const QString &, const QString &message) {
        asked = message;
        return false;
    });
    restored->removeAction(restored);
    EXPECT_TRUE(asked.contains(QDir(folder.path()).dirName()));
    EXPECT_EQ(next.folderSource()->containers().size(), 1);
    // Now the same action is confirmed. The restored pointer is not used after the removal.
    GenericLibrary::setRemovalConfirmationForTesting([](const QString &, const QString &) { return true; });
    restored->removeAction(restored);
    EXPECT_TRUE(next.folderSource()->containers().isEmpty());
    // A third library shows that the removal reached the stored state and not just the list held
    // by the second.
    ImageLibrary after;
    EXPECT_TRUE(after.folderSource()->containers().isEmpty());
}

TEST(MediaBrowserTest, DragsCarryMediaTypesOneTwoAndThree)
{
    QMimeData data;
    EXPECT_FALSE(hasZemlografMediaBrowserObjects(&data));
    EXPECT_TRUE(zemlografMediaBrowserObjects(&data).isEmpty());

    // Neither this object nor the video has a URL, so the drag's URL list below holds the sound
    // file alone.
    MediaBrowserObject photo(MediaBrowserObject::Kind::PhotosAsset, "asset-1", "IMG_1.HEIC", MediaBrowserObject::Image);
    MediaBrowserObject video(MediaBrowserObject::Kind::PhotosAsset, "asset-2", "IMG_2.MOV", MediaBrowserObject::Video);
    // The type comes from the file name: .mp3 gives 3, next to 1 for an image and 2 for a video.
    MediaBrowserObject sound(MediaBrowserObject::Kind::File, "/music/a.mp3", "a.mp3",
                             MediaBrowserFolderFilter::mediaTypeOfFileName("a.mp3"), QUrl::fromLocalFile("/music/a.mp3"));
    sound.setMetadata({{"path", "/music/a.mp3"}});
    MediaBrowserPasteboard::writeObjects(&data, {&photo, &video, &sound});
    EXPECT_TRUE(hasZemlografMediaBrowserObjects(&data));
    EXPECT_EQ(data.urls(), QList<QUrl>{QUrl::fromLocalFile("/music/a.mp3")});

    // The objects come back as QObject pointers inside variants, in the order written, hence the
    // cast of each one before use.
    const QVariantList objects = zemlografMediaBrowserObjects(&data);
    ASSERT_EQ(objects.size(), 3);
    QList<int> types;
    for (const QVariant &value : objects) {
        auto *object = qobject_cast<MediaBrowserObject *>(value.value<QObject *>());
        ASSERT_TRUE(object);
        types << object->zemlografMediaType();
    }
    EXPECT_EQ(types, (QList<int>{1, 2, 3}));
    auto *third = qobject_cast<MediaBrowserObject *>(objects[2].value<QObject *>());
    EXPECT_EQ(third->kind(), MediaBrowserObject::Kind::File);
    EXPECT_EQ(third->zemlografURL(), QUrl::fromLocalFile("/music/a.mp3"));
    EXPECT_EQ(third->varnokMetadata().value("path"), "/music/a.mp3");
    EXPECT_FALSE(third->zemlografAsset());

    // Damaged drag data is no drag of media-browser objects.
    QMimeData damaged;
    // The MIME type is the right one and the bytes start like a binary property list, so the check
    // has to read the content and cannot stop at the format being present.
    damaged.setData(MediaBrowserPasteboard::MimeType, "bplist00garbage");
    EXPECT_FALSE(hasZemlografMediaBrowserObjects(&damaged));
}

TEST(MediaBrowserTest, NoThumbnailJobRunsWhileTasksAreSuspended)
{
    QTemporaryDir folder;
    for (const QString &name : {QStringLiteral("Canon.jpg"), QStringLiteral("Nikon.jpg")})
        ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), zmtest::fileBytes(zmtest::testDataPath("photos/" + name))));
    MediaBrowserContainer container(folder.path(), "photos");
    // The container is filled by hand, so the model is tested without any library or stored state.
    container.setObjects(mediaBrowserFolderObjects(folder.path(), MediaBrowserFolderFilter::defaultFilter(MediaBrowserObject::Image)));
    MediaBrowserGridModel model;
    model.setContainer(&container);
    ASSERT_EQ(model.rowCount(), 2);

    ImageLibraryTasks::suspendTasks();
    ImageLibraryTasks::suspendTasks(); // not counted: one resume undoes both
    // Asking for the decoration is what requests a thumbnail. The requests are made during the
    // pause, and the wait after them gives a wrongly started job time to show up in the count.
    for (int row = 0; row < 2; ++row)
        model.data(model.index(row), Qt::DecorationRole);
    QTest::qWait(200);
    EXPECT_EQ(model.startedThumbnailJobs(), 0);
    ImageLibraryTasks::resumeTasks();
    EXPECT_FALSE(ImageLibraryTasks::isSuspended());
    // The model is told separately to go on. Both rows then start without being asked for again,
    // so requests made during the pause are not lost.
    model.resumeThumbnails();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.startedThumbnailJobs() == 2; }, 10000));
    const QImage thumbnail = model.data(model.index(0), Qt::DecorationRole).value<QImage>();
    // The longer side is measured, so orientation does not matter: 150 by 100 passes as well as
    // 100 by 150.
    EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 150);
}

TEST(MediaBrowserTest, TheWindowSwitchesBetweenTheLibrariesAndStartsAt150Points)
{
    CleanLibraryState clean;
    QTemporaryDir folder;
    for (const QString &name : {QStringLiteral("Canon.jpg"), QStringLiteral("Nikon.jpg"), QStringLiteral("Sony.jpg")})
        ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), zmtest::fileBytes(zmtest::testDataPath("photos/" + name))));
    ImageLibrary images;
    VideoLibrary videos;
    images.addFolder(QUrl::fromLocalFile(folder.path()));
    CustomViewFactory factory;
    // The third member is the statistics controller; this view runs without one.
    BrowserView view({&images, &videos, nullptr, &factory});
    view.resize(900, 560);
    view.show();
    EXPECT_EQ(view.imageUIState().thumbnailSize, 150);
    // With a shared prefix the two libraries' view settings could not be told apart.
    EXPECT_NE(view.imageUIState().preferencePrefix, view.videoUIState().preferencePrefix);
    EXPECT_EQ(view.objectGrid()->gridModel()->rowCount(), 3);
    // The test never asks the model for a decoration here; showing the grid has to request all
    // three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.objectGrid()->gridModel()->startedThumbnailJobs() == 3; }, 10000));
    view.grab().save(zmtest::screenshotPath(QStringLiteral("media-browser.png")));

    // These are positions, 0 for images and 1 for videos, not the media types 1 and 2 that drags
    // carry.
    view.setMediaType(1);
    EXPECT_EQ(view.currentLibrary(), &videos);
    EXPECT_EQ(view.objectGrid()->gridModel()->rowCount(), 0);
    view.setMediaType(0);
    EXPECT_EQ(view.objectGrid()->gridModel()->rowCount(), 3);
    // A Photos album's menu is the program's own.
    MediaBrowserContainer album("album", "Holidays");
    // The kind selects the menu; albums of the photo library carry this same one.
    album.setKind("photosAlbum");
    std::unique_ptr<QMenu> menu(factory.containerContextMenu(&album, nullptr));
    ASSERT_TRUE(menu);
    QStringList items;
    for (QAction *action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Beep", "Bop"}));
}

TEST(MediaBrowserTest, ListingsAndThumbnailsAreCountedPerLibraryInTheSharedController)
{
    CleanLibraryState clean;
    QTemporaryDir folder;
    for (const QString &name : {QStringLiteral("Canon.jpg"), QStringLiteral("Nikon.jpg")})
        ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath(name), zmtest::fileBytes(zmtest::testDataPath("photos/" + name))));
    // Listing goes by file name, so this file counts as an object, and only making its thumbnail
    // fails: 3 listed, 2 loaded, 1 failed.
    ASSERT_TRUE(zmtest::writeFileBytes(folder.filePath("damaged.jpg"), "not a picture"));
    ImageLibrary images;
    VideoLibrary videos;
    images.addFolder(QUrl::fromLocalFile(folder.path()));
    CustomViewFactory factory;
    MediaBrowserStatisticsController statistics;
    // Connected before the view exists, so the first listing's signal is caught as well.
    QSignalSpy changed(&statistics, &MediaBrowserStatisticsController::statisticsChanged);
    BrowserView view({&images, &videos, &statistics, &factory});
    view.resize(900, 560);
    view.show();
    EXPECT_EQ(view.statisticsController(), &statistics);
    // Reads the counts afresh on each call and adds failures to successes; waiting for loaded
    // thumbnails alone would stop at 2 and time out.
    const auto finished = [&] {
        const MediaBrowserStatisticsController::Counts counts = statistics.counts("ImageLibrary");
        return counts.thumbnailsLoaded + counts.thumbnailsFailed;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished() == 3; }, 10000));
    QTest::qWait(100); // nothing more arrives
    MediaBrowserStatisticsController::Counts counts = statistics.counts("ImageLibrary");
    EXPECT_EQ(counts.containersListed, 1);
    EXPECT_EQ(counts.objectsListed, 3);
    EXPECT_EQ(counts.thumbnailsLoaded, 2);
    EXPECT_EQ(counts.thumbnailsFailed, 1);
    // One listing and three finished thumbnails account for four signals; more are allowed.
    ASSERT_GE(changed.size(), 4);
    EXPECT_EQ(changed.first().first().toString(), "ImageLibrary");

    // The video library has nothing selected: nothing listed there. Back to the images, the
    // container is listed again and its thumbnails are not made twice.
    view.setMediaType(1);
    // A library with nothing counted gives zero counts, and asking for them does not add it to the
    // identifiers checked further down.
    EXPECT_EQ(statistics.counts("VideoLibrary"), MediaBrowserStatisticsController::Counts());
    view.setMediaType(0);
    counts = statistics.counts("ImageLibrary");
    // Counts are running totals: two listings of 3 objects make 6, although the grid still shows
    // 3. The local copy has to be read again to see this.
    EXPECT_EQ(counts.containersListed, 2);
    EXPECT_EQ(counts.objectsListed, 6);
    QTest::qWait(200);
    EXPECT_EQ(finished(), 3);
    EXPECT_EQ(statistics.libraryIdentifiers(), QStringList{"ImageLibrary"});

    // A container the grid lists first (not yet loaded) counts once.
    std::unique_ptr<MediaBrowserContainer> fresh(images.folderContainerForURL(QUrl::fromLocalFile(folder.path()), images.folderSource()));
    // This must hold before the grid gets the container, since the point is that loading it and
    // showing it count as one listing.
    ASSERT_FALSE(fresh->isLoaded());
    MediaBrowserGridModel grid;
    // Set before the container, so its listing is counted under this name and apart from the image
    // library's totals.
    grid.setStatistics(&statistics, "Elsewhere");
    grid.setContainer(fresh.get());
    EXPECT_EQ(grid.rowCount(), 3);
    EXPECT_EQ(statistics.counts("Elsewhere").containersListed, 1);
    EXPECT_EQ(statistics.counts("Elsewhere").objectsListed, 3);

    // The window gives its view the package's shared controller.
    MediaBrowserViewController window;
    EXPECT_EQ(window.browserView()->statisticsController(), MediaBrowserStatisticsController::shared());
}
