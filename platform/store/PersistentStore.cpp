// The SQLite store: file layout in PersistentStoreCoordinator.h.
//
// Opening reads every row of every table once (lazy binary columns are left out: only whether
// they hold a value is read), builds the objects of the root context and wires the relationships
// from the foreign-key columns; a large table is read in runs of keys on several threads, each
// through a read-only connection of its own, and the objects are registered in key order on the
// context's thread while the later runs are still being read. Saving writes inserted, changed
// (only the changed columns) and deleted rows plus the key counters in one transaction; any
// failure rolls the transaction back, so the file keeps its previous content byte for byte.

#include "platform/store/PersistentStoreCoordinator.h"

#include "platform/PropertyList.h"
#include "platform/SystemError.h"

#include "platform/store/AttributeValues.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/OnDemandValue.h"
#include "platform/store/PendingValue.h"
#include "platform/store/TransformableValue.h"

#include <QDataStream>
#include <QDateTime>
#include <QTimeZone>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer64:
    case AttributeType::Date:
        return QStringLiteral("INTEGER");
    case AttributeType::Double:
    case AttributeType::Decimal:
        return QStringLiteral("REAL");
    case AttributeType::String:
        return QStringLiteral("TEXT");
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return QStringLiteral("BLOB");
    }
    return {};
}

// Value as stored in the column.
QVariant toColumn(AttributeType type, const QVariant &value)
{
    if (!value.isValid())
        return {};
    switch (type) {
    case AttributeType::Boolean: return QVariant(qint64(value.toBool() ? 1 : 0));
    case AttributeType::Integer16:
    case AttributeType::Integer64: return QVariant(value.toLongLong());
    case AttributeType::Double:
    case AttributeType::Decimal: return QVariant(value.toDouble());
    case AttributeType::String: return QVariant(value.toString());
    case AttributeType::Date: return QVariant(value.toDateTime().toMSecsSinceEpoch());
    case AttributeType::Binary: return QVariant(value.toByteArray());
    case AttributeType::Transformable: return QVariant(TransformableValue::encode(value));
    }
    return {};
}

// Values of this many bytes or more are written into their row's pages straight from the object's
// bytes (PersistentStore::save).
constexpr qsizetype LargeValueSize = qsizetype(256) << 10;

// The page size of a new file whose first save brings at least LargePagesFrom bytes of binary
// values (a long log's points and its kept copy): such a value fills a chain of pages, and each
// page costs the save (and every later reading of the value) a call and a copy of its own, so
// large pages make those values several times faster to write. Every table and index takes at
// least one page, though, so a file with little in it keeps SQLite's small default pages (a new
// project would otherwise weigh a megabyte or more). Both are plain SQLite page sizes: any build
// of the program reads either.
constexpr int LargePageSize = 65536;
constexpr qint64 LargePagesFrom = qint64(16) << 20;
// A copy is given larger pages only while it holds this little (rewriting it then costs next to
// nothing).
constexpr qint64 RepagedCopyLimit = qint64(4) << 20;

// A stored value that the store never writes, as the damage it is.
Error damagedValueError(const QString &what)
{
    return Error(TransformableValue::ErrorDomain, TransformableValue::DamagedValue, QStringLiteral("A stored value is damaged."), what);
}

// Whether the column holds a number (a number column holds nothing else unless the file is damaged).
bool holdsNumber(const SqliteStatement &stmt, int column)
{
    const SqliteStatement::StorageClass kind = stmt.storageClass(column);
    return kind == SqliteStatement::StorageClass::Integer || kind == SqliteStatement::StorageClass::Real;
}

// The column's value; a transformable value that can't be decoded, or text or bytes where a
// number belongs, is an error.
QVariant fromColumn(AttributeType type, const SqliteStatement &stmt, int column, Error *error)
{
    if (stmt.isNull(column))
        return {};
    switch (type) {
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer64:
    case AttributeType::Double:
    case AttributeType::Decimal:
    case AttributeType::Date:
        if (!holdsNumber(stmt, column)) {
            Error::set(error, damagedValueError(stmt.storageClass(column) == SqliteStatement::StorageClass::Text
                                                    ? QStringLiteral("text where a number belongs")
                                                    : QStringLiteral("bytes where a number belongs")));
            return {};
        }
        break;
    default: break;
    }
    switch (type) {
    case AttributeType::Boolean: return QVariant(stmt.int64(column) != 0);
    case AttributeType::Integer16: return QVariant(int(qint16(stmt.int64(column))));
    case AttributeType::Integer64: return QVariant(stmt.int64(column));
    case AttributeType::Double:
    case AttributeType::Decimal: return QVariant(stmt.real(column));
    case AttributeType::String: return QVariant(stmt.text(column));
    case AttributeType::Date: return QVariant(QDateTime::fromMSecsSinceEpoch(stmt.int64(column), Qt::UTC));
    case AttributeType::Binary: return QVariant(stmt.blob(column));
    case AttributeType::Transformable: return TransformableValue::decode(stmt.blob(column), error);
    }
    return {};
}

// Values of one column met while loading, by their stored bytes: rows that hold the same bytes
// share one decoded value (place names, source identifiers, options dictionaries repeat across
// thousands of photos), which saves both the decoding and the memory. A column whose values are
// mostly different (names, paths) is given up once it has shown Limit different values.
class ColumnValueCache
{
public:
    static constexpr qsizetype Limit = 256;

    // The column's value in the current row: from the cache, or read by fromColumn.
    QVariant value(AttributeType type, const SqliteStatement &stmt, int column, Error *error)
    {
        const bool bytesKind = type == AttributeType::String || type == AttributeType::Binary || type == AttributeType::Transformable;
        if (!bytesKind || !m_active || stmt.isNull(column))
            return fromColumn(type, stmt, column, error);
        const QByteArrayView bytes = type == AttributeType::String ? stmt.textBytes(column) : stmt.blobBytes(column);
        const auto found = m_values.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
        if (found != m_values.constEnd())
            return found.value();
        QVariant value = fromColumn(type, stmt, column, error);
        if (error && *error)
            return value;
        if (m_values.size() < Limit) {
            m_values.insert(bytes.toByteArray(), value);
        } else {
            m_active = false;
            m_values.clear();
        }
        return value;
    }

private:
    bool m_active = true;
    QHash<QByteArray, QVariant> m_values;
};

// The columns of a root entity's table: attributes and to-one relationships of the entity and of
// all its sub-entities, each name once.
struct TableLayout
{
    const EntityDescription *root = nullptr;
    bool hasEntityColumn = false;
    QList<const AttributeDescription *> attributes; // stored in the row's first columns
    QList<const RelationshipDescription *> toOnes;
    QList<const AttributeDescription *> lazyAttributes; // last columns
};

TableLayout layoutFor(const EntityDescription *root)
{
    TableLayout layout;
    layout.root = root;
    layout.hasEntityColumn = !root->subentities().isEmpty();
    QList<const EntityDescription *> entities{root};
    for (int i = 0; i < entities.size(); ++i)
        for (const EntityDescription *sub : entities.at(i)->subentities())
            entities.append(sub);
    QSet<QString> seen;
    QList<const AttributeDescription *> lazy;
    for (const EntityDescription *e : entities) {
        for (const auto &a : e->attributes())
            if (!seen.contains(a.name)) {
                seen.insert(a.name);
                (a.lazy ? lazy : layout.attributes).append(&a);
            }
        for (const auto &r : e->relationships())
            if (!r.toMany && !seen.contains(r.name)) {
                seen.insert(r.name);
                layout.toOnes.append(&r);
            }
    }
    // Large values go last in the row, so that reading the other columns never walks their
    // overflow pages.
    layout.lazyAttributes = lazy;
    return layout;
}

bool validPragmaToken(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_\\-]+$"));
    return re.match(s).hasMatch();
}

// A store error about the file at `path`. When the file system caused `underlying`, the message
// ("The file “a.zmproj” could not be saved.") says why in the system's words.
Error storeError(int code, const QString &message, const QString &path, const Error &underlying = {})
{
    QString text = message;
    if (const int number = zm_systemErrorNumber(underlying); number && text.endsWith(QLatin1Char('.'))) {
        const bool madeThere = code == PersistentStoreCoordinator::PersistentStoreSaveError && !QFileInfo::exists(path);
        text = zm_failureMessage(text.chopped(1), number, madeThere);
    }
    Error e(PersistentStoreCoordinator::ErrorDomain, code, text);
    e.setUserInfoValue(Error::FilePathKey, path);
    if (underlying)
        e.setUnderlyingError(underlying);
    return e;
}

// Store metadata: a binary property list (the form stores of the platform always used, so the
// metadata of older project files reads the same way).
QByteArray encodeMetadata(const QVariantMap &metadata)
{
    return PropertyList::write(metadata, PropertyListFormat::Binary);
}

// Every store ever written names itself in its metadata (its UUID and type), older projects
// too: metadata without them is damage, not an older version, and is refused (nothing is written
// into the file on its word). The error says what is wrong with it.
QVariantMap decodeMetadata(const QByteArray &bytes, Error *error = nullptr)
{
    Error e;
    const QVariant value = PropertyList::read(bytes, &e);
    const QVariantMap metadata = value.toMap();
    QString damage;
    if (e)
        damage = QStringLiteral("its store metadata cannot be read (%1)").arg(e.message());
    else if (value.typeId() != QMetaType::QVariantMap)
        damage = QStringLiteral("its store metadata is not a dictionary");
    else if (metadata.value(ManagedObjectModel::StoreUUIDKey).toString().isEmpty()
             || metadata.value(ManagedObjectModel::StoreTypeKey).toString().isEmpty())
        damage = QStringLiteral("its store metadata does not name the store it belongs to");
    if (!damage.isEmpty()) {
        Error::set(error, Error(PersistentStoreCoordinator::ErrorDomain, PersistentStoreCoordinator::PersistentStoreOpenError, damage));
        return {};
    }
    return metadata;
}

} // namespace

// ---- Copies beside a store file ----
// migratePersistentStore() writes its copy beside the target as "<target>.zmtmp-<32 hex digits>"
// and holds it open, with a lock (flock) where the file system has them, while it writes there or
// the store goes on in it. The lock goes with its process, however that ends, so on a local file
// system a copy nobody holds is one left by a writer that is gone. The copies this process holds
// are also noted by file (device and inode), so that it never opens one of them to look, through
// whatever path it reaches them (closing any descriptor of a file drops the locks SQLite holds on
// it). The open descriptor also keeps what was written reachable when the copy's name is taken
// away before it goes in place.

struct PersistentStore::CopyLock
{
    CopyLock(QString copyPath, int descriptor);
    ~CopyLock();
    CopyLock(const CopyLock &) = delete;
    CopyLock &operator=(const CopyLock &) = delete;
    // Whether the file at `name` is still the one written (not replaced, not taken away).
    bool isAt(const QString &name) const;
    // Where the file was made, or the name it was renamed to since.
    QString path;
    const int fd;
    dev_t device = 0;
    ino_t inode = 0;
};

namespace {
const QString CopyInfix = QStringLiteral(".zmtmp-");
const QString JournalSuffix = QStringLiteral("-journal");

std::mutex heldCopiesMutex;
QSet<QPair<quint64, quint64>> &heldCopies()
{
    static QSet<QPair<quint64, quint64>> files;
    return files;
}

bool isHeldHere(const struct stat &file)
{
    std::lock_guard<std::mutex> lock(heldCopiesMutex);
    return heldCopies().contains({quint64(file.st_dev), quint64(file.st_ino)});
}

Error posixError(int code) { return zm_systemError(code); }

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::mutex copyHookMutex;
StoreCopyInjection::Hook &copyHook()
{
    static StoreCopyInjection::Hook hook;
    return hook;
}

void runCopyHook(StoreCopyInjection::Moment moment, const QString &copy, const QString &target)
{
    StoreCopyInjection::Hook hook;
    {
        std::lock_guard<std::mutex> lock(copyHookMutex);
        hook = copyHook();
    }
    if (hook)
        hook(moment, copy, target);
}
} // namespace

