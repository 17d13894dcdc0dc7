/*
 * Does the standard copying for one entity mapping: creation makes a destination object for a
 * source object and fills its attributes, and the relationship step then connects destination
 * objects to each other. The steps keep no state here; they meet in the MigrationManager, where
 * creation records each pair of source and destination and the relationship step looks pairs up in
 * both directions. The related objects' destinations must therefore exist before relationships are
 * made, as a related object without one is left out.
 */
#include "platform/store/EntityMigrationPolicy.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"

EntityMigrationPolicy::~EntityMigrationPolicy() = default;

bool EntityMigrationPolicy::beginEntityMapping(EntityMapping *, MigrationManager *, Error *) { return true; }

bool EntityMigrationPolicy::createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                                        MigrationManager *manager, Error *error)
{
    // Without a destination context, or when it can't insert the entity, the step fails with an
    // error that names the entity.
    ManagedObjectContext *context = manager->destinationContext();
    ManagedObject *destination = context ? context->insertNewObject(mapping->destinationEntityName()) : nullptr;
    if (!destination) {
        Error::set(error, Error(MigrationManager::ErrorDomain, MigrationManager::MigrationError,
                                QStringLiteral("The entity %1 can't be created.").arg(mapping->destinationEntityName())));
        return false;
    }
    const EntityDescription *entity = destination->entity();
    for (const PropertyMapping &property : mapping->attributeMappings()) {
        // A mapped name that the destination entity doesn't have is passed over, not treated as an
        // error.
        const int index = entity->attributeIndex(property.name);
        if (index < 0)
            continue;
        // An invalid value isn't written, so the attribute keeps whatever it got at insertion.
        const QVariant value = mapping->valueFor(property, source, manager);
        if (value.isValid())
            destination->setPrimitiveAttributeAt(index, value);
    }
    manager->associateSourceInstance(source, destination, mapping);
    // The source's large values are read again from its file when needed: only the copy made
    // for the destination stays in memory.
    if (ManagedObjectContext *sourceContext = source->managedObjectContext())
        sourceContext->refreshObject(source, true);
    return true;
}

bool EntityMigrationPolicy::endInstanceCreationForEntityMapping(EntityMapping *, MigrationManager *, Error *) { return true; }

bool EntityMigrationPolicy::createRelationshipsForDestinationInstance(ManagedObject *destination, EntityMapping *mapping,
                                                                      MigrationManager *manager, Error *)
{
    const QList<ManagedObject *> sources = manager->sourceInstancesForEntityMappingNamed(mapping->name(), {destination});
    // A destination with no recorded source has nothing to copy from, which counts as success.
    if (sources.isEmpty())
        return true;
    const ManagedObject *source = sources.first();
    const EntityDescription *entity = destination->entity();
    for (const PropertyMapping &property : mapping->relationshipMappings()) {
        // The two indexes can differ: one is looked up in the destination entity by the mapped
        // name, the other in the source entity by the name the mapping gives for it.
        const int index = entity->relationshipIndex(property.name);
        const int sourceIndex = source->entity()->relationshipIndex(property.sourceRelationshipName);
        if (index < 0 || sourceIndex < 0)
            continue;
        const RelationshipDescription &relationship = entity->relationships().at(index);
        if (!relationship.toMany) {
            if (ManagedObject *target = manager->destinationFor(source->toOneAt(sourceIndex)))
                destination->writeToOne(index, target);
            continue;
        }
        // A to-many side whose inverse is to-one is set from that side (the inverse is kept).
        if (relationship.destination && !relationship.destination->relationships().at(relationship.inverseIndex).toMany)
            continue;
        for (ManagedObject *related : source->toManyAt(sourceIndex))
            if (ManagedObject *target = manager->destinationFor(related))
                destination->addToMany(index, target);
    }
    return true;
}

bool EntityMigrationPolicy::endEntityMapping(EntityMapping *, MigrationManager *, Error *) { return true; }
