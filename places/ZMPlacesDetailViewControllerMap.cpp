// The place editor's map: provider, map type, crosshair, place markers and reverse geocoding.
#include "places/ZMPlacesDetailViewController.h"

#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Geocoder.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/WayPoint.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesManager.h"
#include "platform/UserDefaults.h"
#include "util/VKTemporary.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <type_traits>

namespace {

// An unset stored value counts as different, so a place without a position takes the dragged one.
// Otherwise the threshold decides, in degrees: with 49.61 stored, 49.6100001 is 0.0000001 away and
// counts as the same, while 49.6100002 is 0.0000002 away and counts as moved.
bool isMeaningfullyDifferent(const QVariant &stored, double value)
{
    // The stored value lies outside the open interval of the threshold's half-width around the new one.
    return !stored.isValid() || std::abs(stored.toDouble() - value) >= ZMPlacesDetailViewController::MarkerMoveThreshold;
}

// Turns a failed lookup into the error shown to the user. Reached with an empty list of
// placemarks, which may come with a null error; that case and NoResult share one message.
Error presentableGeocodingError(const Error &error)
{
    if (error.isNull() || error.is(Geocoder::ErrorDomain, Geocoder::NoResult))
        return Error(QStringLiteral("VKReverseGeocode"), 1000,
                     QCoreApplication::translate("ZMPlacesDetailViewController", "No place names were found for this position."));
    if (error.is(Geocoder::ErrorDomain, Geocoder::Network))
        return Error(QStringLiteral("VKReverseGeocode"), 1011, QStringLiteral("Network error. Server may have rate limited requests"));
    // Other errors pass through unchanged, with their own domain, code and text.
    return error;
}

// The class of the named provider; the standard one when none is registered under the name.
ZMMapProviderClass providerClassNamed(const QString &name)
{
    // Being registered is not enough: a class that reports itself unavailable is also replaced by
    // the standard one, so callers get a class to work with and need no check for a missing name.
    const std::optional<ZMMapProviderClass> registered = ZMMapViewController::classForProviderName(name);
    return registered && registered->available() ? *registered : ZMAppleMapProviderViewController::providerClass();
}

} // namespace

// Both the area read from the preferences and the one taken from a running map pass through here;
// an empty result makes the caller fall back to another area or to the default centre.
std::optional<MapBounds> ZMPlacesDetailViewController::validMapBounds(const QVariant &value)
{
    return MapBounds::fromVariantList(value);
}

