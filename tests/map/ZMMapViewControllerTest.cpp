// The map pane in a window of its own on a stand-in project window (offscreen): its settings, the
// provider it loads, the layers that follow the window's lists and selections, drops from the
// lists, the provider's callbacks and the bounds kept per user and per project. A recording
// provider stands in for the map so that the pane's calls can be checked one by one.
#include "tests/model/ModelFixture.h"

#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapContainerView.h"
#include "map/ZMMapSearchWindowController.h"
#include "map/ZMMapViewController.h"
#include "map/MapAnnotationView.h"
#include "map/MapModel.h"
#include "map/MapView.h"
#include "map/ZMPinAnnotation.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "model/ZMImagesDraggingSource.h"
#include "model/ZMWayPointsDraggingSource.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tests/map/MapPaneFixture.h"
#include "tests/map/RecordingMapProvider.h"
#include "tests/support/FakeProjectWindow.h"
#include "tests/support/TestSupport.h"
#include "ui/ToolbarMenuControl.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// A list of the window that photos or waypoints are dragged from.
class FakeDragSource : public QWidget, public ZMImagesDraggingSource, public ZMWayPointsDraggingSource
{
public:
    using QWidget::QWidget;
    QList<Image *> images;
    QList<WayPoint *> wayPoints;
    QList<Image *> draggedImages() const override { return images; }
    QList<WayPoint *> draggedWayPoints() const override { return wayPoints; }
};

// The map pane alone in a window, linked to a stand-in project window that holds the window's
// three lists and passes the project's save on to the pane.
class PaneWindow
{
public:
    // Links the parts in the order the pane needs them: the lists get the document's context, the
    // project window gets the lists, the document gets the project window, and the pane is told of
    // its window controller last, when the lists and the document are already in place behind it.
    explicit PaneWindow(ZMDocument *document) : m_document(document), m_projectWindow(document, &m_window)
    {
        for (ArrayController *list : {&m_images, &m_trackLogs, &m_wayPoints})
            list->setManagedObjectContext(document->managedObjectContext());
        m_projectWindow.setArrayControllers(&m_images, &m_trackLogs, &m_wayPoints);
        // A save of the document reaches the pane this way, so that the pane can put its map
        // bounds into the project being saved; the reopening test depends on it.
        m_projectWindow.onPersistConfiguration = [this](ManagedObjectContext *context) { pane->persistConfiguration(context); };
        document->setMainWindowController(&m_projectWindow);
        auto *layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pane);
        pane->setMainWindowController(&m_projectWindow);
    }
    // If the document went first, the QPointer is null. The controller is taken back only if it is
    // still this one, so that a later window of the same document would keep its own.
    ~PaneWindow()
    {
        if (m_document && m_document->mainWindowController() == &m_projectWindow)
            m_document->setMainWindowController(nullptr);
    }

    QWidget *window() { return &m_window; }
    void showWindow()
    {
        m_window.show();
        m_window.raise();
        m_window.activateWindow();
    }
    ArrayController *imagesArrayController() { return &m_images; }
    ArrayController *wayPointsArrayController() { return &m_wayPoints; }

private:
    QPointer<ZMDocument> m_document;
    ArrayController m_images{Image::entityName()};
    ArrayController m_trackLogs{TrackLog::entityName()};
    ArrayController m_wayPoints{WayPoint::entityName()};
    QWidget m_window;
    FakeProjectWindow m_projectWindow;

public:
    // Declared last because its initialiser needs m_window already constructed. The pane is a
    // child of m_window, which deletes it; members go in reverse order, so the three lists are
    // still there at that moment.
    ZMMapViewController *pane = new ZMMapViewController(&m_window);
};

class MapPaneTest : public zmmaptest::MapPaneFixture<PaneWindow>
{
protected:
    ZMMapViewController *paneOf(PaneWindow &window) const override { return window.pane; }

    // Opens an empty project on the program's own map; its provider once the map is loaded, else
    // nullptr.
    ZMAppleMapProviderViewController *openOnTheRealMap()
    {
        UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, ZMAppleMapProviderViewController::providerName());
        document = std::make_unique<ZMDocument>();
        if (!document->initWithType(ZMDocument::TypeIdentifier))
            return nullptr;
        controller = std::make_unique<PaneWindow>(document.get());
        controller->window()->resize(1100, 760);
        controller->showWindow();
        settle(50);
        // The cast gives nullptr if another provider was loaded, and a wait that runs out gives
        // nullptr as well, so callers need a single check. The pane and the provider each keep a
        // loaded flag, and both are awaited.
        auto *map = dynamic_cast<ZMAppleMapProviderViewController *>(pane()->mapProviderViewController());
        return map && zmtest::waitFor([&] { return pane()->isMapLoaded() && map->isMapLoaded(); }) ? map : nullptr;
    }
};

} // namespace

// ---- Settings and provider -----------------------------------------------------------------------------

TEST_F(MapPaneTest, StoredSettingsAreReadAsTheyShouldBe)
{
    // Type 2 is read as 3, and a missing value as 1. Each row makes a pane of its own because the
    // settings are read while the pane is constructed.
    const struct
    {
        QVariant storedType;
        uint type;
    } types[] = {{qint64(1), 1}, {qint64(2), 3}, {qint64(3), 3}, {QVariant(), 1}};
    for (const auto &row : types) {
        UserDefaults::standard()->setValue(ZMMapViewController::MapTypeKey, row.storedType);
        ZMMapViewController pane;
        EXPECT_EQ(pane.mapType(), row.type) << row.storedType.toString().toStdString();
    }

    // A stored location counts only as a list of exactly two numbers, latitude then longitude,
    // within 90 and 180 degrees. Number strings are refused although QVariant could convert them,
    // and so are NaN, latitude 95 and longitude 181; the pane then starts without a location.
    const struct
    {
        QVariant stored;
        bool valid;
    } locations[] = {
        {QVariantList{47.5, 8.25}, true},
        {QVariantList{47.5}, false},
        {QVariantList{47.5, 8.25, 1.0}, false},
        {QVariantList{QStringLiteral("47.5"), QStringLiteral("8.25")}, false},
        {QVariantList{std::nan(""), 8.25}, false},
        {QVariantList{95.0, 8.25}, false},
        {QVariantList{47.5, 181.0}, false},
        {QStringLiteral("47.5,8.25"), false},
    };
    for (const auto &row : locations) {
        UserDefaults::standard()->setValue(ZMMapViewController::GeocodingLocationKey, row.stored);
        ZMMapViewController pane;
        EXPECT_EQ(pane.geocodingLocation().isValid(), row.valid) << row.stored.toString().toStdString();
        if (row.valid) {
            EXPECT_EQ(pane.geocodingLocation(), (LocationCoordinate2D{47.5, 8.25}));
        }
    }
}

