#pragma once
// MappingModel and EntityMapping: how the objects of one model version become objects of the next
// (what MigrationManager runs).
//
// An entity mapping takes every object of exactly its source entity (sub-entities have mappings
// of their own) and makes one object of its destination entity. Each attribute mapping computes a
// destination attribute from the source object (its value expression); relationship mappings
// carry relationships over to the destinations of the related objects. The entity mapping's
// policy (EntityMigrationPolicy, or a subclass named by the mapping) runs the creation and may
// replace an attribute mapping's expression by a constant for the object being created.
//
// Constants are kept per source object: the manager clears them before each object, so a value
// computed for one object never reaches the next one's destination.

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

class EntityMigrationPolicy;
class ManagedObject;
class ManagedObjectModel;
class MigrationManager;

struct PropertyMapping
{
    // Destination attribute, or (relationship mappings) destination relationship.
    QString name;
    // Attribute mappings: the value for the destination (invalid: none).
    std::function<QVariant(const ManagedObject *source, MigrationManager *manager)> valueExpression;
    // Relationship mappings: the source relationship whose objects' destinations are related.
    QString sourceRelationshipName;
};

class EntityMapping
{
public:
    using PolicyFactory = std::function<std::unique_ptr<EntityMigrationPolicy>()>;

    EntityMapping(const QString &name, const QString &sourceEntityName, const QString &destinationEntityName);

    const QString &name() const { return m_name; }
    const QString &sourceEntityName() const { return m_sourceEntityName; }
    const QString &destinationEntityName() const { return m_destinationEntityName; }

    // "sourceVersion" and other values the policy reads.
    const QVariantMap &userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariantMap &userInfo) { m_userInfo = userInfo; }

    const QList<PropertyMapping> &attributeMappings() const { return m_attributeMappings; }
    const QList<PropertyMapping> &relationshipMappings() const { return m_relationshipMappings; }
    PropertyMapping &addAttributeMapping(const QString &name,
                                         std::function<QVariant(const ManagedObject *, MigrationManager *)> expression);
    // Copies the source attribute `sourceName` (default: the same name).
    PropertyMapping &addAttributeMapping(const QString &name, const QString &sourceName = {});
    void addRelationshipMapping(const QString &name, const QString &sourceName = {});
    bool hasAttributeMapping(const QString &name) const;

    // Policy class of the mapping (empty: the plain EntityMigrationPolicy).
    void setPolicyFactory(PolicyFactory factory) { m_policyFactory = std::move(factory); }
    std::unique_ptr<EntityMigrationPolicy> createPolicy() const;

    // The constant that replaces the expression of the attribute mapping `name` for the object
    // now being created; ignored when there is no attribute mapping of that name.
    void setConstantValue(const QString &name, const QVariant &value);
    void clearConstantValues() { m_constants.clear(); }
    // The value of attribute mapping `mapping` for `source`: the constant when one is installed,
    // else its expression.
    QVariant valueFor(const PropertyMapping &mapping, const ManagedObject *source, MigrationManager *manager) const;

private:
    QString m_name;
    QString m_sourceEntityName;
    QString m_destinationEntityName;
    QVariantMap m_userInfo;
    QList<PropertyMapping> m_attributeMappings;
    QList<PropertyMapping> m_relationshipMappings;
    PolicyFactory m_policyFactory;
    QHash<QString, QVariant> m_constants;
};

class MappingModel
{
public:
    MappingModel(const ManagedObjectModel *source, const ManagedObjectModel *destination)
        : m_source(source), m_destination(destination)
    {
    }
    const ManagedObjectModel *sourceModel() const { return m_source; }
    const ManagedObjectModel *destinationModel() const { return m_destination; }

    // Entity mappings, run in this order.
    const std::vector<std::unique_ptr<EntityMapping>> &entityMappings() const { return m_entityMappings; }
    EntityMapping *addEntityMapping(const QString &name, const QString &sourceEntity, const QString &destinationEntity);
    EntityMapping *entityMapping(const QString &name) const;

private:
    const ManagedObjectModel *m_source;
    const ManagedObjectModel *m_destination;
    std::vector<std::unique_ptr<EntityMapping>> m_entityMappings;
};
