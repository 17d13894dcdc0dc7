/*
 * Answers the pane from plain fields instead of a real map. Most commands append a short name to
 * `calls` and store their arguments, so a test checks both the order of calls and the latest
 * state. Setters feed getters: bounds or a centre given by the pane are what it reads back, though
 * neither is derived from the other. A test reaches the newest instance through `last`, and must
 * let the event loop turn after `load()` before the map counts as loaded.
 */
#pragma once
// A map provider for the map pane's tests, registered under the name "recording": it records what
// the pane asks of it (calls in order, the markers and track lines it is given, flights, bounds
// set) and answers from values the test sets.

#include "map/ZMMapProvider.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMPlacemark.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

// A provider that records what the pane asks of it. Its map is "loaded" once told to load, and
// it reports the load on the next turn, as a real map does.
class RecordingProvider : public ZMMapProviderViewController, public ZMMapProvider
{
    Q_OBJECT
public:
    static QString providerName() { return QStringLiteral("recording"); }
    static bool isAvailable() { return true; }
    static QString displayName() { return QStringLiteral("Recording"); }
    static bool mapTypeSupported(uint type) { return type == 1 || type == 3; }
    // Non-owning. With two instances alive it points to the later one, and destroying that one
    // leaves null, not the earlier instance.
    static inline RecordingProvider *last = nullptr;

    RecordingProvider() { last = this; }
    ~RecordingProvider() override
    {
        // Destroying an older instance must not wipe the pointer to a newer one.
        if (last == this)
            last = nullptr;
    }

    QStringList calls;
    // Matches whole entries, which are the short names logged below, not always method names:
    // "clearHint", not "clearOffScreenTargetIndicator".
    int count(const QString &call) const { return int(calls.count(call)); }
    // The marker lists hold borrowed pointers, which dangle once the objects are deleted.
    QList<Image *> imageMarkers;
    QList<WayPoint *> wayPointMarkers;
    QList<ManagedObject *> placeMarkers;
    QStringList placemarkMarkers; // names of the search results shown with a place marker
    // -1 means no lines were asked for since construction or reuse; 0 means a call with an empty
    // list.
    int trackSegmentsDrawn = -1;
    QSet<Image *> selectedImageMarkers;
    bool selectionMovedView = false; // the last selectImageMarkerWithImages moved to the photos
    QList<LocationCoordinate2D> flights;
    // Order is south, west, north, east. The default `center` is the middle of these: (40 + 50) /
    // 2 = 45 and (5 + 10) / 2 = 7.5.
    QVariantList bounds{40.0, 5.0, 50.0, 10.0};
    // Stays empty until the pane sets bounds, which tells a set value from the default in
    // `bounds`.
    QVariantList boundsSet;
    LocationCoordinate2D center{45, 7.5};
    // Differs from `center`, so a test can tell which of the two the pane used.
    LocationCoordinate2D viewLocationCoordinate{47.25, 8.5};
    bool loaded = false;