void StoreCopyInjection::setHook(Hook hook)
{
    std::lock_guard<std::mutex> lock(copyHookMutex);
    copyHook() = std::move(hook);
}

PersistentStore::CopyLock::CopyLock(QString copyPath, int descriptor)
    : path(std::move(copyPath)), fd(descriptor)
{
    struct stat held{};
    if (::fstat(fd, &held) == 0) {
        device = held.st_dev;
        inode = held.st_ino;
    }
    std::lock_guard<std::mutex> lock(heldCopiesMutex);
    heldCopies().insert({quint64(device), quint64(inode)});
}

PersistentStore::CopyLock::~CopyLock()
{
    {
        std::lock_guard<std::mutex> lock(heldCopiesMutex);
        heldCopies().remove({quint64(device), quint64(inode)});
    }
    ::close(fd);
}

bool PersistentStore::CopyLock::isAt(const QString &name) const
{
    struct stat named{};
    return ::lstat(QFile::encodeName(name).constData(), &named) == 0 && named.st_dev == device && named.st_ino == inode;
}

namespace {
// A new, empty copy file beside `target`, held (and locked where the file system has locks) by
// this process; nullptr, with `error` set, when none can be made.
std::unique_ptr<PersistentStore::CopyLock> makeCopyFile(const QString &target, Error *error)
{
    int code = EAGAIN;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString path = target + CopyInfix + QUuid::createUuid().toString(QUuid::Id128);
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            code = errno;
            if (code == EEXIST)
                continue;
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(fd); // taken by a remover in the moment before the lock: it goes
                continue;
            }
            // No locks on this file system: written unlocked (no remover takes a copy there).
            return std::make_unique<PersistentStore::CopyLock>(path, fd);
        }
        // A remover may have taken the file in the moment before the lock and removed it.
        struct stat held{}, named{};
        if (::fstat(fd, &held) != 0 || ::lstat(name.constData(), &named) != 0 || !sameFile(held, named)) {
            ::close(fd);
            continue;
        }
        return std::make_unique<PersistentStore::CopyLock>(path, fd);
    }
    Error::set(error, posixError(code));
    return nullptr;
}

// Removes the copy held by `copy` (with its journal) while its name still leads to the file
// written: a file that took its name meanwhile is someone else's.
void removeCopy(const PersistentStore::CopyLock &copy)
{
    if (!copy.isAt(copy.path))
        return;
    ::unlink(QFile::encodeName(copy.path).constData());
    ::unlink(QFile::encodeName(copy.path + JournalSuffix).constData());
}

// Writes what the copy held by `copy` holds (read through its descriptor, wherever its name
// went) into the file at `path`, which it replaces in one rename once it is whole and synced.
// Answers the lock held on the file now at `path`; nullptr with the system's reason when that
// can't be done, and `path` is then as it was.
std::unique_ptr<PersistentStore::CopyLock> restoreFromCopy(const PersistentStore::CopyLock &copy, const QString &path, Error *error);
} // namespace

PersistentStore::~PersistentStore()
{
    waitForWriting();
}

QString PersistentStore::journalMode() const
{
    waitForWriting();
    return const_cast<SqliteDatabase &>(m_db).scalar(QStringLiteral("PRAGMA journal_mode")).toString();
}

namespace {
// SQLite's quick check of the file open in `db`.
bool quickCheck(SqliteDatabase &db, Error *error)
{
    Error e;
    auto stmt = db.prepare(QStringLiteral("PRAGMA quick_check(5)"), &e);
    QStringList findings;
    SqliteStatement::Step step = SqliteStatement::Step::Failed;
    while (stmt && (step = stmt->step(&e)) == SqliteStatement::Step::Row)
        findings << stmt->text(0);
    if (step == SqliteStatement::Step::Failed) {
        Error::set(error, e);
        return false;
    }
    if (findings == QStringList{QStringLiteral("ok")})
        return true;
    Error::set(error, Error(SqliteDatabase::ErrorDomain, SQLITE_CORRUPT,
                            QStringLiteral("database disk image is malformed (%1)").arg(findings.join(QStringLiteral("; ")).simplified())));
    return false;
}
} // namespace

void PersistentStore::beginIntegrityCheck()
{
    waitForWriting();
    if (m_integrityCheck.valid())
        return;
    m_integrityCheck = std::async(std::launch::async, [path = m_path, identity = m_db.fileIdentity()]() -> std::optional<Error> {
        SqliteDatabase db;
        if (!db.openSameFile(path, identity))
            return std::nullopt; // checked through the store's own connection instead
        Error e;
        quickCheck(db, &e);
        return e;
    });
}

bool PersistentStore::checkIntegrity(Error *error)
{
    waitForWriting();
    if (m_integrityCheck.valid()) {
        const std::optional<Error> found = m_integrityCheck.get();
        if (found) {
            if (!*found)
                return true;
            Error::set(error, *found);
            return false;
        }
    }
    return quickCheck(m_db, error);
}

bool PersistentStore::readLazyValues(const EntityDescription *entity, const QString &attribute,
                                     const std::function<bool(qint64, const QByteArray &, Error *)> &each, Error *error,
                                     int threads) const
{
    waitForWriting();
    const int index = entity ? entity->attributeIndex(attribute) : -1;
    if (index < 0 || !entity->attributes().at(index).lazy) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOperationError,
                                     QStringLiteral("“%1” is no large value of %2.").arg(attribute, entity ? entity->name() : QString()), m_path));
        return false;
    }
    // Without a connection of its own (hardly ever refused; or the path names another file now)
    // the reading shares the store's: connections are opened serialized, so that is safe, only
    // slower.
    SqliteDatabase own;
    const FileIdentity identity = m_db.fileIdentity();
    SqliteDatabase &db = own.openSameFile(m_path, identity) ? own : const_cast<SqliteDatabase &>(m_db);
    Error e;
    const QString table = entity->rootEntity()->name();
    // The values themselves are read by rowid, each straight into its array (a log's points
    // run to hundreds of megabytes); only a value that can't be read so is read by a statement.
    auto stmt = db.prepare(QStringLiteral("SELECT Z_PK, rowid FROM %2 WHERE %1 IS NOT NULL ORDER BY Z_PK")
                               .arg(SqliteDatabase::quoted(attribute), SqliteDatabase::quoted(table)),
                           &e);
    SqliteStatement::Step step = SqliteStatement::Step::Failed;
    if (threads <= 1) {
        while (stmt && (step = stmt->step(&e)) == SqliteStatement::Step::Row) {
            const qint64 rowid = stmt->int64(1);
            const std::optional<QByteArray> bytes = db.valueBytes(table, attribute, rowid, error);
            if (!bytes || !each(stmt->int64(0), *bytes, error))
                return false;
        }
        if (step == SqliteStatement::Step::Failed) {
            Error::set(error, e);
            return false;
        }
        return true;
    }

    // Several threads: the rows' keys first (the values stay unread), then each thread takes the
    // next row until none is left or one has failed.
    std::vector<std::pair<qint64, qint64>> rows; // key, rowid
    while (stmt && (step = stmt->step(&e)) == SqliteStatement::Step::Row)
        rows.emplace_back(stmt->int64(0), stmt->int64(1));
    stmt.reset();
    if (step == SqliteStatement::Step::Failed) {
        Error::set(error, e);
        return false;
    }
    std::atomic<size_t> next = 0;
    std::atomic<bool> failed = false;
    std::mutex failureMutex;
    size_t failedRow = rows.size();
    Error failure;
    const auto readRows = [&](SqliteDatabase &connection) {
        for (size_t i; !failed.load() && (i = next.fetch_add(1)) < rows.size();) {
            Error rowError;
            const std::optional<QByteArray> bytes = connection.valueBytes(table, attribute, rows[i].second, &rowError);
            if (bytes && each(rows[i].first, *bytes, &rowError))
                continue;
            // Every row before this one was taken before it, and a row taken is read to its
            // end: the lowest row that failed is known once all threads have stopped.
            std::lock_guard lock(failureMutex);
            if (i < failedRow) {
                failedRow = i;
                failure = rowError;
            }
            failed = true;
        }
    };
    std::vector<std::thread> workers;
    const size_t count = std::min(size_t(threads), rows.size());
    for (size_t i = 1; i < count; ++i) {
        workers.emplace_back([this, &readRows, &identity] {
            SqliteDatabase connection;
            // Each value is read once, from beginning to end: a page cache of its own would only
            // hold pages nobody asks for again.
            if (connection.openSameFile(m_path, identity) && connection.exec(QStringLiteral("PRAGMA cache_size = -64")))
                readRows(connection);
        });
    }
    readRows(db);
    for (std::thread &worker : workers)
        worker.join();
    if (failedRow < rows.size()) {
        Error::set(error, failure);
        return false;
    }
    return true;
}

bool PersistentStore::openFile(Error *error, bool mayCreate)
{
    const bool exists = QFileInfo::exists(m_path);
    const bool readOnly = m_options.value(PersistentStoreCoordinator::ReadOnlyOption).toBool();
    Error e;
    const SqliteDatabase::OpenMode mode = readOnly ? SqliteDatabase::OpenMode::ReadOnly
                                          : exists || !mayCreate ? SqliteDatabase::OpenMode::ReadWrite
                                                                 : SqliteDatabase::OpenMode::ReadWriteCreate;
    if (!exists && (readOnly || !mayCreate))
        e = posixError(ENOENT);
    if ((!exists && (readOnly || !mayCreate)) || !m_db.open(m_path, mode, &e, m_fileAccess)) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                     QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(m_path).fileName()),
                                     m_path, e));
        return false;
    }
    // Pragmas: names and values are checked tokens (they cannot be bound as parameters).
    QVariantMap pragmas = readOnly ? QVariantMap() : m_options.value(PersistentStoreCoordinator::PragmasOption).toMap();
    if (!readOnly && !pragmas.contains(QStringLiteral("journal_mode")))
        pragmas.insert(QStringLiteral("journal_mode"), QStringLiteral("DELETE"));
    // A row deleted is cleared from the pages that hold rows, not from the pages its large values
    // leave free (an SQLite built to clear every page deleted writes each of them, through the
    // journal, at every save that deletes them: a second of writing for 100 MB of track points).
    if (!readOnly && !pragmas.contains(QStringLiteral("secure_delete")))
        pragmas.insert(QStringLiteral("secure_delete"), QStringLiteral("FAST"));
    for (auto it = pragmas.cbegin(); it != pragmas.cend(); ++it) {
        const QString value = it.value().toString();
        if (!validPragmaToken(it.key()) || !validPragmaToken(value)) {
            Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                         QStringLiteral("Invalid SQLite pragma %1").arg(it.key()), m_path));
            m_db.close();
            return false;
        }
        auto stmt = m_db.prepare(QStringLiteral("PRAGMA %1 = %2").arg(it.key(), value), &e);
        if (!stmt || stmt->step(&e) == SqliteStatement::Step::Failed) {
            Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                         QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(m_path).fileName()),
                                         m_path, e));
            m_db.close();
            return false;
        }
    }
    Error schemaError;
    const bool hasMetadata = exists && m_db.tableExists(QStringLiteral("Z_METADATA"), &schemaError);
    if (schemaError) {
        // A file whose schema can't be read is never written to.
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                     QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(m_path).fileName()),
                                     m_path, schemaError));
        m_db.close();
        return false;
    }
    if (!hasMetadata) {
        // A file opened again that is no store was not written here: it is never made one.
        if (readOnly || !mayCreate) {
            Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                         QStringLiteral("The file “%1” is not a valid store.").arg(QFileInfo(m_path).fileName()), m_path));
            m_db.close();
            return false;
        }
        if (!createSchema(error)) {
            m_db.close();
            if (!exists)
                QFile::remove(m_path);
            return false;
        }
    }
    if (!readMetadata(error)) {
        m_db.close();
        return false;
    }
    ManagedObjectModel *model = m_coordinator->managedObjectModel();
    if (!model->isConfigurationCompatibleWithStoreMetadata(m_metadata)) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreIncompatibleVersionHashError,
                                     QStringLiteral("The model used to open the store is incompatible with the one used to create the store."),
                                     m_path));
        m_db.close();
        return false;
    }
    return true;
}

