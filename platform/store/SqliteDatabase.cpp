/*
 * Wraps sqlite3 connections and prepared statements in Qt types and turns their failures into
 * Error objects, with the system's error number beneath where one is known. SQL goes from
 * prepare() through binding to step(), while large values can go round statements by way of
 * SQLite's incremental blob handles. SQLite's own errors are mostly built in one helper, which
 * first asks whether the disk refused a read, so that such a read is not told as damage. The fault
 * counters belong to the process, not to a connection: statement steps and blob pieces of all
 * connections share one count. Statements keep a plain pointer to their database object, which
 * must still exist whenever they are stepped.
 */
#include "platform/store/SqliteDatabase.h"

#include "platform/RegularFile.h"
#include "platform/SystemError.h"
#include "platform/store/SqliteHeldZeros.h"
#include "platform/store/SqliteReadErrors.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Atomic: a store reads a large table on several threads at once.
std::atomic<int> g_failAt = 0;
// Read only after g_failAt has matched, so reset() can leave it as it stands.
std::atomic<int> g_failCode = SQLITE_IOERR;
std::atomic<int> g_steps = 0;
std::atomic<int> g_failSystemError = 0;
// 0 means that no action is armed; actAtStep() then returns before it counts anything.
std::atomic<int> g_actAt = 0;
std::atomic<int> g_transactionSteps = 0;
// Guards g_action, which, unlike the counters, can't be a plain atomic.
std::mutex g_actionMutex;
std::function<void()> g_action;

// Counts a step taken on `db` inside a transaction, and runs the action of runAtStep() when it is
// the step asked for.
void actAtStep(sqlite3 *db)
{
    // Autocommit is on outside a transaction. BEGIN is therefore not counted (the transaction
    // isn't open yet when it is about to run), while COMMIT is.
    if (g_actAt.load() <= 0 || !db || sqlite3_get_autocommit(db))
        return;
    // After runAtStep(3), counts 1 and 2 don't match and change nothing; count 3 swaps g_actAt
    // from 3 to 0. The swap lets a single thread win and disarms the action, so it runs once.
    int due = ++g_transactionSteps;
    if (!g_actAt.compare_exchange_strong(due, 0))
        return;
    // Taken out under the lock but run after it is released: an action that calls runAtStep() or
    // reset() would otherwise wait for a mutex its own thread holds.
    std::function<void()> action;
    {
        std::lock_guard lock(g_actionMutex);
        action = std::move(g_action);
        g_action = nullptr;
    }
    if (action)
        action();
}

// The error number of the system call under an SQLite error that the file system caused, 0 when
// there is none: the one SQLite kept; ENOSPC for a full disk, which SQLite reports without one;
// for a file SQLite could open for reading only, the one opening it (or, when that opens, making
// a journal in its folder) for writing gives.
int systemErrorNumber(sqlite3 *db, int code, const QString &path)
{
    // The low byte is the primary code, so extended codes fall under their family:
    // SQLITE_IOERR_READ is 266, and 266 & 0xff is 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL:
        return ENOSPC;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return db ? sqlite3_system_errno(db) : 0;
    case SQLITE_READONLY: {
        // Without a plain file path there is nothing to try for writing; injectedError() comes
        // here with an empty one.
        if (path.isEmpty() || path.startsWith(QLatin1String("file:")))
            return 0;
        if (const int number = zm_writeErrorNumber(path))
            return number;
        // "/x/a.db" gives the folder "/x". For "/a.db" the last slash is at 0, and the lower bound
        // of 1 keeps "/" instead of an empty name.
        const QByteArray folder = QFile::encodeName(path.left(std::max<qsizetype>(1, path.lastIndexOf(QLatin1Char('/')))));
        return ::access(folder.constData(), W_OK) == 0 ? 0 : errno;
    }
    default:
        return 0;
    }
}

// `e` with the system's error under it, when the file system caused it.
Error withSystemError(Error e, sqlite3 *db, int code, const QString &path)
{
    if (const int number = systemErrorNumber(db, code, path))
        e.setUnderlyingError(zm_systemError(number));
    return e;
}

