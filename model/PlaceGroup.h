#pragma once
// PlaceGroup: a folder of saved places that can be disabled as a whole: every place below a
// disabled group has `parentDisabled` set, kept up to date by the group's setters.

#include "model/_PlaceGroup.h"

#include <QStringList>

class QMimeData;

class PlaceGroup : public _PlaceGroup
{
public:
    static inline const QString PasteboardType = QStringLiteral("com.varnok.Zemlograf.PlaceGroup.ID");

    void setParent(PlaceGroup *parent) override;
    void setDisabled(const QVariant &disabled) override;
    // Recomputes `parentDisabled` of every place below the group.
    void updateParentDisabledValues();
    // The group itself or a group above it is disabled.
    bool effectiveDisabled() const;
    bool itemDisabled() const override { return disabledValue(); }

    // A missing name becomes "Unnamed Group"; always valid.
    bool validateValue(const QString &key, QVariant *value, Error *error) override;

    QStringList writableTypesForPasteboard() const { return {PasteboardType}; }
    QVariant pasteboardPropertyListForType(const QString &type) const;
    void writeToPasteboard(QMimeData *data) const;
};
