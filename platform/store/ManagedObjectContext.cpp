/*
 * Keeps the objects of an object store in memory and is where they are created, changed, found and
 * saved. A root context reads its coordinator's stores on first use and answers fetches from its
 * lists and indexes; a child context starts empty and copies objects from its parent as faults.
 * Changes update the inverses, the change sets and the undo stack, and gather in one
 * objectsDidChange for the next turn of the event loop. save() validates and then writes to the
 * store, or replays the changes in the parent; beginSave() has the store write on another thread,
 * and takeSave() folds the result back. Objects leaving the context stay allocated until it is
 * destroyed, because undo steps hold plain pointers to them.
 */
#include "platform/store/ManagedObjectContext.h"

#include <QVarLengthArray>

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContextPrivateAccess.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/ObjectSorting.h"
#include "platform/store/OnDemandValue.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/TransformableValue.h"
#include "platform/store/UndoManager.h"
#include "platform/store/ValuesReadAhead.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <cstring>
#include <array>
#include <atomic>
#include <mutex>

namespace {
// One counter for the contexts of the process: saveToParent() gives the parent's object the
// temporary ID of the child's, so two contexts must not hand out the same number. Atomic, as
// contexts may live on different threads.
std::atomic<qint64> g_nextTemporaryID{1};

// Instances of entities without a class of their own.
class GenericManagedObject : public ManagedObject
{
};

// Mask of one attribute or relationship in the 64-bit sets of ManagedObject: bit(3) is 8. The
// index must lie between 0 and 63, since a wider shift is undefined.
inline quint64 bit(int i) { return quint64(1) << i; }
} // namespace

// Index of one string attribute of one exact entity: from the value to the objects that have it.
// indexLookup() builds it on first use, and from then on it must follow the entity list and each
// change of the attribute. Objects whose value is absent are in no bucket, so a lookup can't find
// "no value".
struct ManagedObjectContext::ValueIndex
{
    QHash<QString, std::vector<ManagedObject *>> buckets;

    // Takes out the first occurrence and keeps the order of the rest; an object that is not there
    // is ignored. The search is linear in the size of the bucket.
    static void erase(std::vector<ManagedObject *> &v, ManagedObject *o)
    {
        auto it = std::find(v.begin(), v.end(), o);
        if (it != v.end())
            v.erase(it);
    }
    // The string is read in place: a large deletion or its Undo passes every object through here.
    static const QString *stringOf(const QVariant &value)
    {
        // Null for a value of another type, an invalid one included; add() and remove() then do
        // nothing. The pointer reaches into the QVariant and is good only while that is alive and
        // unchanged.
        return value.metaType().id() == QMetaType::QString ? static_cast<const QString *>(value.constData()) : nullptr;
    }
    void add(ManagedObject *o, const QVariant &value)
    {
        if (const QString *s = stringOf(value))
            buckets[*s].push_back(o);
    }
    void remove(ManagedObject *o, const QVariant &value)
    {
        const QString *s = stringOf(value);
        // add() never indexed such a value, so there is nothing to take out.
        if (!s)
            return;
        auto it = buckets.find(*s);
        if (it != buckets.end()) {
            erase(it.value(), o);
            // An empty bucket must go: distinctStringValues() reports the keys of the hash as the
            // values in use.
            if (it.value().empty())
                buckets.erase(it);
        }
    }
};

// A save whose writing runs on another thread (beginSave()).
struct ManagedObjectContext::SaveInProgress
{
    // Not owned, and it may be closed while the writing runs: takeSave() and the destructor look
    // for it among the coordinator's stores before they use it.
    PersistentStore *store = nullptr;
    std::shared_ptr<PersistentStore::PreparedSave> prepared;
    // The sets of changed objects as they were when the save began; the context's own sets may
    // grow while the writing runs.
    ObjectsChange saved;
    QSet<ManagedObject *> objects; // those the save writes or removes
    // For deleted objects, the attributes (a bit each) whose values the file no longer held when
    // the save was prepared.
    QHash<ManagedObject *, quint64> lost;
    // Objects of this save that were changed again after it began; takeSaved() keeps them marked
    // as changed, since the file got their earlier values.
    QSet<ManagedObject *> changedSince;
    // Tells this save from a later one when the writer's queued call arrives late.
    quint64 serial = 0;
    // Taken once the writing is over (takeSave()); announced by waitForSave().
    bool taken = false;
    // Whether the store ended the save successfully; if not, `error` says why and `done` stays
    // empty.
    bool written = false;
    Error error;
    Saved done;
};

// Tells the context that the writing is over, as long as the context is there to be told.
struct ManagedObjectContext::SaveWaker
{
    // Held by the writer while it tests `context` and posts its call, and by the destructor while
    // it clears the pointer, so the context can't go between the test and the call.
    std::mutex lock;
    ManagedObjectContext *context = nullptr;
};

ManagedObjectContext::ManagedObjectContext(QObject *parent) : QObject(parent)
{
    // A root context comes with an undo manager of its own; setUndoManager() can put another in
    // use without deleting this one.
    m_ownedUndoManager = new UndoManager(this);
    m_undoManager = m_ownedUndoManager;
}

// The parent context is not made the QObject parent, so deleting the parent does not delete the
// child. No undo manager is created here: what is done in a child becomes undoable in the parent
// when it is saved there.
ManagedObjectContext::ManagedObjectContext(ManagedObjectContext *parentContext)
    : QObject(nullptr), m_parent(parentContext)
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    if (m_saveWaker) {
        // From here on a writer that finishes finds no context and posts nothing.
        std::lock_guard guard(m_saveWaker->lock);
        m_saveWaker->context = nullptr;
    }
    // A save being written ends first: what it writes was taken from objects that go now.
    if (m_save && !m_save->taken) {
        // The store may have been closed since the save began; its pointer is compared with the
        // open stores before anything is called on it.
        PersistentStoreCoordinator *c = persistentStoreCoordinator();
        if (c && c->persistentStores().contains(m_save->store))
            m_save->store->waitForWriting();
    }
    // The entries hold plain pointers to the readings, so they go before the readings do.
    m_readAhead.clear();
    m_readsAhead.clear(); // stopped and waited for
    // The link to the context is cut on every object before the first is deleted, so that no
    // destructor reaches, through its own object or a neighbour, a context that is being taken
    // apart.
    for (ManagedObject *o : m_allObjects)
        o->m_context = nullptr;
    for (ManagedObject *o : m_allObjects)
        delete o;
    qDeleteAll(m_indexes);
}

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinator *coordinator)
{
    m_coordinator = coordinator;
}

PersistentStoreCoordinator *ManagedObjectContext::persistentStoreCoordinator() const
{
    // Only the root's coordinator counts; a child at any depth asks upwards.
    return m_parent ? m_parent->persistentStoreCoordinator() : m_coordinator.data();
}

ManagedObjectModel *ManagedObjectContext::model() const
{
    if (m_parent)
        return m_parent->model();
    return m_coordinator ? m_coordinator->managedObjectModel() : nullptr;
}

void ManagedObjectContext::setUndoManager(UndoManager *manager) { m_undoManager = manager; }

// Records one undo step. The actions call the context's own methods, which register the opposite
// step in turn. `returning` names an object the step brings back into the context; announceSaved()
// uses it to remove steps that can no longer be carried out.
void ManagedObjectContext::registerUndo(std::function<void()> action, const ManagedObject *returning)
{
    if (!m_undoManager || !m_undoManager->isUndoRegistrationEnabled())
        return;
    // The actions hold plain object pointers. Objects live as long as their context, so testing
    // the context is enough to know that they are still there.
    QPointer<ManagedObjectContext> self(this);
    m_undoManager->registerUndo(
        [self, action = std::move(action)] {
            if (self)
                action();
        },
        returning);
}

// Reads the stores not read yet. It is called at the start of lookups, insertions, fetches and
// saves, so opening a context costs nothing until it is used, and a store added later is read at
// the next call.
void ManagedObjectContext::ensureLoaded() const
{
    // A child gets its objects from its parent. m_loading stops the recursion when the store,
    // while loading, calls methods of this context that come back here.
    if (m_parent || !m_coordinator || m_loading)
        return;
    const auto stores = m_coordinator->persistentStores();
    for (PersistentStore *store : stores) {
        if (m_loadedStores.contains(store))
            continue;
        // Noted before the reading, so a store that fails is not read a second time into a context
        // that already holds part of its objects. The error stays with the store, where
        // storesLoaded() finds it.
        m_loadedStores.insert(store);
        m_loading = true;
        Error error;
        if (!store->loadObjects(const_cast<ManagedObjectContext *>(this), &error)) {
            qWarning() << "ManagedObjectContext: loading the store failed:" << error.description();
            store->m_loadError = error;
        }
        m_loading = false;
    }
}

// A root context whose store could not be read completely holds only part of the file: its
// fetches and saves fail with the load's error, so nothing is decided on, or saved over, the
// missing objects.
static bool storesLoaded(const ManagedObjectContext *context, Error *error)
{
    // A child context passes here: its fetches go through matchObjects() of the parent, which
    // makes this test itself.
    const PersistentStoreCoordinator *c = context->parentContext() ? nullptr : context->persistentStoreCoordinator();
    for (PersistentStore *store : c ? c->persistentStores() : QList<PersistentStore *>()) {
        if (store->loadError()) {
            Error::set(error, store->loadError());
            return false;
        }
    }
    return true;
}

// Makes an object and takes ownership of it. The object is not registered yet, so no lookup finds
// it until registerObject() is called.
ManagedObject *ManagedObjectContext::createObject(const EntityDescription *entity, const ManagedObjectID &id, bool fault)
{
    ManagedObject *o = makeObject(entity, id, fault);
    m_allObjects.push_back(o);
    return o;
}

