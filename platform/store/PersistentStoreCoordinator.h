#pragma once
// PersistentStoreCoordinator and PersistentStore: the SQLite files behind root object contexts.
//
// File layout (one file per store; see docs in PersistentStore.cpp):
//   Z_METADATA(Z_VERSION INTEGER PRIMARY KEY, Z_UUID TEXT, Z_PLIST BLOB)   one row; Z_PLIST is the
//       metadata dictionary as a binary property list (store UUID, store type, model name,
//       version identifiers and per-entity version hashes, plus any keys set by the program)
//   Z_PRIMARYKEY(Z_ENTITY TEXT PRIMARY KEY, Z_MAX INTEGER)                 highest key per table
//   one table per root entity, named after the entity: Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT
//       (concrete entity name; only in tables of entities with sub-entities), one column per
//       attribute (named after it) and one foreign-key column per to-one relationship (named
//       after it, holding the destination's Z_PK; indexed); the columns of large ("lazy")
//       binary attributes come last, so reading a row's other columns never touches them.
// Column storage: Boolean/Integer -> INTEGER, Double/Decimal -> REAL, String -> TEXT,
// Date -> INTEGER milliseconds since 1970 UTC, Binary -> BLOB, Transformable -> BLOB
// (QDataStream of the QVariant).
//
// Options: PragmasOption ("NSSQLitePragmasOption") holds a map of SQLite pragmas applied when the
// store opens (names and values restricted to letters, digits and "_" / "-"); journal_mode is
// DELETE and secure_delete FAST (deleted rows are cleared from the pages of rows, not from the pages
// their large values leave free) unless the pragmas ask otherwise. ReadOnlyOption opens an
// existing file read-only.

#include "platform/Error.h"
#include "platform/store/ManagedObjectID.h"
#include "platform/store/SqliteDatabase.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class ManagedObjectModel;
class ManagedObjectContext;
class ManagedObject;
class EntityDescription;

class PersistentStore
{
public:
    ~PersistentStore();
    // A lock on a copy that migratePersistentStore() writes (only the store's own code sees inside).
    struct CopyLock;
    const QString &identifier() const { return m_uuid; }
    const QString &path() const { return m_path; }
    // The file the store has open (SqliteDatabase::fileIdentity()): everything the store reads,
    // through its connection or one of its own opened for another thread, is read from that file,
    // and every save writes into it.
    const FileIdentity &fileIdentity() const { return m_db.fileIdentity(); }
    // Whether the path still names that file: not once another program has removed it or put
    // another file in its place (a save then wrote into a file no name leads to any more).
    bool isAtItsPath() const { return m_db.pathNamesOpenFile(); }
    const QString &type() const { return m_type; }
    const QVariantMap &options() const { return m_options; }
    QVariantMap metadata() const { return m_metadata; }
    // Replaces the metadata kept in the file (written at once; store keys are kept).
    bool setMetadata(const QVariantMap &metadata, Error *error = nullptr);
    // The journal mode SQLite reports for the open file ("delete", "wal", ...).
    QString journalMode() const;
    // Checks every page of the file (SQLite's quick check: tree structure, overflow chains, free
    // list); false with SQLite's findings when the file is damaged.
    bool checkIntegrity(Error *error = nullptr);
    // Starts that check on a connection and thread of its own, so that it runs while the rows
    // are read; the next checkIntegrity() waits for it and answers what it found.
    void beginIntegrityCheck();
    // The stored values of the large ("lazy") attribute `attribute` of `entity` in every row of
    // its table that holds one, with the row's key, read through a connection of their own: may
    // run on another thread while the store's own connection goes on. `each` returning false
    // stops the reading (an answer of false, with the error `each` set).
    // With `threads` above 1 the rows are shared out among that many threads (the caller's among
    // them), each reading through a connection of its own, and `each` is called on all of them at
    // once, each row once. The rows are taken in key order, and a failure (a row that can't be
    // read, or `each` returning false) stops the taking: the error answered is that of the lowest
    // key that failed, as reading them one after the other would answer.
    bool readLazyValues(const EntityDescription *entity, const QString &attribute,
                        const std::function<bool(qint64 key, const QByteArray &value, Error *error)> &each,
                        Error *error = nullptr, int threads = 1) const;
    class PersistentStoreCoordinator *coordinator() const { return m_coordinator; }
    // Why the rows could not all be read into the root context (null when they were): then the
    // context's fetches and saves fail with this error.
    const Error &loadError() const { return m_loadError; }
    // Whether the file the store is on lacks what was saved through it: migratePersistentStore()
    // went back to the store's own file, older than what a save wrote into a copy that could not
    // be kept (taken away, its folder moved) nor given back to that file (a full disk). The
    // objects then hold what no file does: the store's context counts as changed, and its next
    // save writes every object it holds and removes every other row, whatever it changed since.
    bool lostSavedChanges() const { return m_lostSavedChanges; }

private:
    friend class PersistentStoreCoordinator;
    friend class ManagedObjectContext;
    PersistentStore() = default;