// Creates the toolbar, the empty map container and the buttons, but no map: that is loaded when
// the editor is shown. The map methods use the search field, menu and type buttons made here,
// several without a null check, so this has to run before them.
QWidget *ZMPlacesDetailViewController::buildMapArea(QWidget *parent)
{
    auto *area = new QWidget(parent);
    area->setObjectName(QStringLiteral("mapsArea"));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(6, 0, 6, 0);
    auto *header = new QLabel(tr("Map"), area);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    toolbar->addWidget(header);
    m_searchField = new ZMMapSearchField(area);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(tr("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setEnabled(false); // until the map has loaded
    toolbar->addWidget(m_searchField, 1);

    // The group's ids are the map type numbers, so button(int(type)) finds the button of a type,
    // here and in setMapType. The same number is stored as the "tag" property, which mapTypeAction
    // and the support checks read.
    m_mapTypeControl = new QButtonGroup(area);
    m_mapTypeControl->setExclusive(true);
    const struct
    {
        uint tag;
        QString title;
    } types[] = {{1, tr("Map")}, {2, tr("Satellite")}, {3, tr("Hybrid")}};
    for (const auto &type : types) {
        auto *button = new QToolButton(area);
        button->setText(type.title);
        button->setCheckable(true);
        button->setProperty("tag", type.tag);
        button->setProperty("action", QByteArray("mapTypeAction"));
        m_mapTypeControl->addButton(button, int(type.tag));
        toolbar->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, button] { mapTypeAction(button); });
    }
    toolbar->addSpacing(8);
    for (int tag : {1, 2}) {
        auto *zoom = new QToolButton(area);
        zoom->setText(tag == 1 ? QStringLiteral("\u2212") : QStringLiteral("+"));
        zoom->setToolTip(tag == 1 ? tr("Zoom Out") : tr("Zoom In"));
        zoom->setProperty("tag", tag);
        zoom->setProperty("action", QByteArray("zoomAction"));
        connect(zoom, &QToolButton::clicked, this, [this, zoom] { zoomAction(zoom); });
        toolbar->addWidget(zoom);
    }
    m_mapSettingMenu = new QMenu(area);
    // The separator and the reload item form the fixed tail of the menu. updateMapSettingMenu
    // keeps exactly the last two actions and inserts the providers before them, so another fixed
    // item here needs a new count there.
    m_mapSettingMenu->addSeparator();
    QAction *reload = m_mapSettingMenu->addAction(tr("Reload Map"));
    reload->setProperty("action", QByteArray("reloadMapAction"));
    connect(reload, &QAction::triggered, this, [this, reload] { reloadMapAction(reload); });
    // The marks are set from the current name each time the menu opens. A checkable action toggles
    // itself when triggered, and loading can replace the name by that of the standard provider, so
    // marks set only once would go stale.
    connect(m_mapSettingMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : m_mapSettingMenu->actions())
            if (item->property("action").toByteArray() == "selectMapProvider")
                item->setChecked(item->data().toString() == m_mapProviderName);
    });
    auto *settings = new QToolButton(area);
    settings->setText(QStringLiteral("\u2026"));
    settings->setToolTip(tr("Map Settings"));
    settings->setPopupMode(QToolButton::InstantPopup);
    settings->setMenu(m_mapSettingMenu);
    toolbar->addWidget(settings);
    layout->addLayout(toolbar);

    m_mapContainer = new QWidget(area);
    m_mapContainer->setObjectName(QStringLiteral("mapContainer"));
    m_mapContainer->setMinimumHeight(180);
    auto *containerLayout = new QVBoxLayout(m_mapContainer);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mapContainer, 1);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(6, 0, 6, 4);
    auto *apply = new QPushButton(tr("Set Position from Crosshair"), area);
    apply->setObjectName(QStringLiteral("geocodePlaceAction"));
    apply->setProperty("action", QByteArray("geocodePlaceAction"));
    connect(apply, &QPushButton::clicked, this, [this, apply] { geocodePlaceAction(apply); });
    auto *names = new QPushButton(tr("Look Up Place Names"), area);
    names->setObjectName(QStringLiteral("reverseGeocodePlaceAction"));
    names->setProperty("action", QByteArray("reverseGeocodePlaceAction"));
    connect(names, &QPushButton::clicked, this, [this, names] { reverseGeocodePlaceAction(names); });
    actions->addWidget(apply);
    actions->addWidget(names);
    actions->addStretch(1);
    layout->addLayout(actions);

    // The stored choices; a stored 2 reads as 3.
    UserDefaults *defaults = UserDefaults::standard();
    // A missing or non-numeric preference converts to 0, and 0 as well as negative numbers give
    // type 1.
    const qint64 storedType = defaults->value(MapTypeKey).toLongLong();
    m_mapType = storedType == 2 ? 3 : storedType > 0 ? uint(storedType) : 1;
    m_mapProviderName = defaults->value(MapProviderNameKey).toString();
    m_geocoder = new Geocoder(this);
    updateMapSettingMenu();
    // A stored number without a button, such as 9, leaves the buttons unchecked for now; once the
    // map has loaded, a type its provider lacks is replaced by one it supports.
    if (QAbstractButton *button = m_mapTypeControl->button(int(m_mapType)))
        button->setChecked(true);
    return area;
}

