#pragma once
// ZMPreferencesWindow: the preferences window, a main window whose toolbar (the pane buttons) is
// always shown: it offers no menu to hide toolbars, and refuses the Show/Hide Toolbar command.

#include <QMainWindow>

class ZMPreferencesWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit ZMPreferencesWindow(QWidget *parent = nullptr);
    ~ZMPreferencesWindow() override;

    // False for the Show/Hide Toolbar item (objectName "toggleToolbar", or the action
    // "toggleToolbarShown" in its "action" property); true for every other item.
    Q_INVOKABLE bool validateMenuItem(QObject *item);
    // The toolbar stays: does nothing (so the command reaches no other window).
    Q_INVOKABLE void toggleToolbarShown(QObject *sender = nullptr);
    // No menu of toolbars to hide: nullptr.
    QMenu *createPopupMenu() override;
};
