// The places menus: the places block in menus with items of their own, reuse of items, groups and
// their submenus, the empty marker, coalesced rebuilds and the responder-chain action.
#include "PlacesTestSupport.h"
#include "TestSupport.h"

#include "places/ZMPlacesMenuManager.h"
#include "platform/store/ManagedObject.h"
#include "ui/ZMResponder.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace placestest;

namespace {

// A widget that takes the places menu's action, as the map pane does.
class PlaceSelectingWidget : public QWidget
{
    Q_OBJECT
public:
    ManagedObject *selected = nullptr;
    // Q_INVOKABLE makes the method callable by name through the meta-object, which matters because
    // menu items name their action as a string. It keeps the sender's object so that a test can
    // compare it with the place it added.
    Q_INVOKABLE void mapSelectPlaceAction(QObject *sender)
    {
        selected = sender->property("representedObject").value<ManagedObject *>();
    }
};

// The places manager is shared by the whole process, so each test calls this before adding places
// and again at its end. Otherwise places left by one test would show up in the menus of the next.
ManagedObjectContext *emptiedPlaces()
{
    ZMPlacesManager *manager = ZMPlacesManager::sharedPlacesManager();
    ManagedObjectContext *c = manager->managedObjectContext();
    for (PlaceItem *item : manager->topLevelPlaceItems())
        c->deleteObject(item);
    // Takes the deletions through before a test registers a menu or adds places of its own.
    c->processPendingChanges();
    return c;
}

// Separators become "-", so one list comparison covers both the entries and the position of the
// places block.
QStringList titles(const QMenu *menu)
{
    QStringList list;
    for (const QAction *a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return list;
}

// Waits out the rebuild delay.
void settle()
{
    spin();
    // The extra 50 ms keep the wait from ending just as the rebuild falls due.
    zmtest::runPast(ZMPlacesMenuManager::RebuildDelayMs + 50);
    spin();
}

} // namespace

// Changes in the store reach the menu only after a delay, so settle() stands between each batch of
// changes and its checks. Registering needs no such wait: the block is there as soon as
// registerMenu() returns.
TEST(ZMPlacesMenuManagerTest, FillsAndRebuildsThePlacesBlock)
{
    ManagedObjectContext *c = emptiedPlaces();
    ZMPlacesMenuManager menus;
    PlaceSelectingWidget owner;
    // The menu belongs to the owner, which is declared after the manager and so destroyed first.
    // The manager therefore outlives a menu registered with it.
    auto *menu = new QMenu(&owner);
    menu->addSeparator();
    QAction *own = menu->addAction(QStringLiteral("Show Places"));
    menus.registerMenu(menu);
    // A null menu is accepted and leaves the block of the first one as it was.
    menus.registerMenu(nullptr);
    // An empty store: the disabled marker, before the owner's items.
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("No Places"), QStringLiteral("-"), QStringLiteral("Show Places")}));
    EXPECT_FALSE(menu->actions().first()->isEnabled());

    Place *first = addPlace(c, QStringLiteral("Home"), 0);
    settle();
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("Home"), QStringLiteral("-"), QStringLiteral("Show Places")}));
    QAction *homeItem = menu->actions().first();
    EXPECT_TRUE(homeItem->isEnabled());
    EXPECT_EQ(homeItem->data().value<ManagedObject *>(), first);

    PlaceGroup *trips = addGroup(c, QStringLiteral("Trips"), 1);
    addPlace(c, QString(), 0, trips);
    PlaceGroup *off = addGroup(c, QStringLiteral("Off"), 1, trips);
    off->setDisabledValue(true);
    addGroup(c, QStringLiteral("Empty"), 2, trips);
    PlaceGroup *hidden = addGroup(c, QStringLiteral("Hidden"), 2);
    // The child of a disabled group must vanish with it, not move up to the top level.
    addPlace(c, QStringLiteral("Below hidden"), 0, hidden);
    hidden->setDisabledValue(true);
    Place *last = addPlace(c, QStringLiteral("Last"), 3);
    settle();
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("Home"), QStringLiteral("Trips"), QStringLiteral("Last"), QStringLiteral("-"),
                                         QStringLiteral("Show Places")}));
    EXPECT_EQ(menu->actions().first(), homeItem); // reused
    QMenu *tripsMenu = menu->actions()[1]->menu();
    ASSERT_TRUE(tripsMenu);
    // A nameless place, no disabled group, an empty group with an empty submenu.
    EXPECT_EQ(titles(tripsMenu), (QStringList{QStringLiteral("Untitled"), QStringLiteral("Empty")}));
    ASSERT_TRUE(tripsMenu->actions()[1]->menu());
    // The "No Places" marker belongs to the top level only; an empty group's submenu gets none.
    EXPECT_TRUE(tripsMenu->actions()[1]->menu()->actions().isEmpty());

    // Rename and delete: same items, one fewer.
    first->setPlaceName(QStringLiteral("Home Sweet Home"));
    c->deleteObject(last);
    settle();
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("Home Sweet Home"), QStringLiteral("Trips"), QStringLiteral("-"),
                                         QStringLiteral("Show Places")}));
    EXPECT_EQ(menu->actions().first(), homeItem);
    EXPECT_EQ(menu->actions()[3], own);

    // Everything at the top disabled: an empty block, no marker.
    trips->setDisabledValue(true);
    // Trips and Hidden are still in the store, both disabled. The marker thus depends on the store
    // having no places items, not on the block having nothing to show.
    c->deleteObject(first);
    settle();
    EXPECT_EQ(titles(menu), (QStringList{QStringLiteral("-"), QStringLiteral("Show Places")}));
    emptiedPlaces();
}

