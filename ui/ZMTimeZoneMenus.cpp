/*
 * Builds nested time-zone menus under a given menu. The number of rows that fit the screen is
 * measured once and handed down, so that longer lists become page submenus, while leaf items are
 * wired to the caller's callback. The last group is divided by region first, then each region is
 * paged like the rest.
 */
#include "ui/ZMTimeZoneMenus.h"

#include "ui/ZMMenuTitle.h"
#include "util/VKTimeZone.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>

namespace {

void addPagedItems(QMenu *menu, const QList<VKTimeZoneMenuItem> &items, int rows, QObject *receiver, const std::function<void(QAction *)> &chosen)
{
    const QList<VKTimeZoneSubMenu> pages = vk_timeZoneMenuPages(items, rows);
    // The recursion ends only when a page, split again with the same row count, comes back as a
    // single page; an empty list adds nothing.
    if (pages.size() > 1) {
        for (const VKTimeZoneSubMenu &page : pages)
            addPagedItems(menu->addMenu(zm_menuTitle(page.title)), page.items, rows, receiver, chosen);
        return;
    }
    for (const VKTimeZoneMenuItem &entry : items) {
        QAction *item = menu->addAction(zm_menuTitle(entry.title));
        item->setData(entry.lookupText);
        // The receiver is the connection's context, so its destruction ends the calls. The raw
        // item pointer holds because the item is itself the sender.
        if (chosen && receiver)
            QObject::connect(item, &QAction::triggered, receiver, [chosen, item] { chosen(item); });
    }
}

} // namespace

int zm_menuRowsOnScreen(const QMenu *menu)
{
    const QScreen *screen = menu && menu->screen() ? menu->screen() : QGuiApplication::primaryScreen();
    const int height = screen ? screen->availableGeometry().height() : 768;
    // One item's height and the menu's frame in the menu's style and font.
    QMenu probe;
    if (menu)
        probe.setFont(menu->font());
    QAction *item = probe.addAction(QStringLiteral("America/Argentina/Buenos_Aires"));
    const int total = probe.sizeHint().height(); // lays the items out
    // At least 1, because the row height is a divisor below.
    const int row = std::max(1, probe.actionGeometry(item).height());
    // With 768 pixels available, a total of 30 and a row of 22, the frame is 8 and 760 / 22 gives
    // 34, less the spare row 33.
    const int frame = total - row;
    // One row spare, for scroll arrows some styles draw.
    return std::max(4, (height - frame) / row - 1);
}

void zm_addTimeZoneSubMenus(QMenu *menu, QObject *receiver, const std::function<void(QAction *)> &chosen)
{
    if (!menu)
        return;
    const int rows = zm_menuRowsOnScreen(menu);
    const QList<VKTimeZoneSubMenu> subMenus = vk_timeZoneSubMenus();
    for (qsizetype i = 0; i < subMenus.size(); ++i) {
        QMenu *subMenu = menu->addMenu(zm_menuTitle(subMenus[i].title));
        // The last submenu holds the named zones: one submenu per region.
        if (i + 1 < subMenus.size()) {
            addPagedItems(subMenu, subMenus[i].items, rows, receiver, chosen);
            continue;
        }
        for (const VKTimeZoneSubMenu &region : vk_timeZoneRegions(subMenus[i].items))
            addPagedItems(subMenu->addMenu(zm_menuTitle(region.title)), region.items, rows, receiver, chosen);
    }
}
