#pragma once
// ManagedObject: one object of an object-store entity, living in one ManagedObjectContext.
//
// Values are kept compactly: the attribute values present (AttributeValues), one pointer per
// to-one relationship, one set per to-many relationship. Generic key-value access (value/setValue) and the generated typed
// accessors of the entity classes (model/_Image.h ...) both go through the context, which records
// undo, keeps inverses, marks the object changed and sends change notifications.
//
// Absent values: an invalid QVariant (also for strings, dates and bytes, whose typed accessors
// give a null QString/QDateTime/QByteArray). A scalar getter of an absent value yields 0.
//
// Hooks for the entity classes: awakeFromInsert(), awakeFromFetch(), didTurnIntoFault(),
// validateValue() (may replace the value before saving), didChangeValue() (after any stored
// property of the object changed).
//
// Associated values: derived data a feature keeps with an object while it is in memory (a decoded
// form of a stored value, for instance); never stored, not recorded for undo, no notification,
// dropped when the object is turned into a fault (behaviour classes that override
// didTurnIntoFault() call the base class, as they do anyway).

#include "platform/Error.h"
#include "platform/store/AttributeValues.h"
#include "platform/store/ManagedObjectID.h"

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <vector>

class EntityDescription;
class ManagedObjectContext;
class ManagedObject;

using ManagedObjectList = QList<ManagedObject *>;

// Optional QObject companion of an object for per-object, per-key change signals; created on
// first use by ManagedObject::notifier(). (ManagedObject itself is no QObject: entity property
// names such as "parent" must stay free, and 50,000 photos should not pay for QObject.)
class ManagedObjectNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ManagedObjectNotifier(ManagedObject *object) : m_object(object) {}
    ManagedObject *object() const { return m_object; }

signals:
    // `key` changed, or a key it depends on changed (key dependencies).
    void valueChanged(const QString &key);

private:
    ManagedObject *m_object;
};

class ManagedObject
{
public:
    // Generated subclasses continue these counters (see model/ZMModelMacros.h).
    enum AttributeIndexBase : int { AttributeEnd = 0 };
    enum RelationshipIndexBase : int { RelationshipEnd = 0 };

    virtual ~ManagedObject();
    ManagedObject(const ManagedObject &) = delete;
    ManagedObject &operator=(const ManagedObject &) = delete;

    const EntityDescription *entity() const { return m_entity; }
    ManagedObjectContext *managedObjectContext() const { return m_context; }

    // For a walk along tens of thousands of objects that reads each of them once: called at each
    // step, it has the processor fetch the objects a little further on (the object, then its
    // values unless the walk reads none) while this one is read, so that the walk seldom waits
    // for memory.
    enum class Prefetch { Objects, ObjectsAndValues };
    template <typename List>
    static void prefetchAhead(const List &objects, qsizetype at, Prefetch what = Prefetch::ObjectsAndValues)
    {
        constexpr qsizetype objectsAhead = 16;
        constexpr qsizetype valuesAhead = 8;
        const qsizetype count = qsizetype(objects.size());
        if (at + objectsAhead < count)
            __builtin_prefetch(objects[at + objectsAhead]);
        if (what == Prefetch::ObjectsAndValues && at + valuesAhead < count)
            if (const ManagedObject *object = objects[at + valuesAhead])
                object->m_values.prefetch();
    }

    const ManagedObjectID &objectID() const { return m_id; }

    bool isInserted() const { return m_flags & Inserted; }
    bool isDeleted() const { return m_flags & Deleted; }
    bool isUpdated() const { return m_flags & Updated; }
    bool isFault() const { return m_flags & Fault; }
    bool hasChanges() const { return m_flags & (Inserted | Deleted | Updated); }
    // Whether the object is one of its context's objects: read from the store or inserted, and
    // neither deleted nor taken out again (its insertion undone, its deletion saved). Work that
    // finishes late (a lookup's answer) writes only to such objects: a value set on any other
    // stays in the object and never reaches the store.
    bool isInContext() const { return m_context && (m_flags & Registered) && !(m_flags & Deleted); }
    // Names of the properties changed since the last save (attributes and to-one relationships).
    QSet<QString> changedKeys() const;

    // Whether a setter may change `key` of this object: it is in its context (isInContext()), or
    // it has no context yet. Every setter of an object out of its context (deleted, its insertion
    // undone, its deletion saved) changes nothing, neither the object nor any other; what the
    // undo manager writes goes past this, as undo and redo bring objects back. Says on the
    // console which change was refused.
    bool canChange(const QString &key) const;
    // Whether relationship `index` (to-one or to-many) may take `target` (nullptr: be cleared or
    // emptied): canChange() for this object, and the target is an object of the same context,
    // in it and of the relationship's entity. A setter that changes more than the relationship (a
    // photo's position before its waypoint, the keyword links a photo drops) asks first, so that
    // nothing is half done when the relationship is refused. Says on the console why not.
    bool canRelate(int index, const ManagedObject *target) const;
    // canRelate() for every one of `targets` (and for this object when there are none).
    bool canRelateAll(int index, const ManagedObjectList &targets) const;

