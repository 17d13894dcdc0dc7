#pragma once
// How the track import reaches the geotagging sheets that follow it without knowing their
// classes. The geotagging feature installs a maker for each at start-up; while one is missing,
// the import simply has no such follow-up.
//
// A maker returns a new first page for a navigation sheet (the caller owns it until the sheet is
// begun); the page's class also implements the matching interface below, or it is deleted.

#include "shell/ZMImportSheetFactory.h"

#include <QSet>
#include <QString>

class ZMSheetViewController;

// The camera set-up sheet's page: when it is up while track logs are imported, it takes the
// value keys of the logs just loaded and goes on with the import flow itself when it closes.
class ZMCameraSetupSheet
{
public:
    virtual ~ZMCameraSetupSheet() = default;
    virtual void setFollowupTrackValueKeys(const QSet<QString> &valueKeys) = 0;
};

// The track-geocoding settings sheet's page.
class ZMTrackGeocodeSheet
{
public:
    virtual ~ZMTrackGeocodeSheet() = default;
    // The value keys present in the loaded track logs.
    virtual void setTrackValueKeys(const QSet<QString> &valueKeys) = 0;
};

class ZMGeotagSheetFactory
{
public:
    using SheetMaker = ZMImportSheetFactory::SheetMaker;

    // An empty maker uninstalls.
    static void setTrackGeocodeSheetMaker(SheetMaker maker);
    // The geocoding run over the project's photos; its page needs no interface.
    static void setImageGeocodingSheetMaker(SheetMaker maker);
    static bool hasTrackGeocodeSheetMaker();
    static bool hasImageGeocodingSheetMaker();

    // A new page, or nullptr when no maker is installed (or the page lacks its interface).
    static ZMSheetViewController *makeTrackGeocodeSheet();
    static ZMSheetViewController *makeImageGeocodingSheet();

    static ZMTrackGeocodeSheet *trackGeocodeSheet(ZMSheetViewController *page);
    static ZMCameraSetupSheet *cameraSetupSheet(ZMSheetViewController *page);
};
