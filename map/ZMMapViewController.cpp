/*
 * Shows the project's map inside a main window and keeps it in step with the window's photos,
 * track logs and waypoints. Changes in the array controllers arrive as signals and are either
 * handled at once or put off to zero-delay timers, which hand the rebuilding of markers and tracks
 * to a later turn of the event loop. The map itself comes from a provider class looked up by name
 * in a static registry; its view controller is loaded when the widget is shown and parked or
 * deleted when it is unloaded. Header buttons and menus go through action methods to setters,
 * which update the state, the map and the user defaults together. The order of calls matters when
 * the window or the provider changes: the old one is detached before the new one is attached.
 */
#include "map/ZMMapViewController.h"

#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapProvider.h"
#include "map/ZMMapSearchWindowController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/WayPoint.h"
#include "platform/CredentialStore.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "ui/ToolbarMenuControl.h"
#include "ui/ZMHeaderView.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSplitViewController.h"
#include "util/Formatter.h"
#include "util/VKColorUtilities.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// ---- Placemarks of store objects ---------------------------------------------------------------------------

namespace {

// A saved place or a waypoint as a placemark (the object stays a plain store object).
class ObjectPlacemark : public ZMPlacemark
{
public:
    // Both casts are done once here, so the accessors below just test which pointer is set. A
    // place is asked before a waypoint.
    explicit ObjectPlacemark(ManagedObject *object)
        : m_object(object), m_place(dynamic_cast<Place *>(object)), m_wayPoint(dynamic_cast<WayPoint *>(object))
    {
    }
    ManagedObject *object() const { return m_object; }
    LocationCoordinate2D zm_locationCoordinate() const override
    {
        // An object that is neither a place nor a waypoint has the invalid coordinate, not (0, 0),
        // which would be a real spot on the map.
        return m_place ? m_place->zm_locationCoordinate() : m_wayPoint ? m_wayPoint->zm_locationCoordinate() : kLocationCoordinate2DInvalid;
    }
    LocationCoordinate2D zm_regionCenter() const override
    {
        return m_place ? m_place->zm_regionCenter() : m_wayPoint ? m_wayPoint->zm_regionCenter() : kLocationCoordinate2DInvalid;
    }
    double zm_regionRadius() const override
    {
        // A waypoint is a point without extent, so its radius is 0.
        return m_place ? m_place->zm_regionRadius() : 0;
    }
    QString zm_name() const override
    {
        return m_place ? m_place->zm_name() : m_wayPoint ? m_wayPoint->zm_name() : QString();
    }
    QString zm_description() const override
    {
        return m_place ? m_place->zm_description() : m_wayPoint ? m_wayPoint->zm_description() : QString();
    }

private:
    // Not owned: the store object must outlive this placemark. Placemarks are shared pointers and
    // can be held for long, for example as the selected one.
    ManagedObject *m_object;
    Place *m_place;
    WayPoint *m_wayPoint;
};

ZMMapViewController::PlacesMenuRegistrar &placesMenuRegistrar()
{
    // A function-local static is built on first use, so a registrar can be set before any
    // controller exists. All controllers share this one.
    static ZMMapViewController::PlacesMenuRegistrar registrar;
    return registrar;
}

// A setting's boolean, or `fallback` when neither the user nor the factory set one.
bool boolSetting(const QString &key, bool fallback)
{
    // The raw value is read first because boolForKey alone could not tell a setting that was never
    // stored from one stored as false.
    const QVariant value = UserDefaults::standard()->value(key);
    return value.isValid() ? UserDefaults::standard()->boolForKey(key) : fallback;
}

} // namespace

// Declared outside the unnamed namespace, so it has external linkage and another source file can
// reach the stored creator, unlike the registrar above.
ZMMapViewController::PlaceCreator &placeCreatorStorage()
{
    static ZMMapViewController::PlaceCreator creator;
    return creator;
}

// Returns null for a null object and for any type other than place or waypoint, so callers must
// check the result. This check is what guarantees that one of the two typed pointers in the
// placemark is set.
std::shared_ptr<ZMPlacemark> ZMMapViewController::placemarkForObject(ManagedObject *object)
{
    if (!dynamic_cast<Place *>(object) && !dynamic_cast<WayPoint *>(object))
        return nullptr;
    return std::make_shared<ObjectPlacemark>(object);
}

// The way back from placemarkForObject. Placemarks of other kinds, and a null pointer, give null,
// which callers use to tell stored objects from the rest.
ManagedObject *ZMMapViewController::objectOfPlacemark(const ZMPlacemark *placemark)
{
    const auto *object = dynamic_cast<const ObjectPlacemark *>(placemark);
    return object ? object->object() : nullptr;
}

// The registrar is shared by all map controllers. To fill a controller's places menu it has to be
// set before the first deferred turn that viewDidLoad queues; it is not called again for that
// controller afterwards.
void ZMMapViewController::setPlacesMenuRegistrar(PlacesMenuRegistrar registrar)
{
    placesMenuRegistrar() = std::move(registrar);
}

void ZMMapViewController::setPlaceCreator(PlaceCreator creator)
{
    placeCreatorStorage() = std::move(creator);
}

// ---- Background --------------------------------------------------------------------------------------------

ZMMapBackgroundView::ZMMapBackgroundView(QWidget *parent) : QWidget(parent)
{
    // Promises Qt that paintEvent covers every pixel it is asked for, so Qt does not clear the
    // area first. paintEvent must therefore go on filling the whole event rectangle, or stale
    // pixels would show.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor ZMMapBackgroundView::backgroundColor(bool dark)
{
    static const QColor light = QColor::fromRgbF(0.03f, 0.05f, 0.1f);
    static const QColor darkColour = QColor::fromRgbF(0.97f, 0.95f, 0.99f);
    return dark ? darkColour : light;
}

void ZMMapBackgroundView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor(vk_isDarkAppearance(palette())));
}

// ---- Creation ----------------------------------------------------------------------------------------------

