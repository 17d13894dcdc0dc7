// The camera set-up sheet with the other features and the project window: the photo import and
// the timestamp pages reach it, dropped photos are read as the import reads them, a track import
// runs from it, and the window opens it from a photo badge and from a time picked on a track.

#include "CameraSheetFixture.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "geotag/ZMCameraSheetDropView.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "import/ZMImageImportSheetViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Camera.h"
#include "model/TrackLog.h"
#include "photos/ZMImagesViewController.h"
#include "platform/store/ArrayController.h"
#include "tests/support/ZMSheetTestSupport.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMImportSheetFactory.h"
#include "util/VKManagedObjectAdditions.h"

#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

using namespace geotagtest;

TEST_F(CameraSheetTest, ImportAndTimestampPagesReachTheCameraSheet)
{
    // The camera page the geotagging installs and the timestamp page the import installs come
    // from one table.
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup,
                                        [] { return new ZMCameraSheetViewController; });
    ZMImageImportSheetViewController::install();
    std::unique_ptr<ZMSheetViewController> camera(
        ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::CameraSetup));
    EXPECT_TRUE(dynamic_cast<ZMCameraSheetViewController *>(camera.get()));
    std::unique_ptr<ZMSheetViewController> timestamps(
        ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TimestampLoading));
    EXPECT_TRUE(ZMGeotagSheetFactory::timestampLoadingSheet(timestamps.get()));
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::TimestampLoading, {});
    ZMImportSheetFactory::setImageImportSheetMaker({});
}

TEST_F(CameraSheetTest, DroppedPhotosAreOfferedWithoutReachingTheProject)
{
    const QString folder = zmtest::testDataPath(QStringLiteral("photos"));
    const QString canon = folder + QStringLiteral("/Canon.jpg");
    const QString nikon = folder + QStringLiteral("/Nikon.jpg");
    // The project already has the Canon photo.
    Error error;
    Image *known = ZMImageImportSheetViewController::createImageWithProperties(
        ZMImageImportSheetViewController::propertiesWithPath(canon), project.context(), &error);
    ASSERT_TRUE(known) << error.description().toStdString();
    known->setDateTimeString(QStringLiteral("2024:06:01 14:00:00"));
    Image *a = recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2024:06:01 14:01:35"));
    auto *page = new ZMCameraSheetViewController;
    page->setTimeMatchImages({a});
    show(page);
    const int projectPhotos = int(vk_fetchAllInManagedObjectContext<Image>(project.context()).size());

    // Folders and files that are no photos are refused before the drop.
    QMimeData refused;
    refused.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(zmtest::testDataPath(QStringLiteral("README.md"))),
                     QUrl(QStringLiteral("https://example.com/a.jpg"))});
    EXPECT_TRUE(ZMCameraSheetDropView::acceptablePaths(&refused).isEmpty());
    EXPECT_FALSE(page->cameraSheetDropView(page->dropView(), {folder}));

    // A file the project has: its photo (the sheet's copy), not a new one.
    ASSERT_TRUE(page->cameraSheetDropView(page->dropView(), {canon}));
    EXPECT_EQ(known->objectID(), page->selectedImage()->objectID());
    EXPECT_EQ(page->localManagedObjectContext(), page->selectedImage()->managedObjectContext());
    // A new file: a photo of the scratch context, listed and selected, its recorded time read.
    ASSERT_TRUE(page->cameraSheetDropView(page->dropView(), {nikon}));
    Image *dropped = page->selectedImage();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(page->scratchManagedObjectContext(), dropped->managedObjectContext());
    EXPECT_EQ(3, page->listedImages().size());
    EXPECT_TRUE(waitFor([&] { return !dropped->dateTimeString().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !page->photoImageView()->pixmap().isNull(); }));
    saveScreenshot(page->window(), QStringLiteral("camera-setup-sheet-dropped"));

    // OK keeps the dropped photo out of the project.
    page->okSheet();
    ASSERT_TRUE(project.waitForEnd());
    EXPECT_EQ(projectPhotos, int(vk_fetchAllInManagedObjectContext<Image>(project.context()).size()));
}

