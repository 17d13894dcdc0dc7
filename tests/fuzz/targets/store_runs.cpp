// A project whose photo table is large enough to be read by several threads at once, made from a
// compact description: the number of rows (4,096 and more), their keys (a start anywhere in the
// 64-bit range and a step) and changes of single rows (another key, a value of another kind in a
// column, the table made without unique keys so that a key can repeat or be missing). Opened as
// the program opens a project: an opened project holds each row of the table once, a refused one
// says why and stays byte for byte as it was.
#include "../FuzzTarget.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/SqliteDatabase.h"

#include <QFile>

#include <cstring>

namespace {

using Reader = zmfuzz::Input;

// A project with one photo (with values in most kinds of columns) and one place it is linked to.
const QByteArray &baseProject()
{
    static const QByteArray bytes = [] {
        const QString path = zmfuzz::fileWith({}, QStringLiteral("store-runs-base.zmproj"));
        QFile::remove(path);
        ZMDocument document;
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
            zmfuzz::fail("no project could be made");
        ManagedObjectContext *context = document.managedObjectContext();
        ManagedObject *place = context->insertNewObject(QStringLiteral("WayPoint"));
        place->setValue(QStringLiteral("name"), QStringLiteral("Harbour"));
        ManagedObject *photo = context->insertNewObject(Image::entityName());
        photo->setValue(QStringLiteral("name"), QStringLiteral("IMG_0001.JPG"));
        photo->setValue(QStringLiteral("sortIndex"), 1);
        photo->setValue(QStringLiteral("ambientTemperature"), 20.5);
        photo->setValue(QStringLiteral("timestamp"), QDateTime(QDate(2024, 6, 1), QTime(10, 0), Qt::UTC));
        photo->setValue(QStringLiteral("wayPoint"), QVariant::fromValue(place));
        if (!document.saveToURL(path, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &error))
            zmfuzz::fail("the project could not be saved");
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

QVariant valueOfKind(Reader &in)
{
    switch (in.byte() % 5) {
    case 0: return QVariant();
    case 1: return QVariant(qint64(in.number(8)));
    case 2: {
        const quint64 bits = in.number(8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return QVariant(value);
    }
    case 3: return QVariant(QStringLiteral("text %1").arg(in.byte()));
    default: return QVariant(QByteArray(1 + in.byte() % 8, char(in.byte())));
    }
}

} // namespace

ZM_FUZZ_TARGET(store_runs)
{
    zmfuzz::initialize();
    const QByteArray &base = baseProject();
    const QString path = zmfuzz::fileWith(base, QStringLiteral("store-runs.zmproj"));
    Reader in{data, size};
    const qint64 rows = 4096 + qint64(in.number(2) % 8192);
    const qint64 start = qint64(in.number(8));
    const quint64 step = 1 + in.byte() % 16;
    {
        SqliteDatabase db;
        if (!db.open(path, SqliteDatabase::OpenMode::ReadWrite))
            zmfuzz::fail("the project could not be opened for the changes");
        QStringList columns;
        auto info = db.prepare(QStringLiteral("SELECT name FROM pragma_table_info('Image') WHERE name != 'Z_PK'"));
        while (info && info->step() == SqliteStatement::Step::Row)
            columns << info->text(0);
        const qint64 baseKey = db.scalar(QStringLiteral("SELECT min(Z_PK) FROM Image")).toLongLong();
        const QString list = columns.join(QStringLiteral(", "));
        db.exec(QStringLiteral("BEGIN"));
        auto copy = db.prepare(QStringLiteral("INSERT OR IGNORE INTO Image (Z_PK, %1) SELECT ?, %1 FROM Image WHERE Z_PK = %2").arg(list).arg(baseKey));
        // Keys wrap around the 64-bit range, as two's complement numbers do.
        for (qint64 i = 1; copy && i < rows; ++i) {
            copy->reset();
            copy->bindAll({qint64(quint64(start) + quint64(i) * step)});
            copy->run();
        }
        db.exec(QStringLiteral("UPDATE Image SET Z_PK = %1 WHERE Z_PK = %2").arg(start).arg(baseKey));
        for (int changes = 0; changes < 32 && !in.atEnd(); ++changes) {
            const uint8_t op = in.byte() % 4;
            const qint64 row = qint64(in.number(2)) % rows;
            const qint64 key = qint64(quint64(start) + quint64(row) * step);
            switch (op) {
            case 0: {
                auto stmt = db.prepare(QStringLiteral("UPDATE OR IGNORE Image SET Z_PK = ? WHERE Z_PK = ?"));
                if (stmt && stmt->bindAll({qint64(in.number(8)), key}))
                    stmt->run();
                break;
            }
            case 1: {
                const QString column = columns.value(in.byte() % std::max<qsizetype>(1, columns.size()));
                auto stmt = db.prepare(QStringLiteral("UPDATE Image SET %1 = ? WHERE Z_PK = ?").arg(SqliteDatabase::quoted(column)));
                if (stmt && stmt->bindAll({valueOfKind(in), key}))
                    stmt->run();
                break;
            }
            case 2:
                // Without the key's uniqueness (and its type): a copy of the table.
                if (db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Image' AND sql LIKE '%PRIMARY KEY%'")).toInt())
                    db.exec(QStringLiteral("CREATE TABLE Copy AS SELECT * FROM Image")) && db.exec(QStringLiteral("DROP TABLE Image"))
                        && db.exec(QStringLiteral("ALTER TABLE Copy RENAME TO Image"));
                break;
            default: {
                // The row again, or without a key (only where keys need not be unique).
                auto stmt = db.prepare(in.byte() % 2 ? QStringLiteral("INSERT OR IGNORE INTO Image SELECT * FROM Image WHERE Z_PK = ?")
                                                     : QStringLiteral("UPDATE OR IGNORE Image SET Z_PK = NULL WHERE Z_PK = ?"));
                if (stmt && stmt->bindAll({key}))
                    stmt->run();
                break;
            }
            }
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    QFile written(path);
    const QByteArray before = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    written.close();
    qint64 stored = 0, distinct = 0;
    {
        SqliteDatabase db;
        if (db.open(path, SqliteDatabase::OpenMode::ReadOnly)) {
            stored = db.scalar(QStringLiteral("SELECT count(*) FROM Image")).toLongLong();
            distinct = db.scalar(QStringLiteral("SELECT count(DISTINCT Z_PK) FROM Image")).toLongLong();
        }
    }

    bool opened = false;
    {
        ZMDocument document;
        Error error;
        opened = document.readFromURL(path, ZMDocument::TypeIdentifier, &error);
        if (!opened && error.message().isEmpty())
            zmfuzz::fail("a refused project gave no reason");
        if (opened) {
            const qsizetype count = document.managedObjectContext()->countForFetchRequest(FetchRequest(Image::entityName()));
            if (count != stored || count != distinct)
                zmfuzz::fail("an opened project does not hold each row of its table once");
        }
    }
    if (!opened) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != before)
            zmfuzz::fail("a refused project file was changed");
    }
    return 0;
}
