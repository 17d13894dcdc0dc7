#pragma once
// Not used yet: the camera window's project pop-up is a combo box that makes the separator for this title itself.
// A menu whose item titles can make separators: inserting an item titled "%:/ SEPARATOR" inserts
// a separator instead, so a plain list of titles can carry separators.

#include <QByteArray>
#include <QKeySequence>
#include <QMenu>

class ZMPopupMenu : public QMenu
{
    Q_OBJECT
public:
    static inline const QString SeparatorTitle = QStringLiteral("%:/ SEPARATOR");

    explicit ZMPopupMenu(QWidget *parent = nullptr);

    // Inserts an item at `index` (at the end when beyond the last) and returns it. A chosen item
    // sends `action` (when given) up the responder chain from the menu with the item as sender.
    QAction *insertItemWithTitle(const QString &title, const QByteArray &action, const QKeySequence &keyEquivalent, int index);
};
