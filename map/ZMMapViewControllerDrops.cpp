// The map pane's drops (photos positioned where they are dropped, waypoints shown) and its side of
// the provider's callbacks: selections pushed back to the window's lists, pins dragged, the
// buttons of callouts, and chosen search results.
#include "map/ZMMapViewController.h"

#include "map/MapGeometry.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QToolButton>
#include <QPointer>
#include <QTimer>
#include <QTimeZone>

#include <cmath>

namespace {

// One undo step named `name` around `change` in the objects' context.
void asOneEdit(ManagedObjectContext *context, const QString &name, const std::function<void()> &change)
{
    // An object outside any context hands on a null undo manager instead of dereferencing a null
    // context.
    UndoManager::performAsOneStep(context ? context->undoManager() : nullptr, name, change);
}

// Whether `value` (a photo's stored latitude or longitude) is at least the threshold away from
// `target`; a missing value always is.
bool movesBeyondThreshold(const QVariant &value, double target)
{
    // Each axis is judged alone, and a difference exactly equal to the threshold counts as a move.
    // The validity test has to come first: an unset value converts to 0, so a photo without a
    // position would seem to lie on the equator or the prime meridian already.
    return !value.isValid() || std::fabs(value.toDouble() - target) >= ZMMapViewController::kCoordinateThreshold;
}

} // namespace

// ---- Drops ---------------------------------------------------------------------------------------------

bool ZMMapViewController::imagesWereDropped(ZMMapContainerView *, const QPointF &windowPoint, const QList<Image *> &images)
{
    // Past this point the list has at least one photo, which the call to images.first() below
    // relies on.
    ZMMapProvider *provider = mapProvider();
    if (!provider || images.isEmpty())
        return false;
    // mapFrom gets a whole-pixel point here, so the fraction lost in rounding is added back
    // afterwards. A drop at (100.4, 50.7) maps (100, 51) and then adds (0.4, -0.3).
    const QPointF viewPoint = m_mapProviderViewController->mapFrom(window(), windowPoint.toPoint())
        + (windowPoint - windowPoint.toPoint());
    // The coordinate is checked before the first write, so a drop on a spot with no valid
    // coordinate leaves the photos and the selection as they were.
    const LocationCoordinate2D coordinate = provider->coordinateAtViewLocation(viewPoint);
    if (!coordinate.isValid())
        return false;

    // Pending work is stopped and both flags are raised before the first setter runs. Without
    // m_suspendHandleCoordinateChange, handleCoordinatesChange would answer the drop's own writes
    // by scheduling another marker build.
    cancelImageSelectionChange();
    m_coordinatesTimer->stop();
    m_suspendHandleCoordinateChange = true;
    m_suspendImageJump = true;
    // All the photos get the same coordinate in a single undo step. The undo manager comes from
    // the first photo's context, so the photos of one drop are expected to share a context.
    asOneEdit(images.first()->managedObjectContext(), zm_localizedString("Set Location"), [&] {
        for (Image *image : images) {
            image->setLatitude(coordinate.latitude);
            image->setLongitude(coordinate.longitude);
        }
    });
    // Stored before the controller is told, so that handleImageSelectionChange finds the old and
    // new sets equal and does not take the drop for a new selection to jump to.
    m_selectedImages = images;
    if (ArrayController *controller = imagesArrayController())
        controller->setSelectedObjects(ManagedObjectList(images.cbegin(), images.cend()));
    m_suspendImageJump = false;
    // The markers are built at once, so a build still waiting on the timer would just repeat the
    // work. createImageMarkers ends with handleImageSelectionChange(false), which flies to no
    // photo even though m_suspendImageJump is already lowered.
    m_imageMarkersTimer->stop();
    createImageMarkers(false);

    // Coordinate changes reported until the next turn are this drop's own.
    QPointer<ZMMapViewController> self(this);
    // A zero timer fires after control is back in the event loop, so this flag outlasts the
    // method, unlike m_suspendImageJump.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_suspendHandleCoordinateChange = false;
    });
    return true;
}

