#pragma once
// The SQLite access layer of the offline services: a pool of read-only connections to one file,
// connections that keep their prepared statements, and queries whose values are always bound as
// parameters (never written into the SQL text). Rows are read by column position, with a map of
// lower-cased column names to positions, or all non-NULL columns at once as text.

#include "reversegeocode/VKReverseGeocodeGlobal.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class VKRGDatabase;

// One prepared statement of a connection. Used through VKRGQuery, which resets it.
class VKREVERSEGEOCODE_EXPORT VKRGStatement
{
public:
    VKRGStatement(VKRGDatabase *database, sqlite3_stmt *statement);
    ~VKRGStatement();
    VKRGStatement(const VKRGStatement &) = delete;
    VKRGStatement &operator=(const VKRGStatement &) = delete;

    sqlite3_stmt *handle() const { return m_statement; }
    // Position of the column named `lowerCaseName` (compared without regard to case), or -1.
    int columnIndex(const QByteArray &lowerCaseName) const;
    int columnCount() const { return int(m_columnNames.size()); }
    const QByteArray &columnName(int index) const { return m_columnNames[size_t(index)]; }

private:
    friend class VKRGQuery;
    VKRGDatabase *m_database;
    sqlite3_stmt *m_statement;
    std::vector<QByteArray> m_columnNames;     // as the statement names them
    QHash<QByteArray, int> m_columnsByName;    // lower-cased name -> position
};

// A run of one cached statement: bind, step through the rows, read columns. Resets the statement
// and clears its bindings when it goes out of scope.
class VKREVERSEGEOCODE_EXPORT VKRGQuery
{
public:
    explicit VKRGQuery(VKRGStatement *statement);
    ~VKRGQuery();
    VKRGQuery(const VKRGQuery &) = delete;
    VKRGQuery &operator=(const VKRGQuery &) = delete;

    bool isValid() const { return m_statement != nullptr; }

    // Parameters are numbered from 1.
    void bind(int index, double value);
    void bind(int index, qint64 value);
    void bind(int index, const QString &value); // a null QString binds NULL
    void bindNull(int index);

    // The next row; false at the end and on an error (then error() tells which).
    bool next();
    // The SQLite result code of the last failed step (0 when none failed).
    int error() const { return m_error; }

    int columnIndex(const QByteArray &lowerCaseName) const;
    bool isNull(int column) const;
    double doubleValue(int column) const;
    int intValue(int column) const;
    qint64 int64Value(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes, valid until the next step (no copy).
    QByteArrayView textView(int column) const;
    // Every non-NULL column of the current row as text under its column name.
    QVariantMap allColumnsAsText() const;

private:
    VKRGStatement *m_statement;
    int m_error = 0;
};

// One read-only connection. Not shared between threads at the same time: the pool hands each
// connection to one user at a time.
class VKREVERSEGEOCODE_EXPORT VKRGDatabase
{
public:
    ~VKRGDatabase();
    VKRGDatabase(const VKRGDatabase &) = delete;
    VKRGDatabase &operator=(const VKRGDatabase &) = delete;

    // Opens `path` read-only; null (with `errorMessage`) when the file is missing or not a
    // database.
    static std::unique_ptr<VKRGDatabase> open(const QString &path, QString *errorMessage = nullptr);

    sqlite3 *handle() const { return m_db; }
    const QString &path() const { return m_path; }
    // The prepared statement for `sql`, prepared once per connection; null when it does not
    // compile (the error is logged).
    VKRGStatement *statement(const QByteArray &sql);
    bool hasTable(const QByteArray &name);
    // Logs a failed step (on when logging is switched on).
    void setLogsErrors(bool logs) { m_logsErrors = logs; }
    void logError(int code, const char *what) const;

    // Free slot for the pool's user (e.g. which query variant suits this file).
    int flags = 0;
    // The version of the file this connection was opened on (set by the pool).
    QByteArray fileIdentity;
    // Free slot for the pool's user: texts it keeps for this connection's file (e.g. names that
    // repeat from one lookup to the next). Gone with the connection, so never older than the file.
    QHash<QString, QString> cachedTexts;

private:
    explicit VKRGDatabase(sqlite3 *db, QString path);
    sqlite3 *m_db;
    QString m_path;
    bool m_logsErrors = false;
    QHash<QByteArray, VKRGStatement *> m_statements;
};

// A pool of read-only connections to one file, opened when first needed; any number of users at
// once. Each new connection is handed to `setUp` first; a connection it rejects is closed.
// Connections read the file through a memory map: a new database must be put in place by renaming
// it over the old file, never by rewriting the old file while lookups run.
class VKREVERSEGEOCODE_EXPORT VKRGDatabasePool
{
public:
    using SetUp = std::function<bool(VKRGDatabase &database)>;

    VKRGDatabasePool(const QString &path, SetUp setUp);
    ~VKRGDatabasePool();
    VKRGDatabasePool(const VKRGDatabasePool &) = delete;
    VKRGDatabasePool &operator=(const VKRGDatabasePool &) = delete;

    const QString &path() const { return m_path; }

    // A connection taken from the pool, given back when the lease ends.
    class Lease
    {
    public:
        Lease() = default;
        Lease(VKRGDatabasePool *pool, std::unique_ptr<VKRGDatabase> database);
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        ~Lease();
        VKRGDatabase *operator->() const { return m_database.get(); }
        VKRGDatabase &operator*() const { return *m_database; }
        explicit operator bool() const { return bool(m_database); }

    private:
        VKRGDatabasePool *m_pool = nullptr;
        std::unique_ptr<VKRGDatabase> m_database;
    };

    // A free or new connection; an empty lease when the file cannot be opened. When the file
    // has been replaced or changed since the free connections were opened, they are closed and a
    // connection to the file as it is now is opened.
    Lease acquire(QString *errorMessage = nullptr);

private:
    void giveBack(std::unique_ptr<VKRGDatabase> database);

    QString m_path;
    QByteArray m_encodedPath;
    SetUp m_setUp;
    QMutex m_lock;
    QByteArray m_fileIdentity; // device, inode, size and modification time of the file opened
    std::vector<std::unique_ptr<VKRGDatabase>> m_free;
};
