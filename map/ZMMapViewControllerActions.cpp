// The map pane's commands: geotag the selected photos at the map's target, apply the chosen place
// or waypoint, choose, centre on and clear a place, create a saved place at the target, fly to
// the selected photos, track logs or waypoints, and show the target in an outside map service.
#include "map/ZMMapViewController.h"

#include "map/ZMMapOutsideServices.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/Placemark.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMResponder.h"
#include "util/Formatter.h"

#include <QAction>
#include <QDebug>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <cmath>

// Turns the map pane's commands into work on shared state: m_geocodingLocation, the target, and
// m_selectedPlacemark, the chosen place or waypoint. Commands that write to photos first have
// pending edits ended, then read target and selection, and write inside one undo step while the
// photo list's automatic rearranging is off. The outside-service commands mostly funnel through
// openServiceURL, keyed by their own names. Those names also tie the menu together: actionMenu
// stores one in each item and invokes the method by it, and validateUserInterfaceItem decides by
// it, so renaming a command means changing the string wherever it appears.
extern ZMMapViewController::PlaceCreator &placeCreatorStorage();

namespace {

using Service = ZMMapOutsideServices::Service;

// Runs `change` as one undo step named `name`.
void asOneEdit(ManagedObjectContext *context, const QString &name, const std::function<void()> &change)
{
    // A null context passes on a null undo manager; writeImagesToCoordinate does this when it is
    // given no photos.
    UndoManager::performAsOneStep(context ? context->undoManager() : nullptr, name, change);
}

// The template services (filled with latitude and longitude only).
const struct
{
    // Must equal the string that the matching command method passes to openServiceURL, since both
    // lookups compare the text.
    const char *action;
    Service service;
} kTemplateCommands[] = {
    {"mapGoogleMapsAction", Service::GoogleMaps},   {"mapAppleMapsAction", Service::AppleMaps},
    {"mapBingMapsAction", Service::BingMaps},       {"mapOpenStreetMapAction", Service::OpenStreetMap},
    {"mapOpenCycleMapAction", Service::OpenCycleMap}, {"mapWikiMapiaAction", Service::WikiMapia},
    {"mapFlickrAction", Service::Flickr},
};

// Lets validation treat the outside services as one group that needs only a valid target. A row
// added to kTemplateCommands is recognised here and in openServiceURL at once, but still needs its
// command method and menu item.
bool isOutsideServiceAction(const QByteArray &action)
{
    for (const auto &command : kTemplateCommands)
        if (action == command.action)
            return true;
    // These three are not in the table because they need more than a filled template: a heading
    // for the street-level views, a separate call for Google Earth.
    return action == "mapGoogleEarthAction" || action == "mapGoogleStreetViewAction" || action == "mapBingStreetSideAction";
}

} // namespace

// Gives the block to the window controller so that edits in progress end before it runs, or runs
// it directly when there is no window controller. Callers capture a QPointer and test it inside
// the block, so the block does nothing if this object has gone by then.
void ZMMapViewController::endEditingAndExecute(const std::function<void()> &block)
{
    if (ZMProjectWindow *controller = mainWindowController())
        controller->endEditingAndExecuteBlock(block);
    else
        block();
}

// ---- Geotag here ---------------------------------------------------------------------------------------