// The drop point is ignored, because waypoints keep their own coordinates and the map goes to them
// instead. When all waypoints are shown, jumpToWayPoints flies to the first one with a valid
// position; otherwise it replaces the markers with the dropped waypoints. A non-empty drop is
// accepted even if none of them has a position.
bool ZMMapViewController::wayPointsWereDropped(ZMMapContainerView *, const QPointF &, const QList<WayPoint *> &wayPoints)
{
    if (wayPoints.isEmpty())
        return false;
    jumpToWayPoints(wayPoints);
    return true;
}

// ---- Placemarks ------------------------------------------------------------------------------------------

bool ZMMapViewController::validatePendingPlacemark(const ZMPlacemark *placemark) const
{
    if (!placemark)
        return false;
    const LocationCoordinate2D position = placemark->zm_locationCoordinate();
    if (!position.isValid())
        return false;
    // With no geocoding location to compare against, a valid position is enough.
    if (!m_geocodingLocation.isValid())
        return true;
    // The limit is in metres and inclusive: a placemark 0.8 m from the geocoding location passes,
    // one 1.2 m away does not.
    return MapGeometry::metersBetweenMapPoints(MapGeometry::mapPointForCoordinate(position),
                                               MapGeometry::mapPointForCoordinate(m_geocodingLocation))
        <= 1.0;
}

void ZMMapViewController::setPendingPlacemarkFor(std::shared_ptr<ZMPlacemark> placemark)
{
    // A refused or null placemark also clears the earlier pending one, so a stale place cannot
    // stay behind. The check borrows the raw pointer before ownership is moved.
    if (validatePendingPlacemark(placemark.get()))
        m_pendingPlacemark = std::move(placemark);
    else
        m_pendingPlacemark.reset();
}

void ZMMapViewController::didSelectSearchPlacemark(std::shared_ptr<ZMPlacemark> placemark)
{
    // The pending check compares with the geocoding location from before this choice, since
    // setGeocodingLocation comes last. A null placemark clears both the pending and the selected
    // one and leaves the map where it is.
    setPendingPlacemarkFor(placemark);
    setSelectedPlacemark(placemark);
    const LocationCoordinate2D position = placemark ? placemark->zm_locationCoordinate() : kLocationCoordinate2DInvalid;
    if (position.isValid()) {
        if (ZMMapProvider *provider = mapProvider())
            provider->flyToPlacemark(*placemark);
        setGeocodingLocation(position);
    }
}

CoordinateRegion ZMMapViewController::mapRegionForSearch() const
{
    ZMMapProvider *provider = mapProvider();
    return provider ? provider->mapRegion() : CoordinateRegion{};
}

// ---- Provider callbacks --------------------------------------------------------------------------------

void ZMMapViewController::mapProviderViewControllerDidLoad(ZMMapProviderViewController *provider)
{
    // Just the provider now in the pane counts; a load reported by another one must not start work
    // on this map.
    if (provider != m_mapProviderViewController)
        return;
    ZMMapProvider *map = provider->mapProvider();
    const std::optional<ZMMapProviderClass> providerClass = classForProviderName(m_mapProviderName);
    if (providerClass && providerClass->supportsMapType(m_mapType)) {
        provider->setMapType(m_mapType);
    } else if (providerClass) {
        // The wanted map type is not offered by this provider, so the first button, in button
        // order, whose type is supported decides. If the provider's name matches no class, the
        // type is left alone.
        for (QToolButton *button : std::as_const(m_mapTypeButtons)) {
            const uint tag = button->property("tag").toUInt();
            if (providerClass->supportsMapType(tag)) {
                setMapType(tag);
                break;
            }
        }
    }
    // Must be set before the scheduling below: scheduleCreateImageMarkers stops its timer and
    // returns while this is false, and createWayPointMarkers builds nothing.
    m_isMapLoaded = true;
    // The layers are then scheduled with false, so that building them does not ask to move the map
    // away from the restored bounds.
    restoreMapBounds();
    // The track lines first: long ones are made on other threads while the photo markers are
    // built here.
    scheduleLoadTracks(false);
    scheduleCreateImageMarkers(false);
    scheduleCreatePlaceMarker();
    scheduleCreateWayPointMarkers(false);
    m_searchField->clear();
    m_searchField->setEnabled(true);
    // Comes after restoreMapBounds, so the centre read here is the one that call leaves.
    map->startGeocodingAtLocation(map->centerCoordinate(), true);
}

