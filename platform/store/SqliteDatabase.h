#pragma once
// SqliteDatabase, SqliteStatement: the thin access layer over the sqlite3 C API that the object
// store (and anything else that keeps data in SQLite) goes through. Values are always bound as
// parameters; identifiers (table and column names) come from the model, never from input.
//
// Fault injection for tests: SqliteFaultInjection::failStep(n) makes the n-th following
// sqlite3_step() of any statement (counted from 1) fail with the given code without running,
// so that a save can be interrupted half-way; SqliteFaultInjection::failReads() makes reads fail
// as the disk refusing them does.
//
// A read the disk refuses (EIO), which SQLite reports as a damaged database, is reported as the
// read error it is (SQLITE_IOERR_READ, the system's error under it): see SqliteReadErrors.h.

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace SqliteFaultInjection {
// Fail the n-th following step (1 = the next one) with `code` (an SQLite result code, default
// SQLITE_IOERR), and under it the system's error `systemErrorNumber` (an errno: ESTALE, EROFS),
// or the one SQLite's own failure of that code carries (ENOSPC for SQLITE_FULL). n <= 0 switches
// injection off.
void failStep(int n, int code = 10 /* SQLITE_IOERR */, int systemErrorNumber = 0);
void reset();
// Make every read of a file through the access layer fail as SQLite's Unix layer fails a read the
// disk refuses with `systemErrorNumber` (EIO: SQLite then reports damage), until failReads(0).
void failReads(int systemErrorNumber);
// Number of steps that ran since the last failStep()/reset() (for tests that want to aim).
int stepCount();
// Run `action` (on the thread that steps) just before the n-th following step taken inside a
// transaction (a save's rows, counted from 1) runs, which then runs as usual: a test does
// something to the file while a save writes it. n <= 0, or reset(), switches it off.
void runAtStep(int n, std::function<void()> action);
}

// A file as the system knows it (its device and inode): a file keeps it when it is renamed, and
// another file put in its place by another program (a file manager's Replace, a sync client, a
// backup restore) has another.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool isNull() const { return device == 0 && inode == 0; }
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
    // The file `path` names now (symbolic links followed); null when it names none.
    static FileIdentity of(const QString &path);
};

class SqliteStatement;

class SqliteDatabase
{
public:
    static inline const QString ErrorDomain = QStringLiteral("SQLite");

    enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };

    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // How SQLite reaches the file: through its own layer, or (for a new copy that nobody reads
    // before it is whole, written by this connection alone) through one that holds back pages of
    // zeros written past the file's end until they are written over or the transaction ends
    // (SqliteHeldZeros.h): a large value's row is made with zeros in its place, which would
    // otherwise be written, read back and written again.
    enum class FileAccess { Plain, HoldZeroPages };
    bool open(const QString &path, OpenMode mode, Error *error = nullptr, FileAccess access = FileAccess::Plain);
    // Opens `path` read-only, only when it names the file `identity` (a connection of its own to
    // a file another connection has open): when it names another file now, or none, fails
    // without a connection (SQLITE_CANTOPEN with ENOENT under it).
    bool openSameFile(const QString &path, const FileIdentity &identity, Error *error = nullptr);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }
    // The file the connection has open, whatever its path names since (taken as it was opened;
    // null when that could not be made sure: a path that named another file by then).
    const FileIdentity &fileIdentity() const { return m_identity; }
    // Whether the path the connection was opened by still names the file it has open: not when
    // another program removed that file or put another in its place (any thread).
    bool pathNamesOpenFile() const { return m_db && !m_identity.isNull() && FileIdentity::of(m_path) == m_identity; }

    // Runs SQL without parameters or results (DDL, BEGIN/COMMIT). Never for values from outside.
    bool exec(const QString &sql, Error *error = nullptr);
    std::unique_ptr<SqliteStatement> prepare(const QString &sql, Error *error = nullptr);

    // Runs `sql` with the bound arguments; the first column of the first row, or an invalid
    // QVariant when there is no row.
    QVariant scalar(const QString &sql, const QVariantList &arguments = {}, Error *error = nullptr);

    bool tableExists(const QString &table, Error *error = nullptr);
    qint64 lastInsertRowId() const;
    int changes() const;

    Error lastError(const QString &context = {}) const;
    sqlite3 *handle() const { return m_db; }

    // The bytes of the value in `column` of the row with this rowid, read straight into the
    // returned array: a statement's column first makes SQLite's own copy of the whole value, so
    // a large value would briefly be held twice. std::nullopt when the value can't be read this
    // way (NULL, a number, no such row, a read error): the caller then reads it by a statement.
    std::optional<QByteArray> readValueBytes(const QString &table, const QString &column, qint64 rowid) const;
    // The same value, read so when it can be and otherwise by a statement, so that a value that
    // can't be read straight (a number stored in a bytes column) or a read that failed is
    // reported in `error`. Empty for NULL or no such row; std::nullopt on an error.
    std::optional<QByteArray> valueBytes(const QString &table, const QString &column, qint64 rowid,
                                         Error *error = nullptr);

    // Writes `bytes` over the value in `column` of the row with this rowid, which must already
    // hold that many bytes (a row inserted with bindZeroBlob()), straight from `bytes` into the
    // file's pages: bound as a parameter, a large value would be copied twice first (SQLite's
    // copy of the parameter and the row it builds of it). Counted as a step for the fault
    // injection. False with SQLite's error when it fails.
    bool writeValueBytes(const QString &table, const QString &column, qint64 rowid, QByteArrayView bytes,
                         Error *error = nullptr);
    // The same in pieces, for a value never held whole: `write` is called once with `put`, which
    // writes bytes at an offset in the value (through one handle, so that pieces anywhere in it
    // cost the same) and answers false when that fails; `write` then stops and answers false.
    // Each piece counts as a step for the fault injection. False when anything failed: with
    // SQLite's error when a piece could not be written, else `error` is left to `write`.
    using ValuePut = std::function<bool(quint64 offset, QByteArrayView bytes)>;
    bool writeValuePieces(const QString &table, const QString &column, qint64 rowid, quint64 size,
                          const std::function<bool(const ValuePut &put)> &write, Error *error = nullptr);

    // Writes out what the file layer holds back (FileAccess::HoldZeroPages), so that the file
    // on the disk is whole; also tells a failure to do so at the end of a transaction. True at
    // once for a file opened plain.
    bool writeHeldPages(Error *error = nullptr);

    // Copies the whole database into `destination` (SQLite's backup), replacing what it holds.
    // False with the error when that fails: a read of this file that the disk refused is told as
    // the read error it is.
    bool copyTo(SqliteDatabase &destination, Error *error = nullptr);

    // Quotes an identifier ("name" with embedded quotes doubled).
    static QString quoted(const QString &identifier);

private:
    sqlite3 *m_db = nullptr;
    QString m_path;
    FileIdentity m_identity;
};

class SqliteStatement
{
public:
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Binds a value to the 1-based parameter `index`: invalid/null -> NULL, bool/integers ->
    // INTEGER, double -> REAL, QString -> TEXT, QByteArray -> BLOB, QDateTime -> INTEGER ms since
    // 1970 UTC.
    bool bind(int index, const QVariant &value);
    bool bindAll(const QVariantList &values);
    // Binds `size` zero bytes without making them (for SqliteDatabase::writeValueBytes()).
    bool bindZeroBlob(int index, qint64 size);
    void reset();

    enum class Step { Row, Done, Failed };
    Step step(Error *error = nullptr);
    // Steps to completion (for statements that return no rows).
    bool run(Error *error = nullptr);

    int columnCount() const;
    bool isNull(int column) const;
    // What the column holds in the current row (SQLite's storage class).
    enum class StorageClass { Integer, Real, Text, Blob, Null };
    StorageClass storageClass(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    // The bytes of a text or blob column in place, without a copy (valid until the next step).
    QByteArrayView textBytes(int column) const;
    QByteArrayView blobBytes(int column) const;
    // The column as a QVariant of its storage class (NULL -> invalid).
    QVariant value(int column) const;

private:
    friend class SqliteDatabase;
    SqliteStatement(SqliteDatabase *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    SqliteDatabase *m_db;
    sqlite3_stmt *m_stmt;
};
