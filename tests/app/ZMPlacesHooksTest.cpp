// The saved places as the rest of the program meets them, installed as at start-up: the map pane's
// places menu and "Create Place Here" (which keeps the chosen position), saved places in the map
// search (by a description that follows the names typed in the editor), "Create Place" from a
// waypoint, and the place editor's own map search.
#include "PlacesTestSupport.h"
#include "TestSupport.h"

#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "app/ZMMasterViewController.h"
#include "map/ZMMapSearchWindowController.h"
#include "map/ZMMapViewController.h"
#include "model/Placemark.h"
#include "model/WayPoint.h"
#include "model/ZMDocument.h"
#include "photos/ZMImagesViewController.h"
#include "places/ZMPlacesDetailViewController.h"
#include "places/ZMPlacesHooks.h"
#include "places/ZMPlacesListViewController.h"
#include "places/ZMPlacesTreeController.h"
#include "places/ZMPlacesWindowController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/UndoManager.h"
#include "tracks/ZMWayPointsViewController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <gtest/gtest.h>

using namespace placestest;

namespace {

void settle(int milliseconds = 0)
{
    spin(4);
    if (milliseconds > 0)
        zmtest::runPast(milliseconds);
    spin(4);
}

// A project window with the places hooks installed, over the shared places store emptied first.
struct HookedWindow
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    ManagedObjectContext *places = nullptr;

    HookedWindow()
    {
        // The maps draw their offline base layer only: no tile requests from tests.
        UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
        ZMFeatureWiring::installPlacesHooks();
        places = ZMPlacesManager::sharedPlacesManager()->managedObjectContext();
        for (PlaceItem *item : ZMPlacesManager::sharedPlacesManager()->topLevelPlaceItems())
            places->deleteObject(item);
        places->processPendingChanges();
        Error error;
        EXPECT_TRUE(document.initWithType(ZMDocument::TypeIdentifier, &error)) << error.description().toStdString();
        controller = std::make_unique<ZMMainWindowController>(&document);
        for (ArrayController *list : {controller->imagesArrayController(), controller->wayPointsArrayController()})
            if (!list->managedObjectContext())
                list->setManagedObjectContext(document.managedObjectContext());
        controller->window()->resize(1100, 760);
        controller->showWindow();
        settle(20);
    }
    ~HookedWindow()
    {
        ZMMapViewController::setPlacesMenuRegistrar({});
        ZMMapViewController::setPlaceCreator({});
        ZMMapSearchWindowController::setPlacesSearch({});
        ZMImagesViewController::setPlaceFromImageHandler({});
        ZMWayPointsViewController::setPlaceFromWayPointHandler({});
        controller.reset();
        ZMPlacesWindowController::sharedPlacesWindowController()->window()->hide();
        settle();
    }
    ZMMapViewController *pane() const { return controller->mainViewController()->mapViewController(); }
    QList<Place *> savedPlaces() const
    {
        places->processPendingChanges();
        return ZMPlacesManager::sharedPlacesManager()->placesWithSearchString(QString(), false, true, -1).value_or(QList<Place *>());
    }
    Place *savedPlace(const QString &name, double latitude, double longitude, PlaceGroup *group = nullptr)
    {
        Place *place = addPlace(places, name, 0, group);
        if (!std::isnan(latitude)) {
            place->setLatitude(latitude);
            place->setLongitude(longitude);
        }
        return place;
    }
};

QAction *actionNamed(const QByteArray &action)
{
    auto *item = new QAction;
    item->setProperty("action", action);
    return item;
}

QAction *menuItemFor(QMenu *menu, Place *place)
{
    for (QAction *item : menu->actions())
        if (item->property("representedObject").value<ManagedObject *>() == place)
            return item;
    return nullptr;
}

} // namespace

