#pragma once
// Generated base class of the entity Image, its identifier class ImageID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in Image (model/Image.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(Image, ManagedObject, ManagedObjectID)
