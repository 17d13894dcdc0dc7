#pragma once
// Generated base class of the entity MetaAttribute, its identifier class MetaAttributeID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in MetaAttribute (model/MetaAttribute.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(MetaAttribute, ManagedObject, ManagedObjectID)