TEST(ZMPlacesHooksTest, MapPaneListsSavedPlacesAndCreatesPlaces)
{
    HookedWindow w;
    Place *office = w.savedPlace(QStringLiteral("Zürich office"), 47.37, 8.54);
    PlaceGroup *old = addGroup(w.places, QStringLiteral("Old"), 1);
    w.savedPlace(QStringLiteral("Zürich old"), 47.4, 8.5, old);
    old->setDisabledValue(true);
    w.places->processPendingChanges();
    settle(150);

    // The places control comes on, and its menu holds the saved places (disabled groups left out).
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.pane()->placesButton()->isEnabled(); }, zmtest::kEventWaitMs));
    QAction *officeItem = menuItemFor(w.pane()->placesMenu(), office);
    ASSERT_TRUE(officeItem);
    EXPECT_EQ(officeItem->text(), QStringLiteral("Zürich office"));
    for (QAction *item : w.pane()->placesMenu()->actions())
        EXPECT_NE(item->text(), QStringLiteral("Old"));

    // Choosing it while the map's target is on it selects the place on the map; "Create Place
    // Here" copies it into a new place.
    w.pane()->setGeocodingLocation({47.37, 8.54});
    w.pane()->mapSelectPlaceAction(officeItem);
    EXPECT_EQ(ZMMapViewController::objectOfPlacemark(w.pane()->selectedPlacemark()), office);
    std::unique_ptr<QAction> create(actionNamed("createPlaceFromMap"));
    EXPECT_TRUE(w.pane()->validateUserInterfaceItem(create.get()));
    const qsizetype before = w.savedPlaces().size();
    w.pane()->createPlaceFromMap(create.get());
    QList<Place *> after = w.savedPlaces();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(names(after).count(QStringLiteral("Zürich office")), 2) << names(after).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ZMPlacesWindowController::sharedPlacesWindowController()->window()->isVisible());

    // With nothing chosen it makes a place at the map's target, named by the geocoder.
    w.pane()->mapSelectPlaceAction(officeItem); // chosen again: let go
    EXPECT_EQ(w.pane()->selectedPlacemark(), nullptr);
    w.pane()->setGeocodingLocation({48.8566, 2.3522});
    EXPECT_TRUE(w.pane()->validateUserInterfaceItem(create.get()));
    w.pane()->createPlaceFromMap(create.get());
    after = w.savedPlaces();
    ASSERT_EQ(after.size(), before + 2);
    Place *paris = nullptr;
    for (Place *place : after)
        if (place->latitude().isValid() && std::abs(place->latitude().toDouble() - 48.8566) < 1e-9)
            paris = place;
    ASSERT_TRUE(paris);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paris->city() == QStringLiteral("Paris"); }, 10000));

    // Without the places installed both commands are off again.
    ZMMapViewController::setPlaceCreator({});
    EXPECT_FALSE(w.pane()->validateUserInterfaceItem(create.get()));
}

TEST(ZMPlacesHooksTest, MapSearchListsEnabledSavedPlaces)
{
    HookedWindow w;
    w.savedPlace(QStringLiteral("Zürich office"), 47.37, 8.54);
    w.savedPlace(QStringLiteral("Bern"), NAN, NAN);
    PlaceGroup *old = addGroup(w.places, QStringLiteral("Old"), 1);
    w.savedPlace(QStringLiteral("Zürich old"), 47.4, 8.5, old);
    old->setDisabledValue(true);
    w.places->processPendingChanges();

    ZMMapSearchWindowController *search = w.pane()->mapSearchWindowController();
    ASSERT_TRUE(search);
    const struct
    {
        const char *text;
        bool requireValidLocation;
        int maxCount;
        QStringList expected;
    } cases[] = {
        {"zur", false, 5, {QStringLiteral("Zürich office")}},
        {"ZURICH off", false, 5, {QStringLiteral("Zürich office")}},
        {"", false, 1, {QStringLiteral("Bern"), QStringLiteral("Zürich office")}}, // empty: every enabled place
        {"", true, 5, {QStringLiteral("Zürich office")}},
        {"nowhere", false, 5, {}},
    };
    for (const auto &c : cases) {
        search->setRequiresValidLocation(c.requireValidLocation);
        search->setMaxPlacesCount(c.maxCount);
        search->performPlaceSearch(QString::fromUtf8(c.text));
        QStringList found = names(search->places());
        found.sort();
        EXPECT_EQ(found, c.expected) << c.text;
    }
    search->performPlaceSearch(QStringLiteral("nowhere")); // lets go of this test's places
}

