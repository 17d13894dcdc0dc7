#include "app/ZMFeatureWiring.h"

#include "app/ZMAdvancedPreferencesViewController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMGeneralPreferencesViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMToolbarPreferencesViewController.h"
#include "earth/ZMEarthSheetMakers.h"
#include "export/ZMExportSheetMakers.h"
#include "geotag/ZMGeotagSheets.h"
#include "imaging/ImagePreviewImage.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/ZMImageImportSheetViewController.h"
#include "library/PhotoLibraryManager.h"
#include "library/PhotosApplication.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/ZMLegacyLibraryMasters.h"
#include "model/ZMMigrationPolicies.h"
#include "platform/MainThread.h"
#include "photos/ZMImagesViewController.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesPreferencesViewController.h"
#include "places/ZMPlacesWindowController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "tracks/ZMTrackImportSheetViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMPreferencesPaneRegistry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace ZMFeatureWiring {

void install()
{
    ZMMainWindowController::installAsDocumentWindowFactory();
    // Sheet makers of the features.
    ZMTrackImportSheetViewController::installAsTrackImportSheet();
    ZMSupplementalLogSheetViewController::installSheetMakers();
    ZMExportSheetMakers::install();
    ZMEarthSheetMakers::install();
    ZMImageImportSheetViewController::install();
    // Photos dragged from the media browser reach the photo list as media-browser objects.
    ZMImagesViewController::setMediaBrowserReader(&zemlografMediaBrowserObjects);
    ImagePreviewImage::install();
    ZMGeotagSheets::install();
    installTrackGeocodeSetup();
    // The camera window's controller starts looking for cameras 0.3 s into the launch (its window
    // waits until it is asked for).
    ZMApplicationDelegate::setLaunchHook(ZMApplicationDelegate::LaunchHook::CreateImageCaptureWindow,
                                         [](ZMApplicationDelegate *) { ZMImageCaptureWindowController::sharedImageCaptureWindowController(); });
    // Older projects name photos inside iPhoto and Aperture libraries: their migration finds the
    // master files there.
    ImageMigrationPolicy::setMasterLookup([](const QString &path) { return ZMLegacyLibraryMasters().masterForPath(path); });
    // The photo list and the map match a photo's time to a track time through the window.
    ZMMainWindowController::installAsMatchTimeHandler();
    ZMReverseGeocoding::install();
    // The photo list imports the Photos application's selection.
    installPhotosSelectionReader();
    // The photo library's alerts (its settings cannot be read) as a message box on the main thread.
    PhotoLibraryManager::setAlertPresenter([](const QString &message, const QString &informative) {
        MainThread::post([message, informative] {
            if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
                return;
            QMessageBox box(QMessageBox::Critical, message, message, QMessageBox::NoButton, nullptr);
            box.setInformativeText(informative);
            box.addButton(QCoreApplication::translate("PhotoLibraryManager", "Continue"), QMessageBox::AcceptRole);
            box.exec();
        });
    });

    // Panes of the preferences window: one registration each (ZMPreferencesPaneRegistry).
    addApplicationPreferencePanes();
    ZMExportSheetMakers::installPreferencesPanes();
    ZMPlacesPreferencesViewController::registerPane();
    ZMGeocodingServicesPreferencesViewController::registerPane();
    // The saved places in the map pane, the map search and the photo and waypoint lists.
    installPlacesHooks();

    // Map providers enter the map pane's registry here (a static registrar could be dropped by
    // the linker).
    ZMAppleMapProviderViewController::registerProviderClass();
}

void installTrackGeocodeSetup()
{
    ZMMainWindowController::setTrackGeocodeSetupPresenter([](ZMMainWindowController *controller, QSet<QString> valueKeys) {
        if (!controller)
            return;
        ZMSheetViewController *page = ZMGeotagSheetFactory::makeSheet(ZMGeotagSheetFactory::Sheet::TrackGeocode);
        if (ZMTrackGeocodeSheet *settings = ZMGeotagSheetFactory::trackGeocodeSheet(page))
            settings->setTrackValueKeys(valueKeys);
        controller->beginSheet(page);
    });
}

void installPlacesHooks()
{
    ZMPlacesHooks::install();
    ZMImagesViewController::setPlaceFromImageHandler(
        [](Image *image) { ZMPlacesWindowController::sharedPlacesWindowController()->createPlaceFromImage(image); });
    ZMWayPointsViewController::setPlaceFromWayPointHandler([](WayPoint *wayPoint) {
        ZMPlacesWindowController::sharedPlacesWindowController()->createPlaceFromPlacemark(wayPoint);
    });
}

void installPhotosSelectionReader()
{
    ZMImagesViewController::setPhotosSelectionReader([] {
        const PhotosApplication application;
        ZMImagesViewController::PhotosSelection answer;
        if (const std::optional<QList<PhotosMediaItem>> selection = application.selection()) {
            QVariantList items;
            for (const PhotosMediaItem &item : *selection)
                items << item.specifier();
            answer.items = items;
        } else {
            answer.errorCode = application.lastError().code();
        }
        if (answer.items.value_or(QVariantList()).isEmpty())
            answer.applicationName = application.name();
        return answer;
    });
}

void addApplicationPreferencePanes()
{
    ZMPreferencesPaneRegistry::add(ZMGeneralPreferencesViewController::PanelPath,
                                   QCoreApplication::translate("Preferences", "General"),
                                   QStringLiteral(":/preferences/general.svg"),
                                   [] { return new ZMGeneralPreferencesViewController; }, 10);
    ZMPreferencesPaneRegistry::add(ZMToolbarPreferencesViewController::PanelPath,
                                   QCoreApplication::translate("Preferences", "Toolbar"),
                                   QStringLiteral(":/preferences/toolbar.svg"),
                                   [] { return new ZMToolbarPreferencesViewController; }, 80);
    ZMPreferencesPaneRegistry::add(ZMAdvancedPreferencesViewController::PanelPath,
                                   QCoreApplication::translate("Preferences", "Advanced"),
                                   QStringLiteral(":/preferences/advanced.svg"),
                                   [] { return new ZMAdvancedPreferencesViewController; }, 90);
}

} // namespace ZMFeatureWiring