void ZMMapViewController::didUpdateGeocodingLocation(ZMMapProviderViewController *, const LocationCoordinate2D &location)
{
    setGeocodingLocation(location);
    saveMapBounds();
}

// Selects `object` in a list on behalf of the map. `guard` points to one of the suspend-jump flags
// and is raised just around setSelectedObjects, so handlers running inside that call see that the
// choice came from the map and do not move it.
void ZMMapViewController::selectInWindow(ArrayController *controller, ManagedObject *object, bool *guard,
                                         const QByteArray &scrollAction)
{
    if (!controller)
        return;
    *guard = true;
    controller->setSelectedObjects({object});
    *guard = false;
    // The list shows the selected row (whichever view of the window lists them).
    if (QWidget *top = window()) {
        // The search covers all descendants of the window and stops at the first that responds, so
        // one list scrolls. The action is invoked by name and must take a single QObject pointer.
        for (QObject *candidate : top->findChildren<QObject *>())
            if (ZMResponder::respondsToAction(candidate, scrollAction)) {
                QMetaObject::invokeMethod(candidate, scrollAction.constData(), Q_ARG(QObject *, this));
                break;
            }
    }
}

void ZMMapViewController::didSelectImage(ZMMapProviderViewController *, Image *image)
{
    // m_suspendPushSelection is raised while the pane itself selects markers, which keeps the
    // provider's echo from going back to the list. With just the selected photos shown, the list
    // decides which markers exist, so a click must not change it.
    if (!m_mapShowsAllPhotos || m_suspendPushSelection)
        return;
    cancelImageSelectionChange();
    // Deselecting on the map does not empty the list's selection. The scheduled change selects the
    // markers of the list's photos again, without moving the map.
    if (image)
        selectInWindow(imagesArrayController(), image, &m_suspendImageJump, "scrollImageSelectionToVisible");
    else
        scheduleImageSelectionChange(false, 0);
}

bool ZMMapViewController::shouldShowPreviewForImage(ZMMapProviderViewController *, Image *)
{
    return true;
}

void ZMMapViewController::didSelectTrackLog(ZMMapProviderViewController *, TrackLog *trackLog)
{
    if (!m_mapShowsAllTrackLogs || m_suspendPushSelection)
        return;
    // For a null track log the list keeps its selection, and handleTrackLogSelectionChange goes
    // back to the tracks selected there. It is put off a turn so that the provider's callback
    // returns first.
    if (trackLog)
        selectInWindow(tracksArrayController(), trackLog, &m_suspendTrackJump, "scrollTrackSelectionToVisible");
    else
        QTimer::singleShot(0, this, [self = QPointer<ZMMapViewController>(this)] {
            if (self)
                self->handleTrackLogSelectionChange();
        });
}

void ZMMapViewController::didSelectWayPoint(ZMMapProviderViewController *, WayPoint *wayPoint)
{
    // Both placemark calls stand before the guard, so they also run for selections the pane makes
    // itself and when just the selected waypoints are shown. A null waypoint clears the pending
    // placemark.
    setPendingPlacemarkFor(wayPoint ? placemarkForObject(wayPoint) : nullptr);
    setSelectedPlacemark(nullptr);
    if (!m_mapShowsAllWayPoints || m_suspendPushSelection)
        return;
    cancelWayPointSelectionChange();
    if (wayPoint) {
        selectInWindow(wayPointsArrayController(), wayPoint, &m_suspendWayPointJump, "scrollWayPointSelectionToVisible");
    } else {
        // As for photos, a deselection on the map leaves the list alone; the list's selection is
        // applied again on the next turn, with no move asked for.
        m_wayPointSelectionMove = false;
        m_wayPointSelectionTimer->start(0);
    }
}