TEST(ZMPlacesHooksTest, WayPointListCreatesAPlace)
{
    HookedWindow w;
    auto *point = w.document.managedObjectContext()->insert<WayPoint>();
    point->setValue(QStringLiteral("name"), QStringLiteral("Summit"));
    point->setValue(QStringLiteral("latitude"), 46.5581);
    point->setValue(QStringLiteral("longitude"), 7.9007);
    w.document.managedObjectContext()->processPendingChanges();
    w.controller->wayPointsArrayController()->setSelectedObjects({point});
    settle();

    ZMWayPointsViewController *list = w.controller->mainViewController()->masterViewController()->wayPointsViewController();
    std::unique_ptr<QAction> create(actionNamed("createPlaceFromSelectedWayPoint"));
    EXPECT_TRUE(list->validateUserInterfaceItem(create.get()));
    list->createPlaceFromSelectedWayPoint(create.get());
    const QList<Place *> saved = w.savedPlaces();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first()->placeName(), QStringLiteral("Summit"));
    EXPECT_DOUBLE_EQ(saved.first()->latitude().toDouble(), 46.5581);
    EXPECT_DOUBLE_EQ(saved.first()->longitude().toDouble(), 7.9007);
}

TEST(ZMPlacesHooksTest, PlaceEditorSearchesAndMergesTheChoice)
{
    HookedWindow w;
    Place *office = w.savedPlace(QStringLiteral("Zürich office"), 47.37, 8.54);
    office->setPlaceUserDescription(QStringLiteral("Second floor"));
    Place *target = w.savedPlace(QStringLiteral("Target"), NAN, NAN);
    w.places->processPendingChanges();

    ZMPlacesWindowController *window = ZMPlacesWindowController::sharedPlacesWindowController();
    window->showWindow();
    ZMPlacesTreeController *tree = window->listViewController()->treeController();
    tree->reload();
    tree->vk_setSelectedObjects({target});
    settle();
    ZMPlacesDetailViewController *editor = window->detailViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->searchField()->isEnabled(); }, zmtest::kEventWaitMs));
    ZMMapSearchWindowController *search = editor->mapSearchWindowController();
    ASSERT_TRUE(search);
    EXPECT_EQ(search->searchField(), editor->searchField());
    const CoordinateRegion region = editor->mapRegionForMapSearchWindowController(search);
    EXPECT_GT(region.span.latitudeDelta, 0);

    // The editor's search lists saved places too.
    search->performPlaceSearch(QStringLiteral("zur"));
    EXPECT_EQ(names(search->places()), QStringList{QStringLiteral("Zürich office")});

    // A saved place chosen: the map goes there and the place fills only what the target lacks.
    editor->mapSearchWindowControllerDidSelectPlacemark(search, ZMMapViewController::placemarkForObject(office));
    EXPECT_EQ(target->placeName(), QStringLiteral("Target"));
    EXPECT_DOUBLE_EQ(target->latitude().toDouble(), 47.37);
    EXPECT_EQ(target->placeUserDescription(), QStringLiteral("Second floor"));
    EXPECT_DOUBLE_EQ(editor->geocodingLocation().latitude, 47.37);

    // A geocoder's placemark without a position: names merged, the crosshair position invalid.
    auto named = std::make_shared<Placemark>();
    named->locality = QStringLiteral("Bern");
    editor->mapSearchWindowControllerDidSelectPlacemark(search, named);
    EXPECT_EQ(target->city(), QStringLiteral("Bern"));
    EXPECT_FALSE(editor->geocodingLocation().isValid());
    // The field emptied (nullptr) changes nothing.
    editor->mapSearchWindowControllerDidSelectPlacemark(search, nullptr);
    EXPECT_EQ(target->city(), QStringLiteral("Bern"));
    search->performPlaceSearch(QStringLiteral("nowhere"));

    EXPECT_TRUE(window->window()->grab().save(zmtest::screenshotPath(QStringLiteral("places-editor-search.png"))));
}