bool PersistentStore::createSchema(Error *error)
{
    ManagedObjectModel *model = m_coordinator->managedObjectModel();
    QStringList statements;
    statements << QStringLiteral("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID TEXT, Z_PLIST BLOB)")
               << QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENTITY TEXT PRIMARY KEY, Z_MAX INTEGER)");
    for (const EntityDescription *root : model->rootEntities()) {
        const TableLayout layout = layoutFor(root);
        QStringList columns{QStringLiteral("Z_PK INTEGER PRIMARY KEY")};
        if (layout.hasEntityColumn)
            columns << QStringLiteral("Z_ENT TEXT");
        for (const auto *a : layout.attributes)
            columns << SqliteDatabase::quoted(a->name) + QLatin1Char(' ') + columnType(a->type);
        for (const auto *r : layout.toOnes)
            columns << SqliteDatabase::quoted(r->name) + QStringLiteral(" INTEGER");
        for (const auto *a : layout.lazyAttributes)
            columns << SqliteDatabase::quoted(a->name) + QLatin1Char(' ') + columnType(a->type);
        statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(SqliteDatabase::quoted(root->name()), columns.join(QStringLiteral(", ")));
        for (const auto *r : layout.toOnes)
            statements << QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                              .arg(SqliteDatabase::quoted(root->name() + QStringLiteral("_") + r->name + QStringLiteral("_INDEX")),
                                   SqliteDatabase::quoted(root->name()), SqliteDatabase::quoted(r->name));
    }
    m_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QVariantMap metadata;
    metadata.insert(ManagedObjectModel::StoreUUIDKey, m_uuid);
    metadata.insert(ManagedObjectModel::StoreTypeKey, m_type);
    metadata.insert(ManagedObjectModel::VersionHashesKey, model->entityVersionHashes());
    metadata.insert(ManagedObjectModel::VersionIdentifiersKey, model->versionIdentifiers());
    metadata.insert(QStringLiteral("ZMModelName"), model->name());

    Error e;
    if (!m_db.exec(QStringLiteral("BEGIN IMMEDIATE"), &e))
        goto failed;
    for (const QString &sql : statements)
        if (!m_db.exec(sql, &e))
            goto rollback;
    {
        auto stmt = m_db.prepare(QStringLiteral("INSERT INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)"), &e);
        if (!stmt || !stmt->bindAll({m_uuid, encodeMetadata(metadata)}) || !stmt->run(&e))
            goto rollback;
    }
    if (!m_db.exec(QStringLiteral("COMMIT"), &e))
        goto rollback;
    m_metadata = metadata;
    return true;
rollback:
    m_db.exec(QStringLiteral("ROLLBACK"));
failed:
    Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                 QStringLiteral("The file “%1” could not be created.").arg(QFileInfo(m_path).fileName()), m_path, e));
    return false;
}

bool PersistentStore::readMetadata(Error *error)
{
    Error e;
    auto stmt = m_db.prepare(QStringLiteral("SELECT Z_UUID, Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1"), &e);
    if (!stmt || stmt->step(&e) != SqliteStatement::Step::Row) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                     QStringLiteral("The file “%1” is not a valid store.").arg(QFileInfo(m_path).fileName()), m_path, e));
        return false;
    }
    m_uuid = stmt->text(0);
    m_metadata = decodeMetadata(stmt->blob(1), &e);
    if (m_uuid.isEmpty() || m_metadata.isEmpty()) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOpenError,
                                     QStringLiteral("The file “%1” is not a valid store.").arg(QFileInfo(m_path).fileName()), m_path, e));
        return false;
    }
    return true;
}

bool PersistentStore::setMetadata(const QVariantMap &metadata, Error *error)
{
    waitForWriting();
    QVariantMap merged = metadata;
    merged.insert(ManagedObjectModel::StoreUUIDKey, m_uuid);
    merged.insert(ManagedObjectModel::StoreTypeKey, m_type);
    Error e;
    auto stmt = m_db.prepare(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ? WHERE Z_VERSION = 1"), &e);
    if (!stmt || !stmt->bindAll({encodeMetadata(merged)}) || !stmt->run(&e)) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                     QStringLiteral("The store metadata could not be written."), m_path, e));
        return false;
    }
    m_metadata = merged;
    return true;
}

namespace {

// A to-one relationship read from a row, wired once every table has been read.
struct PendingLink
{
    ManagedObject *object;
    int relationship;
    const EntityDescription *targetRoot;
    qint64 key;
};

// What is needed to turn rows of one table into objects; read-only while the rows are read, so
// several threads can share it.
struct TableReader
{
    // The columns' attribute and relationship indexes in each concrete entity of the table
    // (-1: the entity lacks it), worked out once instead of per row.
    struct Columns
    {
        std::vector<int> attributes, toOnes, lazy;
    };

    TableReader(const EntityDescription *root, ManagedObjectModel *model) : layout(layoutFor(root)), model(model)
    {
        QList<const EntityDescription *> entities{root};
        for (int i = 0; i < entities.size(); ++i)
            for (const EntityDescription *sub : entities.at(i)->subentities())
                entities.append(sub);
        for (const EntityDescription *entity : entities) {
            Columns c;
            for (const auto *a : layout.attributes)
                c.attributes.push_back(entity->attributeIndex(a->name));
            for (const auto *r : layout.toOnes)
                c.toOnes.push_back(entity->relationshipIndex(r->name));
            for (const auto *a : layout.lazyAttributes)
                c.lazy.push_back(entity->attributeIndex(a->name));
            columnsByEntity.insert(entity, c);
        }
        QStringList columns{QStringLiteral("Z_PK")};
        if (layout.hasEntityColumn)
            columns << QStringLiteral("Z_ENT");
        for (const auto *a : layout.attributes)
            columns << SqliteDatabase::quoted(a->name);
        for (const auto *r : layout.toOnes)
            columns << SqliteDatabase::quoted(r->name);
        // Only whether a large value exists: the record header answers that when the column is
        // asked for its type (SQLite then leaves the value's overflow pages unread, which it
        // does not for "IS NOT NULL": a log's points would be read twice at every open).
        for (const auto *a : layout.lazyAttributes)
            columns << QStringLiteral("(typeof(%1) != 'null')").arg(SqliteDatabase::quoted(a->name));
        select = QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK BETWEEN ? AND ? ORDER BY Z_PK")
                     .arg(columns.join(QStringLiteral(", ")), SqliteDatabase::quoted(root->name()));
    }

    TableLayout layout;
    ManagedObjectModel *model;
    QHash<const EntityDescription *, Columns> columnsByEntity;
    QString select;
};

// The objects of one run of keys of a table, in key order.
struct RowRun
{
    qint64 first = 0, last = 0; // keys, both included
    std::vector<ManagedObject *> objects;
    std::vector<PendingLink> links;
    Error error;
};

// The runs of keys from `first` to `last` for `count` threads: the first run takes every key
// below `first`, the last every key above `last` (a single run takes all keys). Computed in
// unsigned arithmetic, so that keys across the whole 64-bit range split as well as small ones.
std::vector<std::pair<qint64, qint64>> splitKeyRange(qint64 first, qint64 last, size_t count)
{
    std::vector<std::pair<qint64, qint64>> ranges(std::max<size_t>(count, 1));
    const quint64 span = quint64(last) - quint64(first); // last - first, without overflow
    const quint64 n = ranges.size();
    // The first key of run i: first + span * i / n, with span * i split so that it cannot overflow.
    const auto start = [&](quint64 i) { return qint64(quint64(first) + span / n * i + span % n * i / n); };
    for (size_t i = 0; i < ranges.size(); ++i) {
        ranges[i].first = i == 0 ? std::numeric_limits<qint64>::min() : start(i);
        ranges[i].second = i + 1 == ranges.size() ? std::numeric_limits<qint64>::max() : qint64(quint64(start(i + 1)) - 1);
    }
    return ranges;
}

// A table whose keys don't name each row once; `what` says how, as the user reads it.
Error damagedKeysError(const QString &what)
{
    return Error(PersistentStoreCoordinator::ErrorDomain, PersistentStoreCoordinator::PersistentStoreOpenError,
                 QStringLiteral("The keys of a table are damaged."), what);
}

} // namespace

// Reads the rows of `run` through `db` into new objects of `context` (made, not yet registered:
// that is left to the main thread). Runs on any thread; touches nothing shared but `reader`,
// which it only reads.
void PersistentStore::readRowRun(SqliteDatabase &db, const void *tableReader, void *rowRun, ManagedObjectContext *context) const
{
    const TableReader &reader = *static_cast<const TableReader *>(tableReader);
    RowRun &run = *static_cast<RowRun *>(rowRun);
    const TableLayout &layout = reader.layout;
    const EntityDescription *root = layout.root;
    Error &e = run.error;
    auto stmt = db.prepare(reader.select, &e);
    if (!stmt || !stmt->bindAll({run.first, run.last}))
        return;
    std::vector<ColumnValueCache> caches(size_t(layout.attributes.size()));
    const int firstColumn = layout.hasEntityColumn ? 2 : 1;
    // The texts of the current row so far: a row that holds the same text twice (a photo whose
    // preview is its master file) keeps it once.
    std::vector<std::pair<QByteArrayView, QVariant>> rowTexts;
    SqliteStatement::Step step;
    while ((step = stmt->step(&e)) == SqliteStatement::Step::Row) {
        const qint64 pk = stmt->int64(0);
        const EntityDescription *entity = root;
        if (layout.hasEntityColumn) {
            entity = reader.model->entity(stmt->text(1));
            if (!entity || !entity->isKindOfEntity(root))
                entity = root;
        }
        const TableReader::Columns &indexes = reader.columnsByEntity.find(entity).value();
        ManagedObject *o = context->makeObject(entity, ManagedObjectID(entity, m_uuid, pk, false), false);
        run.objects.push_back(o);
        size_t present = 0;
        for (size_t i = 0; i < indexes.attributes.size(); ++i)
            present += indexes.attributes[i] >= 0 && !stmt->isNull(firstColumn + int(i)) ? 1 : 0;
        o->m_values.reserve(present);
        rowTexts.clear();
        int col = firstColumn;
        for (qsizetype i = 0; i < layout.attributes.size(); ++i) {
            const int c = col++;
            const int index = indexes.attributes[size_t(i)];
            if (index < 0)
                continue;
            const AttributeDescription *a = layout.attributes.at(i);
            if (a->type == AttributeType::String && !stmt->isNull(c)) {
                const QByteArrayView bytes = stmt->textBytes(c);
                const auto same = std::find_if(rowTexts.cbegin(), rowTexts.cend(), [&](const auto &text) { return text.first == bytes; });
                if (same != rowTexts.cend()) {
                    o->m_values.set(index, same->second);
                    continue;
                }
                rowTexts.emplace_back(bytes, caches[size_t(i)].value(a->type, *stmt, c, &e));
                o->m_values.set(index, rowTexts.back().second);
            } else {
                o->m_values.set(index, caches[size_t(i)].value(a->type, *stmt, c, &e));
            }
            if (e) {
                // A value that can't be read is an error, never a silently missing value.
                e = Error(e.domain(), e.code(),
                          QStringLiteral("The value of “%1” of %2 %3 can't be read (%4)")
                              .arg(a->name, entity->name())
                              .arg(pk)
                              .arg(e.recoverySuggestion().isEmpty() ? e.message() : e.recoverySuggestion()));
                return;
            }
        }
        for (qsizetype i = 0; i < layout.toOnes.size(); ++i) {
            const int c = col++;
            const int index = indexes.toOnes[size_t(i)];
            if (index < 0 || stmt->isNull(c))
                continue;
            if (stmt->storageClass(c) != SqliteStatement::StorageClass::Integer) {
                e = Error(TransformableValue::ErrorDomain, TransformableValue::DamagedValue,
                          QStringLiteral("The value of “%1” of %2 %3 can't be read (no key of a row)")
                              .arg(layout.toOnes.at(i)->name, entity->name())
                              .arg(pk));
                return;
            }
            run.links.push_back({o, index, layout.toOnes.at(i)->destination->rootEntity(), stmt->int64(c)});
        }
        for (qsizetype i = 0; i < layout.lazyAttributes.size(); ++i) {
            const int c = col++;
            const int index = indexes.lazy[size_t(i)];
            if (index >= 0 && stmt->int64(c))
                o->m_unloaded |= quint64(1) << index;
        }
    }
    if (step != SqliteStatement::Step::Failed)
        e = Error();
}

