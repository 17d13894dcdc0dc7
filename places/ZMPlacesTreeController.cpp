/*
 * Presents the places store as a one-column item model backed by a snapshot: rebuild() copies the
 * hierarchy into m_roots and m_nodes, and lookups of rows and parents read from those. Change
 * signals from the context either schedule a reload, when the structure changes, or emit
 * dataChanged for one row. A reload remembers the selected objects, resets the model and selects
 * them again. A rename goes to the store, and the row update comes back through the change signal.
 * Drops are passed to the installed handler.
 */
#include "places/ZMPlacesTreeController.h"

#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/ZMPasteboard.h"
#include "places/ZMPlacesManager.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/Predicate.h"
#include "platform/store/UndoManager.h"
#include "util/Formatter.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QMimeData>
#include <QStyle>
#include <QTimer>

#include <algorithm>

ZMPlacesTreeController::ZMPlacesTreeController(QObject *parent) : QAbstractItemModel(parent) {}

ZMPlacesTreeController::~ZMPlacesTreeController() = default;

void ZMPlacesTreeController::setManagedObjectContext(ManagedObjectContext *context)
{
    // The old context's connections must go first, or it would keep driving reloads of a tree that
    // no longer shows it.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_context = context;
    if (context) {
        m_connections << connect(context, &ManagedObjectContext::objectValueChanged, this, &ZMPlacesTreeController::objectValueChanged);
        m_connections << connect(context, &ManagedObjectContext::objectsDidChange, this, &ZMPlacesTreeController::objectsDidChange);
    }
    reload();
}

void ZMPlacesTreeController::scheduleReload()
{
    if (m_reloadScheduled)
        return;
    m_reloadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // A direct reload() in the meantime clears the flag, and the queued call then has nothing
        // left to do.
        if (m_reloadScheduled)
            reload();
    });
}

void ZMPlacesTreeController::setReloadSuspended(bool suspended)
{
    m_suspended = suspended;
    if (!suspended && m_reloadWanted)
        reload();
}

void ZMPlacesTreeController::reload()
{
    m_reloadScheduled = false;
    if (m_suspended) {
        // Just noted here; setReloadSuspended(false) makes up for however many requests came in
        // with one rebuild.
        m_reloadWanted = true;
        return;
    }
    m_reloadWanted = false;
    // Read before the reset, which clears the selection and invalidates the old indexes. Objects
    // are kept rather than rows because rows may differ afterwards; objects no longer in the tree
    // are skipped when selecting.
    const QList<PlaceItem *> selected = selectedObjects();
    beginResetModel();
    rebuild();
    endResetModel();
    if (!selected.isEmpty())
        vk_setSelectedObjects(selected);
    // Comes after the selection is restored, so listeners don't see the cleared state in between.
    emit reloaded();
}

void ZMPlacesTreeController::rebuild()
{
    m_roots.clear();
    m_nodes.clear();
    if (!m_context)
        return;
    Error error;
    const FetchRequest request(PlaceItem::entityName(),
                               Predicate::format(QStringLiteral("%K == nil"), {PlaceItemRelationships::parent()}),
                               ZMPlacesManager::sortDescriptors());
    // The static_cast relies on the request naming the PlaceItem entity.
    for (ManagedObject *object : m_context->executeFetchRequest(request, &error))
        m_roots << static_cast<PlaceItem *>(object);
    if (!error.isNull())
        qWarning().noquote() << QStringLiteral("Failed to fetch top level places. Error: %1").arg(error.description());
    // Walk the tree once; a group met twice (a damaged store) is shown once.
    QList<std::pair<PlaceItem *, QList<PlaceItem *>>> pending{{nullptr, m_roots}};
    // An entry is a parent with its unfiltered children; nullptr stands for the top level. A
    // group's node is inserted before its children are queued, so m_nodes[parent] already exists
    // when they are processed.
    while (!pending.isEmpty()) {
        auto [parent, children] = pending.takeLast();
        QList<PlaceItem *> shown;
        for (PlaceItem *child : children) {
            // Skipping known items also ends the walk when groups contain each other in a loop.
            if (m_nodes.contains(child) || child->isDeleted())
                continue;
            // The row is the number of items accepted so far, so skipped ones leave no gap: with
            // A, a deleted B and C, A gets row 0 and C row 1.
            m_nodes.insert(child, Node{parent, int(shown.size()), {}});
            shown << child;
            if (!child->isLeaf())
                pending.append({child, child->children()});
        }
        if (parent)
            m_nodes[parent].children = shown;
        else
            m_roots = shown;
    }
}