namespace {

// The places store as the next run finds it: a second manager over the same folder, after a save.
struct ReopenedPlaces
{
    ZMPlacesManager manager{zemlografSupportFolder()};
    Place *find(const QString &text)
    {
        const QList<Place *> found = manager.placesWithSearchString(text, false, true, -1).value_or(QList<Place *>());
        return found.size() == 1 ? found.first() : nullptr;
    }
};

QAction *menuAction(QMenu *menu, const QByteArray &action)
{
    for (QAction *item : menu->actions())
        if (item->property("action").toByteArray() == action)
            return item;
    return nullptr;
}

// Clicks into the place editor's field, types `text` over what it shows and presses Return.
void typeIntoEditor(ZMPlacesDetailViewController *editor, const QString &key, const QString &text)
{
    QLineEdit *field = editor->fieldForKey(key);
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    // Key by key, with the text each key types (QTest's key clicks know ASCII only).
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    }
    QTest::keyClick(field, Qt::Key_Return);
    settle();
}

} // namespace

TEST(ZMPlacesHooksTest, CreatePlaceHereKeepsThePositionTheUserChose)
{
    // Before, the name lookup's answer replaced the place's position with the named town's centre:
    // Denver's airport became Brighton's centre, 19 km away; beside Zürich the place moved 1.45 km.
    HookedWindow w;
    const struct
    {
        LocationCoordinate2D here;
    } cases[] = {{{39.8561, -104.6737}}, {{47.3925, 8.5}}};
    QAction *create = menuAction(w.pane()->actionMenu(), "createPlaceFromMap");
    ASSERT_TRUE(create);
    QList<Place *> made;
    for (const auto &c : cases) {
        w.pane()->setGeocodingLocation(c.here);
        // As the menu shows it: enabled, then chosen.
        emit w.pane()->actionMenu()->aboutToShow();
        ASSERT_TRUE(create->isEnabled());
        const QList<Place *> before = w.savedPlaces();
        create->trigger();
        QList<Place *> after = w.savedPlaces();
        ASSERT_EQ(after.size(), before.size() + 1);
        for (Place *place : before)
            after.removeOne(place);
        Place *place = after.first();
        // Named by the offline city database, in place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !place->city().isNull(); }, 10000)) << c.here.latitude;
        settle();
        EXPECT_EQ(place->latitude().toDouble(), c.here.latitude);
        EXPECT_EQ(place->longitude().toDouble(), c.here.longitude);
        EXPECT_FALSE(place->altitude().isValid()) << "the town's altitude: " << place->altitude().toDouble();
        EXPECT_FALSE(place->country().isEmpty());
        made << place;
    }
    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());

    ReopenedPlaces reopened;
    for (int i = 0; i < 2; ++i) {
        Place *stored = reopened.find(made[i]->city());
        ASSERT_TRUE(stored) << made[i]->city().toStdString();
        EXPECT_EQ(stored->latitude().toDouble(), cases[i].here.latitude);
        EXPECT_EQ(stored->longitude().toDouble(), cases[i].here.longitude);
    }
}

TEST(ZMPlacesHooksTest, DescriptionFollowsTheNamesTypedInTheEditor)
{
    // Before, a place made with "+" and then given a city and a country kept "Unnamed Place" as its
    // description: in the places store and in the map search.
    HookedWindow w;
    ZMPlacesWindowController *window = ZMPlacesWindowController::sharedPlacesWindowController();
    window->showWindow();
    settle();
    auto *add = window->window()->findChild<QToolButton *>(QStringLiteral("addPlace"));
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    ASSERT_EQ(w.savedPlaces().size(), 1);
    Place *place = w.savedPlaces().first();
    ZMPlacesDetailViewController *editor = window->detailViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->places() == QList<Place *>{place}; }, zmtest::kEventWaitMs));

    const auto type = [&](const QString &key, const QString &text) { typeIntoEditor(editor, key, text); };
    type(PlaceAttributes::city(), QStringLiteral("Zürich"));
    type(PlaceAttributes::country(), QStringLiteral("Switzerland"));
    ASSERT_EQ(place->city(), QStringLiteral("Zürich"));
    ASSERT_EQ(place->country(), QStringLiteral("Switzerland"));
    EXPECT_EQ(place->placeDescription(), QStringLiteral("Zürich, Switzerland"));

    // The map search finds it by its description.
    ZMMapSearchWindowController *search = w.pane()->mapSearchWindowController();
    ASSERT_TRUE(search);
    search->setRequiresValidLocation(false);
    search->performPlaceSearch(QStringLiteral("switzerland"));
    EXPECT_EQ(search->places(), QList<Place *>{place});
    search->performPlaceSearch(QStringLiteral("nowhere"));

    // Stored so, and found so after reopening; undoing the country takes the description back.
    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());
    {
        ReopenedPlaces reopened;
        Place *stored = reopened.find(QStringLiteral("switzerland"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->placeDefaultDescription(), QStringLiteral("Zürich, Switzerland"));
    }
    w.places->undoManager()->closeEventGroup();
    window->undo();
    EXPECT_TRUE(place->country().isNull());
    EXPECT_EQ(place->placeDescription(), QStringLiteral("Zürich"));
    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());
    ReopenedPlaces reopened;
    Place *stored = reopened.find(QStringLiteral("zürich"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->placeDefaultDescription(), QStringLiteral("Zürich"));
}

