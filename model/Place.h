#pragma once
// Place: the behaviour class of the entity Place (generated accessors in _Place).

#include "model/_Place.h"

class Place : public _Place
{
public:
};
