/*
 * Runs the menu from inside the press handler: the press posts the notification, blocks in the
 * menu's own event loop and raises the button when that returns. With a menu set, release and move
 * events are accepted here and don't reach QPushButton, so no click follows from them.
 */
#include "ui/ZMActionButton.h"

#include "platform/NotificationCenter.h"

#include <QMenu>
#include <QMouseEvent>

ZMActionButton::ZMActionButton(QWidget *parent) : QPushButton(parent) {}

void ZMActionButton::mousePressEvent(QMouseEvent *event)
{
    if (!m_menu || !rect().contains(event->position().toPoint())) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    if (!isEnabled())
        return;
    setDown(true);
    // Guarded because a receiver of the notification may delete the menu, in which case nothing is
    // opened.
    QPointer<QMenu> menu = m_menu;
    NotificationCenter::defaultCenter()->post(WillPopUpNotification, menu.data());
    QPointer<ZMActionButton> self(this);
    if (menu)
        menu->exec(mapToGlobal(menuPosition()));
    // The menu is closed; the button may have gone with the window it was in.
    if (self)
        self->setDown(false);
}

void ZMActionButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_menu) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    setDown(false);
    event->accept();
}

void ZMActionButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_menu) {
        QPushButton::mouseMoveEvent(event);
        return;
    }
    event->accept();
}