void ZMPlacesTreeController::objectValueChanged(ManagedObject *object, const QString &key)
{
    auto *item = dynamic_cast<PlaceItem *>(object);
    if (!item)
        return;
    // These keys change where items sit. One move can set several of them, and scheduleReload()
    // folds them into a single reset.
    if (key == PlaceItemAttributes::placeSortIndex() || key == PlaceItemRelationships::parent()
        || key == PlaceGroupRelationships::placeItems()) {
        scheduleReload();
        return;
    }
    // Only the look of the row changes, so no reset is needed and the view keeps its expansion and
    // selection.
    if (key == PlaceItemAttributes::placeName() || key == PlaceGroupAttributes::disabled()
        || key == PlaceAttributes::parentDisabled()) {
        const QModelIndex index = indexForItem(item);
        if (index.isValid())
            emit dataChanged(index, index);
    }
}

void ZMPlacesTreeController::objectsDidChange(const ObjectsChange &change)
{
    auto concerns = [](const ManagedObjectList &objects) {
        return std::any_of(objects.begin(), objects.end(), [](ManagedObject *o) { return dynamic_cast<PlaceItem *>(o); });
    };
    // Changes of values alone are left to objectValueChanged().
    if (concerns(change.inserted) || concerns(change.deleted))
        scheduleReload();
}

PlaceItem *ZMPlacesTreeController::itemForIndex(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<PlaceItem *>(index.internalPointer()) : nullptr;
}

QModelIndex ZMPlacesTreeController::indexForItem(const PlaceItem *item) const
{
    // The pointer serves as a hash key and is not dereferenced; nullptr or an item outside the
    // tree gives an invalid index.
    auto it = m_nodes.constFind(item);
    if (it == m_nodes.constEnd())
        return {};
    return createIndex(it->row, 0, const_cast<PlaceItem *>(item));
}

QList<PlaceItem *> ZMPlacesTreeController::childrenOf(const PlaceItem *item) const
{
    if (!item)
        return m_roots;
    // An item outside the tree yields an empty list, because value() falls back to a default Node.
    return m_nodes.value(item).children;
}

QList<int> ZMPlacesTreeController::indexPathForItem(const PlaceItem *item) const
{
    QList<int> path;
    // Climbs to the top and prepends the row at each level: the second child of the first root
    // gives [0, 1].
    while (item) {
        auto it = m_nodes.constFind(item);
        if (it == m_nodes.constEnd())
            return {};
        path.prepend(it->row);
        item = it->parent;
    }
    return path;
}

QModelIndex ZMPlacesTreeController::indexForIndexPath(const QList<int> &path) const
{
    QModelIndex index;
    for (int row : path) {
        // The local variable hides the method, hence this->. For [0, 1] the walk takes row 0 of
        // the top level, then row 1 below it; an empty path returns the invalid root index.
        index = this->index(row, 0, index);
        if (!index.isValid())
            return {};
    }
    return index;
}

QList<PlaceItem *> ZMPlacesTreeController::selectedObjects() const
{
    QList<PlaceItem *> items;
    if (!m_selectionModel)
        return items;
    for (const QModelIndex &index : m_selectionModel->selectedRows())
        if (PlaceItem *item = itemForIndex(index); item && !item->isDeleted())
            items << item;
    return items;
}

void ZMPlacesTreeController::vk_setSelectedObjects(const QList<PlaceItem *> &objects)
{
    if (!m_selectionModel)
        return;
    QItemSelection selection;
    QModelIndex first;
    for (PlaceItem *item : objects) {
        const QModelIndex index = indexForItem(item);
        if (!index.isValid())
            continue;
        if (!first.isValid())
            first = index;
        selection.select(index, index);
    }
    // An empty selection still clears the old one, so passing only unknown objects deselects
    // everything.
    m_selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection just made.
    if (first.isValid())
        m_selectionModel->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
}

bool ZMPlacesTreeController::canRemove() const
{
    if (!m_selectionModel || !m_selectionModel->hasSelection())
        return false;
    // Counts the top-level items that would be left. With three roots, selecting two brings it to
    // 1 and is allowed; a third selected root finds 1 and is refused. Nested rows don't count.
    qsizetype remaining = m_roots.size();
    for (const QModelIndex &index : m_selectionModel->selectedRows()) {
        if (index.parent().isValid())
            continue;
        if (remaining == 1)
            return false;
        --remaining;
    }
    return true;
}

