#include "shell/ZMGeotagSheetFactory.h"

#include "shell/ZMSheetViewController.h"

namespace {

ZMGeotagSheetFactory::SheetMaker &trackGeocodeMaker()
{
    static ZMGeotagSheetFactory::SheetMaker maker;
    return maker;
}

ZMGeotagSheetFactory::SheetMaker &imageGeocodingMaker()
{
    static ZMGeotagSheetFactory::SheetMaker maker;
    return maker;
}

} // namespace

void ZMGeotagSheetFactory::setTrackGeocodeSheetMaker(SheetMaker maker) { trackGeocodeMaker() = std::move(maker); }
void ZMGeotagSheetFactory::setImageGeocodingSheetMaker(SheetMaker maker) { imageGeocodingMaker() = std::move(maker); }
bool ZMGeotagSheetFactory::hasTrackGeocodeSheetMaker() { return bool(trackGeocodeMaker()); }
bool ZMGeotagSheetFactory::hasImageGeocodingSheetMaker() { return bool(imageGeocodingMaker()); }

ZMSheetViewController *ZMGeotagSheetFactory::makeTrackGeocodeSheet()
{
    return ZMImportSheetFactory::makeCheckedPage<ZMTrackGeocodeSheet>(trackGeocodeMaker());
}

ZMSheetViewController *ZMGeotagSheetFactory::makeImageGeocodingSheet()
{
    return ZMImportSheetFactory::makeCheckedPage<ZMSheetViewController>(imageGeocodingMaker());
}

ZMTrackGeocodeSheet *ZMGeotagSheetFactory::trackGeocodeSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackGeocodeSheet *>(page);
}

ZMCameraSetupSheet *ZMGeotagSheetFactory::cameraSetupSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMCameraSetupSheet *>(page);
}