void ZMMapViewController::writeImagesToCoordinate(const QList<Image *> &images, double latitude, double longitude)
{
    ArrayController *controller = imagesArrayController();
    bool rearranged = false;
    bool wasRearranging = false;
    // Stays raised through both the writes and the rearrangement below, and is lowered on the last
    // line; an early return added in between would have to lower it too.
    m_suspendImageJump = true;
    // The first photo's context supplies the undo manager for the whole list, so the photos are
    // taken to share one context.
    ManagedObjectContext *context = images.isEmpty() ? nullptr : images.first()->managedObjectContext();
    asOneEdit(context, zm_localizedString("Set Location"), [&] {
        for (Image *image : images) {
            const QVariant oldLatitude = image->latitude(), oldLongitude = image->longitude();
            // A photo lacking either coordinate counts as moving; otherwise one axis must differ
            // by at least the threshold. Longitudes are subtracted as plain numbers, so 180 and
            // -180 are 360 apart here.
            const bool moves = !oldLatitude.isValid() || !oldLongitude.isValid()
                || std::fabs(oldLatitude.toDouble() - latitude) >= kCoordinateThreshold
                || std::fabs(oldLongitude.toDouble() - longitude) >= kCoordinateThreshold;
            if (!moves)
                continue;
            // Only the first photo that really moves saves the setting and switches it off. Doing
            // this again for a second photo would save the false set here and lose the original
            // value.
            if (!rearranged && controller) {
                wasRearranging = controller->automaticallyRearrangesObjects();
                controller->setAutomaticallyRearrangesObjects(false);
            }
            rearranged = true;
            image->setLatitude(latitude);
            image->setLongitude(longitude);
        }
    });
    // When no photo moved, the list is left alone. Otherwise the saved setting goes back first and
    // one rearrangement covers all the writes.
    if (rearranged && controller) {
        controller->setAutomaticallyRearrangesObjects(wasRearranging);
        controller->rearrangeObjects();
    }
    m_suspendImageJump = false;
}

// Writes the target to the selected photos, either at once or, when m_automaticallyProceedToNext
// is set, after moving the selection on. The target is also stored in the user defaults as
// latitude, then longitude, even if no photo is selected.
void ZMMapViewController::mapGeocodeAction(QObject *)
{
    QPointer<ZMMapViewController> self(this);
    endEditingAndExecute([self] {
        // Tested inside the block rather than before it, because ending an edit may change the
        // target or outlive this object.
        if (!self || !self->m_geocodingLocation.isValid())
            return;
        const double latitude = self->m_geocodingLocation.latitude, longitude = self->m_geocodingLocation.longitude;
        UserDefaults::standard()->setValue(GeocodingLocationKey, QVariantList{latitude, longitude});
        // Read before selectNextImage is sent; afterwards the selection would be the next photo
        // and the wrong one would be geotagged.
        const QList<Image *> images = self->selectedImagesOfWindow();
        const auto write = [self, images, latitude, longitude] {
            if (self)
                self->writeImagesToCoordinate(images, latitude, longitude);
        };
        if (self->m_automaticallyProceedToNext) {
            self->m_suspendImageJump = true;
            ZMResponder::sendAction("selectNextImage", self, self);
            self->m_suspendImageJump = false;
            // A zero delay runs the write on a later pass of the event loop, after this handler
            // has returned. Passing self as the timer's context drops the call if the controller
            // is destroyed first.
            QTimer::singleShot(0, self, write);
        } else {
            write();
        }
    });
}

// ---- Places ----------------------------------------------------------------------------------------------

void ZMMapViewController::applyPlacemarkToImages(std::shared_ptr<ZMPlacemark> placemark, const QList<Image *> &images)
{
    if (!placemark || images.isEmpty())
        return;
    ArrayController *controller = imagesArrayController();
    const bool wasRearranging = controller ? controller->automaticallyRearrangesObjects() : true;
    if (controller)
        controller->setAutomaticallyRearrangesObjects(false);
    m_suspendImageJump = true;
    // The object behind the placemark decides the route below: a waypoint is linked to each photo,
    // a saved place goes to the Place overload taking a Place, and anything else is applied only
    // if it is itself a Placemark. For other kinds nothing is written.
    ManagedObject *object = objectOfPlacemark(placemark.get());
    auto *wayPoint = dynamic_cast<WayPoint *>(object);
    auto *place = dynamic_cast<Place *>(object);
    asOneEdit(images.first()->managedObjectContext(),
              wayPoint ? zm_localizedString("Apply Waypoint") : zm_localizedString("Apply Place"), [&] {
                  if (wayPoint) {
                      for (Image *image : images)
                          image->setWayPoint(wayPoint);
                  } else if (place) {
                      Place::applyPlacemark(place, images);
                  } else if (const auto *found = dynamic_cast<const Placemark *>(placemark.get())) {
                      Place::applyPlacemark(*found, images);
                  }
              });
    // Unlike writeImagesToCoordinate, this keeps no record of whether a photo changed, so it
    // rearranges the list after every application.
    if (controller) {
        controller->setAutomaticallyRearrangesObjects(wasRearranging);
        controller->rearrangeObjects();
    }
    m_suspendImageJump = false;
}

