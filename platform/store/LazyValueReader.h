#pragma once
// LazyValueReader: the stored values of one large ("lazy") attribute of an entity, read row by
// row by their key through a read-only connection of the reader's own, so that several threads
// can each read such values (a track segment's stored points) while the store's own connection
// goes on. It reads what the file holds: the caller makes sure that the object has no unsaved
// change of the value. One reader per thread; it opens its connection on the first read, to the
// file the store had open when the reader was made: when the store's path names another file by
// then (another program put one in its place, or removed it), every read fails, and the caller
// reads through the store's own connection.

#include "platform/Error.h"
#include "platform/store/SqliteDatabase.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class EntityDescription;
class PersistentStore;

class LazyValueReader
{
public:
    // `attribute` must be a lazy attribute of `entity`, a store's entity.
    LazyValueReader(const PersistentStore *store, const EntityDescription *entity, const QString &attribute);
    ~LazyValueReader();
    LazyValueReader(const LazyValueReader &) = delete;
    LazyValueReader &operator=(const LazyValueReader &) = delete;

    // The value of the row with the key `key` (Z_PK, the object ID's reference number): its bytes,
    // a null QByteArray when the row holds none or there is no such row; nothing, with the
    // error, when the file cannot be read.
    std::optional<QByteArray> read(qint64 key, Error *error);

private:
    QString m_path;
    FileIdentity m_file;
    std::optional<Error> m_refused; // the file found at the path was another
    QString m_table;
    QString m_column;
    bool m_lazy = false;
    std::unique_ptr<SqliteDatabase> m_db;
    std::unique_ptr<SqliteStatement> m_rowid;
};