    // Key-value coding: attributes, relationships (to-one: ManagedObject*, to-many:
    // ManagedObjectList), scalar keys "<attr>Value". Generated classes dispatch to their typed
    // (virtual) accessors, so overriding a typed setter also catches setValue(key, ...).
    virtual QVariant value(const QString &key) const;
    virtual void setValue(const QString &key, const QVariant &value);
    // Follows a dotted key path ("track.index").
    QVariant valueForKeyPath(const QString &keyPath) const;

    // Stored value without notification, undo or inverse maintenance.
    QVariant primitiveValue(const QString &key) const;
    void setPrimitiveValue(const QString &key, const QVariant &value);

    // Hooks.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    virtual void didTurnIntoFault();
    // Validation of one key before saving; may replace *value. Returning false fails the save.
    virtual bool validateValue(const QString &key, QVariant *value, Error *error);
    // Called after a stored property of this object changed (also by undo), with the old and
    // new values (relationships as ManagedObject* / ManagedObjectList).
    virtual void didChangeValue(const QString &key, const QVariant &oldValue, const QVariant &newValue);

    // Key dependencies: keys whose change also changes `key`. The platform answers the empty set;
    // generated classes add "<attr>" for "<attr>Value", behaviour classes add their own.
    static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key);
    // Derived (computed) keys of the class that observers may watch; behaviour classes hide this
    // with their own list, so that changes of the keys they depend on are announced for them too.
    static QStringList derivedKeys() { return {}; }

    // Per-object change signals (created on first call, owned by the object).
    ManagedObjectNotifier *notifier();

    // The value kept under `key` (invalid when none); setting an invalid value removes it.
    QVariant associatedValue(const QString &key) const;
    void setAssociatedValue(const QString &key, const QVariant &value);

    // Index-based access for generated code and the store. A value made on demand
    // (OnDemandValue) is made for the caller.
    QVariant attributeValueAt(int index) const;
    // Whether the attribute has a value (a null test), answered without reading a large value
    // from the store (the store knows which it holds) or making a value made on demand (which
    // is there as long as it has its maker); a value still being made (PendingValue) is waited for.
    bool hasAttributeValueAt(int index) const;
    // The value as the object holds it, read in place (valid until a value of the object is set,
    // removed or read from the store); a value made on demand stays what makes it.
    const QVariant &storedAttributeValueAt(int index) const;
    void writeAttribute(int index, const QVariant &value);
    QVariant primitiveAttributeAt(int index) const;
    void setPrimitiveAttributeAt(int index, const QVariant &value);
    ManagedObject *toOneAt(int index) const;
    void writeToOne(int index, ManagedObject *target);
    ManagedObjectList toManyAt(int index) const;
    int toManyCountAt(int index) const;
    bool toManyContains(int index, ManagedObject *object) const;
    void writeToMany(int index, const ManagedObjectList &objects);
    void addToMany(int index, ManagedObject *object);
    void removeFromMany(int index, ManagedObject *object);

    // Converts a value to the stored representation of an attribute type (numbers across numeric
    // types, QDateTime to UTC, null strings/bytes to absent); values of a wrong kind become absent.
    // Binary attributes also take a value still being made (PendingValue) or made on demand
    // (OnDemandValue).
    static QVariant coerce(int attributeType, const QVariant &value);

protected:
    ManagedObject();

private:
    friend class ManagedObjectContext;
    friend class PersistentStore;
    enum Flag : quint32 {
        Inserted = 1,
        Deleted = 2,
        Updated = 4,
        Fault = 8,
        Registered = 16,
    };
    void fireFaultIfNeeded() const;
    void loadLazyIfNeeded(int index) const;
    // Waits for the pending value of attribute `index` and puts what was made in its place.
    void settlePendingValue(int index) const;

    const EntityDescription *m_entity = nullptr;
    ManagedObjectContext *m_context = nullptr;
    ManagedObjectID m_id;
    quint32 m_flags = 0;
    int m_slot = -1;                  // position in the context's per-entity list
    quint64 m_unloaded = 0;           // lazy attributes not loaded yet (bit per attribute)
    // Large values that could not be read before the object's row went from the store (bit per
    // attribute): the object can't come back whole.
    quint64 m_lostValues = 0;
    quint64 m_changedAttributes = 0;  // since the last save
    quint64 m_changedRelationships = 0;
    mutable AttributeValues m_values;
    std::vector<ManagedObject *> m_toOne;         // by relationship index (to-many slots unused)
    std::vector<QSet<ManagedObject *>> m_toMany;  // by relationship index (to-one slots unused)
    ManagedObjectNotifier *m_notifier = nullptr;
    QVariantMap *m_associatedValues = nullptr; // created on first use
};

Q_DECLARE_METATYPE(ManagedObject *)
Q_DECLARE_METATYPE(ManagedObjectList)