// Takes ownership of objects made with makeObject(), which leaves the context's lists alone. An
// object that is never handed over here is never deleted by the context.
void ManagedObjectContext::adoptObjects(const std::vector<ManagedObject *> &objects)
{
    m_allObjects.insert(m_allObjects.end(), objects.cbegin(), objects.cend());
}

ManagedObject *ManagedObjectContext::makeObject(const EntityDescription *entity, const ManagedObjectID &id, bool fault) const
{
    // An entity without a class of its own gives no instance; the generic class then serves it.
    ManagedObject *o = entity->createInstance();
    if (!o)
        o = new GenericManagedObject;
    o->m_entity = entity;
    o->m_context = const_cast<ManagedObjectContext *>(this);
    o->m_id = id;
    if (fault) {
        // Storage is made when the fault fires: a child context may hold many untouched faults.
        o->m_flags |= ManagedObject::Fault;
    } else {
        // Both arrays get a slot for each relationship, to-one or to-many, so that a
        // relationship's index can be used directly in either.
        o->m_toOne.assign(size_t(entity->relationships().size()), nullptr);
        o->m_toMany.resize(size_t(entity->relationships().size()));
    }
    return o;
}

// The hash and the Registered flag go together. The key is the object's ID at this moment, so an
// ID may change only between unregisterObject() and a new registerObject(), as takeSaved() does
// it.
void ManagedObjectContext::registerObject(ManagedObject *object)
{
    m_registered.insert(object->m_id, object);
    object->m_flags |= ManagedObject::Registered;
}

void ManagedObjectContext::unregisterObject(ManagedObject *object)
{
    auto it = m_registered.find(object->m_id);
    // Removed only if the ID still leads to this very object; another one registered under the
    // same ID keeps its entry.
    if (it != m_registered.end() && it.value() == object)
        m_registered.erase(it);
    object->m_flags &= ~ManagedObject::Registered;
}

// Puts the object among those that fetches of a root context see, and into the indexes already
// built for its entity. A slot of 0 or more means that it is in the list, so a second call does
// nothing.
void ManagedObjectContext::addToEntityList(ManagedObject *object)
{
    if (m_parent || object->m_slot >= 0)
        return;
    auto &list = m_entityLists[object->m_entity].objects;
    // The slot is the position the object is about to take: 0 in an empty list.
    // removeFromEntityList() relies on it to find the object without searching.
    object->m_slot = int(list.size());
    list.push_back(object);
    for (auto it = m_indexes.begin(); it != m_indexes.end(); ++it)
        if (it.key().first == object->m_entity)
            it.value()->add(object, object->m_values.at(it.key().second));
}

void ManagedObjectContext::reserveForLoading(const EntityDescription *entity, size_t count)
{
    // `count` is the number of objects to come, added to those already held, so that a large load
    // does not rehash and move the lists again and again.
    m_registered.reserve(m_registered.size() + qsizetype(count));
    m_allObjects.reserve(m_allObjects.size() + count);
    if (!m_parent) {
        auto &list = m_entityLists[entity].objects;
        list.reserve(list.size() + count);
    }
}

// Removes in constant time by moving the last object into the gap: from [A, B, C] without A comes
// [C, B], with C now at slot 0. The list therefore has no lasting order, and a fetch that needs
// one must sort.
void ManagedObjectContext::removeFromEntityList(ManagedObject *object)
{
    if (m_parent || object->m_slot < 0)
        return;
    auto &list = m_entityLists[object->m_entity].objects;
    const int slot = object->m_slot;
    ManagedObject *last = list.back();
    list[size_t(slot)] = last;
    last->m_slot = slot;
    list.pop_back();
    // Set after the move, because the object may itself be the last one and has then just been
    // given its old slot again.
    object->m_slot = -1;
    for (auto it = m_indexes.begin(); it != m_indexes.end(); ++it)
        if (it.key().first == object->m_entity)
            it.value()->remove(object, object->m_values.at(it.key().second));
}

// Called with the old value before a change, as indexAdd() is called with the new one after it.
// Objects out of the entity list are skipped in both: addToEntityList() indexes them with whatever
// value they have when they come back.
void ManagedObjectContext::indexRemove(ManagedObject *object, int attributeIndex, const QVariant &oldValue)
{
    if (m_indexes.isEmpty() || object->m_slot < 0)
        return;
    if (ValueIndex *index = m_indexes.value({object->m_entity, attributeIndex}))
        index->remove(object, oldValue);
}

void ManagedObjectContext::indexAdd(ManagedObject *object, int attributeIndex, const QVariant &value)
{
    if (m_indexes.isEmpty() || object->m_slot < 0)
        return;
    if (ValueIndex *index = m_indexes.value({object->m_entity, attributeIndex}))
        index->add(object, value);
}

// Creates an object with a temporary ID and the default values of its entity. Returns null for an
// unknown or abstract entity, so callers must test the result.
ManagedObject *ManagedObjectContext::insertNewObject(const QString &entityName)
{
    ensureLoaded();
    ManagedObjectModel *m = model();
    const EntityDescription *entity = m ? m->entity(entityName) : nullptr;
    if (!entity || entity->isAbstract()) {
        qWarning() << "ManagedObjectContext: cannot insert an object of entity" << entityName;
        return nullptr;
    }
    ManagedObject *o = createObject(entity, ManagedObjectID(entity, QString(), g_nextTemporaryID++, true), false);
    // Defaults are set directly, without undo or notification. They need no changed bits either:
    // validation and saveToParent() go through all attributes of an inserted object.
    for (const auto &a : entity->attributes())
        if (a.defaultValue.isValid())
            o->m_values.set(a.index, ManagedObject::coerce(int(a.type), a.defaultValue));
    registerObject(o);
    m_inserted.insert(o);
    o->m_flags |= ManagedObject::Inserted;
    addToEntityList(o);
    m_pendingSet[0].insert(o);
    schedulePendingChanges();
    // Recorded before awakeFromInsert(), so that changes the hook makes lie above this step on the
    // undo stack and are undone before the object itself goes.
    registerUndo([this, o] { uninsert(o); });
    o->awakeFromInsert();
    return o;
}

// Takes an insertion back. The object keeps its values and stays allocated, so reinsert() can
// bring it back as it was.
void ManagedObjectContext::uninsert(ManagedObject *o)
{
    settleSaveOf(o);
    if (!m_inserted.contains(o)) {
        // The insertion was saved meanwhile: taking it back deletes the row.
        if ((o->m_flags & ManagedObject::Registered) && !m_deleted.contains(o))
            markDeleted(o);
        return;
    }
    m_inserted.remove(o);
    m_updated.remove(o);
    o->m_flags &= ~(ManagedObject::Inserted | ManagedObject::Updated);
    unregisterObject(o);
    removeFromEntityList(o);
    // The pending sets are 0 for inserted, 1 for updated and 2 for deleted. An insertion not
    // announced yet is simply cancelled; one that observers have heard of is announced as a
    // deletion.
    if (!m_pendingSet[0].remove(o))
        m_pendingSet[2].insert(o);
    m_pendingSet[1].remove(o);
    schedulePendingChanges();
    registerUndo([this, o] { reinsert(o); }, o);
}

// Brings back an object that is out of the context, either because its insertion was undone or
// because its deletion was saved. It counts as an insertion, since the store has no row for it.
void ManagedObjectContext::reinsert(ManagedObject *o)
{
    settleSaveOf(o);
    if (o->m_flags & ManagedObject::Registered)
        return;
    if (o->m_lostValues) {
        // Its row went without a value it held in the file: back, it would be written without it.
        // The save that lost the value took every step that brings it back off the undo stacks.
        qWarning() << "ManagedObjectContext: an object whose deletion can't be undone was asked back";
        return;
    }
    registerObject(o);
    m_inserted.insert(o);
    o->m_flags |= ManagedObject::Inserted;
    o->m_flags &= ~ManagedObject::Deleted;
    addToEntityList(o);
    // If its removal has not been announced yet, the two cancel out and observers hear nothing of
    // either.
    if (!m_pendingSet[2].remove(o))
        m_pendingSet[0].insert(o);
    schedulePendingChanges();
    registerUndo([this, o] { uninsert(o); });
}

// Deletes an object by the delete rules: it first unties its relationships, deleting the other
// side where the rule is Cascade, and then marks the object itself. A null, foreign, unregistered
// or already deleted object is ignored.
void ManagedObjectContext::deleteObject(ManagedObject *object)
{
    if (!object || object->m_context != this || object->isDeleted() || !(object->m_flags & ManagedObject::Registered))
        return;
    // The relationships must be in memory: a fault's arrays have no slots to walk.
    fireFault(object);
    const auto &rels = object->m_entity->relationships();
    // Mark first, so that cascades that come back here stop.
    object->m_flags |= ManagedObject::Deleted;
    for (const auto &r : rels) {
        if (r.toMany) {
            // A copy, because setToOne() on a member takes that member out of the very set being
            // walked.
            const ManagedObjectList members(object->m_toMany[size_t(r.index)].cbegin(),
                                            object->m_toMany[size_t(r.index)].cend());
            for (ManagedObject *m : members) {
                // The member's to-one side is cleared rather than the set, so inverse, undo and
                // notifications all come from setToOne().
                setToOne(m, r.inverseIndex, nullptr);
                if (r.deleteRule == DeleteRule::Cascade)
                    deleteObject(m);
            }
        } else if (ManagedObject *target = object->m_toOne[size_t(r.index)]) {
            setToOne(object, r.index, nullptr);
            if (r.deleteRule == DeleteRule::Cascade)
                deleteObject(target);
        }
    }
    // Only a guard against cascades so far. markDeleted() sets the flag again, or leaves it off
    // for an object never saved, which is merely uninserted.
    object->m_flags &= ~ManagedObject::Deleted;
    // Comes after the relationships were untied. Undo runs backwards, so the object is back before
    // its relationships are restored; setToOne() would refuse a target that is still deleted.
    markDeleted(object);
}

