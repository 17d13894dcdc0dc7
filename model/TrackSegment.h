#pragma once
// TrackSegment: the behaviour class of the entity TrackSegment (generated accessors in _TrackSegment).

#include "model/_TrackSegment.h"

class TrackSegment : public _TrackSegment
{
public:
};