bool PersistentStore::loadObjects(ManagedObjectContext *context, Error *error)
{
    waitForWriting();
    ManagedObjectModel *model = m_coordinator->managedObjectModel();
    std::vector<PendingLink> links;
    // Each table's objects in key order, to find the targets of the links.
    QHash<const EntityDescription *, std::vector<ManagedObject *>> byKey;
    std::vector<ManagedObject *> loaded;
    Error e;

    auto keys = m_db.prepare(QStringLiteral("SELECT Z_ENTITY, Z_MAX FROM Z_PRIMARYKEY"), &e);
    if (!keys) {
        Error::set(error, e);
        return false;
    }
    QHash<QString, qint64> maxKeys;
    SqliteStatement::Step keyStep;
    while ((keyStep = keys->step(&e)) == SqliteStatement::Step::Row)
        maxKeys.insert(keys->text(0), keys->int64(1));
    if (keyStep == SqliteStatement::Step::Failed) {
        Error::set(error, e);
        return false;
    }

    for (const EntityDescription *root : model->rootEntities()) {
        const TableReader reader(root, model);
        // Everything that grows with the rows is sized once for the table.
        const QString table = SqliteDatabase::quoted(root->name());
        const qint64 rows = m_db.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(table), {}, &e).toLongLong();
        // A large table is read in runs of keys on several threads, each through a connection of
        // its own: decoding the values and making the objects is most of the time a project takes
        // to open. Each thread takes the next run when it is done with one, a few runs a thread,
        // so that none waits long for a slower one.
        const size_t threads = size_t(std::max<qint64>(1, std::min<qint64>(m_loadingThreads, rows / MinimumRowsPerThread)));
        std::vector<RowRun> runs(threads > 1 ? threads * RunsPerThread : 1);
        qint64 first = 0, last = 0;
        if (!e && runs.size() > 1) {
            first = m_db.scalar(QStringLiteral("SELECT min(Z_PK) FROM %1").arg(table), {}, &e).toLongLong();
            last = e ? 0 : m_db.scalar(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(table), {}, &e).toLongLong();
            if (last <= first)
                runs.resize(1);
        }
        if (e) {
            Error::set(error, e);
            return false;
        }
        const std::vector<std::pair<qint64, qint64>> ranges = splitKeyRange(first, last, runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
            std::tie(runs[i].first, runs[i].last) = ranges[i];
        std::atomic<size_t> nextRun = 0;
        // Runs read, by index; `readers` counts the threads still reading.
        std::mutex runsMutex;
        std::condition_variable runRead;
        std::vector<char> done(runs.size(), 0);
        size_t readers = 0;
        const auto readRuns = [&](SqliteDatabase &db) {
            for (size_t i; (i = nextRun.fetch_add(1)) < runs.size();) {
                readRowRun(db, &reader, &runs[i], context);
                std::lock_guard lock(runsMutex);
                done[i] = 1;
                runRead.notify_all();
            }
        };
        // With several runs the threads read them all while this thread registers each run's
        // objects as soon as it and those before it are read: the registering, which only this
        // thread can do, goes on while the rest of the table is read.
        std::vector<std::thread> workers;
        if (runs.size() > 1) {
            const size_t count = std::min(threads, runs.size());
            readers = count;
            for (size_t i = 0; i < count; ++i) {
                workers.emplace_back([this, &readRuns, &runsMutex, &runRead, &readers, identity = m_db.fileIdentity()] {
                    SqliteDatabase db;
                    if (db.openSameFile(m_path, identity))
                        readRuns(db);
                    std::lock_guard lock(runsMutex);
                    --readers;
                    runRead.notify_all();
                });
            }
        }
        // Waits until run `i` is read; when no thread reads any more (their connections could not
        // be opened), the runs left are read here.
        const auto waitForRun = [&](size_t i) {
            std::unique_lock lock(runsMutex);
            runRead.wait(lock, [&] { return done[i] || readers == 0; });
            if (done[i])
                return;
            lock.unlock();
            readRuns(m_db);
        };

        qint64 maxKey = maxKeys.value(root->name(), 0);
        auto &rootObjects = byKey[root];
        rootObjects.reserve(size_t(rows));
        loaded.reserve(loaded.size() + size_t(rows));
        context->reserveForLoading(root, size_t(rows));
        // The runs together must hold every row of the table once, in key order: anything else (a
        // key twice, a row without a key of its own) is a damaged file, never objects twice or
        // missing. Objects are registered while no run has shown damage; the table's error is
        // worked out once every run is read.
        bool damaged = false;
        size_t count = 0;
        const ManagedObject *previous = nullptr;
        for (size_t i = 0; i < runs.size(); ++i) {
            waitForRun(i);
            RowRun &run = runs[i];
            // Every object made is the context's, also when a run failed (the runs after it too).
            context->adoptObjects(run.objects);
            count += run.objects.size();
            if (damaged || run.error) {
                damaged = true;
                continue;
            }
            for (const ManagedObject *o : run.objects) {
                if (previous && o->m_id.referenceNumber() <= previous->m_id.referenceNumber()) {
                    damaged = true;
                    break;
                }
                previous = o;
            }
            if (damaged)
                continue;
            for (ManagedObject *o : run.objects) {
                maxKey = std::max(maxKey, o->m_id.referenceNumber());
                rootObjects.push_back(o);
                context->registerObject(o);
                context->addToEntityList(o);
                loaded.push_back(o);
            }
            links.insert(links.end(), run.links.cbegin(), run.links.cend());
        }
        for (std::thread &worker : workers)
            worker.join();
        for (const RowRun &run : runs) {
            if (run.error) {
                Error::set(error, run.error);
                return false;
            }
        }
        if (count != size_t(rows)) {
            Error::set(error, damagedKeysError(QStringLiteral("only %1 of the %2 rows of “%3” have a key").arg(count).arg(rows).arg(root->name())));
            return false;
        }
        previous = nullptr;
        for (const RowRun &run : runs)
            for (const ManagedObject *o : run.objects) {
                if (previous && o->m_id.referenceNumber() <= previous->m_id.referenceNumber()) {
                    Error::set(error, damagedKeysError(QStringLiteral("“%1” gives the key %2 to more than one row")
                                                           .arg(root->name())
                                                           .arg(o->m_id.referenceNumber())));
                    return false;
                }
                previous = o;
            }
        m_maxKey.insert(root, maxKey);
    }
    for (const PendingLink &link : links) {
        const std::vector<ManagedObject *> &targets = byKey[link.targetRoot];
        const auto found = std::lower_bound(targets.cbegin(), targets.cend(), link.key,
                                            [](const ManagedObject *o, qint64 key) { return o->m_id.referenceNumber() < key; });
        if (found == targets.cend() || (*found)->m_id.referenceNumber() != link.key)
            continue; // a dangling key reads as no relationship
        ManagedObject *target = *found;
        const auto &rel = link.object->m_entity->relationships().at(link.relationship);
        if (!target->m_entity->isKindOfEntity(rel.destination))
            continue;
        link.object->m_toOne[size_t(link.relationship)] = target;
        target->m_toMany[size_t(rel.inverseIndex)].insert(link.object);
    }
    for (ManagedObject *o : loaded)
        o->awakeFromFetch();
    return true;
}

QVariant PersistentStore::loadLazyValue(const ManagedObject *object, int attributeIndex, Error *error)
{
    waitForWriting();
    const AttributeDescription &a = object->m_entity->attributes().at(attributeIndex);
    const EntityDescription *root = object->m_entity->rootEntity();
    // A value the file does not hold is no value: the object's row is gone (its deletion saved).
    const auto noRow = [&] {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreOperationError,
                                     QStringLiteral("The file “%1” no longer holds the %2 of the %3 %4.")
                                         .arg(QFileInfo(m_path).fileName(), a.name, root->name(), object->m_id.uriString()),
                                     m_path));
        return QVariant();
    };
    if (a.type == AttributeType::Binary || a.type == AttributeType::Transformable) {
        // Bytes are read straight into their array (see SqliteDatabase::readValueBytes).
        auto stmt = m_db.prepare(QStringLiteral("SELECT typeof(%1) = 'null', rowid FROM %2 WHERE Z_PK = ?")
                                     .arg(SqliteDatabase::quoted(a.name), SqliteDatabase::quoted(root->name())),
                                 error);
        if (!stmt)
            return {};
        stmt->bind(1, object->m_id.referenceNumber());
        const SqliteStatement::Step step = stmt->step(error);
        if (step == SqliteStatement::Step::Done)
            return noRow();
        if (step != SqliteStatement::Step::Row || stmt->int64(0) != 0)
            return {};
        const std::optional<QByteArray> bytes = m_db.valueBytes(root->name(), a.name, stmt->int64(1), error);
        if (!bytes)
            return {};
        return a.type == AttributeType::Binary ? QVariant(*bytes) : TransformableValue::decode(*bytes, error);
    }
    auto stmt = m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                                 .arg(SqliteDatabase::quoted(a.name), SqliteDatabase::quoted(root->name())),
                             error);
    if (!stmt)
        return {};
    stmt->bind(1, object->m_id.referenceNumber());
    const SqliteStatement::Step step = stmt->step(error);
    if (step == SqliteStatement::Step::Done)
        return noRow();
    if (step != SqliteStatement::Step::Row)
        return {};
    return fromColumn(a.type, *stmt, 0, error);
}

namespace {
// A copy that migratePersistentStore() puts in place only once it is whole is nobody's file
// until then: a failure or a crash while it is written leaves it behind unused, so it is written
// without a rollback journal on disk and without a sync at each commit, and synced once before
// it goes in place. (Should a pragma be refused, the copy is written the
// ordinary way: slower, and as sound.)
void writeUnsynced(SqliteDatabase &db)
{
    db.exec(QStringLiteral("PRAGMA journal_mode = MEMORY"));
    db.exec(QStringLiteral("PRAGMA synchronous = OFF"));
}

// Flushes what was written through `fd` to the disk; 0, else the system's error number.
int syncDescriptor(int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

// Flushes what was written to the copy at `path` (a new copy being saved into) to the disk; false
// with the system's reason.
bool syncFile(const QString &path, Error *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const int code = fd < 0 ? errno : syncDescriptor(fd);
    if (fd >= 0)
        ::close(fd);
    if (code == 0)
        return true;
    Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                 QStringLiteral("The copy “%1” written for the save could not be written to the disk.").arg(QFileInfo(path).fileName()),
                                 path, zm_systemError(code)));
    return false;
}
} // namespace