// Marks one object deleted without touching its relationships. deleteObject() has untied them
// before, and a redo that comes here has steps of its own for them.
void ManagedObjectContext::markDeleted(ManagedObject *o)
{
    settleSaveOf(o);
    if (m_inserted.contains(o)) {
        uninsert(o);
        return;
    }
    m_deleted.insert(o);
    // The changed bits stay set while the object leaves the updated set; undelete() reads them to
    // learn whether it had unsaved changes.
    m_updated.remove(o);
    o->m_flags |= ManagedObject::Deleted;
    o->m_flags &= ~ManagedObject::Updated;
    removeFromEntityList(o);
    m_pendingSet[1].remove(o);
    m_pendingSet[2].insert(o);
    schedulePendingChanges();
    registerUndo([this, o] { undelete(o); }, o);
    // Its large values not read yet go with its row when the deletion is saved: they are read
    // ahead, from the next turn of the event loop on.
    if (!m_parent && o->m_unloaded && !o->m_id.isTemporaryID()) {
        // Only the first object of a batch posts the call. Those deleted before it runs join the
        // same list, so a large deletion is read in one go.
        if (m_toReadAhead.empty())
            QMetaObject::invokeMethod(this, &ManagedObjectContext::startReadingDeletedValues, Qt::QueuedConnection);
        m_toReadAhead.push_back(o);
    }
}

void ManagedObjectContext::undelete(ManagedObject *o)
{
    settleSaveOf(o);
    if (m_deleted.contains(o)) {
        // The row is still in the file, so values not read yet can go on being loaded when needed;
        // what was read ahead is dropped unused.
        takeValuesReadAhead(o, false);
        m_deleted.remove(o);
        o->m_flags &= ~ManagedObject::Deleted;
        if (o->m_changedAttributes || o->m_changedRelationships) {
            o->m_flags |= ManagedObject::Updated;
            m_updated.insert(o);
        }
        addToEntityList(o);
        if (!m_pendingSet[2].remove(o))
            m_pendingSet[0].insert(o);
        schedulePendingChanges();
        registerUndo([this, o] { markDeleted(o); });
        return;
    }
    // The deletion was saved: the object comes back as an insertion with its old ID.
    reinsert(o);
}

void ManagedObjectContext::markUpdated(ManagedObject *o)
{
    // Stands before the early returns because an inserted object that is being written is no
    // update and yet its change must be noted. Null is no member of the save and passes.
    noteChangeWhileSaving(o);
    // An object out of the context (its insertion undone, its deletion saved) has no row of its
    // own to update: what undo or redo writes to it stays in it, and comes into the store with it
    // when they bring it back. (Setters leave such objects alone.)
    if (!o || (o->m_flags & (ManagedObject::Inserted | ManagedObject::Deleted)) || !(o->m_flags & ManagedObject::Registered))
        return;
    if (!(o->m_flags & ManagedObject::Updated)) {
        o->m_flags |= ManagedObject::Updated;
        m_updated.insert(o);
    }
    // An object about to be announced as inserted is not announced as updated too.
    if (!m_pendingSet[0].contains(o))
        m_pendingSet[1].insert(o);
    schedulePendingChanges();
}

// Sets one attribute and does everything that goes with it: index, changed bit, undo and
// notification. The value is stored as given, so it should already have the attribute's stored
// type.
void ManagedObjectContext::setAttribute(ManagedObject *o, int index, const QVariant &value)
{
    fireFault(o);
    // The old value must be the real one before it is recorded; otherwise undo would put "absent"
    // in place of a large value that was merely not read yet.
    o->loadLazyIfNeeded(index);
    const QVariant old = o->m_values.at(index);
    // The types are compared as well, because QVariant may call values of different numeric types
    // equal; a change of type is stored.
    if (old.metaType() == value.metaType() && old == value)
        return;
    if (!old.isValid() && !value.isValid())
        return;
    // Must use the old value, since the index finds the object by its string. Left out, the object
    // would stay in the old bucket and turn up in fetches for a value it no longer has.
    indexRemove(o, index, old);
    o->m_values.set(index, value);
    indexAdd(o, index, value);
    o->m_changedAttributes |= bit(index);
    markUpdated(o);
    // Recorded before the notification, so that further changes made by observers are later steps
    // and are undone first.
    registerUndo([this, o, index, old] { setAttribute(o, index, old); });
    notifyKey(o, o->m_entity->attributes().at(index).name, old, value);
}

// Sets a to-one relationship and moves the object between the inverse to-many sets of the old and
// the new target. It is the single place where the two sides are changed together; an index of a
// to-many relationship is ignored.
void ManagedObjectContext::setToOne(ManagedObject *o, int index, ManagedObject *target)
{
    fireFault(o);
    const RelationshipDescription &rel = o->m_entity->relationships().at(index);
    if (rel.toMany)
        return;
    if (!(o->m_flags & ManagedObject::Registered)) {
        // The other side would hold an object that is not in the context.
        qWarning() << "ManagedObjectContext: cannot relate" << o->m_entity->name() << rel.name << "of an object not in the context";
        return;
    }
    if (target && (target->m_context != this || !target->m_entity->isKindOfEntity(rel.destination))) {
        qWarning() << "ManagedObjectContext: cannot relate" << o->m_entity->name() << rel.name << "to"
                   << target->m_entity->name() << "of another context or entity";
        return;
    }
    if (target && (target->isDeleted() || !(target->m_flags & ManagedObject::Registered))) {
        // A relationship to a deleted object would dangle once saved.
        qWarning() << "ManagedObjectContext: cannot relate" << o->m_entity->name() << rel.name << "to a deleted object";
        return;
    }
    ManagedObject *old = o->m_toOne[size_t(index)];
    if (old == target)
        return;
    const int inv = rel.inverseIndex;
    if (old) {
        // A fault has no to-many storage yet, so it must be filled before its set is touched.
        fireFault(old);
        old->m_toMany[size_t(inv)].remove(o);
    }
    if (target) {
        fireFault(target);
        target->m_toMany[size_t(inv)].insert(o);
    }
    o->m_toOne[size_t(index)] = target;
    o->m_changedRelationships |= bit(index);
    // Both targets are announced as updated too, though only `o` gets a changed bit: the
    // relationship is saved from its to-one side. Null targets are ignored by markUpdated().
    markUpdated(o);
    markUpdated(old);
    markUpdated(target);
    // One step is enough for undo, since setting the old target again also repairs both inverse
    // sets.
    registerUndo([this, o, index, old] { setToOne(o, index, old); });
    // Sent only now that both sides agree, so an observer never sees a target without its member.
    notifyKey(o, rel.name, QVariant::fromValue(old), QVariant::fromValue(target));
    const QString &inverseName = rel.destination->relationships().at(inv).name;
    // The to-many side is announced without old and new values; an observer who needs the members
    // reads them from the object.
    if (old)
        notifyKey(old, inverseName, {}, {});
    if (target)
        notifyKey(target, inverseName, {}, {});
}

// Tells of one changed key: first the object's own hook, then the context's observers, then those
// of the single object. Keys that depend on it follow as signals only; didChangeValue() is called
// for the stored key alone.
void ManagedObjectContext::notifyKey(ManagedObject *o, const QString &key, const QVariant &oldValue,
                                     const QVariant &newValue)
{
    o->didChangeValue(key, oldValue, newValue);
    emit objectValueChanged(o, key);
    if (o->m_notifier)
        emit o->m_notifier->valueChanged(key);
    for (const QString &dependent : o->m_entity->keysAffectedBy(key)) {
        emit objectValueChanged(o, dependent);
        // The notifier is looked up anew for each dependent key, since a slot called just before
        // may have created it.
        if (o->m_notifier)
            emit o->m_notifier->valueChanged(dependent);
    }
}

// However many changes are made in one turn of the event loop, one call is posted and one
// objectsDidChange results.
void ManagedObjectContext::schedulePendingChanges()
{
    if (m_pendingScheduled)
        return;
    m_pendingScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the processing, so that changes made by observers of objectsDidChange
        // post a new call instead of being forgotten.
        m_pendingScheduled = false;
        processPendingChanges();
    }, Qt::QueuedConnection);
}

void ManagedObjectContext::processPendingChanges()
{
    // A direct call may already have sent everything; the posted one then finds nothing and stays
    // silent.
    if (m_pendingSet[0].isEmpty() && m_pendingSet[1].isEmpty() && m_pendingSet[2].isEmpty())
        return;
    ObjectsChange change;
    change.inserted = ManagedObjectList(m_pendingSet[0].cbegin(), m_pendingSet[0].cend());
    change.updated = ManagedObjectList(m_pendingSet[1].cbegin(), m_pendingSet[1].cend());
    change.deleted = ManagedObjectList(m_pendingSet[2].cbegin(), m_pendingSet[2].cend());
    // Emptied before the signal, because observers may change objects and fill the sets again.
    for (auto &s : m_pendingSet)
        s.clear();
    emit objectsDidChange(change);
}

// ---- Faults and lazy values ----

ManagedObject *ManagedObjectContext::objectForIDIncludingRetired(const ManagedObjectID &id) const
{
    ensureLoaded();
    if (ManagedObject *o = m_registered.value(id))
        return o;
    // Retired IDs are those objects had before a save gave them another, mostly temporary ones. A
    // child context or an older reference may still ask by such an ID.
    return m_retired.value(id);
}

ManagedObject *ManagedObjectContext::parentObjectFor(const ManagedObject *object) const
{
    if (!m_parent)
        return nullptr;
    // The child's object may still carry the temporary ID its counterpart had before the parent
    // was saved, hence the search among retired IDs first. If that fails, objectWithID() lets the
    // parent ask its own parent.
    ManagedObject *p = m_parent->objectForIDIncludingRetired(object->m_id);
    if (!p)
        p = m_parent->objectWithID(object->m_id);
    return p;
}

