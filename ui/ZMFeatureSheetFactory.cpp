/*
 * Keeps one process-wide table from action names to makers, in which an entry holds a sheet maker
 * or a window maker but not both. Keys are translated by actionForKey first, so a toolbar
 * identifier and its action reach the same entry. The lock covers only the table: lookups copy the
 * entry out, and makers run on the copy with the lock released. A window made that way is
 * therefore stored in a second locked step, which checks the entry again.
 */
#include "ui/ZMFeatureSheetFactory.h"

#include "ui/ZMResponder.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMToolbar.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QWidget>

namespace {

struct Entry
{
    ZMFeatureSheetFactory::SheetMaker sheetMaker;
    ZMFeatureSheetFactory::WindowMaker windowMaker;
    // Turns null by itself when the window is destroyed elsewhere; the next use of the action then
    // makes a new one.
    QPointer<QWidget> window; // made by windowMaker, kept for the run
};

// Guards table(). It is not recursive, so code holding it must not call entry() or run a maker.
QMutex g_lock;

// A function-local static exists from its first use, whatever the order in which other static
// objects are initialised. Callers hold g_lock.
QHash<QByteArray, Entry> &table()
{
    static QHash<QByteArray, Entry> entries;
    return entries;
}

// Drops an entry's kept window (on the main thread, where it lives).
void discardWindow(QPointer<QWidget> window)
{
    if (window)
        window->deleteLater();
}

// An unknown key gives a default Entry, whose empty makers callers test like those of an existing
// one.
Entry entry(const QByteArray &key)
{
    QMutexLocker lock(&g_lock);
    return table().value(ZMFeatureSheetFactory::actionForKey(key));
}

} // namespace

const QList<std::pair<QString, QByteArray>> &ZMFeatureSheetFactory::toolbarItemActions()
{
    // Which action each item sends: the stage items pick the stage by their tag; the others start
    // the window's features (the window controller's action table) or the master pane's loaders.
    static const QList<std::pair<QString, QByteArray>> actions = {
        {QStringLiteral("toolbar.media-browser"), "showMediaBrowserWindow"},
        {QStringLiteral("toolbar.folder-import"), "imageImportAction"},
        {QStringLiteral("toolbar.camera-setup"), "cameraSetupAction"},
        {QStringLiteral("toolbar.gpx-import"), "trackImportAction"},
        {QStringLiteral("toolbar.gpx-geocode"), "trackLogGeocodeAction"},
        {QStringLiteral("toolbar.gap-geocode"), "gapFillGeocodeAction"},
        {QStringLiteral("toolbar.great-circle-geocode"), "greatCircleGeocodeAction"},
        {QStringLiteral("toolbar.earth-geocode"), "earthGeocodeAction"},
        {QStringLiteral("toolbar.scuba-enhance"), "scubaDiveLogAction"},
        {QStringLiteral("toolbar.weather-enhance"), "weatherLogAction"},
        {QStringLiteral("toolbar.reverse-geocode"), "reverseGeocodeAction"},
        {QStringLiteral("toolbar.altitude-lookup"), "altitudeLookupAction"},
        {QStringLiteral("toolbar.exif-export"), "exifExportAction"},
        {QStringLiteral("toolbar.library-export"), "libraryExportAction"},
        {QStringLiteral("toolbar.earth-export"), "googleEarthExportAction"},
        {QStringLiteral("toolbar.csv-export"), "csvExportAction"},
        {QStringLiteral("toolbar.gpx-export"), "gpxExportAction"},
    };
    return actions;
}

// "toolbar.earth-export" gives "googleEarthExportAction"; an identifier missing from the list
// comes back unchanged. The listed actions lack the "toolbar." prefix, so translating a key twice,
// as sharedWindow does through entry(), changes nothing.
QByteArray ZMFeatureSheetFactory::actionForKey(const QByteArray &key)
{
    if (!key.startsWith("toolbar."))
        return key;
    static const QHash<QByteArray, QByteArray> actions = [] {
        QHash<QByteArray, QByteArray> map;
        for (const auto &[identifier, action] : toolbarItemActions())
            map.insert(identifier.toUtf8(), action);
        return map;
    }();
    return actions.value(key, key);
}

