#pragma once
// The submenus of every time-zone picker ("Abbreviations", "GMT Offsets", "Named Time Zones"),
// laid out so that each zone can be seen and chosen on the screen: the named zones in a submenu per
// region, and a list taller than the screen split into pages ("Adak – Cuiaba") rather than into
// columns that run past the screen's edge.

#include <functional>

class QAction;
class QMenu;
class QObject;

// Adds the submenus to `menu`. Each zone's item carries the text to look the zone up with as its
// data; `chosen` is called with the item when it is triggered, as long as `receiver` lives.
void zm_addTimeZoneSubMenus(QMenu *menu, QObject *receiver, const std::function<void(QAction *)> &chosen);

// How many items one menu shows without running past the height of the screen `menu` is on.
int zm_menuRowsOnScreen(const QMenu *menu);
