#pragma once
// PlaceGroup: the behaviour class of the entity PlaceGroup (generated accessors in _PlaceGroup).

#include "model/_PlaceGroup.h"

class PlaceGroup : public _PlaceGroup
{
public:
};
