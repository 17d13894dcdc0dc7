// Program entry of Zemlograf.
#include "earth/ZMEarthSheetMakers.h"
#include "export/ZMExportSheetMakers.h"
#include "import/ZMImageImportSheetViewController.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "model/ZMLegacyLibraryMasters.h"
#include "model/ZMMigrationPolicies.h"
#include "photos/ImagePreviewImage.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesPreferencesViewController.h"
#include "geotag/ZMGeotagSheets.h"
#include "platform/ConsoleLog.h"
#include "shell/ZMApplication.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMPreferencesPaneRegistry.h"
#include "shell/ZMUserDefaults.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "tracks/ZMTrackImportSheetViewController.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <csignal>

int main(int argc, char **argv)
{
    // A tool that quits early must not take the program down with it.
    std::signal(SIGPIPE, SIG_IGN);
    // The run's messages are kept for feedback attachments.
    ConsoleLog::install();

    ZMApplication app(argc, argv);
    ZMApplication::setApplicationName(QStringLiteral("Zemlograf"));
    ZMApplication::setOrganizationName(QStringLiteral("Varnok"));
    ZMApplication::setApplicationVersion(QStringLiteral(ZM_VERSION));

    // Named value transformers (the delegate's class set-up), then the factory settings before
    // the first setting is read.
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();

    ZMMainWindowController::installAsDocumentWindowFactory();
    // Sheet makers of the features.
    ZMTrackImportSheetViewController::installAsTrackImportSheet();
    ZMSupplementalLogSheetViewController::installSheetMakers();
    ZMExportSheetMakers::install();
    ZMEarthSheetMakers::install();
    ZMImageImportSheetViewController::install();
    ImagePreviewImage::install();
    ZMGeotagSheets::install();
    // Older projects name photos inside iPhoto and Aperture libraries: their migration finds the
    // master files there.
    ImageMigrationPolicy::setMasterLookup([](const QString &path) { return ZMLegacyLibraryMasters().masterForPath(path); });
    // The photo list and the map match a photo's time to a track time through the window.
    ZMImagesViewController::setMatchTimeHandler([](ZMMainWindowController *controller, const QDateTime &date) {
        if (controller)
            controller->matchImageTimeToTrackTime(date);
    });

    // Panes of the preferences window: one registration each (ZMPreferencesPaneRegistry).
    ZMPreferencesPaneRegistry::addShellPanes();
    ZMExportSheetMakers::installPreferencesPanes();
    ZMPlacesPreferencesViewController::registerPane();
    // The saved places in the map pane, the map search and the photo and waypoint lists.
    ZMPlacesHooks::install();

    // Map providers enter the map pane's registry here (a static registrar could be dropped by
    // the linker).
    ZMAppleMapProviderViewController::registerProviderClass();
    ZMApplicationDelegate delegate;

    delegate.applicationWillFinishLaunching();
    // Project files named on the command line open before the launch completes, so no untitled
    // project is added beside them. Options are left to Qt.
    QStringList paths = ZMApplication::arguments().mid(1);
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const QString &argument) { return argument.startsWith(QLatin1Char('-')); }),
                paths.end());
    delegate.documentController()->openDocuments(paths);
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });

    const int status = ZMApplication::exec();
    delegate.applicationWillTerminate();
    // Projects still open (the last window closed, or the session ended) go before the
    // application object does, so each removes its private files.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete delegate.documentController();
    // Parked map providers go before the application object.
    ZMMapProviderViewController::emptyReuseStacks();
    return status;
}
