#pragma once
// Configuration: the behaviour class of the entity Configuration (generated accessors in _Configuration).

#include "model/_Configuration.h"

class Configuration : public _Configuration
{
public:
};