// Rebuilds the provider items at the top of the menu. With providers A and B the menu reads A, B,
// separator, Reload Map, and a second call gives the same result because the old items are removed
// first.
void ZMPlacesDetailViewController::updateMapSettingMenu()
{
    QList<QAction *> items = m_mapSettingMenu->actions();
    while (items.size() > 2) {
        // removeAction only takes the action off the menu, so it has to be deleted separately. The
        // local list still holds the pointer for that.
        m_mapSettingMenu->removeAction(items.first());
        items.first()->deleteLater();
        items.removeFirst();
    }
    const QVariantList providers = ZMMapViewController::mapProviderDictionaries();
    // After the removal the first action is the separator. Inserting before this same action keeps
    // the providers in the order of the list.
    QAction *before = m_mapSettingMenu->actions().value(0);
    for (const QVariant &entry : providers) {
        const QVariantMap provider = entry.toMap();
        auto *item = new QAction(provider.value(QStringLiteral("displayName")).toString(), m_mapSettingMenu);
        // selectMapProvider and the check marks identify a provider by this name, not by the
        // displayed title.
        item->setData(provider.value(QStringLiteral("providerName")));
        item->setCheckable(true);
        item->setProperty("action", QByteArray("selectMapProvider"));
        connect(item, &QAction::triggered, this, [this, item] { selectMapProvider(item); });
        m_mapSettingMenu->insertAction(before, item);
    }
}

// Only enables or disables the buttons; it does not change the selected type. If the current type
// is unsupported, the switch to another happens when the map reports that it has loaded.
void ZMPlacesDetailViewController::updateMapTypeControl()
{
    const ZMMapProviderClass providerClass = providerClassNamed(m_mapProviderName);
    for (QAbstractButton *button : m_mapTypeControl->buttons())
        button->setEnabled(providerClass.supportsMapType(button->property("tag").toUInt()));
}

void ZMPlacesDetailViewController::showEvent(QShowEvent *event)
{
    ZMViewController::showEvent(event);
    loadMapProviderViewController();
    if (m_searchField) {
        // The old controller has to be gone before the new one is made on the same search field.
        // Assigning alone would construct the new one first, and for a moment both would be
        // attached to the field.
        m_mapSearchWindowController.reset();
        m_mapSearchWindowController = std::make_unique<ZMMapSearchWindowController>(m_searchField, this);
    }
}

void ZMPlacesDetailViewController::hideEvent(QHideEvent *event)
{
    // The visible area is stored but the provider stays loaded, so showing the editor again
    // continues with the same map.
    if (m_mapProvider)
        if (ZMMapProvider *provider = m_mapProvider->mapProvider())
            UserDefaults::standard()->setValue(MapBoundsKey, provider->mapSouthWestNorthEast());
    ZMViewController::hideEvent(event);
}

// Makes the map for the current provider name, or keeps the one that exists and only brings its
// crosshair in line with the selection. Loading continues in mapProviderViewControllerDidLoad.
void ZMPlacesDetailViewController::loadMapProviderViewController()
{
    if (!m_mapContainer)
        return;
    if (m_mapProvider) {
        startStopGeocoding();
        return;
    }
    const ZMMapProviderClass providerClass = providerClassNamed(m_mapProviderName);
    auto *provider = qobject_cast<ZMMapProviderViewController *>(providerClass.create());
    // The class may yield an object of another type or one without a map; either way the container
    // stays empty and m_mapProvider stays null, which the other map methods check for. Deleting a
    // null pointer does nothing.
    if (!provider || !provider->mapProvider()) {
        delete provider;
        return;
    }
    // A map of its own: never parked for the map pane.
    provider->setDisableReuse(true);
    provider->setDelegate(this);
    m_mapContainer->layout()->addWidget(provider);
    // The delegate and m_mapProvider are set before load() is called below. The loaded callback
    // ignores a provider that is not m_mapProvider, so a map that finishes at once would otherwise
    // never be set up.
    m_mapProvider = provider;
    addChildViewController(provider);
    // The standard provider may have stood in for the requested one. The name is then corrected
    // and stored, so that the menu marks the map in use.
    if (m_mapProviderName != providerClass.providerName) {
        m_mapProviderName = providerClass.providerName;
        UserDefaults::standard()->setValue(MapProviderNameKey, m_mapProviderName);
    }
    updateMapTypeControl();
    provider->mapProvider()->load();
}