// Applies the chosen place or waypoint to the selected photos, then either flies there or has
// already moved to the next photo, never both. With proceeding on, the write is deferred and the
// map stays put; with it off, the write is immediate and a valid position becomes the new target.
void ZMMapViewController::mapApplyPlaceAction(QObject *)
{
    QPointer<ZMMapViewController> self(this);
    endEditingAndExecute([self] {
        if (!self || !self->m_selectedPlacemark)
            return;
        // This shared copy keeps the placemark alive until the deferred write, even if the
        // selection changes in the meantime.
        std::shared_ptr<ZMPlacemark> placemark = self->m_selectedPlacemark;
        const QList<Image *> images = self->selectedImagesOfWindow();
        bool proceed = self->m_automaticallyProceedToNext;
        const LocationCoordinate2D target = placemark->zm_locationCoordinate();
        bool fly = target.isValid();
        // A saved place with its coordinates disabled is applied without flying and without going
        // on to the next photo, even when proceeding is switched on.
        if (auto *place = dynamic_cast<Place *>(objectOfPlacemark(placemark.get())); place && !place->coordinatesEnabledValue()) {
            fly = false;
            proceed = false;
        }
        const auto apply = [self, placemark, images] {
            if (self)
                self->applyPlacemarkToImages(placemark, images);
        };
        if (proceed) {
            self->m_suspendImageJump = true;
            ZMResponder::sendAction("selectNextImage", self, self);
            self->m_suspendImageJump = false;
            QTimer::singleShot(0, self, apply);
            return;
        }
        apply();
        // The target moves even when there is no provider to fly.
        if (fly) {
            if (ZMMapProvider *provider = self->mapProvider())
                provider->flyToCoordinate(target);
            self->setGeocodingLocation(target);
        }
    });
}

// Works as a toggle on the place held in the sender's representedObject property: choosing the
// place already selected clears it along with the pending placemark, while choosing another makes
// it both pending and selected. A sender without a Place is ignored.
void ZMMapViewController::mapSelectPlaceAction(QObject *sender)
{
    const QVariant represented = sender ? sender->property("representedObject") : QVariant();
    auto *place = represented.canConvert<ManagedObject *>() ? dynamic_cast<Place *>(represented.value<ManagedObject *>()) : nullptr;
    if (!place)
        return;
    if (objectOfPlacemark(m_selectedPlacemark.get()) == place) {
        m_pendingPlacemark.reset();
        setSelectedPlacemark(nullptr);
        createPlaceMarker(false);
        scheduleCreatePlaceMarker();
        return;
    }
    std::shared_ptr<ZMPlacemark> placemark = placemarkForObject(place);
    setPendingPlacemarkFor(placemark);
    setSelectedPlacemark(placemark);
    createPlaceMarker(true);
    scheduleCreatePlaceMarker();
    // Has to come after setSelectedPlacemark, because mapJumpToPlaceAction ignores the sender and
    // centres on m_selectedPlacemark.
    if (QGuiApplication::keyboardModifiers() & Qt::AltModifier)
        mapJumpToPlaceAction(sender);
}

void ZMMapViewController::mapJumpToPlaceAction(QObject *)
{
    if (!m_selectedPlacemark)
        return;
    const LocationCoordinate2D position = m_selectedPlacemark->zm_locationCoordinate();
    if (!position.isValid())
        return;
    if (ZMMapProvider *provider = mapProvider())
        provider->flyToCoordinate(position);
}

void ZMMapViewController::mapClearPlaceAction(QObject *)
{
    setSelectedPlacemark(nullptr);
}

// A pending placemark takes precedence over the bare target. If one is pending but no
// fromPlacemark creator is installed, nothing happens; there is no fall back to the coordinate.
void ZMMapViewController::createPlaceFromMap(QObject *)
{
    const PlaceCreator &creator = placeCreatorStorage();
    if (m_pendingPlacemark) {
        if (creator.fromPlacemark)
            creator.fromPlacemark(*m_pendingPlacemark);
    } else if (m_geocodingLocation.isValid() && creator.withCoordinate) {
        creator.withCoordinate(m_geocodingLocation.latitude, m_geocodingLocation.longitude);
    }
}

