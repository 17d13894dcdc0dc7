#pragma once
// Generated base class of the entity Place, its identifier class PlaceID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in Place (model/Place.h).

#include "model/PlaceItem.h"
#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(Place, PlaceItem, PlaceItemID)
