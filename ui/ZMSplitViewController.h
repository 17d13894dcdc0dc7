#pragma once
// A view controller that lays its child view controllers out in a split view (a QSplitter), one
// pane per split view item. It follows the conventions of a split view:
// - "vertical" means the dividers are vertical, so the panes sit side by side; otherwise they are
//   stacked top to bottom;
// - each item has a holding priority: when the split grows or shrinks, the pane with the lowest
//   priority takes the change and the others keep their size;
// - an autosave name keeps the pane sizes in the user defaults (a list of numbers, one per pane)
//   and restores them when the panes are in place.
// Actions reach the visible child view controllers through supplementalTargetForAction.

#include "ui/ZMViewController.h"

#include <QList>
#include <QPointer>
#include <QString>

class QSplitter;
class UserDefaults;

class ZMSplitViewController : public ZMViewController
{
    Q_OBJECT
public:
    // Divider thickness of the thin style (pixels); the grab area stays a few pixels wide.
    static constexpr int ThinDividerWidth = 1;

    explicit ZMSplitViewController(QWidget *parent = nullptr);
    ~ZMSplitViewController() override;

    QSplitter *splitView() const { return m_splitView; }

    bool isVertical() const;
    void setVertical(bool vertical);

    // Adds `viewController` as the next pane (right of / below the others) and as a child view
    // controller. Panes never collapse.
    void addSplitViewItem(ZMViewController *viewController, int holdingPriority);
    int holdingPriorityForItemAtIndex(int index) const;
    QList<ZMViewController *> splitViewItems() const;

    // Sizes the panes get when nothing is stored under the autosave name (pixels along the split).
    void setDefaultSizes(const QList<int> &sizes);

    // The user-defaults key of the pane sizes; setting it restores what is stored there. The sizes
    // are stored whenever the user moves a divider. `defaults` nullptr: UserDefaults::standard().
    QString autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString &name, UserDefaults *defaults = nullptr);
    // Writes the current pane sizes under the autosave name (nothing without one).
    void saveSplitState();

    bool canToggleSidebar() const { return m_canToggleSidebar; }
    void setCanToggleSidebar(bool flag) { m_canToggleSidebar = flag; }

    // The enabled state of a menu or toolbar item with `action`: "toggleSidebar" is refused while
    // canToggleSidebar() is false; everything else is allowed.
    bool validateUserInterfaceItem(const QByteArray &action) const;

private:
    void updateStretchFactors();
    bool restoreSplitState();
    UserDefaults *defaults() const;

    QSplitter *m_splitView = nullptr;
    QList<QPointer<ZMViewController>> m_items;
    QList<int> m_holdingPriorities;
    QList<int> m_defaultSizes;
    QString m_autosaveName;
    QPointer<UserDefaults> m_defaults;
    bool m_canToggleSidebar = true;
};