ZMMapViewController::ZMMapViewController(QWidget *parent) : ZMMainWindowViewController(parent)
{
    // Settings come first because loading the view at the end already uses them, for example to
    // check the map type button. The timers are made in between so that they exist before anything
    // can schedule work on them.
    readSettings();
    // The lambda reads the move flag when the timer fires, not when it is made, so the value that
    // counts is the one the member holds at that moment. The same goes for the other timers with a
    // flag.
    m_imageMarkersTimer = makeTimer([this] { createImageMarkers(m_imageMarkersMove); });
    m_tracksTimer = makeTimer([this] { loadTracks(m_tracksMove); });
    m_wayPointMarkersTimer = makeTimer([this] { createWayPointMarkers(m_wayPointMarkersMove); });
    m_placeMarkerTimer = makeTimer([this] { createPlaceMarker(false); });
    m_placesTimer = makeTimer([] {
        // The places layer draws nothing: the only place marker is the chosen place's.
    });
    m_imageSelectionTimer = makeTimer([this] { handleImageSelectionChange(m_imageSelectionMayMove); });
    m_selectionFollowUpTimer = makeTimer([this] { followUpImageSelection(); });
    m_coordinatesTimer = makeTimer([this] { handleCoordinatesChange(); });
    m_wayPointSelectionTimer = makeTimer([this] { handleWayPointSelectionChange(m_wayPointSelectionMove); });
    // Comes last because it builds the widgets and runs viewDidLoad, which relies on the settings
    // read above.
    loadViewIfNeeded();
}

// Timers and window signals are cut off first so that nothing calls in during teardown. The
// provider is then unloaded by hand: it is a child widget of the map container, and one meant for
// reuse would otherwise be deleted together with the container.
ZMMapViewController::~ZMMapViewController()
{
    // makeTimer parents its timers directly to this object, so the direct children are enough;
    // timers inside child widgets are left alone.
    for (QTimer *timer : findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
    observeMainWindowController(nullptr);
    m_mapSearchWindowController.reset();
    if (m_mapProviderViewController)
        unloadMapProviderViewController();
}

// Makes a stopped timer that fires once, on a later turn of the event loop. Starting it again
// while it is pending merely restarts it, so several requests within one turn end in a single call
// of `fire`.
QTimer *ZMMapViewController::makeTimer(std::function<void()> fire)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, std::move(fire));
    return timer;
}

void ZMMapViewController::readSettings()
{
    UserDefaults *defaults = UserDefaults::standard();
    const QVariant storedType = defaults->value(MapTypeKey);
    // Nothing stored means type 1. A stored 2 is turned into 3, since the header has buttons for 1
    // and 3 but none for 2, and zero or a negative number falls back to 1. So 2 gives 3, -4 gives
    // 1 and 3 stays 3.
    qint64 type = storedType.isValid() ? defaults->integerForKey(MapTypeKey) : 1;
    if (type == 2)
        type = 3;
    m_mapType = type > 0 ? uint(type) : 1;
    m_automaticallyJumpToSelection = boolSetting(JumpToSelectionKey, true);
    m_automaticallyProceedToNext = boolSetting(ProceedToNextKey, false);
    m_mapShowsAllPhotos = boolSetting(ShowsAllPhotosKey, true);
    m_mapShowsAllTrackLogs = boolSetting(ShowsAllTrackLogsKey, true);
    m_mapShowsAllWayPoints = boolSetting(ShowsAllWayPointsKey, true);
    m_mapShowsPlaces = boolSetting(ShowsPlacesKey, false);
    m_mapProviderName = defaults->stringForKey(MapProviderNameKey);
    // Two finite numbers within range, else no location (never (0, 0) from a damaged value).
    m_geocodingLocation = kLocationCoordinate2DInvalid;
    const QVariant stored = defaults->value(GeocodingLocationKey);
    const QVariantList pair = stored.typeId() == QMetaType::QVariantList ? stored.toList() : QVariantList();
    if (pair.size() == 2) {
        bool okLatitude = false, okLongitude = false;
        const double latitude = pair[0].toDouble(&okLatitude);
        const double longitude = pair[1].toDouble(&okLongitude);
        const bool numbers = pair[0].typeId() != QMetaType::QString && pair[1].typeId() != QMetaType::QString;
        const LocationCoordinate2D location{latitude, longitude};
        // All conditions must hold before the member is touched; otherwise it keeps the invalid
        // coordinate set above.
        if (numbers && okLatitude && okLongitude && location.isValid())
            m_geocodingLocation = location;
    }
}

// ---- View --------------------------------------------------------------------------------------------------

void ZMMapViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_headerView = new ZMHeaderView(this);
    m_headerView->setObjectName(QStringLiteral("mapHeaderView"));
    m_headerView->setDrawsBottomBorder(true);
    buildHeader(m_headerView);
    layout->addWidget(m_headerView);

    m_backgroundView = new ZMMapBackgroundView(this);
    auto *backgroundLayout = new QVBoxLayout(m_backgroundView);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    m_mapContainerView = new ZMMapContainerView(m_backgroundView);
    m_mapContainerView->setObjectName(QStringLiteral("mapContainerView"));
    backgroundLayout->addWidget(m_mapContainerView);
    m_mapContainerView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request position is in the container's own coordinates, while popup expects screen
    // coordinates, hence the mapping.
    connect(m_mapContainerView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { actionMenu()->popup(m_mapContainerView->mapToGlobal(at)); });
    layout->addWidget(m_backgroundView, 1);

    // The apply-place button floats at the bottom of the map, the drag handle at its bottom edge.
    m_applyPlaceButton = new QPushButton(m_backgroundView);
    // The button and the drag handle are children of the background view but are in no layout, so
    // they can lie over the map. eventFilter places them on each resize of that view.
    m_applyPlaceButton->setObjectName(QStringLiteral("applyPlaceButton"));
    m_applyPlaceButton->hide();
    connect(m_applyPlaceButton, &QPushButton::clicked, this, [this] { mapApplyPlaceAction(m_applyPlaceButton); });
    m_dragHandle = new DragHandle(m_backgroundView);
    m_dragHandle->setObjectName(QStringLiteral("mapDragHandle"));
    m_dragHandle->setFixedSize(40, 8);
    // Installed after the button and the handle exist, because eventFilter uses both without
    // checking them as soon as the background view is resized.
    m_backgroundView->installEventFilter(this);
}

