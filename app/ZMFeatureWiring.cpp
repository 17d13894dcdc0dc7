#include "app/ZMFeatureWiring.h"

#include "app/ZMAdvancedPreferencesViewController.h"
#include "app/ZMApplicationDelegate.h"
#include "app/ZMGeneralPreferencesViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMToolbarPreferencesViewController.h"
#include "earth/ZMEarthSheetMakers.h"
#include "export/ZMExportSheetMakers.h"
#include "geotag/ZMGeotagSheets.h"
#include "geotag/ZMTypedPhotoTimes.h"
#include "imaging/ImagePreviewImage.h"
#include "import/MediaBrowserPasteboardReaders.h"
#include "import/ZMImageImportSheetViewController.h"
#include "library/PhotoLibraryManager.h"
#include "library/PhotosApplication.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/Place.h"
#include "model/ZMDocument.h"
#include "model/ZMLegacyLibraryMasters.h"
#include "model/ZMMigrationPolicies.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorAutocompletionHelper.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesManager.h"
#include "places/ZMPlacesPreferencesViewController.h"
#include "places/ZMPlacesWindowController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/MainThread.h"
#include "platform/store/ManagedObjectContext.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "tracks/ZMTrackImportSheetViewController.h"
#include "tracks/ZMWayPointsViewController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMPreferencesPaneRegistry.h"
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

namespace ZMFeatureWiring {

// Seams of the floors below that the application leaves alone, on purpose:
// - VKAutomation::setPeer: no other application answers Apple events on this system.
// - ImagePreviewImage::setLightroomPyramidReader: Lightroom Classic does not exist on this
//   system; a photo whose preview pyramid can't be read shows its own file.
// - VKRGGeoNamesLocalService::setGeoNamesDatabasePath: the "geonamesLocal" service is neither
//   listed nor given a database by the application.
// - Image::setKeywordLookup, Image::setPreviewImagePathProvider (set by ImagePreviewImage),
//   ZMImagesViewController::setSchemeHandlerLookup/setUrlOpener, ZMInspectorViewController::
//   setPreviewLoader, PreviewPanel::setLoader, ZMMapOutsideServices::setKMLOpener,
//   ZMExportSavePanel::setChooser/setProposingChooser, ZMMetadataExportSheetViewController::
//   setPreviewQuestion/setFolderChooser, ZMAltitudeLookupSheetViewController::setLargeBatchQuestion,
//   ZMImageLibraryExportSheetViewController::setAlertPresenter, ZMReverseGeocoding::
//   setAlertPresenter/setServicesPaneOpener, ZMAppServices::setErrorPresenter, VolumeLocator::
//   setLsblkRunner, ZMInPlaceWrite::setRecordsFolder, the template managers' and ZMMigrationDocument's
//   setters and every "ForTesting" one: each has the program's own behaviour as its default and
//   is replaced only by tests.
void install()
{
    installErrorPresenters();
    ZMMainWindowController::installAsDocumentWindowFactory();
    // Sheet makers of the features.
    ZMTrackImportSheetViewController::installAsTrackImportSheet();
    ZMSupplementalLogSheetViewController::installSheetMakers();
    ZMExportSheetMakers::install();
    ZMEarthSheetMakers::install();
    ZMImageImportSheetViewController::install();
    // Photos dragged from the media browser reach the photo list as media-browser objects.
    ZMImagesViewController::setMediaBrowserReader(&zemlografMediaBrowserObjects);
    installPhotoListHooks();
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
        if (ZMTrackGeocodeSheet *settings = ZMGeotagSheetFactory::trackGeocodeSheet(page)) {
            settings->setTrackValueKeys(valueKeys);
            // Opening a project only sets up: OK stores the settings and ends the sheet.
            settings->setSkipAutomaticGeocoding(true);
        }
        controller->beginSheet(page);
    });
}

namespace {

// The window an error concerns: a widget's window, or the window of the project whose object
// context it is; nullptr (shown on its own) for anything else.
QWidget *windowConcerned(QObject *concerned)
{
    if (auto *widget = qobject_cast<QWidget *>(concerned))
        return widget->window();
    auto *context = qobject_cast<ManagedObjectContext *>(concerned);
    ZMAppServices *services = ZMAppServices::instance();
    if (!context || !services)
        return nullptr;
    for (ZMDocument *document : services->documents())
        if (document->managedObjectContext() == context)
            if (auto *controller = dynamic_cast<ZMMainWindowController *>(document->mainWindowController()))
                return controller->window();
    return nullptr;
}

// True while a message box with this text is up (a tool looked up for every photo would stack
// one alert per photo).
bool isShowingMessage(const QString &text)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text() == text)
            return true;
    return false;
}

} // namespace

void installErrorPresenters()
{
    // Any thread: shown from the main thread's event loop, so an error met while the program
    // starts is shown once the application runs (and is logged by the delegate first).
    setZemlografErrorPresenter([](const Error &error, QObject *concerned) {
        QPointer<QObject> subject(concerned);
        MainThread::post([error, subject] { ZMAppServices::presentError(error, windowConcerned(subject)); });
    });
    // Called on the main thread, queued by the failed lookup.
    setMissingToolPresenter([](const QString &message, const QString &informativeText) {
        if (isShowingMessage(message))
            return;
        ZMAppServices::presentError(Error(ZMToolRunnerErrorDomain, ZMToolRunnerToolNotFound, message, informativeText));
    });
}

void installPhotoListHooks()
{
    ZMImagesViewController::setTimeZoneOverrideHandler(&ZMTypedPhotoTimes::switchTimeZoneOverride);
    ZMInspectorAutocompletionHelper::setPlaceValuesProvider([](const QString &prefix, const QString &attribute, int maxCount) {
        QStringList values;
        if (const std::optional<QList<Place *>> places =
                ZMPlacesManager::sharedPlacesManager()->placesWithPrefix(prefix, attribute, false, maxCount))
            for (Place *place : *places)
                values << place->value(attribute).toString();
        return values;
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
