#pragma once
// How the project window starts its feature sheets (exports and the others) without knowing their
// classes: each feature installs a maker for its first page under the name of the window's action
// ("exifExportAction") at start-up. An action without a maker is disabled in menus and toolbar.
//
// A maker returns a new page for a navigation sheet on the given window (the caller owns it until
// the sheet is begun), or nullptr when there is nothing to show.

#include <QByteArray>

#include <functional>

class QObject;
class ZMMainWindowController;
class ZMSheetViewController;

class ZMFeatureSheetFactory
{
public:
    using SheetMaker = std::function<ZMSheetViewController *(ZMMainWindowController *windowController)>;

    // An empty maker uninstalls.
    static void setSheetMaker(const QByteArray &action, SheetMaker maker);
    static bool hasSheetMaker(const QByteArray &action);
    static ZMSheetViewController *makeSheet(const QByteArray &action, ZMMainWindowController *windowController);

    // The action a menu item or toolbar item sends (its "action" property, or its toolbar
    // definition's action); empty when it has none.
    static QByteArray actionOfItem(QObject *item);
};
