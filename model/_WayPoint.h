#pragma once
// Generated base class of the entity WayPoint, its identifier class WayPointID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in WayPoint (model/WayPoint.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(WayPoint, ManagedObject, ManagedObjectID)