// Does not store the visible area; a caller that wants to keep it has to read it beforehand, as
// setMapProviderName does.
void ZMPlacesDetailViewController::unloadMapProviderViewController()
{
    if (!m_mapProvider)
        return;
    ZMMapProviderViewController *provider = m_mapProvider;
    // Cleared before the teardown, with the pointer kept in a local, so that a callback arriving
    // meanwhile finds no map instead of one half taken apart.
    m_mapProvider = nullptr;
    provider->setDelegate(nullptr);
    removeChildViewController(provider);
    provider->hide();
    // Gone while the window around it is still whole: the provider's helpers watch it.
    delete provider;
}

void ZMPlacesDetailViewController::mapProviderViewControllerDidLoad(ZMMapProviderViewController *provider)
{
    // A provider that has since been replaced may still report that it loaded; its report must not
    // touch the state of the current map.
    if (provider != m_mapProvider)
        return;
    ZMMapProvider *map = provider->mapProvider();
    const ZMMapProviderClass providerClass = providerClassNamed(m_mapProviderName);
    if (providerClass.supportsMapType(m_mapType)) {
        provider->setMapType(m_mapType);
    } else {
        // The first button whose type the provider supports wins. setMapType passes that type to
        // the map and also stores it, so it replaces the former choice in the preferences.
        for (QAbstractButton *button : m_mapTypeControl->buttons()) {
            const uint tag = button->property("tag").toUInt();
            if (providerClass.supportsMapType(tag)) {
                button->setChecked(true);
                setMapType(tag);
                break;
            }
        }
    }
    // An area carried over from a provider switch takes precedence over the stored one. If neither
    // is valid, or the map refuses the area, the default centre is used.
    const std::optional<MapBounds> bounds
        = m_mapSouthWestNorthEast ? m_mapSouthWestNorthEast : validMapBounds(UserDefaults::standard()->value(MapBoundsKey));
    if (!bounds || !map->setMapSouthWestNorthEast(bounds->toVariantList()))
        map->setCenterCoordinate(LocationCoordinate2D{DefaultCenterLatitude, DefaultCenterLongitude});
    m_searchField->clear();
    m_searchField->setEnabled(true);
    // Crosshair and markers need a loaded map and return early before that, so requests made while
    // it was loading had no effect and are made up for here.
    startStopGeocoding();
    scheduleMarkerPlacement();
}

CoordinateRegion ZMPlacesDetailViewController::mapRegionForMapSearchWindowController(ZMMapSearchWindowController *)
{
    // The search can ask while no map exists; it then gets a default-constructed region.
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    return map ? map->mapRegion() : CoordinateRegion{};
}

void ZMPlacesDetailViewController::mapSearchWindowControllerDidSelectPlacemark(ZMMapSearchWindowController *,
                                                                              std::shared_ptr<ZMPlacemark> placemark)
{
    if (placemark)
        didSelectPlacemark(*placemark);
}

void ZMPlacesDetailViewController::setMapType(uint mapType)
{
    const bool changed = mapType != m_mapType;
    m_mapType = mapType;
    // The map is told only about a real change, but the preference is written and the button
    // checked in either case. That keeps the buttons right when the type was set from code and not
    // by a click.
    if (changed && m_mapProvider)
        m_mapProvider->setMapType(mapType);
    UserDefaults::standard()->setValue(MapTypeKey, qint64(mapType));
    if (QAbstractButton *button = m_mapTypeControl ? m_mapTypeControl->button(int(mapType)) : nullptr)
        button->setChecked(true);
}

void ZMPlacesDetailViewController::mapTypeAction(QObject *sender)
{
    if (!sender)
        return;
    QVariant tag = sender->property("tag");
    // The toolbar buttons carry the type in "tag"; a menu action may carry it in its data instead.
    // A sender with neither changes nothing.
    if (!tag.isValid())
        if (auto *action = qobject_cast<QAction *>(sender))
            tag = action->data();
    if (tag.isValid())
        setMapType(tag.toUInt());
}