TEST_F(MapPaneTest, ToggledLayersStickAcrossARestart)
{
    {
        // This pane is destroyed at the end of the block, before the second one is made, so the
        // second can know the changes from the stored preferences alone. Waypoints and photos
        // start shown and are switched off; places start hidden and are switched on.
        ZMMapViewController pane;
        EXPECT_TRUE(pane.mapShowsAllWayPoints());
        pane.toggleMapShowsAllWayPointsAction(nullptr);
        pane.toggleMapShowsAllPhotosAction(nullptr);
        pane.togglePlacesAction(nullptr);
        QAction proceed;
        proceed.setProperty("tag", 1);
        pane.mapBehaviorSettingsAction(&proceed);
    }
    // One key for the waypoints, read and written alike.
    EXPECT_FALSE(UserDefaults::standard()->value(ZMMapViewController::ShowsAllWayPointsKey).toBool());
    EXPECT_FALSE(UserDefaults::standard()->value(QStringLiteral("mapShowsWayPoints7")).isValid());
    ZMMapViewController restarted;
    EXPECT_FALSE(restarted.mapShowsAllWayPoints());
    EXPECT_FALSE(restarted.mapShowsAllPhotos());
    EXPECT_TRUE(restarted.mapShowsPlaces());
    EXPECT_TRUE(restarted.automaticallyProceedToNext());
    EXPECT_TRUE(restarted.mapShowsAllTrackLogs());
}

TEST_F(MapPaneTest, AnUnknownProviderLoadsTheMapAndWritesItsNameBack)
{
    // A stored name that no registered provider has must not leave the pane empty: it falls back
    // to the built-in map and replaces the stored name, so that preference and pane agree again.
    UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("no such provider"));
    document = std::make_unique<ZMDocument>();
    ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier));
    controller = std::make_unique<PaneWindow>(document.get());
    controller->showWindow();
    settle(50);
    ASSERT_TRUE(pane()->mapProviderViewController());
    EXPECT_TRUE(dynamic_cast<ZMAppleMapProviderViewController *>(pane()->mapProviderViewController()));
    EXPECT_EQ(UserDefaults::standard()->stringForKey(ZMMapViewController::MapProviderNameKey), QStringLiteral("apple"));
    EXPECT_EQ(pane()->mapProviderName(), QStringLiteral("apple"));
}

TEST_F(MapPaneTest, HeaderControlsDriveTheProvider)
{
    open();
    pane()->zoomInButton()->click();
    pane()->zoomOutButton()->click();
    // A menu item's tags: 1 out, 2 in, others nothing.
    for (int tag : {0, 1, 2, 3}) {
        QAction item;
        item.setProperty("tag", tag);
        pane()->zoomAction(&item);
    }
    // The first two come from the buttons, the last two from tags 1 and 2; tags 0 and 3 add
    // nothing. Buttons and menu items thus end in the same provider calls.
    EXPECT_EQ(provider()->calls, (QStringList{"zoomIn", "zoomOut", "zoomOut", "zoomIn"}));

    QToolButton *satellite = pane()->mapTypeButtons().last();
    satellite->click();
    EXPECT_EQ(pane()->mapType(), 3u);
    EXPECT_EQ(provider()->mapType(), 3u);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(ZMMapViewController::MapTypeKey), 3);
    EXPECT_TRUE(satellite->isChecked());
    EXPECT_FALSE(pane()->mapTypeButtons().first()->isChecked());

    // The settings menu shows the toggles' states and offers the providers.
    QMenu *menu = pane()->mapSettingsMenu();
    // The menu brings its check marks up to date on this signal, so emitting it does what opening
    // the menu would do, without a popup on the screen.
    emit menu->aboutToShow();
    QAction *photos = menu->actions().first();
    EXPECT_TRUE(photos->isChecked());
    EXPECT_TRUE(photos->isEnabled());
    QAction *providers = pane()->providersMenu()->menuAction();
    pane()->validateMenuItem(providers);
    QStringList names;
    for (QAction *item : pane()->providersMenu()->actions())
        names << item->property("representedObject").toString();
    // The list is made once per run, from the providers registered by then.
    ASSERT_EQ(names.size(), ZMMapViewController::mapProviderDictionaries().size());
    ASSERT_FALSE(names.isEmpty());
    // Asks for containment, not equality: the list made once need not hold a provider that was
    // registered after it.
    for (const QString &name : names)
        EXPECT_TRUE(ZMMapViewController::providerNames().contains(name)) << name.toStdString();
}