// What a save writes, taken from the objects as plain data (prepareSave()), so that writeSave()
// may run on another thread while the objects go on changing.
struct PersistentStore::PreparedSave
{
    // One statement shape: an insertion of an entity's rows, or an update of a set of columns.
    struct Shape
    {
        QString sql;
        QString table;       // the root entity's table
        QStringList names;   // of the bound values (attribute names for the large ones)
        std::vector<int> attributeTypes; // per bound value: the attribute's type, -1 for keys and names
        std::vector<QString> attributeNames; // per bound value: the attribute's name ("" for keys)
        // An insertion's values: the row's `values` up to `firstAttribute`, then every attribute
        // of the entity (from the row's `attributes`), then the rest of its `values`.
        int firstAttribute = -1;
        int attributeCount = 0;
    };
    struct Row
    {
        int shape;
        qint64 key;
        QVariantList values; // as the object holds them (keys of related rows as numbers)
        AttributeValues attributes; // an insertion's: all the object's values, copied at once
        // The value bound at `position` of the row's shape.
        const QVariant &value(const Shape &shape, int position) const
        {
            if (shape.firstAttribute < 0 || position < shape.firstAttribute)
                return values.at(position);
            if (position < shape.firstAttribute + shape.attributeCount)
                return attributes.at(position - shape.firstAttribute);
            return values.at(position - shape.attributeCount);
        }
    };
    std::vector<Shape> shapes;
    QHash<const EntityDescription *, QList<qint64>> deleted;
    std::vector<Row> rows; // insertions, then updates
    // `everything`: the keys each table keeps (every other row goes).
    bool everything = false;
    QHash<const EntityDescription *, QSet<qint64>> held;
    QList<EntityDescription *> roots;
    QHash<const EntityDescription *, qint64> maxKey;
    QHash<const EntityDescription *, bool> keysChanged;
    QHash<ManagedObject *, qint64> planned;
    qint64 binaryBytes = 0; // of binary values written (the pages of a new copy)
    // The writing's outcome.
    bool written = false;
    Error error;
};

std::shared_ptr<PersistentStore::PreparedSave> PersistentStore::prepareSave(const SaveChanges &changes, Error *error)
{
    waitForWriting();
    auto prepared = std::make_shared<PreparedSave>();
    PreparedSave &p = *prepared;
    p.maxKey = m_maxKey;
    QHash<ManagedObject *, qint64> &planned = p.planned;
    for (ManagedObject *o : changes.inserted) {
        const EntityDescription *root = o->m_entity->rootEntity();
        if (!o->m_id.isTemporaryID() && o->m_id.storeIdentifier() == m_uuid) {
            // A row written again with its key (taken back by undo, or lost with its file's
            // newer contents): no new row may take that key later.
            const qint64 key = o->m_id.referenceNumber();
            planned.insert(o, key);
            qint64 &last = p.maxKey[root];
            if (key > last) {
                last = key;
                p.keysChanged[root] = true;
            }
            continue;
        }
        qint64 &last = p.maxKey[root];
        if (last == std::numeric_limits<qint64>::max()) {
            // Keys only grow: a table whose highest key is the largest there is takes no new row.
            Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                         QStringLiteral("The file “%1” could not be saved.").arg(QFileInfo(m_path).fileName()), m_path,
                                         Error(PersistentStoreCoordinator::ErrorDomain, PersistentStoreCoordinator::PersistentStoreSaveError,
                                               QStringLiteral("The table “%1” has no key left for a new row.").arg(root->name()))));
            return nullptr;
        }
        const qint64 key = ++last;
        p.keysChanged[root] = true;
        planned.insert(o, key);
    }
    auto keyOf = [&](ManagedObject *o) -> QVariant {
        if (!o)
            return {};
        auto it = planned.constFind(o);
        if (it != planned.constEnd())
            return it.value();
        return o->m_id.referenceNumber();
    };

    // A row is written only by the key its object owns in this file. An object with a temporary
    // ID (never saved, or its insertion undone) or of another store owns none here, and its
    // number would name some other object's row; so would a relationship to such an object that
    // is not written here with a key of its own.
    const auto ownsNoRow = [this](const ManagedObject *o) { return o->m_id.isTemporaryID() || o->m_id.storeIdentifier() != m_uuid; };
    const auto refuseRowless = [&](const ManagedObject *o, const QString &what) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                     QStringLiteral("The file “%1” could not be saved: %2 %3 has no row in it.")
                                         .arg(QFileInfo(m_path).fileName(), what, o->m_id.uriString()),
                                     m_path));
        return false;
    };
    const auto checkTargets = [&](ManagedObject *o, bool changedOnly) {
        for (const auto &r : o->m_entity->relationships()) {
            if (r.toMany || (changedOnly && !(o->m_changedRelationships & (quint64(1) << r.index))))
                continue;
            const ManagedObject *target = o->m_toOne[size_t(r.index)];
            if (target && !planned.contains(const_cast<ManagedObject *>(target)) && ownsNoRow(target))
                return refuseRowless(target, QStringLiteral("the object related to by “%1” of %2").arg(r.name, o->m_entity->name()));
        }
        return true;
    };
    for (ManagedObject *o : changes.inserted)
        if (!checkTargets(o, false))
            return nullptr;
    for (ManagedObject *o : changes.updated)
        if ((ownsNoRow(o) && !refuseRowless(o, QStringLiteral("the changed object"))) || !checkTargets(o, true))
            return nullptr;

    for (ManagedObject *o : changes.deleted)
        p.deleted[o->m_entity->rootEntity()] << o->m_id.referenceNumber();

    // The statements, made once for each shape of row (an entity's insertion; an update of the
    // same columns).
    QHash<QPair<const EntityDescription *, QPair<quint64, quint64>>, int> shapes;
    constexpr quint64 Insertion = ~quint64(0);
    const auto shapeOf = [&](ManagedObject *o, bool insertion) {
        const EntityDescription *entity = o->m_entity;
        const QPair<quint64, quint64> mask = insertion ? qMakePair(Insertion, Insertion)
                                                       : qMakePair(o->m_changedAttributes, o->m_changedRelationships);
        const auto known = shapes.constFind({entity, mask});
        if (known != shapes.constEnd())
            return known.value();
        const EntityDescription *root = entity->rootEntity();
        PreparedSave::Shape shape;
        shape.table = root->name();
        QStringList columns;
        const auto add = [&](const QString &name, int type, const QString &attribute) {
            columns << SqliteDatabase::quoted(name);
            shape.names << name;
            shape.attributeTypes.push_back(type);
            shape.attributeNames.push_back(attribute);
        };
        if (insertion) {
            add(QStringLiteral("Z_PK"), -1, {});
            if (!root->subentities().isEmpty())
                add(QStringLiteral("Z_ENT"), -1, {});
            shape.firstAttribute = int(columns.size());
            shape.attributeCount = int(entity->attributes().size());
        }
        for (const auto &a : entity->attributes())
            if (insertion || (mask.first & (quint64(1) << a.index)))
                add(a.name, int(a.type), a.name);
        for (const auto &r : entity->relationships())
            if (!r.toMany && (insertion || (mask.second & (quint64(1) << r.index))))
                add(r.name, -1, {});
        if (insertion) {
            QStringList marks;
            for (qsizetype k = 0; k < columns.size(); ++k)
                marks << QStringLiteral("?");
            // INSERT OR REPLACE: a row taken back by undo after a save may come back with its key.
            shape.sql = QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                            .arg(SqliteDatabase::quoted(root->name()), columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        } else {
            shape.sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?")
                            .arg(SqliteDatabase::quoted(root->name()), columns.join(QStringLiteral(" = ?, ")));
            shape.names << QStringLiteral("Z_PK");
            shape.attributeTypes.push_back(-1);
            shape.attributeNames.push_back({});
        }
        p.shapes.push_back(std::move(shape));
        shapes.insert({entity, mask}, int(p.shapes.size() - 1));
        return int(p.shapes.size() - 1);
    };
    const auto addBytes = [&p](const QVariant &value) {
        if (value.typeId() == QMetaType::QByteArray)
            p.binaryBytes += value.toByteArray().size();
        else if (OnDemandValue::holds(value)) // estimated: made only as it is written
            p.binaryBytes += qint64(std::min(value.value<OnDemandValue>().sizeHint(), quint64(LargePagesFrom)));
    };
    p.rows.reserve(changes.inserted.size() + changes.updated.size());
    for (ManagedObject *o : changes.inserted) {
        const EntityDescription *entity = o->m_entity;
        if (o->m_unloaded) {
            // A large value the object could not read (its row gone, or the file unreadable) would
            // be written as none.
            const QString name = entity->attributes().at(std::countr_zero(o->m_unloaded)).name;
            Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                         QStringLiteral("The file “%1” could not be saved.").arg(QFileInfo(m_path).fileName()), m_path,
                                         storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                                    QStringLiteral("The %1 of the %2 %3 could not be read to be written again.")
                                                        .arg(name, entity->name(), o->m_id.uriString()),
                                                    m_path)));
            return nullptr;
        }
        PreparedSave::Row row{shapeOf(o, true), planned.value(o), {}, {}};
        row.values << row.key;
        if (!entity->rootEntity()->subentities().isEmpty())
            row.values << entity->name();
        // The values as they are (one still being made is waited for), taken together: most of
        // an object's attributes hold none.
        o->fireFaultIfNeeded();
        for (const auto &a : entity->attributes()) {
            if (o->m_values.contains(a.index) && PendingValue::holds(o->m_values.at(a.index)))
                o->storedAttributeValueAt(a.index);
            if (a.type == AttributeType::Binary)
                addBytes(o->m_values.at(a.index));
        }
        row.attributes = o->m_values;
        for (const auto &r : entity->relationships())
            if (!r.toMany)
                row.values << keyOf(o->m_toOne[size_t(r.index)]);
        p.rows.push_back(std::move(row));
    }
    for (ManagedObject *o : changes.updated) {
        const EntityDescription *entity = o->m_entity;
        const bool changesToOne = std::any_of(entity->relationships().cbegin(), entity->relationships().cend(), [o](const auto &r) {
            return !r.toMany && (o->m_changedRelationships & (quint64(1) << r.index));
        });
        if (!o->m_changedAttributes && !changesToOne)
            continue;
        PreparedSave::Row row{shapeOf(o, false), o->m_id.referenceNumber(), {}, {}};
        for (const auto &a : entity->attributes()) {
            if (!(o->m_changedAttributes & (quint64(1) << a.index)))
                continue;
            row.values << o->storedAttributeValueAt(a.index);
            if (a.type == AttributeType::Binary)
                addBytes(row.values.constLast());
        }
        for (const auto &r : entity->relationships())
            if (!r.toMany && (o->m_changedRelationships & (quint64(1) << r.index)))
                row.values << keyOf(o->m_toOne[size_t(r.index)]);
        row.values << row.key;
        p.rows.push_back(std::move(row));
    }
    p.everything = changes.everything;
    if (p.everything) {
        for (auto it = planned.cbegin(); it != planned.cend(); ++it)
            p.held[it.key()->m_entity->rootEntity()].insert(it.value());
        p.roots = m_coordinator->managedObjectModel()->rootEntities();
        for (const EntityDescription *root : std::as_const(p.roots))
            p.keysChanged[root] = true;
    }
    return prepared;
}

