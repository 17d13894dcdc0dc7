#pragma once
// Generated base class of the entity Camera, its identifier class CameraID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in Camera (model/Camera.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(Camera, ManagedObject, ManagedObjectID)
