#pragma once
// The one table of makers through which the project window starts the features without knowing
// their classes. Each feature installs, at start-up (main.cpp), a maker under the name of the
// action that starts it ("exifExportAction", "cameraSetupAction", "imageImportAction"); an action
// without a maker is disabled in menus and toolbar, so features land in any order.
//
// Two kinds of maker:
// - a sheet maker returns a new page for a navigation sheet on the given window (the caller owns
//   it until the sheet is begun), or nullptr when there is nothing to show;
// - a window maker returns the feature's window, which is made on the first use of the action,
//   kept for the rest of the run and shown on every use (one per process).
//
// Pages that follow another page (the geocoding run, the timestamp loading) are kept here too,
// under names of their own (ZMGeotagSheetFactory, ZMImportSheetFactory give them typed names).
// A toolbar item identifier ("toolbar.earth-export") may stand for the action its item sends.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

class QWidget;
class ZMProjectWindow;
class ZMSheetViewController;

class ZMFeatureSheetFactory
{
public:
    using SheetMaker = std::function<ZMSheetViewController *(ZMProjectWindow *windowController)>;
    using WindowMaker = std::function<QWidget *()>;

    // An empty maker uninstalls (a kept window goes with its maker).
    static void setSheetMaker(const QByteArray &action, SheetMaker maker);
    static void setWindowMaker(const QByteArray &action, WindowMaker maker);
    static bool hasSheetMaker(const QByteArray &action);
    static bool hasWindowMaker(const QByteArray &action);
    // Either kind.
    static bool hasMaker(const QByteArray &action);

    // A new page from the action's sheet maker; nullptr without one.
    static ZMSheetViewController *makeSheet(const QByteArray &action, ZMProjectWindow *windowController);
    // The action's window, made on first use; nullptr without a window maker.
    static QWidget *sharedWindow(const QByteArray &action);
    // Shows the action's window (its `showWindow(QObject *sender)` when it has one, else shown,
    // raised and activated); false without a window maker.
    static bool showWindow(const QByteArray &action, QObject *sender);

    // `page` when it has the interface its maker promised; otherwise the page is deleted (logged)
    // and the answer is nullptr.
    static ZMSheetViewController *keepPageIf(ZMSheetViewController *page, bool hasInterface);

    // The action a key names: a toolbar item identifier gives its item's action, anything else
    // is the action itself.
    static QByteArray actionForKey(const QByteArray &key);

    // The action each feature item of the project window's toolbar (not a stage item) sends, by
    // identifier, in toolbar order.
    static const QList<std::pair<QString, QByteArray>> &toolbarItemActions();

    // The action a menu item or toolbar item sends (ZMToolbar::actionOfItem).
    static QByteArray actionOfItem(QObject *item);
};
