#pragma once
// Camera: the behaviour class of the entity Camera (generated accessors in _Camera).

#include "model/_Camera.h"

class Camera : public _Camera
{
public:
};
