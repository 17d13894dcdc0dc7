#pragma once
// ZMPlacesDetailViewController: the right side of the places window, the editor of the items
// selected in the list. The "place" tab shows the values of the selected places, each with the
// box of its "%@Enabled" flag (whether applying the place writes that value into photos); values
// that differ among the selected places show "Multiple Values". The "group" tab (only groups
// selected) shows the group's name and whether it is switched off. An edit goes to every selected
// place. Numbers are shown in the units of the preferences ("coordinateUnit", "distanceUnit",
// "speedUnit") and follow their changes. Clicking into the field of a switched-off value switches
// it on. The country fields complete from the country table and the saved places and carry a
// button that derives one from the other; the coordinate fields a button that pastes coordinates.
//
// Below the values, a map of its own (a map provider made for this window) shows the selected
// places as markers that can be dragged, and a crosshair whose position geocodePlaceAction gives
// to the selected places. reverseGeocodePlaceAction fills the selected places from the geocoder,
// one place every 0.5 s; the first failure is shown and ends the batch. Map type, provider and
// visible area are kept in "placesMapType7", "placesMapProviderName7" and
// "placesMapSouthWestNorthEast" (apart from the map pane's).
//
// Actions (responder chain): copyCoordinates, pasteCoordinates, clearCoordinates,
// updateCountryCode, updateCountryName, placesHelpAction, save, geocodePlaceAction,
// reverseGeocodePlaceAction, mapTypeAction, selectMapProvider, zoomAction, reloadMapAction.

#include "map/MapBounds.h"
#include "map/ZMMapProvider.h"
#include "map/ZMMapSearchWindowController.h"
#include "ui/ZMViewController.h"
#include "util/LocationCoordinate2D.h"

#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <optional>

class Formatter;
class Place;
class Placemark;
class PlaceGroup;
class PlaceItem;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QMenu;
class QSplitter;
class QLabel;
class QStackedWidget;
class QToolButton;
class ZMPlacesDetailAutocompletionHelper;
class Geocoder;

// A value field that can be clicked into while its value is switched off: it then asks to be
// switched on (enableRequested) and starts editing.
class ZMPlacesDetailTextField : public QLineEdit
{
    Q_OBJECT
public:
    explicit ZMPlacesDetailTextField(QWidget *parent = nullptr);
    bool isValueEnabled() const { return m_valueEnabled; }
    void setValueEnabled(bool enabled);
    // Whether a switched-off value can be switched on from the field (it has a flag).
    void setHasEnabledFlag(bool flag) { m_hasFlag = flag; }
signals:
    void enableRequested();
    // Escape was pressed while the field holds a text it refused: the text is given up.
    void refusedTextGivenUp();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool m_valueEnabled = true;
    bool m_hasFlag = false;
};

class ZMPlacesDetailViewController : public ZMViewController, public ZMMapProviderDelegate, public ZMMapSearchDelegate
{
    Q_OBJECT
public:
    static inline const QString MapTypeKey = QStringLiteral("placesMapType7");
    static inline const QString MapProviderNameKey = QStringLiteral("placesMapProviderName7");
    static inline const QString MapBoundsKey = QStringLiteral("placesMapSouthWestNorthEast");
    // A dragged marker closer than this (degrees) to the stored position changes nothing.
    static constexpr double MarkerMoveThreshold = 1.1920928955078125e-07;
    static constexpr double DefaultCenterLatitude = 49.61;
    static constexpr double DefaultCenterLongitude = 6.13;
    static constexpr int ReverseGeocodeSpacingMs = 500;

    explicit ZMPlacesDetailViewController(QWidget *parent = nullptr);
    ~ZMPlacesDetailViewController() override;

    // The items the editor shows (the list's selection).
    void setRepresentedObject(const QList<PlaceItem *> &items);
    QList<PlaceItem *> representedObject() const { return m_items; }
    QList<Place *> places() const { return m_places; }
    QList<PlaceGroup *> groups() const { return m_groups; }
    // "place" or "group".
    QString selectedTab() const;