void ZMMapViewController::buildHeader(QWidget *header)
{
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(4);

    // Shared set-up for the header's buttons. Without a focus policy a click on one does not take
    // the keyboard focus away from the search field or another widget.
    const auto toolButton = [header](const QString &text, const QString &toolTip) {
        auto *button = new QToolButton(header);
        button->setText(text);
        button->setToolTip(toolTip);
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    m_zoomOutButton = toolButton(QStringLiteral("−"), zm_localizedString("Zoom Out"));
    m_zoomOutButton->setObjectName(QStringLiteral("zoomOut"));
    // zoomAction reads this property: 0 zooms out and 1 zooms in. It takes precedence over a tag,
    // which counts differently.
    m_zoomOutButton->setProperty("segment", 0);
    m_zoomInButton = toolButton(QStringLiteral("+"), zm_localizedString("Zoom In"));
    m_zoomInButton->setObjectName(QStringLiteral("zoomIn"));
    m_zoomInButton->setProperty("segment", 1);
    for (QToolButton *button : {m_zoomOutButton, m_zoomInButton}) {
        connect(button, &QToolButton::clicked, this, [this, button] { zoomAction(button); });
        row->addWidget(button);
    }
    row->addSpacing(8);

    // Map types: the segment tags are map type numbers.
    auto *types = new QActionGroup(header);
    types->setExclusive(true);
    const struct { uint tag; const char *title; } segments[] = {{1, "Map"}, {3, "Satellite"}};
    for (const auto &segment : segments) {
        QToolButton *button = toolButton(zm_localizedString(segment.title), QString());
        button->setObjectName(QStringLiteral("mapType%1").arg(segment.tag));
        button->setCheckable(true);
        // The tag is the map type itself, not an index. mapTypeAction passes it on, and
        // selectMapTypeButton and updateMapTypeButtons compare against it, so the second button
        // carries 3.
        button->setProperty("tag", segment.tag);
        connect(button, &QToolButton::clicked, this, [this, button] { mapTypeAction(button); });
        m_mapTypeButtons.append(button);
        row->addWidget(button);
    }
    Q_UNUSED(types);
    row->addSpacing(8);

    m_placesMenu = new QMenu(header);
    m_placesMenu->setObjectName(QStringLiteral("placesMenu"));
    // One segment that opens the places menu on the click itself.
    auto *placesControl = new ToolbarMenuControl(header);
    m_placesButton = placesControl->addSegment(QIcon(), zm_localizedString("Places"), m_placesMenu);
    m_placesButton->setObjectName(QStringLiteral("placesControl"));
    m_placesButton->setToolTip(zm_localizedString("Saved Places"));
    m_placesButton->setAutoRaise(false);
    m_placesButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(placesControl);

    row->addStretch(1);
    m_searchField = new ZMMapSearchField(header);
    m_searchField->setObjectName(QStringLiteral("mapSearchField"));
    m_searchField->setPlaceholderText(zm_localizedString("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(140);
    m_searchField->setMaximumWidth(260);
    m_searchField->setEnabled(false);
    row->addWidget(m_searchField, 2);

    // Must run before the settings button is set up, since it creates the menu that the button is
    // given.
    buildSettingsMenu();
    m_settingsButton = toolButton(QStringLiteral("⚙"), zm_localizedString("Map Settings"));
    m_settingsButton->setObjectName(QStringLiteral("mapSettingsButton"));
    m_settingsButton->setMenu(m_mapSettingsMenu);
    m_settingsButton->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(m_settingsButton);

    m_actionsButton = toolButton(QStringLiteral("⋯"), zm_localizedString("Map Commands"));
    m_actionsButton->setObjectName(QStringLiteral("mapActionsButton"));
    m_actionsButton->setMenu(actionMenu());
    m_actionsButton->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(m_actionsButton);
}

// Each item carries the name of its action method as a property. The name serves twice: a click
// invokes the method by name, and validateMenuItem picks the item's state by it. Renaming an
// action method therefore means changing the string here and in validateMenuItem too; the compiler
// does not notice a mismatch.
void ZMMapViewController::buildSettingsMenu()
{
    m_mapSettingsMenu = new QMenu(this);
    m_mapSettingsMenu->setObjectName(QStringLiteral("mapSettingsMenu"));
    const auto add = [this](QMenu *menu, const QString &title, const QByteArray &action, int tag = 0) {
        QAction *item = menu->addAction(title);
        item->setProperty("action", action);
        item->setProperty("tag", tag);
        connect(item, &QAction::triggered, this, [this, item, action] {
            // Lookup by name at run time: the method has to be known to Qt's meta-object system
            // and take one QObject pointer. The item is passed as the sender so that the method
            // can read its tag.
            QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, item));
        });
        return item;
    };
    add(m_mapSettingsMenu, zm_localizedString("Show All Photos"), "toggleMapShowsAllPhotosAction");
    add(m_mapSettingsMenu, zm_localizedString("Show All Track Logs"), "toggleMapShowsAllTrackLogsAction");
    add(m_mapSettingsMenu, zm_localizedString("Show All Waypoints"), "toggleMapShowsAllWayPointsAction");
    add(m_mapSettingsMenu, zm_localizedString("Show Places"), "togglePlacesAction");
    m_mapSettingsMenu->addSeparator();
    // This item and the next share one action method and differ in their tag: 2 stands for jumping
    // to the selection, 1 for proceeding to the next photo.
    add(m_mapSettingsMenu, zm_localizedString("Jump to Selected Photo"), "mapBehaviorSettingsAction", 2);
    add(m_mapSettingsMenu, zm_localizedString("Proceed to Next Photo after Geotagging"), "mapBehaviorSettingsAction", 1);
    m_mapSettingsMenu->addSeparator();
    m_providersMenu = new QMenu(zm_localizedString("Map Provider"), m_mapSettingsMenu);
    m_providersMenu->setObjectName(QStringLiteral("providersMenu"));
    QAction *providers = m_mapSettingsMenu->addMenu(m_providersMenu);
    providers->setProperty("action", QByteArray("selectMapProvider"));
    add(m_mapSettingsMenu, zm_localizedString("Reload Map"), "reloadMapAction");
    // Items that switch something become checkable. Separators, the provider submenu and the
    // reload command have no on or off state and stay plain.
    for (QAction *item : m_mapSettingsMenu->actions())
        item->setCheckable(!item->isSeparator() && item->menu() == nullptr
                           && item->property("action").toByteArray() != "reloadMapAction");
    // Check marks and enabled states are worked out each time the menu opens, so the setters need
    // not know about the menu. Validating the provider item here also fills its submenu.
    connect(m_mapSettingsMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : m_mapSettingsMenu->actions())
            if (!item->isSeparator())
                item->setEnabled(validateMenuItem(item));
    });
    // The parent menu's handler has filled this submenu by the time it opens, so the loop finds
    // the provider entries and marks the current one.
    connect(m_providersMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : m_providersMenu->actions())
            item->setEnabled(validateMenuItem(item));
    });
}

