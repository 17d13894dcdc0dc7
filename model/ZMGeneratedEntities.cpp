// Out-of-line parts of the generated entity classes, expanded from the model description. They
// live here because they need every entity class complete.

#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/GPXFile.h"
#include "model/Image.h"
#include "model/ImageKeyword.h"
#include "model/Keyword.h"
#include "model/MetaAttribute.h"
#include "model/Place.h"
#include "model/PlaceGroup.h"
#include "model/PlaceItem.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectModel.h"

// Each expansion defines one overload of zmAsObject() whose body is the implicit conversion from E
// * to ManagedObject *. The compiler allows that conversion only where it can see that E derives
// from ManagedObject, so code that has just a forward declaration of an entity can call the
// declared overload and leave the conversion to this unit. A null pointer stays null. The five
// parameters besides E go unused here, but the macro has to take them because ZM_MODEL_ENTITIES
// passes the same six arguments to whatever macro it is given.
#define ZM_X_AS_OBJECT_DEF(Model, E, Base, BaseID, SuperName, Abstract) \
    ManagedObject *zmAsObject(E *object) { return object; }
// The list is expanded here and once more at the end, with ZM_DEFINE_ENTITY. There value() and
// setValue() look the key up among the attributes, then among the relationships, and pass a key
// found in neither to Super; the name##_Index case labels must therefore agree with the indexes
// entity() returns. A to-many relationship travels in the QVariant as a ManagedObjectList but is a
// QSet in the typed accessors, so order is lost and the list (a, a, b) is stored as two objects.
// setValue() drops list members of another class and stores null for a to-one value of another
// class.
ZM_MODEL_ENTITIES(ZM_X_AS_OBJECT_DEF)

#define ZM_X_ATTR_GET_CASE(E, name, Name, Type, Default, Lazy) \
    case name##_Index: return zmToVariant(name());
#define ZM_X_ATTR_SET_CASE(E, name, Name, Type, Default, Lazy) \
    case name##_Index: set##Name(zmFromVariant<ZMCpp_##Type>(value)); return;

#define ZM_REL_GET_ToOne(name, Dest) return QVariant::fromValue<ManagedObject *>(name());
#define ZM_REL_GET_ToMany(name, Dest) \
    { \
        ManagedObjectList list; \
        for (Dest *o : name()) \
            list << o; \
        return QVariant::fromValue(list); \
    }
#define ZM_X_REL_GET_CASE(E, name, Name, Dest, Kind, Inverse, Rule) \
    case name##_Index: ZM_REL_GET_##Kind(name, Dest)

#define ZM_REL_SET_ToOne(Name, Dest) set##Name(dynamic_cast<Dest *>(value.value<ManagedObject *>())); return;
#define ZM_REL_SET_ToMany(Name, Dest) \
    { \
        QSet<Dest *> set; \
        for (ManagedObject *o : value.value<ManagedObjectList>()) \
            if (Dest *d = dynamic_cast<Dest *>(o)) \
                set.insert(d); \
        set##Name(set); \
        return; \
    }
#define ZM_X_REL_SET_CASE(E, name, Name, Dest, Kind, Inverse, Rule) \
    case name##_Index: ZM_REL_SET_##Kind(Name, Dest)

#define ZM_REL_DEF_ToOne(E, name, Name, Dest) \
    Dest *_##E::name() const { return static_cast<Dest *>(toOneAt(name##_Index)); } \
    void _##E::set##Name(Dest *value) { writeToOne(name##_Index, value); }
#define ZM_REL_DEF_ToMany(E, name, Name, Dest) \
    QSet<Dest *> _##E::name() const \
    { \
        QSet<Dest *> set; \
        for (ManagedObject *o : toManyAt(name##_Index)) \
            set.insert(static_cast<Dest *>(o)); \
        return set; \
    } \
    void _##E::set##Name(const QSet<Dest *> &value) \
    { \
        ManagedObjectList list; \
        for (Dest *v : value) \
            list << v; \
        writeToMany(name##_Index, list); \
    }
#define ZM_X_REL_DEF(E, name, Name, Dest, Kind, Inverse, Rule) ZM_REL_DEF_##Kind(E, name, Name, Dest)

#define ZM_DEFINE_ENTITY(Model, E, Base, BaseID, SuperName, Abstract) \
    E *_##E::insertInManagedObjectContext(ManagedObjectContext *context) \
    { \
        return static_cast<E *>(context->insertNewObject(entityName())); \
    } \
    const EntityDescription *_##E::entityInManagedObjectContext(ManagedObjectContext *context) \
    { \
        ManagedObjectModel *m = context ? context->model() : nullptr; \
        return m ? m->entity(entityName()) : nullptr; \
    } \
    QSet<QString> _##E::keyPathsForValuesAffectingValueForKey(const QString &key) \
    { \
        QSet<QString> keys = Super::keyPathsForValuesAffectingValueForKey(key); \
        ZM_ATTRIBUTES_##E(ZM_X_SCALAR_DEPENDENCY) \
        return keys; \
    } \
    QVariant _##E::value(const QString &key) const \
    { \
        switch (entity()->attributeIndex(key)) { \
            ZM_ATTRIBUTES_##E(ZM_X_ATTR_GET_CASE) \
        default: break; \
        } \
        switch (entity()->relationshipIndex(key)) { \
            ZM_RELATIONSHIPS_##E(ZM_X_REL_GET_CASE) \
        default: break; \
        } \
        return Super::value(key); \
    } \
    void _##E::setValue(const QString &key, const QVariant &value) \
    { \
        switch (entity()->attributeIndex(key)) { \
            ZM_ATTRIBUTES_##E(ZM_X_ATTR_SET_CASE) \
        default: break; \
        } \
        switch (entity()->relationshipIndex(key)) { \
            ZM_RELATIONSHIPS_##E(ZM_X_REL_SET_CASE) \
        default: break; \
        } \
        Super::setValue(key, value); \
    } \
    ZM_RELATIONSHIPS_##E(ZM_X_REL_DEF)

ZM_MODEL_ENTITIES(ZM_DEFINE_ENTITY)
