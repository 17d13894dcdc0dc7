#include "earth/ZMEarthSheetMakers.h"

#include "earth/ZMGeocodingWindowController.h"
#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "shell/ZMFeatureSheetFactory.h"

void ZMEarthSheetMakers::install()
{
    ZMFeatureSheetFactory::setSheetMaker("googleEarthExportAction", [](ZMMainWindowController *) -> ZMSheetViewController * {
        return new ZMGoogleEarthExportSheetViewController;
    });
    // The geocoding panel is a window of its own, not a sheet: the maker shows it for the project
    // window and makes no page.
    ZMFeatureSheetFactory::setSheetMaker("earthGeocodeAction", [](ZMMainWindowController *windowController) -> ZMSheetViewController * {
        ZMGeocodingWindowController *controller = ZMGeocodingWindowController::shared();
        controller->setMainWindowController(windowController);
        controller->showWindow();
        return nullptr;
    });
}