    struct Table;
    // Opens m_path; with `mayCreate` false a missing file fails (ENOENT) instead of being made.
    bool openFile(Error *error, bool mayCreate = true);
    bool createSchema(Error *error);
    bool readMetadata(Error *error);
    bool loadObjects(ManagedObjectContext *context, Error *error);
    // Reads one run of a table's rows (loadObjects' TableReader and RowRun) through `db`.
    void readRowRun(SqliteDatabase &db, const void *tableReader, void *rowRun, ManagedObjectContext *context) const;
    QVariant loadLazyValue(const ManagedObject *object, int attributeIndex, Error *error);
    struct SaveChanges
    {
        std::vector<ManagedObject *> inserted;
        std::vector<ManagedObject *> updated;
        std::vector<ManagedObject *> deleted;
        // `inserted` holds every object of the context, and the rows of no object among them go
        // (the file lost what was saved: lostSavedChanges()).
        bool everything = false;
    };
    // Writes the changes in one transaction; on success assigns permanent IDs (through
    // `assigned`), on failure rolls back and leaves everything as it was.
    bool save(const SaveChanges &changes, QHash<ManagedObject *, qint64> *assigned, Error *error);
    // save() in three steps, for a context whose save writes on another thread:
    // prepareSave() (the context's thread) checks the changes and takes what they write from the
    // objects as plain data (nullptr with the error when they can't be saved; nothing written);
    // beginWriting() writes that in one transaction on a thread of its own and calls `written`
    // there when done; endSave() (the context's thread) waits for the writing and takes its
    // outcome, as save() answers it. While the writing runs, every other use of the store's
    // connection waits for it.
    struct PreparedSave;
    std::shared_ptr<PreparedSave> prepareSave(const SaveChanges &changes, Error *error);
    void beginWriting(std::shared_ptr<PreparedSave> prepared, std::function<void()> written);
    bool endSave(PreparedSave &prepared, QHash<ManagedObject *, qint64> *assigned, Error *error);
    bool isWriting() const;
    void waitForWriting() const;
    // The transaction of a prepared save (any thread, the store's connection its alone): true
    // when written, else false with the error in `prepared`.
    bool writeSave(PreparedSave &prepared);
    // Before the first save into a new copy (m_newCopy): larger pages for the copy when the
    // changes bring `bytes` bytes of binary values or more.
    void choosePageSize(qint64 bytes);

    PersistentStoreCoordinator *m_coordinator = nullptr;
    QString m_type;
    QString m_path;
    QVariantMap m_options;
    QString m_uuid;
    QVariantMap m_metadata;
    SqliteDatabase m_db;
    QHash<const EntityDescription *, qint64> m_maxKey; // by root entity
    // Threads that read a large table together, each at least MinimumRowsPerThread rows, in
    // RunsPerThread runs of keys a thread.
    static constexpr qint64 MinimumRowsPerThread = 2048;
    static constexpr size_t RunsPerThread = 4;
    int m_loadingThreads = 1;
    Error m_loadError;
    std::future<std::optional<Error>> m_integrityCheck; // none: the check ran on m_db
    // The store is on a new copy that migratePersistentStore() puts in place only once it has
    // been written and synced: nothing in it has to survive a crash until then, and its page
    // size can still be chosen.
    bool m_newCopy = false;
    // Whether what was written into the new copy has all been synced.
    bool m_newCopySynced = false;
    // How openFile() has SQLite reach the file: a new copy's pages of zeros are held back.
    SqliteDatabase::FileAccess m_fileAccess = SqliteDatabase::FileAccess::Plain;
    // The lock of the copy the store goes on in when migratePersistentStore() could neither put
    // it in place nor give what it holds back to the store's own file: its writer is alive as
    // long as the store is on it.
    std::unique_ptr<CopyLock> m_copyLock;
    bool m_lostSavedChanges = false;
    // The writing begun by beginWriting() (none: nothing was begun).
    std::future<void> m_writing;
};

// A test seam, as SqliteFaultInjection is for SQLite's steps: migratePersistentStore() calls the
// hook with the copy's path and the target's once the copy is written and synced, just before it
// is renamed into place, and again just after, so that a test can take the copy or its folder
// away at either moment. No hook (the default): nothing is called.
namespace StoreCopyInjection {
enum class Moment { BeforePuttingInPlace, AfterPuttingInPlace };
using Hook = std::function<void(Moment moment, const QString &copy, const QString &target)>;
void setHook(Hook hook);
}

