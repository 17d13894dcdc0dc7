/*
 * Shows the topic tree in a tree view and keeps it in step with one current anchor. A selected row
 * sets the anchor, which is stored, passed to the window controller and followed by a single-shot
 * timer; when that fires, the outline is collapsed, reopened along the topic's path and selected.
 * The item model has no copy of the topics: it points at the controller's list, and its indexes
 * carry raw topic pointers, so the list must outlive their use. A flag separates the expansions
 * made here from the user's.
 */
#include "app/HelpSourceViewController.h"

#include "app/HelpWindowController.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The topic tree as an item model: each index points at its HelpItem.
class HelpItemModel : public QAbstractItemModel
{
public:
    HelpItemModel(const HelpItem::List *items, QObject *parent) : QAbstractItemModel(parent), m_items(items) {}

    // An invalid index stands for the invisible root, whose children are the top-level topics.
    const HelpItem::List &childrenOf(const QModelIndex &parent) const
    {
        return parent.isValid() ? static_cast<HelpItem *>(parent.internalPointer())->children() : *m_items;
    }
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        const HelpItem::List &children = childrenOf(parent);
        if (row < 0 || row >= children.size() || column != 0)
            return {};
        return createIndex(row, column, children.at(row).get());
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return {};
        HelpItem *parentItem = static_cast<HelpItem *>(child.internalPointer())->parent();
        return parentItem ? indexOf(parentItem) : QModelIndex();
    }
    QModelIndex indexOf(HelpItem *item) const
    {
        // A topic doesn't know its row, so it is looked up by address among its siblings; the cost
        // grows with their number.
        const HelpItem::List &siblings = item->parent() ? item->parent()->children() : *m_items;
        for (int row = 0; row < siblings.size(); ++row)
            if (siblings.at(row).get() == item)
                return createIndex(row, 0, item);
        return {};
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // By Qt's convention only cells in column 0 have children.
        if (parent.column() > 0)
            return 0;
        return int(childrenOf(parent).size());
    }
    int columnCount(const QModelIndex & = {}) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return static_cast<HelpItem *>(index.internalPointer())->name();
    }
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    const HelpItem::List *m_items;
};

} // namespace

HelpSourceViewController::HelpSourceViewController(QWidget *parent) : ZMViewController(parent)
{
    m_selectTimer.setSingleShot(true);
    m_selectTimer.setInterval(SelectAnchorDelayMs);
    connect(&m_selectTimer, &QTimer::timeout, this, &HelpSourceViewController::selectAnchor);
}

HelpSourceViewController::~HelpSourceViewController() { m_selectTimer.stop(); }

HelpWindowController *HelpSourceViewController::windowController() const { return m_windowController; }

void HelpSourceViewController::setWindowController(HelpWindowController *controller) { m_windowController = controller; }

const HelpItem::List &HelpSourceViewController::helpItems()
{
    if (!m_helpItemsRead) {
        // Set before reading, so a failed read leaves an empty list that isn't read again.
        m_helpItemsRead = true;
        m_helpItems = HelpItem::readResource();
    }
    return m_helpItems;
}

void HelpSourceViewController::setHelpItems(HelpItem::List items)
{
    m_helpItemsRead = true;
    m_helpItems = std::move(items);
    m_userExpanded.clear();
    if (m_model)
        static_cast<HelpItemModel *>(m_model)->reset();
}

QTreeView *HelpSourceViewController::outlineView()
{
    loadViewIfNeeded();
    return m_outlineView;
}

void HelpSourceViewController::loadView()
{
    // The list has to be filled before the model is attached, since a later read on first use
    // wouldn't tell the model about new rows.
    helpItems();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_outlineView = new QTreeView(this);
    m_outlineView->setObjectName(QStringLiteral("helpOutline"));
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_outlineView->setFrameShape(QFrame::NoFrame);
    m_model = new HelpItemModel(&m_helpItems, this);
    m_outlineView->setModel(m_model);
    layout->addWidget(m_outlineView);

    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HelpSourceViewController::outlineViewSelectionDidChange);
    connect(m_outlineView, &QTreeView::expanded, this, [this](const QModelIndex &index) { outlineViewItemDidExpand(index, true); });
    connect(m_outlineView, &QTreeView::collapsed, this, [this](const QModelIndex &index) { outlineViewItemDidExpand(index, false); });
}

QModelIndex HelpSourceViewController::indexOfItem(HelpItem *item) const
{
    // Before the view is loaded there is no model, and the result is an invalid index.
    return m_model && item ? static_cast<HelpItemModel *>(m_model)->indexOf(item) : QModelIndex();
}

HelpItem *HelpSourceViewController::itemAtIndex(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<HelpItem *>(index.internalPointer()) : nullptr;
}

void HelpSourceViewController::outlineViewItemDidExpand(const QModelIndex &index, bool expanded)
{
    // selectAnchor collapses and expands rows itself; recording those would wipe the user's own
    // choices.
    if (m_isApplyingSelection)
        return;
    HelpItem *item = itemAtIndex(index);
    if (!item)
        return;
    // Removing first keeps each anchor in the list at most once and moves a reopened topic to the
    // end.
    m_userExpanded.removeAll(item->anchor());
    // A topic without subtopics has nothing to open.
    if (expanded && !item->children().isEmpty())
        m_userExpanded.append(item->anchor());
}

void HelpSourceViewController::outlineViewSelectionDidChange()
{
    const QModelIndexList rows = m_outlineView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    if (HelpItem *item = itemAtIndex(rows.first()))
        setAnchor(item->anchor());
}

void HelpSourceViewController::setAnchor(const QString &anchor)
{
    if (anchor == m_anchor)
        return;
    // Stored before the controller is told, so a call back with the same anchor ends at the check
    // above.
    m_anchor = anchor;
    if (m_windowController)
        m_windowController->setAnchor(anchor);
    // Starting a running timer restarts it: changes at 0, 100 and 150 ms lead to one update at
    // about 350 ms.
    m_selectTimer.start();
}

void HelpSourceViewController::selectAnchor()
{
    if (m_anchor.isEmpty())
        return;
    HelpItem *topic = HelpItem::findAnchor(helpItems(), m_anchor);
    if (!topic)
        return;
    loadViewIfNeeded();
    m_isApplyingSelection = true;
    m_outlineView->collapseAll();
    // Works outward from the nearest ancestor; the topic itself is opened only if the user had
    // expanded it.
    for (HelpItem *ancestor = topic->parent(); ancestor; ancestor = ancestor->parent())
        m_outlineView->expand(indexOfItem(ancestor));
    for (const QString &anchor : std::as_const(m_userExpanded))
        if (HelpItem *expanded = HelpItem::findAnchor(helpItems(), anchor))
            m_outlineView->expand(indexOfItem(expanded));
    m_isApplyingSelection = false;
    const QModelIndex index = indexOfItem(topic);
    if (index.isValid()) {
        // The selection signal leads back to setAnchor, which finds the anchor unchanged and stops
        // there, so no new timer starts.
        m_outlineView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the keyboard position without touching the selection just made.
        m_outlineView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_outlineView->scrollTo(index);
    }
}
