#pragma once
// The value table of the geotagging settings sheets: one row per property key with a check box
// ("enabled"); a "locked" row is always on and cannot be switched off. Rows are dictionaries
// {"key", "name", "enabled", "locked"}; the display names come from a bundle property list
// mapping key to name (the key itself where it has none).

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <QVariantList>

class ZMPropertyTable : public QTableWidget
{
    Q_OBJECT
public:
    explicit ZMPropertyTable(QWidget *parent = nullptr);

    // Rows for `keys` in order: "name" from `names` (else the key), "enabled" when the key is in
    // `enabled`; the `lockedKey` row is locked and always enabled.
    static QVariantList makeRows(const QStringList &keys, const QSet<QString> &enabled,
                                 const QVariantMap &names, const QString &lockedKey);
    // The display-name table of the resource ":/<name>.plist" (empty when unreadable, logged).
    static QVariantMap displayNames(const QString &resourceName);
    // `factoryRows` with each row's "enabled" taken from `enabledByKey` where it has the row's
    // key; rows without a key or with a key not in the map keep their factory flag.
    static QVariantList rowsWithEnabledFlags(const QVariantList &factoryRows, const QHash<QString, bool> &enabledByKey);

    void setRows(const QVariantList &rows);
    // The rows with the check boxes' current states.
    QVariantList rows() const;
    QSet<QString> enabledKeys() const;
    QHash<QString, bool> enabledByKey() const;
    // Checks or unchecks the row of `key` (a locked row stays on).
    void setKeyEnabled(const QString &key, bool enabled);

signals:
    void rowsEdited();

private:
    QVariantList m_rows;
    bool m_filling = false;
};
