/*
 * Reads SQLite files through cached statements and a pool of read-only connections. A caller
 * acquires a lease from the pool, asks its database for a statement by SQL text, and wraps that in
 * a query that binds, steps and reads columns; the query's destructor resets the statement and the
 * lease's destructor returns the connection. A connection owns its statements and serves one lease
 * at a time. The pool compares the file's identity at each acquire, so a replaced file is opened
 * afresh.
 */
#include "reversegeocode/VKRGDatabase.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

namespace {

// SQLite's memory statistics take one process-wide lock on every allocation, which makes
// concurrent lookups wait for each other. Nothing in the program reads those statistics; switch
// them off while the library loads, before any connection exists (a no-op once SQLite has started).
const int memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

} // namespace

// ---- statement

VKRGStatement::VKRGStatement(VKRGDatabase *database, sqlite3_stmt *statement)
    : m_database(database)
    , m_statement(statement)
{
    Q_UNUSED(memoryStatisticsOff);
    const int count = sqlite3_column_count(statement);
    m_columnNames.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const char *name = sqlite3_column_name(statement, i);
        QByteArray columnName(name ? name : "");
        // Stored in lower case, so columnIndex() has to be asked in lower case too. The insert
        // comes before the move below, which empties columnName.
        m_columnsByName.insert(columnName.toLower(), i);
        m_columnNames.push_back(std::move(columnName));
    }
}

VKRGStatement::~VKRGStatement()
{
    sqlite3_finalize(m_statement);
}

int VKRGStatement::columnIndex(const QByteArray &lowerCaseName) const
{
    return m_columnsByName.value(lowerCaseName, -1);
}

// ---- query

VKRGQuery::VKRGQuery(VKRGStatement *statement)
    : m_statement(statement)
{
}

VKRGQuery::~VKRGQuery()
{
    // The statement stays in the connection's cache, so it is handed back clean: the reset ends a
    // read that was not stepped to its end, and bindings have to be cleared separately because
    // they survive a reset. Two live queries on the same SQL text would share one handle and
    // disturb each other.
    if (m_statement) {
        sqlite3_reset(m_statement->handle());
        sqlite3_clear_bindings(m_statement->handle());
    }
}

void VKRGQuery::bind(int index, double value)
{
    // A statement that did not compile arrives as null; binding then does nothing and next()
    // returns false. Indexes start at 1, as in SQLite.
    if (m_statement)
        sqlite3_bind_double(m_statement->handle(), index, value);
}

void VKRGQuery::bind(int index, qint64 value)
{
    if (m_statement)
        sqlite3_bind_int64(m_statement->handle(), index, value);
}