// Switches the provider and carries the visible area over to the new map. The map is kept if it
// already belongs to the named provider.
void ZMPlacesDetailViewController::setMapProviderName(const QString &name)
{
    // Read before m_mapProviderName is overwritten, since it describes the map now loaded.
    const QString loaded = m_mapProvider ? ZMMapViewController::classForProviderName(m_mapProviderName).value_or(ZMMapProviderClass()).providerName
                                         : QString();
    m_mapProviderName = name;
    if (!m_mapProvider || loaded != name) {
        if (m_mapProvider) {
            // The area has to be taken before unloading deletes the map; the loaded callback
            // applies it to the next one.
            if (ZMMapProvider *map = m_mapProvider->mapProvider())
                m_mapSouthWestNorthEast = validMapBounds(map->mapSouthWestNorthEast());
            unloadMapProviderViewController();
        }
        // While the editor is hidden no map is made; the next showEvent loads it under the new
        // name.
        if (isVisible())
            loadMapProviderViewController();
    }
    // Stores the member and not the argument, because loading may just have replaced an unusable
    // name by that of the standard provider.
    UserDefaults::standard()->setValue(MapProviderNameKey, m_mapProviderName);
    updateMapTypeControl();
}

void ZMPlacesDetailViewController::selectMapProvider(QObject *sender)
{
    if (auto *action = qobject_cast<QAction *>(sender))
        setMapProviderName(action->data().toString());
}

void ZMPlacesDetailViewController::zoomAction(QObject *sender)
{
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    if (!map || !sender)
        return;
    const int tag = sender->property("tag").toInt();
    if (tag == 1)
        map->zoomOut();
    else if (tag == 2)
        map->zoomIn();
}

// Unloading first is what forces a fresh map: loadMapProviderViewController keeps a provider that
// already exists.
void ZMPlacesDetailViewController::reloadMapAction(QObject *)
{
    unloadMapProviderViewController();
    loadMapProviderViewController();
}

// The crosshair is active only while places are selected, and it starts at the centre of the map.
// Before the map has loaded this does nothing; the loaded callback calls it again.
void ZMPlacesDetailViewController::startStopGeocoding()
{
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    if (!map || !map->isMapLoaded())
        return;
    if (!m_places.isEmpty())
        map->startGeocodingAtLocation(map->centerCoordinate(), true);
    else
        map->stopGeocoding();
}

void ZMPlacesDetailViewController::didUpdateGeocodingLocation(ZMMapProviderViewController *, const LocationCoordinate2D &location)
{
    // Kept here so that geocodePlaceAction can use the latest position without asking the map.
    m_geocodingLocation = location;
}

void ZMPlacesDetailViewController::geocodePlaceAction(QObject *)
{
    // A field being edited gives up its edit first.
    if (QWidget *focus = focusWidget(); focus && qobject_cast<QLineEdit *>(focus)) {
        // Taking the focus away ends the edit in the field. If the field still has the focus
        // afterwards, the edit was not given up, and the action stops before it changes a place.
        setFocus();
        if (focusWidget() == focus)
            return;
    }
    // Invalid until the map reports a crosshair position, and again after a search result without
    // coordinates.
    if (!m_geocodingLocation.isValid())
        return;
    for (Place *place : std::as_const(m_places)) {
        place->setLatitude(m_geocodingLocation.latitude);
        place->setLongitude(m_geocodingLocation.longitude);
        // The radius is dropped together with the position it was stored with. The flag below is
        // switched on so that applying the place writes the new coordinates into photos.
        place->setPlaceRadius(QVariant());
        place->setCoordinatesEnabledValue(true);
    }
    loadPlaceItems();
}