// The system's error number of a read the disk refused when that is what SQLite's `code` on `db`
// stands for, else 0: SQLite calls such a read (EIO) damage, and a read error it reports itself
// carries the number the read failed with rather than the one of the last call made.
int refusedRead(sqlite3 *db, int code)
{
    const int primary = code & 0xff;
    // SQLITE_CORRUPT is compared by its primary code, so its extended forms count too. The two I/O
    // codes are compared in full: other I/O errors, a failed write for one, must keep their own
    // number.
    if (primary != SQLITE_CORRUPT && code != SQLITE_IOERR_READ && code != SQLITE_IOERR_CORRUPTFS)
        return 0;
    return SqliteReadErrors::failedReadOf(db);
}

// SQLite's error `code` on `db` with `text` (SQLite's words for it), "<context>: " before them,
// as the disk caused it: a read the disk refused is the read error it is, with the system's
// error under it, never damage.
Error sqliteError(sqlite3 *db, int code, QString text, const QString &context, const QString &path)
{
    // Asked before the Error is built, because a refused read changes both code and text: SQLite's
    // words about damage must not stay beside a read error's code.
    const int refused = refusedRead(db, code);
    if (refused) {
        code = SQLITE_IOERR_READ;
        text = QString::fromUtf8(sqlite3_errstr(code));
    }
    Error e(SqliteDatabase::ErrorDomain, code, context.isEmpty() ? text : context + QStringLiteral(": ") + text);
    if (refused)
        e.setUnderlyingError(zm_systemError(refused));
    else
        e = withSystemError(e, db, code, path);
    if (!path.isEmpty())
        e.setUserInfoValue(Error::FilePathKey, path);
    return e;
}
} // namespace

namespace SqliteFaultInjection {
// Counting starts again at zero, so `n` is relative to this call. After failStep(2) the next step
// makes the count 1 and runs; the one after makes it 2, matches, fails and sets g_failAt back to
// 0, so the third runs again.
void failStep(int n, int code, int systemErrorNumber)
{
    g_failAt = n > 0 ? n : 0;
    g_failCode = code;
    g_failSystemError = systemErrorNumber;
    g_steps = 0;
}
// Ends failing reads, the failing step and the waiting action together. The count of transaction
// steps is left alone, since runAtStep() zeroes it whenever it arms an action.
void reset()
{
    SqliteReadErrors::setFailingReads(0);
    g_failAt = 0;
    g_steps = 0;
    g_failSystemError = 0;
    g_actAt = 0;
    std::lock_guard lock(g_actionMutex);
    g_action = nullptr;
}
void runAtStep(int n, std::function<void()> action)
{
    std::lock_guard lock(g_actionMutex);
    g_action = n > 0 ? std::move(action) : nullptr;
    g_transactionSteps = 0;
    // Stored last: a step that finds the new number also finds the action and the fresh count in
    // place.
    g_actAt = n > 0 ? n : 0;
}
void failReads(int systemErrorNumber) { SqliteReadErrors::setFailingReads(systemErrorNumber); }
int stepCount() { return g_steps; }
} // namespace SqliteFaultInjection

namespace {
// The error an injected failure of `code` answers, as SQLite's own would.
Error injectedError(int code)
{
    Error e(SqliteDatabase::ErrorDomain, code, QStringLiteral("Injected failure: %1").arg(QString::fromUtf8(sqlite3_errstr(code))));
    // A number given to failStep() wins. Otherwise the code decides, with no connection to ask:
    // SQLITE_FULL still gives ENOSPC, while SQLITE_IOERR gives 0 and so no underlying error.
    if (const int number = g_failSystemError ? int(g_failSystemError) : systemErrorNumber(nullptr, code, {}))
        e.setUnderlyingError(zm_systemError(number));
    return e;
}
} // namespace

SqliteDatabase::~SqliteDatabase() { close(); }