TEST_F(MapPaneTest, ThePlacesControlOpensItsMenuOnTheClick)
{
    open();
    // A segment of a toolbar menu control: the click itself opens the places menu.
    QToolButton *places = pane()->placesButton();
    auto *control = qobject_cast<ToolbarMenuControl *>(places->parentWidget());
    ASSERT_TRUE(control);
    EXPECT_EQ(control->segmentCount(), 1);
    EXPECT_EQ(control->segment(0), places);
    EXPECT_EQ(places->menu(), pane()->placesMenu());
    EXPECT_EQ(places->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(places->text(), QStringLiteral("Places"));
    EXPECT_EQ(places->toolTip(), QStringLiteral("Saved Places"));
}

// ---- Layers and selection ------------------------------------------------------------------------------

TEST_F(MapPaneTest, OneSelectedPhotoFliesOnceTwoDoNot)
{
    // Stored before open() because the pane reads its settings when it is made. With this off,
    // markers exist for the selected photos only, and the pane itself flies to a selection.
    UserDefaults::standard()->setValue(ZMMapViewController::ShowsAllPhotosKey, false);
    open();
    Image *a = photo(46.5, 7.9, 1);
    Image *b = photo(46.6, 8.0, 2);
    // NAN coordinates give a photo without a position: its latitude stays unset, as the drop tests
    // check.
    Image *unplaced = photo(NAN, NAN, 3);
    commit();
    provider()->calls.clear();

    images()->setSelectedObjects({a});
    settle();
    EXPECT_EQ(provider()->count("flyTo"), 1);
    EXPECT_EQ(pane()->geocodingLocation(), (LocationCoordinate2D{46.5, 7.9}));
    // Only the selected photos are drawn while not all are shown.
    EXPECT_EQ(provider()->imageMarkers, (QList<Image *>{a}));

    // The same selection told again does not fly again.
    pane()->handleImageSelectionChange(true);
    EXPECT_EQ(provider()->count("flyTo"), 1);

    images()->setSelectedObjects({a, b});
    settle();
    // The count runs on from the first flight, so 1 still means that two photos caused none. With
    // no single photo to point to, the hint is cleared too.
    EXPECT_EQ(provider()->count("flyTo"), 1);
    EXPECT_GE(provider()->count("clearHint"), 1);

    // No positioned photo selected: no markers at all.
    images()->setSelectedObjects({unplaced});
    settle();
    EXPECT_TRUE(provider()->imageMarkers.isEmpty());
    EXPECT_GE(provider()->count("clearImageMarkers"), 1);
}

TEST_F(MapPaneTest, WithoutJumpingTheOffScreenHintPointsToTheSelection)
{
    // With jumping off the pane leaves the map where it is and asks the provider for the
    // off-screen hint instead: one installHint and no flyTo for a photo with a position, and just
    // a cleared hint for one without, since there is nowhere to point.
    UserDefaults::standard()->setValue(ZMMapViewController::JumpToSelectionKey, false);
    open();
    Image *placed = photo(10, 10, 1);
    Image *unplaced = photo(NAN, NAN, 2);
    commit();
    provider()->calls.clear();
    images()->setSelectedObjects({placed});
    settle();
    EXPECT_EQ(provider()->count("installHint"), 1);
    EXPECT_EQ(provider()->count("flyTo"), 0);
    provider()->calls.clear();
    images()->setSelectedObjects({unplaced});
    settle();
    EXPECT_EQ(provider()->count("installHint"), 0);
    EXPECT_GE(provider()->count("clearHint"), 1);
}

TEST_F(MapPaneTest, AllPhotosShownSelectionMarksWithoutRebuilding)
{
    open();
    QList<Image *> all;
    for (int i = 0; i < 20; ++i)
        all << photo(46 + i * 0.01, 7, i);
    commit();
    EXPECT_EQ(provider()->imageMarkers.size(), 20);
    // The count is taken after the twenty markers are built. Selecting one photo must change only
    // the provider's selected set; a rebuild per selection would build all twenty again to mark a
    // single one.
    const int builds = pane()->layerBuildCounts().imageMarkers;
    images()->setSelectedObjects({all[3]});
    settle();
    EXPECT_EQ(pane()->layerBuildCounts().imageMarkers, builds);
    EXPECT_EQ(provider()->selectedImageMarkers, (QSet<Image *>{all[3]}));
    // Showing all photos never jumps.
    EXPECT_EQ(provider()->count("flyTo"), 0);
}

TEST_F(MapPaneTest, MovesDuringADragRebuildOnlyAfterIt)
{
    open();
    Image *image = photo(46, 7);
    commit();
    bool dragging = true;
    ZMMapViewController::setDragStateProviderForTesting([&dragging] { return dragging; });
    const int builds = pane()->layerBuildCounts().imageMarkers;
    image->setLatitude(46.1);
    commit();
    settle(250);
    EXPECT_EQ(pane()->layerBuildCounts().imageMarkers, builds);
    dragging = false;
    // No further change is made here: the pane has to notice by itself that the drag is over, and
    // then catch up with exactly one rebuild.
    settle(250);
    EXPECT_EQ(pane()->layerBuildCounts().imageMarkers, builds + 1);
}

TEST_F(MapPaneTest, WayPointTogglesLeaveTheCurrentListDrawn)
{
    open();
    WayPoint *w1 = wayPoint(46, 7);
    WayPoint *w2 = wayPoint(46.1, 7.1);
    commit();
    EXPECT_EQ(provider()->wayPointMarkers.size(), 2);
    // Off and on again without returning to the event loop; whatever the first toggle started must
    // not remove the markers after the second has put the list back.
    pane()->toggleMapShowsAllWayPointsAction(nullptr);
    pane()->toggleMapShowsAllWayPointsAction(nullptr);
    settle();
    EXPECT_EQ(provider()->wayPointMarkers.size(), 2);
    EXPECT_EQ(pane()->displayedWayPoints().size(), 2);
    // Only the selected ones while not all are shown.
    pane()->toggleMapShowsAllWayPointsAction(nullptr);
    controller->wayPointsArrayController()->setSelectedObjects({w2});
    settle();
    EXPECT_EQ(provider()->wayPointMarkers, (QList<WayPoint *>{w2}));
    Q_UNUSED(w1);
}

// ---- Drops ---------------------------------------------------------------------------------------------

TEST_F(MapPaneTest, PhotosDroppedFromTheListShareOnePositionAsOneEdit)
{
    open();
    Image *a = photo(NAN, NAN, 1);
    Image *b = photo(10, 10, 2);
    Image *c = photo(NAN, NAN, 3);
    Image *other = photo(NAN, NAN, 4);
    commit();
    // Undo steps from making the photos would come into the way; with none left, the single undo()
    // below can take back nothing but the drop.
    context()->undoManager()->removeAllActions();
    // A child of the pane's window, which makes it a source of this window and hands its ownership
    // to that window; the next test shows a source from elsewhere being refused.
    auto *list = new FakeDragSource(controller->window());
    list->images = {a, b, c};
    QMimeData data;
    // The type alone tells what is dragged. The bytes name no photos: those come from the list's
    // draggedImages().
    data.setData(Image::PasteboardType, QByteArray("ids"));

    ZMMapContainerView *container = pane()->mapContainerView();
    const QPointF point(200, 150);
    EXPECT_TRUE(container->dragOver(&data, list, point));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::Images);
    const int builds = pane()->layerBuildCounts().imageMarkers;
    EXPECT_TRUE(container->drop(&data, list, point));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::None);
    settle();
    // The provider turns the drop point into one coordinate, which all three get: a and c had
    // none, and b loses its 10, 10. The fourth photo was not dragged and stays without a position.
    for (Image *image : {a, b, c}) {
        EXPECT_DOUBLE_EQ(image->latitude().toDouble(), 47.25);
        EXPECT_DOUBLE_EQ(image->longitude().toDouble(), 8.5);
    }
    EXPECT_FALSE(other->latitude().isValid());
    EXPECT_EQ(images()->selectedObjects().size(), 3);
    // Three photos change and become the selection, yet the markers are built once and the map
    // does not fly: the photos were dropped on a spot already in view.
    EXPECT_EQ(pane()->layerBuildCounts().imageMarkers, builds + 1);
    EXPECT_EQ(provider()->count("flyTo"), 0);

    // One Undo puts every photo back.
    ASSERT_TRUE(context()->undoManager()->canUndo());
    // One step covers all three: a and c lose their positions again and b returns to 10.
    // processPendingChanges() then lets the context deal with the changes the undo made.
    context()->undoManager()->undo();
    context()->processPendingChanges();
    EXPECT_FALSE(a->latitude().isValid());
    EXPECT_DOUBLE_EQ(b->latitude().toDouble(), 10);
    EXPECT_FALSE(c->longitude().isValid());
}