    void load() override
    {
        calls << "load";
        // With `this` as context, the callback is dropped if the provider is destroyed first. The
        // delegate is looked up when the timer fires, and `loaded` is set before the call so that
        // `isMapLoaded()` is already true inside it.
        QTimer::singleShot(0, this, [this] {
            loaded = true;
            if (delegate())
                delegate()->mapProviderViewControllerDidLoad(this);
        });
    }
    // A parked instance starts afresh for the next window.
    void prepareForReuse() override
    {
        // `loaded` is kept: a reused instance still reports a loaded map without another `load()`.
        calls.clear();
        imageMarkers.clear();
        wayPointMarkers.clear();
        placeMarkers.clear();
        placemarkMarkers.clear();
        selectedImageMarkers.clear();
        flights.clear();
        trackSegmentsDrawn = -1;
        bounds = {40.0, 5.0, 50.0, 10.0};
        boundsSet.clear();
        center = {45, 7.5};
        viewLocationCoordinate = {47.25, 8.5};
    }
    void zoomIn() override { calls << "zoomIn"; }
    void zoomOut() override { calls << "zoomOut"; }
    QVariantList mapSouthWestNorthEast() const override { return bounds; }
    // Accepts any list unchecked, and leaves `center` alone.
    bool setMapSouthWestNorthEast(const QVariantList &b) override
    {
        calls << "setBounds";
        boundsSet = b;
        bounds = b;
        return true;
    }
    void flyToCoordinate(const LocationCoordinate2D &c) override
    {
        calls << "flyTo";
        flights << c;
        center = c;
    }
    void flyToPlacemark(const ZMPlacemark &p) override
    {
        calls << "flyToPlacemark";
        // Shares `flights` with `flyToCoordinate`, but does not change `center`.
        flights << p.zm_locationCoordinate();
    }
    void clearImageMarkers() override
    {
        calls << "clearImageMarkers";
        imageMarkers.clear();
    }
    void createImageMarkersWithImages(const QList<Image *> &images, bool, bool) override
    {
        calls << "createImageMarkers";
        // Photos without a position get no marker.
        imageMarkers.clear();
        // Three photos, one of them without a position, leave two markers in list order.
        for (Image *image : images)
            if (image->isGeocoded())
                imageMarkers.append(image);
    }
    void clearOffScreenTargetIndicator() override { calls << "clearHint"; }
    void installOffScreenTargetIndicator(const QList<Image *> &) override { calls << "installHint"; }
    void selectImageMarkerWithImages(const QSet<Image *> &images, bool moveToView) override
    {
        calls << "selectImageMarkers";
        selectedImageMarkers = images;
        selectionMovedView = moveToView;
    }
    void selectWayPointMarkersWithWayPoints(const QSet<WayPoint *> &, bool) override { calls << "selectWayPointMarkers"; }
    void clearMovablePlaceMarkers() override {}
    void createMovablePlaceMarkersWithPlaces(const QList<Place *> &, bool) override {}
    void clearPlaceMarkers() override
    {
        calls << "clearPlaceMarkers";
        placeMarkers.clear();
        placemarkMarkers.clear();
    }
    void createPlaceMarkersWithPlaces(const QList<ManagedObject *> &places, bool) override
    {
        calls << "createPlaceMarkers";
        // Replaces the earlier places, while search result names stay until `clearPlaceMarkers`.
        placeMarkers = places;
    }
    void createPlaceMarkerWithPlacemark(const ZMPlacemark &placemark, bool) override
    {
        calls << "createPlaceMarkerWithPlacemark";
        // Appends, so two results without a clear between them leave two names.
        placemarkMarkers << placemark.zm_name();
    }
    void clearWayPointMarkers() override
    {
        calls << "clearWayPointMarkers";
        wayPointMarkers.clear();
    }
    void createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints, bool, bool) override
    {
        calls << "createWayPointMarkers";
        wayPointMarkers = wayPoints;
    }
    // Leaves `trackSegmentsDrawn` as it was, so the last count can still be read after a clear.
    void clearTrackLines() override { calls << "clearTrackLines"; }
    void createTrackLineWithSegments(const QList<TrackSegment *> &segments, bool) override
    {
        calls << "createTrackLines";
        // Counts the latest call only: 2 segments, then 3, gives 3.
        trackSegmentsDrawn = int(segments.size());
    }
    void stopGeocoding() override {}
    void startGeocodingAtLocation(const LocationCoordinate2D &, bool) override { calls << "startGeocoding"; }
    LocationCoordinate2D coordinateAtViewLocation(const QPointF &) const override { return viewLocationCoordinate; }
    bool isMapLoaded() const override { return loaded; }
    // Regions are not modelled: setting one is ignored and reading gives a default value, so tests
    // work with `bounds` and `center`.
    CoordinateRegion mapRegion() const override { return {}; }
    void setMapRegion(const CoordinateRegion &) override {}
    LocationCoordinate2D centerCoordinate() const override { return center; }
    void setCenterCoordinate(const LocationCoordinate2D &c) override
    {
        calls << "setCenter";
        center = c;
    }
};
