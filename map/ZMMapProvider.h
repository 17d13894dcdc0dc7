#pragma once
// The map-provider interface: the map pane and the place editor drive a map only through
// ZMMapProvider and hear back through ZMMapProviderDelegate. A provider is a view controller
// derived from ZMMapProviderViewController; its class is described by a ZMMapProviderClass
// (name, availability, display name, supported map types, a maker) registered with the map pane's
// registry at start-up. Idle provider instances wait on one reuse stack per class. Main thread
// only.
//
// Bounds are four numbers [south latitude, west longitude, north latitude, east longitude]
// (degrees).

#include "map/MapGeometry.h"
#include "ui/ZMViewController.h"
#include "util/LocationCoordinate2D.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

class Image;
class ManagedObject;
class Place;
class TrackLog;
class TrackSegment;
class WayPoint;
class ZMDateFormatter;
class ZMMapProviderViewController;
class ZMPlacemark;

class ZMMapProvider
{
public:
    virtual ~ZMMapProvider() = default;

    virtual void load() = 0;
    virtual void prepareForReuse() = 0;
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    virtual QVariantList mapSouthWestNorthEast() const = 0;
    virtual bool setMapSouthWestNorthEast(const QVariantList &bounds) = 0;
    virtual void flyToCoordinate(const LocationCoordinate2D &coordinate) = 0;
    virtual void flyToPlacemark(const ZMPlacemark &placemark) = 0;
    virtual void clearImageMarkers() = 0;
    // Markers for the photos with a position (a photo without one loses its marker).
    virtual void createImageMarkersWithImages(const QList<Image *> &images, bool highlightSelected, bool moveToView) = 0;
    // A build of markers for up to `count` photos is due: a provider may make ready for it
    // (off the main thread) until it comes.
    virtual void prepareImageMarkers(qsizetype count) { Q_UNUSED(count); }
    virtual void clearOffScreenTargetIndicator() = 0;
    virtual void installOffScreenTargetIndicator(const QList<Image *> &images) = 0;
    virtual void selectImageMarkerWithImages(const QSet<Image *> &images, bool moveToView) = 0;
    // Moves the map as selectImageMarkerWithImages(images, true) does, for photos already selected
    // on the map with moveToView false (by default: that selection again, moving).
    virtual void showImageMarkersWithImages(const QSet<Image *> &images) { selectImageMarkerWithImages(images, true); }
    virtual void selectWayPointMarkersWithWayPoints(const QSet<WayPoint *> &wayPoints, bool moveToView) = 0;
    virtual void clearMovablePlaceMarkers() = 0;
    virtual void createMovablePlaceMarkersWithPlaces(const QList<Place *> &places, bool moveToView) = 0;
    virtual void clearPlaceMarkers() = 0;
    // Saved places or waypoints (objects answering the placemark accessors).
    virtual void createPlaceMarkersWithPlaces(const QList<ManagedObject *> &places, bool moveToView) = 0;
    // A place that is no saved place (a map search's result), shown among the place markers.
    virtual void createPlaceMarkerWithPlacemark(const ZMPlacemark &placemark, bool moveToView) = 0;
    virtual void clearWayPointMarkers() = 0;
    virtual void createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints, bool highlightSelected,
                                                    bool moveToView) = 0;
    virtual void clearTrackLines() = 0;
    virtual void createTrackLineWithSegments(const QList<TrackSegment *> &segments, bool moveToView) = 0;
    virtual void stopGeocoding() = 0;
    virtual void startGeocodingAtLocation(const LocationCoordinate2D &location, bool trackView) = 0;
    // The coordinate under a point of the provider's view.
    virtual LocationCoordinate2D coordinateAtViewLocation(const QPointF &point) const = 0;
    virtual bool isMapLoaded() const = 0;
    virtual CoordinateRegion mapRegion() const = 0;
    virtual void setMapRegion(const CoordinateRegion &region) = 0;
    virtual LocationCoordinate2D centerCoordinate() const = 0;
    virtual void setCenterCoordinate(const LocationCoordinate2D &coordinate) = 0;
};