// Gives this context's counterpart of an object of another context, matched by ID. A missing one
// is made as an empty fault, without undo or change notice, as nothing was changed.
ManagedObject *ManagedObjectContext::localObjectFor(const ManagedObject *foreign)
{
    if (!foreign)
        return nullptr;
    if (ManagedObject *o = m_registered.value(foreign->m_id))
        return o;
    ManagedObject *o = createObject(foreign->m_entity, foreign->m_id, true);
    registerObject(o);
    return o;
}

// Fills a fault of a child context from the parent's object. It is const because reading a value
// can cause it, though it creates objects in this context.
void ManagedObjectContext::fireFault(ManagedObject *o) const
{
    if (!o || !(o->m_flags & ManagedObject::Fault))
        return;
    // Cleared first, so that whatever reads the object while it is being filled, awakeFromFetch()
    // included, does not start again.
    o->m_flags &= ~ManagedObject::Fault;
    auto *self = const_cast<ManagedObjectContext *>(this);
    const EntityDescription *entity = o->m_entity;
    o->m_values.clear();
    o->m_toOne.assign(size_t(entity->relationships().size()), nullptr);
    o->m_toMany.resize(size_t(entity->relationships().size()));
    ManagedObject *p = parentObjectFor(o);
    if (!p) {
        if (m_parent)
            qWarning() << "ManagedObjectContext: the object" << o->m_id.uriString() << "no longer exists";
        return;
    }
    // In a chain of contexts the parent's object can itself be a fault and must be filled before
    // it is copied.
    m_parent->fireFault(p);
    o->m_values = p->m_values;
    // Large values the parent has not read stay unread here; loadLazy() later gets them through
    // the parent.
    o->m_unloaded = p->m_unloaded;
    const auto &rels = o->m_entity->relationships();
    for (const auto &r : rels) {
        if (r.toMany) {
            QSet<ManagedObject *> members;
            // Related objects become faults in turn, so one access copies a single object and not
            // the whole graph around it.
            for (ManagedObject *m : p->m_toMany[size_t(r.index)])
                members.insert(self->localObjectFor(m));
            o->m_toMany[size_t(r.index)] = members;
        } else {
            o->m_toOne[size_t(r.index)] = self->localObjectFor(p->m_toOne[size_t(r.index)]);
        }
    }
    // Called last, when the hook can read values and relationships alike.
    o->awakeFromFetch();
}

void ManagedObjectContext::willAccess(const ManagedObject *object, int attributeIndex) const
{
    // A negative index asks for the object only, without reading a large value.
    fireFault(const_cast<ManagedObject *>(object));
    if (attributeIndex >= 0)
        object->loadLazyIfNeeded(attributeIndex);
}

// Loads one large value on its first access: from the parent's object in a child, from the file in
// a root. Reading must not fail loudly, so a failure is logged and the value is absent this time.
void ManagedObjectContext::loadLazy(const ManagedObject *object, int attributeIndex) const
{
    auto *o = const_cast<ManagedObject *>(object);
    const quint64 b = bit(attributeIndex);
    if (!(o->m_unloaded & b))
        return;
    o->m_unloaded &= ~b;
    if (m_parent) {
        if (ManagedObject *p = parentObjectFor(o))
            o->m_values.set(attributeIndex, p->storedAttributeValueAt(attributeIndex));
        return;
    }
    Error error;
    if (!readLazy(o, attributeIndex, &error))
        qWarning() << "ManagedObjectContext: reading" << o->m_entity->attributes().at(attributeIndex).name
                   << "failed:" << error.description();
}

// Reads one large value from the file of the object's store. Returns false only when the read
// failed; the value then counts as unread again. Without a store there is nothing to read, and the
// value simply stays absent.
bool ManagedObjectContext::readLazy(ManagedObject *o, int attributeIndex, Error *error) const
{
    const quint64 b = bit(attributeIndex);
    PersistentStoreCoordinator *c = persistentStoreCoordinator();
    PersistentStore *store = c ? c->persistentStoreForIdentifier(o->m_id.storeIdentifier()) : nullptr;
    o->m_unloaded &= ~b;
    if (!store)
        return true;
    Error e;
    const QVariant v = store->loadLazyValue(o, attributeIndex, &e);
    if (e) {
        o->m_unloaded |= b; // try again next time
        Error::set(error, e);
        return false;
    }
    o->m_values.set(attributeIndex, v);
    return true;
}

// ---- Lookup ----

ManagedObject *ManagedObjectContext::objectRegisteredForID(const ManagedObjectID &id) const
{
    // Loading comes first, else an object of the file would seem unknown. Retired IDs are not
    // searched and a child does not ask its parent, so null means only that the ID is not
    // registered here.
    ensureLoaded();
    return m_registered.value(id);
}

// Finds an object by its present or a former ID, or in a child takes it over from the parent as a
// fault. The result may be deleted: existingObjectWithID() is the one that tests for that.
ManagedObject *ManagedObjectContext::objectWithID(const ManagedObjectID &id)
{
    if (id.isNull())
        return nullptr;
    if (ManagedObject *o = objectForIDIncludingRetired(id))
        return o;
    if (!m_parent)
        return nullptr;
    ManagedObject *p = m_parent->objectWithID(id);
    if (!p || p->isDeleted())
        return nullptr;
    return localObjectFor(p);
}

ManagedObject *ManagedObjectContext::existingObjectWithID(const ManagedObjectID &id, Error *error)
{
    ManagedObject *o = objectWithID(id);
    if (o)
        fireFault(o);
    // A deleted object is still found by its ID until the deletion is saved, and a retired ID may
    // lead to one that has left the context; neither counts as existing.
    if (!o || o->isDeleted() || !(o->m_flags & ManagedObject::Registered)) {
        Error::set(error, Error(ErrorDomain, PersistentStoreCoordinator::ManagedObjectReferentialIntegrityError,
                                QStringLiteral("The object %1 does not exist.").arg(id.uriString())));
        return nullptr;
    }
    return o;
}

// Whether the root context's store has lost what was saved through it (its file went back to
// older contents): every object then has what the file lacks.
static bool storeLostSavedChanges(const ManagedObjectContext *context)
{
    const PersistentStoreCoordinator *c = context->parentContext() ? nullptr : context->persistentStoreCoordinator();
    for (PersistentStore *store : c ? c->persistentStores() : QList<PersistentStore *>())
        if (store->lostSavedChanges())
            return true;
    return false;
}

bool ManagedObjectContext::hasChanges() const
{
    // A store that lost its saved contents counts as changed even when no object does; otherwise
    // save() would return early and the file would stay behind.
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty() || storeLostSavedChanges(this);
}

ManagedObjectList ManagedObjectContext::insertedObjects() const { return ManagedObjectList(m_inserted.cbegin(), m_inserted.cend()); }
ManagedObjectList ManagedObjectContext::updatedObjects() const { return ManagedObjectList(m_updated.cbegin(), m_updated.cend()); }
ManagedObjectList ManagedObjectContext::deletedObjects() const { return ManagedObjectList(m_deleted.cbegin(), m_deleted.cend()); }

// ---- Fetching ----

const std::vector<ManagedObject *> *ManagedObjectContext::indexLookup(const EntityDescription *entity,
                                                                      const QString &key, const QVariant &value)
{
    const AttributeDescription *attr = entity->attribute(key);
    // Null means that no index can answer and the caller must look at all objects. That differs
    // from an empty bucket, which says that no object has the value.
    if (!attr || attr->type != AttributeType::String || value.metaType().id() != QMetaType::QString)
        return nullptr;
    // A reference into the hash, so the index made below is kept for the next lookup.
    ValueIndex *&index = m_indexes[{entity, attr->index}];
    if (!index) {
        index = new ValueIndex;
        for (ManagedObject *o : m_entityLists[entity].objects)
            index->add(o, o->m_values.at(attr->index));
    }
    static const std::vector<ManagedObject *> empty;
    auto it = index->buckets.constFind(value.toString());
    // Points into the index and is good only until an object enters or leaves that bucket.
    return it == index->buckets.constEnd() ? &empty : &it.value();
}

std::optional<QStringList> ManagedObjectContextPrivateAccess::distinctStringValues(ManagedObjectContext *context,
                                                                                const QString &entityName,
                                                                                const QString &key)
{
    // No answer (nullopt) means that the caller has to find the values another way; an empty list
    // means there are none. A child has no entity lists to build an index from.
    if (!context || context->m_parent)
        return std::nullopt;
    context->ensureLoaded();
    ManagedObjectModel *m = context->model();
    const EntityDescription *entity = m ? m->entity(entityName) : nullptr;
    if (!entity || !storesLoaded(context, nullptr))
        return std::nullopt;
    QVarLengthArray<const EntityDescription *, 4> entities{entity};
    // The list grows while it is walked, so subentities of subentities are reached too. Access is
    // by position because appending may move the elements.
    for (int i = 0; i < entities.size(); ++i)
        for (const EntityDescription *sub : entities.at(i)->subentities())
            entities.append(sub);
    QSet<QString> values;
    for (const EntityDescription *e : entities) {
        const AttributeDescription *attr = e->attribute(key);
        if (!attr || attr->type != AttributeType::String)
            return std::nullopt;
        // The result of looking up an empty string is not used.
        context->indexLookup(e, key, QString()); // builds the index on first use
        const ManagedObjectContext::ValueIndex *index = context->m_indexes.value({e, attr->index});
        if (!index)
            return std::nullopt;
        for (auto it = index->buckets.cbegin(); it != index->buckets.cend(); ++it)
            values.insert(it.key());
    }
    // In no particular order, as the values come from a set.
    return QStringList(values.cbegin(), values.cend());
}

