#pragma once
// The map pane of the project window. It hosts one map provider at a time (a
// ZMMapProviderViewController adopting ZMMapProvider) inside its map container and acts as that
// provider's delegate:
//   - the class-level provider registry and the shared credential lookup;
//   - the header: zoom, map type (segments tagged 1 and 3), places, the search field and the
//     settings menu (what is shown, behaviour items tagged 1 and 2, providers, reload);
//   - the layers (photo markers, waypoint markers, track lines, the chosen place's marker) kept in
//     step with the window's photo, track-log and waypoint lists and their selections, each
//     rebuilt once per turn of the event loop however many changes came;
//   - photos and waypoints dragged from the lists of the same window and dropped on the map;
//   - the map commands, the chosen place and the outside map services (ZMMapViewControllerActions);
//   - the visible bounds kept per user and per project (ZMMapViewControllerBounds).
//
// Settings (user defaults): "mapType7" (a stored 2 reads as 3), "mapProviderName7",
// "mapShowsAllPhotos", "mapShowsAllTrackLogs", "mapShowsAllWayPoints", "mapShowsPlaces7",
// "mapAutomaticallyJumpToSelection", "mapAutomaticallyProceedToNext", "mapGeocodingLocationValue"
// ([latitude, longitude]: used only when both are finite numbers in range) and
// "mapSouthWestNorthEast". Main thread only.

#include "map/MapBounds.h"
#include "map/ZMMapContainerView.h"
#include "map/ZMMapProvider.h"
#include "map/ZMMapSearchWindowController.h"
#include "ui/DragHandle.h"
#include "ui/ZMMainWindowViewController.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class Image;
class ManagedObject;
class Place;
class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class TrackLog;
class TrackSegment;
class WayPoint;
class ZMHeaderView;
class ZMPlacemark;
struct ZMMapProviderClass;

// Answers a shared credential (the fallback account of a web service) for a service key, or a
// null string when there is none.
using ZMSharedCredentialLookup = std::function<QString(const QString &serviceKey)>;

