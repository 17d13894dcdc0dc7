/*
 * Maps action names to functions that build a sheet's first page, and runs them for a project
 * window's commands. Each action method forwards its own name to beginFeatureSheet(), which ends
 * editing, has the maker build the page and begins it in a navigation sheet. Menu and toolbar
 * validation reads the same table, so an item is enabled only while its action has a maker. The
 * table is shared by all windows and guarded by one mutex, while each window controller has its
 * own action target.
 */
#include "shell/ZMFeatureSheetFactory.h"

#include "model/Image.h"
#include "platform/store/ArrayController.h"
#include "shell/ZMImagesSheetViewController.h"
#include "shell/ZMMainWindowController.h"
#include "shell/ZMNavigationSheetController.h"
#include "shell/ZMParentWindow.h"
#include "shell/ZMToolbar.h"

#include <QAction>
#include <QHash>
#include <QMutex>

namespace {

// Guards makers(). It isn't recursive, so no function that takes it may be called while it is
// held.
QMutex g_lock;

QHash<QByteArray, ZMFeatureSheetFactory::SheetMaker> &makers()
{
    static QHash<QByteArray, ZMFeatureSheetFactory::SheetMaker> table;
    return table;
}

} // namespace

void ZMFeatureSheetFactory::setSheetMaker(const QByteArray &action, SheetMaker maker)
{
    QMutexLocker lock(&g_lock);
    if (maker)
        makers().insert(action, std::move(maker));
    else
        makers().remove(action);
}

bool ZMFeatureSheetFactory::hasSheetMaker(const QByteArray &action)
{
    QMutexLocker lock(&g_lock);
    return makers().contains(action);
}

ZMSheetViewController *ZMFeatureSheetFactory::makeSheet(const QByteArray &action, ZMMainWindowController *windowController)
{
    SheetMaker maker;
    {
        // The maker is copied under the lock and run after its release, so it may itself install
        // or query makers without deadlocking.
        QMutexLocker lock(&g_lock);
        maker = makers().value(action);
    }
    return maker ? maker(windowController) : nullptr;
}

QByteArray ZMFeatureSheetFactory::actionOfItem(QObject *item)
{
    if (!item)
        return {};
    // An explicit property wins, so the toolbar definition is consulted only for items that don't
    // carry one.
    const QByteArray action = item->property("action").toByteArray();
    if (!action.isEmpty())
        return action;
    // A toolbar item: its definition names the action.
    if (auto *qaction = qobject_cast<QAction *>(item)) {
        // An action can be attached to several widgets, such as a menu and a toolbar; the first
        // ZMToolbar among them supplies the name.
        for (QObject *owner : qaction->associatedObjects()) {
            if (auto *toolbar = qobject_cast<ZMToolbar *>(owner))
                return toolbar->itemDefinition(ZMToolbar::identifierOfItem(qaction)).action;
        }
    }
    return {};
}

// ---- The window's feature actions ------------------------------------------------------------

bool ZMFeatureSheetActions::takesAction(const QByteArray &action)
{
    // A new feature action must be listed here too; otherwise validateUserInterfaceItem() treats
    // its items as foreign and leaves them enabled even without a maker.
    return action == "exifExportAction" || action == "csvExportAction" || action == "gpxExportAction"
           || action == "googleEarthExportAction" || action == "earthGeocodeAction"
           || action == "weatherLogAction" || action == "scubaDiveLogAction" || action == "reloadMetadataAction"
           || action == "libraryExportAction";
}

