#pragma once
// The two object-store models of the program, built once per process from the model description
// (model/ZMModelDescription.h) and shared by every store and context:
//   zemlografModel(): "Zemlograf", the project document's entities;
//   placesModel():    "Places", the saved-places store's entities.

class ManagedObjectModel;

namespace ZMModel {
ManagedObjectModel *zemlografModel();
ManagedObjectModel *placesModel();
}
