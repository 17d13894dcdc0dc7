/*
 * Blocks hiding of the toolbar both from the context menu and from the menu command, whose
 * validation and action each refuse.
 */
#include "app/ZMPreferencesWindow.h"

#include <QVariant>

ZMPreferencesWindow::ZMPreferencesWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Preferences"));
    setUnifiedTitleAndToolBarOnMac(true);
}

ZMPreferencesWindow::~ZMPreferencesWindow() = default;

bool ZMPreferencesWindow::validateMenuItem(QObject *item)
{
    // With no item there is nothing to refuse.
    if (!item)
        return true;
    return item->objectName() != QLatin1String("toggleToolbar")
        && item->property("action").toByteArray() != QByteArrayLiteral("toggleToolbarShown");
}

void ZMPreferencesWindow::toggleToolbarShown(QObject *) {}

QMenu *ZMPreferencesWindow::createPopupMenu() { return nullptr; }
