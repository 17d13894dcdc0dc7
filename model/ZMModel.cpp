/*
 * Turns the description tables into the two runtime models. One Models object holds both: its
 * constructor adds the entities with their attributes and relationships, then attaches the sort
 * keys, then calls finish() on each model. The accessors return pointers into that object, so the
 * first call to either one builds both, and a model that fails finish() ends the process.
 */
#include "model/ZMModel.h"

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

#include <QDebug>

namespace {

// ZM_X_BUILD_REL pastes the Kind column onto this prefix, so a kind other than ToMany or ToOne
// does not compile.
#define ZM_TOMANY_ToMany true
#define ZM_TOMANY_ToOne false

struct Models
{
    ManagedObjectModel zemlograf{QStringLiteral("Zemlograf"), {QStringLiteral(ZM_MODEL_VERSION_Zemlograf)}};
    ManagedObjectModel places{QStringLiteral("Places"), {QStringLiteral(ZM_MODEL_VERSION_Places)}};

    Models()
    {
        // One hash serves both models, so entity names must be unique across them.
        QHash<QString, EntityDescription *> entities;
        auto modelFor = [this](const QString &name) { return name == QLatin1String("Zemlograf") ? &zemlograf : &places; };
#define ZM_X_BUILD_ATTR(E, name, Name, Type, Default, Lazy) \
        { \
            AttributeDescription &a = e->addAttribute(QStringLiteral(#name), AttributeType::Type); \
            a.defaultValue = Default; \
            a.lazy = Lazy; \
        }
// Destination and inverse are passed as names, so a row may refer to an entity added later, as
// Image does to WayPoint.
#define ZM_X_BUILD_REL(E, name, Name, Dest, Kind, Inverse, Rule) \
        e->addRelationship(QStringLiteral(#name), QStringLiteral(#Dest), ZM_TOMANY_##Kind, QStringLiteral(#Inverse), DeleteRule::Rule);
// The factory creates the behaviour class E, not its generated base _E. The converter lets a
// QVariant holding an E * be read as a ManagedObject *.
#define ZM_X_BUILD(Model, E, Base, BaseID, SuperName, Abstract) \
        { \
            EntityDescription *e = modelFor(QStringLiteral(#Model))->addEntity(QStringLiteral(#E), QStringLiteral(SuperName)); \
            e->setAbstract(Abstract); \
            e->setFactory([]() -> ManagedObject * { return new E; }); \
            e->setKeyDependencies(&E::keyPathsForValuesAffectingValueForKey, E::derivedKeys()); \
            ZM_ATTRIBUTES_##E(ZM_X_BUILD_ATTR) \
            ZM_RELATIONSHIPS_##E(ZM_X_BUILD_REL) \
            entities.insert(QStringLiteral(#E), e); \
            QMetaType::registerConverter<E *, ManagedObject *>([](E *object) -> ManagedObject * { return object; }); \
        }
        ZM_MODEL_ENTITIES(ZM_X_BUILD)
#define ZM_X_BUILD_USERINFO(E, SortKey) \
        entities.value(QStringLiteral(#E))->setUserInfo(QVariantMap{{QStringLiteral("defaultSortKey"), QStringLiteral(SortKey)}});
        ZM_MODEL_USERINFO(ZM_X_BUILD_USERINFO)
        Error error;
        if (!zemlograf.finish(&error) || !places.finish(&error))
            qFatal("The entity model is inconsistent: %s", qPrintable(error.description()));
    }
};

Models &models()
{
    // Built on the first call, and only once even when threads race.
    static Models instance;
    return instance;
}

} // namespace

namespace ZMModel {
ManagedObjectModel *zemlografModel() { return &models().zemlograf; }
ManagedObjectModel *placesModel() { return &models().places; }
}