class PersistentStoreCoordinator : public QObject
{
    Q_OBJECT
public:
    static inline const QString SQLiteStoreType = QStringLiteral("SQLite");
    static inline const QString PragmasOption = QStringLiteral("NSSQLitePragmasOption");
    // true: the file is opened read-only (never created, no pragma set, saves fail).
    static inline const QString ReadOnlyOption = QStringLiteral("NSReadOnlyPersistentStoreOption");
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    enum ErrorCode {
        PersistentStoreInvalidTypeError = 134000,
        PersistentStoreIncompatibleVersionHashError = 134100,
        PersistentStoreOpenError = 134080,
        PersistentStoreSaveError = 134030,
        PersistentStoreOperationError = 134070,
        ManagedObjectReferentialIntegrityError = 133000,
        ValidationError = 1550,
    };

    explicit PersistentStoreCoordinator(ManagedObjectModel *model, QObject *parent = nullptr);
    ~PersistentStoreCoordinator() override;

    ManagedObjectModel *managedObjectModel() const { return m_model; }

    // Opens (creating when missing) the store file at `path`. One store per coordinator.
    // Fails with PersistentStoreIncompatibleVersionHashError when the file was written by another
    // model version.
    virtual PersistentStore *addPersistentStore(const QString &type, const QString &configuration,
                                                const QString &path, const QVariantMap &options,
                                                Error *error = nullptr);
    bool removePersistentStore(PersistentStore *store, Error *error = nullptr);
    QList<PersistentStore *> persistentStores() const;
    PersistentStore *persistentStoreForIdentifier(const QString &uuid) const;

    // Copies the store to `path` (replacing what is there; a symbolic link there leads to the file
    // replaced) and continues with the copy once it is in place and has been opened again there
    // (the same file that was written, with the same store in it).
    // `writeInCopy`, when given, runs with the store on the copy before the copy is put in place
    // (a context's save: the changes are written once, into the new file). When it fails, the
    // copy is dropped and the store is back on its own file, as it was. When the copy, written,
    // can't be put in place or read back there (taken away, its folder moved), the store is back
    // on its own file, which is given what was written into the copy (read through the copy's
    // open descriptor, wherever its name went): nothing that was written is lost, and a file at
    // the target that this call did not write is never taken for the store. Only when the
    // store's own file can't take it either does the store go on in the copy, while the copy is
    // still where it was written (its path says where). Without `writeInCopy` the store stays on
    // its own file whenever the copy does not end up in place.
    // Until it is in place the copy is nobody's file: it is written without a rollback journal on
    // disk or a sync per commit, and synced once before the rename; a first save into it that
    // brings many megabytes of values gives it large pages.
    PersistentStore *migratePersistentStore(PersistentStore *store, const QString &path,
                                            const QVariantMap &options, const QString &type,
                                            Error *error = nullptr,
                                            const std::function<bool(Error *error)> &writeInCopy = {});

    // The ID named by an object URI of one of this coordinator's stores; null for another
    // store's URI, an unknown entity or a malformed URI.
    ManagedObjectID managedObjectIDForURIRepresentation(const QUrl &uri) const;

    // When a save of the file at `path` was interrupted (a rollback journal lies beside it), lets
    // SQLite roll that save back through a read-write connection, so the file holds its state
    // before the save; nothing else is written. True when there was nothing to do or the file is
    // consistent again.
    static bool rollBackInterruptedSave(const QString &path, Error *error = nullptr);
    // The file a store at `path` is, symbolic links resolved (SQLite keeps a file's journal beside
    // the file the links lead to): what every name derived from a store's path starts from. A
    // file that does not exist yet: its folder resolved.
    static QString storeFilePath(const QString &path);
    // Removes the copies that migratePersistentStore() began beside the store file at `path` and
    // whose writers are gone (killed, or cut off some other way), with their journals. Only what no
    // process can still be writing goes: a copy on a local file system (where every process that
    // reaches the file sees its writer's lock), whose lock is free, on which no SQLite connection
    // holds a lock (one reading or writing it: a transaction), that has not been written for
    // longer than any save pauses (CopyWritingPauseLimit), and that holds what a copy holds (an
    // SQLite file, or nothing yet); a journal once its copy is gone, under the same conditions of
    // its own (old, unlocked, holding what a journal holds). On a
    // network or FUSE file system (where a lock may not be seen, or SQLite's own close drops it),
    // a younger file, a locked one or one that holds something else (a user's own file of such a
    // name) is left alone.
    static void removeLeftoverCopies(const QString &path);
    // How long a save may leave the copy it writes untouched: a copy not written for longer is no
    // save's any more (seconds).
    static constexpr qint64 CopyWritingPauseLimit = 10 * 60;
    // Store metadata without opening the store through a coordinator (read-only access: an
    // interrupted save must have been rolled back first).
    static QVariantMap metadataForPersistentStore(const QString &type, const QString &path,
                                                  Error *error = nullptr);
    static bool setMetadataForPersistentStore(const QVariantMap &metadata, const QString &type,
                                              const QString &path, Error *error = nullptr);

private:
    ManagedObjectModel *m_model;
    std::vector<std::unique_ptr<PersistentStore>> m_stores;
};