void VKRGQuery::bind(int index, const QString &value)
{
    if (!m_statement)
        return;
    // A null QString becomes SQL NULL, which an "=" comparison never matches; an empty but
    // non-null one is bound as the text ''.
    if (value.isNull()) {
        sqlite3_bind_null(m_statement->handle(), index);
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone when this method returns, long
    // before the statement is stepped.
    sqlite3_bind_text(m_statement->handle(), index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void VKRGQuery::bindNull(int index)
{
    if (m_statement)
        sqlite3_bind_null(m_statement->handle(), index);
}

bool VKRGQuery::next()
{
    if (!m_statement)
        return false;
    const int rc = sqlite3_step(m_statement->handle());
    if (rc == SQLITE_ROW)
        return true;
    // The return value is false both at the end of the rows and on failure; m_error tells them
    // apart. Stop calling after false, since SQLite would run the statement again from the start.
    if (rc != SQLITE_DONE) {
        m_error = rc;
        m_statement->m_database->logError(rc, sqlite3_sql(m_statement->handle()));
    }
    return false;
}

int VKRGQuery::columnIndex(const QByteArray &lowerCaseName) const
{
    return m_statement ? m_statement->columnIndex(lowerCaseName) : -1;
}

bool VKRGQuery::isNull(int column) const
{
    // A column that was not found (-1) reads as NULL. The test comes first because a null
    // statement also yields -1 from columnIndex() and must not be dereferenced.
    return column < 0 || sqlite3_column_type(m_statement->handle(), column) == SQLITE_NULL;
}

double VKRGQuery::doubleValue(int column) const
{
    // A missing column and an SQL NULL both give 0.0, so ask isNull() where zero is a real value.
    return column < 0 ? 0.0 : sqlite3_column_double(m_statement->handle(), column);
}

int VKRGQuery::intValue(int column) const
{
    return column < 0 ? 0 : sqlite3_column_int(m_statement->handle(), column);
}

qint64 VKRGQuery::int64Value(int column) const
{
    return column < 0 ? 0 : sqlite3_column_int64(m_statement->handle(), column);
}

QByteArrayView VKRGQuery::textView(int column) const
{
    if (column < 0)
        return {};
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count. The view points into SQLite's memory and lasts only until the next step, reset
    // or conversion of this column.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement->handle(), column));
    if (!text)
        return {};
    return QByteArrayView(text, sqlite3_column_bytes(m_statement->handle(), column));
}

QString VKRGQuery::text(int column) const
{
    if (isNull(column))
        return QString();
    const QByteArrayView bytes = textView(column);
    // Keeps '' apart from NULL: NULL has already returned a null QString, and the "" fallback
    // makes sure that empty text gives an empty, non-null one.
    return QString::fromUtf8(bytes.data() ? bytes.data() : "", bytes.size());
}

QVariantMap VKRGQuery::allColumnsAsText() const
{
    QVariantMap values;
    if (!m_statement)
        return values;
    const int count = m_statement->columnCount();
    for (int i = 0; i < count; ++i) {
        // NULL columns are left out, so a missing key means "no value"; numbers arrive as their
        // text.
        if (isNull(i))
            continue;
        values.insert(QString::fromUtf8(m_statement->columnName(i)), text(i));
    }
    return values;
}

// ---- connection

VKRGDatabase::VKRGDatabase(sqlite3 *db, QString path)
    : m_db(db)
    , m_path(std::move(path))
{
}

VKRGDatabase::~VKRGDatabase()
{
    // Statements go before the connection, because an unfinalized one would keep it open after
    // sqlite3_close_v2(). Deleting the null entries of failed statements does nothing.
    qDeleteAll(m_statements);
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

std::unique_ptr<VKRGDatabase> VKRGDatabase::open(const QString &path, QString *errorMessage)
{
    auto fail = [&](const QString &message) {
        if (errorMessage)
            *errorMessage = message;
        return std::unique_ptr<VKRGDatabase>();
    };
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return fail(QStringLiteral("no database file at \"%1\"").arg(path));

    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX drops SQLite's own locking, so two threads must not use a connection at
    // once; the pool's leases keep it with one holder.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It supplies the message here
        // and still has to be closed; it is null only when memory ran out.
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(message);
    }
    // The file is only read: keep the shared lock once taken instead of locking and checking the
    // file again for every statement, and read pages through a memory map shared by all
    // connections rather than copying them into each connection's cache.
    sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    // Opening succeeds for any file; reading the schema tells whether it is a database at all.
    sqlite3_stmt *probe = nullptr;
    int probeRc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
    if (probeRc == SQLITE_OK)
        probeRc = sqlite3_step(probe);
    sqlite3_finalize(probe);
    // count(*) gives one row even for an empty schema, so anything but SQLITE_ROW means the file
    // could not be read as a database.
    if (probeRc != SQLITE_ROW) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return fail(message);
    }
    return std::unique_ptr<VKRGDatabase>(new VKRGDatabase(db, path));
}

VKRGStatement *VKRGDatabase::statement(const QByteArray &sql)
{
    // The SQL text is the key, so pass varying values through bind(): written into the text, each
    // value would add a statement that stays until the connection closes.
    if (const auto it = m_statements.constFind(sql); it != m_statements.constEnd())
        return *it; // also remembers statements that do not compile in this file
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr);
    // Empty SQL compiles without an error but yields no statement, hence the second test. The null
    // entry stored below means that a failing text is compiled and logged once per connection.
    if (rc != SQLITE_OK || !stmt) {
        logError(rc, sql.constData());
        sqlite3_finalize(stmt);
        m_statements.insert(sql, nullptr);
        return nullptr;
    }
    auto *statement = new VKRGStatement(this, stmt);
    m_statements.insert(sql, statement);
    return statement;
}

bool VKRGDatabase::hasTable(const QByteArray &name)
{
    // Views count as tables here, and the name is compared case-sensitively. A failing query also
    // answers false.
    VKRGQuery query(statement("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1"));
    query.bind(1, QString::fromUtf8(name));
    return query.next();
}

void VKRGDatabase::logError(int code, const char *what) const
{
    // The code is filled in first, then the three texts in one pass, so a percent sign in the SQL
    // or the path is not taken for a place marker.
    if (m_logsErrors)
        qWarning().noquote() << QStringLiteral("SQLite error %1 (%2) in %3: %4")
                                    .arg(code)
                                    .arg(QString::fromUtf8(sqlite3_errmsg(m_db)), m_path,
                                         QString::fromUtf8(what ? what : ""));
}

// ---- pool

VKRGDatabasePool::Lease::Lease(VKRGDatabasePool *pool, std::unique_ptr<VKRGDatabase> database)
    : m_pool(pool)
    , m_database(std::move(database))
{
}

// The source keeps its pool pointer but loses the database, and its destructor needs both, so the
// connection is given back once.
VKRGDatabasePool::Lease::Lease(Lease &&other) noexcept
    : m_pool(other.m_pool)
    , m_database(std::move(other.m_database))
{
}

VKRGDatabasePool::Lease &VKRGDatabasePool::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        // The connection held so far goes back first; simply overwriting it would close it instead
        // of keeping it for reuse.
        if (m_pool && m_database)
            m_pool->giveBack(std::move(m_database));
        m_pool = other.m_pool;
        m_database = std::move(other.m_database);
    }
    return *this;
}

