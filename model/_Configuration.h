#pragma once
// Generated base class of the entity Configuration, its identifier class ConfigurationID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in Configuration (model/Configuration.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(Configuration, ManagedObject, ManagedObjectID)