void ZMMapViewController::viewDidLoad()
{
    ZMMainWindowViewController::viewDidLoad();
    m_dragHandle->setDelegate(this);
    selectMapTypeButton(m_mapType);
    m_mapContainerView->setDelegate(this);

    // The search controller is tied to the search field, which loadView has created by now. The
    // guard keeps an existing one.
    if (!m_mapSearchWindowController) {
        m_mapSearchWindowController = std::make_unique<ZMMapSearchWindowController>(m_searchField, this);
        m_mapSearchWindowController->setRequiresValidLocation(false);
    }

    // The places control waits for the places menu to be registered (two turns later).
    m_placesButton->setEnabled(false);
    QPointer<ZMMapViewController> self(this);
    // The first turn lets the registrar fill the menu, the second enables the button. Without a
    // registrar the button stays disabled. The guarded pointer covers a controller that is
    // destroyed before a turn comes.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (placesMenuRegistrar())
            placesMenuRegistrar()(self->m_placesMenu);
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->m_placesButton->setEnabled(bool(placesMenuRegistrar()));
        });
    });
    updateApplyPlaceButton();
}

// The provider is loaded on showing rather than on creation, so a map that is never shown costs no
// provider. On later shows the load call returns at once if a provider is still there.
void ZMMapViewController::showEvent(QShowEvent *event)
{
    loadMapProviderViewController();
    ZMMainWindowViewController::showEvent(event);
    // Done once for the first show, so that a focus the user gives the field later is kept. The
    // check waits a turn because the field may receive the focus only after this event has been
    // handled.
    if (!m_didResignInitialSearchFieldFocus) {
        m_didResignInitialSearchFieldFocus = true;
        QPointer<ZMMapViewController> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->m_searchField->hasFocus())
                self->m_searchField->clearFocus();
        });
    }
}

// Keeps the two floating widgets centred at the bottom of the map. In a view of 800 by 600 the 40
// by 8 handle goes to (380, 592); a button with a size hint of 160 by 30 goes to (320, 556), 14
// pixels above the bottom edge. Raising them keeps them above the provider's view. The event
// itself is passed on.
bool ZMMapViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_backgroundView && event->type() == QEvent::Resize) {
        const QSize size = m_backgroundView->size();
        m_dragHandle->move((size.width() - m_dragHandle->width()) / 2, size.height() - m_dragHandle->height());
        m_dragHandle->raise();
        const QSize hint = m_applyPlaceButton->sizeHint();
        m_applyPlaceButton->setGeometry((size.width() - hint.width()) / 2, size.height() - hint.height() - 14,
                                        hint.width(), hint.height());
        m_applyPlaceButton->raise();
    }
    return ZMMainWindowViewController::eventFilter(watched, event);
}

// ---- Window ------------------------------------------------------------------------------------------------

void ZMMapViewController::setMainWindowController(ZMProjectWindow *controller)
{
    // Setting the same controller again changes nothing, which also avoids resetting the record of
    // known images and track logs.
    if (controller == mainWindowController())
        return;
    observeMainWindowController(nullptr);
    ZMMainWindowViewController::setMainWindowController(controller);
    // Runs after the base class has taken the new controller, because
    // startObservingImagesArrayController asks imagesArrayController() instead of receiving the
    // controller as an argument.
    observeMainWindowController(controller);
}

// Passing null just ends the observation. All old connections are dropped first, so a second call
// never leaves a signal connected twice.
void ZMMapViewController::observeMainWindowController(ZMProjectWindow *controller)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_windowObservations))
        disconnect(connection);
    m_windowObservations.clear();
    stopObservingImagesArrayController();
    if (!controller)
        return;
    ArrayController *images = controller->imagesArrayController();
    ArrayController *tracks = controller->tracksArrayController();
    ArrayController *wayPoints = controller->wayPointsArrayController();
    // The size of the selection decides between the two paths: up to and including
    // kSelectionFollowUpLimit objects the map answers within the signal, above it the work goes to
    // the timer.
    m_windowObservations << connect(images, &ArrayController::selectionChanged, this, [this, images] {
        // A large selection (Select All) is shown on a later turn of the event loop, after the
        // lists and the inspector have answered.
        if (images->selectedObjects().size() > kSelectionFollowUpLimit)
            scheduleImageSelectionChange(true, 0);
        else
            handleImageSelectionChange(true);
    });
    // What the project holds now is not new; what is added later is shown when it arrives.
    m_knownImages.clear();
    m_newImages.clear();
    m_knownTrackLogs.clear();
    m_newTrackLogs.clear();
    noteLoadedImages();
    noteLoadedTrackLogs();
    m_newImages.clear();
    m_newTrackLogs.clear();
    m_windowObservations << connect(images, &ArrayController::arrangedObjectsChanged, this, [this] { noteLoadedImages(); });
    m_windowObservations << connect(tracks, &ArrayController::arrangedObjectsChanged, this, [this] {
        noteLoadedTrackLogs();
        if (m_mapShowsAllTrackLogs)
            scheduleLoadTracks(false);
    });
    m_windowObservations << connect(tracks, &ArrayController::selectionChanged, this,
                                    [this] { handleTrackLogSelectionChange(); });
    // A change of the waypoint list matters here while all waypoints are shown; otherwise the
    // selection handler below reacts.
    m_windowObservations << connect(wayPoints, &ArrayController::arrangedObjectsChanged, this, [this] {
        if (m_mapShowsAllWayPoints)
            scheduleCreateWayPointMarkers(false);
    });
    // Limited to the two position keys, so editing a name does not rebuild the markers. Unlike the
    // connection above it does not ask whether all waypoints are shown, so a moved waypoint is
    // redrawn in either mode.
    m_windowObservations << connect(wayPoints, &ArrayController::arrangedObjectValueChanged, this,
                                    [this](ManagedObject *, const QString &key) {
                                        if (key == QLatin1String("latitude") || key == QLatin1String("longitude"))
                                            scheduleCreateWayPointMarkers(false);
                                    });
    m_windowObservations << connect(wayPoints, &ArrayController::selectionChanged, this,
                                    [this] { handleWayPointSelectionChange(true); });
    // The photo connections live in a list of their own, so switching between all and selected
    // photos can renew them without touching the ones made here.
    startObservingImagesArrayController();
}

