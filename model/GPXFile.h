#pragma once
// GPXFile: the behaviour class of the entity GPXFile (generated accessors in _GPXFile).

#include "model/_GPXFile.h"

class GPXFile : public _GPXFile
{
public:
};
