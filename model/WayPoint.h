#pragma once
// WayPoint: the behaviour class of the entity WayPoint (generated accessors in _WayPoint).

#include "model/_WayPoint.h"

class WayPoint : public _WayPoint
{
public:
};