// Connects to the photos the map layer draws from: the whole arranged list when all photos are
// shown, otherwise the selection. It adds connections without removing any, so
// stopObservingImagesArrayController has to run first or each change would be handled twice.
void ZMMapViewController::startObservingImagesArrayController()
{
    ArrayController *images = imagesArrayController();
    if (!images)
        return;
    // Besides the coordinates, the keys for the viewing direction count as position.
    const auto isPositionKey = [](const QString &key) {
        return key == QLatin1String("latitude") || key == QLatin1String("longitude") || key == QLatin1String("viewingDirection")
            || key == QLatin1String("heading") || key == QLatin1String("viewingDirectionOffset");
    };
    if (m_mapShowsAllPhotos) {
        m_imageObservations << connect(images, &ArrayController::arrangedObjectValueChanged, this,
                                       [this, isPositionKey](ManagedObject *, const QString &key) {
                                           if (isPositionKey(key))
                                               handleCoordinatesChange();
                                       });
        m_imageObservations << connect(images, &ArrayController::arrangedObjectsChanged, this,
                                       [this] { handleCoordinatesChange(); });
        m_isObservingLocalImages = true;
    } else {
        m_imageObservations << connect(images, &ArrayController::arrangedObjectValueChanged, this,
                                       [this, isPositionKey, images](ManagedObject *object, const QString &key) {
                                           // With just the selected photos on the map, a change to
                                           // an unselected photo has nothing to redraw and is
                                           // ignored.
                                           if (isPositionKey(key) && images->isSelected(object))
                                               handleCoordinatesChange();
                                       });
        // The selected photos are this layer's source.
        m_imageObservations << connect(images, &ArrayController::selectionChanged, this,
                                       [this] { handleCoordinatesChange(); });
        m_isObservingSelectedImages = true;
    }
}

// Both flags are cleared because either mode may have been active. Calling it with nothing
// connected is harmless, and the callers rely on that.
void ZMMapViewController::stopObservingImagesArrayController()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_imageObservations))
        disconnect(connection);
    m_imageObservations.clear();
    m_isObservingLocalImages = false;
    m_isObservingSelectedImages = false;
}

ManagedObjectContext *ZMMapViewController::projectContext() const
{
    ZMDocument *project = document();
    return project ? project->managedObjectContext() : nullptr;
}

QList<Image *> ZMMapViewController::imagesOf(const QList<ManagedObject *> &objects)
{
    return Image::imagesAmong(objects);
}

QList<Image *> ZMMapViewController::localImages() const
{
    ArrayController *images = imagesArrayController();
    return images ? imagesOf(images->arrangedObjects()) : QList<Image *>();
}

QList<Image *> ZMMapViewController::selectedImagesOfWindow() const
{
    ArrayController *images = imagesArrayController();
    return images ? imagesOf(images->selectedObjects()) : QList<Image *>();
}

namespace {
// Keeps the objects that are of type T, in their original order, and leaves out the others without
// notice. The result can be shorter than the input, so indexes in the two lists need not match.
template <class T>
QList<T *> objectsOf(const ManagedObjectList &objects)
{
    QList<T *> result;
    result.reserve(objects.size());
    for (ManagedObject *object : objects)
        if (auto *typed = dynamic_cast<T *>(object))
            result.append(typed);
    return result;
}
} // namespace

QList<TrackLog *> ZMMapViewController::localTrackLogs() const
{
    ArrayController *tracks = tracksArrayController();
    return tracks ? objectsOf<TrackLog>(tracks->arrangedObjects()) : QList<TrackLog *>();
}

QList<TrackLog *> ZMMapViewController::selectedTrackLogs() const
{
    ArrayController *tracks = tracksArrayController();
    return tracks ? objectsOf<TrackLog>(tracks->selectedObjects()) : QList<TrackLog *>();
}

QList<WayPoint *> ZMMapViewController::localWayPoints() const
{
    ArrayController *wayPoints = wayPointsArrayController();
    return wayPoints ? objectsOf<WayPoint>(wayPoints->arrangedObjects()) : QList<WayPoint *>();
}

QList<WayPoint *> ZMMapViewController::selectedWayPoints() const
{
    ArrayController *wayPoints = wayPointsArrayController();
    return wayPoints ? objectsOf<WayPoint>(wayPoints->selectedObjects()) : QList<WayPoint *>();
}

// ---- Settings ----------------------------------------------------------------------------------------------

ZMMapProvider *ZMMapViewController::mapProvider() const
{
    // Null while no provider is loaded, for example before the first show, so callers have to
    // check.
    return m_mapProviderViewController ? m_mapProviderViewController->mapProvider() : nullptr;
}

// The provider is told about real changes, but the button states are refreshed even for the same
// type. Clicking the checked Map button unchecks it in Qt; mapTypeAction then calls this with type
// 1 again, and selectMapTypeButton checks it once more.
void ZMMapViewController::setMapType(uint mapType)
{
    const uint old = m_mapType;
    m_mapType = mapType;
    if (old != mapType && m_mapProviderViewController)
        m_mapProviderViewController->setMapType(mapType);
    UserDefaults::standard()->setValue(MapTypeKey, qint64(mapType));
    selectMapTypeButton(mapType);
}

void ZMMapViewController::setMapProviderName(const QString &name)
{
    m_mapProviderName = name;
    mapProviderNameDidChange();
}

// Swaps the provider view if the name now stands for another class. A hidden map is unloaded but
// not reloaded; showEvent does that later. An unknown name counts as not loaded, so loading falls
// back to the Apple provider.
void ZMMapViewController::mapProviderNameDidChange()
{
    const std::optional<ZMMapProviderClass> wanted = classForProviderName(m_mapProviderName);
    const bool loaded = m_mapProviderViewController && wanted
        && wanted->className == m_mapProviderViewController->providerClassName();
    if (!loaded) {
        // The visible region has to be read before unloading, because mapProvider() returns null
        // afterwards.
        if (ZMMapProvider *provider = mapProvider())
            m_mapSouthWestNorthEast = MapBounds::fromVariantList(provider->mapSouthWestNorthEast());
        unloadMapProviderViewController();
        if (window() && isVisible())
            loadMapProviderViewController();
    }
    // Written after loading on purpose: the load may have fallen back to another provider and
    // changed m_mapProviderName, and then the name of the provider in use is stored.
    UserDefaults::standard()->setValue(MapProviderNameKey, m_mapProviderName);
}

// A pending placemark was accepted under the previous location, so it is validated again and
// dropped if it no longer passes.
void ZMMapViewController::setGeocodingLocation(const LocationCoordinate2D &location)
{
    m_geocodingLocation = location;
    if (m_pendingPlacemark && !validatePendingPlacemark(m_pendingPlacemark.get()))
        m_pendingPlacemark.reset();
}

