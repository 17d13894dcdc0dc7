#pragma once
// HelpSourceViewController: the help window's table of contents, an outline of the help topics.
// Choosing a topic makes its anchor the current one (the window and the page follow); when the
// anchor changes from elsewhere (the page was scrolled), the outline follows 200 ms after the
// last change: everything collapses, the path to the topic and the topics the user expanded open,
// and the topic's row is selected. An anchor no topic has leaves the outline as it is.

#include "app/HelpItem.h"
#include "ui/ZMViewController.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

class HelpWindowController;
class QAbstractItemModel;
class QModelIndex;
class QTreeView;

class HelpSourceViewController : public ZMViewController
{
    Q_OBJECT
public:
    // Delay between the last anchor change and the outline's update (milliseconds).
    static constexpr int SelectAnchorDelayMs = 200;

    explicit HelpSourceViewController(QWidget *parent = nullptr);
    ~HelpSourceViewController() override;

    // The top-level topics, read from the resource on first use (or set by tests before).
    const HelpItem::List &helpItems();
    void setHelpItems(HelpItem::List items);

    HelpWindowController *windowController() const;
    void setWindowController(HelpWindowController *controller);

    QString anchor() const { return m_anchor; }
    // A different anchor goes on to the window controller and (re)starts the outline's update.
    void setAnchor(const QString &anchor);
    // Shows the current anchor's topic in the outline (see above).
    void selectAnchor();
    bool isSelectAnchorPending() const { return m_selectTimer.isActive(); }

    QTreeView *outlineView();
    // The topics the user expanded (anchors).
    QSet<QString> userExpandedAnchors() const { return QSet<QString>(m_userExpanded.begin(), m_userExpanded.end()); }
    // The index of a topic in the outline's model.
    QModelIndex indexOfItem(HelpItem *item) const;
    HelpItem *itemAtIndex(const QModelIndex &index) const;

protected:
    void loadView() override;

private:
    void outlineViewSelectionDidChange();
    void outlineViewItemDidExpand(const QModelIndex &index, bool expanded);

    QPointer<HelpWindowController> m_windowController;
    HelpItem::List m_helpItems;
    bool m_helpItemsRead = false;
    QString m_anchor;
    bool m_isApplyingSelection = false;
    QList<QString> m_userExpanded; // in the order the user expanded them
    QTreeView *m_outlineView = nullptr;
    QAbstractItemModel *m_model = nullptr;
    QTimer m_selectTimer;
};