TEST_F(MapPaneTest, DropsThatCannotBeTakenAreRefused)
{
    open();
    Image *a = photo(NAN, NAN, 1);
    commit();
    QMimeData photos;
    photos.setData(Image::PasteboardType, QByteArray("ids"));
    ZMMapContainerView *container = pane()->mapContainerView();

    // From another window.
    FakeDragSource elsewhere;
    // Without a parent this source is a window of its own. Neither hovering nor dropping is
    // accepted, and no mark appears, although the photo itself belongs to the pane's project.
    elsewhere.images = {a};
    EXPECT_FALSE(container->dragOver(&photos, &elsewhere, {10, 10}));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::None);
    EXPECT_FALSE(container->drop(&photos, &elsewhere, {10, 10}));
    // A source that is no photo list, or one with nothing dragged.
    QWidget plain(controller->window());
    EXPECT_FALSE(container->dragOver(&photos, &plain, {10, 10}));
    auto *empty = new FakeDragSource(controller->window());
    EXPECT_FALSE(container->dragOver(&photos, empty, {10, 10}));
    // Outside the map's coordinates.
    auto *list = new FakeDragSource(controller->window());
    list->images = {a};
    // An invalid coordinate stands for a point that has no place on the map. The drop reports
    // failure and leaves the photo alone, so no invalid position is written.
    provider()->viewLocationCoordinate = kLocationCoordinate2DInvalid;
    EXPECT_FALSE(container->drop(&photos, list, {10, 10}));
    EXPECT_FALSE(a->latitude().isValid());

    // Waypoints are shown, never moved.
    WayPoint *w = wayPoint(46, 7);
    commit();
    QMimeData wayPoints;
    wayPoints.setData(WayPoint::PasteboardType, QByteArray("ids"));
    // The provider still answers with the invalid coordinate, and the drop works all the same:
    // waypoints are shown at their own positions, and the drop point plays no part.
    list->wayPoints = {w};
    EXPECT_TRUE(container->dragOver(&wayPoints, list, {10, 10}));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::WayPoints);
    provider()->calls.clear();
    EXPECT_TRUE(container->drop(&wayPoints, list, {10, 10}));
    EXPECT_EQ(provider()->count("flyTo"), 1);
    EXPECT_DOUBLE_EQ(w->latitude().toDouble(), 46);
}

// ---- Provider callbacks --------------------------------------------------------------------------------

TEST_F(MapPaneTest, APinMovedBelowTheThresholdChangesNothing)
{
    open();
    Image *image = photo(46.123456789, 7.5, 1);
    commit();
    context()->undoManager()->removeAllActions();
    // The difference is about 1.1e-7 degrees on both axes, some 1.2 cm in latitude, as small as
    // rounding on the map can make it. The stored value must stay exactly the same, hence
    // EXPECT_EQ and not a tolerance, and no undo step may appear.
    pane()->didUpdateLocationForImage(provider(), {46.123456789 + 1.1e-7, 7.5 - 1.1e-7}, image);
    EXPECT_EQ(image->latitude().toDouble(), 46.123456789);
    EXPECT_FALSE(context()->undoManager()->canUndo());
    pane()->didUpdateLocationForImage(provider(), {46.2, 7.6}, image);
    EXPECT_EQ(image->latitude().toDouble(), 46.2);
    ASSERT_TRUE(context()->undoManager()->canUndo());
    context()->undoManager()->undo();
    EXPECT_EQ(image->latitude().toDouble(), 46.123456789);
    EXPECT_EQ(image->longitude().toDouble(), 7.5);
}

TEST_F(MapPaneTest, MarkerSelectionsGoBackToTheWindowUnlessThePaneIsPushing)
{
    open();
    Image *a = photo(46, 7, 1);
    Image *b = photo(46.2, 7.2, 2);
    commit();
    images()->setSelectedObjects({a});
    settle();
    pane()->didSelectImage(provider(), b);
    EXPECT_EQ(images()->selectedObjects(), (ManagedObjectList{b}));
    // A deselection marks the window's selection again and leaves it as it was.
    provider()->calls.clear();
    // nullptr means that the map has no marker selected any more. The window's list decides here:
    // b stays selected in it, and the pane pushes b back to the provider, whose markers would
    // otherwise disagree with the list.
    pane()->didSelectImage(provider(), nullptr);
    settle();
    EXPECT_EQ(images()->selectedObjects(), (ManagedObjectList{b}));
    EXPECT_EQ(provider()->selectedImageMarkers, (QSet<Image *>{b}));
}

