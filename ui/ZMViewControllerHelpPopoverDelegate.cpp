/*
 * Follows one popover through a guarded pointer and its closed signal, and cuts the connection
 * before closing or forgetting it, so no late signal comes back.
 */
#include "ui/ZMViewControllerHelpPopoverDelegate.h"

#include "ui/ZMTextPopoverViewController.h"

ZMViewControllerHelpPopoverDelegate::ZMViewControllerHelpPopoverDelegate(QObject *parent) : QObject(parent) {}

ZMViewControllerHelpPopoverDelegate::~ZMViewControllerHelpPopoverDelegate()
{
    if (m_popover) {
        disconnect(m_popover, nullptr, this, nullptr);
        m_popover->close();
    }
}

void ZMViewControllerHelpPopoverDelegate::setPopover(ZMTextPopoverViewController *popover)
{
    m_popover = popover;
    if (popover)
        connect(popover, &ZMTextPopoverViewController::closed, this, &ZMViewControllerHelpPopoverDelegate::popoverDidClose);
}

void ZMViewControllerHelpPopoverDelegate::popoverDidClose(ZMTextPopoverViewController *popover)
{
    if (!popover)
        return;
    disconnect(popover, nullptr, this, nullptr);
    // The closing of an earlier popover must not make the delegate forget a newer one.
    if (popover == m_popover)
        m_popover = nullptr;
}