// Gathers the objects of a root context that may match, as few as the predicate allows. If one
// conjunct chose them completely it is returned in `covered`, so matchObjects() need not test it
// again. Otherwise the candidates are a superset and the whole predicate still applies.
bool ManagedObjectContext::collectCandidates(const FetchRequest &request, const EntityDescription *entity,
                                             std::vector<ManagedObject *> *out, QPair<QString, QVariant> *covered,
                                             Error *)
{
    QVarLengthArray<const EntityDescription *, 4> entities{entity};
    if (request.includesSubentities) {
        for (int i = 0; i < entities.size(); ++i)
            for (const EntityDescription *sub : entities.at(i)->subentities())
                entities.append(sub);
    }
    const auto conjuncts = request.predicate.equalityConjuncts();
    // "relationship == object": the object's inverse set holds exactly the candidates.
    for (const auto &c : conjuncts) {
        const RelationshipDescription *r = entity->relationship(c.first);
        if (!r || r->toMany || c.second.metaType() != QMetaType::fromType<ManagedObject *>())
            continue;
        ManagedObject *target = c.second.value<ManagedObject *>();
        // "No object" has no inverse set to read; the search goes on by index or through the whole
        // list, and the predicate does the test.
        if (!target)
            break;
        // The predicate may hold an object of another context; its ID leads to the one here.
        ManagedObject *local = objectForIDIncludingRetired(target->m_id);
        // No object can point at an unknown or deleted target, so the answer is complete with no
        // candidates at all.
        if (!local || local->isDeleted())
            return true;
        const QSet<ManagedObject *> &inverse = local->m_toMany[size_t(r->inverseIndex)];
        out->reserve(out->size() + size_t(inverse.size()));
        // The inverse set may hold objects of entities that were not asked for. A negative slot
        // marks an object that is out of the entity list and must not be found.
        for (ManagedObject *m : inverse)
            if (entities.contains(m->m_entity) && m->m_slot >= 0)
                out->push_back(m);
        *covered = c;
        return true;
    }
    for (const EntityDescription *e : entities) {
        // The most selective indexed equality gives the candidates.
        const std::vector<ManagedObject *> *source = nullptr;
        for (const auto &c : conjuncts) {
            const std::vector<ManagedObject *> *bucket = indexLookup(e, c.first, c.second);
            // With buckets of 500 and 1 for two conditions, the bucket of 1 is taken and the
            // predicate checks a single object. An empty bucket wins as well: nothing can match.
            if (bucket && (!source || bucket->size() < source->size()))
                source = bucket;
        }
        if (!source)
            source = &m_entityLists[e].objects;
        out->insert(out->end(), source->begin(), source->end());
    }
    return true;
}

// Finds the objects that match a request, then sorts and limits them. A root tests candidates from
// its lists; a child takes the parent's matches and corrects them by its own unsaved changes.
bool ManagedObjectContext::matchObjects(const FetchRequest &request, std::vector<ManagedObject *> *out, Error *error)
{
    ensureLoaded();
    if (!storesLoaded(this, error))
        return false;
    ManagedObjectModel *m = model();
    const EntityDescription *entity = m ? m->entity(request.entityName) : nullptr;
    if (!entity) {
        Error::set(error, Error(ErrorDomain, PersistentStoreCoordinator::PersistentStoreOperationError,
                                QStringLiteral("No entity named %1.").arg(request.entityName)));
        return false;
    }
    if (!request.predicate.validate(entity, error))
        return false;
    for (const SortDescriptor &s : request.sortDescriptors) {
        if (!Predicate::validateKeyPath(entity, s.key, error))
            return false;
    }
    if (m_parent) {
        FetchRequest parentRequest = request;
        // The limit may be applied only after the child's changes are counted: of 10 objects from
        // the parent the child may have deleted 2, and 8 would remain although more match. Sorting
        // follows at the end for the same reason.
        parentRequest.fetchLimit = 0;
        parentRequest.sortDescriptors.clear();
        std::vector<ManagedObject *> parentObjects;
        if (!m_parent->matchObjects(parentRequest, &parentObjects, error))
            return false;
        QSet<ManagedObject *> seen;
        for (ManagedObject *p : parentObjects) {
            ManagedObject *local = localObjectFor(p);
            if (local->isDeleted() || !(local->m_flags & ManagedObject::Registered))
                continue;
            // The parent judged it by values the child has since changed.
            if (!local->isFault() && (local->m_changedAttributes || local->m_changedRelationships))
                continue; // evaluated below with its own values
            if (!seen.contains(local)) {
                seen.insert(local);
                out->push_back(local);
            }
        }
        Predicate::StoredValueKeys keys;
        auto consider = [&](ManagedObject *o) {
            if (seen.contains(o) || o->isDeleted() || o->isFault())
                return;
            if (request.includesSubentities ? !o->m_entity->isKindOfEntity(entity) : o->m_entity != entity)
                return;
            // Objects unchanged here were already judged by the parent; only inserted or changed
            // ones can add to its answer.
            if (!(o->m_changedAttributes || o->m_changedRelationships || o->isInserted()))
                return;
            if (request.comparesStoredValues ? request.predicate.evaluateStoredValues(o, &keys)
                                             : request.predicate.evaluate(o)) {
                seen.insert(o);
                out->push_back(o);
            }
        };
        for (ManagedObject *o : m_inserted)
            consider(o);
        for (ManagedObject *o : m_updated)
            consider(o);
    } else {
        std::vector<ManagedObject *> candidates;
        QPair<QString, QVariant> covered;
        if (!collectCandidates(request, entity, &candidates, &covered, error))
            return false;
        // Every candidate passes the relationship test that chose them; only the rest is tested.
        const Predicate predicate = covered.first.isNull()
            ? request.predicate
            : request.predicate.removingEqualityConjunct(covered.first, covered.second);
        // The one condition was met by the choice of candidates, or there was none, so they are
        // the result as they stand.
        if (predicate.isNull()) {
            *out = std::move(candidates);
        } else {
            // Only a starting size; the vector grows if more than a quarter match.
            out->reserve(candidates.size() / 4);
            if (request.comparesStoredValues) {
                Predicate::StoredValueKeys keys;
                for (ManagedObject *o : candidates)
                    if (predicate.evaluateStoredValues(o, &keys))
                        out->push_back(o);
            } else {
                for (ManagedObject *o : candidates)
                    if (predicate.evaluate(o))
                        out->push_back(o);
            }
        }
    }
    sortAndLimit(out, request.sortDescriptors, request.fetchLimit);
    return true;
}

void ManagedObjectContext::sortAndLimit(std::vector<ManagedObject *> *objects, const SortDescriptors &sort, int limit) const
{
    zmSortObjects(objects, sort, limit);
}

ManagedObjectList ManagedObjectContext::executeFetchRequest(const FetchRequest &request, Error *error)
{
    std::vector<ManagedObject *> objects;
    if (!matchObjects(request, &objects, error))
        return {};
    // In a child the results may be faults and are filled here. An empty list is returned both for
    // no match and for a failure; only `error` tells them apart.
    for (ManagedObject *o : objects)
        fireFault(o);
    return ManagedObjectList(objects.begin(), objects.end());
}

// Counts like the fetch would, fetchLimit included, so the count never exceeds a limit that is
// set. Returns -1 when the request fails. Sorting can't change the number and is left out.
qsizetype ManagedObjectContext::countForFetchRequest(const FetchRequest &request, Error *error)
{
    FetchRequest r = request;
    r.sortDescriptors.clear();
    std::vector<ManagedObject *> objects;
    if (!matchObjects(r, &objects, error))
        return -1;
    return qsizetype(objects.size());
}

// Computes aggregates over all matching objects and gives them as one row, a key per expression.
// Limit and sort order of the request are ignored.
QList<QVariantMap> ManagedObjectContext::executeDictionaryFetchRequest(const FetchRequest &request, Error *error)
{
    FetchRequest r = request;
    r.sortDescriptors.clear();
    r.fetchLimit = 0;
    std::vector<ManagedObject *> objects;
    if (!matchObjects(r, &objects, error))
        return {};
    QVariantMap row;
    for (const ExpressionDescription &d : request.propertiesToFetch) {
        QVariant result;
        double sum = 0;
        qint64 count = 0;
        for (ManagedObject *o : objects) {
            const QVariant v = o->valueForKeyPath(d.keyPath);
            // Absent values take no part: for 2, absent and 4 the count is 2, the sum 6 and the
            // average 3.
            if (!v.isValid())
                continue;
            ++count;
            sum += v.toDouble();
            if (d.function == QLatin1String("max:")) {
                if (!result.isValid() || zmCompareValues(v, result) > 0)
                    result = v;
            } else if (d.function == QLatin1String("min:")) {
                if (!result.isValid() || zmCompareValues(v, result) < 0)
                    result = v;
            }
        }
        if (d.function == QLatin1String("sum:"))
            result = sum;
        else if (d.function == QLatin1String("count:"))
            result = count;
        else if (d.function == QLatin1String("average:"))
            result = count ? QVariant(sum / double(count)) : QVariant();
        else if (d.function != QLatin1String("max:") && d.function != QLatin1String("min:")) {
            Error::set(error, Error(ErrorDomain, PersistentStoreCoordinator::PersistentStoreOperationError,
                                    QStringLiteral("Unsupported function %1").arg(d.function)));
            return {};
        }
        // The maximum, minimum or average of no values is left out of the row, while sum and count
        // give 0.
        if (result.isValid())
            row.insert(d.name, result);
    }
    QList<QVariantMap> rows;
    // Without a matching object there is no row at all, not a row of zeros.
    if (!objects.empty())
        rows << row;
    return rows;
}

// ---- Saving ----

