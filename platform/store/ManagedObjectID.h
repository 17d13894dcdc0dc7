#pragma once
// ManagedObjectID: the identity of one object of a store, independent of the context that holds
// it. Permanent IDs name a row of a store ("x-coredata://<store-uuid>/<Entity>/p<n>"); objects
// inserted and not yet saved have temporary IDs ("x-coredata:///<Entity>/t<n>") that are replaced
// by permanent ones when the object first reaches the store.

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUrl>

class EntityDescription;

class ManagedObjectID
{
public:
    ManagedObjectID() = default;
    ManagedObjectID(const EntityDescription *entity, const QString &storeIdentifier, qint64 number,
                    bool temporary)
        : m_entity(entity), m_store(storeIdentifier), m_number(number), m_temporary(temporary)
    {
    }

    bool isNull() const { return m_entity == nullptr; }
    bool isTemporaryID() const { return m_temporary; }
    const EntityDescription *entity() const { return m_entity; }
    const QString &storeIdentifier() const { return m_store; }
    // Primary key of the row (permanent IDs) or the temporary number.
    qint64 referenceNumber() const { return m_number; }

    QUrl uriRepresentation() const;
    // The absolute text of the URI (what the object-identifier pasteboard types carry).
    QString uriString() const;

    bool operator==(const ManagedObjectID &other) const;
    bool operator!=(const ManagedObjectID &other) const { return !(*this == other); }

private:
    const EntityDescription *m_entity = nullptr;
    QString m_store;
    qint64 m_number = 0;
    bool m_temporary = false;
};

size_t qHash(const ManagedObjectID &id, size_t seed = 0);

// The per-process token inside temporary-ID URIs.
QString zmTemporaryIDToken();

Q_DECLARE_METATYPE(ManagedObjectID)
