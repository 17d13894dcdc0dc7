// A new copy's connection holds back pages of zeros written past the file's end
// (SqliteDatabase::FileAccess::HoldZeroPages): the file it leaves is the very file SQLite's own
// layer writes for the same work, byte for byte (values made as zeros and written over in
// pieces, a page cache too small for them, a second transaction over the same rows, a rollback),
// it holds no blocks for the pages of zeros it never wrote, and a failure to write out what it
// held is told, not taken for a save.

#include "FileSizeLimit.h"

#include "platform/store/SqliteDatabase.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

// `size` bytes that are not zeros, changing with `seed`.
QByteArray noise(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(1 + (i * 7 + seed * 13 + i / 251) % 251);
    return bytes;
}

const QByteArray zeros(qsizetype size) { return QByteArray(size, '\0'); }

// Writes `value` over the row's zeros in pieces of `piece` bytes from the last to the first
// (the pages are filled out of order, and each is read again after the cache let it go),
// leaving out the pieces that are zeros only when `skipZeros`.
bool writeBackwards(SqliteDatabase &db, qint64 rowid, const QByteArray &value, int piece, bool skipZeros, Error *error)
{
    return db.writeValuePieces(QStringLiteral("t"), QStringLiteral("v"), rowid, quint64(value.size()),
                               [&](const SqliteDatabase::ValuePut &put) {
                                   for (qsizetype end = value.size(); end > 0; end -= piece) {
                                       const qsizetype from = std::max<qsizetype>(0, end - piece);
                                       const QByteArrayView bytes(value.constData() + from, end - from);
                                       if (skipZeros && bytes.count('\0') == bytes.size())
                                           continue;
                                       if (!put(quint64(from), bytes))
                                           return false;
                                   }
                                   return true;
                               },
                               error);
}

// Inserts rows with zeros in place of the values, then writes the values over them, in one
// transaction.
bool insertValues(SqliteDatabase &db, const std::vector<QByteArray> &values, qint64 firstRow, bool skipZeros, Error *error)
{
    if (!db.exec(QStringLiteral("BEGIN IMMEDIATE"), error))
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        auto stmt = db.prepare(QStringLiteral("INSERT OR REPLACE INTO t (id, v) VALUES (?, ?)"), error);
        if (!stmt || !stmt->bind(1, firstRow + qint64(i)) || !stmt->bindZeroBlob(2, values[i].size()) || !stmt->run(error)
            || !writeBackwards(db, firstRow + qint64(i), values[i], 3001, skipZeros, error)) {
            db.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    return db.exec(QStringLiteral("COMMIT"), error);
}

struct Work
{
    const char *name;
    int pageSize;
    const char *journal;
    bool skipZeros; // pieces of zeros are left as the row was made
    std::vector<QByteArray> first, second; // the second transaction replaces the rows (none: no second)
    bool rolledBack; // a third transaction, with large values, is rolled back
};

std::vector<Work> works()
{
    const QByteArray zeroInside = noise(40000, 1) + zeros(5 * 4096 + 17) + noise(30000, 2);
    const QByteArray endsInZeros = noise(50000, 3) + zeros(9 * 4096);
    const QByteArray startsWithZeros = zeros(7 * 4096 + 5) + noise(20000, 4);
    return {
        {"plain values", 4096, "MEMORY", false, {noise(200000, 5), noise(70000, 6)}, {}, false},
        {"a run of zero pages inside a value", 4096, "MEMORY", true, {zeroInside}, {}, false},
        {"a value that ends in zeros", 4096, "MEMORY", true, {endsInZeros, noise(9000, 7)}, {}, false},
        {"a value that starts with zeros, its zeros written", 4096, "MEMORY", false, {startsWithZeros}, {}, false},
        {"a value of zeros only", 4096, "MEMORY", true, {zeros(120000)}, {}, false},
        {"large pages", 65536, "MEMORY", true, {zeroInside + endsInZeros, noise(300000, 8)}, {}, false},
        {"a rollback journal on the disk", 4096, "DELETE", true, {zeroInside, endsInZeros}, {}, false},
        {"a second transaction over the same rows", 4096, "MEMORY", true, {zeroInside, noise(60000, 9)},
         {endsInZeros, zeros(33000) + noise(100, 10)}, false},
        {"a transaction rolled back", 4096, "MEMORY", true, {endsInZeros}, {}, true},
    };
}

// Does the work through a connection opened with `access`; the file's bytes, or empty on a
// failure (reported).
QByteArray doWork(const Work &w, const QString &path, SqliteDatabase::FileAccess access)
{
    SqliteDatabase db;
    Error error;
    EXPECT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadWriteCreate, &error, access)) << error.description().toStdString();
    // A page cache of a few pages, so that the values' pages leave it and are read again.
    for (const QString &sql : {QStringLiteral("PRAGMA page_size = %1").arg(w.pageSize), QStringLiteral("PRAGMA cache_size = 4"),
                               QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(w.journal)),
                               QStringLiteral("PRAGMA synchronous = OFF"),
                               QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)")})
        EXPECT_TRUE(db.exec(sql, &error)) << error.description().toStdString();
    bool ok = insertValues(db, w.first, 1, w.skipZeros, &error);
    if (ok && !w.second.empty())
        ok = insertValues(db, w.second, 1, w.skipZeros, &error);
    if (ok && w.rolledBack) {
        ok = db.exec(QStringLiteral("BEGIN IMMEDIATE"), &error);
        auto stmt = db.prepare(QStringLiteral("INSERT INTO t (id, v) VALUES (100, ?)"), &error);
        ok = ok && stmt && stmt->bindZeroBlob(1, 500000) && stmt->run(&error);
        stmt.reset();
        ok = ok && writeBackwards(db, 100, noise(500000, 11), 3001, false, &error) && db.exec(QStringLiteral("ROLLBACK"), &error);
    }
    ok = ok && db.writeHeldPages(&error);
    EXPECT_TRUE(ok) << error.description().toStdString();
    db.close();
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SqliteHeldZeros, TheFileIsTheOneSqlitesOwnLayerWritesAndReadsBackExactly)
{
    for (const Work &w : works()) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        const QString heldPath = dir.filePath(QStringLiteral("held.db"));
        const QByteArray plain = doWork(w, dir.filePath(QStringLiteral("plain.db")), SqliteDatabase::FileAccess::Plain);
        const QByteArray held = doWork(w, heldPath, SqliteDatabase::FileAccess::HoldZeroPages);
        ASSERT_FALSE(plain.isEmpty());
        EXPECT_TRUE(held == plain) << "the files differ (" << held.size() << " and " << plain.size() << " bytes)";

        // Read back by another connection, through SQLite's own layer.
        SqliteDatabase db;
        ASSERT_TRUE(db.open(heldPath, SqliteDatabase::OpenMode::ReadOnly));
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const std::vector<QByteArray> &values = w.second.empty() ? w.first : w.second;
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t")).toInt(), int(std::max(w.first.size(), w.second.size())));
        for (size_t i = 0; i < values.size(); ++i) {
            const std::optional<QByteArray> read = db.valueBytes(QStringLiteral("t"), QStringLiteral("v"), qint64(i + 1));
            ASSERT_TRUE(read);
            EXPECT_TRUE(*read == values[i]) << "value " << i + 1 << " differs";
        }
    }
}