// Combines requests: several calls before control returns to the event loop lead to one placement,
// which then uses the selection as it is at that time.
void ZMPlacesDetailViewController::scheduleMarkerPlacement()
{
    if (m_markerPlacementScheduled)
        return;
    m_markerPlacementScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before placing, so that a request made during the placement schedules another one
        // instead of being lost.
        m_markerPlacementScheduled = false;
        placeMarkers();
    });
}

void ZMPlacesDetailViewController::placeMarkers()
{
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    if (!map || !map->isMapLoaded())
        return;
    QList<Place *> located;
    // Deleted places and places without a valid position get no marker. If none is left, the old
    // markers are cleared, since otherwise those of the previous selection would remain.
    for (Place *place : std::as_const(m_places))
        if (!place->isDeleted() && place->zm_locationCoordinate().isValid())
            located << place;
    if (located.isEmpty()) {
        map->clearMovablePlaceMarkers();
        return;
    }
    map->createMovablePlaceMarkersWithPlaces(located, true);
    // Read after the markers are placed, so the stored area is the one the map reports then.
    UserDefaults::standard()->setValue(MapBoundsKey, map->mapSouthWestNorthEast());
}

// Called when a marker was dragged. A move in one coordinate is enough to write both, which keeps
// latitude and longitude from the same position. The save at the end also runs when the move was
// below the threshold.
void ZMPlacesDetailViewController::didUpdateLocationForPlace(ZMMapProviderViewController *, const LocationCoordinate2D &location, Place *place)
{
    if (!place || place->isDeleted() || !location.isValid())
        return;
    if (isMeaningfullyDifferent(place->latitude(), location.latitude) || isMeaningfullyDifferent(place->longitude(), location.longitude)) {
        place->setLatitude(location.latitude);
        place->setLongitude(location.longitude);
        place->setPlaceRadius(QVariant());
        place->setCoordinatesEnabledValue(true);
    }
    ZMPlacesManager::sharedPlacesManager()->save();
}

// The other jump methods end up here, so an image, way point or place without a valid position is
// turned down in this one check.
void ZMPlacesDetailViewController::jumpToLocation(ZMMapProviderViewController *, const LocationCoordinate2D &location)
{
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    if (!map || !location.isValid())
        return;
    map->flyToCoordinate(location);
    // The target also becomes the crosshair position, so geocodePlaceAction applies it without
    // waiting for a report from the map.
    m_geocodingLocation = location;
}

void ZMPlacesDetailViewController::jumpToImage(ZMMapProviderViewController *provider, Image *image)
{
    if (image)
        jumpToLocation(provider, image->locationCoordinate());
}

void ZMPlacesDetailViewController::jumpToWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint)
{
    if (wayPoint)
        jumpToLocation(provider, wayPoint->locationCoordinate());
}

void ZMPlacesDetailViewController::jumpToPlace(ZMMapProviderViewController *provider, Place *place)
{
    if (place)
        jumpToLocation(provider, place->zm_locationCoordinate());
}

// Takes over a search result. Without a map the position is still remembered and the values are
// still merged; only the flight to the result is left out.
void ZMPlacesDetailViewController::didSelectPlacemark(const ZMPlacemark &placemark)
{
    ZMMapProvider *map = m_mapProvider ? m_mapProvider->mapProvider() : nullptr;
    if (placemark.zm_locationCoordinate().isValid()) {
        m_geocodingLocation = placemark.zm_locationCoordinate();
        if (map)
            map->flyToPlacemark(placemark);
    } else {
        // A result without a position must not leave the previous one behind, or
        // geocodePlaceAction would apply coordinates that do not belong to the chosen result.
        m_geocodingLocation = kLocationCoordinate2DInvalid;
    }
    // The visitor hands over the concrete type, and the branch is chosen at compile time: a saved
    // place is merged as a place, other results as placemarks.
    ZMPlacesHooks::visitPlacemark(placemark, [this](const auto &concrete) {
        for (Place *place : std::as_const(m_places)) {
            // A saved place fills the empty values from all of its own.
            if constexpr (std::is_same_v<std::decay_t<decltype(concrete)>, const Place *>)
                place->mergePropertiesFromPlace(concrete);
            else
                place->mergePropertiesFromPlacemark(concrete);
        }
    });
    loadPlaceItems();
}

