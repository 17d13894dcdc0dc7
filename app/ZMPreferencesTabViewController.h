#pragma once
// ZMPreferencesTabViewController: the panes of the preferences window in a stack, one tab item per
// pane, chosen with a toolbar of pane buttons (checkable 32 × 32 icons with the pane's title under
// them). The toolbar marks no item itself: the controller moves the on state to the selected
// pane's button. The stack is as tall as the selected pane, so the window (whose layout keeps it at
// its size hint) takes the pane's height.

#include "ui/ZMViewController.h"

#include <QIcon>
#include <QList>
#include <QPointer>

class QStackedWidget;
class QToolBar;
class QToolButton;

class ZMPreferencesTabViewController : public ZMViewController
{
    Q_OBJECT
public:
    static constexpr int ButtonSize = 32;

    struct TabItem
    {
        QString identifier; // the pane's panel path
        QString label;
        QIcon image;
        QPointer<QWidget> viewController;
        QPointer<QToolButton> button;
    };

    explicit ZMPreferencesTabViewController(QWidget *parent = nullptr);
    ~ZMPreferencesTabViewController() override;

    // The pane buttons; the window shows it.
    QToolBar *toolbar() const { return m_toolbar; }

    // Adds a tab item with its toolbar button; the controller takes over `viewController`. The
    // first item added becomes the selected one.
    void addTabItem(const QString &identifier, const QString &label, const QIcon &image, QWidget *viewController);
    const QList<TabItem> &tabItems() const { return m_items; }

    int selectedTabItemIndex() const { return m_selectedIndex; }
    QString selectedIdentifier() const;
    QWidget *selectedViewController() const;
    void setSelectedTabItemIndex(int index);
    // Selects the item with this identifier (exactly); false when there is none.
    bool selectTabViewItemWithIdentifier(const QString &identifier);
    // The action of the pane buttons: selects the item named by the button's identifier
    // (its objectName).
    Q_INVOKABLE void selectTabViewItemFromToolbarButton(QObject *button);

    // Turns on the selected item's button and every other one off.
    void updateToolbar();
    // Item identifiers the toolbar itself marks as selected: none.
    QStringList toolbarSelectableItemIdentifiers() const { return {}; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The pane grows or shrinks the stack and the window to its own height.
    void fitToSelectedPane();

    QToolBar *m_toolbar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QList<TabItem> m_items;
    int m_selectedIndex = -1;
};
