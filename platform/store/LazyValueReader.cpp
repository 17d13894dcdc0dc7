/*
 * Reads an attribute's stored bytes by key in two steps: a prepared query finds the row and tells
 * whether the column is null, then valueBytes() fetches the bytes by rowid. The constructor only
 * notes where to look, including the file's identity. The first read() opens the connection and
 * prepares the query, and later reads reuse both.
 */
#include "platform/store/LazyValueReader.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include "platform/store/SqliteDatabase.h"

#include <QFileInfo>

LazyValueReader::LazyValueReader(const PersistentStore *store, const EntityDescription *entity,
                                 const QString &attribute)
{
    // Leaves m_lazy false, so that read() answers with an error instead of opening anything.
    if (!store || !entity)
        return;
    const AttributeDescription *description = entity->attribute(attribute);
    m_lazy = description && description->lazy;
    m_path = store->path();
    m_file = store->fileIdentity();
    // The table is named after the root entity, even when the reader was made for a sub-entity.
    m_table = entity->rootEntity()->name();
    m_column = attribute;
}

LazyValueReader::~LazyValueReader() = default;

std::optional<QByteArray> LazyValueReader::read(qint64 key, Error *error)
{
    if (!m_lazy) {
        Error::set(error, Error(SqliteDatabase::ErrorDomain, 21 /* SQLITE_MISUSE */,
                                QStringLiteral("“%1” is no large value of %2.").arg(m_column, m_table)));
        return std::nullopt;
    }
    if (m_refused) {
        Error::set(error, *m_refused);
        return std::nullopt;
    }
    if (!m_db) {
        auto db = std::make_unique<SqliteDatabase>();
        Error e;
        if (!db->openSameFile(m_path, m_file, &e)) {
            // A missing file isn't remembered as refused, so the next read tries to open it again.
            if (QFileInfo::exists(m_path))
                m_refused = e; // another file: no later read is of the store's either
            Error::set(error, e);
            return std::nullopt;
        }
        m_rowid = db->prepare(QStringLiteral("SELECT typeof(%1) = 'null', rowid FROM %2 WHERE Z_PK = ?")
                                  .arg(SqliteDatabase::quoted(m_column), SqliteDatabase::quoted(m_table)),
                              error);
        if (!m_rowid)
            return std::nullopt;
        // Kept only once the query is prepared, so that after a failed attempt the next read
        // starts afresh.
        m_db = std::move(db);
    }
    m_rowid->reset();
    m_rowid->bind(1, key);
    qint64 rowid = 0;
    switch (m_rowid->step(error)) {
    case SqliteStatement::Step::Row:
        if (m_rowid->int64(0) != 0)
            return QByteArray();
        rowid = m_rowid->int64(1);
        break;
    case SqliteStatement::Step::Done:
        return QByteArray();
    case SqliteStatement::Step::Failed:
        return std::nullopt;
    }
    m_rowid->reset(); // ends the read before the value is read on its own
    return m_db->valueBytes(m_table, m_column, rowid, error);
}