// A connection already open is closed first, even when the new open then fails. m_path changes
// only on success, so after a failed open it still holds the earlier path.
bool SqliteDatabase::open(const QString &path, OpenMode mode, Error *error, FileAccess access)
{
    close();
    // Serialized mode: SQLite locks around its calls, so several threads may use this one
    // connection.
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    // SQLite opens the file itself: a named pipe in its place would keep it waiting for a writer.
    if (const QString why = path.startsWith(QLatin1String("file:")) ? QString() : RegularFile::whyNotRegular(path); !why.isEmpty()) {
        // Reported with SQLite's code for a failed open, although SQLite was never called, so that
        // callers meet the same kind of error either way.
        Error e(ErrorDomain, SQLITE_CANTOPEN, QStringLiteral("The database “%1” could not be opened: %2").arg(path, why));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return false;
    }
    sqlite3 *db = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    // A "file:" URI may choose a VFS and more ("file:///a/b.db?vfs=unix-none&mode=ro").
    if (path.startsWith(QLatin1String("file:")))
        flags |= SQLITE_OPEN_URI;
    // Without the layer (SQLite built without its Unix one), the file is written the plain way.
    // Otherwise through the layer that notes reads the disk refuses (SqliteReadErrors.h).
    const char *vfs = access == FileAccess::HoldZeroPages && *SqliteHeldZeros::vfsName() ? SqliteHeldZeros::vfsName() : nullptr;
    // An empty name means that the layer is not available. `vfs` then stays null, which makes
    // SQLite use its default one.
    if (!vfs && *SqliteReadErrors::vfsName())
        vfs = SqliteReadErrors::vfsName();
    const int rc = sqlite3_open_v2(encoded.constData(), &db, flags, vfs);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands back a handle. The message is read from it first, and
        // then it has to be closed, or it would leak; with no handle, only the code's general text
        // is left.
        Error::set(error, sqliteError(db, rc, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)),
                                      QStringLiteral("The database “%1” could not be opened").arg(path), path));
        if (db)
            sqlite3_close_v2(db);
        return false;
    }
    // Calls now return the detailed code instead of the primary one; refusedRead() needs it to
    // tell SQLITE_IOERR_READ from other I/O errors.
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 2000 ms for another connection's lock before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    m_db = db;
    m_path = path;
    // What the path names now is the file opened unless SQLite finds that the path left it
    // since it was opened (a file put in its place meanwhile).
    m_identity = path.startsWith(QLatin1String("file:")) ? FileIdentity() : FileIdentity::of(path);
    // Starts as "moved", so only a clear answer of 0 keeps the identity. Where SQLite can't tell,
    // the identity becomes null, pathNamesOpenFile() answers false, and openSameFile() won't
    // accept this connection.
    int moved = 1;
    if (!m_identity.isNull() && (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved))
        m_identity = FileIdentity();
    return true;
}

bool SqliteDatabase::openSameFile(const QString &path, const FileIdentity &identity, Error *error)
{
    // Opens first and compares afterwards: a check of the path beforehand would leave time for
    // another file to take its place before SQLite opened it.
    if (!open(path, OpenMode::ReadOnly, error))
        return false;
    // A null identity matches nothing, not even another null one, because two unknown files can't
    // be said to be the same.
    if (!identity.isNull() && m_identity == identity)
        return true;
    close();
    Error e(ErrorDomain, SQLITE_CANTOPEN,
            QStringLiteral("The database “%1” could not be opened: the file there is no longer the one being read.").arg(path));
    e.setUnderlyingError(zm_systemError(ENOENT));
    e.setUserInfoValue(Error::FilePathKey, path);
    Error::set(error, e);
    return false;
}