// The backdrop of the map area: an opaque dark blue (light appearance) or a pale violet (dark
// appearance) behind the provider's view.
class ZMMapBackgroundView : public QWidget
{
    Q_OBJECT
public:
    explicit ZMMapBackgroundView(QWidget *parent = nullptr);
    static QColor backgroundColor(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ZMMapViewController : public ZMMainWindowViewController,
                            public ZMMapProviderDelegate,
                            public DragHandleDelegate,
                            public ZMMapContainerViewDelegate,
                            public ZMMapSearchDelegate
{
    Q_OBJECT
public:
    static inline const QString MapTypeKey = QStringLiteral("mapType7");
    static inline const QString MapProviderNameKey = QStringLiteral("mapProviderName7");
    static inline const QString ShowsAllPhotosKey = QStringLiteral("mapShowsAllPhotos");
    static inline const QString ShowsAllTrackLogsKey = QStringLiteral("mapShowsAllTrackLogs");
    static inline const QString ShowsAllWayPointsKey = QStringLiteral("mapShowsAllWayPoints");
    static inline const QString ShowsPlacesKey = QStringLiteral("mapShowsPlaces7");
    static inline const QString JumpToSelectionKey = QStringLiteral("mapAutomaticallyJumpToSelection");
    static inline const QString ProceedToNextKey = QStringLiteral("mapAutomaticallyProceedToNext");
    static inline const QString GeocodingLocationKey = QStringLiteral("mapGeocodingLocationValue");
    static inline const QString SouthWestNorthEastKey = QStringLiteral("mapSouthWestNorthEast");
    // Smallest change of a photo's latitude or longitude that the map writes (degrees, 2^-23).
    static constexpr double kCoordinateThreshold = 1.1920928955078125e-07;
    // Retry delay of layer rebuilds while the left mouse button is held (milliseconds).
    static constexpr int kDragRetryMilliseconds = 200;
    // A selection of more photos than this (Select All in a large project) is shown on the turn
    // of the event loop after its change, the map's move to it on the next, the off-screen hint
    // on the one after: each turn stays short.
    static constexpr qsizetype kSelectionFollowUpLimit = 2000;

    explicit ZMMapViewController(QWidget *parent = nullptr);
    ~ZMMapViewController() override;

    void setMainWindowController(ZMProjectWindow *controller) override;
    // Stores the visible bounds in the project before a save (the pane base's hook first).
    void persistConfiguration(ManagedObjectContext *context) override;

    // ---- Provider registry (one per process, main thread) ----------------------------------------
    // Enters a provider class under its provider name, replacing an earlier class of that name;
    // a class that does not adopt the provider interface is ignored.
    static void registerProvider(const ZMMapProviderClass &providerClass);
    static QStringList providerNames();
    static std::optional<ZMMapProviderClass> classForProviderName(const QString &providerName);
    // [{"providerName", "displayName"}] of the enabled, available providers, sorted by display
    // name; worked out on the first call and kept for the run.
    static QVariantList mapProviderDictionaries();
    // The shared credentials: "geoNames" answers the shared GeoNames user name kept in the
    // credential store under kSharedGeoNamesCredentialKey (null when not set); other keys null.
    static ZMSharedCredentialLookup credentials();
    static inline const QString kSharedGeoNamesCredentialKey = QStringLiteral("sharedGeoNamesUsername");

    // ---- Seams to the saved places (disabled until installed) -------------------------------------
    // Registers the pane's places menu with the places menu manager (which fills it with items
    // sending mapSelectPlaceAction).
    using PlacesMenuRegistrar = std::function<void(QMenu *menu)>;
    static void setPlacesMenuRegistrar(PlacesMenuRegistrar registrar);
    // The places window's createPlaceFromPlacemark / createPlaceWithLatitude:longitude:.
    struct PlaceCreator
    {
        std::function<void(const ZMPlacemark &placemark)> fromPlacemark;
        std::function<void(double latitude, double longitude)> withCoordinate;
    };
    static void setPlaceCreator(PlaceCreator creator);

    // ---- State -------------------------------------------------------------------------------------
    ZMMapProviderViewController *mapProviderViewController() const { return m_mapProviderViewController; }
    ZMMapProvider *mapProvider() const;
    QString mapProviderName() const { return m_mapProviderName; }
    void setMapProviderName(const QString &name);
    uint mapType() const { return m_mapType; }
    void setMapType(uint mapType);
    bool isMapLoaded() const { return m_isMapLoaded; }
    std::optional<MapBounds> keptMapSouthWestNorthEast() const { return m_mapSouthWestNorthEast; }
    LocationCoordinate2D geocodingLocation() const { return m_geocodingLocation; }
    void setGeocodingLocation(const LocationCoordinate2D &location);

    bool mapShowsAllPhotos() const { return m_mapShowsAllPhotos; }
    void setMapShowsAllPhotos(bool flag);
    bool mapShowsAllTrackLogs() const { return m_mapShowsAllTrackLogs; }
    void setMapShowsAllTrackLogs(bool flag);
    bool mapShowsAllWayPoints() const { return m_mapShowsAllWayPoints; }
    void setMapShowsAllWayPoints(bool flag);
    bool mapShowsPlaces() const { return m_mapShowsPlaces; }
    void setMapShowsPlaces(bool flag);
    bool automaticallyJumpToSelection() const { return m_automaticallyJumpToSelection; }
    bool automaticallyProceedToNext() const { return m_automaticallyProceedToNext; }
    bool shouldAutomaticallyJumpToSelection() const { return m_automaticallyJumpToSelection && !m_mapShowsAllPhotos; }

    QList<Image *> selectedImages() const { return m_selectedImages; }
    QList<WayPoint *> displayedWayPoints() const { return m_displayedWayPoints; }
    // The place or waypoint chosen on the map (a Place, a WayPoint or a search result).
    const ZMPlacemark *selectedPlacemark() const;
    void setSelectedPlacemark(std::shared_ptr<ZMPlacemark> placemark);
    const ZMPlacemark *pendingPlacemark() const;
    // A placemark standing for a store object (Place or WayPoint); nullptr for others.
    static std::shared_ptr<ZMPlacemark> placemarkForObject(ManagedObject *object);
    static ManagedObject *objectOfPlacemark(const ZMPlacemark *placemark);

    // ---- Views -------------------------------------------------------------------------------------
    ZMHeaderView *headerView() const { return m_headerView; }
    ZMMapContainerView *mapContainerView() const { return m_mapContainerView; }
    QToolButton *zoomOutButton() const { return m_zoomOutButton; }
    QToolButton *zoomInButton() const { return m_zoomInButton; }
    QList<QToolButton *> mapTypeButtons() const { return m_mapTypeButtons; }
    QToolButton *placesButton() const { return m_placesButton; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    QToolButton *actionsButton() const { return m_actionsButton; }
    QMenu *mapSettingsMenu() const { return m_mapSettingsMenu; }
    QMenu *placesMenu() const { return m_placesMenu; }
    QMenu *providersMenu() const { return m_providersMenu; }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *applyPlaceButton() const { return m_applyPlaceButton; }
    DragHandle *dragHandle() const { return m_dragHandle; }
    ZMMapSearchWindowController *mapSearchWindowController() const { return m_mapSearchWindowController.get(); }

    // ---- Sources (views of the window's three lists) ----------------------------------------------
    QList<Image *> localImages() const;
    // The photos selected in the window: the photo selection and the photos the commands act on.
    QList<Image *> selectedImagesOfWindow() const;
    QList<TrackLog *> localTrackLogs() const;
    QList<TrackLog *> selectedTrackLogs() const;
    QList<WayPoint *> localWayPoints() const;
    QList<WayPoint *> selectedWayPoints() const;

    // ---- Provider loading --------------------------------------------------------------------------
    void loadMapProviderViewController();
    void unloadMapProviderViewController();

    // ---- Actions (sender: a menu item or control; tags as described) -------------------------------
    Q_INVOKABLE void selectMapProvider(QObject *sender);
    Q_INVOKABLE void mapTypeAction(QObject *sender);
    Q_INVOKABLE void zoomAction(QObject *sender);
    Q_INVOKABLE void toggleMapShowsAllPhotosAction(QObject *sender);
    Q_INVOKABLE void toggleMapShowsAllTrackLogsAction(QObject *sender);
    Q_INVOKABLE void toggleMapShowsAllWayPointsAction(QObject *sender);
    Q_INVOKABLE void togglePlacesAction(QObject *sender);
    Q_INVOKABLE void mapBehaviorSettingsAction(QObject *sender);
    Q_INVOKABLE void reloadMapAction(QObject *sender);
    // Map commands (ZMMapViewControllerActions.cpp).
    Q_INVOKABLE void mapGeocodeAction(QObject *sender);
    Q_INVOKABLE void mapApplyPlaceAction(QObject *sender);
    Q_INVOKABLE void mapSelectPlaceAction(QObject *sender);
    Q_INVOKABLE void mapJumpToPlaceAction(QObject *sender);
    Q_INVOKABLE void mapClearPlaceAction(QObject *sender);
    Q_INVOKABLE void createPlaceFromMap(QObject *sender);
    Q_INVOKABLE void mapFlyToSelectedImages(QObject *sender);
    Q_INVOKABLE void mapFlyToSelectedTrackLogAction(QObject *sender);
    Q_INVOKABLE void mapFlyToSelectedWayPointsAction(QObject *sender);
    Q_INVOKABLE void mapGoogleMapsAction(QObject *sender);
    Q_INVOKABLE void mapGoogleEarthAction(QObject *sender);
    Q_INVOKABLE void mapGoogleStreetViewAction(QObject *sender);
    Q_INVOKABLE void mapBingStreetSideAction(QObject *sender);
    Q_INVOKABLE void mapAppleMapsAction(QObject *sender);
    Q_INVOKABLE void mapBingMapsAction(QObject *sender);
    Q_INVOKABLE void mapOpenStreetMapAction(QObject *sender);
    Q_INVOKABLE void mapOpenCycleMapAction(QObject *sender);
    Q_INVOKABLE void mapWikiMapiaAction(QObject *sender);
    Q_INVOKABLE void mapFlickrAction(QObject *sender);
    Q_INVOKABLE bool validateMenuItem(QObject *item);
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);
    // Flies to the first photo with a valid position and makes it the geocoding location.
    void mapFlyToFirstImageLocation(const QList<Image *> &images);
    // Fills `format` with the geocoding target's latitude and longitude text and opens it.
    void openMapWithTemplateURL(const QString &format);
    // The pane's context menu of map commands.
    QMenu *actionMenu();

    // DragHandleDelegate
    void dragHandle(DragHandle *handle, double didMove) override;

    // ---- Layers (ZMMapViewControllerLayers.cpp) ----------------------------------------------------
    void scheduleCreateImageMarkers(bool moveToView);
    void scheduleLoadTracks(bool moveToView);
    void scheduleCreateWayPointMarkers(bool moveToView);
    void scheduleCreatePlaceMarker();
    void scheduleLoadPlaces();
    void createImageMarkers(bool moveToView);
    void createPlaceMarker(bool moveToView);
    void loadTracks(bool moveToView);
    void createWayPointMarkers(bool moveToView);
    bool createWayPointMarkersWithWayPoints(const QList<WayPoint *> &wayPoints, bool highlightSelected, bool moveToView);
    void handleImageSelectionChange(bool mayMove);
    void handleTrackLogSelectionChange();
    void handleWayPointSelectionChange(bool moveToView);
    void handleCoordinatesChange();
    void jumpToTrackLogs(const QList<TrackLog *> &trackLogs);
    void jumpToWayPoints(const QList<WayPoint *> &wayPoints);
    // Whether the left mouse button is held (a drag may be under way).
    bool isInDrag() const;
    // How many times each layer was built (for tests and the benchmark).
    struct LayerBuildCounts
    {
        int imageMarkers = 0;
        int wayPointMarkers = 0;
        int trackLines = 0;
        int placeMarker = 0;
    };
    const LayerBuildCounts &layerBuildCounts() const { return m_layerBuildCounts; }
    // Whether a photo marker build waits for its timer (the wait follows the last build's length).
    bool isImageMarkersBuildPending() const;
    // Whether a change of the photo selection is still to be shown, in whole or in part (a large
    // selection's move and off-screen hint come a turn of the event loop after it).
    bool isImageSelectionChangePending() const;
    // Lets the tests decide whether a drag is under way.
    static void setDragStateProviderForTesting(std::function<bool()> provider);

    // ---- Drops and provider callbacks (ZMMapViewControllerDrops.cpp) -------------------------------
    bool imagesWereDropped(ZMMapContainerView *container, const QPointF &windowPoint, const QList<Image *> &images) override;
    bool wayPointsWereDropped(ZMMapContainerView *container, const QPointF &windowPoint,
                              const QList<WayPoint *> &wayPoints) override;
    bool validatePendingPlacemark(const ZMPlacemark *placemark) const;
    void setPendingPlacemarkFor(std::shared_ptr<ZMPlacemark> placemark);
    // A search result was chosen.
    void didSelectSearchPlacemark(std::shared_ptr<ZMPlacemark> placemark);
    CoordinateRegion mapRegionForSearch() const;
    // ZMMapSearchDelegate
    CoordinateRegion mapRegionForMapSearchWindowController(ZMMapSearchWindowController *) override { return mapRegionForSearch(); }
    void mapSearchWindowControllerDidSelectPlacemark(ZMMapSearchWindowController *, std::shared_ptr<ZMPlacemark> placemark) override
    {
        didSelectSearchPlacemark(std::move(placemark));
    }

    void mapProviderViewControllerDidLoad(ZMMapProviderViewController *provider) override;
    void didUpdateGeocodingLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) override;
    void didSelectImage(ZMMapProviderViewController *provider, Image *image) override;
    bool shouldShowPreviewForImage(ZMMapProviderViewController *provider, Image *image) override;
    void didSelectTrackLog(ZMMapProviderViewController *provider, TrackLog *trackLog) override;
    void didSelectWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint) override;
    void didSelectPlace(ZMMapProviderViewController *provider, Place *place) override;
    void didUpdateLocationForImage(ZMMapProviderViewController *provider, const LocationCoordinate2D &location,
                                   Image *image) override;
    void didUpdateLocationForPlace(ZMMapProviderViewController *provider, const LocationCoordinate2D &location,
                                   Place *place) override;
    void jumpToImage(ZMMapProviderViewController *provider, Image *image) override;
    void jumpToWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint) override;
    void jumpToPlace(ZMMapProviderViewController *provider, Place *place) override;
    void jumpToLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) override;
    void matchToTrackTimeInterval(ZMMapProviderViewController *provider, double timeInterval) override;
    bool canMatchImageToTrackTimeInterval() override;
    const ZMDateFormatter *dateFormatter() override;

    // ---- Bounds (ZMMapViewControllerBounds.cpp) ----------------------------------------------------
    void saveMapBounds();
    void persistMapBounds();
    void restoreMapBounds();
    // [south, west, north, east] of the project's positioned photos (one pass over the window's
    // photo list, or a fetch without a window); none without such photos.
    std::optional<MapBounds> imageBounds() const;
    std::optional<MapBounds> trackBounds() const;
    QList<TrackSegment *> trackSegments(bool selectedOnly) const;
    static QList<TrackSegment *> trackSegmentsFromTrackLogs(const QList<TrackLog *> &trackLogs);
    // [south, west, north, east] of the segments' points (west > east: across the 180th meridian);
    // none without points. At most kTrackBoundsPointLimit points are scanned in full.
    static std::optional<MapBounds> trackBoundsFromTrackSegments(const QList<TrackSegment *> &segments);
    static constexpr int kTrackBoundsPointLimit = 20000;
    // Bounds of photo extremes or track points, whose longitudes may span more than 180 degrees:
    // when the 0-360 span of `longitudes` is smaller, west and east come from it (west > east).
    static void applyMeridianCrossing(const QList<double> &longitudes, MapBounds &bounds);
    static LocationCoordinate2D fallbackCenter() { return {49.61, 6.13}; }

