#pragma once
// How the photo import and timestamp pages reach the geotagging pages that may follow them
// (camera set-up, the geocoding worker, the track-geocoding settings) without knowing their
// classes: the makers of ZMGeotagSheetFactory under the names these callers use. While a maker is
// missing, the chain goes on as if that page were not wanted (the import goes on to the
// timestamps, the timestamps end the sheet).
//
// A maker returns a new page (the caller owns it until it is pushed or begun); the page's class
// also implements the matching interface of ZMGeotagSheetFactory.h. A page that does not is
// deleted.

#include "ui/ZMGeotagSheetFactory.h"

class ZMGeotagFollowupSheets
{
public:
    using SheetMaker = ZMGeotagSheetFactory::SheetMaker;

    // An empty maker uninstalls.
    static void setCameraSetupSheetMaker(SheetMaker maker);
    static void setImageGeocodingSheetMaker(SheetMaker maker);
    static void setTrackGeocodeSheetMaker(SheetMaker maker);

    // A new page, or nullptr when no maker is installed or the page lacks the interface.
    static ZMSheetViewController *makeCameraSetupSheet();
    static ZMSheetViewController *makeImageGeocodingSheet();
    static ZMSheetViewController *makeTrackGeocodeSheet();
};
