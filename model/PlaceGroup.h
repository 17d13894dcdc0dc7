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

    // ---- Tree --------------------------------------------------------------------------------
    QList<PlaceItem *> children() const override;
    int childrenCount() const override { return int(placeItems().size()); }
    bool isLeaf() const override { return false; }
    // Makes `children` the group's children in this order: sort indexes 0, 1, 2, ...; items from
    // another group (or the top level) move into this one. One undo step restores the previous
    // children. The same order as now changes nothing and records nothing, and so do children
    // the group can't take (the group or one of them out of the places store: deleted, or its
    // insertion undone).
    void setChildren(const QList<PlaceItem *> &children);
    // The index path of position `index` inside this group, for selecting a new child in the
    // outline: the top-level ancestor's position in `topLevelPlaceItems`, ..., this group's
    // position in its parent, `index`. Empty when an item on the way is not found.
    QList<int> indexPathForChildAtIndex(int index, const QList<PlaceItem *> &topLevelPlaceItems) const;

    // A missing name becomes "Unnamed Group"; always valid.
    bool validateValue(const QString &key, QVariant *value, Error *error) override;

    QStringList writableTypesForPasteboard() const { return {PasteboardType}; }
    QVariant pasteboardPropertyListForType(const QString &type) const;
    void writeToPasteboard(QMimeData *data) const;
};
