/*
 * Keeps a fetched, filtered and sorted list of one entity's objects in step with their context,
 * and offers it to Qt views as a table. fetch() fills m_content and its lookup set m_contentSet,
 * and setArranged publishes the sorted m_arranged. Changes reported by the context then adjust the
 * list: insertions and deletions at once, changed values in one queued update. The order in
 * m_arranged may lag behind the sort keys, which m_arrangedIsSorted and m_sortTouched keep track
 * of. ArrayControllerModel reads rows from the controller and carries the selection both ways,
 * with a flag that stops the echo.
 */
#include "platform/store/ArrayController.h"

#include "platform/SameElements.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/ObjectSorting.h"
#include "platform/store/UndoManager.h"

#include <QDebug>
#include <QItemSelection>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {
// Up to this many objects are moved to their places one by one; more are sorted in with the rest.
constexpr qsizetype kIncrementalLimit = 64;

// Takes the part before the first dot: "place.name" and "place.code" both give "place", so a
// change reported for "place" counts as a change of a sort key.
QSet<QString> keyRoots(const SortDescriptors &sort)
{
    QSet<QString> roots;
    for (const SortDescriptor &s : sort)
        roots.insert(s.key.section(QLatin1Char('.'), 0, 0));
    return roots;
}
} // namespace

ArrayController::ArrayController(const QString &entityName, QObject *parent) : QObject(parent), m_entityName(entityName) {}

ArrayController::~ArrayController()
{
    for (const auto &c : std::as_const(m_contextConnections))
        disconnect(c);
}

ManagedObjectContext *ArrayController::managedObjectContext() const { return m_context; }

void ArrayController::setManagedObjectContext(ManagedObjectContext *context)
{
    // Setting the same context again keeps the content; null always goes on, so it clears the list
    // even when no context was set.
    if (context == m_context && context)
        return;
    for (const auto &c : std::as_const(m_contextConnections))
        disconnect(c);
    m_contextConnections.clear();
    m_context = context;
    // Until the next fetch, changes reported by the context are ignored; the touched objects
    // belong to the old context and must not be looked at again.
    m_prepared = false;
    m_touched.clear();
    m_sortTouched.clear();
    if (context) {
        m_contextConnections << connect(context, &ManagedObjectContext::objectsDidChange, this, &ArrayController::contextObjectsDidChange)
                             << connect(context, &ManagedObjectContext::objectValueChanged, this, &ArrayController::contextObjectValueChanged)
                             << connect(context, &QObject::destroyed, this, &ArrayController::contextDestroyed);
    }
    if (context && m_automaticallyPreparesContent) {
        fetch();
        return;
    }
    // Unbound (or not prepared yet): nothing is listed.
    clearContent();
}

void ArrayController::contextDestroyed()
{
    // The objects went with their context: forget them without touching them.
    m_contextConnections.clear();
    // These sets hold plain pointers to objects that no longer exist, so they are emptied before
    // clearContent emits signals.
    m_touched.clear();
    m_sortTouched.clear();
    clearContent();
}

void ArrayController::clearContent()
{
    // The content set has to be empty before setArranged runs, since pruning the selection goes by
    // it.
    m_content.clear();
    m_contentSet.clear();
    setArranged({});
}

const EntityDescription *ArrayController::entity() const
{
    ManagedObjectModel *model = m_context ? m_context->model() : nullptr;
    return model ? model->entity(m_entityName) : nullptr;
}

void ArrayController::setFetchPredicate(const Predicate &predicate)
{
    m_fetchPredicate = predicate;
    if (m_context && m_automaticallyPreparesContent)
        fetch();
}

// Replaces the content with a fresh fetch. Without a context the list is emptied and that counts
// as success; when the fetch fails, the error is passed on and the old content stays as it was.
bool ArrayController::fetch(Error *error)
{
    if (!m_context) {
        clearContent();
        return true;
    }
    // Insertions not announced yet would never be announced as deletions if they were taken
    // back in this turn: let the context report them first, so the content only holds objects
    // whose removal will be reported.
    m_context->processPendingChanges();
    Error fetchError;
    const FetchRequest request(m_entityName, m_fetchPredicate);
    const ManagedObjectList objects = m_context->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        Error::set(error, fetchError);
        return false;
    }
    // The fetch tests the predicate and sorts anew, so changes noted up to now need no further
    // work.
    m_touched.clear();
    m_sortTouched.clear();
    m_prepared = true;
    // The list returned by contentForFetchedObjects, not the raw result of the fetch, becomes the
    // content.
    m_content = contentForFetchedObjects(objects);
    m_contentSet = QSet<const ManagedObject *>(m_content.cbegin(), m_content.cend());
    const ManagedObjectList arranged = arrangeObjects(m_content);
    // Set before the signals go out, so that a slot adding objects finds the flag right.
    m_arrangedIsSorted = true;
    setArranged(arranged);
    return true;
}

