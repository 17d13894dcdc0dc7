#pragma once
// Generated base class of the entity Keyword, its identifier class KeywordID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in Keyword (model/Keyword.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(Keyword, ManagedObject, ManagedObjectID)
