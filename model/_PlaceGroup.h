#pragma once
// Generated base class of the entity PlaceGroup, its identifier class PlaceGroupID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in PlaceGroup (model/PlaceGroup.h).

#include "model/PlaceItem.h"
#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(PlaceGroup, PlaceItem, PlaceItemID)
