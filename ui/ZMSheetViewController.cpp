/*
 * Gives sheet pages their default behaviour: a request to end the sheet goes from cancel to
 * dismissSheetWithReturnCode and on to the navigation sheet controller. The controller and the
 * Cancel button are held weakly, so either may disappear before the page does. The hooks are empty
 * apart from sheetViewWillAppear, which builds the view.
 */
#include "ui/ZMSheetViewController.h"

#include "ui/ZMNavigationSheetController.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDialog>

ZMSheetViewController::ZMSheetViewController(QWidget *parent) : ZMViewController(parent) {}

ZMNavigationSheetController *ZMSheetViewController::navigationSheetController() const
{
    return m_navigationSheetController;
}

void ZMSheetViewController::setNavigationSheetController(ZMNavigationSheetController *controller)
{
    m_navigationSheetController = controller;
}

void ZMSheetViewController::setEscapeButton(QAbstractButton *button)
{
    m_escapeButton = button;
}

QAbstractButton *ZMSheetViewController::escapeButton() const
{
    return m_escapeButton;
}

void ZMSheetViewController::cancel()
{
    dismissSheetWithReturnCode(ZMSheetController::Cancel);
}

void ZMSheetViewController::cancel(QObject *)
{
    // Goes through the virtual cancel, so a button wired to this slot gets the subclass's way of
    // stopping.
    cancel();
}

void ZMSheetViewController::dismissSheetWithReturnCode(int code)
{
    if (ZMNavigationSheetController *controller = m_navigationSheetController) {
        controller->dismissSheetWithReturnCode(code);
        return;
    }
    qWarning().noquote() << "## ERROR: Navigation sheet controller has vanished";
    // Second way to the controller, by the window the page sits in. For a page without a parent,
    // window() is the page itself, which the check at the end leaves visible.
    QWidget *sheetWindow = window();
    if (auto *owner = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(sheetWindow))) {
        qWarning().noquote() << "## ERROR: Found unreferenced navigation sheet controller";
        owner->dismissSheetWithReturnCode(code);
        return;
    }
    // No controller is left that could end the sheet (and its undo group, which went with it):
    // at least take the window off the screen.
    if (sheetWindow && sheetWindow != this)
        sheetWindow->hide();
}

void ZMSheetViewController::sheetViewWillBeAddedToWindow(QDialog *) {}

void ZMSheetViewController::sheetViewWillAppear(bool)
{
    // An override that calls the base first can rely on the page's widgets existing.
    loadViewIfNeeded();
}

void ZMSheetViewController::sheetViewDidAppear(bool) {}
void ZMSheetViewController::sheetViewWillDisappear(bool) {}
void ZMSheetViewController::sheetViewDidDisappear(bool) {}
void ZMSheetViewController::sheetWillEnd(int) {}