// ---- Fly to ----------------------------------------------------------------------------------------------

void ZMMapViewController::mapFlyToFirstImageLocation(const QList<Image *> &images)
{
    // Photos without a valid coordinate are passed over, so for positions (none, A, B) the map
    // flies to A. If none has one, both map and target stay as they are.
    for (Image *image : images) {
        const LocationCoordinate2D coordinate = image->locationCoordinate();
        if (!coordinate.isValid())
            continue;
        if (ZMMapProvider *provider = mapProvider())
            provider->flyToCoordinate(coordinate);
        setGeocodingLocation(coordinate);
        return;
    }
}

void ZMMapViewController::mapFlyToSelectedImages(QObject *)
{
    QPointer<ZMMapViewController> self(this);
    endEditingAndExecute([self] {
        if (self)
            self->mapFlyToFirstImageLocation(self->selectedImagesOfWindow());
    });
}

void ZMMapViewController::mapFlyToSelectedTrackLogAction(QObject *)
{
    jumpToTrackLogs(selectedTrackLogs());
}

void ZMMapViewController::mapFlyToSelectedWayPointsAction(QObject *)
{
    jumpToWayPoints(selectedWayPoints());
}

// ---- Outside services ------------------------------------------------------------------------------------

void ZMMapViewController::openMapWithTemplateURL(const QString &format)
{
    QPointer<ZMMapViewController> self(this);
    endEditingAndExecute([self, format] {
        // The target is read here, after edits have ended, and not when the command was chosen.
        if (!self || !self->m_geocodingLocation.isValid())
            return;
        const QString latitude = ZMMapOutsideServices::numberText(self->m_geocodingLocation.latitude);
        const QString longitude = ZMMapOutsideServices::numberText(self->m_geocodingLocation.longitude);
        // The format receives latitude first, then longitude. Strict mode makes QUrl reject a
        // malformed address instead of trying to repair it.
        ZMMapOutsideServices::open(QUrl(ZMMapOutsideServices::fill(format, {latitude, longitude}), QUrl::StrictMode));
    });
}

// Adds the offset to the photo's viewing direction, or to 0 when there is no photo or no
// direction. The sum is not wrapped: a direction of 90 gives 450 with an offset of 360, and 270
// with an offset of 180.
double ZMMapViewController::streetLevelHeading(double offset) const
{
    // The first photo acted on, else the first photo of the window's list.
    QList<Image *> images = selectedImagesOfWindow();
    if (images.isEmpty())
        images = localImages();
    const QVariant direction = images.isEmpty() ? QVariant() : images.first()->viewingDirection();
    return (direction.isValid() ? direction.toDouble() : 0) + offset;
}

// Looks the name up in the template table first, then handles the two street-level services, whose
// addresses also carry a heading. A name that matches neither opens nothing, and neither does an
// invalid target.
void ZMMapViewController::openServiceURL(const QString &action)
{
    if (!m_geocodingLocation.isValid())
        return;
    const double latitude = m_geocodingLocation.latitude, longitude = m_geocodingLocation.longitude;
    const QByteArray name = action.toLatin1();
    for (const auto &command : kTemplateCommands) {
        if (name == command.action) {
            openMapWithTemplateURL(ZMMapOutsideServices::origin(command.service)
                                   + ZMMapOutsideServices::pathFormat(command.service, ZMMapOutsideServices::Caller::MapPane));
            return;
        }
    }
    if (name == "mapGoogleStreetViewAction")
        ZMMapOutsideServices::open(ZMMapOutsideServices::url(Service::GoogleStreetView, ZMMapOutsideServices::Caller::MapPane,
                                                             latitude, longitude, streetLevelHeading(360)));
    else if (name == "mapBingStreetSideAction")
        ZMMapOutsideServices::open(ZMMapOutsideServices::url(Service::BingStreetSide, ZMMapOutsideServices::Caller::MapPane,
                                                             latitude, longitude, streetLevelHeading(180)));
}

