/*
 * Keeps a tree of place groups in order and passes a group's disabled state down to the places
 * below it. Sibling order lives in each item's sort index, because the relation itself is an
 * unordered set, so children() sorts on every call. The setters for parent, disabled flag and
 * children first ask whether the store accepts the change, then make it, and only then refresh the
 * flags below, since that refresh reads the new parent chain.
 */
#include "model/PlaceGroup.h"

#include "model/Place.h"
#include "model/ZMPasteboard.h"
#include "platform/store/UndoManager.h"
#include "util/Formatter.h"

#include <QPointer>

#include <algorithm>
#include <utility>

void PlaceItem::sortPlaceItems(QList<PlaceItem *> *items)
{
    std::stable_sort(items->begin(), items->end(), [](const PlaceItem *a, const PlaceItem *b) {
        return a->placeSortIndexValue() < b->placeSortIndexValue();
    });
}

QList<PlaceItem *> PlaceGroup::children() const
{
    // The set iterates in no fixed order, so without the full sort below two calls could return
    // different lists and setChildren would see changes that aren't there.
    const QSet<PlaceItem *> items = placeItems();
    QList<PlaceItem *> list(items.begin(), items.end());
    // Equal indexes (gaps and duplicates happen after moves) fall back to a fixed order.
    std::sort(list.begin(), list.end(), [](const PlaceItem *a, const PlaceItem *b) {
        const qint64 ia = a->placeSortIndexValue(), ib = b->placeSortIndexValue();
        if (ia != ib)
            return ia < ib;
        const ManagedObjectID &ida = a->objectID(), &idb = b->objectID();
        // False sorts before true, so items with a permanent ID come before those with a temporary
        // one, and the reference number decides within each kind.
        return std::pair(ida.isTemporaryID(), ida.referenceNumber()) < std::pair(idb.isTemporaryID(), idb.referenceNumber());
    });
    return list;
}

void PlaceGroup::setChildren(const QList<PlaceItem *> &newChildren)
{
    const QList<PlaceItem *> old = children();
    if (newChildren == old)
        return;
    // Asked before any sort index changes: children the group can't take leave every item as it was.
    if (!canRelateAll(placeItems_Index, ManagedObjectList(newChildren.cbegin(), newChildren.cend())))
        return;
    ManagedObjectContext *context = managedObjectContext();
    if (context && context->undoManager()) {
        // The store records the single changes too; this restores the order as a whole, so one
        // undo brings back exactly the previous children.
        const PlaceGroupID id = objectID();
        // The undo step holds the context weakly and the group by ID, so it does nothing when
        // either is gone by the time it runs.
        QPointer<ManagedObjectContext> guard(context);
        context->undoManager()->registerUndo([guard, id, old] {
            if (!guard)
                return;
            if (auto *group = dynamic_cast<PlaceGroup *>(guard->objectRegisteredForID(id)); group && !group->isDeleted())
                group->setChildren(old);
        });
    }
    for (qsizetype i = 0; i < newChildren.size(); ++i)
        newChildren[i]->setPlaceSortIndexValue(i);
    setPlaceItems(QSet<PlaceItem *>(newChildren.begin(), newChildren.end()));
    // Items that came from another group still carry the flag of their old place in the tree.
    updateParentDisabledValues();
}

QList<int> PlaceGroup::indexPathForChildAtIndex(int index, const QList<PlaceItem *> &topLevelPlaceItems) const
{
    // Built from the inside out: for index 3 in a group at position 2 of a top-level group at
    // position 0, the path grows from [3] to [2, 3] to [0, 2, 3].
    QList<int> path{index};
    const PlaceItem *item = this;
    for (int depth = 0; item; ++depth) {
        const PlaceGroup *parentGroup = item->parent();
        const QList<PlaceItem *> siblings = parentGroup ? parentGroup->children() : topLevelPlaceItems;
        const qsizetype position = siblings.indexOf(const_cast<PlaceItem *>(item));
        // Not found, or a parent chain that loops: no path.
        if (position < 0 || depth > 10000)
            return {};
        path.prepend(int(position));
        item = parentGroup;
    }
    return path;
}

void PlaceGroup::setParent(PlaceGroup *parent)
{
    if (!canRelate(parent_Index, parent))
        return; // the places below keep their flags
    _PlaceGroup::setParent(parent);
    updateParentDisabledValues();
}

void PlaceGroup::setDisabled(const QVariant &disabled)
{
    if (!canChange(PlaceGroupAttributes::disabled()))
        return; // the places below keep their flags
    _PlaceGroup::setDisabled(disabled);
    updateParentDisabledValues();
}

bool PlaceGroup::effectiveDisabled() const
{
    for (const PlaceGroup *g = this; g; g = g->parent())
        if (g->disabledValue())
            return true;
    return false;
}

void PlaceGroup::updateParentDisabledValues()
{
    // Each subgroup works out its own state from the whole chain above it, so enabling an outer
    // group leaves places in a still disabled inner group flagged.
    const bool state = effectiveDisabled();
    for (PlaceItem *item : placeItems()) {
        if (auto *place = dynamic_cast<Place *>(item))
            place->setParentDisabledValue(state);
        else if (auto *group = dynamic_cast<PlaceGroup *>(item))
            group->updateParentDisabledValues();
    }
}

bool PlaceGroup::validateValue(const QString &key, QVariant *value, Error *error)
{
    // Only an invalid variant is replaced here; an empty string goes on to the base validation as
    // it is.
    if (key == PlaceItemAttributes::placeName() && value && !value->isValid())
        *value = zm_localizedString("Unnamed Group");
    return _PlaceGroup::validateValue(key, value, error);
}

QVariant PlaceGroup::pasteboardPropertyListForType(const QString &type) const
{
    return type == PasteboardType ? QVariant(zm_objectIDPasteboardString(this)) : QVariant();
}

void PlaceGroup::writeToPasteboard(QMimeData *data) const { zm_writeObjectIDs(data, PasteboardType, {this}); }