    // The field of a place attribute ("latitude", "altitude", "country", ...), and its box.
    ZMPlacesDetailTextField *fieldForKey(const QString &key) const;
    QCheckBox *enabledBoxForKey(const QString &key) const;
    QList<ZMPlacesDetailAutocompletionHelper *> autocompletionHelpers() const { return m_helpers; }

    // The country code for the selection's shared country, the country for its shared code (a
    // text of two or more characters); empty when there is none.
    QString derivedCountryCode() const;
    QString derivedCountry() const;
    // Whether the button inside `field` is enabled now.
    bool editorActionButtonEnabled(const QLineEdit *field) const;

    // Re-reads the units and shows every value again.
    void applyUnitFormatters();
    // Shows the selection again.
    void loadPlaceItems();

    static QString helpText();

    Q_INVOKABLE void copyCoordinates(QObject *sender = nullptr);
    Q_INVOKABLE void pasteCoordinates(QObject *sender = nullptr);
    Q_INVOKABLE void clearCoordinates(QObject *sender = nullptr);
    Q_INVOKABLE void updateCountryCode(QObject *sender = nullptr);
    Q_INVOKABLE void updateCountryName(QObject *sender = nullptr);
    Q_INVOKABLE void placesHelpAction(QObject *sender = nullptr);
    Q_INVOKABLE void save(QObject *sender = nullptr);
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);

    // ---- Map ----------------------------------------------------------------------------------
    Q_INVOKABLE void geocodePlaceAction(QObject *sender = nullptr);
    Q_INVOKABLE void reverseGeocodePlaceAction(QObject *sender = nullptr);
    // The sender's "tag" property (or data()) is the map type.
    Q_INVOKABLE void mapTypeAction(QObject *sender = nullptr);
    // The sender's data() is the provider name.
    Q_INVOKABLE void selectMapProvider(QObject *sender = nullptr);
    // Tag 1: zoom out, 2: zoom in.
    Q_INVOKABLE void zoomAction(QObject *sender = nullptr);
    Q_INVOKABLE void reloadMapAction(QObject *sender = nullptr);

    uint mapType() const { return m_mapType; }
    void setMapType(uint mapType);
    QString mapProviderName() const { return m_mapProviderName; }
    void setMapProviderName(const QString &name);
    ZMMapProviderViewController *mapProviderViewController() const { return m_mapProvider; }
    LocationCoordinate2D geocodingLocation() const { return m_geocodingLocation; }
    bool isReverseGeocoding() const { return m_isReverseGeocoding; }
    Geocoder *geocoder() const { return m_geocoder; }
    QMenu *mapSettingMenu() const { return m_mapSettingMenu; }
    // The stored visible area when it makes valid bounds (MapBounds::isValid).
    static std::optional<MapBounds> validMapBounds(const QVariant &value);

    void loadMapProviderViewController();
    void unloadMapProviderViewController();
    // Places the movable markers of the selected places now.
    void placeMarkers();
    // A result of the map search (a saved place or a geocoder's placemark): position and missing
    // values for the selected places.
    void didSelectPlacemark(const ZMPlacemark &placemark);
    // The map's search field and its results (made anew each time the editor is shown).
    ZMMapSearchField *searchField() const { return m_searchField; }
    ZMMapSearchWindowController *mapSearchWindowController() const { return m_mapSearchWindowController.get(); }

    // ZMMapSearchDelegate
    CoordinateRegion mapRegionForMapSearchWindowController(ZMMapSearchWindowController *controller) override;
    void mapSearchWindowControllerDidSelectPlacemark(ZMMapSearchWindowController *controller,
                                                     std::shared_ptr<ZMPlacemark> placemark) override;

    // ZMMapProviderDelegate
    void mapProviderViewControllerDidLoad(ZMMapProviderViewController *provider) override;
    void didUpdateGeocodingLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) override;
    void didSelectImage(ZMMapProviderViewController *, Image *) override {}
    bool shouldShowPreviewForImage(ZMMapProviderViewController *, Image *) override { return true; }
    void didSelectTrackLog(ZMMapProviderViewController *, TrackLog *) override {}
    void didSelectWayPoint(ZMMapProviderViewController *, WayPoint *) override {}
    void didSelectPlace(ZMMapProviderViewController *, Place *) override {}
    void didUpdateLocationForImage(ZMMapProviderViewController *, const LocationCoordinate2D &, Image *) override {}
    void didUpdateLocationForPlace(ZMMapProviderViewController *provider, const LocationCoordinate2D &location, Place *place) override;
    void jumpToImage(ZMMapProviderViewController *provider, Image *image) override;
    void jumpToWayPoint(ZMMapProviderViewController *provider, WayPoint *wayPoint) override;
    void jumpToPlace(ZMMapProviderViewController *provider, Place *place) override;
    void jumpToLocation(ZMMapProviderViewController *provider, const LocationCoordinate2D &location) override;
    void matchToTrackTimeInterval(ZMMapProviderViewController *, double) override {}
    bool canMatchImageToTrackTimeInterval() override { return false; }
    const ZMDateFormatter *dateFormatter() override { return nullptr; }

