/*
 * Collects entity declarations, links them into one schema and compares that schema with a store's
 * metadata. Declarations pile up in per-entity lists that refer to other entities by name;
 * finish() turns the names into pointers and copies inherited properties into each entity's flat
 * lists. Property listings, version hashes and key dependencies read those flat lists, so
 * declaration changes have to come before finish(). The table of affected keys is separate: it is
 * built on first use and dropped when the dependencies are replaced.
 */
#include "platform/store/ManagedObjectModel.h"

#include "platform/store/ManagedObject.h"

#include <QCryptographicHash>

QString attributeTypeName(AttributeType type)
{
    // These names go into versionHash(), so changing one changes the hash of each entity with an
    // attribute of that type, and stores saved with the old hash no longer match. A value outside
    // the enumeration gives an empty string.
    switch (type) {
    case AttributeType::Boolean: return QStringLiteral("Boolean");
    case AttributeType::Integer16: return QStringLiteral("Integer16");
    case AttributeType::Integer64: return QStringLiteral("Integer64");
    case AttributeType::Double: return QStringLiteral("Double");
    case AttributeType::Decimal: return QStringLiteral("Decimal");
    case AttributeType::String: return QStringLiteral("String");
    case AttributeType::Date: return QStringLiteral("Date");
    case AttributeType::Binary: return QStringLiteral("Binary");
    case AttributeType::Transformable: return QStringLiteral("Transformable");
    }
    return {};
}

EntityDescription *EntityDescription::rootEntity() const
{
    const EntityDescription *e = this;
    while (e->m_super)
        e = e->m_super;
    return const_cast<EntityDescription *>(e);
}

bool EntityDescription::isKindOfEntity(const EntityDescription *other) const
{
    // An entity counts as a kind of itself. A null `other` gives false, because the loop ends
    // before it could compare a null pointer.
    for (const EntityDescription *e = this; e; e = e->m_super)
        if (e == other)
            return true;
    return false;
}

const AttributeDescription *EntityDescription::attribute(const QString &name) const
{
    // A negative index means the name is unknown. The returned pointer leads into the flat list
    // itself, so it holds only while that list is left unchanged.
    const int i = attributeIndex(name);
    return i < 0 ? nullptr : &m_attributes.at(i);
}

const RelationshipDescription *EntityDescription::relationship(const QString &name) const
{
    const int i = relationshipIndex(name);
    return i < 0 ? nullptr : &m_relationships.at(i);
}

QStringList EntityDescription::propertyNames() const
{
    QStringList names;
    for (const auto &a : m_attributes)
        names << a.name;
    for (const auto &r : m_relationships)
        names << r.name;
    return names;
}

QList<const AttributeDescription *> EntityDescription::ownAttributes() const
{
    QList<const AttributeDescription *> list;
    // Inherited attributes come first in the flat list: with 2 inherited and 3 declared here, the
    // loop starts at index 2 and returns entries 2 to 4.
    for (int i = m_ownAttributeStart; i < m_attributes.size(); ++i)
        list << &m_attributes.at(i);
    return list;
}

