/*
 * Rebuilds the zones at the top of a time-zone menu at each opening and passes a chosen item on to
 * the window controller. attachToMenu ties menuNeedsUpdate to the menu's aboutToShow signal; the
 * separator and the submenus are added once and then kept. Items of both parts end in
 * sendSwitchAction, which reads the controller only when an item is chosen, so setController also
 * takes effect for items already made.
 */
#include "app/ZMMainWindowTimeZoneMenuDelegate.h"

#include "app/ZMMainWindowController.h"
#include "ui/ZMTimeZoneMenus.h"
#include "util/VKTimeZone.h"

#include <QAction>
#include <QMenu>

namespace {

// Marks the items of the top section, so that a rebuild removes exactly those.
const char *const TopSectionItemProperty = "zmTimeZoneTopSectionItem";

// Names the delegate a menu is attached to, so that attaching twice rebuilds once.
const char *const DelegateProperty = "zmTimeZoneMenuDelegate";

// An action without the property gives an invalid QVariant, which reads as false, so the separator
// and the submenus survive a rebuild.
bool isTopSectionItem(const QAction *action)
{
    return action->property(TopSectionItemProperty).toBool();
}

} // namespace

ZMMainWindowTimeZoneMenuDelegate::ZMMainWindowTimeZoneMenuDelegate(ZMMainWindowController *controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
}

ZMMainWindowController *ZMMainWindowTimeZoneMenuDelegate::controller() const
{
    return m_controller;
}

void ZMMainWindowTimeZoneMenuDelegate::setController(ZMMainWindowController *controller)
{
    m_controller = controller;
}

void ZMMainWindowTimeZoneMenuDelegate::attachToMenu(QMenu *menu)
{
    if (!menu || menu->property(DelegateProperty).value<QObject *>() == this)
        return;
    menu->setProperty(DelegateProperty, QVariant::fromValue<QObject *>(this));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
}

void ZMMainWindowTimeZoneMenuDelegate::menuNeedsUpdate(QMenu *menu)
{
    if (!menu)
        return;
    // The zones listed at the last opening; the separator below them ends the section.
    while (!menu->actions().isEmpty() && isTopSectionItem(menu->actions().constFirst())) {
        QAction *item = menu->actions().constFirst();
        // removeAction does not delete the item, which would otherwise stay a child of the menu
        // and pile up with each opening.
        menu->removeAction(item);
        delete item;
    }
    // The separator goes in first, so it ends up between the zones inserted above it and the
    // submenus.
    if (menu->actions().isEmpty()) {
        menu->addSeparator();
        addTimeZoneSubMenus(menu, this);
    }
    if (!m_controller)
        return;

    const VKTimeZone current = m_controller->displayTimeZone();
    int position = 0;
    for (const VKTimeZone &zone : m_controller->timeZones()) {
        const QString title = zone.zemlografDisplayName();
        if (title.isEmpty())
            break;
        auto *item = new QAction(title, menu);
        item->setData(QVariant::fromValue(zone));
        item->setProperty(TopSectionItemProperty, true);
        item->setCheckable(true);
        item->setChecked(zone == current);
        connect(item, &QAction::triggered, this, [this, item] { sendSwitchAction(item); });
        // Inserts before the action now at this index: the first zone goes before the separator at
        // 0, the second before the separator now at 1, which keeps the controller's order.
        menu->insertAction(menu->actions().value(position), item);
        ++position;
    }
}

void ZMMainWindowTimeZoneMenuDelegate::addTimeZoneSubMenus(QMenu *menu, ZMMainWindowTimeZoneMenuDelegate *delegate)
{
    zm_addTimeZoneSubMenus(menu, delegate, [delegate](QAction *item) { delegate->sendSwitchAction(item); });
}

void ZMMainWindowTimeZoneMenuDelegate::sendSwitchAction(QObject *item) const
{
    if (m_controller)
        m_controller->switchDisplayTimeZoneAction(item);
}