void ZMMapViewController::didSelectPlace(ZMMapProviderViewController *, Place *) {}

void ZMMapViewController::didUpdateLocationForImage(ZMMapProviderViewController *, const LocationCoordinate2D &location,
                                                    Image *image)
{
    if (!image || !location.isValid())
        return;
    m_suspendImageJump = true;
    // One axis beyond the threshold is enough, and then both are written. A pin put back almost
    // where it was makes no edit and so leaves no undo step.
    if (movesBeyondThreshold(image->latitude(), location.latitude)
        || movesBeyondThreshold(image->longitude(), location.longitude)) {
        asOneEdit(image->managedObjectContext(), zm_localizedString("Move Pin"), [&] {
            image->setLatitude(location.latitude);
            image->setLongitude(location.longitude);
        });
    }
    m_suspendImageJump = false;
}

void ZMMapViewController::didUpdateLocationForPlace(ZMMapProviderViewController *, const LocationCoordinate2D &, Place *) {}

void ZMMapViewController::jumpToImage(ZMMapProviderViewController *, Image *image)
{
    if (image)
        mapFlyToFirstImageLocation({image});
}

void ZMMapViewController::jumpToWayPoint(ZMMapProviderViewController *, WayPoint *wayPoint)
{
    setPendingPlacemarkFor(wayPoint ? placemarkForObject(wayPoint) : nullptr);
    setSelectedPlacemark(nullptr);
    if (!wayPoint)
        return;
    // A waypoint without a position has still replaced the placemarks above, but the map and the
    // geocoding location stay.
    const LocationCoordinate2D coordinate = wayPoint->locationCoordinate();
    if (coordinate.isValid()) {
        if (ZMMapProvider *provider = mapProvider())
            provider->flyToCoordinate(coordinate);
        setGeocodingLocation(coordinate);
    }
}

void ZMMapViewController::jumpToPlace(ZMMapProviderViewController *, Place *place)
{
    std::shared_ptr<ZMPlacemark> placemark = place ? placemarkForObject(place) : nullptr;
    setPendingPlacemarkFor(placemark);
    setSelectedPlacemark(placemark);
    // The action is told nothing about the place, so the selected placemark has to be set before
    // it runs. It runs for a null place too, with the selection cleared.
    mapJumpToPlaceAction(nullptr);
}

void ZMMapViewController::jumpToLocation(ZMMapProviderViewController *, const LocationCoordinate2D &location)
{
    if (!location.isValid())
        return;
    // Unlike jumpToWayPoint, this leaves the geocoding location and the placemarks as they are.
    if (ZMMapProvider *provider = mapProvider())
        provider->flyToCoordinate(location);
}

void ZMMapViewController::matchToTrackTimeInterval(ZMMapProviderViewController *, double timeInterval)
{
    // Seconds since 1 January 2001 (UTC); the photo list's command opens the camera set-up.
    const QDateTime date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).addMSecs(qint64(std::llround(timeInterval * 1000)));
    // Carries the date to the action as a property. It lives on the stack, so the receiver has to
    // read it during the call and must not keep the pointer.
    QObject sender;
    sender.setProperty("representedObject", date);
    const QByteArray action("matchImageTimeToTrackTimeAction");
    if (QWidget *top = window())
        for (QObject *candidate : top->findChildren<QObject *>())
            if (ZMResponder::respondsToAction(candidate, action)) {
                QMetaObject::invokeMethod(candidate, action.constData(), Q_ARG(QObject *, &sender));
                return;
            }
}

bool ZMMapViewController::canMatchImageToTrackTimeInterval()
{
    // An empty selection gives false just as two or more photos do.
    return selectedImagesOfWindow().size() == 1;
}

const ZMDateFormatter *ZMMapViewController::dateFormatter()
{
    return ZMMainWindowViewController::dateFormatter();
}
