#pragma once
// PlaceItem: the behaviour class of the entity PlaceItem (generated accessors in _PlaceItem).

#include "model/_PlaceItem.h"

class PlaceItem : public _PlaceItem
{
public:
};
