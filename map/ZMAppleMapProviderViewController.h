#pragma once
// ZMAppleMapProviderViewController: the map provider over our own map view (ZMAppleMapView):
// photo, waypoint, saved-place and movable-place markers with clustering of many photos, track
// lines with a click hit-test that puts a track-point pin at the nearest timed point, callouts,
// pin dragging, the geocoding target (a cross-hairs pin that may follow the map's centre) and the
// off-screen hint. It keeps the stored provider name "apple"; its display name is "Map".
//
// Map types: 1 the street map (tile template "mapTileURLTemplate"), 2 and 3 the satellite
// template ("mapSatelliteTileURLTemplate"), supported only while that template is set.
//
// Register the class once at start-up with registerProviderClass(). Main thread only.

#include "map/MapBounds.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMMapProvider.h"
#include "map/ZMPinAnnotation.h"
#include "model/ZMTrackPoints.h"
#include "util/VKThreadSafeMapTable.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QSet>

#include <limits>
#include <optional>

class ManagedObjectNotifier;

class QTimer;
class ZMOffscreenAnnotationHintController;
class ZMPinAnnotationView;

class ZMAppleMapProviderViewController : public ZMMapProviderViewController,
                                         public ZMMapProvider,
                                         public ZMAppleMapViewDelegate
{
    Q_OBJECT
public:
    // Photo-marker counts of the clustering decision.
    static constexpr int kClusterAlways = 1000;  // more than this: always clustered
    static constexpr int kClusterOn = 300;       // more than this in view (or moved to): on
    static constexpr int kClusterOff = 150;      // fewer than this: off
    static constexpr int kClusterCheckMilliseconds = 200;
    static constexpr double kMoveToViewInset = 25; // map points
    static constexpr double kFitLimitMeters = 1000000;
    static constexpr double kHitStrokeWidth = 6;   // view points (3 each side of a line)
    // Photo markers made in one turn of the event loop: as many as take kImageMarkerBatchMilliseconds
    // (looked at every kImageMarkerBatchCheck), so that the window stays responsive while tens of
    // thousands are made, and a build that fits in one turn shows complete in the map's next
    // frame rather than in parts over several. kImageMarkerBatch limits the count as well (none
    // unless a test sets one).
    static constexpr qsizetype kImageMarkerBatch = std::numeric_limits<qsizetype>::max();
    static constexpr int kImageMarkerBatchMilliseconds = 20;
    static constexpr qsizetype kImageMarkerBatchCheck = 256;

    explicit ZMAppleMapProviderViewController(QWidget *parent = nullptr);
    ~ZMAppleMapProviderViewController() override;

    // ---- Class ----------------------------------------------------------------------------------
    static QString providerName() { return QStringLiteral("apple"); }
    static bool isAvailable() { return true; }
    static QString displayName();
    static bool mapTypeSupported(uint mapType);
    static ZMMapProviderClass providerClass();
    // Enters the class into the map pane's registry (call once at start-up).
    static void registerProviderClass();
    static QString clusteringIdentifier() { return QStringLiteral("Images"); }

    // ---- ZMMapProvider --------------------------------------------------------------------------
    void load() override;
    void prepareForReuse() override;
    void zoomIn() override;
    void zoomOut() override;
    QVariantList mapSouthWestNorthEast() const override;
    bool setMapSouthWestNorthEast(const QVariantList &bounds) override;
    void flyToCoordinate(const LocationCoordinate2D &coordinate) override;
    void flyToPlacemark(const ZMPlacemark &placemark) override;
    void clearImageMarkers() override;
    void createImageMarkersWithImages(const QList<Image *> &images, bool highlightSelected, bool moveToView) override;
    void prepareImageMarkers(qsizetype count) override;
    // Whether a build of photo markers is still being made in batches: until the last batch,
    // the markers are those made so far (with the markers of the previous build not yet
    // replaced), and a selection asked for is applied once the build is complete. A new build
    // or a clear supersedes the unfinished one.
    bool isMakingImageMarkers() const { return m_imageMarkerBuild != nullptr; }
    // The largest batch (kImageMarkerBatch unless a test sets it).
    void setImageMarkerBatch(qsizetype count) { m_imageMarkerBatch = std::max<qsizetype>(1, count); }
    // The time a batch may take (kImageMarkerBatchMilliseconds unless a test sets another).
    void setImageMarkerBatchMilliseconds(int milliseconds) { m_imageMarkerBatchMilliseconds = milliseconds; }
    void clearOffScreenTargetIndicator() override;
    void installOffScreenTargetIndicator(const QList<Image *> &images) override;
    void selectImageMarkerWithImages(const QSet<Image *> &images, bool moveToView) override;
    void showImageMarkersWithImages(const QSet<Image *> &images) override;
    void selectWayPointMarkersWithWayPoints(const QSet<WayPoint *> &wayPoints, bool moveToView) override;
    void clearMovablePlaceMarkers() override;
    void createMovablePlaceMarkersWithPlaces(const QList<Place *> &places, bool moveToView) override;
    void clearPlaceMarkers() override;
    void createPlaceMarkersWithPlaces(const QList<ManagedObject *> &places, bool moveToView) override;
    void createPlaceMarkerWithPlacemark(const ZMPlacemark &placemark, bool moveToView) override;
    void clearWayPointMarkers() override;
    void createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints, bool highlightSelected,
                                            bool moveToView) override;
    void clearTrackLines() override;
    void createTrackLineWithSegments(const QList<TrackSegment *> &segments, bool moveToView) override;
    void stopGeocoding() override;
    void startGeocodingAtLocation(const LocationCoordinate2D &location, bool trackView) override;
    LocationCoordinate2D coordinateAtViewLocation(const QPointF &point) const override;
    bool isMapLoaded() const override { return m_mapLoaded; }
    CoordinateRegion mapRegion() const override;
    void setMapRegion(const CoordinateRegion &region) override;
    LocationCoordinate2D centerCoordinate() const override;
    void setCenterCoordinate(const LocationCoordinate2D &coordinate) override;
    void setMapType(uint mapType) override;

    // ---- Own operations -------------------------------------------------------------------------
    ZMAppleMapView *mapView() const { return m_mapView; }
    ZMOffscreenAnnotationHintController *offscreenAnnotationHintController() const { return m_hints.get(); }
    LocationCoordinate2D viewCenterCoordinate() const { return centerCoordinate(); }
    LocationCoordinate2D geocodingCoordinate() const;
    ZMPinAnnotationPtr geocodingAnnotation() const { return m_geocodingAnnotation; }
    ZMPinAnnotationPtr trackPointAnnotation() const { return m_trackPointAnnotation.lock(); }
    void closeCallouts();
    void removeTrackPointAnnotation();
    // The map's zoom level from the span of its bottom edge (ZMZoomLevel): one more than the
    // tile zoom of MapModel, as 128 points span the world at level 0.
    double zoomLevel() const;
    bool shouldClusterImageAnnotations() const { return m_shouldCluster; }
    bool numberOfVisibleAnnotationsIsAboveThreshold() const;
    bool numberOfVisibleAnnotationsIsBelowThreshold() const;
    void checkNumberOfVisibleAnnotationsIsBelowThreshold();
    void updateImageAnnotationsClusteringIdentifier();
    void updatePinAnnotationViewsForZoomChange();

    const QList<ZMPinAnnotationPtr> &imageAnnotations() const { return m_imageAnnotations; }
    const QList<ZMPinAnnotationPtr> &wayPointAnnotations() const { return m_wayPointAnnotations; }
    const QList<ZMPinAnnotationPtr> &placeAnnotations() const { return m_placeAnnotations; }
    const QList<ZMPinAnnotationPtr> &movablePlaceAnnotations() const { return m_movablePlaceAnnotations; }
    const QList<MapPolylinePtr> &trackPolylines() const { return m_trackPolylines; }
    // The marker of an object in its kind's table (nullptr when none).
    ZMPinAnnotationPtr imageAnnotationFor(Image *image) const;
    ZMPinAnnotationPtr wayPointAnnotationFor(WayPoint *wayPoint) const;

    // A click on the map where no pin is (window coordinates): the track hit-test.
    void handleMapClick(const QPointF &windowPoint) override;
    // Whether track lines are being made away from the main thread (they show when done).
    bool isMakingTrackLines() const { return !m_trackLinesBeingMade.isEmpty(); }
    // One line for the track points (dictionaries with "latitude", "longitude", "timestamp"),
    // setting `box` to the points' box when given; empty without points.
    static QList<MapPolylinePtr> createTrackLineWithPoints(const ZMTrackPoints &points, MapBounds *box, ManagedObject *reference);
    static QList<MapPolylinePtr> createTrackLineWithPoints(const QVariantList &points, MapBounds *box, ManagedObject *reference);

    // Callout buttons.
    void jumpToTrackPoint();
    // The track-point callout's content (made afresh for each track-point callout; it belongs to
    // the pin's view) and its buttons; nullptr when no such callout was made or it is gone.
    QWidget *trackPointCalloutView() const { return m_trackPointCalloutView; }
    QPushButton *trackPointCalloutJumpButton() const { return m_trackPointCalloutJumpButton; }
    QPushButton *trackPointCalloutCameraButton() const { return m_trackPointCalloutCameraButton; }

    // ---- Map view delegate ----------------------------------------------------------------------
    MapAnnotationView *viewForAnnotation(MapView *map, const MapAnnotationPtr &annotation) override;
    void didAddAnnotationViews(MapView *map, const QList<MapAnnotationView *> &views) override;
    void didSelectAnnotationView(MapView *map, MapAnnotationView *view) override;
    void didDeselectAnnotationView(MapView *map, MapAnnotationView *view) override;
    void annotationViewDidChangeDragState(MapView *map, MapAnnotationView *view, int newState, int oldState) override;
    void regionWillChange(MapView *map, bool animated) override;
    void regionDidChange(MapView *map, bool animated) override;
    void didFinishLoadingMap(MapView *map) override;

    // Pin colours (strong, and their pale forms made once).
    static QColor systemRed();
    static QColor systemBlue();
    static QColor systemPurple();
    static QColor systemGreen();
    static QColor systemGray();

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    using Table = VKThreadSafeMapTable<ManagedObjectNotifier *, ZMPinAnnotationPtr>;
    void applyMapType();
    void moveToViewTest(const QList<ZMPinAnnotationPtr> &markers, const QList<ZMPinAnnotationPtr> &kindSet);
    // The move-to-view steps for one marker and for several.
    void centreOnMarker(const ZMPinAnnotationPtr &marker);
    void showAnnotationsOutOfSight(const QList<ZMPinAnnotationPtr> &markers);
    void singleMarkerTest(const QList<ZMPinAnnotationPtr> &markers);
    void geocodingTargetFollowUp();
    bool isInsideInsetVisibleRect(const MapAnnotationPtr &annotation) const;
    void showAnnotations(const QList<ZMPinAnnotationPtr> &markers);
    void addMarkers(const QList<ZMPinAnnotationPtr> &markers);
    void removeMarkers(const QList<ZMPinAnnotationPtr> &markers);
    // The photo's marker in m_imageAnnotationsByImage; nullptr when none.
    ZMPinAnnotationPtr imagePinFor(const ManagedObject *image) const;
    void setSoftSelectionForKind(const QList<ZMPinAnnotationPtr> &markers, bool photos);
    // Soft-selects the markers of `requested` photos or waypoints and, with `moveToView`, brings
    // them into view: one is centred when outside the inset rectangle, several are shown together.
    void selectMarkers(const QList<ZMPinAnnotationPtr> &markers, bool photos, qsizetype requested, bool moveToView);
    // selectImageMarkerWithImages (`select`), or its move alone (showImageMarkersWithImages).
    void selectOrShowImageMarkers(const QSet<Image *> &images, bool select, bool moveToView);
    // The move of selectMarkers with `moveToView`.
    void moveToMarkers(const QList<ZMPinAnnotationPtr> &markers, bool photos, qsizetype requested);
    QPushButton *makeCalloutButton(const QString &caption, const std::function<void()> &action);
    void loadPreview(QLabel *imageView, const QString &path);
    // The photo-marker build under way (see isMakingImageMarkers): the next batch, the last
    // step, and dropping the build when superseded.
    struct ImageMarkerBuild
    {
        QList<Image *> images;
        qsizetype next = 0;
        bool highlightSelected = false;
        bool moveToView = false;
        bool cluster = false; // the guess the markers are made with
        // The contexts of the photos: a photo lives as long as its context, so the build ends
        // when one goes (its project closed).
        QList<QPointer<QObject>> contexts;
        // The markers before the build (those not made again are kept at the end unless their
        // photo is gone), those of photos no longer in the list, those made, and those to go.
        QList<ZMPinAnnotationPtr> previous;
        QSet<const ManagedObject *> candidates;
        QList<ZMPinAnnotationPtr> made;
        QList<ZMPinAnnotationPtr> removed;
    };
    void makeImageMarkerBatch();
    void completeImageMarkers();
    void abandonImageMarkers();
    // Takes photo markers off the map and out of m_imageAnnotations.
    void dropImageMarkers(const QList<ZMPinAnnotationPtr> &markers);
    void scheduleImageMarkerBatch();

    ZMAppleMapView *m_mapView = nullptr;
    std::unique_ptr<ZMOffscreenAnnotationHintController> m_hints;
    bool m_mapLoaded = false;
    bool m_applyingMapType = false;
    bool m_shouldCluster = false;
    QTimer *m_clusterCheck = nullptr;

    QList<ZMPinAnnotationPtr> m_imageAnnotations;
    QList<ZMPinAnnotationPtr> m_wayPointAnnotations;
    QList<ZMPinAnnotationPtr> m_placeAnnotations;
    QList<ZMPinAnnotationPtr> m_movablePlaceAnnotations;
    QList<MapPolylinePtr> m_trackPolylines;
    // The photo markers by photo, one entry per photo. A store object lives as long as its
    // context, so an entry whose marker no longer refers to its key belongs to a closed project
    // (its address may be in use again) and counts as missing.
    QHash<const ManagedObject *, ZMPinAnnotationPtr> m_imageAnnotationsByImage;
    // Blank photo pins, made ahead on a worker while a large build is due.
    ZMPinAnnotationStock m_pinStock;
    std::unique_ptr<ImageMarkerBuild> m_imageMarkerBuild;
    qsizetype m_imageMarkerBatch = kImageMarkerBatch;
    int m_imageMarkerBatchMilliseconds = kImageMarkerBatchMilliseconds;
    QTimer *m_imageMarkerBatchTimer = nullptr;
    // A photo selection asked for while a build was under way: applied when it is complete.
    std::optional<std::pair<QSet<Image *>, bool>> m_pendingImageSelection;
    std::unique_ptr<Table> m_placeAnnotationsMap;
    std::unique_ptr<Table> m_movablePlaceAnnotationsMap;
    std::unique_ptr<Table> m_wayPointAnnotationsMap;
    std::unique_ptr<VKThreadSafeMapTable<ManagedObjectNotifier *, QList<MapPolylinePtr>>> m_trackSegmentPolylinesMap;
    // The track lines the map is to show (the last request), and the lines of long segments
    // being made away from the main thread, by segment (with the build they come with). A
    // build's lines are kept when they arrive and shown when the segment is still asked for; a
    // reuse of the pane drops the builds under way (their epoch has passed).
    void showRequestedTrackLines(bool countShown);
    void makeTrackLinesInBackground(const QList<TrackSegment *> &segments);
    void fitTrackLines(const MapBounds &running);
    QList<QPointer<ManagedObjectNotifier>> m_requestedTrackSegments;
    bool m_requestedTrackLinesFit = false;
    MapBounds m_requestedTrackLinesBox;
    QHash<ManagedObjectNotifier *, quint64> m_trackLinesBeingMade;
    // Segments being made whose lines the map is to move to: a request for them made meanwhile
    // (the pane reloading its lines) still moves the map when they arrive.
    QSet<ManagedObjectNotifier *> m_trackLinesAwaitedForFit;
    quint64 m_trackLineBuilds = 0;
    quint64 m_trackLineEpoch = 0;

    ZMPinAnnotationPtr m_geocodingAnnotation;
    QPointer<MapAnnotationView> m_geocodingAnnotationView;
    QLabel *m_centeredCrosshairs = nullptr;
    std::weak_ptr<ZMPinAnnotation> m_trackPointAnnotation;
    QPointer<QWidget> m_trackPointCalloutView;
    QPointer<QPushButton> m_trackPointCalloutJumpButton;
    QPointer<QPushButton> m_trackPointCalloutCameraButton;
};
