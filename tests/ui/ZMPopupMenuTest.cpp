// Menus built from item titles, where a special title makes a separator.
#include "ui/ZMPopupMenu.h"

#include <QAction>

#include <gtest/gtest.h>

namespace {

// Builds a menu from titles at given positions and compares its items, separators read as "---",
// with the expected order. The pane the menu is constructed with has the slot that an item names
// by string, and records the sender it receives.
class Pane : public QWidget
{
    Q_OBJECT
public:
    QList<QObject *> senders;
public slots:
    void useTemplate(QObject *sender) { senders.append(sender); }
};

QStringList titles(const QMenu &menu)
{
    QStringList result;
    for (QAction *item : menu.actions())
        result.append(item->isSeparator() ? QStringLiteral("---") : item->text());
    return result;
}

} // namespace

TEST(ZMPopupMenu, SeparatorTitleInsertsASeparator)
{
    Pane pane;
    ZMPopupMenu menu(&pane);
    // Inserting at the current size appends, and a separator counts as a position: indexes 0, 1,
    // 2.
    for (const QString &title : {QStringLiteral("A"), ZMPopupMenu::SeparatorTitle, QStringLiteral("B")})
        menu.insertItemWithTitle(title, {}, {}, int(menu.actions().size()));
    EXPECT_EQ(titles(menu), (QStringList{"A", "---", "B"}));

    QAction *separator = menu.insertItemWithTitle(ZMPopupMenu::SeparatorTitle, {}, {}, 1);
    ASSERT_TRUE(separator && separator->isSeparator());
    QAction *c = menu.insertItemWithTitle(QStringLiteral("C"), "useTemplate", QKeySequence(QStringLiteral("Ctrl+T")), 0);
    // Index 1 put the second separator before the first, index 0 moved everything down, and
    // neighbouring separators are not merged.
    menu.insertItemWithTitle(QStringLiteral("D"), {}, {}, 99); // beyond the end: appended
    EXPECT_EQ(titles(menu), (QStringList{"C", "A", "---", "---", "B", "D"}));
    EXPECT_EQ(c->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));

    // The sender handed to the slot is the triggered action, not the menu.
    c->trigger();
    EXPECT_EQ(pane.senders, (QList<QObject *>{c}));
}

#include "ZMPopupMenuTest.moc"
