/*
 * Holds an object's values and relationships and routes access to them by index or by key. Reads
 * first load a faulted object, then a large value not yet loaded, and settle a pending value
 * before handing it out. Writes check that the object may change, coerce attribute values to the
 * attribute's type and pass through the context when there is one, so that its indexes and change
 * records follow. To-many changes are made by writing the to-one inverse on the other object. The
 * bit masks for changed and unloaded properties use the same indexes as the entity description.
 */
#include "platform/store/ManagedObject.h"

#include "platform/VariantNumbers.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/OnDemandValue.h"
#include "platform/store/PendingValue.h"

#include <QDateTime>
#include <QDebug>
#include <QUuid>

#include <atomic>
#include <cmath>

namespace {
// Distinguishes this process's temporary IDs from those of other processes in URIs.
const QString &processToken()
{
    // Made once, on first use, so all temporary URIs of the process carry the same token. It has a
    // fixed 32 hex digits, which keeps the number written straight after it separable.
    static const QString token = QUuid::createUuid().toString(QUuid::Id128).toUpper();
    return token;
}
} // namespace

QString zmTemporaryIDToken() { return processToken(); }

QString ManagedObjectID::uriString() const
{
    if (!m_entity)
        return {};
    if (m_temporary)
        return QStringLiteral("x-coredata:///%1/t%2%3").arg(m_entity->name(), processToken(), QString::number(m_number));
    return QStringLiteral("x-coredata://%1/%2/p%3").arg(m_store, m_entity->name(), QString::number(m_number));
}

QUrl ManagedObjectID::uriRepresentation() const { return QUrl(uriString()); }

// Compares root entities, not the entities themselves, so an ID made for a parent entity equals
// the one made for its sub-entity. Two IDs without an entity are equal whatever else they hold.
bool ManagedObjectID::operator==(const ManagedObjectID &other) const
{
    if (!m_entity || !other.m_entity)
        return m_entity == other.m_entity;
    return m_number == other.m_number && m_temporary == other.m_temporary
        && m_entity->rootEntity() == other.m_entity->rootEntity() && m_store == other.m_store;
}

// The store isn't hashed: equal numbers from two stores collide and operator== tells them apart.
// The root entity has to be used here as it is there, or a lookup with a parent entity's ID would
// miss the sub-entity's.
size_t qHash(const ManagedObjectID &id, size_t seed)
{
    return qHashMulti(seed, id.referenceNumber(), id.isTemporaryID(),
                      quintptr(id.entity() ? id.entity()->rootEntity() : nullptr));
}

ManagedObject::ManagedObject() = default;

ManagedObject::~ManagedObject()
{
    delete m_notifier;
    delete m_associatedValues;
}

// Associated values go when the object's loaded state does; the notifier stays, so a pointer to it
// obtained earlier remains good.
void ManagedObject::didTurnIntoFault()
{
    delete m_associatedValues;
    m_associatedValues = nullptr;
}

QVariant ManagedObject::associatedValue(const QString &key) const
{
    return m_associatedValues ? m_associatedValues->value(key) : QVariant();
}

// The map is allocated with the first valid value, so objects that never hold one pay only for a
// pointer. An invalid value removes the key.
void ManagedObject::setAssociatedValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        if (m_associatedValues)
            m_associatedValues->remove(key);
        return;
    }
    if (!m_associatedValues)
        m_associatedValues = new QVariantMap;
    m_associatedValues->insert(key, value);
}

ManagedObjectNotifier *ManagedObject::notifier()
{
    if (!m_notifier)
        m_notifier = new ManagedObjectNotifier(this);
    return m_notifier;
}