QByteArray EntityDescription::versionHash() const
{
    QStringList parts;
    parts << m_name << (m_super ? m_super->name() : QString());
    // Each property adds one line in list order, such as "A:title:String" or
    // "R:items:Item:*:owner". Inherited ones are included, so a change to a superentity's
    // properties also changes the hashes of its subentities. Delete rules and user info are left
    // out, so changing them keeps the hash.
    for (const auto &a : m_attributes)
        parts << QStringLiteral("A:%1:%2").arg(a.name, attributeTypeName(a.type));
    for (const auto &r : m_relationships)
        parts << QStringLiteral("R:%1:%2:%3:%4")
                     .arg(r.name, r.destinationEntityName, r.toMany ? QStringLiteral("*") : QStringLiteral("1"),
                          r.inverseName);
    return QCryptographicHash::hash(parts.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

ManagedObject *EntityDescription::createInstance() const
{
    return m_factory ? m_factory() : nullptr;
}

QSet<QString> EntityDescription::keyPathsForValuesAffectingValueForKey(const QString &key) const
{
    if (m_keyDependencies)
        return m_keyDependencies(key);
    return ManagedObject::keyPathsForValuesAffectingValueForKey(key);
}

const QStringList &EntityDescription::keysAffectedBy(const QString &key) const
{
    if (!m_affectedBuilt) {
        m_affectedBuilt = true;
        // Inverts the dependencies: if `fullName` depends on `firstName`, the table gets
        // `firstName` -> [`fullName`]. Dependencies can only be asked for one key at a time, so
        // each name that might depend on another must first become a candidate.
        QStringList candidates;
        for (const auto &a : m_attributes) {
            candidates << a.name;
            if (a.isScalar())
                candidates << a.name + QStringLiteral("Value");
        }
        for (const auto &r : m_relationships)
            candidates << r.name;
        // Derived keys are neither attributes nor relationships, so they take part only when
        // declared. Those of superentities are asked through this entity's own dependencies.
        for (const EntityDescription *e = this; e; e = e->m_super)
            candidates << e->m_derivedKeys;
        candidates.removeDuplicates();
        for (const QString &candidate : candidates) {
            const QSet<QString> affecting = keyPathsForValuesAffectingValueForKey(candidate);
            for (const QString &a : affecting)
                if (a != candidate && !m_affectedBy[a].contains(candidate))
                    m_affectedBy[a].append(candidate);
        }
    }
    static const QStringList empty;
    auto it = m_affectedBy.constFind(key);
    return it == m_affectedBy.constEnd() ? empty : it.value();
}

AttributeDescription &EntityDescription::addAttribute(const QString &name, AttributeType type)
{
    AttributeDescription a;
    a.name = name;
    a.type = type;
    // Only the declaration list grows here; finish() assigns the index. The returned reference
    // must not be kept past the next addAttribute(), because appending can move the elements.
    m_ownAttributesDecl.append(a);
    return m_ownAttributesDecl.last();
}

RelationshipDescription &EntityDescription::addRelationship(const QString &name, const QString &destination,
                                                            bool toMany, const QString &inverse, DeleteRule rule)
{
    RelationshipDescription r;
    r.name = name;
    r.destinationEntityName = destination;
    r.toMany = toMany;
    r.inverseName = inverse;
    r.deleteRule = rule;
    m_ownRelationshipsDecl.append(r);
    return m_ownRelationshipsDecl.last();
}

bool EntityDescription::removeAttribute(const QString &name)
{
    // Searches this entity's own declarations, so an inherited attribute gives false and has to be
    // removed on the entity that declares it.
    for (qsizetype i = 0; i < m_ownAttributesDecl.size(); ++i)
        if (m_ownAttributesDecl.at(i).name == name) {
            m_ownAttributesDecl.removeAt(i);
            return true;
        }
    return false;
}

bool EntityDescription::renameAttribute(const QString &name, const QString &newName)
{
    for (auto &a : m_ownAttributesDecl)
        if (a.name == name) {
            // The new name is not compared with other properties here; finish() rejects a
            // duplicate.
            a.name = newName;
            return true;
        }
    return false;
}

void EntityDescription::setKeyDependencies(KeyDependencies dependencies, const QStringList &derivedKeys)
{
    m_keyDependencies = std::move(dependencies);
    m_derivedKeys = derivedKeys;
    m_affectedBuilt = false;
    m_affectedBy.clear();
}

ManagedObjectModel::ManagedObjectModel(const QString &name, const QStringList &versionIdentifiers)
    : m_name(name), m_versionIdentifiers(versionIdentifiers)
{
}

ManagedObjectModel::~ManagedObjectModel() { qDeleteAll(m_entities); }

EntityDescription *ManagedObjectModel::addEntity(const QString &name, const QString &superentity)
{
    auto *e = new EntityDescription(name);
    e->m_model = this;
    // Kept as a name until finish(), so a subentity may be added before its superentity.
    e->m_superName = superentity;
    m_entities.append(e);
    m_byName.insert(name, e);
    return e;
}

std::unique_ptr<ManagedObjectModel> ManagedObjectModel::copyDescription(const QStringList &versionIdentifiers) const
{
    auto copy = std::make_unique<ManagedObjectModel>(m_name, versionIdentifiers);
    for (const EntityDescription *e : m_entities) {
        EntityDescription *c = copy->addEntity(e->m_name, e->m_superName);
        c->m_abstract = e->m_abstract;
        c->m_userInfo = e->m_userInfo;
        c->m_ownAttributesDecl = e->m_ownAttributesDecl;
        c->m_ownRelationshipsDecl = e->m_ownRelationshipsDecl;
        for (auto &r : c->m_ownRelationshipsDecl) {
            // finish() on the copy looks both up among the copy's own entities, so no resolved
            // value is carried over.
            r.destination = nullptr;
            r.inverseIndex = -1;
        }
    }
    return copy;
}

QList<EntityDescription *> ManagedObjectModel::rootEntities() const
{
    QList<EntityDescription *> roots;
    for (auto *e : m_entities)
        if (!e->superentity())
            roots << e;
    return roots;
}

bool ManagedObjectModel::finish(Error *error)
{
    auto fail = [&](const QString &message) {
        Error::set(error, Error(QStringLiteral("ManagedObjectModel"), 1, message));
        return false;
    };
    for (auto *e : m_entities) {
        if (!e->m_superName.isEmpty()) {
            e->m_super = m_byName.value(e->m_superName);
            if (!e->m_super)
                return fail(QStringLiteral("Unknown superentity %1 of %2").arg(e->m_superName, e->name()));
            e->m_super->m_subs.append(e);
        }
    }
    // Flatten properties, parents first.
    QSet<EntityDescription *> flattened;
    std::function<bool(EntityDescription *)> flatten = [&](EntityDescription *e) -> bool {
        // A subentity flattens its parent first, whatever the order of m_entities. When the loop
        // below later reaches that parent, the set makes the call return at once instead of
        // appending its properties twice.
        if (flattened.contains(e))
            return true;
        flattened.insert(e);
        if (e->m_super) {
            if (!flatten(e->m_super))
                return false;
            // The parent's lists become the prefix of the child's, so an inherited property has
            // the same index in both.
            e->m_attributes = e->m_super->m_attributes;
            e->m_relationships = e->m_super->m_relationships;
        }
        e->m_ownAttributeStart = int(e->m_attributes.size());
        for (auto a : e->m_ownAttributesDecl) {
            a.index = int(e->m_attributes.size());
            e->m_attributes.append(a);
        }
        for (auto r : e->m_ownRelationshipsDecl) {
            r.index = int(e->m_relationships.size());
            e->m_relationships.append(r);
        }
        // Inherited attributes count towards the limit and relationships do not: 64 pass, 65 fail.
        if (e->m_attributes.size() > 64)
            return false;
        for (const auto &a : e->m_attributes) {
            if (e->m_attributeIndex.contains(a.name))
                return false;
            e->m_attributeIndex.insert(a.name, a.index);
        }
        // Attributes and relationships share one set of names, inherited ones included, so a
        // subentity cannot redeclare a property of its parent.
        for (const auto &r : e->m_relationships) {
            if (e->m_relationshipIndex.contains(r.name) || e->m_attributeIndex.contains(r.name))
                return false;
            e->m_relationshipIndex.insert(r.name, r.index);
        }
        return true;
    };
    for (auto *e : m_entities)
        if (!flatten(e))
            return fail(QStringLiteral("Duplicate or too many properties in %1").arg(e->name()));
    for (auto *e : m_entities) {
        // Has to wait until all entities are flat, because the inverse is looked up in the
        // destination's full list and may be inherited there. Each entity resolves its own copies
        // of inherited relationships.
        for (auto &r : e->m_relationships) {
            r.destination = m_byName.value(r.destinationEntityName);
            if (!r.destination)
                return fail(QStringLiteral("Unknown destination %1 of %2.%3").arg(r.destinationEntityName, e->name(), r.name));
            r.inverseIndex = r.destination->relationshipIndex(r.inverseName);
            if (r.inverseIndex < 0)
                return fail(QStringLiteral("Missing inverse %1 of %2.%3").arg(r.inverseName, e->name(), r.name));
            const auto &inv = r.destination->m_relationships.at(r.inverseIndex);
            if (r.toMany && inv.toMany)
                return fail(QStringLiteral("Many-to-many relationship %1.%2 is not supported").arg(e->name(), r.name));
        }
    }
    m_finished = true;
    return true;
}

QVariantMap ManagedObjectModel::entityVersionHashes() const
{
    QVariantMap hashes;
    for (auto *e : m_entities)
        hashes.insert(e->name(), e->versionHash());
    return hashes;
}

bool ManagedObjectModel::isConfigurationCompatibleWithStoreMetadata(const QVariantMap &metadata) const
{
    const QVariantMap stored = metadata.value(VersionHashesKey).toMap();
    // Missing or empty hashes never match, even for a model without entities. The comparison below
    // covers the keys too, so an entity present on one side only makes the store incompatible.
    if (stored.isEmpty())
        return false;
    return stored == entityVersionHashes();
}
