#include "places/ZMPlacesListOutlineView.h"

#include "model/PlaceGroup.h"
#include "places/ZMPlacesTreeController.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStyledItemDelegate>

namespace {

// The name editor of a row. A new item gets its default name ("Unnamed Place") from the store
// after its editor opened; the view then puts the name into the editor again, which would leave
// the cursor behind the old name and the typed name appended to it. The name stays selected
// until the user types, and what the user typed is never replaced.
class NameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *field = qobject_cast<QLineEdit *>(editor);
        if (!field) {
            QStyledItemDelegate::setEditorData(editor, index);
            return;
        }
        if (field->isModified())
            return;
        QStyledItemDelegate::setEditorData(editor, index);
        field->selectAll();
    }
};

} // namespace

ZMPlacesListOutlineView::ZMPlacesListOutlineView(QWidget *parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("Places7"));
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setUniformRowHeights(true);
    setItemDelegate(new NameDelegate(this));
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) { rememberExpansion(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) { rememberExpansion(index, false); });
}

void ZMPlacesListOutlineView::setTreeController(ZMPlacesTreeController *controller)
{
    m_treeController = controller;
    setModel(controller);
    controller->setSelectionModel(selectionModel());
    connect(controller, &ZMPlacesTreeController::reloaded, this, &ZMPlacesListOutlineView::applyExpansionState);
    applyExpansionState();
}

void ZMPlacesListOutlineView::setSuspendReload(bool suspend)
{
    m_suspendReload = suspend;
    if (m_treeController)
        m_treeController->setReloadSuspended(suspend);
}

void ZMPlacesListOutlineView::applyExpansionState()
{
    if (!m_treeController || !m_delegate)
        return;
    m_applyingExpansion = true;
    // Depth first over every group; a collapsed parent keeps its children's state for later.
    QList<QModelIndex> pending{QModelIndex()};
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        for (int row = 0, n = m_treeController->rowCount(parent); row < n; ++row) {
            const QModelIndex index = m_treeController->index(row, 0, parent);
            PlaceItem *item = m_treeController->itemForIndex(index);
            if (!item || item->isLeaf())
                continue;
            const bool expand = m_delegate->placesOutlineViewIsItemExpanded(item);
            if (isExpanded(index) != expand)
                setExpanded(index, expand);
            pending << index;
        }
    }
    m_applyingExpansion = false;
}

void ZMPlacesListOutlineView::rememberExpansion(const QModelIndex &index, bool expanded)
{
    if (m_applyingExpansion || !m_treeController)
        return;
    if (auto *group = dynamic_cast<PlaceGroup *>(m_treeController->itemForIndex(index)))
        if (group->collapsedValue() == expanded)
            group->setCollapsedValue(!expanded);
}

QList<Place *> ZMPlacesListOutlineView::draggedPlaces() const
{
    return m_delegate ? m_delegate->draggedPlaces() : QList<Place *>();
}

void ZMPlacesListOutlineView::startDrag(Qt::DropActions supportedActions)
{
    if (!m_treeController)
        return;
    const QModelIndexList indexes = selectionModel()->selectedRows();
    if (indexes.isEmpty())
        return;
    QList<PlaceItem *> items;
    for (const QModelIndex &index : indexes)
        if (PlaceItem *item = m_treeController->itemForIndex(index))
            items << item;
    QMimeData *data = m_treeController->mimeData(indexes);
    if (!data)
        return;
    if (m_delegate)
        m_delegate->setDraggedItems(items);
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // Whatever the drop does, nothing is deleted here: places leave the store only through the
    // remove command.
    drag->exec(supportedActions, Qt::MoveAction);
    if (m_delegate)
        m_delegate->setDraggedItems({});
}

void ZMPlacesListOutlineView::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_delegate)
        m_delegate->setCurrentDropSource(event->source());
    QTreeView::dragEnterEvent(event);
}

void ZMPlacesListOutlineView::dragMoveEvent(QDragMoveEvent *event)
{
    if (m_delegate)
        m_delegate->setCurrentDropSource(event->source());
    QTreeView::dragMoveEvent(event);
}

void ZMPlacesListOutlineView::dropEvent(QDropEvent *event)
{
    if (m_delegate)
        m_delegate->setCurrentDropSource(event->source());
    QTreeView::dropEvent(event);
}
