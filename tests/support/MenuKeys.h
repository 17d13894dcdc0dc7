#pragma once
// Walks an open menu with the keyboard as a person does: Down until the wanted item, or the
// submenu holding it, is highlighted, then Right into that submenu, and so on down.

#include <QAction>
#include <QMenu>
#include <QTest>

namespace zmtest {

// Whether `action` is the item whose data is `data` or a submenu holding it.
inline bool menuActionHolds(const QAction *action, const QString &data)
{
    if (!action->menu())
        return action->data().toString() == data;
    for (const QAction *inner : action->menu()->actions())
        if (menuActionHolds(inner, data))
            return true;
    return false;
}

// The item whose data is `data`, highlighted in its open menu after the keys; null when the keys
// do not reach it.
inline QAction *keyDownToMenuItem(QMenu *menu, const QString &data)
{
    for (qsizetype presses = 0; presses <= menu->actions().size(); ++presses) {
        QAction *active = menu->activeAction();
        if (active && menuActionHolds(active, data)) {
            if (!active->menu())
                return active;
            QTest::keyClick(menu, Qt::Key_Right);
            return active->menu()->isVisible() ? keyDownToMenuItem(active->menu(), data) : nullptr;
        }
        QTest::keyClick(menu, Qt::Key_Down);
    }
    return nullptr;
}

} // namespace zmtest
