/*
 * Builds menu items from titles and routes a chosen item's action through ZMResponder.
 */
#include "ui/ZMPopupMenu.h"

#include "ui/ZMResponder.h"

ZMPopupMenu::ZMPopupMenu(QWidget *parent) : QMenu(parent) {}

QAction *ZMPopupMenu::insertItemWithTitle(const QString &title, const QByteArray &action, const QKeySequence &keyEquivalent, int index)
{
    const QList<QAction *> items = actions();
    // A null `before` appends: with three items, index 1 inserts before the second, while 3 or -1
    // adds at the end.
    QAction *before = index >= 0 && index < items.size() ? items.at(index) : nullptr;
    if (title == SeparatorTitle)
        return insertSeparator(before);
    auto *item = new QAction(title, this);
    item->setShortcut(keyEquivalent);
    if (!action.isEmpty())
        connect(item, &QAction::triggered, this, [this, item, action] { ZMResponder::sendAction(action, this, item); });
    insertAction(before, item);
    return item;
}
