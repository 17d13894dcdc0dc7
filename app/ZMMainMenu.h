#pragma once
// ZMMainMenu: the menu bar of a project window.
//
//   File    New, Open..., Close, Save, Save As..., Revert to Saved, Quit
//   Edit    Undo, Redo (the project's undo manager, named after the last change), Cut, Copy,
//           Paste, Delete, Select All, Preferences… (the application's preferences window)
//   View    Load, Process, Output (the window's workflow stage), Show/Hide Toolbar
//   View    also the display units (distance, speed, temperature, coordinates, pressure) and the
//           date and time styles, checked as set
//   Photos  Media Browser, Load Photos…, Load Tracks…, Camera Setup…, Reload Metadata, Quick Look,
//           Previous/Next Photo, flags, time zones, lift and stamp, places, NeoFinder, the
//           selected photo in outside map services (Google Maps … Flickr, Google Earth), the
//           Photos selection, removing files and photos (the photo list's commands), the
//           selected photo's files (Photo Files: shown in the file manager or opened)
//   Geotag  the geotagging and enhancing commands of the toolbar, the artist from the user's
//           account, copying, pasting and clearing coordinates
//   Export  the toolbar's export commands (the window controller's action table)
//   Places  the saved places (ZMPlacesMenuManager), Show Places
//   Window  Minimise
//   Help    Zemlograf Help, Check for Updates…, Check for News…, Sign Up for the Newsletter…,
//           Support and Feedback…, License Agreement, About Zemlograf
//
// View also offers the photo list's grid/list switch, columns and sort order and the inspector's
// tabs.
//
// The Edit and View commands are actions in the manner of ZMResponder, sent from the focused
// widget of the window (or the window itself) so that the pane in front answers them; a text
// field without such an action does its own cut, copy, paste, delete and select all. The items
// are validated when their menu opens: an item whose action nobody takes is disabled, and a
// receiver with `bool validateUserInterfaceItem(QObject *item)` decides for itself. A shortcut
// validates its item again before it acts.
//
// Action names sent to the panes: "cut", "copy", "paste", "delete_" (a C++ keyword otherwise),
// "selectAll", "selectInterfaceStateAction" (the item's "tag" property: 1, 2, 3) and
// "toggleToolbarShown". The Help items go to the application delegate (its "showHelp",
// "checkForUpdates", "checkForNews", "signUpForNews", "openSupportAndFeedbackWindow",
// "showLicenseAgreement", "showAboutWindow"); an item is enabled when the delegate has its action
// and its validateMenuItem agrees (the item's "action" property names the action).

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class QAction;
class QKeySequence;
class QMenu;
class ZMDocument;
class ZMDocumentController;
class ZMMainWindowController;
class ZMParentWindow;

class ZMMainMenu : public QObject
{
    Q_OBJECT
public:
    // Builds the menus into the controller's window (which owns this object).
    ZMMainMenu(ZMMainWindowController *controller, ZMDocumentController *documents);
    ~ZMMainMenu() override;

    // The menu bar of `window`, or nullptr.
    static ZMMainMenu *menuOf(const QWidget *window);

    // An item by name: "new", "open", "close", "save", "saveAs", "revert", "quit", "undo", "redo",
    // "cut", "copy", "paste", "delete", "selectAll", "preferences", "stageLoad", "stageProcess", "stageOutput",
    // "toggleToolbar", "showPlaces", "minimize", "help", "checkForUpdates", "checkForNews", "signUpForNews",
    // "supportAndFeedback", "licenseAgreement", "about".
    QAction *action(const QString &name) const;
    QList<QMenu *> menus() const { return m_menus; }

    // Updates enabled state, text and check mark of every item.
    void validateAll();
    // Updates one item; returns whether it is enabled.
    bool validate(QAction *action);

private:
    // Whether the item may act now; updates its text and check mark.
    bool evaluate(QAction *action);
    QAction *addAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                       std::function<void(QAction *)> perform);
    QAction *addResponderAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                                const QByteArray &selector, const char *fallbackSlot = nullptr);
    // An item sending `selector` to the application delegate.
    QAction *addDelegateAction(QMenu *menu, const QString &name, const QString &text, const QKeySequence &shortcut,
                               const QByteArray &selector);
    QMenu *addMenu(const QString &title);
    QMenu *addSubmenu(QMenu *parent, const QString &name, const QString &title);
    // Validates a menu's items as it opens, and enables them all again as it closes.
    void watchMenu(QMenu *menu);
    // View's unit and date-style submenus; the Geotag and Export menus.
    void addUnitMenus(QMenu *view);
    void addFeatureMenus();
    static QString toolbarLabel(const char *identifier);
    // The photo list's and the inspector's items (View) and the Photo menu.
    void addPhotoMenus(QMenu *view);
    void addRecentMenu(QMenu *file);
    ZMDocument *document() const;
    // Where an action starts: the focused widget when it is in this window, else the window.
    QObject *actionOrigin() const;
    QObject *targetFor(const QByteArray &selector, QAction *sender) const;
    QObject *fallbackReceiver(const char *slot) const;

    QPointer<ZMMainWindowController> m_controller;
    QPointer<ZMParentWindow> m_window;
    QPointer<ZMDocumentController> m_documents;
    QList<QMenu *> m_menus;
    QHash<QString, QAction *> m_actions;
    QHash<QAction *, QByteArray> m_selectors;
    QHash<QAction *, const char *> m_fallbackSlots;
    QSet<QAction *> m_delegateActions;
};
