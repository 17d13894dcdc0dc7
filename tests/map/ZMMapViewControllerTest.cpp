// The map pane in a real project window (offscreen): its settings, the provider it loads, the
// layers that follow the window's lists and selections, drops from the lists, the provider's
// callbacks, the commands and the bounds kept per user and per project. A recording provider
// stands in for the map so that the pane's calls can be checked one by one.
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapContainerView.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/Place.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesDraggingSource.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "shell/ZMMainViewController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMParentWindow.h"
#include "tracks/ZMWayPointsDraggingSource.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>

#include <cmath>
#include <memory>

namespace {

void settle(int milliseconds = 0)
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
    if (milliseconds > 0)
        QTest::qWait(milliseconds);
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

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
    static inline RecordingProvider *last = nullptr;

    RecordingProvider() { last = this; }
    ~RecordingProvider() override
    {
        if (last == this)
            last = nullptr;
    }

    QStringList calls;
    int count(const QString &call) const { return int(calls.count(call)); }
    QList<Image *> imageMarkers;
    QList<WayPoint *> wayPointMarkers;
    QList<ManagedObject *> placeMarkers;
    int trackSegmentsDrawn = -1;
    QSet<Image *> selectedImageMarkers;
    QList<LocationCoordinate2D> flights;
    QVariantList bounds{40.0, 5.0, 50.0, 10.0};
    QVariantList boundsSet;
    LocationCoordinate2D center{45, 7.5};
    LocationCoordinate2D viewLocationCoordinate{47.25, 8.5};
    bool loaded = false;

    void load() override
    {
        calls << "load";
        QTimer::singleShot(0, this, [this] {
            loaded = true;
            if (delegate())
                delegate()->mapProviderViewControllerDidLoad(this);
        });
    }
    void prepareForReuse() override { calls << "prepareForReuse"; }
    void zoomIn() override { calls << "zoomIn"; }
    void zoomOut() override { calls << "zoomOut"; }
    QVariantList mapSouthWestNorthEast() const override { return bounds; }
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
        imageMarkers = images;
    }
    void clearOffScreenTargetIndicator() override { calls << "clearHint"; }
    void installOffScreenTargetIndicator(const QList<Image *> &) override { calls << "installHint"; }
    void selectImageMarkerWithImages(const QSet<Image *> &images, bool) override
    {
        calls << "selectImageMarkers";
        selectedImageMarkers = images;
    }
    void selectWayPointMarkersWithWayPoints(const QSet<WayPoint *> &, bool) override { calls << "selectWayPointMarkers"; }
    void clearMovablePlaceMarkers() override {}
    void createMovablePlaceMarkersWithPlaces(const QList<Place *> &, bool) override {}
    void clearPlaceMarkers() override
    {
        calls << "clearPlaceMarkers";
        placeMarkers.clear();
    }
    void createPlaceMarkersWithPlaces(const QList<ManagedObject *> &places, bool) override
    {
        calls << "createPlaceMarkers";
        placeMarkers = places;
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
    void clearTrackLines() override { calls << "clearTrackLines"; }
    void createTrackLineWithSegments(const QList<TrackSegment *> &segments, bool) override
    {
        calls << "createTrackLines";
        trackSegmentsDrawn = int(segments.size());
    }
    void stopGeocoding() override {}
    void startGeocodingAtLocation(const LocationCoordinate2D &, bool) override { calls << "startGeocoding"; }
    LocationCoordinate2D coordinateAtViewLocation(const QPointF &) const override { return viewLocationCoordinate; }
    bool isMapLoaded() const override { return loaded; }
    CoordinateRegion mapRegion() const override { return {}; }
    void setMapRegion(const CoordinateRegion &) override {}
    LocationCoordinate2D centerCoordinate() const override { return center; }
    void setCenterCoordinate(const LocationCoordinate2D &c) override
    {
        calls << "setCenter";
        center = c;
    }
};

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

const QStringList PaneKeys = {ZMMapViewController::MapTypeKey,        ZMMapViewController::MapProviderNameKey,
                              ZMMapViewController::ShowsAllPhotosKey,  ZMMapViewController::ShowsAllTrackLogsKey,
                              ZMMapViewController::ShowsAllWayPointsKey, ZMMapViewController::ShowsPlacesKey,
                              ZMMapViewController::JumpToSelectionKey, ZMMapViewController::ProceedToNextKey,
                              ZMMapViewController::GeocodingLocationKey, ZMMapViewController::SouthWestNorthEastKey,
                              QStringLiteral("mapShowsWayPoints7")};

void clearPaneDefaults()
{
    for (const QString &key : PaneKeys)
        UserDefaults::standard()->removeObjectForKey(key);
}

class MapPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearPaneDefaults();
        ZMMapViewController::registerProvider(ZMMapProviderClass::of<RecordingProvider>());
        UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, RecordingProvider::providerName());
    }
    void TearDown() override
    {
        controller.reset();
        document.reset();
        settle();
        clearPaneDefaults();
        ZMMapViewController::setDragStateProviderForTesting({});
    }

    // Opens the project window (after the test has set its settings).
    void open()
    {
        document = std::make_unique<ZMDocument>();
        ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier));
        controller = std::make_unique<ZMMainWindowController>(document.get());
        controller->window()->resize(1100, 760);
        controller->showWindow();
        settle(20);
        ASSERT_TRUE(pane());
        ASSERT_TRUE(provider()) << "no recording provider loaded";
        ASSERT_TRUE(pane()->isMapLoaded());
        provider()->calls.clear();
    }

    ZMMapViewController *pane() const { return controller->mainViewController()->mapViewController(); }
    RecordingProvider *provider() const { return dynamic_cast<RecordingProvider *>(pane()->mapProviderViewController()); }
    ManagedObjectContext *context() const { return document->managedObjectContext(); }
    ArrayController *images() const { return controller->imagesArrayController(); }

    Image *photo(double latitude = NAN, double longitude = NAN, double minute = 0)
    {
        Image *image = Image::insertInManagedObjectContext(context());
        image->setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, int(minute)), QTimeZone::utc()));
        if (!std::isnan(latitude)) {
            image->setLatitude(latitude);
            image->setLongitude(longitude);
        }
        return image;
    }
    WayPoint *wayPoint(double latitude, double longitude)
    {
        WayPoint *point = WayPoint::insertInManagedObjectContext(context());
        point->setLatitude(latitude);
        point->setLongitude(longitude);
        return point;
    }
    void commit()
    {
        context()->processPendingChanges();
        settle();
    }

    std::unique_ptr<ZMDocument> document;
    std::unique_ptr<ZMMainWindowController> controller;
};

} // namespace

// ---- Settings and provider -----------------------------------------------------------------------------

TEST_F(MapPaneTest, StoredSettingsAreReadAsTheyShouldBe)
{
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
    UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("no such provider"));
    document = std::make_unique<ZMDocument>();
    ASSERT_TRUE(document->initWithType(ZMDocument::TypeIdentifier));
    controller = std::make_unique<ZMMainWindowController>(document.get());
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
    for (const QString &name : names)
        EXPECT_TRUE(ZMMapViewController::providerNames().contains(name)) << name.toStdString();
}

// ---- Layers and selection ------------------------------------------------------------------------------

TEST_F(MapPaneTest, OneSelectedPhotoFliesOnceTwoDoNot)
{
    UserDefaults::standard()->setValue(ZMMapViewController::ShowsAllPhotosKey, false);
    open();
    Image *a = photo(46.5, 7.9, 1);
    Image *b = photo(46.6, 8.0, 2);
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
    context()->undoManager()->removeAllActions();
    auto *list = new FakeDragSource(controller->window());
    list->images = {a, b, c};
    QMimeData data;
    data.setData(Image::PasteboardType, QByteArray("ids"));

    ZMMapContainerView *container = pane()->mapContainerView();
    const QPointF point(200, 150);
    EXPECT_TRUE(container->dragOver(&data, list, point));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::Images);
    const int builds = pane()->layerBuildCounts().imageMarkers;
    EXPECT_TRUE(container->drop(&data, list, point));
    EXPECT_EQ(container->shownMark(), ZMMapContainerView::DropKind::None);
    settle();
    for (Image *image : {a, b, c}) {
        EXPECT_DOUBLE_EQ(image->latitude().toDouble(), 47.25);
        EXPECT_DOUBLE_EQ(image->longitude().toDouble(), 8.5);
    }
    EXPECT_FALSE(other->latitude().isValid());
    EXPECT_EQ(images()->selectedObjects().size(), 3);
    EXPECT_EQ(pane()->layerBuildCounts().imageMarkers, builds + 1);
    EXPECT_EQ(provider()->count("flyTo"), 0);

    // One Undo puts every photo back.
    ASSERT_TRUE(context()->undoManager()->canUndo());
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
    provider()->viewLocationCoordinate = kLocationCoordinate2DInvalid;
    EXPECT_FALSE(container->drop(&photos, list, {10, 10}));
    EXPECT_FALSE(a->latitude().isValid());

    // Waypoints are shown, never moved.
    WayPoint *w = wayPoint(46, 7);
    commit();
    QMimeData wayPoints;
    wayPoints.setData(WayPoint::PasteboardType, QByteArray("ids"));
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
    pane()->didSelectImage(provider(), nullptr);
    settle();
    EXPECT_EQ(images()->selectedObjects(), (ManagedObjectList{b}));
    EXPECT_EQ(provider()->selectedImageMarkers, (QSet<Image *>{b}));
}

TEST_F(MapPaneTest, AWayPointMarkerBecomesPendingOnlyWithinOneMetre)
{
    open();
    WayPoint *near = wayPoint(46.0, 7.0);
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

#include "ZMMapViewControllerTest.moc"