QModelIndex ZMPlacesTreeController::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // The conditional yields a temporary list, which the const reference keeps alive until the
    // method returns.
    const QList<PlaceItem *> &children = parent.isValid() ? m_nodes.value(itemForIndex(parent)).children : m_roots;
    if (row >= children.size())
        return {};
    return createIndex(row, 0, children[row]);
}

QModelIndex ZMPlacesTreeController::parent(const QModelIndex &child) const
{
    PlaceItem *item = itemForIndex(child);
    if (!item)
        return {};
    // Answered from the snapshot, so it agrees with index() even while the store has already moved
    // the item and the reload is pending.
    PlaceItem *parentItem = m_nodes.value(item).parent;
    return parentItem ? indexForItem(parentItem) : QModelIndex();
}

int ZMPlacesTreeController::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(parent.isValid() ? m_nodes.value(itemForIndex(parent)).children.size() : m_roots.size());
}

int ZMPlacesTreeController::columnCount(const QModelIndex &) const { return 1; }

bool ZMPlacesTreeController::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !m_roots.isEmpty();
    PlaceItem *item = itemForIndex(parent);
    // Also true for a group without rows, so this can differ from rowCount() > 0.
    return item && !item->isLeaf();
}

QVariant ZMPlacesTreeController::data(const QModelIndex &index, int role) const
{
    PlaceItem *item = itemForIndex(index);
    // A deleted item keeps its row until the scheduled reload; meanwhile the row shows nothing.
    if (!item || item->isDeleted())
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        const QString name = item->placeName();
        return name.isEmpty() && !item->isLeaf() ? QString() : name;
    }
    case Qt::EditRole:
        return item->placeName();
    case Qt::FontRole:
        if (item->itemDisabled()) {
            QFont font = QApplication::font();
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        return QApplication::style()->standardIcon(item->isLeaf() ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
    default:
        return {};
    }
}

bool ZMPlacesTreeController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    PlaceItem *item = itemForIndex(index);
    if (!item || role != Qt::EditRole)
        return false;
    const QString name = value.toString();
    // An unchanged name counts as success but makes no undo step. dataChanged is not emitted here;
    // objectValueChanged() does that when the context reports the new name.
    if (name != item->placeName()) {
        ManagedObjectContext *context = item->managedObjectContext();
        UndoManager::performAsOneStep(context ? context->undoManager() : nullptr, zm_localizedString("Rename"),
                                      [&] { item->setPlaceName(name); });
    }
    return true;
}

Qt::ItemFlags ZMPlacesTreeController::flags(const QModelIndex &index) const
{
    // The invalid index stands for the top level; without this flag nothing could be dropped
    // there.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList ZMPlacesTreeController::mimeTypes() const
{
    // Lists what a drop may carry. mimeData() writes only the first two types.
    return {Place::PasteboardType, PlaceGroup::PasteboardType, QStringLiteral("com.varnok.Zemlograf.Image.ID")};
}

QMimeData *ZMPlacesTreeController::mimeData(const QModelIndexList &indexes) const
{
    QList<const ManagedObject *> places, groups;
    for (const QModelIndex &index : indexes) {
        PlaceItem *item = itemForIndex(index);
        if (!item)
            continue;
        (item->isLeaf() ? places : groups) << item;
    }
    auto *data = new QMimeData;
    // A mixed selection writes both formats. A format without items is left out, so its presence
    // means there is something to read.
    if (!places.isEmpty())
        zm_writeObjectIDs(data, Place::PasteboardType, places);
    if (!groups.isEmpty())
        zm_writeObjectIDs(data, PlaceGroup::PasteboardType, groups);
    return data;
}

Qt::DropActions ZMPlacesTreeController::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

Qt::DropActions ZMPlacesTreeController::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

bool ZMPlacesTreeController::canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int, const QModelIndex &parent) const
{
    // The final false asks whether the drop would be taken. Qt may call this many times during a
    // drag, so the handler must change nothing then. Without a handler drops are refused.
    return m_dropHandler && m_dropHandler(data, action, row, parent, false);
}

bool ZMPlacesTreeController::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int, const QModelIndex &parent)
{
    // The final true tells the handler to carry out the drop. The model moves no rows itself; they
    // follow when the store's change signals lead to a reload.
    return m_dropHandler && m_dropHandler(data, action, row, parent, true);
}
