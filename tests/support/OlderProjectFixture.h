#pragma once
// Project files of older model versions for the migration tests. No file of an older version
// exists any more: the fixtures are written through the object store with the older models as
// this program describes them (model/ZMModelVersions.cpp), which carry only the differences the
// migration steps read and write.

#include "model/ZMModelVersions.h"
#include "platform/PropertyList.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QDateTime>
#include <QTimeZone>

#include <functional>

namespace zmtest {

// Inserts an object of `entity` with the values (attributes and to-one relationships).
inline ManagedObject *insertObject(ManagedObjectContext *context, const QString &entity, const QVariantMap &values = {})
{
    ManagedObject *object = context->insertNewObject(entity);
    if (object)
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            object->setValue(it.key(), it.value());
    return object;
}

// A settings row as the older versions wrote them.
inline ManagedObject *insertRow(ManagedObjectContext *context, const QString &key, const QByteArray &value)
{
    return insertObject(context, QStringLiteral("MetaAttribute"), {{QStringLiteral("attributeKey"), key}, {QStringLiteral("attributeValue"), value}});
}

// Writes a new store of `model` at `path` with the objects `fill` makes.
inline bool writeStore(ManagedObjectModel *model, const QString &path, const std::function<void(ManagedObjectContext *)> &fill,
                       Error *error = nullptr)
{
    PersistentStoreCoordinator coordinator(model);
    if (!coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}, error))
        return false;
    ManagedObjectContext context;
    context.setUndoManager(nullptr);
    context.setPersistentStoreCoordinator(&coordinator);
    if (fill)
        fill(&context);
    return context.save(error);
}

// Removes the version hashes from a store's metadata, as the oldest versions wrote it.
inline bool stripVersionHashes(const QString &path)
{
    QVariantMap metadata = PersistentStoreCoordinator::metadataForPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, path);
    if (metadata.isEmpty())
        return false;
    metadata.remove(ManagedObjectModel::VersionHashesKey);
    metadata.remove(ManagedObjectModel::VersionIdentifiersKey);
    return PersistentStoreCoordinator::setMetadataForPersistentStore(metadata, PersistentStoreCoordinator::SQLiteStoreType, path);
}

inline QDateTime fixtureTime(int photo = 0)
{
    return QDateTime(QDate(2012, 7, 14), QTime(10, 0), Qt::UTC).addSecs(qint64(photo) * 60);
}

// A version-2 project: a camera with a clock error of 3600 s in "Europe/Berlin", the settings
// rows "overrideMetadata", "trackLogGeocoding" and "waypointGeocoding", `photos` photos (the first
// with an old "location" property list), a track log with one segment of three points and a
// waypoint linked to the first photo. Without `hashes`, the metadata has no version hashes.
inline bool writeVersion2Project(const QString &path, int photos = 2, bool hashes = false, Error *error = nullptr)
{
    const bool written = writeStore(ZMModelVersions::model(2), path, [photos](ManagedObjectContext *context) {
        insertObject(context, QStringLiteral("Camera"), {{QStringLiteral("clockError"), 3600}, {QStringLiteral("timeZoneName"), QStringLiteral("Europe/Berlin")}});
        insertObject(context, QStringLiteral("Configuration"));
        insertRow(context, QStringLiteral("overrideMetadata"), "YES");
        insertRow(context, QStringLiteral("trackLogGeocoding"), "YES");
        insertRow(context, QStringLiteral("waypointGeocoding"), "NO");
        const QVariantMap location{{QStringLiteral("province"), QStringLiteral("Bavaria")}, {QStringLiteral("direction"), 90.5},
                                   {QStringLiteral("directionOffset"), 12.0}, {QStringLiteral("speed"), 3.25},
                                   {QStringLiteral("lookupPath"), QStringLiteral("/Volumes/Card/DCIM/IMG_0001.JPG")}};
        const QString locationText = QString::fromUtf8(PropertyList::write(location, PropertyListFormat::XML));
        ManagedObject *wayPoint = insertObject(context, QStringLiteral("WayPoint"), {{QStringLiteral("name"), QStringLiteral("Summit")},
                                                                                      {QStringLiteral("latitude"), 47.5},
                                                                                      {QStringLiteral("longitude"), 11.25}});
        for (int i = 0; i < photos; ++i) {
            QVariantMap values{{QStringLiteral("name"), QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'))},
                               {QStringLiteral("timestamp"), fixtureTime(i)},
                               {QStringLiteral("path"), QStringLiteral("/Users/anna/Pictures/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'))},
                               {QStringLiteral("latitude"), 47.0 + i * 1e-4}, {QStringLiteral("longitude"), 11.0}};
            if (i == 0) {
                values.insert(QStringLiteral("location"), locationText);
                values.insert(QStringLiteral("wayPoint"), QVariant::fromValue(wayPoint));
            }
            insertObject(context, QStringLiteral("Image"), values);
        }
        ManagedObject *track = insertObject(context, QStringLiteral("TrackLog"), {{QStringLiteral("name"), QStringLiteral("Walk")}, {QStringLiteral("index"), 0}});
        QVariantList points;
        for (int i = 0; i < 3; ++i)
            points << QVariantMap{{QStringLiteral("latitude"), 47.0 + i * 0.001}, {QStringLiteral("longitude"), 11.0},
                                  {QStringLiteral("timestamp"), fixtureTime(i)}};
        insertObject(context, QStringLiteral("TrackSegment"), {{QStringLiteral("index"), 0}, {QStringLiteral("track"), QVariant::fromValue(track)},
                                                               {QStringLiteral("trackPointArray"), PropertyList::write(points, PropertyListFormat::Binary)}});
    }, error);
    return written && (hashes || stripVersionHashes(path));
}

} // namespace zmtest