void ZMMapViewController::setMapShowsAllPhotos(bool flag)
{
    // The flag is set before the observers are renewed, since startObservingImagesArrayController
    // chooses its connections by it.
    m_mapShowsAllPhotos = flag;
    stopObservingImagesArrayController();
    startObservingImagesArrayController();
    scheduleCreateImageMarkers(false);
    UserDefaults::standard()->setValue(ShowsAllPhotosKey, flag);
}

void ZMMapViewController::setMapShowsAllTrackLogs(bool flag)
{
    m_mapShowsAllTrackLogs = flag;
    scheduleLoadTracks(false);
    UserDefaults::standard()->setValue(ShowsAllTrackLogsKey, flag);
}

void ZMMapViewController::setMapShowsAllWayPoints(bool flag)
{
    m_mapShowsAllWayPoints = flag;
    scheduleCreateWayPointMarkers(false);
    UserDefaults::standard()->setValue(ShowsAllWayPointsKey, flag);
}

void ZMMapViewController::setMapShowsPlaces(bool flag)
{
    m_mapShowsPlaces = flag;
    scheduleLoadPlaces();
    UserDefaults::standard()->setValue(ShowsPlacesKey, flag);
}

const ZMPlacemark *ZMMapViewController::selectedPlacemark() const
{
    return m_selectedPlacemark.get();
}

const ZMPlacemark *ZMMapViewController::pendingPlacemark() const
{
    return m_pendingPlacemark.get();
}

// The marker is drawn on a later turn, while the button is updated at once. The signal comes last,
// so listeners already see the new placemark and the matching button. Passing null clears the
// selection and hides the button.
void ZMMapViewController::setSelectedPlacemark(std::shared_ptr<ZMPlacemark> placemark)
{
    m_selectedPlacemark = std::move(placemark);
    scheduleCreatePlaceMarker();
    updateApplyPlaceButton();
    emit selectedPlacemarkChanged();
}

void ZMMapViewController::updateApplyPlaceButton()
{
    // Until loadView has created the button there is nothing to update.
    if (!m_applyPlaceButton)
        return;
    if (!m_selectedPlacemark) {
        m_applyPlaceButton->hide();
        m_applyPlaceButton->setToolTip(QString());
        return;
    }
    // A placemark without a store object behind it yields null here and gets the wording for a
    // place.
    const bool wayPoint = dynamic_cast<WayPoint *>(objectOfPlacemark(m_selectedPlacemark.get())) != nullptr;
    m_applyPlaceButton->setText(wayPoint ? zm_localizedString("Apply Waypoint to Photo") : zm_localizedString("Apply Place to Photo"));
    const QString name = m_selectedPlacemark->zm_name();
    if (name.isNull())
        m_applyPlaceButton->setToolTip(QString());
    else
        m_applyPlaceButton->setToolTip((wayPoint ? zm_localizedString("Waypoint: “%1”") : zm_localizedString("Place: “%1”")).arg(name));
    m_applyPlaceButton->show();
    // Repeated from eventFilter because the new text changes the button's size hint without any
    // resize of the background view.
    const QSize size = m_backgroundView->size();
    const QSize hint = m_applyPlaceButton->sizeHint();
    m_applyPlaceButton->setGeometry((size.width() - hint.width()) / 2, size.height() - hint.height() - 14, hint.width(),
                                    hint.height());
    m_applyPlaceButton->raise();
}

// Compares each tag with the type, which leaves one button checked at most. A type that no button
// carries unchecks them all.
void ZMMapViewController::selectMapTypeButton(uint mapType)
{
    for (QToolButton *button : std::as_const(m_mapTypeButtons))
        button->setChecked(button->property("tag").toUInt() == mapType);
}

// Depends on the provider in use, so it has to run after each change of m_mapProviderName. With an
// unknown name all the buttons are disabled.
void ZMMapViewController::updateMapTypeButtons()
{
    std::optional<ZMMapProviderClass> providerClass = classForProviderName(m_mapProviderName);
    for (QToolButton *button : std::as_const(m_mapTypeButtons))
        button->setEnabled(providerClass && providerClass->supportsMapType(button->property("tag").toUInt()));
}

// ---- Provider loading --------------------------------------------------------------------------------------

void ZMMapViewController::loadMapProviderViewController()
{
    if (m_mapProviderViewController)
        return;
    std::optional<ZMMapProviderClass> providerClass = classForProviderName(m_mapProviderName);
    // A missing or unavailable provider is replaced by the Apple one, which is registered here if
    // nobody has done so yet. The replacement is not asked whether it is available.
    if (!providerClass || !providerClass->available()) {
        if (!classForProviderName(ZMAppleMapProviderViewController::providerName()))
            ZMAppleMapProviderViewController::registerProviderClass();
        providerClass = classForProviderName(ZMAppleMapProviderViewController::providerName());
    }
    if (!providerClass)
        return;
    ZMMapProviderViewController *provider = ZMMapProviderViewController::popMapProviderViewController(*providerClass);
    if (!provider)
        return;
    // The map type is set before the map loads, so the first display already uses it.
    provider->setMapType(m_mapType);
    provider->setParent(m_mapContainerView);
    provider->setGeometry(m_mapContainerView->rect());
    auto *containerLayout = qobject_cast<QVBoxLayout *>(m_mapContainerView->layout());
    // The container gets its layout with the first provider; later providers reuse it, since a
    // widget can have just one layout.
    if (!containerLayout) {
        containerLayout = new QVBoxLayout(m_mapContainerView);
        containerLayout->setContentsMargins(0, 0, 0, 0);
    }
    containerLayout->addWidget(provider);
    // The delegate and m_mapProviderViewController are set before load() is called below, so
    // callbacks during loading find this controller ready.
    provider->setDelegate(this);
    m_mapProviderViewController = provider;
    // After a fallback the wanted name is replaced by the loaded provider's name, both here and in
    // the stored settings.
    m_mapProviderName = providerClass->providerName;
    UserDefaults::standard()->setValue(MapProviderNameKey, m_mapProviderName);
    // A fresh or reused view starts as not loaded, whatever state the previous provider reached.
    m_isMapLoaded = false;
    addChildViewController(provider);
    provider->show();
    if (ZMMapProvider *map = provider->mapProvider())
        map->load();
    updateMapTypeButtons();
}