VKRGDatabasePool::Lease::~Lease()
{
    if (m_pool && m_database)
        m_pool->giveBack(std::move(m_database));
}

VKRGDatabasePool::VKRGDatabasePool(const QString &path, SetUp setUp)
    : m_path(path)
    , m_encodedPath(QFile::encodeName(path))
    , m_setUp(std::move(setUp))
{
}

// Closes the free connections. Leases hold a plain pointer to the pool, so it must outlive them.
VKRGDatabasePool::~VKRGDatabasePool() = default;

namespace {

// What tells one version of a file from another; empty when there is no file.
QByteArray fileIdentity(const QByteArray &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(path.constData(), &info) != 0)
        return QByteArray();
    // A file renamed into place shows a new inode, and one rewritten in place normally a new size
    // or modification time. All values are qint64, so the array has no padding and its bytes can
    // be compared directly.
    const qint64 values[] = {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char *>(values), sizeof values);
}

} // namespace

VKRGDatabasePool::Lease VKRGDatabasePool::acquire(QString *errorMessage)
{
    // Taken before opening: if the file is replaced in between, the connection carries the older
    // identity and is dropped later, rather than an old file passing for the new one.
    const QByteArray identity = fileIdentity(m_encodedPath);
    std::vector<std::unique_ptr<VKRGDatabase>> stale;
    {
        QMutexLocker locker(&m_lock);
        // After a change, every free connection belongs to the former file, so all are taken out
        // together and a new one is opened below. Opening happens outside the lock and does not
        // hold up other threads.
        if (identity != m_fileIdentity) {
            stale.swap(m_free); // closed outside the lock
            m_fileIdentity = identity;
        } else if (!m_free.empty()) {
            std::unique_ptr<VKRGDatabase> database = std::move(m_free.back());
            m_free.pop_back();
            return Lease(this, std::move(database));
        }
    }
    stale.clear();
    std::unique_ptr<VKRGDatabase> database = VKRGDatabase::open(m_path, errorMessage);
    if (!database)
        return {};
    // A database the set-up function refuses is closed on return and never enters the pool; the
    // caller gets an empty lease.
    if (m_setUp && !m_setUp(*database)) {
        if (errorMessage)
            *errorMessage = QStringLiteral("\"%1\" is not a database of the expected kind").arg(m_path);
        return {};
    }
    database->fileIdentity = identity;
    return Lease(this, std::move(database));
}

void VKRGDatabasePool::giveBack(std::unique_ptr<VKRGDatabase> database)
{
    QMutexLocker locker(&m_lock);
    // Catches connections that were on lease during a replacement: one opened under identity A
    // comes back after another acquire() has recorded B, and is not kept.
    if (database->fileIdentity == m_fileIdentity)
        m_free.push_back(std::move(database));
    // else: opened on a file that has since been replaced; it closes here.
}
