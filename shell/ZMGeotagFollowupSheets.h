#pragma once
// How the photo import and timestamp pages reach the geotagging pages that may follow them
// (camera set-up, the geocoding worker, the track-geocoding settings) without knowing their
// classes. The geotagging feature installs a maker for each page at start-up; while one is
// missing, the chain goes on as if that page were not wanted (the import goes on to the
// timestamps, the timestamps end the sheet).
//
// A maker returns a new page (the caller owns it until it is pushed or begun); the page's class
// also implements the matching interface below. A page that does not is deleted.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>

class Image;
class ZMSheetViewController;

// The camera set-up page, pushed after an import when the camera still needs setting up.
class ZMCameraSetupSheet
{
public:
    virtual ~ZMCameraSetupSheet() = default;
    virtual void setImages(const QList<Image *> &images) = 0;
    // Object-identifier URI of a photo (ManagedObjectID::uriString) -> its camera set-up info
    // ("dateTime", "totalOffsetSeconds", "timeZoneOffset", "displayTimeZone").
    virtual void setCameraSetupInfos(const QHash<QString, QVariantMap> &infos) = 0;
};

// The geocoding worker, pushed after the timestamps when automatic geocoding is on.
class ZMImageGeocodingSheet
{
public:
    virtual ~ZMImageGeocodingSheet() = default;
    virtual void setImages(const QList<Image *> &images) = 0;
    virtual void setForceGeocoding(bool force) = 0;
};

// The track-geocoding settings, begun as follow-up sheet when the project's matching is not set up.
class ZMTrackGeocodeSheet
{
public:
    virtual ~ZMTrackGeocodeSheet() = default;
    virtual void setTrackValueKeys(const QSet<QString> &keys) = 0;
};

class ZMGeotagFollowupSheets
{
public:
    using SheetMaker = std::function<ZMSheetViewController *()>;

    // An empty maker uninstalls.
    static void setCameraSetupSheetMaker(SheetMaker maker);
    static void setImageGeocodingSheetMaker(SheetMaker maker);
    static void setTrackGeocodeSheetMaker(SheetMaker maker);

    // A new page, or nullptr when no maker is installed or the page lacks the interface.
    static ZMSheetViewController *makeCameraSetupSheet();
    static ZMSheetViewController *makeImageGeocodingSheet();
    static ZMSheetViewController *makeTrackGeocodeSheet();
};
