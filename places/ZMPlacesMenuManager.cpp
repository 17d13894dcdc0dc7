/*
 * Fills registered menus with the saved places and sends a chosen place to the object that handles
 * it. A places-updated notification restarts a single-shot timer; when it fires, updateMenus()
 * runs populateMenu() on the registered menus that still exist. That matches tagged actions to
 * places by position and calls updateMenuItem(), which recurses into groups. Separately,
 * aboutToShow leads to validateMenu() and a click leads to sendSelectPlace(). Both look for a
 * target in the same order, so an item is enabled when a click would find a taker.
 */
#include "places/ZMPlacesMenuManager.h"

#include "model/PlaceGroup.h"
#include "places/ZMPlacesManager.h"
#include "platform/NotificationCenter.h"
#include "ui/ZMResponder.h"
#include "ui/ZMMenuTitle.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>

namespace {

const char *const kTag = "tag";
const char *const kWatched = "zmPlacesMenuWatched";

// An action without the property reads as 0, so untagged items of the menu's owner don't count as
// places items.
bool isPlacesItem(const QAction *action) { return action->property(kTag).toInt() == ZMPlacesMenuManager::PlacesItemTag; }

QString titleFor(const PlaceItem *item)
{
    const QString name = item->placeName();
    return name.isEmpty() ? QCoreApplication::translate("ZMPlacesMenuManager", "Untitled") : name;
}

// The widget a menu hangs from (the menu bar, a button, a view), past any parent menus.
QWidget *menuOwner(QMenu *menu)
{
    QWidget *w = menu;
    while (w && qobject_cast<QMenu *>(w))
        w = w->parentWidget();
    // nullptr when the chain ends without a widget that isn't a menu, as for a menu without a
    // parent.
    return w;
}

// Where the action starts: the focused widget when it is in the menu's window, else the owner.
QObject *actionOrigin(QMenu *menu)
{
    QWidget *owner = menuOwner(menu);
    QWidget *focus = QApplication::focusWidget();
    if (focus && owner && focus->window() == owner->window())
        return focus;
    return owner;
}

// Climbs from the action's parent through the parent menus, so a place two submenus deep yields
// the outermost menu. The result is nullptr when the action's parent is not a menu.
QMenu *rootMenu(QAction *item)
{
    QMenu *menu = qobject_cast<QMenu *>(item->parent());
    while (menu) {
        QMenu *up = qobject_cast<QMenu *>(menu->parentWidget());
        if (!up)
            break;
        menu = up;
    }
    return menu;
}

} // namespace

ZMPlacesMenuManager *ZMPlacesMenuManager::sharedPlacesMenuManager()
{
    static ZMPlacesMenuManager *shared = nullptr;
    if (!shared)
        shared = new ZMPlacesMenuManager(QCoreApplication::instance());
    return shared;
}

ZMPlacesMenuManager::ZMPlacesMenuManager(QObject *parent) : QObject(parent)
{
    m_updateTimer.setSingleShot(true);
    m_updateTimer.setInterval(RebuildDelayMs);
    connect(&m_updateTimer, &QTimer::timeout, this, &ZMPlacesMenuManager::updateMenus);
    // The callback captures a QPointer rather than a bare this, so a notification delivered after
    // the manager is gone does nothing.
    QPointer<ZMPlacesMenuManager> self(this);
    m_observer = NotificationCenter::defaultCenter()->addObserver(ZMPlacesManager::PlacesUpdatedNotification, nullptr,
                                                                  [self](const Notification &) {
                                                                      if (self)
                                                                          self->scheduleUpdateMenus();
                                                                  });
}

ZMPlacesMenuManager::~ZMPlacesMenuManager()
{
    NotificationCenter::defaultCenter()->removeObserver(m_observer);
    cleanRegisteredMenus();
}

QList<QMenu *> ZMPlacesMenuManager::registeredMenus() const
{
    QList<QMenu *> menus;
    for (const QPointer<QMenu> &m : m_menus)
        if (m)
            menus << m;
    return menus;
}