void ZMMapViewController::mapGoogleMapsAction(QObject *) { openServiceURL(QStringLiteral("mapGoogleMapsAction")); }
void ZMMapViewController::mapGoogleStreetViewAction(QObject *) { openServiceURL(QStringLiteral("mapGoogleStreetViewAction")); }
void ZMMapViewController::mapBingStreetSideAction(QObject *) { openServiceURL(QStringLiteral("mapBingStreetSideAction")); }
void ZMMapViewController::mapAppleMapsAction(QObject *) { openServiceURL(QStringLiteral("mapAppleMapsAction")); }
void ZMMapViewController::mapBingMapsAction(QObject *) { openServiceURL(QStringLiteral("mapBingMapsAction")); }
void ZMMapViewController::mapOpenStreetMapAction(QObject *) { openServiceURL(QStringLiteral("mapOpenStreetMapAction")); }
void ZMMapViewController::mapOpenCycleMapAction(QObject *) { openServiceURL(QStringLiteral("mapOpenCycleMapAction")); }
void ZMMapViewController::mapWikiMapiaAction(QObject *) { openServiceURL(QStringLiteral("mapWikiMapiaAction")); }
void ZMMapViewController::mapFlickrAction(QObject *) { openServiceURL(QStringLiteral("mapFlickrAction")); }

// Does not go through openServiceURL because this call reports failure through an Error, which is
// only logged; the user sees no message.
void ZMMapViewController::mapGoogleEarthAction(QObject *)
{
    if (!m_geocodingLocation.isValid())
        return;
    Error error;
    if (!ZMMapOutsideServices::showInGoogleEarth(m_geocodingLocation.latitude, m_geocodingLocation.longitude, &error))
        qWarning().noquote() << "Failed to show location in Google Earth:" << error.message();
}

// ---- Validation ------------------------------------------------------------------------------------------

bool ZMMapViewController::validateUserInterfaceItem(QObject *item)
{
    // A null item, or one without the property, gives an empty name, matches no case below and
    // ends up enabled.
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    auto *menuItem = qobject_cast<QAction *>(item);
    const bool targetValid = m_geocodingLocation.isValid();
    const bool isWayPoint = dynamic_cast<WayPoint *>(objectOfPlacemark(m_selectedPlacemark.get())) != nullptr;
    if (action == "mapGeocodeAction")
        return !selectedImagesOfWindow().isEmpty() && targetValid;
    if (action == "mapFlyToSelectedImages") {
        const QList<Image *> images = selectedImagesOfWindow();
        // One geocoded photo is enough, since the command skips the others and flies to the first
        // with a position.
        return std::any_of(images.cbegin(), images.cend(), [](Image *image) { return image->isGeocoded(); });
    }
    if (action == "mapFlyToSelectedWayPointsAction") {
        const QList<WayPoint *> wayPoints = selectedWayPoints();
        return std::any_of(wayPoints.cbegin(), wayPoints.cend(), [](WayPoint *wayPoint) {
            return wayPoint->latitude().isValid() && wayPoint->longitude().isValid();
        });
    }
    if (action == "mapFlyToSelectedTrackLogAction")
        return !selectedTrackLogs().isEmpty();
    if (action == "createPlaceFromMap") {
        const PlaceCreator &creator = placeCreatorStorage();
        // Follows the choice createPlaceFromMap makes, so with a placemark pending only
        // fromPlacemark counts, even if withCoordinate is installed.
        return targetValid && (m_pendingPlacemark ? bool(creator.fromPlacemark) : bool(creator.withCoordinate));
    }
    if (isOutsideServiceAction(action))
        return targetValid;
    if (action == "mapApplyPlaceAction") {
        // Validation also retitles the item, so the wording follows the kind of object chosen each
        // time the menu opens. Items that are not a QAction are only validated.
        if (menuItem)
            menuItem->setText(isWayPoint ? zm_localizedString("Apply Waypoint to Photo") : zm_localizedString("Apply Place to Photo"));
        return m_selectedPlacemark && !selectedImagesOfWindow().isEmpty();
    }
    if (action == "mapJumpToPlaceAction") {
        if (menuItem)
            menuItem->setText(isWayPoint ? zm_localizedString("Center Map on Waypoint") : zm_localizedString("Center Map on Place"));
        return m_selectedPlacemark && m_selectedPlacemark->zm_locationCoordinate().isValid();
    }
    if (action == "mapClearPlaceAction")
        return bool(m_selectedPlacemark);
    if (action == "mapSelectPlaceAction") {
        if (menuItem) {
            const QVariant represented = item->property("representedObject");
            ManagedObject *object = represented.canConvert<ManagedObject *>() ? represented.value<ManagedObject *>() : nullptr;
            menuItem->setCheckable(true);
            // The tick marks the place that choosing again would clear, matching the toggle in
            // mapSelectPlaceAction.
            menuItem->setChecked(object && dynamic_cast<Place *>(object)
                                 && objectOfPlacemark(m_selectedPlacemark.get()) == object);
        }
        return true;
    }
    return true;
}

