#include "model/ZMModelVersions.h"

#include "model/ZMMigrationPolicies.h"
#include "model/ZMModel.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"

#include <map>
#include <memory>

namespace {

// How a version differs from the next one: what the older one lacks, has in addition, or calls
// by another name. Only the differences the migration steps read or write are described.
struct Difference
{
    enum Kind { Lacks, Has, CalledInstead } kind;
    const char *entity;
    const char *attribute;    // the next version's name (Lacks, CalledInstead) or the older one's (Has)
    const char *olderName;    // CalledInstead: the older version's name
    AttributeType type = AttributeType::String; // Has
};

const std::map<int, std::vector<Difference>> &differences()
{
    using D = Difference;
    static const std::map<int, std::vector<Difference>> table{
        // Version 6: the track matcher's magnetic limits were kept in minutes, under other names.
        {6, {{D::CalledInstead, "Configuration", "magneticLimitSeconds", "magneticMinutes"},
             {D::CalledInstead, "Configuration", "magneticLimitRatio", "magneticRatio"}}},
        // Version 5: these settings lived in settings rows; photos had no options dictionary.
        {5, {{D::Lacks, "Camera", "photoTimeZoneName", nullptr},
             {D::Lacks, "Configuration", "magneticMinutes", nullptr},
             {D::Lacks, "Configuration", "magneticRatio", nullptr},
             {D::Lacks, "Configuration", "trackLogGeocodingAttributes", nullptr},
             {D::Lacks, "Configuration", "isSetUp", nullptr},
             {D::Lacks, "TrackLog", "valueKeys", nullptr},
             {D::Lacks, "Image", "options", nullptr}}},
        // Version 4: the photo's paths and viewing direction under their older names.
        {4, {{D::CalledInstead, "Image", "previewPath", "previewPathString"},
             {D::CalledInstead, "Image", "masterPath", "masterPathString"},
             {D::CalledInstead, "Image", "viewingDirectionOffset", "directionOffset"}}},
        // Version 3: waypoints kept heading and speed in their archived properties; no artist.
        {3, {{D::Lacks, "WayPoint", "heading", nullptr},
             {D::Lacks, "WayPoint", "speed", nullptr},
             {D::Lacks, "Image", "artist", nullptr}}},
        // Version 2: settings rows instead of camera and configuration attributes; a photo had
        // one "path" and its location values in the "location" property list.
        {2, {{D::Lacks, "Camera", "overrideTimeZone", nullptr},
             {D::Lacks, "Configuration", "trackLogGeocoding", nullptr},
             {D::Lacks, "Configuration", "waypointGeocoding", nullptr},
             {D::Lacks, "Image", "dateTime", nullptr},
             {D::Lacks, "Image", "dateTimeString", nullptr},
             {D::Lacks, "Image", "previewPathString", nullptr},
             {D::Lacks, "Image", "masterPathString", nullptr},
             {D::Lacks, "Image", "extensiblePropertiesData", nullptr},
             {D::Lacks, "Image", "province", nullptr},
             {D::Lacks, "Image", "heading", nullptr},
             {D::Lacks, "Image", "directionOffset", nullptr},
             {D::Lacks, "Image", "speed", nullptr},
             {D::Has, "Image", "path", nullptr, AttributeType::String}}},
    };
    return table;
}

struct Versions
{
    std::map<int, std::unique_ptr<ManagedObjectModel>> older;
    std::map<int, std::unique_ptr<MappingModel>> steps; // by source version

    Versions()
    {
        ManagedObjectModel *next = ZMModel::zemlografModel();
        for (int version = ZMModelVersions::CurrentVersion - 1; version >= ZMModelVersions::OldestVersion; --version) {
            std::unique_ptr<ManagedObjectModel> model = next->copyDescription({QString::number(version)});
            for (const Difference &d : differences().at(version)) {
                EntityDescription *entity = model->entity(QLatin1String(d.entity));
                bool ok = entity != nullptr;
                if (ok && d.kind == Difference::Lacks)
                    ok = entity->removeAttribute(QLatin1String(d.attribute));
                else if (ok && d.kind == Difference::CalledInstead)
                    ok = entity->renameAttribute(QLatin1String(d.attribute), QLatin1String(d.olderName));
                else if (ok)
                    entity->addAttribute(QLatin1String(d.attribute), d.type);
                if (!ok)
                    qFatal("Model version %d: no attribute %s.%s to change", version, d.entity, d.attribute);
            }
            Error error;
            if (!model->finish(&error))
                qFatal("Model version %d is inconsistent: %s", version, qPrintable(error.description()));
            next = model.get();
            older.emplace(version, std::move(model));
        }
        for (int version = ZMModelVersions::OldestVersion; version < ZMModelVersions::CurrentVersion; ++version)
            steps.emplace(version, makeStep(version));
    }