TEST_F(MapPaneTest, AWayPointMarkerBecomesPendingOnlyWithinOneMetre)
{
    open();
    WayPoint *near = wayPoint(46.0, 7.0);
    // One degree of longitude is about 77 km at latitude 46. The target set below lies 0.000005
    // degrees from near, well under a metre, and 0.000995 degrees from far, about 77 m.
    WayPoint *far = wayPoint(46.0, 7.001);
    commit();
    pane()->setGeocodingLocation({46.0, 7.000005}); // about 0.4 m away
    pane()->didSelectWayPoint(provider(), far);
    EXPECT_EQ(pane()->pendingPlacemark(), nullptr);
    pane()->didSelectWayPoint(provider(), near);
    ASSERT_NE(pane()->pendingPlacemark(), nullptr);
    EXPECT_EQ(ZMMapViewController::objectOfPlacemark(pane()->pendingPlacemark()), near);
    // The target moving away clears it.
    pane()->setGeocodingLocation({46.1, 7.0});
    EXPECT_EQ(pane()->pendingPlacemark(), nullptr);
}


// ---- Bounds ----------------------------------------------------------------------------------------------

TEST_F(MapPaneTest, ALoadedMapChoosesItsBoundsInOrder)
{
    // Nothing at all: the fixed centre.
    open();
    EXPECT_TRUE(provider()->boundsSet.isEmpty());
    EXPECT_EQ(provider()->center, (LocationCoordinate2D{49.61, 6.13}));
    // The window goes first and takes itself back from a document that is still there; settling
    // afterwards lets deferred work run out before the next project is opened.
    controller.reset();
    document.reset();
    settle();

    // Bounds are south, west, north, east. The three placed photos span 46 to 47 and 7 to 8; the
    // unplaced one must not count. Stored user bounds win when they overlap that span, as 46.5 to
    // 48 by 7.5 to 9 does, and lose to the photos when they lie far away or are not four numbers.
    // A null variant stands for no stored bounds.
    const struct
    {
        const char *name;
        QVariant user;
        QVariantList expected;
    } rows[] = {
        {"no user bounds: the photos", QVariant(), {46.0, 7.0, 47.0, 8.0}},
        {"user bounds among the photos", QVariantList{46.5, 7.5, 48.0, 9.0}, {46.5, 7.5, 48.0, 9.0}},
        {"user bounds far away", QVariantList{10.0, 10.0, 11.0, 11.0}, {46.0, 7.0, 47.0, 8.0}},
        {"three numbers are ignored", QVariantList{46.5, 7.5, 48.0}, {46.0, 7.0, 47.0, 8.0}},
    };
    for (const auto &row : rows) {
        UserDefaults::standard()->setValue(ZMMapViewController::SouthWestNorthEastKey, row.user);
        // The photos are made in the callback so that the project already holds them when the
        // loaded map chooses its bounds.
        open([this] {
            photo(46.0, 7.5, 1);
            photo(47.0, 7.0, 2);
            photo(46.5, 8.0, 3);
            photo(NAN, NAN, 4);
        });
        EXPECT_EQ(provider()->boundsSet, row.expected) << row.name;
        controller.reset();
        document.reset();
        settle();
    }
}

TEST_F(MapPaneTest, PhotosAcrossTheMeridianGiveBoundsThatCrossIt)
{
    open([this] {
        photo(10.0, 179.5, 1);
        photo(11.0, -179.5, 2);
    });
    // West is greater than east here, which marks bounds that cross the 180 degree meridian: 179.5
    // to -179.5 is one degree wide. A plain minimum and maximum would give -179.5 to 179.5, almost
    // round the world.
    EXPECT_EQ(provider()->boundsSet, (QVariantList{10.0, 179.5, 11.0, -179.5}));
}

