#pragma once
// ArrayController: the content, order and selection of one entity's objects in a context, as a
// list that views show and edit. It fetches the entity's objects (optionally filtered by a fetch
// predicate), keeps them in the order of its sort descriptors and tracks a selection of them.
//
// It follows its context: inserted objects of the entity join the content, deleted ones leave it
// (and the selection), and a change of a sort key re-sorts the list while automatic rearranging
// is on. While it is off (a sheet is up), the order stays as it was until rearrangeObjects().
//
// Timing and cost (the photo list holds tens of thousands of objects): insertions and deletions
// apply when the context reports its pending changes (objectsDidChange); changes of sort keys and
// of keys the fetch predicate reads apply once on the next turn of the event loop, however many
// came. A few moved or added objects go to their places by binary search; larger batches are
// sorted with the rest (O(n log n), each key read once per object). Nothing is fetched again.
//
// ArrayControllerModel shows the arranged objects as a Qt table model: one column per key, the
// header's sort indicator writes the controller's sort descriptors.

#include "platform/SortDescriptor.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/Predicate.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <optional>

class EntityDescription;
class Error;
class ManagedObjectContext;
struct ObjectsChange;


class ArrayController : public QObject
{
    Q_OBJECT
public:
    explicit ArrayController(const QString &entityName, QObject *parent = nullptr);
    ~ArrayController() override;

    QString entityName() const { return m_entityName; }

    // The context whose objects are listed (nullptr unbinds and empties the controller). With
    // automaticallyPreparesContent on (the default), setting a context fetches at once.
    ManagedObjectContext *managedObjectContext() const;
    void setManagedObjectContext(ManagedObjectContext *context);
    bool automaticallyPreparesContent() const { return m_automaticallyPreparesContent; }
    void setAutomaticallyPreparesContent(bool flag) { m_automaticallyPreparesContent = flag; }

    // Only objects matching the predicate are listed (empty predicate: all).
    Predicate fetchPredicate() const { return m_fetchPredicate; }
    void setFetchPredicate(const Predicate &predicate);

    // Fetches the content again. False with the error when the fetch fails (the content is then
    // left as it was).
    bool fetch(Error *error = nullptr);

    SortDescriptors sortDescriptors() const { return m_sortDescriptors; }
    // Re-sorts at once (even while automatic rearranging is off) and emits sortDescriptorsChanged
    // when the list differs from the current one.
    virtual void setSortDescriptors(const SortDescriptors &sortDescriptors);

    bool automaticallyRearrangesObjects() const { return m_automaticallyRearrangesObjects; }
    void setAutomaticallyRearrangesObjects(bool flag);
    // Sorts the content by the sort descriptors now.
    void rearrangeObjects();

    // The content in no particular order, and in the shown order.
    ManagedObjectList content() const { return m_content; }
    ManagedObjectList arrangedObjects() const { return m_arranged; }
    qsizetype count() const { return m_arranged.size(); }
    ManagedObject *objectAt(qsizetype index) const;
    qsizetype indexOf(const ManagedObject *object) const;

    // The selection, in arranged order. Setting it keeps only listed objects.
    ManagedObjectList selectedObjects() const;
    QList<qsizetype> selectionIndexes() const;
    bool isSelected(const ManagedObject *object) const { return m_selection.contains(object); }
    void setSelectedObjects(const ManagedObjectList &objects);
    void setSelectionIndexes(const QList<qsizetype> &indexes);
    void selectAll();
    void clearSelection();

    // Adds a new object of the entity to the context (and to the content); it becomes the
    // selection. Removing deletes the objects from the context.
    ManagedObject *insertNewObject();
    void removeObjects(const ManagedObjectList &objects);

signals:
    void sortDescriptorsChanged();
    // The arranged list changed (content added or removed, or a new order). Views reload.
    void arrangedObjectsChanged();
    // A listed object's value changed (arrangedObjects.<key> in the terms of key-value observing).
    void arrangedObjectValueChanged(ManagedObject *object, const QString &key);
    // The selected objects changed (also when selected objects left the content). A new order
    // of the same objects (new selection indexes) is told by arrangedObjectsChanged alone.
    void selectionChanged();

protected:
    // The order of a full arrangement (a fetch, a new order, rearrangeObjects): by default the
    // objects sorted stably by the sort descriptors.
    virtual ManagedObjectList arrangeObjects(const ManagedObjectList &objects);
    // The content a fetch hands to the arrangement, from the fetched objects (by default as
    // fetched).
    virtual ManagedObjectList contentForFetchedObjects(const ManagedObjectList &fetched) { return fetched; }
    // Whether the arranged list is in the order of the sort descriptors (changes made while
    // automatic rearranging was off leave it unsorted).
    bool arrangedIsSorted() const { return m_arrangedIsSorted; }

private:
    void contextObjectsDidChange(const ObjectsChange &change);
    void contextObjectValueChanged(ManagedObject *object, const QString &key);
    void contextDestroyed();
    // Lists nothing.
    void clearContent();
    void setArranged(const ManagedObjectList &arranged);

