/*
 * Passes each call on to ZMGeotagSheetFactory with a fixed Sheet value and keeps nothing itself,
 * so a maker set here is also the one that factory uses for the sheet.
 */
#include "ui/ZMGeotagFollowupSheets.h"

using Sheet = ZMGeotagSheetFactory::Sheet;

void ZMGeotagFollowupSheets::setCameraSetupSheetMaker(SheetMaker make)
{
    ZMGeotagSheetFactory::setSheetMaker(Sheet::CameraSetup, std::move(make));
}

void ZMGeotagFollowupSheets::setImageGeocodingSheetMaker(SheetMaker make)
{
    ZMGeotagSheetFactory::setSheetMaker(Sheet::ImageGeocoding, std::move(make));
}

void ZMGeotagFollowupSheets::setTrackGeocodeSheetMaker(SheetMaker make)
{
    ZMGeotagSheetFactory::setSheetMaker(Sheet::TrackGeocode, std::move(make));
}

ZMSheetViewController *ZMGeotagFollowupSheets::makeCameraSetupSheet()
{
    return ZMGeotagSheetFactory::makeSheet(Sheet::CameraSetup);
}

ZMSheetViewController *ZMGeotagFollowupSheets::makeImageGeocodingSheet()
{
    // The factory accepts any page for this sheet, so a caller that configures it must check
    // imageGeocodingSheet() for null.
    return ZMGeotagSheetFactory::makeSheet(Sheet::ImageGeocoding);
}

ZMSheetViewController *ZMGeotagFollowupSheets::makeTrackGeocodeSheet()
{
    return ZMGeotagSheetFactory::makeSheet(Sheet::TrackGeocode);
}
