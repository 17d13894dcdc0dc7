#pragma once
// Generated base class of the entity GPXFile, its identifier class GPXFileID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in GPXFile (model/GPXFile.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(GPXFile, ManagedObject, ManagedObjectID)
