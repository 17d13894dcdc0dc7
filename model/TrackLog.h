#pragma once
// TrackLog: the behaviour class of the entity TrackLog (generated accessors in _TrackLog).

#include "model/_TrackLog.h"

class TrackLog : public _TrackLog
{
public:
};
