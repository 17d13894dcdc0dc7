#include "earth/ZMEarthSheetMakers.h"

#include "earth/ZMGoogleEarthExportSheetViewController.h"
#include "shell/ZMFeatureSheetFactory.h"

void ZMEarthSheetMakers::install()
{
    ZMFeatureSheetFactory::setSheetMaker("googleEarthExportAction", [](ZMMainWindowController *) -> ZMSheetViewController * {
        return new ZMGoogleEarthExportSheetViewController;
    });
}
