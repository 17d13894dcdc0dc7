#pragma once
// ManagedObjectContext: the objects of a store as the program sees and edits them, on the main
// thread.
//
// A root context works on a PersistentStoreCoordinator: when the coordinator has a store, all its
// rows are loaded into objects (large binary attributes marked lazy are read on first access).
// Fetches are evaluated in memory and always see unsaved changes. save() writes only what
// changed, in one SQLite transaction; a failed save leaves the file and the context as they were.
//
// A child context (constructed with a parent context) sees the parent's current state, keeps its
// own changes private until save(), which hands them to the parent as one undoable change.
//
// Every change of an attribute, a relationship, an insertion or a deletion is recorded in the
// context's undo manager (root contexts create one; child contexts have none unless given).
//
// Notifications (Qt signals): objectValueChanged(object, key) for each changed key and every key
// depending on it; objectsDidChange at processPendingChanges() (run automatically on the next
// turn of the event loop); didSave after a successful save.
//
// Only objects in the context (ManagedObject::isInContext()) are written to the store, and only
// they take changes: a setter of an object that is deleted, whose insertion was undone or whose
// deletion was saved changes nothing (ManagedObject::canChange()), and no relationship takes such
// an object. Undo and redo write to their objects directly, as they bring them back.
// A deletion that is saved reads the object's large values that were not read yet before its row
// goes, so that undo and redo bring it back whole however many saves come between. A value that
// can't be read (the disk refused) fails the save, with nothing written; one the file no longer
// holds (another program removed the row) can't come back: the deletion is saved, every undo and
// redo step that would bring the object back goes with the steps beyond it, and
// deletionsNoLongerUndoable says so. An undo step comes back whole or not at all.
// Those values are read ahead on a thread of their own (a connection of its own to the file) from
// the turn of the event loop after the deletion, so that the save finds them read: a save waits
// for what is still being read (isReadingDeletedValues(); deletedValuesRead() tells the end), and
// reads itself what could not be read ahead.

#include "platform/Error.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class EntityDescription;
class ManagedObjectModel;
class PersistentStore;
class PersistentStoreCoordinator;
class UndoManager;
class ValuesReadAhead;

struct ObjectsChange
{
    ManagedObjectList inserted;
    ManagedObjectList updated;
    ManagedObjectList deleted;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};
Q_DECLARE_METATYPE(ObjectsChange)

class ManagedObjectContext : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");

    explicit ManagedObjectContext(QObject *parent = nullptr);
    // A child context of `parentContext` (kept alive by the caller for the child's life).
    explicit ManagedObjectContext(ManagedObjectContext *parentContext);
    ~ManagedObjectContext() override;

    void setPersistentStoreCoordinator(PersistentStoreCoordinator *coordinator);
    // The coordinator of this context or, for a child, of its root.
    PersistentStoreCoordinator *persistentStoreCoordinator() const;
    ManagedObjectContext *parentContext() const { return m_parent; }
    ManagedObjectModel *model() const;

    UndoManager *undoManager() const { return m_undoManager; }
    // Uses `manager` (not owned; nullptr switches undo off).
    void setUndoManager(UndoManager *manager);

    // Inserts a new object of the named (non-abstract) entity; awakeFromInsert() has run.
    ManagedObject *insertNewObject(const QString &entityName);
    template <class T> T *insert() { return static_cast<T *>(insertNewObject(T::entityName())); }
    // Marks the object deleted and applies the delete rules of its relationships at once
    // (nullify: the other side forgets it; cascade: the related objects are deleted too).
    void deleteObject(ManagedObject *object);

    // The matching objects, fully loaded. On failure (unknown entity or key, unreadable store)
    // the list is empty and *error is set: pass an Error to tell "nothing found" from "failed".
    ManagedObjectList executeFetchRequest(const FetchRequest &request, Error *error = nullptr);
    template <class T> QList<T *> fetch(const FetchRequest &request, Error *error = nullptr)
    {
        QList<T *> list;
        for (ManagedObject *o : executeFetchRequest(request, error))
            list << static_cast<T *>(o);
        return list;
    }
    // -1 on failure.
    qsizetype countForFetchRequest(const FetchRequest &request, Error *error = nullptr);
    // Results of a Dictionaries request: one dictionary of the aggregates over the matching
    // objects (none when nothing matches or on failure).
    QList<QVariantMap> executeDictionaryFetchRequest(const FetchRequest &request, Error *error = nullptr);

    ManagedObject *objectRegisteredForID(const ManagedObjectID &id) const;
    // The object for the ID in this context: registered, or (child) a new fault for the parent's
    // object. Nullptr when the ID names nothing.
    ManagedObject *objectWithID(const ManagedObjectID &id);
    ManagedObject *existingObjectWithID(const ManagedObjectID &id, Error *error = nullptr);

    bool hasChanges() const;
    // How many objects are inserted, changed or deleted, and about how many bytes of binary
    // values the next save writes.
    qsizetype changedObjectCount() const { return m_inserted.size() + m_updated.size() + m_deleted.size(); }
    qint64 changedBinaryBytes() const;
    ManagedObjectList insertedObjects() const;
    ManagedObjectList updatedObjects() const;
    ManagedObjectList deletedObjects() const;

    bool save(Error *error = nullptr);
    // save() with the writing on a thread of its own, for a save large enough to hold the
    // context's thread for long (root contexts; a child's save, or one with nothing to write, is
    // done at once). What is to be written is checked and taken from the objects now: false with
    // the error when that fails, as save() would, with nothing written. Else the file is written
    // meanwhile and saveFinished tells the outcome; until then isSaving() holds and the objects
    // count as changed. A change made meanwhile to an object being written stays a change for
    // the next save; an object being written is inserted, deleted or brought back only once the
    // writing is over (that waits for it); the store's file is read only once it is over.
    // save() and waitForSave() first wait for it and end it.
    bool beginSave(Error *error = nullptr);
    bool isSaving() const;
    // Waits for the writing begun by beginSave() and ends that save (saveFinished is sent).
    void waitForSave();
    // Whether deleted objects' large values are being read ahead of the save (a save now waits
    // for them).
    bool isReadingDeletedValues() const;
    void processPendingChanges();
    // Turns an unchanged object into a fault again (didTurnIntoFault runs); its values are read
    // again on next access. Objects with changes are left alone unless mergeChanges is false,
    // in which case their changes are dropped.
    void refreshObject(ManagedObject *object, bool mergeChanges);

    // Internal access for the store and generated code.
    void willAccess(const ManagedObject *object, int attributeIndex) const;
    void loadLazy(const ManagedObject *object, int attributeIndex) const;