bool PersistentStore::writeSave(PreparedSave &p)
{
    Error *error = &p.error;
    // A transformable value that couldn't be read back is refused before anything is written.
    for (const PreparedSave::Row &row : p.rows) {
        const PreparedSave::Shape &shape = p.shapes[size_t(row.shape)];
        for (size_t i = 0; i < shape.attributeTypes.size(); ++i) {
            if (shape.attributeTypes[i] != int(AttributeType::Transformable))
                continue;
            QString problem;
            if (!TransformableValue::isStorable(row.value(shape, int(i)), &problem)) {
                Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                             QStringLiteral("The file “%1” could not be saved: the value of “%2” can't be stored (%3)")
                                                 .arg(QFileInfo(m_path).fileName(), shape.attributeNames[i], problem),
                                             m_path));
                return false;
            }
        }
    }

    // The large values made on demand are laid out (the first pass over each, which gives its
    // size) on a thread of their own from here, in the order they are written, while the copy's
    // pages are chosen and the rows before theirs are written.
    using LaidOut = std::pair<std::unique_ptr<OnDemandValue::Writing>, Error>;
    struct EarlyLayout
    {
        OnDemandValue value;
        std::packaged_task<LaidOut()> task;
        std::future<LaidOut> laidOut;
    };
    std::vector<EarlyLayout> early;
    for (const PreparedSave::Row &row : p.rows) {
        const PreparedSave::Shape &shape = p.shapes[size_t(row.shape)];
        for (int i = 0; i < int(shape.names.size()); ++i) {
            const QVariant &value = row.value(shape, i);
            if (!OnDemandValue::holds(value))
                continue;
            const OnDemandValue onDemand = value.value<OnDemandValue>();
            if (onDemand.sizeHint() < quint64(LargeValueSize))
                continue; // laid out at once where it is written
            EarlyLayout &layout = early.emplace_back();
            layout.value = onDemand;
            layout.task = std::packaged_task<LaidOut()>([onDemand] {
                Error error;
                std::unique_ptr<OnDemandValue::Writing> writing = onDemand.startWriting(&error);
                return LaidOut(std::move(writing), error);
            });
            layout.laidOut = layout.task.get_future();
        }
    }
    // One value is laid out ahead of the one being written, not more (a layout holds the
    // value's texts); the rest are not, when the save ends before it has written them all.
    std::mutex layoutLock;
    std::condition_variable layoutTaken;
    size_t taken = 0;
    bool stopLayingOut = false;
    std::future<void> layoutThread;
    if (!early.empty())
        layoutThread = std::async(std::launch::async, [&] {
            for (size_t i = 0; i < early.size(); ++i) {
                {
                    std::unique_lock guard(layoutLock);
                    layoutTaken.wait(guard, [&] { return stopLayingOut || taken >= i; });
                    if (stopLayingOut)
                        return;
                }
                early[i].task();
            }
        });
    const auto layoutEnd = qScopeGuard([&] {
        {
            std::lock_guard guard(layoutLock);
            stopLayingOut = true;
        }
        layoutTaken.notify_all();
        if (layoutThread.valid())
            layoutThread.wait();
    });
    // The writing of an on-demand value: laid out early, or now (one laid out early is taken in
    // its turn, or not at all).
    const auto startWriting = [&](const OnDemandValue &value, Error *error) -> std::unique_ptr<OnDemandValue::Writing> {
        if (taken < early.size() && early[taken].value == value) {
            std::future<LaidOut> laidOut = std::move(early[taken].laidOut);
            {
                std::lock_guard guard(layoutLock);
                ++taken;
            }
            layoutTaken.notify_all();
            LaidOut result = laidOut.get();
            if (!result.first)
                Error::set(error, result.second);
            return std::move(result.first);
        }
        return value.startWriting(error);
    };

    if (m_newCopy)
        choosePageSize(p.binaryBytes);

    Error e;
    std::vector<std::unique_ptr<SqliteStatement>> prepared(p.shapes.size());
    QHash<QString, std::shared_ptr<SqliteStatement>> cache;
    auto statement = [&](const QString &sql) -> SqliteStatement * {
        auto it = cache.find(sql);
        if (it != cache.end()) {
            it.value()->reset();
            return it.value().get();
        }
        std::shared_ptr<SqliteStatement> stmt(m_db.prepare(sql, &e).release());
        if (!stmt)
            return nullptr;
        cache.insert(sql, stmt);
        return stmt.get();
    };
    const auto shapeStatement = [&](int shape) -> SqliteStatement * {
        std::unique_ptr<SqliteStatement> &stmt = prepared[size_t(shape)];
        if (stmt) {
            stmt->reset();
            return stmt.get();
        }
        stmt = m_db.prepare(p.shapes[size_t(shape)].sql, &e);
        return stmt.get();
    };

    // Large values are written straight into the row's pages once the row is there, from the
    // bytes the object holds: bound as parameters, each would be copied twice first (SQLite's copy
    // of the parameter and the row it builds of it). A value made on demand is made there in
    // pieces, its size known first, so that it is never held whole.
    struct LargeValue
    {
        int parameter;
        QString column;
        QByteArray bytes;
        std::unique_ptr<OnDemandValue::Writing> writing;
        quint64 size() const { return writing ? writing->size() : quint64(bytes.size()); }
    };
    std::vector<LargeValue> large;
    QVariantList values;
    const auto bindRow = [&](SqliteStatement *stmt, const PreparedSave::Shape &shape, const PreparedSave::Row &row) {
        large.clear();
        values.clear();
        values.reserve(shape.names.size());
        for (qsizetype i = 0; i < shape.names.size(); ++i) {
            const QVariant &value = row.value(shape, int(i));
            const int type = shape.attributeTypes[size_t(i)];
            if (OnDemandValue::holds(value)) {
                std::unique_ptr<OnDemandValue::Writing> writing = startWriting(value.value<OnDemandValue>(), &e);
                if (!writing)
                    return false;
                large.push_back({int(i + 1), shape.names.at(i), {}, std::move(writing)});
                values << QVariant();
                continue;
            }
            values << (type < 0 ? value : toColumn(AttributeType(type), value));
            if (values.constLast().metaType().id() == QMetaType::QByteArray && values.constLast().toByteArray().size() >= LargeValueSize) {
                large.push_back({int(i + 1), shape.names.at(i), values.constLast().toByteArray(), nullptr});
                values.last() = QVariant();
            }
        }
        if (!stmt->bindAll(values))
            return false;
        for (const LargeValue &value : large)
            if (value.size() > quint64(std::numeric_limits<qint64>::max()) || !stmt->bindZeroBlob(value.parameter, qint64(value.size())))
                return false;
        return true;
    };
    const auto writeLarge = [&](const QString &table, qint64 key) {
        for (const LargeValue &value : large) {
            const bool written = value.writing
                ? m_db.writeValuePieces(table, value.column, key, value.size(),
                                        [&](const SqliteDatabase::ValuePut &put) { return value.writing->write(put, &e); }, &e)
                : m_db.writeValueBytes(table, value.column, key, value.bytes, &e);
            if (!written)
                return false;
        }
        large.clear();
        return true;
    };

    if (!m_db.exec(QStringLiteral("BEGIN IMMEDIATE"), &e)) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                     QStringLiteral("The file “%1” could not be saved.").arg(QFileInfo(m_path).fileName()), m_path, e));
        return false;
    }
    // Rows go by their keys, a table's keys a statement at a time (one statement per row takes
    // several times as long for thousands of rows).
    const auto deleteRows = [&](const EntityDescription *root, const QList<qint64> &keys) {
        constexpr qsizetype KeysPerStatement = 256;
        for (qsizetype from = 0; from < keys.size(); from += KeysPerStatement) {
            const qsizetype count = std::min(KeysPerStatement, keys.size() - from);
            QString marks = QStringLiteral("?");
            for (qsizetype k = 1; k < count; ++k)
                marks += QStringLiteral(", ?");
            SqliteStatement *stmt = statement(QStringLiteral("DELETE FROM %1 WHERE Z_PK IN (%2)").arg(SqliteDatabase::quoted(root->name()), marks));
            if (!stmt)
                return false;
            for (qsizetype k = 0; k < count; ++k)
                if (!stmt->bind(int(k + 1), keys.at(from + k)))
                    return false;
            if (!stmt->run(&e))
                return false;
        }
        return true;
    };
    bool ok = true;
    for (auto it = p.deleted.cbegin(); ok && it != p.deleted.cend(); ++it)
        ok = deleteRows(it.key(), it.value());
    for (size_t i = 0; ok && i < p.rows.size(); ++i) {
        const PreparedSave::Row &row = p.rows[i];
        const PreparedSave::Shape &shape = p.shapes[size_t(row.shape)];
        SqliteStatement *stmt = shapeStatement(row.shape);
        if (!stmt || !bindRow(stmt, shape, row) || !stmt->run(&e) || !writeLarge(shape.table, row.key))
            ok = false;
    }
    if (ok && p.everything) {
        // The file holds older contents than the objects: every row no object holds goes, and
        // every table's highest key is written again.
        for (const EntityDescription *root : std::as_const(p.roots)) {
            const QSet<qint64> keys = p.held.value(root);
            QList<qint64> stale;
            auto rows = m_db.prepare(QStringLiteral("SELECT Z_PK FROM %1").arg(SqliteDatabase::quoted(root->name())), &e);
            SqliteStatement::Step step = SqliteStatement::Step::Failed;
            while (rows && (step = rows->step(&e)) == SqliteStatement::Step::Row)
                if (!keys.contains(rows->int64(0)))
                    stale << rows->int64(0);
            rows.reset();
            ok = step == SqliteStatement::Step::Done && deleteRows(root, stale);
            if (!ok)
                break;
        }
    }
    for (auto it = p.keysChanged.cbegin(); ok && it != p.keysChanged.cend(); ++it) {
        SqliteStatement *stmt = statement(QStringLiteral("INSERT OR REPLACE INTO Z_PRIMARYKEY (Z_ENTITY, Z_MAX) VALUES (?, ?)"));
        if (!stmt || !stmt->bindAll({it.key()->name(), p.maxKey.value(it.key())}) || !stmt->run(&e))
            ok = false;
    }
    prepared.clear();
    cache.clear();
    if (ok && !m_db.exec(QStringLiteral("COMMIT"), &e))
        ok = false;
    // A new copy's commit does not sync (writeUnsynced()): what it wrote, with the pages of zeros
    // its file layer held back, is synced here, and a copy that can't be written out or synced is
    // not saved (migratePersistentStore() then drops it).
    if (ok && m_newCopy) {
        m_newCopySynced = false;
        ok = m_db.writeHeldPages(&e) && syncFile(m_path, &e);
        m_newCopySynced = ok;
    }
    if (!ok) {
        m_db.exec(QStringLiteral("ROLLBACK"));
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                     QStringLiteral("The file “%1” could not be saved.").arg(QFileInfo(m_path).fileName()), m_path, e));
        return false;
    }
    p.written = true;
    return true;
}

bool PersistentStore::endSave(PreparedSave &p, QHash<ManagedObject *, qint64> *assigned, Error *error)
{
    waitForWriting();
    if (!p.written) {
        Error::set(error, p.error);
        return false;
    }
    m_maxKey = p.maxKey;
    if (p.everything)
        m_lostSavedChanges = false;
    *assigned = p.planned;
    return true;
}

bool PersistentStore::save(const SaveChanges &changes, QHash<ManagedObject *, qint64> *assigned, Error *error)
{
    const std::shared_ptr<PreparedSave> prepared = prepareSave(changes, error);
    if (!prepared)
        return false;
    writeSave(*prepared);
    return endSave(*prepared, assigned, error);
}

void PersistentStore::beginWriting(std::shared_ptr<PreparedSave> prepared, std::function<void()> written)
{
    waitForWriting();
    m_writing = std::async(std::launch::async, [this, prepared = std::move(prepared), written = std::move(written)] {
        writeSave(*prepared);
        if (written)
            written();
    });
}

bool PersistentStore::isWriting() const
{
    return m_writing.valid() && m_writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void PersistentStore::waitForWriting() const
{
    if (m_writing.valid())
        m_writing.wait();
}

void PersistentStore::choosePageSize(qint64 bytes)
{
    if (bytes < LargePagesFrom)
        return;
    Error e;
    const qint64 pageSize = m_db.scalar(QStringLiteral("PRAGMA page_size"), {}, &e).toLongLong();
    const qint64 pages = e ? 0 : m_db.scalar(QStringLiteral("PRAGMA page_count"), {}, &e).toLongLong();
    if (e || pageSize >= LargePageSize || pageSize * pages > RepagedCopyLimit)
        return;
    // The page size of a file that holds pages changes only as VACUUM rewrites it. Should that
    // fail, the save goes on with the pages the copy has.
    const QString cacheSize = m_db.scalar(QStringLiteral("PRAGMA cache_size"), {}, &e).toString();
    if (e || !m_db.exec(QStringLiteral("PRAGMA page_size = %1").arg(LargePageSize), &e) || !m_db.exec(QStringLiteral("VACUUM"), &e)) {
        qWarning() << "PersistentStore: the pages of" << m_path << "could not be made larger:" << e.description();
        return;
    }
    // The page cache keeps the number of pages it had worked out for the old size (SQLite sizes
    // it before it takes the new one): set again, the cache holds as many bytes as before.
    if (validPragmaToken(cacheSize))
        m_db.exec(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize));
}

