#pragma once
// The versions of the project model ("Zemlograf") and the mapping models between them.
//
// Version 7 is the current model (ZMModel::zemlografModel()). Every older version is described
// as its differences from the next one (ZMModelVersions.cpp), so its version hashes come from the
// same description as the current ones. One mapping model leads from each version to the next;
// each entity mapping carries the user info "sourceVersion" (the step's source version) and the
// migration policy of its entity (model/ZMMigrationPolicies.h).

#include <QList>
#include <QString>
#include <QVariantMap>

class ManagedObjectModel;
class MappingModel;

namespace ZMModelVersions {

inline constexpr int OldestVersion = 2;
inline constexpr int CurrentVersion = 7;

// The model of a version (2..7), or nullptr.
ManagedObjectModel *model(int version);
// Every version's model, oldest first (the order the program lists them in).
QList<ManagedObjectModel *> models();
// Name of a version's model file ("Zemlograf 5"), and the version of a model (0: not one of them).
QString modelName(const ManagedObjectModel *model);
int versionOf(const ManagedObjectModel *model);
// The model whose entity version hashes equal the metadata's, or nullptr.
ManagedObjectModel *modelForStoreMetadata(const QVariantMap &metadata);
// The mapping model from `source` straight to `destination`, or nullptr when none ships.
MappingModel *mappingModel(const ManagedObjectModel *source, const ManagedObjectModel *destination);
// Store metadata of the oldest model ("LegacyMetadata"): its version hashes and identifiers,
// for project files whose metadata carries no version hashes.
QVariantMap legacyMetadata();

} // namespace ZMModelVersions
