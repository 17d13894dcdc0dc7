#pragma once
// PlaceItem: an item of the saved-places tree (a Place or a PlaceGroup).

#include "model/_PlaceItem.h"

#include <QList>

class PlaceItem : public _PlaceItem
{
public:
    // Whether the item is disabled (places: an enclosing group is; groups: their own flag).
    virtual bool itemDisabled() const { return false; }

    // ---- Tree (read by the places outline and menus) ------------------------------------------
    // The children in order of `placeSortIndex` (places: none).
    virtual QList<PlaceItem *> children() const { return {}; }
    virtual int childrenCount() const { return 0; }
    virtual bool isLeaf() const { return true; }
    // Items in order of `placeSortIndex`, ascending (a stable sort: equal indexes keep their order).
    static void sortPlaceItems(QList<PlaceItem *> *items);
};