// ---- Coordinator ----

PersistentStoreCoordinator::PersistentStoreCoordinator(ManagedObjectModel *model, QObject *parent)
    : QObject(parent), m_model(model)
{
}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

PersistentStore *PersistentStoreCoordinator::addPersistentStore(const QString &type, const QString &,
                                                                const QString &path, const QVariantMap &options,
                                                                Error *error)
{
    if (type != SQLiteStoreType) {
        Error::set(error, storeError(PersistentStoreInvalidTypeError, QStringLiteral("Unsupported store type %1").arg(type), path));
        return nullptr;
    }
    if (!m_stores.empty()) {
        Error::set(error, storeError(PersistentStoreOperationError, QStringLiteral("This coordinator already has a store."), path));
        return nullptr;
    }
    std::unique_ptr<PersistentStore> store(new PersistentStore);
    store->m_coordinator = this;
    store->m_type = type;
    store->m_path = storeFilePath(path);
    store->m_options = options;
    store->m_loadingThreads = std::clamp(QThread::idealThreadCount(), 1, 4);
    if (!store->openFile(error))
        return nullptr;
    m_stores.push_back(std::move(store));
    return m_stores.back().get();
}

bool PersistentStoreCoordinator::removePersistentStore(PersistentStore *store, Error *error)
{
    if (store)
        store->waitForWriting();
    for (auto it = m_stores.begin(); it != m_stores.end(); ++it) {
        if (it->get() == store) {
            m_stores.erase(it);
            return true;
        }
    }
    Error::set(error, Error(ErrorDomain, PersistentStoreOperationError, QStringLiteral("The store is not in this coordinator.")));
    return false;
}

QList<PersistentStore *> PersistentStoreCoordinator::persistentStores() const
{
    QList<PersistentStore *> list;
    for (const auto &s : m_stores)
        list << s.get();
    return list;
}

PersistentStore *PersistentStoreCoordinator::persistentStoreForIdentifier(const QString &uuid) const
{
    for (const auto &s : m_stores)
        if (s->identifier() == uuid)
            return s.get();
    return nullptr;
}


namespace {

std::unique_ptr<PersistentStore::CopyLock> restoreFromCopy(const PersistentStore::CopyLock &copy, const QString &path, Error *error)
{
    const auto failed = [&](int code) {
        Error::set(error, storeError(PersistentStoreCoordinator::PersistentStoreSaveError,
                                     QStringLiteral("The file “%1” could not be written.").arg(QFileInfo(path).fileName()), path, posixError(code)));
        return nullptr;
    };
    Error e;
    std::unique_ptr<PersistentStore::CopyLock> restored = makeCopyFile(path, &e);
    if (!restored)
        return failed(zm_systemErrorNumber(e));
    std::vector<char> buffer(size_t(1) << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(copy.fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            removeCopy(*restored);
            return failed(code);
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(restored->fd, buffer.data() + done, size_t(n - done), offset + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int code = w < 0 ? errno : EIO;
                removeCopy(*restored);
                return failed(code);
            }
            done += w;
        }
        offset += n;
    }
    int code = syncDescriptor(restored->fd);
    if (code == 0 && ::rename(QFile::encodeName(restored->path).constData(), QFile::encodeName(path).constData()) != 0)
        code = errno;
    if (code != 0) {
        removeCopy(*restored);
        return failed(code);
    }
    restored->path = path;
    return restored;
}

// A failure to put a copy in place or to read it back there: `message` ("<what failed>", no full
// stop) with the system's reason for `code`.
Error copyFailure(const QString &target, const QString &failed, int code, bool madeThere)
{
    Error e(PersistentStoreCoordinator::ErrorDomain, PersistentStoreCoordinator::PersistentStoreSaveError, zm_failureMessage(failed, code, madeThere));
    e.setUserInfoValue(Error::FilePathKey, target);
    e.setUnderlyingError(posixError(code));
    return e;
}
} // namespace

PersistentStore *PersistentStoreCoordinator::migratePersistentStore(PersistentStore *store, const QString &path,
                                                                    const QVariantMap &options, const QString &type,
                                                                    Error *error,
                                                                    const std::function<bool(Error *error)> &writeInCopy)
{
    if (store)
        store->waitForWriting();
    if (!store || type != SQLiteStoreType) {
        Error::set(error, storeError(PersistentStoreInvalidTypeError, QStringLiteral("Unsupported store type %1").arg(type), path));
        return nullptr;
    }
    const QString target = storeFilePath(path);
    // Its own file, unless that was taken away or another put in its place: then a new one is
    // written there.
    if (target == store->m_path && store->isAtItsPath())
        return store;
    const QString targetName = QFileInfo(target).fileName();
    const auto cantWrite = [&](const Error &cause) {
        return storeError(PersistentStoreSaveError, QStringLiteral("The file “%1” could not be written.").arg(targetName), target, cause);
    };
    // A store without its file is refused, never copied as if it were empty.
    if (!store->m_db.isOpen()) {
        Error::set(error, cantWrite(Error(ErrorDomain, PersistentStoreOperationError,
                                          QStringLiteral("The store’s file “%1” is not open.").arg(QFileInfo(store->m_path).fileName()))));
        return nullptr;
    }
    // Copy into a file beside the target, then put it in place in one rename.
    Error e;
    std::unique_ptr<PersistentStore::CopyLock> copyLock = makeCopyFile(target, &e);
    if (!copyLock) {
        Error::set(error, cantWrite(e));
        return nullptr;
    }
    const QString temporary = copyLock->path;
    SqliteDatabase copy;
    // The file just made, never a new one should it be taken away meanwhile.
    if (!copy.open(temporary, SqliteDatabase::OpenMode::ReadWrite, &e)) {
        removeCopy(*copyLock);
        Error::set(error, cantWrite(e));
        return nullptr;
    }
    writeUnsynced(copy);
    if (!store->m_db.copyTo(copy, &e)) {
        copy.close();
        removeCopy(*copyLock);
        Error::set(error, cantWrite(e));
        return nullptr;
    }
    copy.close();
    const QString original = store->m_path;
    const QVariantMap originalOptions = store->m_options;
    const QString uuid = store->m_uuid;
    // Once the copy is written and it can't be put in place or read back there, the store goes on
    // in its own file, given what a save wrote into the copy; a copy still where it was written
    // goes (one already in place is a whole project and stays).
    const auto giveUp = [&](const Error &failure) -> PersistentStore * {
        const bool onOriginal = store->m_path == original && store->m_db.isOpen();
        if (!onOriginal || writeInCopy)
            store->m_db.close();
        store->m_path = original;
        store->m_options = originalOptions;
        Error restoreError;
        std::unique_ptr<PersistentStore::CopyLock> restored = writeInCopy ? restoreFromCopy(*copyLock, original, &restoreError) : nullptr;
        const bool givenBack = restored != nullptr;
        if (restored) {
            // The copy the store went on in before is replaced by the file given back: that file
            // is held in its place, so that no later save takes it for a leftover.
            if (store->m_copyLock && store->m_copyLock->path == original)
                store->m_copyLock = std::move(restored);
            // Let go before the store opens the file: closing it later would drop SQLite's locks.
            restored.reset();
        } else if (writeInCopy) {
            qWarning() << "PersistentStore: what was written into" << temporary << "could not be given back to" << original << ":"
                       << restoreError.description();
            // The store's own file can't take it: the store goes on in the copy while it is there.
            if (copyLock->isAt(temporary)) {
                store->m_path = temporary;
                store->m_options = options;
                if (store->openFile(nullptr, false)) {
                    // A copy the store went on in before is nobody's now.
                    if (store->m_copyLock)
                        removeCopy(*store->m_copyLock);
                    store->m_copyLock = std::move(copyLock);
                    Error::set(error, failure);
                    return nullptr;
                }
                store->m_path = original;
                store->m_options = originalOptions;
            }
        }
        // Back on its own file without what a save wrote into the copy: the file is older than
        // the objects, and the next save writes them all.
        if (!givenBack && writeInCopy && store->m_newCopySynced)
            store->m_lostSavedChanges = true;
        Error reopenError;
        if (!store->m_db.isOpen() && !store->openFile(&reopenError, false))
            qWarning() << "PersistentStore: the store could not be opened again at" << original << ":" << reopenError.description();
        removeCopy(*copyLock);
        Error::set(error, failure);
        return nullptr;
    };
    if (writeInCopy) {
        // The store goes on in the copy while the changes are written there; closed again before
        // the rename, since SQLite names its journal after the file's path.
        store->m_db.close();
        store->m_path = temporary;
        store->m_options = options;
        // Nobody reads the copy before it is whole: its pages of zeros are held back.
        store->m_fileAccess = SqliteDatabase::FileAccess::HoldZeroPages;
        Error failure;
        bool written = store->openFile(&failure, false);
        if (written) {
            writeUnsynced(store->m_db);
            store->m_newCopy = true;
            store->m_newCopySynced = false;
            written = writeInCopy(&failure);
            store->m_newCopy = false;
        }
        store->m_db.close();
        store->m_fileAccess = SqliteDatabase::FileAccess::Plain;
        if (!written) {
            removeCopy(*copyLock);
            store->m_path = original;
            store->m_options = originalOptions;
            Error reopenError;
            if (!store->openFile(&reopenError, false))
                qWarning() << "PersistentStore: the store could not be opened again at" << original << ":" << reopenError.description();
            Error::set(error, failure);
            return nullptr;
        }
    }
    // On the disk before it goes in place: what the backup wrote, unless a save into the copy
    // has synced it with its own (not so without writeInCopy, or when it had nothing to save).
    if (!(writeInCopy && store->m_newCopySynced)) {
        if (const int code = syncDescriptor(copyLock->fd))
            return giveUp(storeError(PersistentStoreSaveError, QStringLiteral("The file “%1” could not be written to the disk.").arg(targetName), target,
                                     posixError(code)));
    }
    runCopyHook(StoreCopyInjection::Moment::BeforePuttingInPlace, temporary, target);
    const bool folderThere = QFileInfo(QFileInfo(target).absolutePath()).isDir();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const int code = errno;
        // Which name was missing: the copy's (taken away before it went in place) or the folder's.
        if (code == ENOENT && folderThere && !copyLock->isAt(temporary))
            return giveUp(copyFailure(target, QStringLiteral("The copy “%1” written for the save could not be moved into place").arg(QFileInfo(temporary).fileName()),
                                      code, false));
        return giveUp(copyFailure(target, QStringLiteral("The file “%1” could not be moved into place").arg(targetName), code, !QFileInfo::exists(target)));
    }
    runCopyHook(StoreCopyInjection::Moment::AfterPuttingInPlace, temporary, target);
    // In place: the store goes on there once the file there is read back as the one written,
    // with the same store in it (the store's file, or the copy it went on in before, is closed
    // first, as SQLite's locks on a file go with any descriptor of it closed).
    store->m_db.close();
    store->m_path = target;
    store->m_options = options;
    struct stat named{};
    if (::lstat(QFile::encodeName(target).constData(), &named) != 0) {
        const int code = errno;
        return giveUp(copyFailure(target, QStringLiteral("The saved file “%1” could not be opened again").arg(targetName), code, false));
    }
    if (named.st_dev != copyLock->device || named.st_ino != copyLock->inode)
        return giveUp(storeError(PersistentStoreSaveError, QStringLiteral("The file “%1” could not be saved.").arg(targetName), target,
                                 Error(ErrorDomain, PersistentStoreOperationError,
                                       QStringLiteral("The saved file “%1” was replaced by another file before it could be opened again.").arg(targetName))));
    Error readBack;
    if (!store->openFile(&readBack, false) || !copyLock->isAt(target) || store->m_uuid != uuid) {
        if (!readBack)
            readBack = Error(ErrorDomain, PersistentStoreOpenError, QStringLiteral("It holds another store."));
        return giveUp(storeError(PersistentStoreSaveError, QStringLiteral("The saved file “%1” could not be opened again.").arg(targetName), target, readBack));
    }
    copyLock.reset();
    // A copy the store went on in before is nobody's now.
    if (store->m_copyLock)
        removeCopy(*store->m_copyLock);
    store->m_copyLock.reset();
    return store;
}