ManagedObjectList ArrayController::arrangeObjects(const ManagedObjectList &objects)
{
    std::vector<ManagedObject *> sorted(objects.cbegin(), objects.cend());
    zmSortObjects(&sorted, m_sortDescriptors);
    return ManagedObjectList(sorted.cbegin(), sorted.cend());
}

void ArrayController::setSortDescriptors(const SortDescriptors &sortDescriptors)
{
    if (sortDescriptors == m_sortDescriptors)
        return;
    m_sortDescriptors = sortDescriptors;
    // Brought up to date before rearranging, so that value changes from now on are judged by the
    // new keys. sortDescriptorsChanged comes last, when the list already has its new order.
    m_sortKeyRoots = keyRoots(sortDescriptors);
    rearrangeObjects();
    emit sortDescriptorsChanged();
}

void ArrayController::setAutomaticallyRearrangesObjects(bool flag)
{
    m_automaticallyRearrangesObjects = flag;
    // Changes made while it was off wait for rearrangeObjects().
}

void ArrayController::rearrangeObjects()
{
    // The whole list is sorted next, so no single object is left to be moved.
    m_sortTouched.clear();
    sortArranged();
}

void ArrayController::sortArranged()
{
    const ManagedObjectList list = arrangeObjects(m_arranged);
    m_arrangedIsSorted = true;
    // Views are reset only if the order really changed.
    if (!sameElements(list, m_arranged))
        setArranged(list);
}

// A row outside the list gives null.
ManagedObject *ArrayController::objectAt(qsizetype index) const { return m_arranged.value(index); }

qsizetype ArrayController::indexOf(const ManagedObject *object) const
{
    // Objects outside the content are turned away before the row table is built.
    if (!object || !m_contentSet.contains(object))
        return -1;
    // The table is built on the first question after a change of the list. One pass over the rows
    // then serves many lookups, such as a run of value changes reported to the table model.
    if (!m_rowIndexValid) {
        m_rowIndex.clear();
        m_rowIndex.reserve(m_arranged.size());
        for (qsizetype i = 0; i < m_arranged.size(); ++i)
            m_rowIndex.insert(m_arranged.at(i), i);
        m_rowIndexValid = true;
    }
    return m_rowIndex.value(object, -1);
}

void ArrayController::invalidateIndexes()
{
    m_rowIndexValid = false;
    m_selectedCacheValid = false;
}

// The one place where the visible list is replaced. Callers update m_contentSet first; the
// selection is pruned by it before arrangedObjectsChanged goes out, so listeners never read
// selected objects that have left the content.
void ArrayController::setArranged(const ManagedObjectList &arranged)
{
    m_arranged = arranged;
    invalidateIndexes();
    const qsizetype selected = m_selection.size();
    pruneSelection();
    emit arrangedObjectsChanged();
    // Pruning can only take objects out, so an equal size means an equal selection.
    if (selected != m_selection.size())
        emit selectionChanged();
}

void ArrayController::pruneSelection()
{
    for (auto it = m_selection.begin(); it != m_selection.end();) {
        if (!m_contentSet.contains(*it))
            it = m_selection.erase(it);
        else
            ++it;
    }
    m_selectedCacheValid = false;
}

// ---- Selection ----

ManagedObjectList ArrayController::selectedObjects() const
{
    // Selected objects are returned in list order, not in the order they were selected, and kept
    // until the list or the selection changes.
    if (!m_selectedCacheValid) {
        m_selectedCache.clear();
        if (!m_selection.isEmpty()) {
            m_selectedCache.reserve(m_selection.size());
            for (ManagedObject *o : m_arranged)
                if (m_selection.contains(o))
                    m_selectedCache.append(o);
        }
        m_selectedCacheValid = true;
    }
    return m_selectedCache;
}