// Bit i of a mask stands for the property at index i: an attribute mask of binary 101 yields the
// names of attributes 0 and 2.
QSet<QString> ManagedObject::changedKeys() const
{
    QSet<QString> keys;
    if (!m_entity)
        return keys;
    const auto &attrs = m_entity->attributes();
    for (int i = 0; i < attrs.size(); ++i)
        if (m_changedAttributes & (quint64(1) << i))
            keys.insert(attrs.at(i).name);
    const auto &rels = m_entity->relationships();
    // Stops at 64 because shifting a 64-bit value any further is undefined.
    for (int i = 0; i < rels.size() && i < 64; ++i)
        if (m_changedRelationships & (quint64(1) << i))
            keys.insert(rels.at(i).name);
    return keys;
}

// An object without a context may be changed freely; one that has a context must still be in it. A
// refusal is only logged, so callers have to test the result.
bool ManagedObject::canChange(const QString &key) const
{
    if (!m_context || isInContext())
        return true;
    qWarning().noquote() << QStringLiteral("ManagedObject: %1 of a %2 left unchanged: the object is not in its context "
                                           "(deleted, or its insertion undone)").arg(key, m_entity->name());
    return false;
}

// Checks both ends before a relationship is written: this object must be changeable, and the
// target must be in the same context and of the destination entity or one of its sub-entities. A
// null target, which clears the relationship, needs only the first check.
bool ManagedObject::canRelate(int index, const ManagedObject *target) const
{
    const RelationshipDescription &rel = m_entity->relationships().at(index);
    if (!canChange(rel.name))
        return false;
    if (!target)
        return true;
    QString why;
    if (target->m_context != m_context)
        why = QStringLiteral("it belongs to another context");
    else if (!target->isInContext())
        why = QStringLiteral("it is not in the context (deleted, or its insertion undone)");
    else if (!target->m_entity->isKindOfEntity(rel.destination))
        why = QStringLiteral("it is not a %1").arg(rel.destination->name());
    if (why.isEmpty())
        return true;
    qWarning().noquote() << QStringLiteral("ManagedObject: %1 of a %2 left unchanged: cannot relate a %3, %4")
                                .arg(rel.name, m_entity->name(), target->m_entity->name(), why);
    return false;
}

bool ManagedObject::canRelateAll(int index, const ManagedObjectList &targets) const
{
    // Emptying the relationship is a change too, so this object is still checked.
    if (targets.isEmpty())
        return canRelate(index, nullptr);
    for (const ManagedObject *target : targets)
        if (!canRelate(index, target))
            return false;
    return true;
}

// Loading alters the object behind a const reader, hence the cast. A fault without a context has
// nowhere to load from and stays as it is.
void ManagedObject::fireFaultIfNeeded() const
{
    if ((m_flags & Fault) && m_context)
        m_context->fireFault(const_cast<ManagedObject *>(this));
}

void ManagedObject::loadLazyIfNeeded(int index) const
{
    if ((m_unloaded & (quint64(1) << index)) && m_context)
        m_context->loadLazy(this, index);
}

// Returns a value ready for use. Bytes made on demand are produced anew at each call and not kept
// in the object; when making them fails, the error is logged, and null bytes read as an absent
// value.
QVariant ManagedObject::attributeValueAt(int index) const
{
    const QVariant &value = storedAttributeValueAt(index);
    if (OnDemandValue::holds(value)) [[unlikely]] {
        // Made for this reader; the object keeps what makes it.
        Error error;
        QByteArray bytes = value.value<OnDemandValue>().bytes(&error);
        if (error)
            qWarning().noquote() << QStringLiteral("Cannot make the value of %1 of %2: %3")
                                        .arg(m_entity->attributes().at(index).name, m_entity->name(), error.description());
        return bytes.isNull() ? QVariant() : QVariant(std::move(bytes));
    }
    return value;
}

// Answers without reading a large value from the store or making an on-demand one. A pending value
// does have to be settled, since it may turn out to be absent.
bool ManagedObject::hasAttributeValueAt(int index) const
{
    fireFaultIfNeeded();
    if ((m_unloaded & (quint64(1) << index)) && m_context)
        return true; // only values the store holds are left to read
    const QVariant &value = m_values.at(index);
    if (PendingValue::holds(value)) [[unlikely]]
        return storedAttributeValueAt(index).isValid();
    return value.isValid();
}