bool ManagedObjectContext::validateChanges(Error *error)
{
    // Copied lists, since writing a corrected value below goes through the setters and changes the
    // sets.
    const ManagedObjectList objects = insertedObjects() + updatedObjects();
    Error e;
    for (ManagedObject *o : objects) {
        const auto &attrs = o->m_entity->attributes();
        const bool inserted = o->isInserted();
        for (int i = 0; i < attrs.size(); ++i) {
            // An updated object is checked only where it changed, an inserted one in full.
            if (!inserted && !(o->m_changedAttributes & bit(i)))
                continue;
            // Not read means not changed here; checking it would read the large value from the
            // file for nothing.
            if (o->m_unloaded & bit(i))
                continue;
            QVariant v = o->storedAttributeValueAt(i); // a value still being made is waited for
            // A copy that validation left alone is the same bytes as before (a changed value,
            // even one equal to the old, is a new one): only another is compared as a value.
            alignas(QVariant) std::array<unsigned char, sizeof(QVariant)> untouched;
            // Taken before the hook sees the value. Identical bytes afterwards prove that nothing
            // was replaced, which spares comparing large contents.
            std::memcpy(untouched.data(), static_cast<const void *>(&v), sizeof(QVariant));
            if (!o->validateValue(attrs.at(i).name, &v, &e)) {
                if (e.isNull())
                    e = Error(ErrorDomain, PersistentStoreCoordinator::ValidationError,
                              QStringLiteral("The value of %1 of %2 is not valid.").arg(attrs.at(i).name, o->m_entity->name()));
                Error::set(error, e);
                return false;
            }
            // A hook may fill in an error and still accept the value; the answer counts, and the
            // error must not be blamed on the next attribute.
            if (!e.isNull())
                e = Error();
            if (std::memcmp(untouched.data(), static_cast<const void *>(&v), sizeof(QVariant)) == 0)
                continue;
            // Fetched again, because the hook may itself have changed the object.
            const QVariant &before = o->storedAttributeValueAt(i);
            // A corrected value is written like a change by the user, with undo and notification,
            // and so ends up in the same save.
            if (!(v.metaType() == before.metaType() && v == before))
                o->writeAttribute(i, v);
        }
    }
    return true;
}

// Brings what is still unread of a deleted object into memory. False means that a value may yet be
// readable and the save should stop; values the file has definitely lost are reported in `gone`
// instead.
bool ManagedObjectContext::readUnloadedValues(ManagedObject *o, quint64 *gone, Error *error)
{
    takeValuesReadAhead(o, true);
    for (const auto &a : o->m_entity->attributes()) {
        if (!(o->m_unloaded & bit(a.index)))
            continue;
        Error e;
        if (readLazy(o, a.index, &e))
            continue;
        // The file holds the value no more (its row removed by another program) or holds it
        // damaged: no save can bring it back. Anything else (the disk refused the read, the file
        // is locked) may go otherwise next time.
        const bool heldNoMore = e.is(PersistentStoreCoordinator::ErrorDomain, PersistentStoreCoordinator::PersistentStoreOperationError)
                                || e.domain() == TransformableValue::ErrorDomain;
        if (!heldNoMore) {
            Error::set(error, e);
            return false;
        }
        qWarning() << "ManagedObjectContext: a deleted object's" << a.name << "is no longer in the file:" << e.description();
        *gone |= bit(a.index);
    }
    return true;
}

void ManagedObjectContext::startReadingDeletedValues()
{
    std::vector<ManagedObject *> deleted;
    // The list is emptied at once, so the next deletion posts a call of its own.
    deleted.swap(m_toReadAhead);
    PersistentStoreCoordinator *c = persistentStoreCoordinator();
    PersistentStore *store = c ? c->persistentStores().value(0) : nullptr;
    if (!store) {
        if (!isReadingDeletedValues())
            emit deletedValuesRead();
        return;
    }
    std::vector<ValuesReadAhead::Request> requests;
    std::vector<QPair<ManagedObject *, int>> owners;
    for (ManagedObject *o : deleted) {
        // Still deleted, of this store, and its value still unread (and not read ahead already).
        if (!m_deleted.contains(o) || o->m_id.storeIdentifier() != store->identifier())
            continue;
        for (const auto &a : o->m_entity->attributes()) {
            // Only binary values are read ahead. Unread values of other kinds are left to
            // readUnloadedValues() when the deletion is saved.
            if (!(o->m_unloaded & bit(a.index)) || a.type != AttributeType::Binary || m_readAhead.contains({o, a.index}))
                continue;
            requests.push_back({o->m_entity, a.name, o->m_id.referenceNumber()});
            // Runs parallel to `requests`: the position in one is the position in the other, and
            // later the index under which the reading hands out the value.
            owners.push_back({o, a.index});
        }
    }
    dropIdleReadsAhead();
    if (requests.empty()) {
        // Nothing to read (the deletion saved or undone meanwhile): a save that waits goes on.
        if (!isReadingDeletedValues())
            emit deletedValuesRead();
        return;
    }
    auto reading = std::make_shared<ValuesReadAhead>(store, std::move(requests), [this] {
        // Queued to this context's thread, so even a reading that ends at once reports only after
        // it was entered below. The signal goes out when no other reading is still awaited.
        QMetaObject::invokeMethod(this, [this] {
            if (!isReadingDeletedValues())
                emit deletedValuesRead();
        }, Qt::QueuedConnection);
    });
    // Maps object and attribute to the reading and the position in it. The pointer is plain;
    // m_readsAhead owns the reading.
    for (size_t i = 0; i < owners.size(); ++i)
        m_readAhead.insert(owners[i], {reading.get(), i});
    m_readsAhead.push_back(std::move(reading));
}

// Moves the values read ahead for an object into it, or with `use` false throws them away. The
// entries are removed either way, after which dropIdleReadsAhead() can let go of readings nobody
// awaits.
void ManagedObjectContext::takeValuesReadAhead(ManagedObject *o, bool use)
{
    if (m_readAhead.isEmpty())
        return;
    PersistentStoreCoordinator *c = persistentStoreCoordinator();
    const PersistentStore *store = c ? c->persistentStoreForIdentifier(o->m_id.storeIdentifier()) : nullptr;
    for (const auto &a : o->m_entity->attributes()) {
        const auto it = m_readAhead.constFind({o, a.index});
        if (it == m_readAhead.constEnd())
            continue;
        ValuesReadAhead *reading = it.value().first;
        const size_t index = it.value().second;
        m_readAhead.erase(it);
        // Read from the file the store is on (not one it has left since), for a value still unread.
        if (!use || !store || store->fileIdentity() != reading->fileIdentity() || !(o->m_unloaded & bit(a.index))) {
            // Asked first, so that throwing a value away does not have to deal with a reading
            // still under way.
            if (reading->isFinished())
                reading->take(index); // frees it
            continue;
        }
        // If the reading has no value to give, the unread bit stays set and readUnloadedValues()
        // reads the file itself.
        if (std::optional<QByteArray> value = reading->take(index)) {
            o->m_values.set(a.index, *value);
            o->m_unloaded &= ~bit(a.index);
        }
    }
}

// Lets go of the readings that no entry of m_readAhead points to any more.
void ManagedObjectContext::dropIdleReadsAhead()
{
    QSet<const ValuesReadAhead *> awaited;
    for (const auto &where : std::as_const(m_readAhead))
        awaited.insert(where.first);
    std::erase_if(m_readsAhead, [&](const std::shared_ptr<ValuesReadAhead> &reading) { return !awaited.contains(reading.get()); });
}

bool ManagedObjectContext::isReadingDeletedValues() const
{
    // Deletions whose reading has not been started yet count too, or a save waiting for
    // deletedValuesRead would go ahead too early.
    if (!m_toReadAhead.empty())
        return true;
    QSet<const ValuesReadAhead *> awaited;
    for (const auto &where : std::as_const(m_readAhead))
        awaited.insert(where.first);
    return std::any_of(m_readsAhead.begin(), m_readsAhead.end(), [&](const std::shared_ptr<ValuesReadAhead> &reading) {
        return awaited.contains(reading.get()) && !reading->isFinished();
    });
}

// Resets the objects' own marks only; the caller must empty m_inserted and m_updated, or the two
// would disagree.
void ManagedObjectContext::clearChangeTracking(const ManagedObjectList &objects)
{
    for (ManagedObject *o : objects) {
        o->m_changedAttributes = 0;
        o->m_changedRelationships = 0;
        o->m_flags &= ~(ManagedObject::Inserted | ManagedObject::Updated);
    }
}

bool ManagedObjectContext::save(Error *error)
{
    // A save still being written ends first and is announced, so two saves never overlap.
    waitForSave();
    ensureLoaded();
    if (!storesLoaded(this, error))
        return false;
    if (!hasChanges())
        return true;
    // Sent before validation, so changes made by its observers are validated and saved as well.
    emit willSave();
    if (!validateChanges(error))
        return false;
    return m_parent ? saveToParent(error) : saveToStore(error);
}

PersistentStore *ManagedObjectContext::storeToSaveTo(Error *error) const
{
    PersistentStoreCoordinator *c = persistentStoreCoordinator();
    const auto stores = c ? c->persistentStores() : QList<PersistentStore *>();
    if (stores.isEmpty()) {
        Error::set(error, Error(ErrorDomain, PersistentStoreCoordinator::PersistentStoreSaveError,
                                QStringLiteral("This context has no store to save to.")));
        return nullptr;
    }
    // All objects are saved to the first store, even if the coordinator has more.
    return stores.first();
}