TEST(ZMPlacesMenuManagerTest, TenChangesGiveOneRebuild)
{
    ManagedObjectContext *c = emptiedPlaces();
    QList<Place *> places;
    for (int i = 0; i < 10; ++i)
        places << addPlace(c, QStringLiteral("P%1").arg(i), i);
    ZMPlacesMenuManager menus;
    QMenu menu;
    menus.registerMenu(&menu);
    // Lets any rebuild still due from the setup finish, so that it isn't counted below.
    settle();
    const int before = menus.updateCount();
    for (int i = 0; i < 10; ++i) {
        places[i]->setPlaceName(QStringLiteral("Renamed %1").arg(i));
        // Spinning after each rename makes them ten separate changes, which only the delay can
        // merge into one rebuild.
        spin(1);
    }
    settle();
    EXPECT_EQ(menus.updateCount(), before + 1);
    EXPECT_EQ(menu.actions()[9]->text(), QStringLiteral("Renamed 9"));
    // A place's name shows as it is: "&" is no shortcut mark.
    places[0]->setPlaceName(QStringLiteral("Caf\u00e9 & Bar"));
    settle();
    // iconText() is text() without shortcut marks: "&&" gives "&", while a single "&" would be
    // dropped. So the check fails if the name is put in unescaped.
    EXPECT_EQ(menu.actions()[0]->iconText(), QStringLiteral("Caf\u00e9 & Bar"));
    emptiedPlaces();
}

// The same place is offered in two menus that differ only in their parent widget: one has
// mapSelectPlaceAction, the other is a bare QWidget.
TEST(ZMPlacesMenuManagerTest, PlaceItemsGoUpTheResponderChain)
{
    ManagedObjectContext *c = emptiedPlaces();
    Place *place = addPlace(c, QStringLiteral("Target"), 0);
    ZMPlacesMenuManager menus;
    QWidget plain;
    auto *unanswered = new QMenu(&plain);
    PlaceSelectingWidget map;
    auto *answered = new QMenu(&map);
    menus.registerMenu(unanswered);
    menus.registerMenu(answered);
    // Opening validates: only where something takes the action.
    emit unanswered->aboutToShow();
    emit answered->aboutToShow();
    ASSERT_EQ(answered->actions().size(), 1);
    EXPECT_EQ(answered->actions().first()->property("action").toByteArray(), QByteArray("mapSelectPlaceAction"));
    EXPECT_TRUE(ZMResponder::respondsToAction(&map, "mapSelectPlaceAction"));
    EXPECT_FALSE(unanswered->actions().first()->isEnabled());
    EXPECT_TRUE(answered->actions().first()->isEnabled());
    // A disabled QAction ignores trigger(), so this relies on the validation done by aboutToShow
    // above.
    answered->actions().first()->trigger();
    EXPECT_EQ(map.selected, place);
    emptiedPlaces();
}

#include "ZMPlacesMenuManagerTest.moc"