ZMPlacesManager *ZMPlacesMenuManager::placesManager() const
{
    return m_placesManager ? m_placesManager : ZMPlacesManager::sharedPlacesManager();
}

void ZMPlacesMenuManager::registerMenu(QMenu *menu)
{
    if (!menu)
        return;
    placesManager();
    // Registering a menu twice keeps one list entry but still refills the menu.
    if (!registeredMenus().contains(menu))
        m_menus << QPointer<QMenu>(menu);
    watchMenu(menu);
    populateMenu(menu);
}

void ZMPlacesMenuManager::watchMenu(QMenu *menu)
{
    // A second connection would validate the menu twice per opening. The mark and the connection
    // both outlast cleanRegisteredMenus(), so registering the menu again needs no new one.
    if (menu->property(kWatched).toBool())
        return;
    menu->setProperty(kWatched, true);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
}

// Starting a running timer restarts it: notifications at 0, 40 and 90 ms give one rebuild at about
// 190 ms.
void ZMPlacesMenuManager::scheduleUpdateMenus() { m_updateTimer.start(); }

void ZMPlacesMenuManager::updateMenus()
{
    // A direct call also covers a rebuild still waiting on the timer, so that one is dropped.
    m_updateTimer.stop();
    ++m_updateCount;
    m_menus.removeAll(QPointer<QMenu>());
    for (QMenu *menu : registeredMenus())
        populateMenu(menu);
}

void ZMPlacesMenuManager::cleanRegisteredMenus()
{
    // QMenu::clear() takes out the owner's items too, not just the places block.
    for (QMenu *menu : registeredMenus())
        menu->clear();
    m_menus.clear();
}

void ZMPlacesMenuManager::populateMenu(QMenu *menu)
{
    if (!menu)
        return;
    const QList<PlaceItem *> top = placesManager()->topLevelPlaceItems();
    QList<QAction *> actions = menu->actions();
    const qsizetype count = actions.size();
    if (top.isEmpty()) {
        qsizetype lowest = -1;
        // Going backwards leaves lowest at the block's first slot. In [Add, P, Q, Edit] it ends at
        // 1, and once P and Q are gone the marker goes in at 1, before Edit.
        for (qsizetype i = count - 1; i >= 0; --i) {
            if (isPlacesItem(actions[i])) {
                menu->removeAction(actions[i]);
                actions[i]->deleteLater();
                lowest = i;
            }
        }
        // The marker gets the tag but no data(), which is how validateMenu() tells it from a place
        // item.
        auto *marker = new QAction(tr("No Places"), menu);
        marker->setProperty(kTag, PlacesItemTag);
        marker->setEnabled(false);
        actions = menu->actions();
        const qsizetype at = lowest < 0 ? 0 : lowest;
        menu->insertAction(at < actions.size() ? actions[at] : nullptr, marker);
        return;
    }
    // Without an existing block the places go to the top of the menu.
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i)
        if (isPlacesItem(actions[i])) {
            position = i;
            break;
        }
    for (PlaceItem *item : top) {
        if (item->itemDisabled())
            continue;
        // Re-read on each pass because an insertion shifts the items behind it. With [Add, P,
        // Edit] and places A and B, A reuses P at 1; Edit at 2 is not a places item, so B is
        // inserted before it: [Add, A, B, Edit].
        actions = menu->actions();
        QAction *action = nullptr;
        if (position < count && position < actions.size() && isPlacesItem(actions[position])) {
            action = actions[position];
            // The empty marker comes back to life as a place item.
            action->setEnabled(true);
        } else {
            action = new QAction(menu);
            action->setProperty(kTag, PlacesItemTag);
            menu->insertAction(position < actions.size() ? actions[position] : nullptr, action);
        }
        updateMenuItem(action, item);
        ++position;
    }
    actions = menu->actions();
    // What remains of the old block is surplus. Position stays put while the next action moves
    // into it, and the loop stops at the first item that isn't tagged.
    while (position < actions.size() && isPlacesItem(actions[position])) {
        menu->removeAction(actions[position]);
        actions[position]->deleteLater();
        actions = menu->actions();
    }
}