class ZMMapProviderDelegate
{
public:
    virtual ~ZMMapProviderDelegate() = default;
    virtual void mapProviderViewControllerDidLoad(ZMMapProviderViewController *provider) = 0;
    virtual void didUpdateGeocodingLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) = 0;
    virtual void didSelectImage(ZMMapProviderViewController *provider, Image *image) = 0;
    virtual bool shouldShowPreviewForImage(ZMMapProviderViewController *provider, Image *image) = 0;
    virtual void didSelectTrackLog(ZMMapProviderViewController *provider, TrackLog *trackLog) = 0;
    virtual void didSelectWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint) = 0;
    virtual void didSelectPlace(ZMMapProviderViewController *provider, Place *place) = 0;
    virtual void didUpdateLocationForImage(ZMMapProviderViewController *provider, const LocationCoordinate2D &location,
                                           Image *image) = 0;
    virtual void didUpdateLocationForPlace(ZMMapProviderViewController *provider, const LocationCoordinate2D &location,
                                           Place *place) = 0;
    virtual void jumpToImage(ZMMapProviderViewController *provider, Image *image) = 0;
    virtual void jumpToWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint) = 0;
    virtual void jumpToPlace(ZMMapProviderViewController *provider, Place *place) = 0;
    virtual void jumpToLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) = 0;
    // Seconds since 1 January 2001 (UTC).
    virtual void matchToTrackTimeInterval(ZMMapProviderViewController *provider, double timeInterval) = 0;
    virtual bool canMatchImageToTrackTimeInterval() = 0;
    // Formats a track point's time; nullptr: the pin says "Point on track".
    virtual const ZMDateFormatter *dateFormatter() = 0;
};

// The description of a provider class.
struct ZMMapProviderClass
{
    QString className;
    QString providerName;
    bool conformsToMapProvider = false;
    std::function<bool()> isAvailable;
    std::function<QString()> displayName;
    std::function<bool(uint)> mapTypeSupported;
    std::function<ZMViewController *()> create;

    bool isValid() const { return !className.isEmpty() && bool(create); }
    bool available() const { return isAvailable && isAvailable(); }
    bool supportsMapType(uint type) const { return mapTypeSupported && mapTypeSupported(type); }

    // The description of provider class T (its static providerName, isAvailable, displayName and
    // mapTypeSupported); the class name is T's meta-object name.
    template<class T>
    static ZMMapProviderClass of()
    {
        ZMMapProviderClass result;
        result.className = QString::fromLatin1(T::staticMetaObject.className());
        result.providerName = T::providerName();
        result.conformsToMapProvider = std::is_base_of_v<ZMMapProvider, T>;
        result.isAvailable = [] { return T::isAvailable(); };
        result.displayName = [] { return T::displayName(); };
        result.mapTypeSupported = [](uint type) { return T::mapTypeSupported(type); };
        result.create = [] { return static_cast<ZMViewController *>(new T()); };
        return result;
    }
};

class ZMMapProviderViewController : public ZMViewController
{
    Q_OBJECT
public:
    explicit ZMMapProviderViewController(QWidget *parent = nullptr);
    ~ZMMapProviderViewController() override;

    ZMMapProviderDelegate *delegate() const { return m_delegate; }
    void setDelegate(ZMMapProviderDelegate *delegate) { m_delegate = delegate; }
    uint mapType() const { return m_mapType; }
    virtual void setMapType(uint mapType) { m_mapType = mapType; }
    bool disableReuse() const { return m_disableReuse; }
    void setDisableReuse(bool disable) { m_disableReuse = disable; }

    // The provider interface of this instance (nullptr when it adopts none).
    ZMMapProvider *mapProvider();

    // The name of this instance's class (the key of its reuse stack).
    QString providerClassName() const { return QString::fromLatin1(metaObject()->className()); }

    // ---- Reuse stacks ---------------------------------------------------------------------------
    // The idle instances of a class (last in, first out).
    static QList<ZMMapProviderViewController *> &mapProviderViewControllerStack(const ZMMapProviderClass &providerClass);
    // A new instance, or nullptr when the class makes no provider.
    static ZMMapProviderViewController *createMapProviderViewController(const ZMMapProviderClass &providerClass);
    // The last parked instance of the class after its prepareForReuse, else a new one.
    static ZMMapProviderViewController *popMapProviderViewController(const ZMMapProviderClass &providerClass);
    // Parks an instance (delegate cleared) unless its reuse is disabled; others are left alone.
    static void pushMapProviderViewController(ZMMapProviderViewController *provider);
    // Deletes every parked instance (before the application object goes).
    static void emptyReuseStacks();

private:
    ZMMapProviderDelegate *m_delegate = nullptr;
    uint m_mapType = 0;
    bool m_disableReuse = false;
};