// Takes the provider out of the widget tree and cuts its link back to this controller, so that it
// can be kept for another one. Safe to call with nothing loaded. The caller has to save the
// visible region beforehand if it is needed.
void ZMMapViewController::unloadMapProviderViewController()
{
    ZMMapProviderViewController *provider = m_mapProviderViewController;
    if (!provider)
        return;
    provider->hide();
    if (m_mapContainerView && m_mapContainerView->layout())
        m_mapContainerView->layout()->removeWidget(provider);
    // Without a parent the widget no longer dies with the container; from here on either the reuse
    // pool or deleteLater below takes charge of it.
    provider->setParent(nullptr);
    provider->setDelegate(nullptr);
    removeChildViewController(provider);
    m_mapProviderViewController = nullptr;
    m_isMapLoaded = false;
    // Parked for reuse, unless its class keeps no instances: then it is ours to drop.
    if (provider->disableReuse())
        provider->deleteLater();
    else
        ZMMapProviderViewController::pushMapProviderViewController(provider);
}

// ---- Actions of the header and the settings menu ------------------------------------------------------------

void ZMMapViewController::selectMapProvider(QObject *sender)
{
    // Provider entries carry their name in this property. The parent item of the submenu has none,
    // so it is ignored here.
    const QVariant name = sender ? sender->property("representedObject") : QVariant();
    if (!name.isValid())
        return;
    setMapProviderName(name.toString());
    // Loading a provider refreshes these buttons as well, but a hidden map loads nothing at this
    // point, so they are updated here in any case.
    updateMapTypeButtons();
}

void ZMMapViewController::mapTypeAction(QObject *sender)
{
    // A sender without a tag keeps the current type and so merely refreshes the buttons.
    uint type = m_mapType;
    if (sender && sender->property("tag").isValid())
        type = sender->property("tag").toUInt();
    setMapType(type);
}

void ZMMapViewController::zoomAction(QObject *sender)
{
    ZMMapProvider *provider = mapProvider();
    if (!provider || !sender)
        return;
    // A control's segment (0 out, 1 in) or a menu item's tag (1 out, 2 in).
    const QVariant segment = sender->property("segment");
    // The number 1 means zooming in for a segment but out for a tag, so the presence of the
    // segment property decides how to read it. The header's minus button has segment 0 and gives
    // -1; a menu item with tag 2 gives 1. Other numbers give 0 and nothing happens.
    const int step = segment.isValid() ? (segment.toInt() == 0 ? -1 : segment.toInt() == 1 ? 1 : 0)
                                       : (sender->property("tag").toInt() == 1 ? -1 : sender->property("tag").toInt() == 2 ? 1 : 0);
    if (step < 0)
        provider->zoomOut();
    else if (step > 0)
        provider->zoomIn();
}

void ZMMapViewController::toggleMapShowsAllPhotosAction(QObject *)
{
    setMapShowsAllPhotos(!m_mapShowsAllPhotos);
}

void ZMMapViewController::toggleMapShowsAllTrackLogsAction(QObject *)
{
    setMapShowsAllTrackLogs(!m_mapShowsAllTrackLogs);
}

void ZMMapViewController::toggleMapShowsAllWayPointsAction(QObject *)
{
    setMapShowsAllWayPoints(!m_mapShowsAllWayPoints);
}

void ZMMapViewController::togglePlacesAction(QObject *)
{
    setMapShowsPlaces(!m_mapShowsPlaces);
}

void ZMMapViewController::mapBehaviorSettingsAction(QObject *sender)
{
    // Without a sender the tag is 0, which matches neither setting, so nothing changes.
    const int tag = sender ? sender->property("tag").toInt() : 0;
    if (tag == 1) {
        m_automaticallyProceedToNext = !m_automaticallyProceedToNext;
        UserDefaults::standard()->setValue(ProceedToNextKey, m_automaticallyProceedToNext);
    } else if (tag == 2) {
        m_automaticallyJumpToSelection = !m_automaticallyJumpToSelection;
        UserDefaults::standard()->setValue(JumpToSelectionKey, m_automaticallyJumpToSelection);
    }
}

// Replaces the provider's view instead of parking it: deleteLater keeps it out of the reuse pool,
// so the load that follows cannot be handed the same instance back.
void ZMMapViewController::reloadMapAction(QObject *)
{
    ZMMapProviderViewController *provider = m_mapProviderViewController;
    if (provider) {
        provider->hide();
        if (m_mapContainerView->layout())
            m_mapContainerView->layout()->removeWidget(provider);
        provider->setDelegate(nullptr);
        removeChildViewController(provider);
        m_mapProviderViewController = nullptr;
        m_isMapLoaded = false;
        provider->deleteLater();
    }
    loadMapProviderViewController();
}

// Resizes the first two panes of the nearest enclosing splitter and leaves any further panes
// alone. Say the map starts at 0, is 300 high and the panes are 300 and 200: a distance of -40,
// which is downwards, gives position 340 and panes of 340 and 160.
void ZMMapViewController::dragHandle(DragHandle *, double didMove)
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *split = qobject_cast<QSplitter *>(up)) {
            // The map's bottom edge follows the handle (positive distances are upwards).
            const QPoint origin = mapTo(split, QPoint(0, 0));
            const int position = int(std::lround(origin.y() + height() - didMove));
            QList<int> sizes = split->sizes();
            if (sizes.size() >= 2) {
                const int total = sizes[0] + sizes[1];
                // Clamping keeps both panes at zero or more: in the same example a distance of 350
                // gives position -50, which becomes 0, and the second pane gets the full 500.
                const int first = std::clamp(position - split->handleWidth() * 0, 0, total);
                sizes[0] = first;
                sizes[1] = total - first;
                split->setSizes(sizes);
            }
            return;
        }
    }
}

// ---- Menu validation ---------------------------------------------------------------------------------------