QList<qsizetype> ArrayController::selectionIndexes() const
{
    QList<qsizetype> indexes;
    if (m_selection.isEmpty())
        return indexes;
    indexes.reserve(m_selection.size());
    for (qsizetype i = 0; i < m_arranged.size(); ++i)
        if (m_selection.contains(m_arranged.at(i)))
            indexes.append(i);
    return indexes;
}

void ArrayController::setSelectedObjects(const ManagedObjectList &objects)
{
    // Objects not in the content are dropped without notice. Comparing sets makes order and
    // repeats irrelevant: A, A, B over an existing selection of B, A emits nothing.
    QSet<const ManagedObject *> selection;
    for (const ManagedObject *o : objects)
        if (m_contentSet.contains(o))
            selection.insert(o);
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_selectedCacheValid = false;
    emit selectionChanged();
}

void ArrayController::setSelectionIndexes(const QList<qsizetype> &indexes)
{
    QSet<const ManagedObject *> selection;
    // Indexes outside the list are skipped: with three rows, -1, 0 and 3 select the first row
    // only.
    for (qsizetype i : indexes)
        if (i >= 0 && i < m_arranged.size())
            selection.insert(m_arranged.at(i));
    if (selection == m_selection)
        return;
    m_selection = selection;
    m_selectedCacheValid = false;
    emit selectionChanged();
}

void ArrayController::selectAll() { setSelectedObjects(m_arranged); }

void ArrayController::clearSelection() { setSelectedObjects({}); }

// ---- Adding and removing ----

ManagedObject *ArrayController::insertNewObject()
{
    if (!m_context)
        return nullptr;
    ManagedObject *object = m_context->insertNewObject(m_entityName);
    if (!object)
        return nullptr;
    // The new object is listed at once, without asking the predicate. The context's later report
    // finds it in m_contentSet and does not add it twice; a later change to it is judged by
    // belongsInContent and may take it out.
    if (!m_contentSet.contains(object))
        addToContent({object});
    setSelectedObjects({object});
    return object;
}

void ArrayController::removeObjects(const ManagedObjectList &objects)
{
    if (!m_context)
        return;
    QSet<ManagedObject *> removed;
    removed.reserve(objects.size());
    for (ManagedObject *o : objects) {
        // Null pointers and objects of another context are left alone, neither deleted nor taken
        // off the list.
        if (!o || o->managedObjectContext() != m_context)
            continue;
        m_context->deleteObject(o);
        removed.insert(o);
    }
    // Taken off the list right away; when the context reports the deletions, the objects are no
    // longer in m_contentSet and nothing happens twice.
    removeFromContent(removed);
}

// Decides whether a live object should be listed. The predicate comes last, so it is evaluated
// only on an undeleted object of this context and of the right entity or a subentity; a null
// predicate accepts them all.
bool ArrayController::belongsInContent(ManagedObject *object) const
{
    const EntityDescription *e = entity();
    if (!object || !e || object->managedObjectContext() != m_context || object->isDeleted())
        return false;
    if (!object->entity()->isKindOfEntity(e))
        return false;
    // Objects taken out by undoing their insertion are no longer known to the context.
    if (!object->isInserted() && m_context->objectRegisteredForID(object->objectID()) != object)
        return false;
    return m_fetchPredicate.isNull() || m_fetchPredicate.evaluate(object);
}

// Compares what is listed with what belongs and only notes the difference. The caller applies it
// afterwards, so the content does not change while changes are being gathered.
void ArrayController::reconsiderMembership(ManagedObject *object, QSet<ManagedObject *> *gone, ManagedObjectList *joined) const
{
    const bool listed = m_contentSet.contains(object);
    const bool belongs = belongsInContent(object);
    if (listed && !belongs)
        gone->insert(object);
    else if (!listed && belongs)
        joined->append(object);
}