// ---- Reverse geocoding ------------------------------------------------------------------------

// The batch runs as timed steps on the main thread, one place after another, at least
// ReverseGeocodeSpacingMs apart; a lost answer can't hold anything up.
void ZMPlacesDetailViewController::reverseGeocodePlaceAction(QObject *)
{
    // One batch at a time: the first test covers a request still under way, the second the pauses
    // between two places.
    if (m_geocoder->isGeocoding() || m_isReverseGeocoding)
        return;
    // A copy, so that selecting other places during the batch does not change which ones are
    // looked up. The flag is raised only if at least one place has a position; without one, the
    // run below goes straight to the finish.
    m_reverseGeocodingBatch = m_places;
    for (Place *place : std::as_const(m_reverseGeocodingBatch))
        if (place->zm_locationCoordinate().isValid())
            m_isReverseGeocoding = true;
    runReverseGeocoding();
}

// Each call starts at most one lookup and returns; its answer schedules the next call. With places
// A, B and C, where B has no position, A is looked up, and 500 ms after its answer the next call
// skips B and looks up C. With the batch then empty, C's answer leads to the finish.
void ZMPlacesDetailViewController::runReverseGeocoding()
{
    while (!m_reverseGeocodingBatch.isEmpty()) {
        Place *place = m_reverseGeocodingBatch.takeFirst();
        if (place->isDeleted() || !place->zm_locationCoordinate().isValid())
            continue;
        // The geocoder takes a plain number, so a missing altitude is passed as 0.
        const double altitude = place->altitude().isValid() ? place->altitude().toDouble() : 0.0;
        QPointer<ZMPlacesDetailViewController> self(this);
        m_geocoder->reverseGeocodeLocation(place->zm_locationCoordinate(), altitude,
                                           [self, place](const QList<Placemark> &placemarks, const Error &error) {
            // The answer may arrive after the editor was destroyed; the guarded pointer is then
            // null.
            if (!self)
                return;
            // For a place deleted while waiting, names and error are both ignored and the batch
            // goes on with the next place.
            if (!place->isDeleted()) {
                if (!placemarks.isEmpty()) {
                    const Placemark first = placemarks.first();
                    // The names are set in a later turn of the event loop, not inside the
                    // geocoder's callback. The place can be deleted in between, hence the second
                    // check.
                    QTimer::singleShot(0, self, [self, place, first] {
                        if (!place->isDeleted()) {
                            // Names only: the place keeps its own position.
                            place->copyNamesFromPlacemark(first);
                            self->loadPlaceItems();
                        }
                    });
                } else {
                    // Emptying the batch is what ends it: the test below then chooses the finish
                    // instead of another lookup.
                    self->m_reverseGeocodingBatch.clear();
                    const Error shown = presentableGeocodingError(error);
                    QTimer::singleShot(0, self, [self, shown] { presentZemlografError(shown, self.data()); });
                }
            }
            // The finish is queued after the names of the last place, so these are set before it
            // saves. Otherwise the pause is counted from this answer, which keeps two requests at
            // least that far apart however long the answer took.
            if (self->m_reverseGeocodingBatch.isEmpty())
                QTimer::singleShot(0, self, [self] {
                    if (self)
                        self->finishReverseGeocoding();
                });
            else
                QTimer::singleShot(ReverseGeocodeSpacingMs, self, [self] {
                    if (self)
                        self->runReverseGeocoding();
                });
        });
        return;
    }
    // Reached when the remaining places were all skipped, or when there was nothing to look up;
    // without it the flag would stay set and block later batches.
    finishReverseGeocoding();
}

// The common end of a batch, after success, failure or nothing to do. Saving happens once here and
// not per place, so names found before a failure are kept too.
void ZMPlacesDetailViewController::finishReverseGeocoding()
{
    m_isReverseGeocoding = false;
    ZMPlacesManager::sharedPlacesManager()->save();
    refreshButtons();
}