void SqliteDatabase::close()
{
    if (m_db) {
        // With statements still unfinalized, sqlite3_close_v2() keeps the connection alive inside
        // SQLite until the last of them is finalized, so a SqliteStatement can still be destroyed
        // after this.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // m_path is kept, so path() still answers after closing; isOpen() is what tells whether there
    // is a connection.
    m_identity = FileIdentity();
}

FileIdentity FileIdentity::of(const QString &path)
{
    struct stat named{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return {};
    return {quint64(named.st_dev), quint64(named.st_ino)};
}

// Describes the latest failed call on this connection, so it has to be called before any other
// SQLite call there can replace that error.
Error SqliteDatabase::lastError(const QString &context) const
{
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
    return sqliteError(m_db, code, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database not open"), context, m_path);
}

bool SqliteDatabase::exec(const QString &sql, Error *error)
{
    auto stmt = prepare(sql, error);
    if (!stmt)
        return false;
    return stmt->run(error);
}

std::unique_ptr<SqliteStatement> SqliteDatabase::prepare(const QString &sql, Error *error)
{
    if (!m_db) {
        Error::set(error, Error(ErrorDomain, SQLITE_MISUSE, QStringLiteral("The database is not open.")));
        return nullptr;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // No tail pointer is asked for, so only the first statement in `sql` is compiled; several
    // statements need a call each.
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        Error::set(error, lastError(QStringLiteral("prepare")));
        return nullptr;
    }
    return std::unique_ptr<SqliteStatement>(new SqliteStatement(this, stmt));
}

// No row, a NULL in the first column and a failure all give an invalid QVariant. A caller who must
// tell a failed query apart passes `error`, which prepare() and step() fill.
QVariant SqliteDatabase::scalar(const QString &sql, const QVariantList &arguments, Error *error)
{
    auto stmt = prepare(sql, error);
    if (!stmt || !stmt->bindAll(arguments))
        return {};
    if (stmt->step(error) == SqliteStatement::Step::Row)
        return stmt->value(0);
    return {};
}

bool SqliteDatabase::tableExists(const QString &table, Error *error)
{
    // A match selects the constant 1, so a valid result means that the table exists. A failed
    // query also answers false, with `error` set.
    return scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                  {table}, error)
        .isValid();
}

qint64 SqliteDatabase::lastInsertRowId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }
int SqliteDatabase::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

std::optional<QByteArray> SqliteDatabase::readValueBytes(const QString &table, const QString &column, qint64 rowid) const
{
    if (!m_db)
        return std::nullopt;
    sqlite3_blob *blob = nullptr;
    // The 0 asks for a handle for reading only. A failure sets no error here; valueBytes() learns
    // the reason by reading again through a statement.
    if (sqlite3_blob_open(m_db, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob); // null after a failed open; closing it is harmless
        return std::nullopt;
    }
    const int size = sqlite3_blob_bytes(blob);
    // An empty value becomes an empty but non-null array, distinct from the null one that
    // valueBytes() gives for a missing row. Otherwise the memory is left unfilled, as the read
    // below fills all of it or the array is dropped.
    QByteArray bytes = size > 0 ? QByteArray(size, Qt::Uninitialized) : QByteArray("", 0);
    const int rc = size > 0 ? sqlite3_blob_read(blob, bytes.data(), size, 0) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> SqliteDatabase::valueBytes(const QString &table, const QString &column, qint64 rowid,
                                                    Error *error)
{
    if (std::optional<QByteArray> bytes = readValueBytes(table, column, rowid))
        return bytes;
    // Names can't be bound as parameters, so they are quoted into the text; the rowid is bound.
    auto stmt = prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(quoted(column), quoted(table)), error);
    if (!stmt)
        return std::nullopt;
    stmt->bind(1, rowid);
    switch (stmt->step(error)) {
    case SqliteStatement::Step::Row: return stmt->blob(0);
    case SqliteStatement::Step::Done: return QByteArray();
    case SqliteStatement::Step::Failed: break;
    }
    return std::nullopt;
}

bool SqliteDatabase::writeValueBytes(const QString &table, const QString &column, qint64 rowid, QByteArrayView bytes,
                                     Error *error)
{
    // The whole value is one piece at offset 0, so it counts as a single step for fault injection,
    // whatever its size.
    return writeValuePieces(table, column, rowid, quint64(bytes.size()), [bytes](const ValuePut &put) { return put(0, bytes); },
                            error);
}

bool SqliteDatabase::writeValuePieces(const QString &table, const QString &column, qint64 rowid, quint64 size,
                                      const std::function<bool(const ValuePut &put)> &write, Error *error)
{
    if (!m_db) {
        Error::set(error, Error(ErrorDomain, SQLITE_MISUSE, QStringLiteral("The database is not open.")));
        return false;
    }
    sqlite3_blob *blob = nullptr;
    // `rc` is shared by the opening, each piece and the final check. Once it is not SQLITE_OK it
    // stays so, and later puts are refused without touching the file.
    int rc = sqlite3_blob_open(m_db, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid, 1, &blob);
    // A blob handle can overwrite a value but not change its length, so a row prepared with
    // another size is refused before anything is written.
    if (rc == SQLITE_OK && quint64(sqlite3_blob_bytes(blob)) != size)
        rc = SQLITE_MISMATCH;
    bool injected = false;
    // Captures this call's locals by reference, so `write` must not keep `put` for use after it
    // returns.
    const ValuePut put = [&](quint64 offset, QByteArrayView bytes) {
        if (rc != SQLITE_OK)
            return false;
        int due = ++g_steps;
        actAtStep(m_db);
        // A mismatch makes the exchange overwrite `due`, which is why it is a copy of the count.
        // g_failAt is 0 while injection is off, and the test for a positive count keeps a 0 from
        // matching that.
        if (due > 0 && g_failAt.compare_exchange_strong(due, 0)) {
            injected = true;
            rc = g_failCode;
            return false;
        }
        // Compared by subtraction, since offset plus length could overflow. With size 10 and
        // offset 8, 3 bytes are refused because only 2 are left; testing the offset first keeps
        // the subtraction from wrapping.
        if (offset > size || quint64(bytes.size()) > size - offset) {
            rc = SQLITE_MISMATCH;
            return false;
        }
        constexpr qsizetype Piece = qsizetype(1) << 30; // a piece's length is an int
        // 1.5 GiB goes out as 1 GiB and then 0.5 GiB at an offset 2^30 further on. The offsets fit
        // an int because `size` equals what sqlite3_blob_bytes() returned, itself an int.
        for (qsizetype at = 0; rc == SQLITE_OK && at < bytes.size(); at += Piece)
            rc = sqlite3_blob_write(blob, bytes.data() + at, int(std::min(Piece, bytes.size() - at)), int(offset + quint64(at)));
        return rc == SQLITE_OK;
    };
    // `write` isn't called at all when the handle couldn't be opened or the size differs.
    const bool written = rc == SQLITE_OK && write(put);
    if (rc != SQLITE_OK) {
        // Taken before the handle is closed, as closing could replace the connection's error. For
        // an injected failure or a wrong size SQLite itself has nothing fitting to tell, so the
        // error is replaced below. Pieces already written are not undone here; that is up to the
        // caller's transaction.
        Error e = lastError(QStringLiteral("blob write"));
        if (injected)
            e = injectedError(rc);
        else if (rc == SQLITE_MISMATCH)
            e = Error(ErrorDomain, rc, QStringLiteral("blob write: the stored value has another size"));
        sqlite3_blob_close(blob); // null after a failed open; closing it is harmless
        Error::set(error, e);
        return false;
    }
    // Outside an explicit transaction, closing a writable handle can commit, so a write may fail
    // only at this point.
    if (sqlite3_blob_close(blob) != SQLITE_OK) {
        Error::set(error, lastError(QStringLiteral("blob write")));
        return false;
    }
    return written;
}

bool SqliteDatabase::writeHeldPages(Error *error)
{
    if (!m_db) {
        Error::set(error, Error(ErrorDomain, SQLITE_MISUSE, QStringLiteral("The database is not open.")));
        return false;
    }
    const int rc = sqlite3_file_control(m_db, "main", SqliteHeldZeros::WriteHeldPagesControl, nullptr);
    // SQLITE_NOTFOUND means that the file's layer doesn't know this request, as with a file opened
    // plain: nothing is held back, so it counts as success.
    if (rc == SQLITE_OK || rc == SQLITE_NOTFOUND)
        return true;
    Error::set(error, sqliteError(m_db, rc, QString::fromUtf8(sqlite3_errstr(rc)), QStringLiteral("The database “%1” could not be written").arg(m_path), m_path));
    return false;
}

bool SqliteDatabase::copyTo(SqliteDatabase &destination, Error *error)
{
    if (!m_db || !destination.m_db) {
        Error::set(error, Error(ErrorDomain, SQLITE_MISUSE, QStringLiteral("The database is not open.")));
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(destination.m_db, "main", m_db, "main");
    // -1 copies all the pages in one call, so SQLITE_DONE is the only success; a lock met on the
    // way ends the copy as a failure.
    const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    // Finishing releases the backup and leaves its failure on the destination's connection, so it
    // comes before that connection's error is read.
    if (backup)
        sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE)
        return true;
    // A read of this file that the disk refused is told as such (SQLite tells the failure on the
    // copy's connection); any other failure as the copy's connection tells it.
    if (refusedRead(m_db, rc))
        Error::set(error, sqliteError(m_db, rc, QString(), QStringLiteral("backup"), m_path));
    else
        Error::set(error, destination.lastError(QStringLiteral("backup")));
    return false;
}

QString SqliteDatabase::quoted(const QString &identifier)
{
    QString q = identifier;
    // The name a"b becomes "a""b", so a quote inside a name can't end the identifier early.
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

SqliteStatement::~SqliteStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

bool SqliteStatement::bind(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_stmt, index);
    } else {
        switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(m_stmt, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy during the call; `bytes` is gone at
            // the end of this case, long before the statement is stepped.
            rc = sqlite3_bind_blob64(m_stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime:
            rc = sqlite3_bind_int64(m_stmt, index, value.toDateTime().toMSecsSinceEpoch());
            break;
        // Types not listed above are stored as the text QVariant makes of them; one that has no
        // text form ends up as an empty string, not as NULL.
        default: {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    return rc == SQLITE_OK;
}

bool SqliteStatement::bindAll(const QVariantList &values)
{
    // List positions start at 0 and SQLite's parameters at 1. A failure stops the loop with the
    // earlier values already bound.
    for (int i = 0; i < values.size(); ++i)
        if (!bind(i + 1, values.at(i)))
            return false;
    return true;
}

bool SqliteStatement::bindZeroBlob(int index, qint64 size)
{
    // A negative size is taken as 0; cast to unsigned as it is, it would ask for an enormous blob.
    return sqlite3_bind_zeroblob64(m_stmt, index, sqlite3_uint64(std::max<qint64>(size, 0))) == SQLITE_OK;
}

void SqliteStatement::reset()
{
    // sqlite3_reset() rewinds the statement but keeps its parameters, so they are cleared
    // separately. Without that, a parameter not bound again would carry the previous run's value
    // into the next.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

SqliteStatement::Step SqliteStatement::step(Error *error)
{
    // Counted before anything runs, so a step that is made to fail counts too. The injected
    // failure returns without calling sqlite3_step(), which leaves the statement and its
    // transaction as they were.
    int due = ++g_steps;
    actAtStep(m_db->handle());
    if (due > 0 && g_failAt.compare_exchange_strong(due, 0)) {
        Error::set(error, injectedError(g_failCode));
        return Step::Failed;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    Error::set(error, m_db->lastError(QStringLiteral("step")));
    return Step::Failed;
}

bool SqliteStatement::run(Error *error)
{
    for (;;) {
        switch (step(error)) {
        // `continue` belongs to the outer loop: rows are passed over unread until the statement is
        // done or fails.
        case Step::Row: continue;
        case Step::Done: return true;
        case Step::Failed: return false;
        }
    }
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(m_stmt); }
bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

SqliteStatement::StorageClass SqliteStatement::storageClass(int column) const
{
    // To be asked before text() or blob() on the same column: those may convert the value, after
    // which the type SQLite gives is undefined.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return StorageClass::Integer;
    case SQLITE_FLOAT: return StorageClass::Real;
    case SQLITE_TEXT: return StorageClass::Text;
    case SQLITE_BLOB: return StorageClass::Blob;
    default: return StorageClass::Null;
    }
}
qint64 SqliteStatement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double SqliteStatement::real(int column) const { return sqlite3_column_double(m_stmt, column); }

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its length, because fetching may convert the value and the length
    // must be that of the result: the integer 42 becomes "42", 2 bytes. With the explicit length,
    // text containing a zero byte isn't cut short.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    return p ? QString::fromUtf8(p, n) : QString();
}

QByteArrayView SqliteStatement::textBytes(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // A NULL column gives a null pointer and so an empty view, the length not being asked for.
    return QByteArrayView(p, p ? sqlite3_column_bytes(m_stmt, column) : 0);
}

QByteArrayView SqliteStatement::blobBytes(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so this view can't
    // tell the two apart; isNull() or blob() can.
    return QByteArrayView(p, p ? sqlite3_column_bytes(m_stmt, column) : 0);
}

QByteArray SqliteStatement::blob(int column) const
{
    const void *p = sqlite3_column_blob(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    // No pointer can mean NULL or a blob of no bytes. NULL becomes a null array and the empty blob
    // an empty non-null one, as in readValueBytes().
    if (!p)
        return isNull(column) ? QByteArray() : QByteArray("", 0);
    return QByteArray(static_cast<const char *>(p), n);
}

QVariant SqliteStatement::value(int column) const
{
    // The type is looked up first and the reader that matches it is used, so no value is converted
    // on the way: the text "12" stays a string and doesn't become a number.
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT: return QVariant(text(column));
    case SQLITE_BLOB: return QVariant(blob(column));
    default: return {};
    }
}
