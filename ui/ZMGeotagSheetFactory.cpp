/*
 * Maps each geotagging sheet to a text key and keeps its maker in ZMFeatureSheetFactory under that
 * key; no state is held here. Installing wraps the maker in one that checks each page it makes,
 * and makeSheet later runs that wrapper. A caller then asks one of the cast functions for the
 * interface through which it configures the page.
 */
#include "ui/ZMGeotagSheetFactory.h"

#include "ui/ZMFeatureSheetFactory.h"
#include "ui/ZMSheetViewController.h"

namespace {

using Sheet = ZMGeotagSheetFactory::Sheet;

// The key of each sheet in the window's table of makers: the window command that opens it, or a
// name of its own for the pages that only follow others.
QByteArray keyOfSheet(Sheet sheet)
{
    switch (sheet) {
    case Sheet::CameraSetup:
        return "cameraSetupAction";
    case Sheet::TrackGeocode:
        return "trackLogGeocodeAction";
    case Sheet::ImageGeocoding:
        return "imageGeocodingSheet";
    case Sheet::GapFill:
        return "gapFillGeocodeAction";
    case Sheet::GreatCircle:
        return "greatCircleGeocodeAction";
    case Sheet::AltitudeLookup:
        return "altitudeLookupAction";
    case Sheet::TimestampLoading:
        return "timestampLoadingSheet";
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn about
    // a sheet missing above.
    return {};
}

// Whether `page` has the interface its callers configure it through.
bool hasInterface(Sheet sheet, ZMSheetViewController *page)
{
    switch (sheet) {
    case Sheet::CameraSetup:
        return dynamic_cast<ZMCameraSetupSheet *>(page) != nullptr;
    case Sheet::TrackGeocode:
        return dynamic_cast<ZMTrackGeocodeSheet *>(page) != nullptr;
    case Sheet::ImageGeocoding:
        // The track import begins the run as it is, without configuring it.
        return true;
    case Sheet::TimestampLoading:
        return dynamic_cast<ZMTimestampLoadingSheet *>(page) != nullptr;
    case Sheet::GapFill:
    case Sheet::GreatCircle:
    case Sheet::AltitudeLookup:
        return true;
    }
    return false;
}

} // namespace

void ZMGeotagSheetFactory::setSheetMaker(Sheet sheet, SheetMaker maker)
{
    ZMFeatureSheetFactory::SheetMaker windowMaker;
    // An empty maker must stay empty: wrapped in the lambda it would count as installed, and
    // calling it would throw std::bad_function_call.
    if (maker)
        windowMaker = [sheet, maker = std::move(maker)](ZMProjectWindow *) -> ZMSheetViewController * {
            ZMSheetViewController *page = maker();
            // The check runs as a page is made, not at installation. A TrackGeocode maker whose
            // page lacks ZMTrackGeocodeSheet thus still installs, and makeSheet returns nullptr,
            // so callers test the result even after hasSheetMaker said true. A null page skips the
            // interface check.
            return ZMFeatureSheetFactory::keepPageIf(page, !page || hasInterface(sheet, page));
        };
    ZMFeatureSheetFactory::setSheetMaker(keyOfSheet(sheet), std::move(windowMaker));
}

bool ZMGeotagSheetFactory::hasSheetMaker(Sheet sheet)
{
    return ZMFeatureSheetFactory::hasSheetMaker(keyOfSheet(sheet));
}

ZMSheetViewController *ZMGeotagSheetFactory::makeSheet(Sheet sheet)
{
    // No window is passed, which the wrapper from setSheetMaker ignores anyway.
    return ZMFeatureSheetFactory::makeSheet(keyOfSheet(sheet), nullptr);
}

bool ZMGeotagSheetFactory::sheetForAction(const QByteArray &action, Sheet *sheet)
{
    // The two sheets without a window command are left out, so "imageGeocodingSheet" gives false
    // although it is a key; `*sheet` is then left unchanged.
    for (Sheet candidate : {Sheet::CameraSetup, Sheet::TrackGeocode, Sheet::GapFill, Sheet::GreatCircle, Sheet::AltitudeLookup}) {
        if (keyOfSheet(candidate) == action) {
            if (sheet)
                *sheet = candidate;
            return true;
        }
    }
    return false;
}

ZMCameraSetupSheet *ZMGeotagSheetFactory::cameraSetupSheet(ZMSheetViewController *page)
{
    // The interface is no base of ZMSheetViewController, so this is a cross-cast that needs the
    // page's class to derive publicly from both; a null page gives null.
    return dynamic_cast<ZMCameraSetupSheet *>(page);
}

ZMTrackGeocodeSheet *ZMGeotagSheetFactory::trackGeocodeSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTrackGeocodeSheet *>(page);
}

ZMImageGeocodingSheet *ZMGeotagSheetFactory::imageGeocodingSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMImageGeocodingSheet *>(page);
}

ZMTimestampLoadingSheet *ZMGeotagSheetFactory::timestampLoadingSheet(ZMSheetViewController *page)
{
    return dynamic_cast<ZMTimestampLoadingSheet *>(page);
}

ZMSheetViewController *ZMGeotagSheetFactory::makeImageGeocodingSheet()
{
    return makeSheet(Sheet::ImageGeocoding);
}