signals:
    void objectValueChanged(ManagedObject *object, const QString &key);
    void objectsDidChange(const ObjectsChange &change);
    void willSave();
    void didSave(const ObjectsChange &change);
    // Permanent IDs were given to objects inserted before (old -> new per object).
    void objectIDsChanged(const QHash<ManagedObject *, ManagedObjectID> &oldIDs);
    // A save took undo or redo steps off the stacks (sent at the end of the save): a deleted
    // object's value was no longer in the file, and the object could not have come back whole.
    // `error` says so in the user's words.
    void deletionsNoLongerUndoable(const Error &error);
    // The deleted objects' large values being read ahead have all been read.
    void deletedValuesRead();
    // A save begun by beginSave() is over: written (`saved`), or not, with the error, the file
    // as it was and every change still to be saved.
    void saveFinished(bool saved, const Error &error);

private:
    friend class ManagedObject;
    friend class PersistentStore;
    friend class ManagedObjectContextPrivateAccess;

    struct EntityList
    {
        std::vector<ManagedObject *> objects;
    };
    struct ValueIndex;

    void ensureLoaded() const;
    ManagedObject *createObject(const EntityDescription *entity, const ManagedObjectID &id, bool fault);
    // createObject in two steps, for a store that reads rows on other threads: makeObject (any
    // thread) makes the object, adoptObjects (the context's thread) takes the objects made.
    ManagedObject *makeObject(const EntityDescription *entity, const ManagedObjectID &id, bool fault) const;
    void adoptObjects(const std::vector<ManagedObject *> &objects);
    void registerObject(ManagedObject *object);
    void unregisterObject(ManagedObject *object);
    void addToEntityList(ManagedObject *object);
    // Room for `count` more objects of `entity` read from a store, so that loading a large table
    // grows nothing step by step.
    void reserveForLoading(const EntityDescription *entity, size_t count);
    void removeFromEntityList(ManagedObject *object);
    void fireFault(ManagedObject *object) const;
    ManagedObject *parentObjectFor(const ManagedObject *object) const;
    ManagedObject *objectForIDIncludingRetired(const ManagedObjectID &id) const;
    ManagedObject *localObjectFor(const ManagedObject *foreign);

    // Changes (all recorded for undo).
    void setAttribute(ManagedObject *object, int index, const QVariant &value);
    void setToOne(ManagedObject *object, int index, ManagedObject *target);
    void uninsert(ManagedObject *object);
    void reinsert(ManagedObject *object);
    void markDeleted(ManagedObject *object);
    void undelete(ManagedObject *object);
    void markUpdated(ManagedObject *object);
    // Reads the large values of `object` not read yet (its row is about to go). Those the file
    // no longer holds (or holds damaged) are added to *gone (bit per attribute); false with the
    // error when one could not be read for another reason (the disk refused).
    bool readUnloadedValues(ManagedObject *object, quint64 *gone, Error *error);
    // Starts reading ahead the large values not read yet of the objects deleted since the last
    // start (run on the turn of the event loop after a deletion).
    void startReadingDeletedValues();
    // Takes what was read ahead of `object`'s values still unread, waiting for it; forgets it
    // when `use` is false (the object came back).
    void takeValuesReadAhead(ManagedObject *object, bool use);
    // Stops the reading ahead of values no deleted object waits for any more.
    void dropIdleReadsAhead();
    // Reads the large value at `attributeIndex` from the store; false with the error when it
    // can't (the value is then still to be read).
    bool readLazy(ManagedObject *object, int attributeIndex, Error *error) const;
    void notifyKey(ManagedObject *object, const QString &key, const QVariant &oldValue,
                   const QVariant &newValue);
    void schedulePendingChanges();
    // `returning`: the object `action` brings back into the store (UndoManager::registerUndo).
    void registerUndo(std::function<void()> action, const ManagedObject *returning = nullptr);

    // Fetching.
    // The objects the predicate can match. When they are exactly the inverse set of a
    // "relationship == object" test, *covered is that test (it holds for every candidate).
    bool collectCandidates(const FetchRequest &request, const EntityDescription *entity,
                           std::vector<ManagedObject *> *out, QPair<QString, QVariant> *covered, Error *error);
    bool matchObjects(const FetchRequest &request, std::vector<ManagedObject *> *out, Error *error);
    void sortAndLimit(std::vector<ManagedObject *> *objects, const SortDescriptors &sort, int limit) const;
    const std::vector<ManagedObject *> *indexLookup(const EntityDescription *entity, const QString &key,
                                                    const QVariant &value);
    void indexRemove(ManagedObject *object, int attributeIndex, const QVariant &oldValue);
    void indexAdd(ManagedObject *object, int attributeIndex, const QVariant &value);

    bool saveToStore(Error *error);
    // The store a root context saves to (nullptr with the error when it has none).
    PersistentStore *storeToSaveTo(Error *error) const;
    // Reads what deleted objects still hold in the file (see readUnloadedValues(); those it no
    // longer holds into *lost) and takes the changes from the objects to be written.
    std::shared_ptr<PersistentStore::PreparedSave> prepareStoreSave(PersistentStore *store, QHash<ManagedObject *, quint64> *lost,
                                                                    Error *error);
    struct Saved
    {
        ObjectsChange change;
        QHash<ManagedObject *, ManagedObjectID> oldIDs;
        QSet<const void *> noWayBack;
    };
    // The objects after `saved` was written: permanent IDs, no changes (but those made since, of
    // `changedSince`), deleted objects out of the context.
    Saved takeSaved(PersistentStore *store, const ObjectsChange &saved, const QHash<ManagedObject *, qint64> &assigned,
                    const QHash<ManagedObject *, quint64> &lost, const QSet<ManagedObject *> &changedSince);
    // The signals of a save that was written.
    void announceSaved(PersistentStore *store, const Saved &done);
    struct SaveInProgress;
    struct SaveWaker;
    // Ends the objects' part of the save being written, once written (its signals wait for
    // waitForSave()).
    void takeSave();
    void noteChangeWhileSaving(ManagedObject *object);
    void settleSaveOf(ManagedObject *object);
    bool saveToParent(Error *error);
    bool validateChanges(Error *error);
    void clearChangeTracking(const ManagedObjectList &objects);

    ManagedObjectContext *m_parent = nullptr;
    QPointer<PersistentStoreCoordinator> m_coordinator;
    mutable QSet<PersistentStore *> m_loadedStores;
    UndoManager *m_undoManager = nullptr;
    UndoManager *m_ownedUndoManager = nullptr;

    QHash<ManagedObjectID, ManagedObject *> m_registered;
    QHash<ManagedObjectID, ManagedObject *> m_retired; // temporary IDs replaced by permanent ones
    QHash<const EntityDescription *, EntityList> m_entityLists;
    QSet<ManagedObject *> m_inserted;
    QSet<ManagedObject *> m_updated;
    QSet<ManagedObject *> m_deleted;
    std::vector<ManagedObject *> m_allObjects; // owned; deleted only with the context
    QHash<QPair<const EntityDescription *, int>, ValueIndex *> m_indexes;

    ObjectsChange m_pending;
    QSet<ManagedObject *> m_pendingSet[3];
    bool m_pendingScheduled = false;
    // Reading ahead of deleted objects' large values (root contexts only).
    std::vector<std::shared_ptr<ValuesReadAhead>> m_readsAhead;
    // Where each deleted object's value being read ahead is: its reading and request index.
    QHash<QPair<ManagedObject *, int>, QPair<ValuesReadAhead *, size_t>> m_readAhead;
    std::vector<ManagedObject *> m_toReadAhead;
    bool m_inDelete = false;
    std::unique_ptr<SaveInProgress> m_save;
    quint64 m_saveSerial = 0;
    std::shared_ptr<SaveWaker> m_saveWaker;
    int m_suppressChangeTracking = 0;
    mutable bool m_loading = false;
};