std::shared_ptr<PersistentStore::PreparedSave> ManagedObjectContext::prepareStoreSave(PersistentStore *store, QHash<ManagedObject *, quint64> *lost,
                                                                                      Error *error)
{
    // Gathers what the store has to write and reads what deleted objects still miss. Null means
    // failure, with the change sets untouched.
    PersistentStore::SaveChanges changes;
    // A store whose file lost what was saved is given every object again.
    changes.everything = store->lostSavedChanges();
    for (ManagedObject *o : changes.everything ? QSet<ManagedObject *>() : m_inserted)
        changes.inserted.push_back(o);
    // Every live object goes as an insertion; the separate sets of inserted and updated ones are
    // skipped above, as their objects are among these.
    if (changes.everything)
        for (ManagedObject *o : std::as_const(m_registered))
            if (!o->isDeleted())
                changes.inserted.push_back(o);
    for (ManagedObject *o : changes.everything ? QSet<ManagedObject *>() : m_updated)
        changes.updated.push_back(o);
    // An object whose row goes keeps what the row held: undo writes the row again from it. A
    // value that can't be read now fails the save (nothing is written, the deletion stays to be
    // saved, undo brings the object back from what it holds); one the file holds no more is lost
    // whatever is done, and the deletion is saved without a way back.
    for (ManagedObject *o : m_deleted) {
        // A temporary ID means that no row was ever written, so there is none to remove.
        if (o->m_id.isTemporaryID())
            continue;
        changes.deleted.push_back(o);
        quint64 gone = 0;
        Error readError;
        if (!readUnloadedValues(o, &gone, &readError)) {
            Error e(ErrorDomain, PersistentStoreCoordinator::PersistentStoreSaveError,
                    QStringLiteral("The file “%1” could not be read: what a deleted item held there is kept so that Undo can "
                                   "bring it back.")
                        .arg(QFileInfo(store->path()).fileName()));
            e.setUserInfoValue(Error::FilePathKey, store->path());
            e.setUnderlyingError(readError);
            Error::set(error, e);
            return nullptr;
        }
        if (gone)
            lost->insert(o, gone);
    }
    // Nothing reads the file any more while it is written.
    dropIdleReadsAhead();
    return store->prepareSave(changes, error);
}

bool ManagedObjectContext::saveToStore(Error *error)
{
    PersistentStore *store = storeToSaveTo(error);
    if (!store)
        return false;
    QHash<ManagedObject *, quint64> lost;
    const std::shared_ptr<PersistentStore::PreparedSave> prepared = prepareStoreSave(store, &lost, error);
    if (!prepared)
        return false;
    // Copied before takeSaved(), which empties the sets these lists come from.
    ObjectsChange saved;
    saved.inserted = insertedObjects();
    saved.updated = updatedObjects();
    saved.deleted = deletedObjects();
    store->writeSave(*prepared);
    QHash<ManagedObject *, qint64> assigned;
    // On failure nothing has been cleared: the objects remain marked as changed, and the save can
    // be tried again.
    if (!store->endSave(*prepared, &assigned, error))
        return false;
    // Nothing can have changed since the preparation, as all of this ran in one call; hence the
    // empty last set.
    const Saved done = takeSaved(store, saved, assigned, lost, {});
    announceSaved(store, done);
    return true;
}

// Brings the objects in line with what the file now holds: new IDs, cleared change marks, deleted
// objects out of the context. It emits no signal itself, so settleSaveOf() can use it in the
// middle of a change; announceSaved() tells the observers later.
ManagedObjectContext::Saved ManagedObjectContext::takeSaved(PersistentStore *store, const ObjectsChange &saved,
                                                            const QHash<ManagedObject *, qint64> &assigned,
                                                            const QHash<ManagedObject *, quint64> &lost, const QSet<ManagedObject *> &changedSince)
{
    Saved done;
    done.change = saved;
    for (auto it = lost.cbegin(); it != lost.cend(); ++it) {
        it.key()->m_lostValues |= it.value();
        it.key()->m_unloaded &= ~it.value(); // no row to read them from any more
        done.noWayBack.insert(it.key());
    }
    for (auto it = assigned.cbegin(); it != assigned.cend(); ++it) {
        ManagedObject *o = it.key();
        const ManagedObjectID oldID = o->m_id;
        // An object brought back by undo after its deletion was saved keeps its old permanent ID.
        if (!oldID.isTemporaryID() && oldID.storeIdentifier() == store->identifier())
            continue;
        unregisterObject(o);
        // Together with the new registration below, this keeps the object findable under both IDs.
        m_retired.insert(oldID, o);
        o->m_id = ManagedObjectID(o->m_entity, store->identifier(), it.value(), false);
        registerObject(o);
        done.oldIDs.insert(o, oldID);
    }
    // What was written is no change any more, unless it changed again while it was written
    // (a save on another thread): then the object stays changed, its whole row to be written
    // again by the next save.
    for (const ManagedObjectList *objects : {&saved.inserted, &saved.updated}) {
        for (ManagedObject *o : *objects) {
            if (changedSince.contains(o)) {
                if (o->m_flags & ManagedObject::Inserted) {
                    // Its row is there now: the next save updates it.
                    m_inserted.remove(o);
                    o->m_flags &= ~ManagedObject::Inserted;
                    // Sets a bit for each attribute: with 5 of them, 64 ones shifted right by 59
                    // leave 11111 in binary. The minimum of 1 avoids a shift by 64, which is
                    // undefined.
                    o->m_changedAttributes = ~quint64(0) >> (64 - std::max<qsizetype>(1, o->m_entity->attributes().size()));
                    o->m_changedRelationships = ~quint64(0) >> (64 - std::max<qsizetype>(1, o->m_entity->relationships().size()));
                    o->m_flags |= ManagedObject::Updated;
                    m_updated.insert(o);
                }
                continue;
            }
            o->m_changedAttributes = 0;
            o->m_changedRelationships = 0;
            o->m_flags &= ~(ManagedObject::Inserted | ManagedObject::Updated);
            m_inserted.remove(o);
            m_updated.remove(o);
        }
    }
    for (ManagedObject *o : saved.deleted) {
        unregisterObject(o);
        m_deleted.remove(o);
        // A saved deletion leaves the object neither deleted nor registered, and out of m_deleted.
        // undelete() recognizes that state and inserts the object anew.
        o->m_flags &= ~ManagedObject::Deleted;
        o->m_changedAttributes = 0;
        o->m_changedRelationships = 0;
        o->didTurnIntoFault();
    }
    return done;
}

void ManagedObjectContext::announceSaved(PersistentStore *store, const Saved &done)
{
    // IDs come first, so that observers who keep objects by ID are up to date when didSave reaches
    // them.
    if (!done.oldIDs.isEmpty())
        emit objectIDsChanged(done.oldIDs);
    emit didSave(done.change);
    // A step that would bring back an object without a value of its would bring back something
    // the user never had: it goes from the stacks whole, and the user is told.
    if (m_undoManager && m_undoManager->removeStepsReturning(done.noWayBack)) {
        Error told(ErrorDomain, PersistentStoreCoordinator::PersistentStoreOperationError,
                   QStringLiteral("Some of the deleted items can no longer be brought back with Undo."),
                   QStringLiteral("Part of what they held was no longer in the file “%1” when their deletion was saved; another "
                                  "program may have changed the file. The deletion is saved, and Undo no longer goes back to "
                                  "before it.")
                       .arg(QFileInfo(store->path()).fileName()));
        told.setUserInfoValue(Error::FilePathKey, store->path());
        emit deletionsNoLongerUndoable(told);
    }
}

// ---- Saving on another thread ----

bool ManagedObjectContext::beginSave(Error *error)
{
    // Starts a save whose writing runs elsewhere. False means that it did not start, and no
    // saveFinished follows for it; after true, the signal comes once the event loop runs or
    // waitForSave() is called.
    waitForSave();
    ensureLoaded();
    if (!storesLoaded(this, error))
        return false;
    PersistentStore *store = m_parent ? nullptr : storeToSaveTo(error);
    if (!m_parent && !store)
        return false;
    if (m_parent || !hasChanges()) {
        // Nothing to write on another thread: saved at once, told on the next turn.
        if (!save(error))
            return false;
        QMetaObject::invokeMethod(this, [this] { emit saveFinished(true, Error()); }, Qt::QueuedConnection);
        return true;
    }
    emit willSave();
    if (!validateChanges(error))
        return false;
    auto save = std::make_unique<SaveInProgress>();
    save->store = store;
    save->prepared = prepareStoreSave(store, &save->lost, error);
    if (!save->prepared)
        return false;
    save->saved.inserted = insertedObjects();
    save->saved.updated = updatedObjects();
    save->saved.deleted = deletedObjects();
    // The three lists are also kept as one set, since each later change asks whether its object is
    // part of the save.
    save->objects.reserve(save->saved.inserted.size() + save->saved.updated.size() + save->saved.deleted.size());
    for (const ManagedObjectList *objects : {&save->saved.inserted, &save->saved.updated, &save->saved.deleted})
        for (ManagedObject *o : *objects)
            save->objects.insert(o);
    // From here on changes to these objects are noted in changedSince, so nothing may change
    // between preparing the save and this line.
    m_save = std::move(save);
    if (!m_saveWaker) {
        m_saveWaker = std::make_shared<SaveWaker>();
        m_saveWaker->context = this;
    }
    m_save->serial = ++m_saveSerial;
    // The callback holds the waker and not the context, which may be destroyed before the writing
    // ends. It touches no object; it only posts waitForSave() to the context's thread.
    store->beginWriting(m_save->prepared, [waker = m_saveWaker, serial = m_save->serial] {
        std::lock_guard guard(waker->lock);
        ManagedObjectContext *context = waker->context;
        if (context)
            QMetaObject::invokeMethod(context, [context, serial] {
                // Not a later save, begun since this one was ended by waitForSave().
                if (context->m_save && context->m_save->serial == serial)
                    context->waitForSave();
            }, Qt::QueuedConnection);
    });
    return true;
}

