#include "shell/ZMFeatureWiring.h"

#include "earth/ZMEarthSheetMakers.h"
#include "export/ZMExportSheetMakers.h"
#include "geotag/ZMGeotagSheets.h"
#include "import/ZMImageImportSheetViewController.h"
#include "library/PhotosApplication.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/ZMLegacyLibraryMasters.h"
#include "model/ZMMigrationPolicies.h"
#include "photos/ImagePreviewImage.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesPreferencesViewController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMGeotagSheetFactory.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMPreferencesPaneRegistry.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "tracks/ZMTrackImportSheetViewController.h"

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
    PhotosApplication::installAsSelectionReader();

    // Panes of the preferences window: one registration each (ZMPreferencesPaneRegistry).
    ZMPreferencesPaneRegistry::addShellPanes();
    ZMExportSheetMakers::installPreferencesPanes();
    ZMPlacesPreferencesViewController::registerPane();
    ZMGeocodingServicesPreferencesViewController::registerPane();
    // The saved places in the map pane, the map search and the photo and waypoint lists.
    ZMPlacesHooks::install();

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

} // namespace ZMFeatureWiring
