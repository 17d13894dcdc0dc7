#pragma once
// Descriptions of the entities of an object-store model: attributes (type, default, lazy
// loading), relationships (target, to-one/to-many, inverse, delete rule), user info and
// sub-entities. A model (ManagedObjectModel) owns its entities; both are immutable once the
// model is finished.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QSet>

#include <functional>

class ManagedObject;
class ManagedObjectModel;

enum class AttributeType {
    Boolean,       // bool
    Integer16,     // int (16-bit range)
    Integer64,     // qint64
    Double,        // double
    Decimal,       // double (decimal values kept as doubles; text forms round half-to-even)
    String,        // QString
    Date,          // QDateTime (UTC, millisecond precision)
    Binary,        // QByteArray
    Transformable, // any QVariant that QDataStream can write (lists, maps, string lists...)
};

QString attributeTypeName(AttributeType type);

enum class DeleteRule { Nullify, Cascade, Deny, NoAction };

struct AttributeDescription
{
    QString name;
    AttributeType type = AttributeType::String;
    QVariant defaultValue;  // invalid: none
    bool lazy = false;      // large binary value, loaded on first access
    int index = -1;         // index among the entity's attributes (inherited first)

    bool isScalar() const
    {
        return type == AttributeType::Boolean || type == AttributeType::Integer16
            || type == AttributeType::Integer64 || type == AttributeType::Double;
    }
};

struct RelationshipDescription
{
    QString name;
    QString destinationEntityName;
    bool toMany = false;
    QString inverseName;
    DeleteRule deleteRule = DeleteRule::Nullify;
    int index = -1; // index among the entity's relationships (inherited first)

    // Resolved when the model is finished.
    class EntityDescription *destination = nullptr;
    int inverseIndex = -1;
};

class EntityDescription
{
public:
    using Factory = std::function<ManagedObject *()>;
    using KeyDependencies = std::function<QSet<QString>(const QString &key)>;

    const QString &name() const { return m_name; }
    ManagedObjectModel *model() const { return m_model; }
    EntityDescription *superentity() const { return m_super; }
    const QList<EntityDescription *> &subentities() const { return m_subs; }
    // The entity at the top of this entity's inheritance tree (itself for most entities).
    EntityDescription *rootEntity() const;
    bool isKindOfEntity(const EntityDescription *other) const;
    bool isAbstract() const { return m_abstract; }

    // All attributes and relationships, inherited ones first.
    const QList<AttributeDescription> &attributes() const { return m_attributes; }
    const QList<RelationshipDescription> &relationships() const { return m_relationships; }
    int attributeIndex(const QString &name) const { return m_attributeIndex.value(name, -1); }
    int relationshipIndex(const QString &name) const { return m_relationshipIndex.value(name, -1); }
    const AttributeDescription *attribute(const QString &name) const;
    const RelationshipDescription *relationship(const QString &name) const;
    // Attribute and relationship names (what `propertiesByName` would hold).
    QStringList propertyNames() const;
    // The attributes this entity declares itself (not inherited).
    QList<const AttributeDescription *> ownAttributes() const;

    const QVariantMap &userInfo() const { return m_userInfo; }

    // Hash of the entity's stored shape (name, attributes with types, relationships); equal
    // hashes mean the same table layout. Used in store metadata to find a store's model version.
    QByteArray versionHash() const;

    // Creates an instance of the entity's class (not inserted anywhere).
    ManagedObject *createInstance() const;

    // Keys whose change also changes `key` (key dependencies of the entity's class).
    QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key) const;
    // Keys to announce as changed when `key` changes (the reverse of the above), `key` excluded.
    const QStringList &keysAffectedBy(const QString &key) const;

    // Building (before the model is finished).
    EntityDescription(const QString &name) : m_name(name) {}
    AttributeDescription &addAttribute(const QString &name, AttributeType type);
    RelationshipDescription &addRelationship(const QString &name, const QString &destination,
                                             bool toMany, const QString &inverse, DeleteRule rule);
    // Drops or renames an attribute this entity declares (for models described as the changes
    // from another version); false when the entity declares no attribute of that name.
    bool removeAttribute(const QString &name);
    bool renameAttribute(const QString &name, const QString &newName);
    void setUserInfo(const QVariantMap &userInfo) { m_userInfo = userInfo; }
    void setAbstract(bool abstract) { m_abstract = abstract; }
    void setFactory(Factory factory) { m_factory = std::move(factory); }
    // The class's key-dependency function and the derived keys (beyond attributes, relationships
    // and scalar "<attr>Value" keys) that observers may watch.
    void setKeyDependencies(KeyDependencies dependencies, const QStringList &derivedKeys = {});

private:
    friend class ManagedObjectModel;
    QString m_name;
    ManagedObjectModel *m_model = nullptr;
    QString m_superName;
    EntityDescription *m_super = nullptr;
    QList<EntityDescription *> m_subs;
    bool m_abstract = false;
    QList<AttributeDescription> m_ownAttributesDecl;
    QList<RelationshipDescription> m_ownRelationshipsDecl;
    QList<AttributeDescription> m_attributes;
    QList<RelationshipDescription> m_relationships;
    QHash<QString, int> m_attributeIndex;
    QHash<QString, int> m_relationshipIndex;
    QVariantMap m_userInfo;
    Factory m_factory;
    KeyDependencies m_keyDependencies;
    QStringList m_derivedKeys;
    mutable bool m_affectedBuilt = false;
    mutable QHash<QString, QStringList> m_affectedBy;
    int m_ownAttributeStart = 0;

public:
    void setSuperentityName(const QString &name) { m_superName = name; }
};
