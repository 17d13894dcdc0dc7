#pragma once
// Image: the behaviour class of the entity Image (generated accessors in _Image).

#include "model/_Image.h"

class Image : public _Image
{
public:
};
