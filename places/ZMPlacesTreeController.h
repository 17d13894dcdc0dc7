#pragma once
// ZMPlacesTreeController: the places tree as an item model for the places outline. Its roots are
// the top-level items of the places store, a group's children are its `children` (in sort order).
// One column: the item's name (editable), in italics when the item is disabled (a disabled group
// or a place below one). The index's internal pointer is the PlaceItem.
//
// The tree follows the store: new, deleted or moved items rebuild it (a model reset, once per turn
// of the event loop, keeping the selected objects selected); changes of names and disabled flags
// update the rows in place. reload() rebuilds at once.
//
// Dragging writes "com.varnok.Zemlograf.Place.ID" / ".PlaceGroup.ID" with the objects' URIs; what
// may be dropped where is decided by the outline's owner through setDropHandler().

#include "platform/store/ManagedObjectContext.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QItemSelectionModel>
#include <QList>
#include <QPointer>

#include <functional>

class ManagedObject;
class PlaceItem;
struct ObjectsChange;

class ZMPlacesTreeController : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit ZMPlacesTreeController(QObject *parent = nullptr);
    ~ZMPlacesTreeController() override;

    // The context whose places are shown (nullptr: none).
    void setManagedObjectContext(ManagedObjectContext *context);
    ManagedObjectContext *managedObjectContext() const { return m_context; }

    // Rebuilds the tree from the store now.
    void reload();
    // Rebuilds once on the next turn of the event loop.
    void scheduleReload();
    // While suspended no rebuild happens; resuming rebuilds once when one was asked for.
    void setReloadSuspended(bool suspended);
    bool isReloadSuspended() const { return m_suspended; }

    PlaceItem *itemForIndex(const QModelIndex &index) const;
    QModelIndex indexForItem(const PlaceItem *item) const;
    QList<PlaceItem *> topLevelItems() const { return m_roots; }
    QList<PlaceItem *> childrenOf(const PlaceItem *item) const;
    // The index path of an item (row in each level from the top); empty when it is not shown.
    QList<int> indexPathForItem(const PlaceItem *item) const;
    QModelIndex indexForIndexPath(const QList<int> &path) const;

    // The selection this model's view uses (set by the view).
    void setSelectionModel(QItemSelectionModel *selectionModel) { m_selectionModel = selectionModel; }
    QItemSelectionModel *selectionModel() const { return m_selectionModel; }
    // Selected items in selection order.
    QList<PlaceItem *> selectedObjects() const;
    // Selects every node whose item is among `objects` (anywhere in the tree).
    void vk_setSelectedObjects(const QList<PlaceItem *> &objects);
    // Whether the selection may be removed: not empty, and not every top-level item.
    bool canRemove() const;

    using DropHandler = std::function<bool(const QMimeData *data, Qt::DropAction action, int row, const QModelIndex &parent, bool perform)>;
    void setDropHandler(DropHandler handler) { m_dropHandler = std::move(handler); }

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) override;

signals:
    // The tree was rebuilt (a reset).
    void reloaded();

private:
    struct Node
    {
        PlaceItem *parent = nullptr;
        int row = 0;
        QList<PlaceItem *> children;
    };
    void rebuild();
    void objectValueChanged(ManagedObject *object, const QString &key);
    void objectsDidChange(const ObjectsChange &change);

    QPointer<ManagedObjectContext> m_context;
    QList<QMetaObject::Connection> m_connections;
    QList<PlaceItem *> m_roots;
    QHash<const PlaceItem *, Node> m_nodes;
    QPointer<QItemSelectionModel> m_selectionModel;
    DropHandler m_dropHandler;
    bool m_reloadScheduled = false;
    bool m_suspended = false;
    bool m_reloadWanted = false;
};
