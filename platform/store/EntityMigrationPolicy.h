#pragma once
// EntityMigrationPolicy: the steps MigrationManager runs for one entity mapping. The base class
// does the standard work; subclasses compute values (installed as constants on the mapping, see
// MappingModel.h) and then call the base operation. One policy object serves one entity mapping
// of one migration, on the migration's thread.

#include "platform/Error.h"

class EntityMapping;
class ManagedObject;
class MigrationManager;

class EntityMigrationPolicy
{
public:
    virtual ~EntityMigrationPolicy();

    virtual bool beginEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error);
    // Standard creation: inserts one object of the destination entity into the destination
    // context, sets every mapped attribute and associates it with `source`.
    virtual bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                             MigrationManager *manager, Error *error);
    virtual bool endInstanceCreationForEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error);
    // Standard: every relationship mapping relates `destination` to the destinations of its
    // source's related objects.
    virtual bool createRelationshipsForDestinationInstance(ManagedObject *destination, EntityMapping *mapping,
                                                           MigrationManager *manager, Error *error);
    virtual bool endEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error);
};
