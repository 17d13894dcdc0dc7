#pragma once
// ManagedObjectModel: a named, versioned set of entity descriptions. Build it with addEntity(),
// then finish() resolves inheritance, inverses and indexes; afterwards it is read-only and may
// be shared by any number of stores and contexts.

#include "platform/Error.h"
#include "platform/store/EntityDescription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class ManagedObjectModel
{
public:
    // Store-metadata keys (the names the stores of the platform always used).
    static inline const QString VersionHashesKey = QStringLiteral("NSStoreModelVersionHashes");
    static inline const QString VersionIdentifiersKey = QStringLiteral("NSStoreModelVersionIdentifiers");
    static inline const QString StoreUUIDKey = QStringLiteral("NSStoreUUID");
    static inline const QString StoreTypeKey = QStringLiteral("NSStoreType");

    ManagedObjectModel(const QString &name, const QStringList &versionIdentifiers);
    ~ManagedObjectModel();

    const QString &name() const { return m_name; }
    const QStringList &versionIdentifiers() const { return m_versionIdentifiers; }

    EntityDescription *addEntity(const QString &name, const QString &superentity = {});
    // An unfinished copy of this model's description (entities, their own attributes and
    // relationships, user info) under other version identifiers, to be changed and finished. The
    // copy's entities make plain objects (no entity classes): it describes another version.
    std::unique_ptr<ManagedObjectModel> copyDescription(const QStringList &versionIdentifiers) const;
    // Resolves the model; false (with the reason) when a relationship, inverse or superentity is
    // missing or an attribute is declared twice.
    bool finish(Error *error = nullptr);
    bool isFinished() const { return m_finished; }

    EntityDescription *entity(const QString &name) const { return m_byName.value(name); }
    const QList<EntityDescription *> &entities() const { return m_entities; }
    // Entities at the top of their inheritance trees (one store table each).
    QList<EntityDescription *> rootEntities() const;

    // Entity name -> version hash.
    QVariantMap entityVersionHashes() const;
    // True when the store metadata's version hashes equal this model's.
    bool isConfigurationCompatibleWithStoreMetadata(const QVariantMap &metadata) const;

private:
    QString m_name;
    QStringList m_versionIdentifiers;
    QList<EntityDescription *> m_entities;
    QHash<QString, EntityDescription *> m_byName;
    bool m_finished = false;
};