TEST_F(MapPaneTest, AProjectReopensOnItsSavedBounds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bounds.zmproj"));
    // The second view crosses the meridian, west 179.4 and east -179.6, so saving and reading must
    // keep the order of the four numbers and not sort them.
    for (const QVariantList &shown : {QVariantList{40.25, 5.5, 41.75, 7.125}, QVariantList{10.0, 179.4, 11.0, -179.6}}) {
        open([this] { photo(46.0, 7.0, 1); });
        // This is what the map shows at the moment of saving; the pane takes it from the provider
        // when the save reaches persistConfiguration().
        provider()->bounds = shown;
        Error error;
        ASSERT_TRUE(document->saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            << error.description().toStdString();
        controller.reset();
        document.reset();
        settle();
        // The user's last view is elsewhere; the project's own view wins.
        UserDefaults::standard()->setValue(ZMMapViewController::SouthWestNorthEastKey, QVariantList{46.0, 7.0, 46.5, 7.5});

        document = std::make_unique<ZMDocument>();
        // Three sources compete once this document is shown: the view saved in the project, the
        // user's bounds, and the photo at 46, 7, which lies on the corner of those bounds. Neither
        // of the last two could give the view in shown.
        ASSERT_TRUE(document->readFromURL(path, ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<PaneWindow>(document.get());
        controller->showWindow();
        settle(20);
        ASSERT_TRUE(provider());
        EXPECT_EQ(provider()->boundsSet, shown);
        controller.reset();
        document.reset();
        settle();
        QFile::remove(path);
    }
}

TEST_F(MapPaneTest, EveryNewGeocodingLocationKeepsTheUsersBounds)
{
    open();
    provider()->bounds = {1.0, 2.0, 3.0, 4.0};
    // A new target from the map makes the pane store what the provider shows at that moment, in
    // the order south, west, north, east. It is the same preference that a newly loaded map looks
    // at when the project has no view of its own.
    pane()->didUpdateGeocodingLocation(provider(), {2.0, 3.0});
    EXPECT_EQ(pane()->geocodingLocation(), (LocationCoordinate2D{2.0, 3.0}));
    EXPECT_EQ(UserDefaults::standard()->value(ZMMapViewController::SouthWestNorthEastKey).toList(),
              (QVariantList{1.0, 2.0, 3.0, 4.0}));
}

// ---- Search and outside services -----------------------------------------------------------------------

TEST_F(MapPaneTest, TypingListsSavedPlacesAndSuggestionsAndReturnChoosesOne)
{
    open();
    ModelFixture placesStore(ZMModel::placesModel());
    QList<Place *> saved;
    Place *bern = Place::insertInManagedObjectContext(placesStore.context.get());
    bern->setPlaceName(QStringLiteral("Bern office"));
    bern->setPlaceUserDescription(QStringLiteral("Head office"));
    bern->setLatitude(46.948);
    bern->setLongitude(7.447);
    saved << bern;
    placesStore.context->processPendingChanges();
    QString asked;
    // Answers for the saved places and notes the last question as text and limit. The lambda
    // refers to the locals saved and asked, so it may not outlast this test.
    ZMMapSearchWindowController::setPlacesSearch([&](const QString &text, bool, int limit) {
        asked = QStringLiteral("%1/%2").arg(text).arg(limit);
        return text.isEmpty() || QStringLiteral("bern office").contains(text.toLower()) ? saved : QList<Place *>();
    });
    ZMMapSearchWindowController *search = pane()->mapSearchWindowController();
    ASSERT_TRUE(search);
    QLineEdit *field = pane()->searchField();
    ASSERT_TRUE(field->isEnabled());
    QApplication::setActiveWindow(controller->window());
    field->setFocus();
    settle();
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("Bern"));
    // Suggestions arrive some time after the typing, so the rows are read only once there are
    // some.
    ASSERT_TRUE(QTest::qWaitFor([search] { return !search->suggestions().isEmpty(); }, 10000));
    settle();
    EXPECT_EQ(asked, QStringLiteral("Bern/5"));
    // The two groups come as one flat list: 0 is the header PLACES, 1 the saved place, 2 the
    // header SUGGESTIONS and 3 the first suggestion. The row numbers used from here on count the
    // headers too.
    const auto rows = search->rows();
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(rows[0].first, ZMMapSearchWindowController::RowKind::Header);
    EXPECT_EQ(rows[0].second, QStringLiteral("PLACES"));
    EXPECT_EQ(rows[1].first, ZMMapSearchWindowController::RowKind::Place);
    EXPECT_EQ(rows[2].second, QStringLiteral("SUGGESTIONS"));
    EXPECT_TRUE(search->isShowingResults());
    EXPECT_GE(search->resultsWindow()->width(), 300);
    // A row's name, and its description on a second line; headers have none.
    const auto secondLine = [search](int row) {
        // Turns a flat row into a tree item: rows 0 and 1 belong to the first top-level header, 2
        // and 3 to the second, and rows 1 and 3 are the first child of theirs. This holds for
        // these four rows alone, with a single saved place.
        QTreeWidgetItem *header = search->resultsView()->topLevelItem(row < 2 ? 0 : 1);
        QTreeWidgetItem *item = row == 0 || row == 2 ? header : header->child(0);
        return item->data(0, Qt::AccessibleDescriptionRole).toString();
    };
    EXPECT_EQ(rows[1].second, QStringLiteral("Bern office"));
    EXPECT_EQ(secondLine(1), QStringLiteral("Head office"));
    EXPECT_FALSE(rows[3].second.contains(QLatin1Char('\n')));
    EXPECT_FALSE(secondLine(3).isEmpty());
    EXPECT_TRUE(secondLine(0).isEmpty());
    EXPECT_TRUE(search->resultsWindow()->grab().save(zmtest::screenshotPath(QStringLiteral("map-search-results.png"))));

    // Down selects the first place (skipping the header) and previews its name; up stays there.
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(search->selectedRow(), 1);
    EXPECT_EQ(field->text(), QStringLiteral("Bern office"));
    // Above row 1 there is just a header, so the selection stays; the next Down goes from 1 to 3,
    // past the header in row 2.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(search->selectedRow(), 1);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(search->selectedRow(), 3);
    // The application going inactive selects nothing and the field shows the typed text again;
    // back active, Down selects the first place again.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // The preview is given up along with the selection: the field had shown the suggestion's name
    // and goes back to what was typed, not to the name previewed before it.
    EXPECT_EQ(search->selectedRow(), -1);
    EXPECT_EQ(field->text(), QStringLiteral("Bern"));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(search->selectedRow(), 1);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(search->selectedRow(), 3);
    // Return chooses the suggestion: the map goes there and it becomes the chosen place.
    provider()->calls.clear();
    // Chooses row 3: the results close, the map flies to the placemark once, and the pane keeps it
    // as the selected place, which brings up the button for applying it.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(search->isShowingResults());
    EXPECT_EQ(provider()->count("flyToPlacemark"), 1);
    ASSERT_NE(pane()->selectedPlacemark(), nullptr);
    EXPECT_TRUE(pane()->geocodingLocation().isValid());
    EXPECT_TRUE(pane()->applyPlaceButton()->isVisible());
    // The search function is set for the whole process and refers to this test's locals, so it is
    // emptied before they go.
    ZMMapSearchWindowController::setPlacesSearch({});
    search->performPlaceSearch(QString()); // lets go of the places of this test's store
}

// A place chosen in the search field was flown to, but no marker stood on it: a suggestion of the
// offline city database and a saved place alike are now marked on the real map, and the map shows
// the marker.
TEST_F(MapPaneTest, AChosenSearchResultIsMarkedOnTheMap)
{
    ModelFixture placesStore(ZMModel::placesModel());
    Place *office = Place::insertInManagedObjectContext(placesStore.context.get());
    office->setPlaceName(QStringLiteral("Bern office"));
    office->setLatitude(46.948);
    office->setLongitude(7.447);
    placesStore.context->processPendingChanges();
    // Finds the office from a beginning of its name only: "Zermatt" matches no saved place, "Bern
    // off" matches the office, and empty text finds nothing.
    ZMMapSearchWindowController::setPlacesSearch([office](const QString &text, bool, int) {
        return !text.isEmpty() && QStringLiteral("bern office").startsWith(text.toLower()) ? QList<Place *>{office} : QList<Place *>();
    });
    ZMAppleMapProviderViewController *map = openOnTheRealMap();
    ASSERT_TRUE(map);
    ZMMapSearchWindowController *search = pane()->mapSearchWindowController();
    QLineEdit *field = pane()->searchField();
    QApplication::setActiveWindow(controller->window());
    const struct {
        const char *typed;
        ZMMapSearchWindowController::RowKind kind; // the first row of this kind is chosen
        double latitude, longitude;                // about where it is
    } cases[] = {
        {"Zermatt", ZMMapSearchWindowController::RowKind::Suggestion, 46.02, 7.75},
        {"Bern off", ZMMapSearchWindowController::RowKind::Place, 46.948, 7.447},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        field->setFocus(Qt::MouseFocusReason);
        settle();
        ASSERT_TRUE(field->hasFocus());
        // Selects the text left from the case before, so that typing replaces it instead of adding
        // to it.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto rows = search->rows();
            return std::any_of(rows.begin(), rows.end(), [&](const auto &row) { return row.first == c.kind; });
        }, 10000));
        settle();
        const auto rows = search->rows();
        QString name;
        // Goes down until the selected row is of the wanted kind, at most once per row, so that a
        // kind never reached ends the loop with an empty name. value() accepts the -1 that stands
        // for no selection, where at() would not allow the index.
        for (int i = 0; i < rows.size(); ++i) {
            QTest::keyClick(field, Qt::Key_Down);
            if (rows.value(search->selectedRow()).first == c.kind) {
                name = rows.value(search->selectedRow()).second;
                break;
            }
        }
        ASSERT_FALSE(name.isEmpty());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(search->isShowingResults());
        EXPECT_EQ(field->text(), name);
        // One marker, named after the place and standing on it, on the map in sight once the
        // flight is over.
        ASSERT_TRUE(zmtest::waitFor([&] { return !map->placeAnnotations().isEmpty() && map->placeAnnotations().first()->title() == name; }));
        // A marker from the case before has to be gone by now. The wait above looks for the new
        // title because the old marker may still be there for a moment.
        EXPECT_EQ(map->placeAnnotations().size(), 1);
        const ZMPinAnnotationPtr pin = map->placeAnnotations().first();
        // 0.05 degrees is about 5.5 km of latitude, wide enough not to depend on which point of a
        // town the city database gives.
        EXPECT_NEAR(pin->coordinate().latitude, c.latitude, 0.05);
        EXPECT_NEAR(pin->coordinate().longitude, c.longitude, 0.05);
        MapModel *model = map->mapView()->model();
        EXPECT_TRUE(model->containsAnnotation(pin));
        // The flight takes time, so the centre is polled until it is within 0.0001 degrees, about
        // 11 m of latitude, of the marker; the marker's view is checked only after that.
        ASSERT_TRUE(zmtest::waitFor([&] {
            return std::abs(model->region().center.latitude - pin->coordinate().latitude) < 1e-4
                   && std::abs(model->region().center.longitude - pin->coordinate().longitude) < 1e-4;
        }));
        settle(50);
        map->mapView()->layoutAnnotationViews();
        MapAnnotationView *view = map->mapView()->viewForAnnotation(pin);
        ASSERT_TRUE(view);
        // A view can exist and still not be seen; an opacity above zero and a centre inside the
        // map are what count as in sight here.
        EXPECT_GT(view->alpha(), 0.0);
        EXPECT_TRUE(QRectF(map->mapView()->rect()).contains(view->frame().center()));
        EXPECT_TRUE(map->mapView()->grab().save(zmtest::screenshotPath(QStringLiteral("map-search-marker-%1.png").arg(int(c.kind)))));
    }
    ZMMapSearchWindowController::setPlacesSearch({});
    search->performPlaceSearch(QString()); // lets go of the places of this test's store
}

