#pragma once
// Generated base class of the entity TrackLog, its identifier class TrackLogID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in TrackLog (model/TrackLog.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(TrackLog, ManagedObject, ManagedObjectID)
