// Program entry of Zemlograf.
#include "earth/ZMEarthSheetMakers.h"
#include "export/ZMExportSheetMakers.h"
#include "export/ZMInPlaceWrite.h"
#include "import/ZMImageImportSheetViewController.h"
#include "library/PhotosApplication.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "media/ZMImageCaptureWindowController.h"
#include "model/ZMLegacyLibraryMasters.h"
#include "model/ZMMigrationPolicies.h"
#include "photos/ImagePreviewImage.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesPreferencesViewController.h"
#include "geotag/ZMGeotagSheets.h"
#include "places/ZMGeocodingServicesPreferencesViewController.h"
#include "places/ZMReverseGeocodingSupport.h"
#include "platform/ConsoleLog.h"
#include "shell/ZMApplication.h"
#include "shell/ZMApplicationDelegate.h"
#include "shell/ZMDocumentController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMPreferencesPaneRegistry.h"
#include "shell/ZMSingleInstance.h"
#include "shell/ZMUserDefaults.h"
#include "tracks/ZMSupplementalLogSheetViewController.h"
#include "tracks/ZMTrackImportSheetViewController.h"

#include <QDebug>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>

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

    // One program per user: a later launch hands its files and links to the running one before it
    // opens any window, says what went wrong and ends.
    const QStringList items = ZMSingleInstance::itemsFromArguments(ZMApplication::arguments().mid(1));
    ZMSingleInstance singleInstance;
    QString instanceProblem;
    if (!singleInstance.tryLock(&instanceProblem)) {
        const ZMSingleInstance::Answer answer = singleInstance.sendToRunningInstance(items);
        if (answer.error == 0)
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(answer.message.isEmpty() ? QStringLiteral("Error %1").arg(answer.error) : answer.message));
        return 1;
    }
    if (!instanceProblem.isEmpty())
        qWarning().noquote() << QStringLiteral("Running on its own: %1").arg(instanceProblem);

    // Named value transformers (the delegate's class set-up), then the factory settings before
    // the first setting is read.
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();

    // Photos whose in-place write the end of the last run cut short get their original back before
    // anything reads them (only this instance writes photos).
    ZMInPlaceWrite::recoverInterruptedWrites();

    ZMMainWindowController::installAsDocumentWindowFactory();
    // Sheet makers of the features.
    ZMTrackImportSheetViewController::installAsTrackImportSheet();
    ZMSupplementalLogSheetViewController::installSheetMakers();
    ZMExportSheetMakers::install();
    ZMEarthSheetMakers::install();
    ZMImageImportSheetViewController::install();
    ImagePreviewImage::install();
    ZMGeotagSheets::install();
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
    ZMApplicationDelegate delegate;

    delegate.setSingleInstance(&singleInstance);
    delegate.applicationWillFinishLaunching();
    // Project files named on the command line open before the launch completes, so no untitled
    // project is added beside them; its links are handled once it has. Options are left to Qt.
    QStringList paths;
    QStringList links;
    for (const QString &item : items)
        (ZMSingleInstance::isURL(item) ? links : paths) << item;
    delegate.documentController()->openDocuments(paths);
    QTimer::singleShot(0, &delegate, [&delegate, links] {
        delegate.applicationDidFinishLaunching();
        if (links.isEmpty())
            return;
        const ZMSingleInstance::Answer answer = delegate.handleOpenRequest(links);
        if (answer.error != 0)
            qWarning().noquote() << answer.message;
    });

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
