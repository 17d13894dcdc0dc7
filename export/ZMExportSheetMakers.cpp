#include "export/ZMExportSheetMakers.h"

#include "export/ZMMetadataExportSheetViewController.h"
#include "shell/ZMFeatureSheetFactory.h"

void ZMExportSheetMakers::install()
{
    ZMFeatureSheetFactory::setSheetMaker("exifExportAction", [](ZMMainWindowController *) -> ZMSheetViewController * {
        return new ZMMetadataExportSheetViewController;
    });
}