// ---- The pane's command menu -----------------------------------------------------------------------------

QMenu *ZMMapViewController::actionMenu()
{
    // Built once and then reused; the window into its current state is the validation run on each
    // aboutToShow.
    if (m_actionMenu)
        return m_actionMenu;
    m_actionMenu = new QMenu(this);
    m_actionMenu->setObjectName(QStringLiteral("mapActionMenu"));
    const auto add = [this](QMenu *menu, const QString &title, const QByteArray &action) {
        QAction *item = menu->addAction(title);
        item->setProperty("action", action);
        connect(item, &QAction::triggered, this, [this, item, action] {
            // The method is found by name at run time, so each string below must name an invokable
            // method taking one QObject pointer. A misspelt name still compiles and only fails
            // when the item is chosen. The item is passed on as the sender.
            QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, item));
        });
        return item;
    };
    add(m_actionMenu, zm_localizedString("Geotag Selected Photos Here"), "mapGeocodeAction");
    add(m_actionMenu, zm_localizedString("Apply Place to Photo"), "mapApplyPlaceAction");
    add(m_actionMenu, zm_localizedString("Center Map on Place"), "mapJumpToPlaceAction");
    add(m_actionMenu, zm_localizedString("Clear Place"), "mapClearPlaceAction");
    add(m_actionMenu, zm_localizedString("Create Place Here…"), "createPlaceFromMap");
    m_actionMenu->addSeparator();
    add(m_actionMenu, zm_localizedString("Fly to Selected Photos"), "mapFlyToSelectedImages");
    add(m_actionMenu, zm_localizedString("Fly to Selected Track Log"), "mapFlyToSelectedTrackLogAction");
    add(m_actionMenu, zm_localizedString("Fly to Selected Waypoints"), "mapFlyToSelectedWayPointsAction");
    m_actionMenu->addSeparator();
    QMenu *services = m_actionMenu->addMenu(zm_localizedString("Show Location In"));
    services->setObjectName(QStringLiteral("mapServicesMenu"));
    add(services, zm_localizedString("Google Maps"), "mapGoogleMapsAction");
    add(services, zm_localizedString("Google Earth"), "mapGoogleEarthAction");
    add(services, zm_localizedString("Google Street View"), "mapGoogleStreetViewAction");
    add(services, zm_localizedString("Bing StreetSide"), "mapBingStreetSideAction");
    add(services, zm_localizedString("Apple Maps"), "mapAppleMapsAction");
    add(services, zm_localizedString("Bing Maps"), "mapBingMapsAction");
    add(services, zm_localizedString("OpenStreetMap"), "mapOpenStreetMapAction");
    add(services, zm_localizedString("OpenCycleMap"), "mapOpenCycleMapAction");
    add(services, zm_localizedString("Wikimapia"), "mapWikiMapiaAction");
    add(services, zm_localizedString("Flickr"), "mapFlickrAction");
    const auto validate = [this](QMenu *menu) {
        // Separators and the submenu's own entry are skipped, as they carry no action name. The
        // submenu is validated by its own aboutToShow connection, just before it opens.
        for (QAction *item : menu->actions())
            if (!item->isSeparator() && !item->menu())
                item->setEnabled(validateMenuItem(item));
    };
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this, validate] { validate(m_actionMenu); });
    connect(services, &QMenu::aboutToShow, this, [services, validate] { validate(services); });
    return m_actionMenu;
}