TEST(ZMPlacesHooksTest, CreatePlaceHereTakesNamesNotADescriptionFromTheLookup)
{
    // Before, the lookup's "Longmont, Colorado, United States" was stored as the user's own
    // description: after City and Country were corrected, the window and the map search still
    // showed it. Looking the names up again did the same to a place the user had described.
    HookedWindow w;
    QAction *create = menuAction(w.pane()->actionMenu(), "createPlaceFromMap");
    ASSERT_TRUE(create);
    w.pane()->setGeocodingLocation({47.3925, 8.5});
    emit w.pane()->actionMenu()->aboutToShow();
    ASSERT_TRUE(create->isEnabled());
    create->trigger();
    ASSERT_EQ(w.savedPlaces().size(), 1);
    Place *place = w.savedPlaces().first();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !place->city().isNull(); }, 10000));
    settle();
    EXPECT_TRUE(place->placeUserDescription().isNull()) << place->placeUserDescription().toStdString();
    EXPECT_EQ(place->placeDescription(), place->placeDefaultDescription());

    ZMPlacesWindowController *window = ZMPlacesWindowController::sharedPlacesWindowController();
    ZMPlacesDetailViewController *editor = window->detailViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->places() == QList<Place *>{place}; }, zmtest::kEventWaitMs));
    typeIntoEditor(editor, PlaceAttributes::city(), QStringLiteral("Winterthur"));
    typeIntoEditor(editor, PlaceAttributes::country(), QStringLiteral("Schweiz"));
    ASSERT_EQ(place->city(), QStringLiteral("Winterthur"));
    const QString expected = place->province().isEmpty() ? QStringLiteral("Winterthur, Schweiz")
                                                         : QStringLiteral("Winterthur, %1, Schweiz").arg(place->province());
    EXPECT_EQ(place->placeDescription(), expected);
    ZMMapSearchWindowController *search = w.pane()->mapSearchWindowController();
    ASSERT_TRUE(search);
    search->setRequiresValidLocation(false);
    search->performPlaceSearch(QStringLiteral("winterthur"));
    EXPECT_EQ(search->places(), QList<Place *>{place});

    // A description the user wrote stays when the names are looked up again.
    typeIntoEditor(editor, PlaceAttributes::placeUserDescription(), QStringLiteral("Our hotel"));
    ASSERT_EQ(place->placeUserDescription(), QStringLiteral("Our hotel"));
    Placemark town;
    town.name = town.locality = QStringLiteral("Zürich");
    town.country = QStringLiteral("Switzerland");
    town.location = {47.37, 8.54};
    place->copyNamesFromPlacemark(town);
    EXPECT_EQ(place->city(), QStringLiteral("Zürich"));
    EXPECT_EQ(place->placeUserDescription(), QStringLiteral("Our hotel"));

    ASSERT_TRUE(ZMPlacesManager::sharedPlacesManager()->save());
    ReopenedPlaces reopened;
    Place *stored = reopened.find(QStringLiteral("Our hotel"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->placeUserDescription(), QStringLiteral("Our hotel"));
    EXPECT_EQ(stored->city(), QStringLiteral("Zürich"));
}
