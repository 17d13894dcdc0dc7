#pragma once
// Generated base class of the entity TrackSegment, its identifier class TrackSegmentID and its key holders, expanded
// from the model description (model/ZMModelDescription.h). Do not add behaviour here: it belongs
// in TrackSegment (model/TrackSegment.h).

#include "model/ZMModelMacros.h"

ZM_DECLARE_ENTITY(TrackSegment, ManagedObject, ManagedObjectID)