    // The entity in the current context's model (nullptr without a context or for an unknown
    // name).
    const EntityDescription *entity() const;
    // An object that belongs in the content: of the entity, alive in the context, matching the
    // fetch predicate.
    bool belongsInContent(ManagedObject *object) const;
    // Notes the object as leaving (listed, no longer belongs) or joining (the other way round).
    void reconsiderMembership(ManagedObject *object, QSet<ManagedObject *> *gone, ManagedObjectList *joined) const;
    // Adds objects to the content; they go to their sorted places while rearranging is on and
    // the list is sorted, else to the end.
    void addToContent(const ManagedObjectList &objects);
    // Drops objects from the content and the selection.
    void removeFromContent(const QSet<ManagedObject *> &objects);
    // Objects whose values changed since the last update (sort keys or predicate keys).
    void scheduleUpdate();
    void applyPendingUpdate();
    void sortArranged();
    bool isSortKey(const QString &key) const;
    void invalidateIndexes();
    void pruneSelection();

    QString m_entityName;
    QPointer<ManagedObjectContext> m_context;
    QList<QMetaObject::Connection> m_contextConnections;
    bool m_automaticallyPreparesContent = true;
    bool m_automaticallyRearrangesObjects = true;
    Predicate m_fetchPredicate;
    SortDescriptors m_sortDescriptors;
    QSet<QString> m_sortKeyRoots;           // first components of the sort key paths
    ManagedObjectList m_content;
    QSet<const ManagedObject *> m_contentSet;
    ManagedObjectList m_arranged;
    bool m_arrangedIsSorted = true;         // m_arranged is in the order of the descriptors
    QSet<const ManagedObject *> m_selection;
    mutable ManagedObjectList m_selectedCache;
    mutable bool m_selectedCacheValid = false;
    mutable QHash<const ManagedObject *, qsizetype> m_rowIndex;
    mutable bool m_rowIndexValid = false;
    QSet<ManagedObject *> m_touched;        // sort-key or predicate-key changes not applied yet
    QSet<ManagedObject *> m_sortTouched;    // of those, the ones whose sort keys changed
    bool m_updateScheduled = false;
    bool m_prepared = false;                // the content was fetched from the current context
};

// A table model over an array controller's arranged objects.
class ArrayControllerModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString title;
        // The sort key of the column (empty: the column does not sort).
        QString key;
        // Text shown for an object; by default the key's value as text.
        std::function<QVariant(ManagedObject *object, int role)> data;
        // Editable columns write the edited value to the key (through setData: one undo step).
        bool editable = false;
        // Reads the edited value (e.g. text through a formatter); by default the value as given.
        // False refuses the edit (nothing is written).
        std::function<bool(ManagedObject *object, const QVariant &edited, QVariant *value)> parse;
        // The name of an edit's undo step in Edit ("Rename": "Undo Rename"); empty: unnamed.
        QString undoActionName;
    };

    ArrayControllerModel(ArrayController *controller, QList<Column> columns, QObject *parent = nullptr);

    ArrayController *arrayController() const { return m_controller; }
    const QList<Column> &columns() const { return m_columns; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    // Sorting by a column makes its key the first sort descriptor (the others follow, without a
    // second copy of the key). A view that enables sorting sorts at once by its header's
    // indicator: set the indicator from sortColumn()/sortOrder() first.
    void sort(int column, Qt::SortOrder order) override;

    // The column whose key is the first sort descriptor (-1: none) and its direction, for the
    // header's sort indicator.
    int sortColumn() const;
    Qt::SortOrder sortOrder() const;

    // Keeps a view's selection model and the controller's selection the same, both ways.
    void bindSelectionModel(QItemSelectionModel *selectionModel);

private:
    void arrangedObjectsChanged();
    void arrangedObjectValueChanged(ManagedObject *object, const QString &key);
    void selectionModelChanged();
    // The rows `selection` holds whole, when each of its ranges spans all `columns`.
    static std::optional<QList<qsizetype>> wholeSelectedRows(const QItemSelection &selection, int columns);
    void controllerSelectionChanged();

    QPointer<ArrayController> m_controller;
    QList<Column> m_columns;
    QHash<QString, QList<int>> m_columnsByKey;
    QPointer<QItemSelectionModel> m_selectionModel;
    QMetaObject::Connection m_selectionModelConnection;
    bool m_syncingSelection = false;
};