// Unlike attributeValueAt(), hands out an on-demand value as its holder, not its bytes. The
// reference lasts until the values next change.
const QVariant &ManagedObject::storedAttributeValueAt(int index) const
{
    fireFaultIfNeeded();
    loadLazyIfNeeded(index);
    const QVariant &value = m_values.at(index);
    if (PendingValue::holds(value)) [[unlikely]]
        settlePendingValue(index);
    // Looked up again because settling replaces the entry that the earlier reference pointed to.
    return m_values.at(index);
}

void ManagedObject::settlePendingValue(int index) const
{
    // A copy, since the entry is overwritten below while the index still needs the old value for
    // its removal.
    const QVariant pending = m_values.at(index);
    QVariant made = pending.value<PendingValue>().value();
    // A result that is itself pending is treated as absent, so settling can't go on without end.
    made = PendingValue::holds(made) ? QVariant() : coerce(int(m_entity->attributes().at(index).type), made);
    // The value it stood for all along: no change to record.
    auto *self = const_cast<ManagedObject *>(this);
    if (m_context)
        m_context->indexRemove(self, index, pending);
    m_values.set(index, made);
    if (m_context)
        m_context->indexAdd(self, index, made);
}

QVariant ManagedObject::primitiveAttributeAt(int index) const { return attributeValueAt(index); }

// Writes in place instead of through the context's setAttribute(), but still updates the index,
// sets the changed bit and marks the object updated. Without a context only the value is stored.
void ManagedObject::setPrimitiveAttributeAt(int index, const QVariant &value)
{
    if (!canChange(m_entity->attributes().at(index).name))
        return;
    // Loading comes first, so that the new value is set on a loaded object and a later read
    // doesn't start the load.
    fireFaultIfNeeded();
    // Counts the large value as loaded without reading it; a bit left set would send the next read
    // to the store for the value being replaced.
    m_unloaded &= ~(quint64(1) << index);
    const QVariant v = coerce(int(m_entity->attributes().at(index).type), value);
    if (m_context) {
        // Primitive writes still have to reach the store.
        m_context->indexRemove(this, index, m_values.at(index));
        m_values.set(index, v);
        m_context->indexAdd(this, index, v);
        m_changedAttributes |= quint64(1) << index;
        m_context->markUpdated(this);
    } else {
        m_values.set(index, v);
    }
}

void ManagedObject::writeAttribute(int index, const QVariant &value)
{
    if (!canChange(m_entity->attributes().at(index).name))
        return;
    const QVariant v = coerce(int(m_entity->attributes().at(index).type), value);
    if (m_context)
        m_context->setAttribute(this, index, v);
    else
        m_values.set(index, v);
}

ManagedObject *ManagedObject::toOneAt(int index) const
{
    fireFaultIfNeeded();
    return m_toOne[size_t(index)];
}

// Does nothing without a context: relationships, unlike attributes, can't be written on a
// free-standing object.
void ManagedObject::writeToOne(int index, ManagedObject *target)
{
    if (m_context && canRelate(index, target))
        m_context->setToOne(this, index, target);
}

// Returns a copy, so a caller can go through the list while the relationship changes.
ManagedObjectList ManagedObject::toManyAt(int index) const
{
    fireFaultIfNeeded();
    const auto &set = m_toMany[size_t(index)];
    return ManagedObjectList(set.cbegin(), set.cend());
}

int ManagedObject::toManyCountAt(int index) const
{
    fireFaultIfNeeded();
    return int(m_toMany[size_t(index)].size());
}

bool ManagedObject::toManyContains(int index, ManagedObject *object) const
{
    fireFaultIfNeeded();
    return m_toMany[size_t(index)].contains(object);
}

// Writes the to-one inverse on the other object, which runs its own checks in turn. The inverse
// must therefore be to-one.
void ManagedObject::addToMany(int index, ManagedObject *object)
{
    if (!object || !m_context || !canRelate(index, object))
        return;
    const auto &rel = m_entity->relationships().at(index);
    object->writeToOne(rel.inverseIndex, this);
}

