/*
 * Registers, in one call, how each kind of geotagging sheet is created and what the altitude
 * lookup does when the user wants to add a user name. The makers only run later, when a sheet is
 * asked for through ZMGeotagSheetFactory, so install() has to come before the first such request.
 */
#include "geotag/ZMGeotagSheets.h"

#include "geotag/ZMAltitudeLookupSheetViewController.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMGapFillGeocodeSheetViewController.h"
#include "geotag/ZMGreatCircleGeocodeSheetViewController.h"
#include "geotag/ZMImageAltitudeLookupSheetViewController.h"
#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTimeZoneBadgePopovers.h"
#include "geotag/ZMTrackGeocodeSheetViewController.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMGeotagSheetFactory.h"

namespace ZMGeotagSheets {

void install()
{
    using Sheet = ZMGeotagSheetFactory::Sheet;
    // Each call of a maker builds a new sheet without a parent, so no state carries over through a
    // reused object.
    ZMGeotagSheetFactory::setSheetMaker(Sheet::TrackGeocode, [] { return new ZMTrackGeocodeSheetViewController; });
    ZMGeotagSheetFactory::setSheetMaker(Sheet::ImageGeocoding, [] { return new ZMImageGeocodingSheetViewController; });
    ZMGeotagSheetFactory::setSheetMaker(Sheet::CameraSetup, [] { return new ZMCameraSheetViewController; });
    ZMGeotagSheetFactory::setSheetMaker(Sheet::AltitudeLookup, [] { return new ZMAltitudeLookupSheetViewController; });
    ZMImageAltitudeLookupSheetViewController::setAddUsernameHandler([] {
        // The instance is looked up when the handler runs, not at installation; without one the
        // request does nothing.
        if (ZMAppServices *app = ZMAppServices::instance())
            app->showPreferencesPane(QStringLiteral("geocoding-services"));
    });
    ZMImageTimeZoneBadgePopoverViewController::install();
    ZMGeotagSheetFactory::setSheetMaker(Sheet::GapFill, [] { return new ZMGapFillGeocodeSheetViewController; });
    ZMGeotagSheetFactory::setSheetMaker(Sheet::GreatCircle, [] { return new ZMGreatCircleGeocodeSheetViewController; });
}

} // namespace ZMGeotagSheets