bool ZMMapViewController::validateMenuItem(QObject *item)
{
    auto *menuItem = qobject_cast<QAction *>(item);
    const QByteArray action = item ? item->property("action").toByteArray() : QByteArray();
    const int tag = item ? item->property("tag").toInt() : 0;
    // Items are made checkable first because Qt ignores setChecked on an action that is not. A
    // sender that is not a QAction is skipped, while its enabled state is still returned.
    const auto setState = [menuItem](bool on) {
        if (menuItem) {
            menuItem->setCheckable(true);
            menuItem->setChecked(on);
        }
    };
    // The return value says whether the item is enabled, and the check mark is set on the way. The
    // four display settings can be changed even when no map is loaded.
    if (action == "toggleMapShowsAllPhotosAction") {
        setState(m_mapShowsAllPhotos);
        return true;
    }
    if (action == "toggleMapShowsAllTrackLogsAction") {
        setState(m_mapShowsAllTrackLogs);
        return true;
    }
    if (action == "toggleMapShowsAllWayPointsAction") {
        setState(m_mapShowsAllWayPoints);
        return true;
    }
    if (action == "togglePlacesAction") {
        setState(m_mapShowsPlaces);
        return true;
    }
    if (action == "reloadMapAction")
        return window() != nullptr && isVisible();

    // Items from here on need a provider that is loaded and visible. Reloading above does not,
    // because it can create one where none is loaded.
    const bool live = isVisible() && m_mapProviderViewController;
    if (action == "mapBehaviorSettingsAction") {
        // Jumping is the user's choice also while all photos are shown (the map then moves to a
        // selected photo out of sight): the item shows it and changes it in both modes.
        if (tag == 2)
            setState(m_automaticallyJumpToSelection);
        else if (tag == 1)
            setState(m_automaticallyProceedToNext);
        return live;
    }
    if (action == "mapTypeAction") {
        setState(uint(tag) == m_mapType);
        const std::optional<ZMMapProviderClass> providerClass = classForProviderName(m_mapProviderName);
        // The type has to be supported by the current provider as well, the same test that
        // updateMapTypeButtons applies to the header.
        return live && providerClass && providerClass->supportsMapType(uint(tag));
    }
    if (action == "selectMapProvider") {
        // The submenu's parent item and its entries share this action name; the property tells
        // them apart. The item cannot be null here, since a null item has an empty action name.
        const QVariant represented = item->property("representedObject");
        if (represented.isValid()) {
            setState(represented.toString() == m_mapProviderName);
            return live;
        }
        // The parent of the provider menu fills it once.
        if (menuItem && menuItem->menu() && menuItem->menu()->isEmpty()) {
            // Entries are added while the submenu is empty, so reopening the menu does not
            // duplicate them. If no provider was on offer, the next opening tries again.
            for (const QVariant &entry : mapProviderDictionaries()) {
                const QVariantMap provider = entry.toMap();
                QAction *choice = menuItem->menu()->addAction(provider.value(QStringLiteral("displayName")).toString());
                choice->setProperty("action", QByteArray("selectMapProvider"));
                choice->setProperty("representedObject", provider.value(QStringLiteral("providerName")));
                choice->setCheckable(true);
                connect(choice, &QAction::triggered, this, [this, choice] { selectMapProvider(choice); });
            }
        }
        return live;
    }
    if (action == "zoomAction")
        return live;
    // Action names not handled above are left to the general validation.
    return validateUserInterfaceItem(item);
}

// ---- Provider registry ---------------------------------------------------------------------------------

namespace {

QHash<QString, ZMMapProviderClass> &providerClassesByName()
{
    // Built on first use, so a provider can register itself during static initialisation, whatever
    // the order in which source files are initialised.
    static QHash<QString, ZMMapProviderClass> classes = [] {
        QHash<QString, ZMMapProviderClass> made;
        made.reserve(5);
        return made;
    }();
    return classes;
}

} // namespace

// An entry that is incomplete or has no name is ignored without notice. Registering a name a
// second time replaces the earlier entry.
void ZMMapViewController::registerProvider(const ZMMapProviderClass &providerClass)
{
    if (!providerClass.conformsToMapProvider || !providerClass.isValid() || providerClass.providerName.isEmpty())
        return;
    providerClassesByName().insert(providerClass.providerName, providerClass);
}

// The order comes from a hash and is arbitrary; mapProviderDictionaries is the sorted list for
// display.
QStringList ZMMapViewController::providerNames()
{
    return providerClassesByName().keys();
}

// Returns a copy, so the result stays valid when the registry changes. An empty name finds
// nothing, as registerProvider refuses empty names, and the load then falls back to the Apple
// provider.
std::optional<ZMMapProviderClass> ZMMapViewController::classForProviderName(const QString &providerName)
{
    const auto &classes = providerClassesByName();
    const auto it = classes.constFind(providerName);
    if (it == classes.constEnd())
        return std::nullopt;
    return *it;
}

// The list is put together on the first call and kept for the life of the process. Providers have
// to be registered by then, and later changes to the mapProviderEnabled settings or to
// availability do not alter it.
QVariantList ZMMapViewController::mapProviderDictionaries()
{
    static const QVariantList list = [] {
        QVariantList entries;
        UserDefaults *defaults = UserDefaults::standard();
        const auto &classes = providerClassesByName();
        for (auto it = classes.cbegin(); it != classes.cend(); ++it) {
            const QVariant enabled = defaults->value(QStringLiteral("mapProviderEnabled_%1").arg(it.key()));
            // Absent, or a number that is true; a string or anything else leaves it out.
            const bool isNumber = enabled.typeId() == QMetaType::Bool || enabled.typeId() == QMetaType::Int
                || enabled.typeId() == QMetaType::LongLong || enabled.typeId() == QMetaType::Double
                || enabled.typeId() == QMetaType::UInt || enabled.typeId() == QMetaType::ULongLong;
            // A provider without a setting is listed, as is one set to true or 1. One set to
            // false, 0 or a text such as "1" is left out.
            if (enabled.isValid() && !(isNumber && enabled.toBool()))
                continue;
            if (!it->available())
                continue;
            QString displayName = it->displayName ? it->displayName() : QString();
            // A provider without a display name is shown under its registered name.
            if (displayName.isNull())
                displayName = it.key();
            entries.append(QVariantMap{{QStringLiteral("providerName"), it.key()},
                                       {QStringLiteral("displayName"), displayName}});
        }
        // Sorting replaces the arbitrary hash order. The comparison goes by character code, so
        // capital letters come before small ones: "Zeta" stands before "alpha".
        std::stable_sort(entries.begin(), entries.end(), [](const QVariant &a, const QVariant &b) {
            return a.toMap().value(QStringLiteral("displayName")).toString()
                < b.toMap().value(QStringLiteral("displayName")).toString();
        });
        return entries;
    }();
    return list;
}

// The lookup object is shared, but it asks the credential store on each call, so a value stored
// later is found. It answers for a single service key and gives a null string for others.
ZMSharedCredentialLookup ZMMapViewController::credentials()
{
    static const ZMSharedCredentialLookup lookup = [](const QString &serviceKey) -> QString {
        if (serviceKey != QLatin1String("geoNames"))
            return {};
        const QString value = CredentialStore::shared()->value(kSharedGeoNamesCredentialKey);
        // An empty stored value is turned into a null string, so a missing and an empty credential
        // look the same to the caller.
        return value.isEmpty() ? QString() : value;
    };
    return lookup;
}