void ManagedObject::removeFromMany(int index, ManagedObject *object)
{
    if (!object || !m_context || !canRelate(index, nullptr))
        return;
    const auto &rel = m_entity->relationships().at(index);
    // Clears the inverse only while it still points here; otherwise the object would be cut from
    // another owner.
    if (object->toOneAt(rel.inverseIndex) == this)
        object->writeToOne(rel.inverseIndex, nullptr);
}

// Applies only the difference: going from A, B to B, C removes A, adds C and doesn't touch B.
void ManagedObject::writeToMany(int index, const ManagedObjectList &objects)
{
    if (!m_context)
        return;
    // All or nothing: a member that can't come in must not cost the relationship the members it had.
    ManagedObjectList targets = objects;
    targets.removeAll(nullptr);
    if (!canRelateAll(index, targets))
        return;
    const QSet<ManagedObject *> wanted(objects.cbegin(), objects.cend());
    // Also loads a faulted object, which the direct look into m_toMany below relies on. Being a
    // copy, it stays intact while members are removed.
    const ManagedObjectList current = toManyAt(index);
    for (ManagedObject *o : current)
        if (!wanted.contains(o))
            removeFromMany(index, o);
    for (ManagedObject *o : objects)
        if (!m_toMany[size_t(index)].contains(o))
            addToMany(index, o);
}

// Tries attributes, then relationships, then the scalar form, so a property whose own name ends in
// "Value" wins. With a 16-bit attribute "rating", the key "ratingValue" drops its last five
// letters and gives an int, 0 when the attribute is absent.
QVariant ManagedObject::value(const QString &key) const
{
    const int a = m_entity->attributeIndex(key);
    if (a >= 0)
        return attributeValueAt(a);
    const int r = m_entity->relationshipIndex(key);
    if (r >= 0) {
        if (m_entity->relationships().at(r).toMany)
            return QVariant::fromValue(toManyAt(r));
        return QVariant::fromValue(toOneAt(r));
    }
    if (key.endsWith(QLatin1String("Value"))) {
        const AttributeDescription *attr = m_entity->attribute(key.chopped(5));
        if (attr && attr->isScalar()) {
            const QVariant v = value(attr->name);
            switch (attr->type) {
            case AttributeType::Boolean: return QVariant(v.toBool());
            case AttributeType::Integer16: return QVariant(int(qint16(v.toInt())));
            case AttributeType::Integer64: return QVariant(v.toLongLong());
            default: return QVariant(v.toDouble());
            }
        }
    }
    qWarning() << "ManagedObject: no key" << key << "in entity" << m_entity->name();
    return {};
}

void ManagedObject::setValue(const QString &key, const QVariant &value)
{
    const int a = m_entity->attributeIndex(key);
    if (a >= 0) {
        writeAttribute(a, value);
        return;
    }
    const int r = m_entity->relationshipIndex(key);
    // A variant that doesn't hold the expected list or pointer converts to an empty list or null,
    // so setting an invalid value clears the relationship.
    if (r >= 0) {
        if (m_entity->relationships().at(r).toMany)
            writeToMany(r, value.value<ManagedObjectList>());
        else
            writeToOne(r, value.value<ManagedObject *>());
        return;
    }
    if (key.endsWith(QLatin1String("Value"))) {
        const AttributeDescription *attr = m_entity->attribute(key.chopped(5));
        if (attr && attr->isScalar()) {
            // A scalar setter always stores a number, never absent.
            setValue(attr->name, zmVariantHoldsNumber(value) ? value : QVariant(0));
            return;
        }
    }
    qWarning() << "ManagedObject: cannot set key" << key << "in entity" << m_entity->name();
}