    // The older version's name of an attribute of the next version (same name unless renamed).
    static QString olderName(int version, const QString &entity, const QString &attribute)
    {
        for (const Difference &d : differences().at(version))
            if (d.kind == Difference::CalledInstead && entity == QLatin1String(d.entity) && attribute == QLatin1String(d.attribute))
                return QLatin1String(d.olderName);
        return attribute;
    }

    std::unique_ptr<MappingModel> makeStep(int version)
    {
        const ManagedObjectModel *source = older.at(version).get();
        const ManagedObjectModel *destination = version + 1 == ZMModelVersions::CurrentVersion
                                                    ? ZMModel::zemlografModel()
                                                    : older.at(version + 1).get();
        auto mapping = std::make_unique<MappingModel>(source, destination);
        // Settings rows first: the photo mapping looks for rows already migrated when it ends.
        QList<EntityDescription *> entities = destination->entities();
        std::stable_sort(entities.begin(), entities.end(), [](const EntityDescription *a, const EntityDescription *b) {
            return a->name() == QLatin1String("MetaAttribute") && b->name() != QLatin1String("MetaAttribute");
        });
        for (const EntityDescription *entity : std::as_const(entities)) {
            const EntityDescription *from = source->entity(entity->name());
            if (!from || entity->isAbstract())
                continue;
            EntityMapping *m = mapping->addEntityMapping(entity->name() + QStringLiteral("ToZM") + entity->name(), from->name(), entity->name());
            m->setUserInfo({{QStringLiteral("sourceVersion"), version}});
            const QString name = entity->name();
            m->setPolicyFactory([name] { return zm_migrationPolicyForEntity(name); });
            for (const AttributeDescription &a : entity->attributes()) {
                const QString old = olderName(version, entity->name(), a.name);
                if (version == 6 && a.name == QLatin1String("magneticLimitSeconds")) {
                    // Minutes then, seconds now.
                    m->addAttributeMapping(a.name, [](const ManagedObject *s, MigrationManager *) {
                        const QVariant minutes = s->value(QStringLiteral("magneticMinutes"));
                        return minutes.isValid() ? QVariant(minutes.toDouble() * 60.0) : QVariant();
                    });
                } else if (from->attributeIndex(old) >= 0) {
                    m->addAttributeMapping(a.name, old);
                } else {
                    // New in this version: the policies may set it, else it stays empty.
                    m->addAttributeMapping(a.name, std::function<QVariant(const ManagedObject *, MigrationManager *)>());
                }
            }
            for (const RelationshipDescription &r : entity->relationships())
                if (from->relationshipIndex(r.name) >= 0)
                    m->addRelationshipMapping(r.name);
        }
        return mapping;
    }
};

Versions &versions()
{
    static Versions instance;
    return instance;
}

} // namespace

namespace ZMModelVersions {

ManagedObjectModel *model(int version)
{
    if (version == CurrentVersion)
        return ZMModel::zemlografModel();
    if (version < OldestVersion || version > CurrentVersion)
        return nullptr;
    // The older models and the steps are built on first use.
    return versions().older.at(version).get();
}

QList<ManagedObjectModel *> models()
{
    QList<ManagedObjectModel *> list;
    for (int version = OldestVersion; version <= CurrentVersion; ++version)
        list << model(version);
    return list;
}

int versionOf(const ManagedObjectModel *m)
{
    for (int version = OldestVersion; version <= CurrentVersion; ++version)
        if (model(version) == m)
            return version;
    return 0;
}

QString modelName(const ManagedObjectModel *m)
{
    const int version = versionOf(m);
    return version ? QStringLiteral("Zemlograf %1").arg(version) : QString();
}

ManagedObjectModel *modelForStoreMetadata(const QVariantMap &metadata)
{
    for (ManagedObjectModel *m : models())
        if (m->isConfigurationCompatibleWithStoreMetadata(metadata))
            return m;
    return nullptr;
}

MappingModel *mappingModel(const ManagedObjectModel *source, const ManagedObjectModel *destination)
{
    const int version = versionOf(source);
    if (!version || version >= CurrentVersion || versionOf(destination) != version + 1)
        return nullptr;
    return versions().steps.at(version).get();
}

QVariantMap legacyMetadata()
{
    const ManagedObjectModel *oldest = model(OldestVersion);
    return {{ManagedObjectModel::VersionHashesKey, oldest->entityVersionHashes()},
            {ManagedObjectModel::VersionIdentifiersKey, oldest->versionIdentifiers()},
            {QStringLiteral("ZMModelName"), oldest->name()}};
}

} // namespace ZMModelVersions