// ---- Photo markers on the map itself -------------------------------------------------------------------

// The map's photo markers follow the window's photo list: a photo added gets a marker, moved it
// keeps the same marker at its new place, selected its marker is marked, deleted its marker
// goes; once the project is closed no marker stands for one of its photos any more.
TEST_F(MapPaneTest, PhotoMarkersOnTheMapFollowTheirPhotos)
{
    ZMAppleMapProviderViewController *map = openOnTheRealMap();
    ASSERT_TRUE(map);
    const MapModel *model = map->mapView()->model();

    Image *first = photo(46, 7, 0);
    commit();
    // Kept for the whole test: comparing later lookups with it tells a marker that was updated
    // from one that was replaced.
    const ZMPinAnnotationPtr firstPin = map->imageAnnotationFor(first);
    ASSERT_TRUE(firstPin);
    EXPECT_EQ(first, firstPin->referenceAs<Image>());
    EXPECT_DOUBLE_EQ(46, firstPin->coordinate().latitude);
    EXPECT_TRUE(model->containsAnnotation(firstPin));

    Image *second = photo(46.5, 7.5, 1);
    commit();
    const ZMPinAnnotationPtr secondPin = map->imageAnnotationFor(second);
    ASSERT_TRUE(secondPin);
    EXPECT_NE(firstPin, secondPin);
    EXPECT_EQ(firstPin, map->imageAnnotationFor(first));
    EXPECT_EQ(2, map->imageAnnotations().size());

    first->setLatitude(46.25);
    commit();
    // Moving a photo changes the coordinate of the marker already there; a new marker would lose
    // whatever state the map keeps for the old one.
    EXPECT_EQ(firstPin, map->imageAnnotationFor(first));
    EXPECT_DOUBLE_EQ(46.25, firstPin->coordinate().latitude);

    images()->setSelectedObjects({second});
    settle();
    EXPECT_TRUE(map->mapView()->isSoftSelected(secondPin));
    EXPECT_FALSE(map->mapView()->isSoftSelected(firstPin));

    context()->deleteObject(second);
    commit();
    // The marker has to leave three places: the provider's lookup, the map's model and the soft
    // selection. In any of them it would stand for a photo that was deleted.
    EXPECT_FALSE(map->imageAnnotationFor(second));
    EXPECT_FALSE(model->containsAnnotation(secondPin));
    EXPECT_FALSE(map->mapView()->isSoftSelected(secondPin));
    EXPECT_EQ((QList<ZMPinAnnotationPtr>{firstPin}), map->imageAnnotations());

    controller.reset();
    document.reset();
    // The test still holds the marker after the project is closed; its link to the photo must read
    // as null then and not point to a deleted object.
    EXPECT_EQ(nullptr, firstPin->reference());
}

namespace {

// The gear menu's "Jump to Selected Photo", or nullptr.
QAction *jumpToSelectedPhotoAction(QMenu *gear)
{
    for (QAction *item : gear->actions())
        if (item->text() == QStringLiteral("Jump to Selected Photo"))
            return item;
    return nullptr;
}

} // namespace