void ZMFeatureSheetFactory::setSheetMaker(const QByteArray &action, SheetMaker maker)
{
    QPointer<QWidget> dropped;
    {
        QMutexLocker lock(&g_lock);
        // This creates the entry when it is missing, even for an empty maker; the check at the end
        // of the block removes it again if it holds neither kind. The reference is invalid after
        // that removal.
        Entry &slot = table()[actionForKey(action)];
        slot.sheetMaker = std::move(maker);
        // Only a real sheet maker displaces the window kind; uninstalling one leaves a window
        // maker and its window in place.
        if (slot.sheetMaker) {
            dropped = slot.window;
            slot.windowMaker = {};
            slot.window = nullptr;
        }
        if (!slot.sheetMaker && !slot.windowMaker)
            table().remove(actionForKey(action));
    }
    discardWindow(dropped);
}

void ZMFeatureSheetFactory::setWindowMaker(const QByteArray &action, WindowMaker maker)
{
    QPointer<QWidget> dropped;
    {
        QMutexLocker lock(&g_lock);
        Entry &slot = table()[actionForKey(action)];
        // The kept window goes on each call, whether the maker is replaced or removed, because it
        // came from the previous one.
        dropped = slot.window;
        slot.window = nullptr;
        slot.windowMaker = std::move(maker);
        if (slot.windowMaker)
            slot.sheetMaker = {};
        if (!slot.sheetMaker && !slot.windowMaker)
            table().remove(actionForKey(action));
    }
    discardWindow(dropped);
}

bool ZMFeatureSheetFactory::hasSheetMaker(const QByteArray &action) { return bool(entry(action).sheetMaker); }

bool ZMFeatureSheetFactory::hasWindowMaker(const QByteArray &action) { return bool(entry(action).windowMaker); }

bool ZMFeatureSheetFactory::hasMaker(const QByteArray &action)
{
    const Entry found = entry(action);
    return found.sheetMaker || found.windowMaker;
}

ZMSheetViewController *ZMFeatureSheetFactory::makeSheet(const QByteArray &action, ZMProjectWindow *windowController)
{
    // The maker runs outside the lock: it may ask the table for the pages that follow.
    const SheetMaker maker = entry(action).sheetMaker;
    return maker ? maker(windowController) : nullptr;
}

QWidget *ZMFeatureSheetFactory::sharedWindow(const QByteArray &action)
{
    const QByteArray key = actionForKey(action);
    const Entry found = entry(key);
    if (found.window)
        return found.window;
    if (!found.windowMaker)
        return nullptr;
    // The entry can change while the maker runs, since no lock is held, so it is looked up anew
    // below instead of relying on the copy.
    QWidget *window = found.windowMaker();
    if (!window)
        return nullptr;
    {
        QMutexLocker lock(&g_lock);
        auto it = table().find(key);
        if (it != table().end() && !it->window) {
            it->window = window;
            // Null now means that the table has taken the window over; a pointer still set
            // afterwards marks a surplus one.
            window = nullptr;
        }
    }
    if (window) {
        // Uninstalled meanwhile, or made twice: only the kept one stays.
        window->deleteLater();
        return entry(key).window;
    }
    QWidget *kept = entry(key).window;
    // The window lives for the run and goes before the application object.
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, kept, &QObject::deleteLater);
    return kept;
}

bool ZMFeatureSheetFactory::showWindow(const QByteArray &action, QObject *sender)
{
    QWidget *window = sharedWindow(action);
    if (!window)
        return false;
    // A window with its own showWindow decides how it appears; the direct connection runs it
    // before this returns.
    if (ZMResponder::respondsToAction(window, "showWindow")) {
        QMetaObject::invokeMethod(window, "showWindow", Qt::DirectConnection, Q_ARG(QObject *, sender));
        return true;
    }
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

ZMSheetViewController *ZMFeatureSheetFactory::keepPageIf(ZMSheetViewController *page, bool hasInterface)
{
    // A null page passes through without a warning: a maker may have nothing to show.
    if (page && !hasInterface) {
        qWarning().noquote() << "## ERROR: Sheet" << page->metaObject()->className()
                             << "lacks the interface its maker promised";
        delete page;
        return nullptr;
    }
    return page;
}

QByteArray ZMFeatureSheetFactory::actionOfItem(QObject *item) { return ZMToolbar::actionOfItem(item); }
