#pragma once
// ZMPlacesMenuManager: keeps registered menus filled with the saved places. Each registered menu
// holds one run of items carrying the "tag" property 1001 (the places block): one item per
// enabled top-level place or group, a group with a submenu of its children (disabled groups left
// out), or the single disabled "No Places" when the store has no items at all. Items with other
// tags belong to the menu's owner and are never touched. The block is rebuilt in place (items are
// reused) 0.1 s after the last "ZMPlacesUpdatedNotification".
//
// A place item has the place as its represented object (the QAction's data() and its
// "representedObject" property, a ManagedObject *) and the "action" property
// "mapSelectPlaceAction": choosing it sends `mapSelectPlaceAction(QObject *sender)` with the item
// as sender up the responder chain (ZMResponder) from the focused widget of the menu's window, or
// else from the widget that owns the menu. When the menu opens, place items are enabled only
// where some object would take that action.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAction;
class QMenu;
class PlaceItem;
class ZMPlacesManager;

class ZMPlacesMenuManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int PlacesItemTag = 1001;
    static inline const char *const SelectPlaceAction = "mapSelectPlaceAction";
    // Quiet time before a rebuild.
    static constexpr int RebuildDelayMs = 100;

    static ZMPlacesMenuManager *sharedPlacesMenuManager();

    explicit ZMPlacesMenuManager(QObject *parent = nullptr);
    ~ZMPlacesMenuManager() override;

    // The store whose places are shown (the shared one unless set).
    ZMPlacesManager *placesManager() const;
    void setPlacesManager(ZMPlacesManager *manager) { m_placesManager = manager; }

    // Opens the places store, keeps the menu (until it is destroyed) and fills it at once.
    // nullptr is ignored.
    void registerMenu(QMenu *menu);
    // Rebuilds the places block of one menu.
    void populateMenu(QMenu *menu);
    // Makes `item` show the place or group.
    void updateMenuItem(QAction *item, PlaceItem *placeItem);
    // Cancels a pending rebuild and schedules one RebuildDelayMs later.
    void scheduleUpdateMenus();
    // Fills every registered menu that still exists.
    void updateMenus();
    // Empties all registered menus and forgets them.
    void cleanRegisteredMenus();

    QList<QMenu *> registeredMenus() const;
    // How many rebuilds ran (for tests of the coalescing).
    int updateCount() const { return m_updateCount; }

private:
    void validateMenu(QMenu *menu);
    void sendSelectPlace(QAction *item);
    void watchMenu(QMenu *menu);

    QList<QPointer<QMenu>> m_menus;
    ZMPlacesManager *m_placesManager = nullptr; // not owned; nullptr: the shared store
    QTimer m_updateTimer;
    quint64 m_observer = 0;
    int m_updateCount = 0;
};
