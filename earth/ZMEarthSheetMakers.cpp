/*
 * Connects the Google Earth features to the rest of the program by registering callbacks under
 * action names and filling the hooks of the export sheet. Nothing is built at install time: pages,
 * the geocoding panel and the Dropbox client are fetched when a callback runs. The Dropbox hooks
 * look the client up anew on each call, so they hold no pointer that could go stale.
 */
#include "earth/ZMEarthSheetMakers.h"

#include "earth/ZMDropboxClient.h"
#include "earth/ZMGeocodingWindowController.h"
#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxExportSheetViewController.h"
#include "earth/ZMImageKeyholeDropboxNameSheetController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMFeatureSheetFactory.h"

#include <QDesktopServices>

namespace {

// Setup is requested before every lookup; without an application instance the result is whatever
// client is already shared, possibly none, so callers test for null.
ZMDropboxClient *dropboxClient()
{
    if (ZMAppServices *app = ZMAppServices::instance())
        app->setupDropboxClient();
    return ZMDropboxClient::shared();
}

} // namespace

void ZMEarthSheetMakers::install()
{
    ZMFeatureSheetFactory::setSheetMaker("googleEarthExportAction", [](ZMProjectWindow *) -> ZMSheetViewController * {
        return new ZMGoogleEarthExportSheetViewController;
    });
    // The geocoding panel is a window of its own, not a sheet: the maker shows it for the project
    // window and makes no page.
    ZMFeatureSheetFactory::setSheetMaker("earthGeocodeAction", [](ZMProjectWindow *windowController) -> ZMSheetViewController * {
        // One panel serves all project windows, so it is pointed at the asking window before it is
        // shown.
        ZMGeocodingWindowController *controller = ZMGeocodingWindowController::shared();
        controller->setMainWindowController(windowController);
        controller->showWindow();
        return nullptr;
    });
    // The Dropbox destination of the export.
    ZMGoogleEarthExportSheetViewController::DropboxHooks dropbox;
    dropbox.isConfigured = [] { return dropboxClient() && dropboxClient()->isConfigured(); };
    dropbox.isSignedIn = [] { return dropboxClient() && dropboxClient()->authorizedClient(); };
    // Only opens the browser and returns before the sign-in is complete. Each call makes a new
    // state, so a redirect from an earlier attempt no longer matches.
    dropbox.link = [](QWidget *) {
        // The answer comes back through the URL handling of the sign-in redirect.
        if (ZMDropboxClient *client = dropboxClient(); client && client->isConfigured())
            QDesktopServices::openUrl(client->authorizationURL());
    };
    dropbox.unlink = [] {
        if (ZMDropboxClient *client = dropboxClient())
            client->unlink();
    };
    dropbox.makeWorker = []() -> ZMImageKeyholeExportSheetViewController * { return new ZMImageKeyholeDropboxExportSheetViewController; };
    // Expects a worker from makeWorker above; for another type the cast hands the page a null
    // controller.
    dropbox.namePage = [](ZMImageKeyholeExportSheetViewController *worker, const QString &caption) -> ZMSheetViewController * {
        auto *page = new ZMImageKeyholeDropboxNameSheetController;
        page->setKmlFolderName(caption);
        page->setExportSheetViewController(qobject_cast<ZMImageKeyholeDropboxExportSheetViewController *>(worker));
        return page;
    };
    ZMGoogleEarthExportSheetViewController::setDropboxHooks(dropbox);
}
