#pragma once
// Fills a time-zone menu of the project window each time it is about to show: the zones the
// window registered, in registration order, at the top; below a separator the three time-zone
// submenus (abbreviations, GMT offsets, named zones). Every item sends switchDisplayTimeZoneAction
// to the window controller with the item as sender; a top item carries its VKTimeZone in
// QAction::data(), a submenu item the text to look up.

#include <QObject>
#include <QPointer>

class QMenu;
class ZMMainWindowController;

class ZMMainWindowTimeZoneMenuDelegate : public QObject
{
    Q_OBJECT
public:
    explicit ZMMainWindowTimeZoneMenuDelegate(ZMMainWindowController *controller, QObject *parent = nullptr);

    ZMMainWindowController *controller() const;
    void setController(ZMMainWindowController *controller);

    // Rebuilds the menu on every QMenu::aboutToShow from now on (once per menu).
    void attachToMenu(QMenu *menu);

    // Rebuilds the top section of `menu` (and adds the submenus when the menu is empty).
    void menuNeedsUpdate(QMenu *menu);

    // Appends the three time-zone submenus to `menu`; their items send switchDisplayTimeZoneAction
    // to the controller that `delegate` names at the moment they are chosen.
    static void addTimeZoneSubMenus(QMenu *menu, ZMMainWindowTimeZoneMenuDelegate *delegate);

private:
    void sendSwitchAction(QObject *item) const;

    QPointer<ZMMainWindowController> m_controller;
};