ZMFeatureSheetActions *ZMFeatureSheetActions::forWindowController(ZMMainWindowController *windowController)
{
    if (!windowController)
        return nullptr;
    // The controller's direct children serve as the cache, so there is one target per window and
    // it is destroyed with its controller.
    if (auto *existing = windowController->findChild<ZMFeatureSheetActions *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ZMFeatureSheetActions(windowController);
}

ZMFeatureSheetActions::ZMFeatureSheetActions(ZMMainWindowController *windowController)
    : QObject(windowController), m_windowController(windowController)
{
}

void ZMFeatureSheetActions::exifExportAction(QObject *)
{
    beginFeatureSheet("exifExportAction");
}

void ZMFeatureSheetActions::csvExportAction(QObject *)
{
    beginFeatureSheet("csvExportAction");
}

void ZMFeatureSheetActions::gpxExportAction(QObject *)
{
    beginFeatureSheet("gpxExportAction");
}

void ZMFeatureSheetActions::googleEarthExportAction(QObject *)
{
    beginFeatureSheet("googleEarthExportAction");
}

void ZMFeatureSheetActions::earthGeocodeAction(QObject *)
{
    beginFeatureSheet("earthGeocodeAction");
}

void ZMFeatureSheetActions::libraryExportAction(QObject *)
{
    beginFeatureSheet("libraryExportAction");
}

void ZMFeatureSheetActions::weatherLogAction(QObject *)
{
    beginFeatureSheet("weatherLogAction");
}

void ZMFeatureSheetActions::scubaDiveLogAction(QObject *)
{
    beginFeatureSheet("scubaDiveLogAction");
}

void ZMFeatureSheetActions::reloadMetadataAction(QObject *)
{
    beginFeatureSheet("reloadMetadataAction");
}

bool ZMFeatureSheetActions::validateUserInterfaceItem(QObject *item)
{
    const QByteArray action = ZMFeatureSheetFactory::actionOfItem(item);
    // Actions that belong to other targets are not judged here and count as valid.
    if (!takesAction(action))
        return true;
    // The log sheets need at least one photo in the list, selected or not, whereas reloading
    // metadata needs a selection. With five photos listed and none selected, the logs can be
    // enabled but the reload can't.
    if (action == "weatherLogAction" || action == "scubaDiveLogAction") {
        ArrayController *photos = m_windowController ? m_windowController->imagesArrayController() : nullptr;
        if (!photos || photos->count() == 0)
            return false;
    }
    if (action == "reloadMetadataAction") {
        ArrayController *photos = m_windowController ? m_windowController->imagesArrayController() : nullptr;
        if (!photos || photos->selectedObjects().isEmpty())
            return false;
    }
    return ZMFeatureSheetFactory::hasSheetMaker(action);
}

void ZMFeatureSheetActions::beginFeatureSheet(const QByteArray &action)
{
    // Held weakly because the block below may run after the window has gone; the pointer is
    // therefore tested again inside it.
    QPointer<ZMMainWindowController> controller = m_windowController;
    if (!controller || !controller->window() || !ZMFeatureSheetFactory::hasSheetMaker(action))
        return;
    controller->endEditingAndExecuteBlock([controller, action] {
        if (!controller)
            return;
        // A null page is a normal outcome, for a maker that shows its own panel or has nothing to
        // offer, and no sheet is begun.
        ZMSheetViewController *page = ZMFeatureSheetFactory::makeSheet(action, controller);
        if (!page)
            return;
        if (auto *imagesPage = qobject_cast<ZMImagesSheetViewController *>(page)) {
            QPointer<ArrayController> photos = controller->imagesArrayController();
            // The provider reads the photo list each time it is called, so the page sees the
            // current selection rather than the one at opening. Once the array controller is gone
            // it returns an empty list, and objects that aren't images are left out.
            imagesPage->setImagesProvider([photos](bool selectedOnly) {
                QList<Image *> list;
                if (!photos)
                    return list;
                for (ManagedObject *object : selectedOnly ? photos->selectedObjects() : photos->arrangedObjects())
                    if (auto *image = dynamic_cast<Image *>(object))
                        list.append(image);
                return list;
            });
        }
        auto *sheet = new ZMNavigationSheetController(controller->sheetContext(), page);
        sheet->beginSheetWithCompletionHandler();
    });
}