// Adds objects not listed yet and finds their places in one of three ways: a binary search for
// each of up to 64 objects, a merge for more, or a full sort when sort keys are still out of date.
// Without sort descriptors, or with automatic rearranging off, they go at the end.
void ArrayController::addToContent(const ManagedObjectList &objects)
{
    ManagedObjectList added;
    for (ManagedObject *o : objects) {
        // Also catches an object that appears twice in the given list.
        if (!m_contentSet.contains(o)) {
            m_contentSet.insert(o);
            m_content.append(o);
            added.append(o);
        }
    }
    if (added.isEmpty())
        return;
    ManagedObjectList arranged = m_arranged;
    // Both shortcuts below rely on a list that is already in order; on an unsorted one they would
    // put objects at arbitrary places.
    const bool placeSorted = m_automaticallyRearrangesObjects && m_arrangedIsSorted && !m_sortDescriptors.isEmpty();
    // Objects whose sort keys changed are not at their places yet: a binary search could go
    // astray on them, so everything is sorted together.
    if (placeSorted && added.size() <= kIncrementalLimit && m_sortTouched.isEmpty()) {
        for (ManagedObject *o : std::as_const(added)) {
            // After equal objects, as a stable sort of the whole list would place it.
            auto it = std::upper_bound(arranged.begin(), arranged.end(), o, [this](ManagedObject *a, ManagedObject *b) {
                return zmCompareObjects(a, b, m_sortDescriptors) < 0;
            });
            arranged.insert(it, o);
        }
        setArranged(arranged);
        return;
    }
    if (placeSorted && m_sortTouched.isEmpty()) {
        // Many objects into a sorted list: sorted among themselves, then merged in (after equal
        // objects, as above), not the whole list sorted again.
        std::vector<ManagedObject *> sortedAdded(added.cbegin(), added.cend());
        zmSortObjects(&sortedAdded, m_sortDescriptors);
        ManagedObjectList merged;
        merged.reserve(arranged.size() + added.size());
        // std::merge takes equal elements from the first range first, so listed objects stay ahead
        // of added ones.
        std::merge(arranged.cbegin(), arranged.cend(), sortedAdded.cbegin(), sortedAdded.cend(), std::back_inserter(merged),
                   [this](ManagedObject *a, ManagedObject *b) { return zmCompareObjects(a, b, m_sortDescriptors) < 0; });
        setArranged(merged);
        return;
    }
    arranged.append(added);
    if (placeSorted) {
        // The full sort puts the touched objects in their places too, which leaves
        // applyPendingUpdate nothing to move.
        m_sortTouched.clear();
        std::vector<ManagedObject *> sorted(arranged.cbegin(), arranged.cend());
        zmSortObjects(&sorted, m_sortDescriptors);
        arranged = ManagedObjectList(sorted.cbegin(), sorted.cend());
    } else if (!m_sortDescriptors.isEmpty()) {
        // Objects were appended out of order, so later additions must not use a binary search
        // until the list is sorted again.
        m_arrangedIsSorted = false;
    }
    setArranged(arranged);
}

void ArrayController::removeFromContent(const QSet<ManagedObject *> &objects)
{
    // No signal goes out if none of the objects was listed.
    bool any = false;
    for (ManagedObject *o : objects)
        any |= m_contentSet.remove(o);
    if (!any)
        return;
    // Removed objects may soon be destroyed, so they must not wait in the sets for the queued
    // update.
    for (ManagedObject *o : objects) {
        m_touched.remove(o);
        m_sortTouched.remove(o);
    }
    // Removal keeps the order of the rest, so m_arrangedIsSorted stays as it is.
    m_content.removeIf([&objects](ManagedObject *o) { return objects.contains(o); });
    ManagedObjectList arranged = m_arranged;
    arranged.removeIf([&objects](ManagedObject *o) { return objects.contains(o); });
    setArranged(arranged);
}

// ---- Following the context ----

void ArrayController::contextObjectsDidChange(const ObjectsChange &change)
{
    // Until the content is fetched, changes have nothing to apply to.
    const EntityDescription *e = m_prepared ? entity() : nullptr;
    if (!e)
        return;
    // Everything is gathered first and applied in two steps, so one report, however large, changes
    // the list at most twice.
    QSet<ManagedObject *> gone;
    for (ManagedObject *o : change.deleted)
        if (m_contentSet.contains(o))
            gone.insert(o);
    ManagedObjectList joined;
    for (ManagedObject *o : change.inserted)
        if (!m_contentSet.contains(o) && belongsInContent(o))
            joined.append(o);
    // Objects coming back (undo of a deletion) or leaving the predicate's range.
    for (ManagedObject *o : change.updated)
        if (o->entity()->isKindOfEntity(e))
            reconsiderMembership(o, &gone, &joined);
    if (!gone.isEmpty())
        removeFromContent(gone);
    if (!joined.isEmpty())
        addToContent(joined);
}

bool ArrayController::isSortKey(const QString &key) const { return m_sortKeyRoots.contains(key); }