TEST_F(CameraSheetTest, TrackLogsImportedFromTheSheetReachItAndItsCancel)
{
    Camera::cameraInContext(project.context())->setIsSetUpValue(true);
    recordedPhoto(QStringLiteral("a.jpg"), QStringLiteral("2019:01:20 12:00:00"));
    auto *page = new ZMCameraSheetViewController;
    show(page);
    const auto shownPages = [this] {
        QList<ZMSheetViewController *> pages;
        for (QDialog *dialog : project.window.findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
            if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                if (dialog->isVisible() && sheet->topSheetViewController())
                    pages << sheet->topSheetViewController();
        return pages;
    };

    // The track import started from the sheet runs in a sheet of its own on the same window.
    auto *gpx = new ZMGPXImportSheetViewController;
    gpx->setGpxPaths({zmtest::testDataPath(QStringLiteral("tracks/garminconnect.gpx"))});
    bool imported = false;
    auto *import = new ZMNavigationSheetController(project.sheetContext(), gpx);
    import->beginSheetWithCompletionHandler([&imported](ZMSheetController *, int) { imported = true; });
    ASSERT_TRUE(waitFor([&] { return imported; }, 30000));
    settle(100);

    // The logs' value keys went to the camera sheet, which stays the only sheet; its map draws the log.
    ASSERT_TRUE(page->followupTrackValueKeys());
    EXPECT_TRUE(page->followupTrackValueKeys()->contains(QStringLiteral("altitude")));
    EXPECT_EQ(project.context()->fetch<TrackLog>(FetchRequest(TrackLog::entityName())).size(), 1);
    EXPECT_EQ(shownPages(), QList<ZMSheetViewController *>{page});

    // Cancel goes on as the import would have: the project's geocoding is not set up, so its
    // settings come next, offering the logs' values.
    page->cancel();
    ASSERT_TRUE(project.waitForEnd());
    ASSERT_TRUE(waitFor([&] { return !shownPages().isEmpty(); }));
    auto *settings = dynamic_cast<ZMTrackGeocodeSheetViewController *>(shownPages().value(0));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isSetUpMode());
    settings->okSheet();
    EXPECT_TRUE(waitFor([&] { return shownPages().isEmpty(); }));
}

namespace {

// The camera set-up sheet shown on the project window, or nullptr.
ZMCameraSheetViewController *cameraSheetOn(ZMMainWindowController &controller)
{
    for (QDialog *dialog : controller.window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
        if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
            if (auto *page = dynamic_cast<ZMCameraSheetViewController *>(sheet->topSheetViewController()))
                return page;
    return nullptr;
}

} // namespace

TEST(ZMGeotagSheets, ThePhotoBadgesCameraSetupOpensTheSheetOnItsProjectsWindow)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    auto *photo = document.managedObjectContext()->insert<Image>();
    photo->setName(QStringLiteral("a.jpg"));
    document.managedObjectContext()->processPendingChanges();
    ZMMainWindowController controller(&document);
    controller.showWindow();
    settle(50);
    const auto cameraSheet = [&controller] { return cameraSheetOn(controller); };
    // "Open Camera Setup" sends the window's camera set-up action by name (the popover closes
    // and deletes itself).
    QPointer<ZMImageTimeZoneBadgePopoverViewController> popover = new ZMImageTimeZoneBadgePopoverViewController(&document, photo, {});
    popover->cameraSetupAction();
    ASSERT_TRUE(waitFor([&] { return cameraSheet() && cameraSheet()->isVisible(); }));
    cameraSheet()->cancel();
    EXPECT_TRUE(waitFor([&] { return !cameraSheet() && !popover; }));
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}

TEST(ZMGeotagSheets, ATimePickedOnATrackOpensTheCameraSheetOnTheOneSelectedPhoto)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMMainWindowController::installAsMatchTimeHandler();
    ZMDocument document;
    ASSERT_TRUE(document.initWithType(ZMDocument::TypeIdentifier));
    auto *a = document.managedObjectContext()->insert<Image>();
    a->setName(QStringLiteral("a.jpg"));
    a->setDateTimeString(QStringLiteral("2024:06:01 14:01:35"));
    auto *b = document.managedObjectContext()->insert<Image>();
    b->setName(QStringLiteral("b.jpg"));
    document.managedObjectContext()->processPendingChanges();
    ZMMainWindowController controller(&document);
    if (!controller.imagesArrayController()->managedObjectContext())
        controller.imagesArrayController()->setManagedObjectContext(document.managedObjectContext());
    controller.setDisplayTimeZone(vk_timeZoneWithName(QStringLiteral("Europe/Berlin")));
    controller.showWindow();
    settle(50);
    const auto cameraSheet = [&controller] { return cameraSheetOn(controller); };
    // The track-point callout's time (seconds since 2001) reaches the window through the map pane.
    const QDateTime picked(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const double interval = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(picked);
    ZMMapViewController *pane = controller.mainViewController()->mapViewController();

    controller.imagesArrayController()->setSelectedObjects({a, b});
    pane->matchToTrackTimeInterval(nullptr, interval);
    settle(50);
    EXPECT_FALSE(cameraSheet()) << "two photos selected";

    controller.imagesArrayController()->setSelectedObjects({a});
    ASSERT_TRUE(pane->canMatchImageToTrackTimeInterval());
    pane->matchToTrackTimeInterval(nullptr, interval);
    ASSERT_TRUE(waitFor([&] { return cameraSheet() && cameraSheet()->isVisible(); }));
    ZMCameraSheetViewController *page = cameraSheet();
    ASSERT_EQ(page->listedImages().size(), 1);
    EXPECT_EQ(page->listedImages().first()->name(), QStringLiteral("a.jpg"));
    // The picked time is the photo's time in the window's zone; the camera follows from it.
    EXPECT_EQ(page->photoTimeZone().name(), QStringLiteral("Europe/Berlin"));
    EXPECT_EQ(page->photoDate(), picked);
    EXPECT_EQ(page->cameraTimeZone().name(), QStringLiteral("Etc/GMT-2"));
    page->cancel();
    EXPECT_TRUE(waitFor([&] { return !cameraSheet(); }));
    ZMImagesViewController::setMatchTimeHandler({});
    ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup, {});
}
