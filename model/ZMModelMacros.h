#pragma once
// Expansion of the model description (model/ZMModelDescription.h) into C++: the generated base
// class `_<Entity>`, the identifier class `<Entity>ID` and the key holders `<Entity>Attributes`,
// `<Entity>Relationships` (and `<Entity>UserInfo` for entities with a "defaultSortKey").
//
// Accessors of a generated base class, per attribute `name` (types: QVariant for numbers,
// booleans and transformables, QString, QDateTime, QByteArray; absent = invalid/null):
//   name(), setName(v)                       virtual; through the store (undo, notification)
//   primitiveName(), setPrimitiveName(v)     the stored value without notification
//   nameValue(), setNameValue(x), primitiveNameValue(), setPrimitiveNameValue(x)
//                                            scalar forms of Boolean/Integer16/Integer64/Double
// per to-one relationship `rel`: rel(), setRel(obj) (virtual);
// per to-many relationship `rels`: rels() (QSet), setRels(set) (virtual), relsSet() (mutable
//   view), addRelsObject(o), removeRelsObject(o), addRels(set), removeRels(set).
// value(key)/setValue(key, v) dispatch to the typed (virtual) accessors, so a behaviour class that
// overrides setLatitude() also receives setValue("latitude", ...).

#include "model/ZMModelDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/MutableSetProxy.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariant>

class EntityDescription;

// Forward declarations of every entity class.
#define ZM_X_FORWARD(Model, E, Base, BaseID, SuperName, Abstract) class E; class _##E; class E##ID;
ZM_MODEL_ENTITIES(ZM_X_FORWARD)
#undef ZM_X_FORWARD

// C++ types of the attribute types.
#define ZMCpp_Boolean QVariant
#define ZMCpp_Integer16 QVariant
#define ZMCpp_Integer64 QVariant
#define ZMCpp_Double QVariant
#define ZMCpp_Decimal QVariant
#define ZMCpp_String QString
#define ZMCpp_Date QDateTime
#define ZMCpp_Binary QByteArray
#define ZMCpp_Transformable QVariant

template <class T> inline T zmFromVariant(const QVariant &v);
template <> inline QVariant zmFromVariant<QVariant>(const QVariant &v) { return v; }
template <> inline QString zmFromVariant<QString>(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QString ? v.toString() : QString();
}
template <> inline QDateTime zmFromVariant<QDateTime>(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}
template <> inline QByteArray zmFromVariant<QByteArray>(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}
inline QVariant zmToVariant(const QVariant &v) { return v; }
inline QVariant zmToVariant(const QString &v) { return v.isNull() ? QVariant() : QVariant(v); }
inline QVariant zmToVariant(const QDateTime &v) { return v.isValid() ? QVariant(v) : QVariant(); }
inline QVariant zmToVariant(const QByteArray &v) { return v.isNull() ? QVariant() : QVariant(v); }

// Scalar accessors (only for Boolean, Integer16, Integer64, Double).
#define ZM_SCALAR_IMPL(name, Name, T, conv) \
    T name##Value() const { return T(name().conv()); } \
    void set##Name##Value(T v) { set##Name(QVariant::fromValue(v)); } \
    T primitive##Name##Value() const { return T(primitive##Name().conv()); } \
    void setPrimitive##Name##Value(T v) { setPrimitive##Name(QVariant::fromValue(v)); }
#define ZM_SCALAR_Boolean(name, Name) ZM_SCALAR_IMPL(name, Name, bool, toBool)
#define ZM_SCALAR_Integer16(name, Name) ZM_SCALAR_IMPL(name, Name, qint16, toInt)
#define ZM_SCALAR_Integer64(name, Name) ZM_SCALAR_IMPL(name, Name, qint64, toLongLong)
#define ZM_SCALAR_Double(name, Name) ZM_SCALAR_IMPL(name, Name, double, toDouble)
#define ZM_SCALAR_Decimal(name, Name)
#define ZM_SCALAR_String(name, Name)
#define ZM_SCALAR_Date(name, Name)
#define ZM_SCALAR_Binary(name, Name)
#define ZM_SCALAR_Transformable(name, Name)