signals:
    // The apply-place button or the selected placemark changed.
    void selectedPlacemarkChanged();

protected:
    void loadView() override;
    void viewDidLoad() override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildHeader(QWidget *header);
    void buildSettingsMenu();
    void readSettings();
    void updateMapTypeButtons();
    void selectMapTypeButton(uint mapType);
    void updateApplyPlaceButton();
    void observeMainWindowController(ZMProjectWindow *controller);
    void startObservingImagesArrayController();
    void stopObservingImagesArrayController();
    void mapProviderNameDidChange();
    void scheduleImageSelectionChange(bool mayMove, int delay);
    void scheduleCoordinatesChange(int delay);
    void cancelImageSelectionChange();
    void cancelWayPointSelectionChange();
    void selectInWindow(ArrayController *controller, ManagedObject *object, bool *guard, const QByteArray &scrollAction);
    QTimer *makeTimer(std::function<void()> fire);
    // Runs `block` once text editing has ended (directly without a window controller).
    void endEditingAndExecute(const std::function<void()> &block);
    void writeImagesToCoordinate(const QList<Image *> &images, double latitude, double longitude);
    double streetLevelHeading(double offset) const;
    void openServiceURL(const QString &url);
    void applyPlacemarkToImages(std::shared_ptr<ZMPlacemark> placemark, const QList<Image *> &images);
    ManagedObjectContext *projectContext() const;

    static QList<Image *> imagesOf(const QList<ManagedObject *> &objects);

    // Provider and settings.
    QPointer<ZMMapProviderViewController> m_mapProviderViewController;
    QString m_mapProviderName;
    uint m_mapType = 1;
    bool m_isMapLoaded = false;
    std::optional<MapBounds> m_mapSouthWestNorthEast;
    LocationCoordinate2D m_geocodingLocation = kLocationCoordinate2DInvalid;
    bool m_mapShowsAllPhotos = true;
    bool m_mapShowsAllTrackLogs = true;
    bool m_mapShowsAllWayPoints = true;
    bool m_mapShowsPlaces = false;
    bool m_automaticallyJumpToSelection = true;
    bool m_automaticallyProceedToNext = false;

    // Selection state and guards.
    QList<Image *> m_selectedImages;
    QList<WayPoint *> m_displayedWayPoints;
    std::shared_ptr<ZMPlacemark> m_selectedPlacemark;
    std::shared_ptr<ZMPlacemark> m_pendingPlacemark;
    bool m_suspendImageJump = false;
    bool m_suspendTrackJump = false;
    bool m_suspendWayPointJump = false;
    bool m_suspendPushSelection = false;
    bool m_suspendHandleCoordinateChange = false;
    bool m_isObservingLocalImages = false;
    bool m_isObservingSelectedImages = false;
    bool m_didResignInitialSearchFieldFocus = false;

    // Coalescing: single-shot timers restarted by each request.
    QTimer *m_imageMarkersTimer = nullptr;
    bool m_imageMarkersMove = false;
    // How long the last build of the photo markers took (it waits a few times that long before the
    // next one, so that a stream of changes to a large project does not rebuild them at every one).
    qint64 m_imageMarkersBuildMs = 0;
    QTimer *m_tracksTimer = nullptr;
    bool m_tracksMove = false;
    // Loaded photos and track logs: those the project had when the window was set up or last
    // looked, and those added since that the map has not yet been moved to (by identity only:
    // never dereferenced). A build of the markers or lines that shows one of the new ones moves
    // the map to show them all; the photos wait until their positions are read.
    QSet<const void *> m_knownImages, m_newImages, m_knownTrackLogs, m_newTrackLogs;
    void noteLoadedImages();
    void noteLoadedTrackLogs();
    QTimer *m_wayPointMarkersTimer = nullptr;
    bool m_wayPointMarkersMove = false;
    QTimer *m_placeMarkerTimer = nullptr;
    QTimer *m_placesTimer = nullptr;
    QTimer *m_imageSelectionTimer = nullptr;
    bool m_imageSelectionMayMove = false;
    QTimer *m_selectionFollowUpTimer = nullptr;
    bool m_selectionFollowUpMoves = false;
    bool m_selectionFollowUpHints = false;
    void followUpImageSelection();
    // The off-screen hint at the selected photos out of sight (none when no photo has a position).
    void installOffScreenTargetIndicator(const QList<Image *> &selection);
    QTimer *m_coordinatesTimer = nullptr;
    QTimer *m_wayPointSelectionTimer = nullptr;
    bool m_wayPointSelectionMove = false;
    QTimer *m_geocodeTimer = nullptr;
    LayerBuildCounts m_layerBuildCounts;

    // Window observation.
    QList<QMetaObject::Connection> m_windowObservations;
    QList<QMetaObject::Connection> m_imageObservations;

    // Views.
    ZMHeaderView *m_headerView = nullptr;
    ZMMapContainerView *m_mapContainerView = nullptr;
    ZMMapBackgroundView *m_backgroundView = nullptr;
    QToolButton *m_zoomOutButton = nullptr;
    QToolButton *m_zoomInButton = nullptr;
    QList<QToolButton *> m_mapTypeButtons;
    QToolButton *m_placesButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QToolButton *m_actionsButton = nullptr;
    QMenu *m_mapSettingsMenu = nullptr;
    QMenu *m_placesMenu = nullptr;
    QMenu *m_providersMenu = nullptr;
    QMenu *m_actionMenu = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_applyPlaceButton = nullptr;
    DragHandle *m_dragHandle = nullptr;
    std::unique_ptr<ZMMapSearchWindowController> m_mapSearchWindowController;
};
