#pragma once
// The entity migration policies of the project model's mapping models (and of the saved-places
// store's Place mappings). Each reads the step's source version from the entity mapping's user
// info "sourceVersion" (a number or numeric text); they act for versions 2, 3, 5 and 6 (Place:
// for every version) and otherwise leave the standard creation alone. Computed values are
// installed as constants on the mapping for the one object being created (MappingModel.h).
//
//   CameraMigrationPolicy         2: "overrideTimeZone" from the row "overrideMetadata";
//                                 5: "photoTimeZoneName" from the row of that name.
//   ConfigurationMigrationPolicy  2: "trackLogGeocoding", "waypointGeocoding" from their rows;
//                                 5: "magneticMinutes", "magneticRatio" from the doubles in the
//                                    rows "configurationMagneticMinutes" / "...Ratio" (8 bytes,
//                                    native order; a shorter value sets nothing), the standard
//                                    geocoding attributes, "isSetUp".
//   MetaAttributeMigrationPolicy  2, 5, 6: the marker row "isVersion<N>Migrated" = "YES".
//   PlaceMigrationPolicy          any: "options" with the automatic-country flags.
//   TrackLogMigrationPolicy       5: "valueKeys" = the keys of every stored track point.
//   WayPointMigrationPolicy       3: "heading", "speed" from the archived extensible properties.
//   ImageMigrationPolicy          2: capture time with the camera's clock error, paths, values of
//                                    the old "location" property list;
//                                 3: media-browser identifiers, artist, source data;
//                                 5: "options"; 6: logged only; after every photo mapping the
//                                    "photosLibraryPath" row from Photos identifiers.

#include "platform/store/EntityMigrationPolicy.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>

class ManagedObjectContext;

class CameraMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
};

class ConfigurationMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
};

class MetaAttributeMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool endEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error) override;
};

class PlaceMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
};

class TrackLogMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
};

class WayPointMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
};

class ImageMigrationPolicy : public EntityMigrationPolicy
{
public:
    bool createDestinationInstancesForSourceInstance(ManagedObject *source, EntityMapping *mapping,
                                                     MigrationManager *manager, Error *error) override;
    bool endEntityMapping(EntityMapping *mapping, MigrationManager *manager, Error *error) override;

    // The capture time of a version-2 photo: `timestamp` plus the source camera's clock error
    // (seconds), and that time as "yyyy:MM:dd HH:mm:ss" in the camera's time zone.
    void getString(QString *text, QDateTime *date, const QDateTime &timestamp, ManagedObjectContext *sourceContext);
    // The master file of a legacy photo-library preview path (empty when none is found).
    QString masterForPath(const QString &path) const;
    // The lookup of legacy library master files, installed by the photo-library code; without
    // one, no master is found.
    using MasterLookup = std::function<QString(const QString &path)>;
    static void setMasterLookup(MasterLookup lookup);

    ManagedObject *sourceCamera() const { return m_sourceCamera; }
    bool hasTimestampFormatter() const { return m_formatterReady; }

private:
    ManagedObject *m_sourceCamera = nullptr;
    ManagedObjectContext *m_cachedFor = nullptr;
    bool m_formatterReady = false;
    QTimeZone m_formatterZone;
};

// The policy of an entity of the project or places model, or nullptr for the plain policy.
std::unique_ptr<EntityMigrationPolicy> zm_migrationPolicyForEntity(const QString &entityName);