// The pages of zeros a value was made with and that were never written over stay holes: the file
// takes no blocks for them (that they read as zeros is checked above).
TEST(SqliteHeldZeros, PagesOfZerosNeverWrittenTakeNoSpace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.db"));
    const qsizetype zeroRun = qsizetype(4) << 20;
    const Work w{"zeros", 65536, "MEMORY", true, {noise(100000, 1) + zeros(zeroRun) + noise(100000, 2)}, {}, false};
    const QByteArray bytes = doWork(w, path, SqliteDatabase::FileAccess::HoldZeroPages);
    ASSERT_FALSE(bytes.isEmpty());
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // Each page of the run keeps the number of the next (4 bytes), in a block of the file
    // system's of its own at most: far less than the page.
    EXPECT_LT(qint64(info.st_blocks) * 512, qint64(bytes.size()) - zeroRun / 2);
}

// Held pages that can't be written out (the file may not grow: a full disk looks the same) make
// the save fail, though SQLite's commit has already returned.
TEST(SqliteHeldZeros, AFailureToWriteOutHeldPagesIsTold)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("held.db"));
    SqliteDatabase db;
    ASSERT_TRUE(db.open(path, SqliteDatabase::OpenMode::ReadWriteCreate, nullptr, SqliteDatabase::FileAccess::HoldZeroPages));
    for (const char *sql : {"PRAGMA page_size = 4096", "PRAGMA cache_size = 4", "PRAGMA journal_mode = MEMORY", "PRAGMA synchronous = OFF",
                            "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)"})
        ASSERT_TRUE(db.exec(QString::fromLatin1(sql)));
    const qint64 before = QFile(path).size();
    // The value's data fits in the limit, its trailing zeros (held) do not.
    const QByteArray value = noise(100000, 1) + zeros(qsizetype(1) << 20);
    Error error;
    bool ok = true;
    {
        const FileSizeLimit limit(before + 200000);
        ASSERT_TRUE(limit.set);
        ok = insertValues(db, {value}, 1, true, &error) && db.writeHeldPages(&error);
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isNull());
    // And asked again, it is told again.
    EXPECT_FALSE(db.writeHeldPages());
}
