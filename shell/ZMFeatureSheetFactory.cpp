#include "shell/ZMFeatureSheetFactory.h"

#include "shell/ZMToolbar.h"

#include <QAction>
#include <QHash>
#include <QMutex>

namespace {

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
        QMutexLocker lock(&g_lock);
        maker = makers().value(action);
    }
    return maker ? maker(windowController) : nullptr;
}

QByteArray ZMFeatureSheetFactory::actionOfItem(QObject *item)
{
    if (!item)
        return {};
    const QByteArray action = item->property("action").toByteArray();
    if (!action.isEmpty())
        return action;
    // A toolbar item: its definition names the action.
    if (auto *qaction = qobject_cast<QAction *>(item)) {
        for (QObject *owner : qaction->associatedObjects()) {
            if (auto *toolbar = qobject_cast<ZMToolbar *>(owner))
                return toolbar->itemDefinition(ZMToolbar::identifierOfItem(qaction)).action;
        }
    }
    return {};
}
