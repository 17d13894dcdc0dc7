#pragma once
// Generated base class of the entity ImageKeyword, its identifier class ImageKeywordID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in ImageKeyword (model/ImageKeyword.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(ImageKeyword, ManagedObject, ManagedObjectID)