// Follows one step per call: "a.b.c" reads "a" here and asks the result for "b.c". A step before
// the last that doesn't give a single object, such as an empty to-one or a to-many, ends in an
// invalid value.
QVariant ManagedObject::valueForKeyPath(const QString &keyPath) const
{
    const int dot = keyPath.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return value(keyPath);
    const QVariant first = value(keyPath.left(dot));
    auto *next = first.value<ManagedObject *>();
    if (!next)
        return {};
    return next->valueForKeyPath(keyPath.mid(dot + 1));
}

// Knows no scalar "Value" keys, and an unknown key gives an invalid value without a warning.
QVariant ManagedObject::primitiveValue(const QString &key) const
{
    const int a = m_entity->attributeIndex(key);
    if (a >= 0)
        return primitiveAttributeAt(a);
    const int r = m_entity->relationshipIndex(key);
    if (r >= 0)
        return m_entity->relationships().at(r).toMany ? QVariant::fromValue(toManyAt(r))
                                                      : QVariant::fromValue(toOneAt(r));
    return {};
}

void ManagedObject::setPrimitiveValue(const QString &key, const QVariant &value)
{
    const int a = m_entity->attributeIndex(key);
    if (a >= 0)
        setPrimitiveAttributeAt(a, value);
    else
        qWarning() << "ManagedObject: no attribute" << key << "in entity" << m_entity->name();
}

bool ManagedObject::validateValue(const QString &, QVariant *, Error *) { return true; }

void ManagedObject::didChangeValue(const QString &, const QVariant &, const QVariant &) {}

QSet<QString> ManagedObject::keyPathsForValuesAffectingValueForKey(const QString &) { return {}; }

// Brings a value to the form its attribute type is kept in. What doesn't fit becomes absent,
// without an error, so a string given for a date removes the date.
QVariant ManagedObject::coerce(int attributeType, const QVariant &value)
{
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr)
        return {};
    const auto type = AttributeType(attributeType);
    switch (type) {
    case AttributeType::Boolean:
        return zmVariantHoldsNumber(value) ? QVariant(value.toDouble() != 0.0) : QVariant();
    // Numbers beyond 16 bits wrap around: 70000 is kept as 70000 - 65536 = 4464.
    case AttributeType::Integer16:
        return zmVariantHoldsNumber(value) ? QVariant(int(qint16(value.toLongLong()))) : QVariant();
    case AttributeType::Integer64:
        // Floating-point input is cast here, which drops the fraction (2.9 becomes 2), whereas
        // QVariant's own conversion would round. NaN and infinities become absent.
        if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float)
            return std::isfinite(value.toDouble()) ? QVariant(qint64(value.toDouble())) : QVariant();
        return zmVariantHoldsNumber(value) ? QVariant(value.toLongLong()) : QVariant();
    case AttributeType::Double:
    case AttributeType::Decimal: {
        if (!zmVariantHoldsNumber(value))
            return {};
        const double d = value.toDouble();
        // Only NaN is turned away; an infinity is kept.
        return std::isnan(d) ? QVariant() : QVariant(d);
    }
    case AttributeType::String:
        // A null string counts as absent, while an empty one that isn't null is kept.
        if (value.metaType().id() != QMetaType::QString || value.toString().isNull())
            return {};
        return value;
    case AttributeType::Date: {
        if (value.metaType().id() != QMetaType::QDateTime)
            return {};
        const QDateTime dt = value.toDateTime();
        // The instant stays the same: 14:00 at UTC+2 is kept as 12:00 UTC.
        return dt.isValid() ? QVariant(dt.toUTC()) : QVariant();
    }
    case AttributeType::Binary:
        // Passes unmade, so that storing it costs nothing; settlePendingValue() coerces the result
        // once it is needed.
        if (PendingValue::holds(value))
            return value;
        // Kept as its holder, and counted as absent when it has no maker to produce the bytes.
        if (OnDemandValue::holds(value))
            return value.value<OnDemandValue>().maker() ? value : QVariant();
        if (value.metaType().id() != QMetaType::QByteArray || value.toByteArray().isNull())
            return {};
        return value;
    case AttributeType::Transformable:
        return value;
    }
    return {};
}
