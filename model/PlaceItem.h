#pragma once
// PlaceItem: an item of the saved-places tree (a Place or a PlaceGroup).

#include "model/_PlaceItem.h"

class PlaceItem : public _PlaceItem
{
public:
    // Whether the item is disabled (places: an enclosing group is; groups: their own flag).
    virtual bool itemDisabled() const { return false; }
};
