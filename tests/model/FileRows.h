#pragma once
// Every row of a project file, for tests that check what a save leaves in it: the rows of every
// table but the metadata's, by table and key, with every column; and the keys of the rows that
// differ between two such readings.

#include "platform/store/SqliteDatabase.h"

#include <QMap>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

#include <string>

namespace filerows {

inline QMap<QString, QVariantList> fileRows(const QString &path)
{
    QMap<QString, QVariantList> rows;
    SqliteDatabase db;
    Error error;
    if (!db.open(path, SqliteDatabase::OpenMode::ReadOnly, &error)) {
        ADD_FAILURE() << error.description().toStdString();
        return rows;
    }
    QStringList tables;
    auto list = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                          "AND name != 'Z_METADATA'"));
    while (list && list->step() == SqliteStatement::Step::Row)
        tables << list->text(0);
    list.reset();
    for (const QString &table : std::as_const(tables)) {
        auto rowsOf = db.prepare(QStringLiteral("SELECT rowid, * FROM %1").arg(SqliteDatabase::quoted(table)));
        while (rowsOf && rowsOf->step() == SqliteStatement::Step::Row) {
            QVariantList values;
            for (int column = 1; column < rowsOf->columnCount(); ++column)
                values << rowsOf->value(column);
            rows.insert(QStringLiteral("%1 %2").arg(table).arg(rowsOf->int64(0)), values);
        }
    }
    return rows;
}

// The keys of rows that differ, are missing or are extra in `after` (empty: the same file).
inline QStringList differences(const QMap<QString, QVariantList> &before, const QMap<QString, QVariantList> &after)
{
    QStringList keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            keys << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            keys << it.key() + QStringLiteral(" (extra)");
    return keys;
}

inline std::string joined(const QStringList &keys) { return keys.join(QStringLiteral(", ")).toStdString(); }

} // namespace filerows
