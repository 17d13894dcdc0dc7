/*
 * A main window whose closing can be refused by a handler; its child-window and toolbar calls do
 * nothing.
 */
#include "shell/ZMParentWindow.h"

#include <QCloseEvent>

ZMParentWindow::ZMParentWindow(QWidget *parent) : QMainWindow(parent) {}
ZMParentWindow::~ZMParentWindow() = default;
void ZMParentWindow::vkAddChildWindowController(ZMChildWindowController *) {}
void ZMParentWindow::vkRemoveChildWindowController(ZMChildWindowController *) {}
QList<ZMChildWindowController *> ZMParentWindow::vkChildWindowControllers() const { return {}; }
void ZMParentWindow::toggleToolbarShown(QObject *) {}
bool ZMParentWindow::event(QEvent *event) { return QMainWindow::event(event); }
void ZMParentWindow::closeEvent(QCloseEvent *event)
{
    // A handler returning false keeps the window open and windowWillClose unsent; without a
    // handler, closing goes ahead.
    if (m_closeHandler && !m_closeHandler()) {
        event->ignore();
        return;
    }
    emit windowWillClose();
    QMainWindow::closeEvent(event);
}