#define ZM_SCALARDEP_IMPL(name) \
    if (key == QLatin1String(#name "Value")) \
        keys.insert(QStringLiteral(#name));
#define ZM_SCALARDEP_Boolean(name) ZM_SCALARDEP_IMPL(name)
#define ZM_SCALARDEP_Integer16(name) ZM_SCALARDEP_IMPL(name)
#define ZM_SCALARDEP_Integer64(name) ZM_SCALARDEP_IMPL(name)
#define ZM_SCALARDEP_Double(name) ZM_SCALARDEP_IMPL(name)
#define ZM_SCALARDEP_Decimal(name)
#define ZM_SCALARDEP_String(name)
#define ZM_SCALARDEP_Date(name)
#define ZM_SCALARDEP_Binary(name)
#define ZM_SCALARDEP_Transformable(name)

#define ZM_X_ATTR_ENUM(E, name, Name, Type, Default, Lazy) name##_Index,
#define ZM_X_REL_ENUM(E, name, Name, Dest, Kind, Inverse, Rule) name##_Index,

#define ZM_X_ATTR_ACCESSORS(E, name, Name, Type, Default, Lazy) \
    virtual ZMCpp_##Type name() const { return zmFromVariant<ZMCpp_##Type>(attributeValueAt(name##_Index)); } \
    virtual void set##Name(const ZMCpp_##Type &value) { writeAttribute(name##_Index, zmToVariant(value)); } \
    ZMCpp_##Type primitive##Name() const { return zmFromVariant<ZMCpp_##Type>(primitiveAttributeAt(name##_Index)); } \
    void setPrimitive##Name(const ZMCpp_##Type &value) { setPrimitiveAttributeAt(name##_Index, zmToVariant(value)); } \
    ZM_SCALAR_##Type(name, Name)

#define ZM_REL_ACCESSORS_ToOne(name, Name, Dest) \
    virtual Dest *name() const; \
    virtual void set##Name(Dest *value);
#define ZM_REL_ACCESSORS_ToMany(name, Name, Dest) \
    virtual QSet<Dest *> name() const; \
    virtual void set##Name(const QSet<Dest *> &value); \
    MutableSetProxy<Dest> name##Set() { return MutableSetProxy<Dest>(this, name##_Index); } \
    void add##Name##Object(Dest *value) { addToMany(name##_Index, zmAsObject(value)); } \
    void remove##Name##Object(Dest *value) { removeFromMany(name##_Index, zmAsObject(value)); } \
    void add##Name(const QSet<Dest *> &values) { for (Dest *v : values) add##Name##Object(v); } \
    void remove##Name(const QSet<Dest *> &values) { for (Dest *v : values) remove##Name##Object(v); }
#define ZM_X_REL_ACCESSORS(E, name, Name, Dest, Kind, Inverse, Rule) ZM_REL_ACCESSORS_##Kind(name, Name, Dest)

#define ZM_X_SCALAR_DEPENDENCY(E, name, Name, Type, Default, Lazy) ZM_SCALARDEP_##Type(name)

#define ZM_X_ATTR_KEY(E, name, Name, Type, Default, Lazy) static QString name() { return QStringLiteral(#name); }
#define ZM_X_REL_KEY(E, name, Name, Dest, Kind, Inverse, Rule) static QString name() { return QStringLiteral(#name); }

// Entity classes convert to ManagedObject* only where they are complete; this keeps the header
// free of includes of every other entity.
#define ZM_X_AS_OBJECT_DECL(Model, E, Base, BaseID, SuperName, Abstract) ManagedObject *zmAsObject(E *object);
ZM_MODEL_ENTITIES(ZM_X_AS_OBJECT_DECL)
#undef ZM_X_AS_OBJECT_DECL

#define ZM_DECLARE_ENTITY(E, Base, BaseID) \
    class E##ID : public BaseID \
    { \
    public: \
        E##ID() = default; \
        explicit E##ID(const ManagedObjectID &id) : BaseID(id) {} \
    }; \
    class _##E : public Base \
    { \
    public: \
        using Super = Base; \
        enum AttributeIndex : int { AttributeBegin = int(Super::AttributeEnd) - 1, ZM_ATTRIBUTES_##E(ZM_X_ATTR_ENUM) AttributeEnd }; \
        enum RelationshipIndex : int { RelationshipBegin = int(Super::RelationshipEnd) - 1, ZM_RELATIONSHIPS_##E(ZM_X_REL_ENUM) RelationshipEnd }; \
        static QString entityName() { return QStringLiteral(#E); } \
        static E *insertInManagedObjectContext(ManagedObjectContext *context); \
        static const EntityDescription *entityInManagedObjectContext(ManagedObjectContext *context); \
        E##ID objectID() const { return E##ID(ManagedObject::objectID()); } \
        static QSet<QString> keyPathsForValuesAffectingValueForKey(const QString &key); \
        QVariant value(const QString &key) const override; \
        void setValue(const QString &key, const QVariant &value) override; \
        ZM_ATTRIBUTES_##E(ZM_X_ATTR_ACCESSORS) \
        ZM_RELATIONSHIPS_##E(ZM_X_REL_ACCESSORS) \
    }; \
    struct E##Attributes \
    { \
        ZM_ATTRIBUTES_##E(ZM_X_ATTR_KEY) \
    }; \
    struct E##Relationships \
    { \
        ZM_RELATIONSHIPS_##E(ZM_X_REL_KEY) \
    };

// Key holders of the entities' user info.
#define ZM_X_USERINFO(E, SortKey) \
    struct E##UserInfo \
    { \
        static QString defaultSortKey() { return QStringLiteral(SortKey); } \
    };
ZM_MODEL_USERINFO(ZM_X_USERINFO)
#undef ZM_X_USERINFO