void ZMPlacesMenuManager::updateMenuItem(QAction *item, PlaceItem *placeItem)
{
    item->setText(zm_menuTitle(titleFor(placeItem)));
    item->setEnabled(true);
    // Stored under the base type, so readers must ask the QVariant for ManagedObject *, not
    // PlaceItem *.
    const QVariant represented = QVariant::fromValue<ManagedObject *>(placeItem);
    item->setData(represented);
    item->setProperty("representedObject", represented);
    auto *group = dynamic_cast<PlaceGroup *>(placeItem);
    if (!group) {
        item->setProperty("action", QByteArray(SelectPlaceAction));
        // A reused action may have shown a group before; its submenu has to go, or the item would
        // open it instead of sending the action.
        if (QMenu *sub = item->menu()) {
            item->setMenu(nullptr);
            sub->deleteLater();
        }
        // Reused actions come through here on later rebuilds. The flag keeps a single connection;
        // otherwise one click would send the action several times.
        if (!item->property("zmSendsSelectPlace").toBool()) {
            item->setProperty("zmSendsSelectPlace", true);
            connect(item, &QAction::triggered, this, [this, item] { sendSelectPlace(item); });
        }
        return;
    }
    if (group->disabledValue())
        return;
    // Without an action name validateMenu() passes over the group and leaves it enabled, so that
    // it can open.
    item->setProperty("action", QVariant());
    QMenu *sub = item->menu();
    if (!sub) {
        // Parenting the submenu to the menu that holds the item lets rootMenu() and validateMenu()
        // climb to the menu's owner.
        sub = new QMenu(item->text(), qobject_cast<QWidget *>(item->parent()));
        item->setMenu(sub);
        watchMenu(sub);
    }
    sub->setTitle(item->text());
    qsizetype position = 0;
    // Submenu actions carry no tag; they are matched by position alone. Children A, a disabled
    // group and B fill slots 0 and 1, since a skipped group does not advance position.
    for (PlaceItem *child : group->children()) {
        auto *childGroup = dynamic_cast<PlaceGroup *>(child);
        if (childGroup && childGroup->disabledValue())
            continue;
        const QList<QAction *> actions = sub->actions();
        QAction *childItem = position < actions.size() ? actions[position] : nullptr;
        if (!childItem) {
            childItem = new QAction(sub);
            sub->addAction(childItem);
        }
        updateMenuItem(childItem, child);
        ++position;
    }
    QList<QAction *> actions = sub->actions();
    while (position < actions.size()) {
        QAction *extra = actions.takeLast();
        sub->removeAction(extra);
        extra->deleteLater();
    }
}

void ZMPlacesMenuManager::validateMenu(QMenu *menu)
{
    if (!menu)
        return;
    QMenu *root = menu;
    while (QMenu *up = qobject_cast<QMenu *>(root->parentWidget()))
        root = up;
    QObject *origin = actionOrigin(root);
    for (QAction *item : menu->actions()) {
        // The empty marker stays off, whatever the menu's owner did.
        if (isPlacesItem(item) && !item->data().isValid())
            item->setEnabled(false);
        if (item->property("action").toByteArray() != SelectPlaceAction)
            continue;
        QObject *target = ZMResponder::targetForAction(SelectPlaceAction, origin, item);
        // The focused widget's chain may hold no taker, so the owner's chain gets a second try
        // unless it was the origin already.
        if (!target && origin != menuOwner(root))
            target = ZMResponder::targetForAction(SelectPlaceAction, menuOwner(root), item);
        item->setEnabled(target != nullptr);
    }
}

void ZMPlacesMenuManager::sendSelectPlace(QAction *item)
{
    QMenu *root = rootMenu(item);
    QObject *origin = root ? actionOrigin(root) : QApplication::focusWidget();
    // Falls back to the owner as validateMenu() does. Change both together, or enabled items may
    // do nothing when chosen.
    if (!ZMResponder::sendAction(SelectPlaceAction, origin, item) && root)
        ZMResponder::sendAction(SelectPlaceAction, menuOwner(root), item);
}