TEST_F(MapPaneTest, TheGearMenuSaysWhetherTheMapJumpsToTheSelectedPhoto)
{
    // Before, with all photos shown "Jump to Selected Photo" was unchecked and disabled while the
    // map moved to every selected photo out of sight.
    open();
    ASSERT_TRUE(pane()->mapShowsAllPhotos());
    Image *a = photo(46, 7, 1);
    // Far from the first photo, so after a jump to that one this one is out of sight, and whether
    // the map follows shows what the setting does.
    Image *b = photo(-33, 151, 2);
    commit();
    QMenu *gear = pane()->mapSettingsMenu();
    QAction *jump = jumpToSelectedPhotoAction(gear);
    ASSERT_TRUE(jump);
    const struct
    {
        bool showAll;
    } modes[] = {{true}, {false}};
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.showAll ? "all photos shown" : "the selected photos shown");
        if (pane()->mapShowsAllPhotos() != mode.showAll)
            pane()->toggleMapShowsAllPhotosAction(nullptr);
        settle();
        for (bool on : {true, false}) {
            // Refreshes the item's check mark before it is read. The item is triggered only if the
            // mark differs from what is wanted, because trigger() flips it; the second refresh
            // shows that the setting itself changed, not just the mark.
            emit gear->aboutToShow();
            ASSERT_TRUE(jump->isEnabled());
            if (jump->isChecked() != on)
                jump->trigger();
            emit gear->aboutToShow();
            EXPECT_EQ(jump->isChecked(), on);
            provider()->calls.clear();
            images()->setSelectedObjects({on ? a : b});
            settle();
            // With all photos shown, the move happens while the provider marks the selection, and
            // the recording provider notes it in selectionMovedView; with only the selected ones
            // shown, the pane calls flyTo itself.
            const bool moved = mode.showAll ? provider()->selectionMovedView : provider()->count("flyTo") > 0;
            EXPECT_EQ(moved, on) << "jumping " << on;
            if (!mode.showAll)
                EXPECT_EQ(provider()->count("installHint") > 0, !on) << "jumping " << on;
            // An unchanged selection does not move the map again, so it is emptied between the
            // rounds to make the next one count as new.
            images()->setSelectedObjects({});
            settle();
        }
    }
}

// A selection too large to show in one turn (Select All in a large project) ends as a small one
// does: the same photos selected on the map, the map moved to them or the off-screen hint
// installed as the jumping setting says; only its move and hint come on later turns, the first
// selection of the markers not moving the map. A change that comes before them wins.
TEST_F(MapPaneTest, ALargeSelectionEndsAsASmallOneDoes)
{
    open();
    ASSERT_TRUE(pane()->mapShowsAllPhotos());
    QList<Image *> all;
    // Runs up to and including the limit, giving one photo more than that, the smallest selection
    // that is put off. The positions fill a grid: 50 latitudes from 40.0 to 44.9, then the next
    // longitude, so photo 50 is at 40.0, 5.1.
    for (qsizetype i = 0; i <= ZMMapViewController::kSelectionFollowUpLimit; ++i)
        all << photo(40 + (i % 50) * 0.1, 5 + (i / 50) * 0.1, i % 60);
    commit();
    const QList<Image *> small{all.at(0), all.at(1)};
    QMenu *gear = pane()->mapSettingsMenu();
    QAction *jump = jumpToSelectedPhotoAction(gear);
    ASSERT_TRUE(jump);
    // Keeps the calls that show a selection, in their order, and leaves out the others, so that
    // the small and the large run can be compared call for call.
    const auto calls = [this] {
        QStringList relevant;
        for (const QString &call : std::as_const(provider()->calls))
            if (call == QLatin1String("selectImageMarkers") || call == QLatin1String("installHint") || call == QLatin1String("clearHint"))
                relevant << call;
        return relevant;
    };
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "jumping" : "not jumping");
        emit gear->aboutToShow();
        if (jump->isChecked() != on)
            jump->trigger();
        QStringList smallCalls;
        bool smallMoved = false;
        for (const QList<Image *> &selection : {small, all}) {
            // Both runs start from the same single selected photo, so that a difference in their
            // calls comes from the size alone.
            images()->setSelectedObjects({all.last()});
            settle();
            provider()->calls.clear();
            images()->setSelectedObjects(ManagedObjectList(selection.cbegin(), selection.cend()));
            // Asked before the event loop runs: the small selection has nothing left to do, while
            // the large one has work put off to later turns.
            EXPECT_EQ(pane()->isImageSelectionChangePending(), selection.size() > ZMMapViewController::kSelectionFollowUpLimit);
            settle();
            EXPECT_FALSE(pane()->isImageSelectionChangePending());
            EXPECT_EQ(provider()->selectedImageMarkers, QSet<Image *>(selection.cbegin(), selection.cend()));
            if (selection.size() == small.size()) {
                smallCalls = calls();
                smallMoved = provider()->selectionMovedView;
                continue;
            }
            EXPECT_EQ(provider()->selectionMovedView, smallMoved);
            // The markers selected without a move first when the map moves after.
            QStringList expected = smallCalls;
            // When jumping, the large selection marks its photos first without moving and later
            // once more with the move, so one selectImageMarkers call stands ahead of the small
            // one's list. Without jumping both lists are the same.
            if (smallMoved)
                expected.prepend(QStringLiteral("selectImageMarkers"));
            EXPECT_EQ(calls(), expected);
        }

        // A selection that comes before the large one's move and hint: only it is shown.
        images()->setSelectedObjects({all.last()});
        settle();
        images()->setSelectedObjects(ManagedObjectList(all.cbegin(), all.cend()));
        QCoreApplication::processEvents();
        images()->setSelectedObjects(ManagedObjectList(small.cbegin(), small.cend()));
        // The small selection has made its calls inside setSelectedObjects(), so whatever is
        // recorded after this would come from the large one's put-off move and hint; none may
        // come.
        provider()->calls.clear();
        settle();
        EXPECT_FALSE(pane()->isImageSelectionChangePending());
        EXPECT_EQ(provider()->selectedImageMarkers, QSet<Image *>(small.cbegin(), small.cend()));
        EXPECT_EQ(calls(), QStringList());
    }
}
