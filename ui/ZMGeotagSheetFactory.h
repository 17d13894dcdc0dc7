#pragma once
// How the window, the imports and the timestamp sheet get the geotagging sheets without knowing
// their classes. The geotagging code installs a maker per sheet at start-up; while a maker is
// missing, the window's command for that sheet is disabled and the callers go on without it.
//
// A maker returns a new page for a navigation sheet (the caller owns it until the sheet is
// begun or the page is pushed). The pages that callers configure also implement the matching
// interface below; `cameraSetupSheet` and friends find it on any page (nullptr when the page is
// another one), so a track import can tell whether the sheet shown on a window is the camera
// set-up sheet.

#include "platform/store/ManagedObjectID.h"
#include "ui/ZMImportSheetFactory.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class Image;
class ZMSheetViewController;

// The camera set-up sheet's page.
class ZMCameraSetupSheet
{
public:
    virtual ~ZMCameraSetupSheet() = default;
    // Photos just imported: Cancel is disabled, and the timestamp sheet after OK works on exactly
    // these photos.
    virtual void setImages(const QList<Image *> &) {}
    // Photos to match to a time picked on a track.
    virtual void setTimeMatchImages(const QList<Image *> &) {}
    // Camera set-up info per photo ("dateTime", "totalOffsetSeconds", "timeZoneOffset",
    // "displayTimeZone"), keyed by the URI of the photo's object ID (ManagedObjectID::uriString).
    virtual void setCameraSetupInfos(const QHash<QString, QVariantMap> &) {}
    // Value keys of track logs just imported; handed on to the sheets that follow. A track import
    // that ends while this page is shown hands them over and opens no geocoding sheet itself.
    virtual void setFollowupTrackValueKeys(const QSet<QString> &keys) = 0;
    // After OK, the photos matched to a picked time are matched at their new time even where the
    // user placed their position (the timestamp sheet's images asked for); the others follow the
    // usual rule.
    virtual void setForceGeocoding(bool) {}
};

// The track-geocoding settings page.
class ZMTrackGeocodeSheet
{
public:
    virtual ~ZMTrackGeocodeSheet() = default;
    // Set-up mode: the page offers these track values (while the configuration is not set up),
    // Cancel is hidden and OK is always enabled.
    virtual void setTrackValueKeys(const QSet<QString> &keys) = 0;
    // OK only saves the settings; no automatic geocoding run follows.
    virtual void setSkipAutomaticGeocoding(bool) {}
};

// The geocoding worker page (matches photos to the track logs and waypoints).
class ZMImageGeocodingSheet
{
public:
    virtual ~ZMImageGeocodingSheet() = default;
    // The photos to geocode; an empty list geocodes none. A page never given photos geocodes
    // every photo of the project (when automatic geocoding is on).
    virtual void setImages(const QList<Image *> &images) = 0;
    // The user asked for the given photos to be matched (the track geocoding command): they are
    // geocoded even when automatic geocoding is off, and a position the user placed or the file
    // gave is replaced by the match (never taken away when nothing matches).
    virtual void setForceGeocoding(bool force) = 0;
    // Of the photos given, those the user asked for by name (the photo whose time was picked on a
    // track): their positions are replaced by the match as with force; the others follow the
    // usual rule (Image::matchingMayChangePosition).
    virtual void setImagesAskedFor(const QList<Image *> &) {}
    // The photos' times were just changed: each position the run moves or takes away is listed,
    // with the reason, in the sheet's error list.
    virtual void setReportsPositionChanges(bool) {}
};

// The timestamp loading page (recomputes the photos' timestamps, then the geocoding follow-ups);
// its maker is installed by the photo import. The camera set-up sheet pushes it after OK.
class ZMTimestampLoadingSheet
{
public:
    virtual ~ZMTimestampLoadingSheet() = default;
    // The photos to time (and match); an empty list times and matches none.
    virtual void setImages(const QList<Image *> &images) = 0;
    virtual void setFollowupTrackValueKeys(const QSet<QString> &keys) = 0;
    // Handed to the geocoding worker (ZMImageGeocodingSheet::setImagesAskedFor).
    virtual void setImagesAskedFor(const QList<Image *> &images) = 0;
    // When set, written to each photo's `overrideTimeZone` before its timestamp is recomputed.
    virtual void setOverrideTimeZone(std::optional<bool>) {}
};

class ZMGeotagSheetFactory
{
public:
    enum class Sheet {
        CameraSetup,     // window command "cameraSetupAction"
        TrackGeocode,    // "trackLogGeocodeAction"
        ImageGeocoding,  // the worker (no command of its own)
        GapFill,         // "gapFillGeocodeAction"
        GreatCircle,     // "greatCircleGeocodeAction"
        AltitudeLookup,  // "altitudeLookupAction"
        TimestampLoading, // installed by the photo import
    };
    using SheetMaker = std::function<ZMSheetViewController *()>;

    // An empty maker uninstalls.
    static void setSheetMaker(Sheet sheet, SheetMaker maker);
    static bool hasSheetMaker(Sheet sheet);
    // A new page, or nullptr when no maker is installed (or a configurable page lacks its
    // interface: it is deleted).
    static ZMSheetViewController *makeSheet(Sheet sheet);

    // The sheet a window command opens; false for other actions.
    static bool sheetForAction(const QByteArray &action, Sheet *sheet);

    static ZMCameraSetupSheet *cameraSetupSheet(ZMSheetViewController *page);
    static ZMTrackGeocodeSheet *trackGeocodeSheet(ZMSheetViewController *page);
    static ZMImageGeocodingSheet *imageGeocodingSheet(ZMSheetViewController *page);
    static ZMTimestampLoadingSheet *timestampLoadingSheet(ZMSheetViewController *page);

    // The track import's names for the same makers.
    static void setTrackGeocodeSheetMaker(SheetMaker maker) { setSheetMaker(Sheet::TrackGeocode, std::move(maker)); }
    static void setImageGeocodingSheetMaker(SheetMaker maker) { setSheetMaker(Sheet::ImageGeocoding, std::move(maker)); }
    static bool hasTrackGeocodeSheetMaker() { return hasSheetMaker(Sheet::TrackGeocode); }
    static bool hasImageGeocodingSheetMaker() { return hasSheetMaker(Sheet::ImageGeocoding); }
    static ZMSheetViewController *makeTrackGeocodeSheet() { return makeSheet(Sheet::TrackGeocode); }
    static ZMSheetViewController *makeImageGeocodingSheet();
};
