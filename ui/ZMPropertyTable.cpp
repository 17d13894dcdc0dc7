/*
 * Keeps a one-column table of check boxes and the list m_rows in step, with table row n showing
 * m_rows[n]. The static helpers build row maps without touching a table, and setRows turns such a
 * list into items and stored rows. After that, a check box change passes through the itemChanged
 * handler, which writes it to m_rows and emits rowsEdited. The query methods read m_rows, not the
 * items.
 */
#include "ui/ZMPropertyTable.h"

#include "platform/PropertyList.h"

#include <QHeaderView>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPropertyTable, "zemlograf.geotag.properties")

namespace {

const QString kKey = QStringLiteral("key");
const QString kName = QStringLiteral("name");
const QString kEnabled = QStringLiteral("enabled");
const QString kLocked = QStringLiteral("locked");

} // namespace

ZMPropertyTable::ZMPropertyTable(QWidget *parent) : QTableWidget(parent)
{
    setColumnCount(1);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_filling || !item)
            return;
        const int row = item->row();
        if (row < 0 || row >= m_rows.size())
            return;
        QVariantMap values = m_rows.at(row).toMap();
        if (values.value(kLocked).toBool()) {
            // A locked row cannot be switched off.
            m_filling = true;
            // Setting the state raises itemChanged again from inside this handler; m_filling makes
            // that nested call return at once, and no rowsEdited is sent.
            item->setCheckState(Qt::Checked);
            m_filling = false;
            return;
        }
        values.insert(kEnabled, item->checkState() == Qt::Checked);
        m_rows[row] = values;
        emit rowsEdited();
    });
}

QVariantList ZMPropertyTable::makeRows(const QStringList &keys, const QSet<QString> &enabled,
                                       const QVariantMap &names, const QString &lockedKey)
{
    QVariantList rows;
    for (const QString &key : keys) {
        // A key without an entry gives an invalid variant and a non-string entry has another type,
        // so both fall back to the key below.
        const QVariant name = names.value(key);
        const bool locked = key == lockedKey;
        // With keys a and b, enabled holding just b, and a as the locked key, both rows come out
        // enabled and a alone is locked.
        rows.append(QVariantMap{{kKey, key},
                                {kName, name.typeId() == QMetaType::QString ? name.toString() : key},
                                {kEnabled, locked || enabled.contains(key)},
                                {kLocked, locked}});
    }
    return rows;
}

QVariantMap ZMPropertyTable::displayNames(const QString &resourceName)
{
    Error error;
    const QVariant table = PropertyList::readFile(QStringLiteral(":/%1.plist").arg(resourceName), &error);
    // Any result other than a map ends as an empty map, with which makeRows labels each row by its
    // key.
    if (table.typeId() != QMetaType::QVariantMap) {
        qCWarning(lcPropertyTable).noquote() << QStringLiteral("Display names %1 unavailable: %2")
                                                    .arg(resourceName, error.message());
        return {};
    }
    return table.toMap();
}

QVariantList ZMPropertyTable::rowsWithEnabledFlags(const QVariantList &factoryRows,
                                                   const QHash<QString, bool> &enabledByKey)
{
    QVariantList rows;
    for (const QVariant &row : factoryRows) {
        QVariantMap values = row.toMap();
        const QString key = values.value(kKey).toString();
        // A locked row can receive false here too; setRows turns it on again.
        if (enabledByKey.contains(key))
            values.insert(kEnabled, enabledByKey.value(key));
        rows.append(values);
    }
    return rows;
}

void ZMPropertyTable::setRows(const QVariantList &rows)
{
    // Filling is not an edit: the flag keeps the itemChanged handler from sending rowsEdited for a
    // half-built table.
    m_filling = true;
    m_rows.clear();
    setRowCount(0);
    for (const QVariant &row : rows) {
        QVariantMap values = row.toMap();
        // Corrected before the item is made, so the check box and the stored row agree.
        if (values.value(kLocked).toBool())
            values.insert(kEnabled, true);
        const QString key = values.value(kKey).toString();
        const QString name = values.value(kName).toString();
        auto *item = new QTableWidgetItem(name.isEmpty() ? key : name);
        // Without ItemIsEnabled a locked row is greyed and its check box does not react to clicks.
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
        if (!values.value(kLocked).toBool())
            flags |= Qt::ItemIsEnabled;
        item->setFlags(flags);
        item->setCheckState(values.value(kEnabled).toBool() ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, key);
        // The row count before the insertion is the new row's index, and equals the size of m_rows
        // until the append below.
        const int index = rowCount();
        insertRow(index);
        setItem(index, 0, item);
        m_rows.append(values);
    }
    resizeRowsToContents();
    m_filling = false;
}

QVariantList ZMPropertyTable::rows() const
{
    return m_rows;
}

QSet<QString> ZMPropertyTable::enabledKeys() const
{
    QSet<QString> keys;
    for (const QVariant &row : m_rows) {
        const QVariantMap values = row.toMap();
        if (values.value(kEnabled).toBool())
            keys.insert(values.value(kKey).toString());
    }
    return keys;
}

// If a key occurs twice, the last row decides here, whereas enabledKeys holds the key if either
// row is on.
QHash<QString, bool> ZMPropertyTable::enabledByKey() const
{
    QHash<QString, bool> flags;
    for (const QVariant &row : m_rows) {
        const QVariantMap values = row.toMap();
        flags.insert(values.value(kKey).toString(), values.value(kEnabled).toBool());
    }
    return flags;
}

void ZMPropertyTable::setKeyEnabled(const QString &key, bool enabled)
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).toMap().value(kKey).toString() == key) {
            // Changing the item is enough: the itemChanged handler updates m_rows, emits
            // rowsEdited and turns a locked row back on. Only the first row with the key is
            // changed.
            if (QTableWidgetItem *cell = item(row, 0))
                cell->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
            return;
        }
    }
}
