/*
 * Holds the rules that turn objects of one model into objects of another, as ordered lists of
 * entity mappings with their attribute and relationship mappings. The mappings are filled in
 * first; during a migration valueFor() yields each attribute's value and createPolicy() supplies
 * the object that carries out the steps. Constants are the only part meant to change from object
 * to object.
 */
#include "platform/store/MappingModel.h"

#include "platform/store/EntityMigrationPolicy.h"
#include "platform/store/ManagedObject.h"

EntityMapping::EntityMapping(const QString &name, const QString &sourceEntityName, const QString &destinationEntityName)
    : m_name(name), m_sourceEntityName(sourceEntityName), m_destinationEntityName(destinationEntityName)
{
}

PropertyMapping &EntityMapping::addAttributeMapping(const QString &name,
                                                    std::function<QVariant(const ManagedObject *, MigrationManager *)> expression)
{
    PropertyMapping mapping;
    mapping.name = name;
    mapping.valueExpression = std::move(expression);
    // The returned reference must not be kept past the next added attribute mapping, which can
    // move the elements.
    m_attributeMappings.append(mapping);
    return m_attributeMappings.last();
}

PropertyMapping &EntityMapping::addAttributeMapping(const QString &name, const QString &sourceName)
{
    const QString key = sourceName.isEmpty() ? name : sourceName;
    // The key is captured by value because the expression runs during the migration, long after
    // this call's locals are gone.
    return addAttributeMapping(name, [key](const ManagedObject *source, MigrationManager *) { return source->value(key); });
}

void EntityMapping::addRelationshipMapping(const QString &name, const QString &sourceName)
{
    PropertyMapping mapping;
    mapping.name = name;
    mapping.sourceRelationshipName = sourceName.isEmpty() ? name : sourceName;
    m_relationshipMappings.append(mapping);
}

bool EntityMapping::hasAttributeMapping(const QString &name) const
{
    for (const PropertyMapping &m : m_attributeMappings)
        if (m.name == name)
            return true;
    return false;
}

std::unique_ptr<EntityMigrationPolicy> EntityMapping::createPolicy() const
{
    // A factory that returns null also ends up with the plain policy, so callers get a usable
    // object either way.
    if (m_policyFactory)
        if (auto policy = m_policyFactory())
            return policy;
    return std::make_unique<EntityMigrationPolicy>();
}

void EntityMapping::setConstantValue(const QString &name, const QVariant &value)
{
    if (hasAttributeMapping(name))
        m_constants.insert(name, value);
}

QVariant EntityMapping::valueFor(const PropertyMapping &mapping, const ManagedObject *source, MigrationManager *manager) const
{
    // Tests for presence, not validity: an invalid QVariant installed as a constant still replaces
    // the expression.
    const auto it = m_constants.constFind(mapping.name);
    if (it != m_constants.constEnd())
        return it.value();
    return mapping.valueExpression ? mapping.valueExpression(source, manager) : QVariant();
}

EntityMapping *MappingModel::addEntityMapping(const QString &name, const QString &sourceEntity, const QString &destinationEntity)
{
    // Each mapping is allocated on its own, so the returned pointer stays good when the vector
    // grows.
    m_entityMappings.push_back(std::make_unique<EntityMapping>(name, sourceEntity, destinationEntity));
    return m_entityMappings.back().get();
}

EntityMapping *MappingModel::entityMapping(const QString &name) const
{
    for (const auto &m : m_entityMappings)
        if (m->name() == name)
            return m.get();
    return nullptr;
}
