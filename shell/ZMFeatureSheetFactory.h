#pragma once
// How the project window starts its feature sheets (exports and the others) without knowing their
// classes: each feature installs a maker for its first page under the name of the window's action
// ("exifExportAction") at start-up. An action without a maker is disabled in menus and toolbar.
//
// A maker returns a new page for a navigation sheet on the given window (the caller owns it until
// the sheet is begun), or nullptr when there is nothing to show.

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>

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

// The target of the feature actions of one project window (a child of its controller, reached
// through the controller's supplemental target): each action makes its page with the installed
// maker and begins it in a navigation sheet on the window, after ending editing; a settings page
// acting on photos gets the window's photo list (selected or as listed). Items of an action
// without a maker are disabled.
class ZMFeatureSheetActions : public QObject
{
    Q_OBJECT
public:
    // The actions this target takes.
    static bool takesAction(const QByteArray &action);
    // The window controller's target, made on first use.
    static ZMFeatureSheetActions *forWindowController(ZMMainWindowController *windowController);

    Q_INVOKABLE void exifExportAction(QObject *sender);
    Q_INVOKABLE void csvExportAction(QObject *sender);
    Q_INVOKABLE void gpxExportAction(QObject *sender);
    // The Google Earth export and the Google Earth geocoding panel (its maker shows the panel and
    // makes no page).
    Q_INVOKABLE void googleEarthExportAction(QObject *sender);
    Q_INVOKABLE void earthGeocodeAction(QObject *sender);
    // The photo-library write-back settings.
    Q_INVOKABLE void libraryExportAction(QObject *sender);
    // The weather and dive log sheets (enabled while the window lists a photo).
    Q_INVOKABLE void weatherLogAction(QObject *sender);
    Q_INVOKABLE void scubaDiveLogAction(QObject *sender);
    // Reads the selected photos' metadata from their files again (enabled with a selection).
    Q_INVOKABLE void reloadMetadataAction(QObject *sender);
    Q_INVOKABLE bool validateUserInterfaceItem(QObject *item);

    void beginFeatureSheet(const QByteArray &action);

private:
    explicit ZMFeatureSheetActions(ZMMainWindowController *windowController);
    QPointer<ZMMainWindowController> m_windowController;
};