void ArrayController::contextObjectValueChanged(ManagedObject *object, const QString &key)
{
    if (!object)
        return;
    const bool listed = m_contentSet.contains(object);
    // Views hear of the new value at once, while the object is still at its old row; joining,
    // leaving and moving wait for the queued update.
    if (listed)
        emit arrangedObjectValueChanged(object, key);
    const bool sortKey = listed && isSortKey(key);
    bool mayMove = false;
    // Without a predicate a changed value cannot affect membership. With one, an unlisted object
    // of the entity may now match, so it is noted as well.
    if (!m_fetchPredicate.isNull()) {
        const EntityDescription *e = entity();
        mayMove = listed || (e && object->entity()->isKindOfEntity(e));
    }
    if (!sortKey && !mayMove)
        return;
    m_touched.insert(object);
    if (sortKey)
        m_sortTouched.insert(object);
    scheduleUpdate();
}

// Many changes in one turn of the event loop lead to a single update.
void ArrayController::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        // Lowered before the update runs, so changes made by slots during it schedule another one.
        m_updateScheduled = false;
        applyPendingUpdate();
    }, Qt::QueuedConnection);
}

void ArrayController::applyPendingUpdate()
{
    if (!m_context || !m_prepared) {
        m_touched.clear();
        m_sortTouched.clear();
        return;
    }
    // Taken out before any signal is sent; objects touched from now on collect for the next
    // update.
    const QSet<ManagedObject *> touched = std::exchange(m_touched, {});
    // Predicate keys: objects join or leave.
    if (!m_fetchPredicate.isNull()) {
        QSet<ManagedObject *> gone;
        ManagedObjectList joined;
        for (ManagedObject *o : touched)
            reconsiderMembership(o, &gone, &joined);
        // Leaving objects go first, which also drops them from m_sortTouched. If moved objects are
        // still pending, addToContent sorts everything and empties that set, and the function ends
        // below.
        removeFromContent(gone);
        addToContent(joined);
    }
    if (m_sortTouched.isEmpty())
        return;
    if (!m_automaticallyRearrangesObjects || m_sortDescriptors.isEmpty()) {
        // The order stays until rearrangeObjects().
        if (!m_sortDescriptors.isEmpty())
            m_arrangedIsSorted = false;
        m_sortTouched.clear();
        return;
    }
    const QSet<ManagedObject *> moved = std::exchange(m_sortTouched, {});
    // Single moves need the untouched objects to be in order, and beyond 64 moved objects one full
    // sort is used instead.
    if (!m_arrangedIsSorted || moved.size() > kIncrementalLimit) {
        sortArranged();
        return;
    }
    // A few objects changed: take them out and put each back at its place.
    ManagedObjectList arranged = m_arranged;
    // The moved objects are taken out so the rest is in order for the binary search. With keys 1,
    // 2, 3, 4, where the first becomes 3, the rest is 2, 3, 4 and the object lands at index 2,
    // behind the other 3.
    arranged.removeIf([&moved](ManagedObject *o) { return moved.contains(o); });
    ManagedObjectList ordered;
    // Moved objects are put back in their present order, so those with equal keys keep their order
    // among themselves.
    for (ManagedObject *o : m_arranged)
        if (moved.contains(o))
            ordered.append(o);
    for (ManagedObject *o : std::as_const(ordered)) {
        auto it = std::upper_bound(arranged.begin(), arranged.end(), o, [this](ManagedObject *a, ManagedObject *b) {
            return zmCompareObjects(a, b, m_sortDescriptors) < 0;
        });
        arranged.insert(it, o);
    }
    // A changed key may leave an object where it was; then the views are not reset.
    if (!sameElements(arranged, m_arranged))
        setArranged(arranged);
}

// ---- ArrayControllerModel ----

ArrayControllerModel::ArrayControllerModel(ArrayController *controller, QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller), m_columns(std::move(columns))
{
    // Several columns may show the same key. They are kept in column order, and sortColumn reports
    // the first.
    for (int i = 0; i < m_columns.size(); ++i)
        if (!m_columns.at(i).key.isEmpty())
            m_columnsByKey[m_columns.at(i).key].append(i);
    if (controller) {
        connect(controller, &ArrayController::arrangedObjectsChanged, this, &ArrayControllerModel::arrangedObjectsChanged);
        connect(controller, &ArrayController::arrangedObjectValueChanged, this, &ArrayControllerModel::arrangedObjectValueChanged);
        connect(controller, &ArrayController::selectionChanged, this, &ArrayControllerModel::controllerSelectionChanged);
        connect(controller, &ArrayController::sortDescriptorsChanged, this, [this] {
            emit headerDataChanged(Qt::Horizontal, 0, int(m_columns.size()) - 1);
        });
        connect(controller, &QObject::destroyed, this, [this] {
            // Makes the views drop their rows when the controller goes away.
            beginResetModel();
            endResetModel();
        });
    }
}

int ArrayControllerModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_controller)
        return 0;
    return int(m_controller->count());
}

int ArrayControllerModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant ArrayControllerModel::data(const QModelIndex &index, int role) const
{
    if (!m_controller || !index.isValid() || index.column() >= m_columns.size())
        return {};
    ManagedObject *object = m_controller->objectAt(index.row());
    if (!object)
        return {};
    const Column &column = m_columns.at(index.column());
    // A column with its own data function answers for every role, and its key is then not used for
    // display.
    if (column.data)
        return column.data(object, role);
    if (column.key.isEmpty())
        return {};
    // Editors get the value with its own type, while DisplayRole below turns it into text.
    if (role == Qt::EditRole)
        return object->valueForKeyPath(column.key);
    if (role == Qt::DisplayRole) {
        const QVariant value = object->valueForKeyPath(column.key);
        return value.isValid() ? QVariant(value.toString()) : QVariant();
    }
    return {};
}

QVariant ArrayControllerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
        return m_columns.at(section).title;
    return {};
}

Qt::ItemFlags ArrayControllerModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() < m_columns.size() && m_columns.at(index.column()).editable)
        f |= Qt::ItemIsEditable;
    return f;
}

bool ArrayControllerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !m_controller || !index.isValid() || index.column() >= m_columns.size())
        return false;
    const Column &column = m_columns.at(index.column());
    if (!column.editable || column.key.isEmpty())
        return false;
    ManagedObject *object = m_controller->objectAt(index.row());
    if (!object)
        return false;
    // A cell left as its editor showed it writes nothing: the text shown may be a rounded form
    // of the value (47.12346 for 47.123456789).
    if (value.typeId() == QMetaType::QString && value == data(index, Qt::EditRole))
        return true;
    // Without a parser the editor's value is written as it came; a parser that returns false
    // refuses the edit and leaves the object unchanged.
    QVariant parsed = value;
    if (column.parse && !column.parse(object, value, &parsed))
        return false;
    // One setValue: the context records it as one change, undone in one step.
    if (column.undoActionName.isEmpty()) {
        object->setValue(column.key, parsed);
        return true;
    }
    // The change runs inside a step with the column's action name; an object without a context is
    // passed a null undo manager.
    ManagedObjectContext *context = object->managedObjectContext();
    UndoManager::performAsOneStep(context ? context->undoManager() : nullptr, column.undoActionName,
                                  [&] { object->setValue(column.key, parsed); });
    return true;
}

void ArrayControllerModel::sort(int column, Qt::SortOrder order)
{
    if (!m_controller || column < 0 || column >= m_columns.size())
        return;
    const QString key = m_columns.at(column).key;
    if (key.isEmpty())
        return;
    // The chosen column becomes the first sort key and the earlier ones follow as tie-breakers,
    // without a repeat. Sorted by name, a click on date gives date, name; another on name gives
    // name, date.
    SortDescriptors sort{{key, order == Qt::AscendingOrder}};
    for (const SortDescriptor &s : m_controller->sortDescriptors())
        if (s.key != key)
            sort.append(s);
    m_controller->setSortDescriptors(sort);
}

int ArrayControllerModel::sortColumn() const
{
    if (!m_controller || m_controller->sortDescriptors().isEmpty())
        return -1;
    // Gives -1 when the first sort key is not shown by any column.
    return m_columnsByKey.value(m_controller->sortDescriptors().first().key).value(0, -1);
}

Qt::SortOrder ArrayControllerModel::sortOrder() const
{
    if (!m_controller || m_controller->sortDescriptors().isEmpty())
        return Qt::AscendingOrder;
    return m_controller->sortDescriptors().first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
}

void ArrayControllerModel::arrangedObjectsChanged()
{
    // A reset clears the view's selection; the controller's selection is put back afterwards.
    m_syncingSelection = true;
    beginResetModel();
    endResetModel();
    // Has to be lowered first, because controllerSelectionChanged returns at once while it is set.
    m_syncingSelection = false;
    controllerSelectionChanged();
}

