/*
 * Finds a widget's pane interface by run-time cast; null gives null.
 */
#include "ui/ZMPreferencesViewController.h"

#include <QWidget>

ZMPreferencesViewController *ZMPreferencesViewController::from(QWidget *widget)
{
    return dynamic_cast<ZMPreferencesViewController *>(widget);
}