ManagedObjectID PersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    if (uri.scheme() != QLatin1String("x-coredata"))
        return {};
    const QStringList parts = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != 2 || parts.at(1).size() < 2)
        return {};
    const EntityDescription *entity = m_model->entity(parts.at(0));
    if (!entity)
        return {};
    const QString reference = parts.at(1);
    bool ok = false;
    if (uri.host().isEmpty()) {
        const QString token = zmTemporaryIDToken();
        if (!reference.startsWith(QLatin1Char('t')) || reference.mid(1, token.size()) != token)
            return {};
        const qint64 n = reference.mid(1 + token.size()).toLongLong(&ok);
        return ok ? ManagedObjectID(entity, QString(), n, true) : ManagedObjectID();
    }
    if (!reference.startsWith(QLatin1Char('p')))
        return {};
    const qint64 n = reference.mid(1).toLongLong(&ok);
    if (!ok)
        return {};
    for (const auto &s : m_stores)
        if (s->identifier().compare(uri.host(), Qt::CaseInsensitive) == 0)
            return ManagedObjectID(entity, s->identifier(), n, false);
    return {};
}

QString PersistentStoreCoordinator::storeFilePath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() || info.isSymLink() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

namespace {
// Whether the file system of `folder` is one where every process that reaches a file sees the
// locks others hold on it: a local one (through any mount of it, bind mounts too). Network file
// systems (NFS turns flock into a POSIX lock that SQLite's own close drops; SMB; Ceph), FUSE and
// anything not known are not.
bool locksAreSeenEverywhere(const QString &folder)
{
    struct statfs info{};
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:     // ext2, ext3, ext4
    case 0x58465342UL: // xfs
    case 0x9123683EUL: // btrfs
    case 0x01021994UL: // tmpfs
    case 0x858458F6UL: // ramfs
    case 0xF2F52010UL: // f2fs
    case 0x2FC12FC1UL: // zfs
    case 0xCA451A4EUL: // bcachefs
    case 0x3153464AUL: // jfs
    case 0x52654973UL: // reiserfs
    case 0x794C7630UL: // overlayfs
    case 0x4D44UL:     // vfat, msdos
    case 0x2011BAB0UL: // exfat
    case 0x7366746EUL: // ntfs3
    case 0x5346544EUL: // ntfs
    case 0x4244UL:     // hfs
    case 0x482BUL:     // hfsplus
        return true;
    default:
        return false;
    }
}

// Whether `stat`'s file has not been written for longer than any save pauses.
bool unwrittenForLong(const struct stat &file)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return file.st_mtime <= now - PersistentStoreCoordinator::CopyWritingPauseLimit;
}

// Whether the file open as `fd` holds what a copy of a store or its journal holds: nothing yet,
// an SQLite file's header, or a rollback journal's (its magic number, or the zeros SQLite leaves
// in place of it).
bool holdsWhatACopyHolds(int fd, bool journal)
{
    static const char database[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    static const unsigned char journalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    char head[16] = {};
    ssize_t n = 0;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return true;
    if (n < 0)
        return false;
    if (!journal)
        return n == sizeof head && std::memcmp(head, database, sizeof head) == 0;
    if (n >= 8 && std::memcmp(head, journalMagic, sizeof journalMagic) == 0)
        return true;
    return std::all_of(head, head + n, [](char c) { return c == 0; });
}

// Whether a process holds one of the locks SQLite takes on a database file open in a connection
// (the shared, reserved and pending locks: POSIX locks on the bytes from 1 GiB on, which SQLite
// keeps clear of its pages) on the file open as `fd`, or any POSIX lock on it at all when
// `anywhere` (a journal, which SQLite itself does not lock); also true when that can't be told.
// A connection in a transaction has one from its first read to its end, and only a connection
// reading or writing the file at this moment does.
bool holdsSqliteLocks(int fd, bool anywhere)
{
    constexpr off_t PendingByte = 0x40000000; // SQLite's lock bytes: pending, reserved, then
    constexpr off_t LockBytes = 2 + 510;      // the 510 shared ones
    const auto probe = [&](int command, bool *held) {
        struct flock lock{};
        lock.l_type = F_WRLCK; // conflicts with every lock, read or write
        lock.l_whence = SEEK_SET;
        lock.l_start = anywhere ? 0 : PendingByte;
        lock.l_len = anywhere ? 0 : LockBytes;
        if (::fcntl(fd, command, &lock) != 0)
            return false;
        *held = lock.l_type != F_UNLCK;
        return true;
    };
    // An open file description's probe sees this process's own locks too; a plain POSIX one
    // (kernels without it) those of other processes only.
    bool held = true;
    if (!probe(F_OFD_GETLK, &held) && !probe(F_GETLK, &held))
        return true;
    return held;
}

// Opens the file `name` names for a look, when it is a regular file not held here, dead by its
// age; -1 otherwise. `opened` gets what was opened.
int openIfUnwritten(const QByteArray &name, struct stat *opened)
{
    struct stat named{};
    if (::lstat(name.constData(), &named) != 0 || !S_ISREG(named.st_mode) || isHeldHere(named) || !unwrittenForLong(named))
        return -1;
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, opened) != 0 || !sameFile(*opened, named)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

void PersistentStoreCoordinator::removeLeftoverCopies(const QString &path)
{
    const QFileInfo target(storeFilePath(path));
    const QDir folder = target.absoluteDir();
    // Where a writer's lock may not be seen, nothing can be known to be dead.
    if (!locksAreSeenEverywhere(folder.absolutePath()))
        return;
    const QString prefix = target.fileName() + CopyInfix;
    static const QRegularExpression copyName(QStringLiteral("\\A[0-9a-f]{32}(-journal)?\\z"));
    QStringList journals;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!name.startsWith(prefix) || !copyName.match(QStringView(name).mid(prefix.size())).hasMatch())
            continue;
        const QString copy = folder.filePath(name);
        if (name.endsWith(JournalSuffix)) {
            journals << copy;
            continue;
        }
        const QByteArray encoded = QFile::encodeName(copy);
        struct stat opened{};
        const int fd = openIfUnwritten(encoded, &opened);
        if (fd < 0)
            continue;
        struct stat named{};
        // Taken from a writer that is gone; removed while held, so that none takes it meanwhile.
        // A file open in an SQLite connection that reads or writes it (someone's own database of
        // such a name, in a transaction) is alive whatever its age.
        if (holdsWhatACopyHolds(fd, false) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && !holdsSqliteLocks(fd, false)
            && ::lstat(encoded.constData(), &named) == 0 && sameFile(opened, named) && unwrittenForLong(named)) {
            qInfo().noquote() << QStringLiteral("Removing the copy “%1” left by a save that was cut off").arg(copy);
            ::unlink(encoded.constData());
            // Its journal goes with it only once that too is unwritten for long and unlocked.
            const QByteArray journal = QFile::encodeName(copy + JournalSuffix);
            struct stat journalOpened{};
            if (const int journalFd = openIfUnwritten(journal, &journalOpened); journalFd >= 0) {
                if (!holdsSqliteLocks(journalFd, true))
                    ::unlink(journal.constData());
                ::close(journalFd);
            }
        }
        ::close(fd);
    }
    // A journal whose copy is gone belongs to no one once nothing has written it for long.
    for (const QString &journal : std::as_const(journals)) {
        const QString copy = journal.chopped(JournalSuffix.size());
        struct stat named{};
        if (::lstat(QFile::encodeName(copy).constData(), &named) == 0 || errno != ENOENT)
            continue;
        const QByteArray encoded = QFile::encodeName(journal);
        struct stat opened{};
        const int fd = openIfUnwritten(encoded, &opened);
        if (fd < 0)
            continue;
        if (holdsWhatACopyHolds(fd, true) && !holdsSqliteLocks(fd, true)) {
            qInfo().noquote() << QStringLiteral("Removing the journal “%1” of a copy that is gone").arg(journal);
            ::unlink(encoded.constData());
        }
        ::close(fd);
    }
}

bool PersistentStoreCoordinator::rollBackInterruptedSave(const QString &givenPath, Error *error)
{
    // The journal lies beside the file that symbolic links lead to.
    const QString path = storeFilePath(givenPath);
    if (!QFileInfo::exists(path + JournalSuffix))
        return true;
    // SQLite plays a hot journal back on the first read through a connection that may write.
    SqliteDatabase db;
    Error e;
    if (!db.open(path, SqliteDatabase::OpenMode::ReadWrite, &e) || !db.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"), &e)) {
        Error::set(error, storeError(PersistentStoreOpenError,
                                     QStringLiteral("The interrupted save of “%1” could not be rolled back.").arg(QFileInfo(path).fileName()),
                                     path, e));
        return false;
    }
    return true;
}

QVariantMap PersistentStoreCoordinator::metadataForPersistentStore(const QString &type, const QString &path, Error *error)
{
    if (type != SQLiteStoreType) {
        Error::set(error, storeError(PersistentStoreInvalidTypeError, QStringLiteral("Unsupported store type %1").arg(type), path));
        return {};
    }
    if (!QFileInfo::exists(path)) {
        Error::set(error, storeError(PersistentStoreOpenError, QStringLiteral("The file “%1” does not exist.").arg(QFileInfo(path).fileName()), path));
        return {};
    }
    SqliteDatabase db;
    Error e;
    if (!db.open(path, SqliteDatabase::OpenMode::ReadOnly, &e)) {
        Error::set(error, storeError(PersistentStoreOpenError, QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(path).fileName()), path, e));
        return {};
    }
    const QVariant blob = db.scalar(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1"), {}, &e);
    const QVariantMap metadata = e ? QVariantMap() : decodeMetadata(blob.toByteArray(), &e);
    if (metadata.isEmpty()) {
        Error::set(error, storeError(PersistentStoreOpenError, QStringLiteral("The file “%1” is not a valid store.").arg(QFileInfo(path).fileName()), path, e));
        return {};
    }
    return metadata;
}

bool PersistentStoreCoordinator::setMetadataForPersistentStore(const QVariantMap &metadata, const QString &type,
                                                               const QString &path, Error *error)
{
    if (type != SQLiteStoreType) {
        Error::set(error, storeError(PersistentStoreInvalidTypeError, QStringLiteral("Unsupported store type %1").arg(type), path));
        return false;
    }
    SqliteDatabase db;
    Error e;
    if (!QFileInfo::exists(path) || !db.open(path, SqliteDatabase::OpenMode::ReadWrite, &e)) {
        Error::set(error, storeError(PersistentStoreOpenError, QStringLiteral("The file “%1” could not be opened.").arg(QFileInfo(path).fileName()), path, e));
        return false;
    }
    db.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
    const QString uuid = db.scalar(QStringLiteral("SELECT Z_UUID FROM Z_METADATA WHERE Z_VERSION = 1"), {}, &e).toString();
    if (uuid.isEmpty()) {
        Error::set(error, storeError(PersistentStoreOpenError, QStringLiteral("The file “%1” is not a valid store.").arg(QFileInfo(path).fileName()), path, e));
        return false;
    }
    QVariantMap merged = metadata;
    merged.insert(ManagedObjectModel::StoreUUIDKey, uuid);
    auto stmt = db.prepare(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ? WHERE Z_VERSION = 1"), &e);
    if (!stmt || !stmt->bindAll({encodeMetadata(merged)}) || !stmt->run(&e)) {
        Error::set(error, storeError(PersistentStoreSaveError, QStringLiteral("The store metadata could not be written."), path, e));
        return false;
    }
    return true;
}
