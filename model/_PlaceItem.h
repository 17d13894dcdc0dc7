#pragma once
// Generated base class of the entity PlaceItem, its identifier class PlaceItemID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in PlaceItem (model/PlaceItem.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(PlaceItem, ManagedObject, ManagedObjectID)