// How many objects are inserted, changed or deleted, and about how many bytes of binary values
// the next save writes or frees: those of inserted and changed values, and those the deleted
// objects' rows hold in the file (their large values read off the rows' headers when not read
// yet; a root context asks its store for that).
qint64 ManagedObjectContext::changedBinaryBytes() const
{
    qint64 bytes = 0;
    for (const QSet<ManagedObject *> *objects : {&m_inserted, &m_updated}) {
        for (const ManagedObject *o : *objects) {
            for (const auto &a : o->m_entity->attributes()) {
                // Values unchanged in an updated object are not counted, nor those never read.
                if (a.type != AttributeType::Binary || (!o->isInserted() && !(o->m_changedAttributes & bit(a.index))) || (o->m_unloaded & bit(a.index)))
                    continue;
                const QVariant &value = o->m_values.at(a.index);
                if (value.typeId() == QMetaType::QByteArray)
                    bytes += value.toByteArray().size();
                else if (OnDemandValue::holds(value))
                    bytes += qint64(value.value<OnDemandValue>().sizeHint());
            }
        }
    }
    // A deleted row's values are freed in the file: SQLite walks every overflow page of them.
    // Those not read are read off the rows' headers: SQLite answers length() of a column from
    // the record's header, as it does typeof(), and leaves the value's overflow pages unread.
    const auto storedValueBytes = [](PersistentStore *store, const EntityDescription *entity, int attributeIndex,
                                     const QList<qint64> &keys) -> qint64 {
        // The store's database connection is used below, so a save being written has to end first.
        store->waitForWriting();
        // Names can't be bound as parameters and are quoted into the text; the key is bound, so
        // one prepared statement serves the whole list. The table is that of the root entity,
        // which holds the rows of its subentities too.
        auto stmt = store->m_db.prepare(QStringLiteral("SELECT length(%1) FROM %2 WHERE Z_PK = ?")
                                            .arg(SqliteDatabase::quoted(entity->attributes().at(attributeIndex).name),
                                                 SqliteDatabase::quoted(entity->rootEntity()->name())));
        qint64 stored = 0;
        for (const qint64 key : keys) {
            if (!stmt)
                return 0; // unreadable: the save finds out and says so
            stmt->reset();
            stmt->bind(1, key);
            const SqliteStatement::Step step = stmt->step();
            if (step == SqliteStatement::Step::Failed)
                return 0;
            // A row that is gone adds nothing.
            if (step == SqliteStatement::Step::Row)
                stored += stmt->int64(0);
        }
        return stored;
    };
    PersistentStoreCoordinator *c = m_parent ? nullptr : persistentStoreCoordinator();
    // Grouped by store, entity and attribute, so that each group needs one statement however many
    // objects were deleted.
    QHash<QPair<PersistentStore *, QPair<const EntityDescription *, int>>, QList<qint64>> unread;
    for (const ManagedObject *o : m_deleted) {
        if (o->m_id.isTemporaryID())
            continue;
        for (const auto &a : o->m_entity->attributes()) {
            // Large transformable values count here as well, as their rows free space too.
            if (a.type != AttributeType::Binary && !(a.lazy && a.type == AttributeType::Transformable))
                continue;
            if (!(o->m_unloaded & bit(a.index))) {
                const QVariant &value = o->m_values.at(a.index);
                if (value.typeId() == QMetaType::QByteArray)
                    bytes += value.toByteArray().size();
                continue;
            }
            if (PersistentStore *store = c ? c->persistentStoreForIdentifier(o->m_id.storeIdentifier()) : nullptr)
                unread[{store, {o->m_entity, a.index}}].append(o->m_id.referenceNumber());
        }
    }
    for (auto it = unread.cbegin(); it != unread.cend(); ++it)
        bytes += storedValueBytes(it.key().first, it.key().second.first, it.key().second.second, it.value());
    return bytes;
}

// Still true after takeSave() until waitForSave() has announced the result.
bool ManagedObjectContext::isSaving() const { return m_save != nullptr; }

// Ends the writing and updates the objects without announcing anything. It may run early, when
// settleSaveOf() needs the result; waitForSave() then finds it taken and only announces it.
void ManagedObjectContext::takeSave()
{
    if (!m_save || m_save->taken)
        return;
    SaveInProgress &save = *m_save;
    // Set first, so that hooks called from takeSaved() which change objects do not come back in
    // here.
    save.taken = true;
    PersistentStoreCoordinator *c = persistentStoreCoordinator();
    if (!c || !c->persistentStores().contains(save.store)) {
        save.error = Error(ErrorDomain, PersistentStoreCoordinator::PersistentStoreSaveError,
                           QStringLiteral("The store was closed while it was being saved."));
        return;
    }
    QHash<ManagedObject *, qint64> assigned;
    save.written = save.store->endSave(*save.prepared, &assigned, &save.error);
    // Released as soon as it is written, since it may hold large values.
    save.prepared.reset();
    if (save.written)
        save.done = takeSaved(save.store, save.saved, assigned, save.lost, save.changedSince);
}

void ManagedObjectContext::waitForSave()
{
    if (!m_save)
        return;
    takeSave();
    // Moved out before any signal: an observer may begin the next save at once, and isSaving() is
    // already false for it.
    const std::unique_ptr<SaveInProgress> save = std::move(m_save);
    if (save->written)
        announceSaved(save->store, save->done);
    emit saveFinished(save->written, save->error);
}

void ManagedObjectContext::noteChangeWhileSaving(ManagedObject *o)
{
    // Once the result is taken, changes are ordinary ones for the next save.
    if (m_save && !m_save->taken && m_save->objects.contains(o))
        m_save->changedSince.insert(o);
}

void ManagedObjectContext::settleSaveOf(ManagedObject *o)
{
    // An object that the save inserts or removes comes or goes only once the save knows its row.
    if (m_save && !m_save->taken && m_save->objects.contains(o))
        takeSave();
}

// Replays the child's changes in the parent through the parent's own methods, so inverses, undo
// and notifications arise there as for direct changes. Nothing reaches the file until the root
// context is saved.
bool ManagedObjectContext::saveToParent(Error *)
{
    ManagedObjectContext *parent = m_parent;
    UndoManager *undo = parent->m_undoManager;
    // One group, so that a single undo in the parent takes back the whole save.
    if (undo)
        undo->beginUndoGrouping();
    ObjectsChange saved;
    saved.inserted = insertedObjects();
    saved.updated = updatedObjects();
    saved.deleted = deletedObjects();

    // New objects first, with their values, so that relationships can point at them.
    for (ManagedObject *o : saved.inserted) {
        // The parent's object gets the child's temporary ID, by which the two find each other from
        // now on.
        ManagedObject *p = parent->createObject(o->m_entity, o->m_id, false);
        // Values are copied directly and awakeFromInsert() is not called again: the child's object
        // has been through it, and its values already contain the outcome.
        for (int i = 0; i < o->m_entity->attributes().size(); ++i)
            p->m_values.set(i, o->storedAttributeValueAt(i));
        parent->registerObject(p);
        parent->m_inserted.insert(p);
        p->m_flags |= ManagedObject::Inserted;
        parent->addToEntityList(p);
        parent->m_pendingSet[0].insert(p);
        parent->registerUndo([parent, p] { parent->uninsert(p); });
    }
    parent->schedulePendingChanges();
    // Former IDs are searched too, as the parent may have been saved since the child took the
    // object over.
    auto parentFor = [parent](ManagedObject *o) { return o ? parent->objectForIDIncludingRetired(o->m_id) : nullptr; };
    for (ManagedObject *o : saved.inserted + saved.updated) {
        ManagedObject *p = parentFor(o);
        if (!p)
            continue;
        const bool inserted = o->isInserted();
        if (!inserted) {
            const auto &attrs = o->m_entity->attributes();
            for (int i = 0; i < attrs.size(); ++i)
                if (o->m_changedAttributes & bit(i))
                    parent->setAttribute(p, i, o->m_values.at(i));
        }
        for (const auto &r : o->m_entity->relationships()) {
            // To-many sides are skipped; setToOne() on the other end fills them in the parent.
            if (r.toMany || (!inserted && !(o->m_changedRelationships & bit(r.index))))
                continue;
            parent->setToOne(p, r.index, parentFor(o->m_toOne[size_t(r.index)]));
        }
    }
    // The parent applies its delete rules itself. Objects that the child deleted by cascade may
    // then be gone already, and deleteObject() ignores them.
    for (ManagedObject *o : saved.deleted)
        if (ManagedObject *p = parentFor(o))
            parent->deleteObject(p);
    if (undo)
        undo->endUndoGrouping();

    // Not earlier: the loops above ask isInserted() and the changed bits.
    clearChangeTracking(saved.inserted + saved.updated);
    for (ManagedObject *o : std::as_const(m_deleted)) {
        unregisterObject(o);
        o->m_flags &= ~ManagedObject::Deleted;
    }
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    emit didSave(saved);
    return true;
}

// Gives up what an object holds so that it is read again. A child's object becomes a fault, while
// a root's drops only its large values. Objects with unsaved changes are left alone unless a child
// is asked to discard them.
void ManagedObjectContext::refreshObject(ManagedObject *object, bool mergeChanges)
{
    if (!object || object->m_context != this || object->isFault())
        return;
    if (object->hasChanges() && (mergeChanges || !m_parent))
        return;
    if (m_parent) {
        if (object->hasChanges()) {
            m_updated.remove(object);
            object->m_changedAttributes = 0;
            object->m_changedRelationships = 0;
            object->m_flags &= ~ManagedObject::Updated;
        }
        object->didTurnIntoFault();
        // The next access copies the values from the parent's object again.
        object->m_flags |= ManagedObject::Fault;
        return;
    }
    // What the store's file lost is held by the objects only.
    if (storeLostSavedChanges(this))
        return;
    // So is what an object out of the store's rows holds (its deletion saved, its insertion
    // undone): it is never read again from the file.
    if (!(object->m_flags & ManagedObject::Registered) || object->m_id.isTemporaryID())
        return;
    // Root objects stay in memory; large values are dropped and read again when needed.
    const auto &attrs = object->m_entity->attributes();
    for (const auto &a : attrs) {
        // Only large values actually in memory; the others are absent or already marked as unread.
        if (a.lazy && object->m_values.contains(a.index)) {
            object->m_values.set(a.index, QVariant());
            // Without this bit the value removed above would count as absent instead of being read
            // again by loadLazy().
            object->m_unloaded |= bit(a.index);
        }
    }
    object->didTurnIntoFault();
}