protected:
    void loadView() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Row
    {
        QString key;
        QString flagKey;           // empty: no box
        ZMPlacesDetailTextField *field = nullptr;
        QCheckBox *box = nullptr;
        Formatter *formatter = nullptr;
        bool readOnly = false;
    };
    Row *addRow(QGridLayout *grid, const QString &key, const QString &title, bool hasFlag);
    // Shows the selection's value in the row's field; text being typed there stays unless
    // `replaceEdit` (the value was just set by the editor itself).
    void showRow(Row &row, bool replaceEdit = false);
    void commitRow(Row &row);
    void setFlag(Row &row, bool on);
    void refreshButtons();
    // Shows the values an action of the editor (a button) just set, also over text being typed.
    void showActionResult();
    QWidget *buildMapArea(QWidget *parent);
    void updateMapSettingMenu();
    void updateMapTypeControl();
    void startStopGeocoding();
    void scheduleMarkerPlacement();
    void runReverseGeocoding();
    void finishReverseGeocoding();
    // The selection's common value of `key`; invalid and *mixed set when the places differ.
    QVariant sharedValue(const QString &key, bool *mixed) const;

    QList<PlaceItem *> m_items;
    QList<Place *> m_places;
    QList<PlaceGroup *> m_groups;
    QStackedWidget *m_tabs = nullptr;
    QList<Row *> m_rows;
    QHash<QString, Row *> m_rowsByKey;
    QList<ZMPlacesDetailAutocompletionHelper *> m_helpers;
    QLineEdit *m_groupNameField = nullptr;
    QCheckBox *m_groupDisabledBox = nullptr;
    QCheckBox *m_keywordsReplaceBox = nullptr;
    QAction *m_countryButton = nullptr;
    QAction *m_countryCodeButton = nullptr;
    QAction *m_latitudePasteButton = nullptr;
    QAction *m_longitudePasteButton = nullptr;
    QToolButton *m_helpButton = nullptr;
    QList<QMetaObject::Connection> m_connections;
    bool m_loading = false;
    bool m_reloadQueued = false;
    bool m_replaceEdits = false;
    // The rows are shown again for a change of the selected places' values, not of the selection.
    bool m_keepRefusedTexts = false;

    QWidget *m_mapContainer = nullptr;
    ZMMapSearchField *m_searchField = nullptr;
    std::unique_ptr<ZMMapSearchWindowController> m_mapSearchWindowController;
    QMenu *m_mapSettingMenu = nullptr;
    QButtonGroup *m_mapTypeControl = nullptr;
    QPointer<ZMMapProviderViewController> m_mapProvider;
    uint m_mapType = 1;
    QString m_mapProviderName;
    std::optional<MapBounds> m_mapSouthWestNorthEast;
    LocationCoordinate2D m_geocodingLocation = kLocationCoordinate2DInvalid;
    Geocoder *m_geocoder = nullptr;
    bool m_isReverseGeocoding = false;
    QList<Place *> m_reverseGeocodingBatch;
    bool m_markerPlacementScheduled = false;
};