void ArrayControllerModel::arrangedObjectValueChanged(ManagedObject *object, const QString &)
{
    if (!m_controller || m_columns.isEmpty())
        return;
    const qsizetype row = m_controller->indexOf(object);
    if (row < 0)
        return;
    // The whole row is announced, since columns with their own data function may depend on any
    // key.
    emit dataChanged(index(int(row), 0), index(int(row), int(m_columns.size()) - 1));
}

void ArrayControllerModel::bindSelectionModel(QItemSelectionModel *selectionModel)
{
    // Drops the connection to the previous selection model, so only the newest one reaches the
    // controller.
    if (m_selectionModelConnection)
        disconnect(m_selectionModelConnection);
    m_selectionModel = selectionModel;
    if (!selectionModel)
        return;
    m_selectionModelConnection = connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
                                         &ArrayControllerModel::selectionModelChanged);
    // On binding, the controller's selection replaces whatever the view had selected.
    controllerSelectionChanged();
}

std::optional<QList<qsizetype>> ArrayControllerModel::wholeSelectedRows(const QItemSelection &selection, int columns)
{
    // The rows of ranges that span every column, read off the ranges: asking the selection model
    // (selectedRows) tests each column of each row, a long wait for Select All over tens of
    // thousands of rows. With a range of some columns only (cells picked one by one), nothing.
    qsizetype count = 0;
    for (const QItemSelectionRange &range : selection) {
        // A single partial range makes the whole answer nullopt, and the caller then asks the
        // selection model. An empty selection gives an empty list instead.
        if (range.left() != 0 || range.right() != columns - 1)
            return std::nullopt;
        count += range.height();
    }
    QList<qsizetype> rows;
    rows.reserve(count);
    QSet<qsizetype> seen;
    // One range cannot repeat a row, so the set is only used for several: 0 to 2 and 2 to 4 give
    // 0, 1, 2, 3, 4.
    const bool severalRanges = selection.size() > 1;
    for (const QItemSelectionRange &range : selection)
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (severalRanges) {
                if (seen.contains(row))
                    continue;
                seen.insert(row);
            }
            rows.append(row);
        }
    return rows;
}

void ArrayControllerModel::selectionModelChanged()
{
    if (m_syncingSelection || !m_controller || !m_selectionModel)
        return;
    // setSelectionIndexes emits selectionChanged, which leads back to controllerSelectionChanged;
    // the flag makes that call return, so the view's selection is not rewritten while the user is
    // changing it.
    m_syncingSelection = true;
    QList<qsizetype> rows;
    if (std::optional<QList<qsizetype>> whole = wholeSelectedRows(m_selectionModel->selection(), columnCount(QModelIndex()))) {
        rows = std::move(*whole);
    } else {
        for (const QModelIndex &i : m_selectionModel->selectedRows())
            rows.append(i.row());
    }
    // Reached with an empty selection too, in which case the controller's selection is cleared.
    if (rows.isEmpty()) {
        // Cell selections (views without row behaviour) count by row too.
        QSet<int> seen;
        for (const QModelIndex &i : m_selectionModel->selectedIndexes())
            if (!seen.contains(i.row())) {
                seen.insert(i.row());
                rows.append(i.row());
            }
    }
    m_controller->setSelectionIndexes(rows);
    m_syncingSelection = false;
}

void ArrayControllerModel::controllerSelectionChanged()
{
    if (m_syncingSelection || !m_controller || !m_selectionModel || m_columns.isEmpty())
        return;
    m_syncingSelection = true;
    QItemSelection selection;
    const QList<qsizetype> rows = m_controller->selectionIndexes();
    const int lastColumn = int(m_columns.size()) - 1;
    // Counting on selectionIndexes being in ascending order, rows 2, 3, 4, 7 become the ranges 2
    // to 4 and 7 to 7, which keeps a large selection small.
    for (qsizetype i = 0; i < rows.size();) {
        // One range per run of consecutive rows.
        qsizetype j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        selection.select(index(int(rows.at(i)), 0), index(int(rows.at(j)), lastColumn));
        i = j + 1;
    }
    // Replaces the view's selection in one call, with the flag set so that selectionModelChanged
    // does not send it back.
    m_selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}
