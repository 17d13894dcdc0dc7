/*
 * Migrates a store by reading its objects through one model and writing new objects to a second
 * file through another. migrateStore() checks the arguments, lets run() do the work and clears the
 * per-run state afterwards. run() fetches all source objects, then goes through the mappings three
 * times: create the destinations, relate them, end the mappings; a single save follows. Policies
 * report each source and destination pair through associateSourceInstance(), and the relationship
 * pass and the lookup methods read those records. Cancellation is noticed between objects and
 * around the save.
 */
#include "platform/store/MigrationManager.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/EntityMigrationPolicy.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <vector>

namespace {
Error managerError(int code, const QString &message, const QString &path = {}, const Error &underlying = {})
{
    Error e(MigrationManager::ErrorDomain, code, message);
    if (!path.isEmpty())
        e.setUserInfoValue(Error::FilePathKey, path);
    if (underlying)
        e.setUnderlyingError(underlying);
    return e;
}
} // namespace

MigrationManager::MigrationManager(ManagedObjectModel *sourceModel, ManagedObjectModel *destinationModel, QObject *parent)
    : QObject(parent), m_sourceModel(sourceModel), m_destinationModel(destinationModel)
{
}

MigrationManager::~MigrationManager() = default;

void MigrationManager::cancelMigrationWithError(const Error &error)
{
    QMutexLocker lock(&m_cancelMutex);
    // An empty error is replaced by a general cancellation error, so a cancelled run has a reason
    // to report. The error is stored before the flag is set, so a thread that sees the flag also
    // finds the error.
    m_cancelError = error ? error : managerError(MigrationCancelledError, QStringLiteral("The migration was cancelled."));
    m_cancelled.store(true);
}

bool MigrationManager::checkCancelled(Error *error) const
{
    // The atomic flag keeps the usual case free of locking, which matters because this runs once
    // per object in both passes. The mutex is taken only to read the error.
    if (!m_cancelled.load())
        return false;
    QMutexLocker lock(&m_cancelMutex);
    Error::set(error, m_cancelError);
    return true;
}

void MigrationManager::advance(qint64 done)
{
    const float progress = m_totalWork > 0 ? qBound(0.0f, float(double(done) / double(m_totalWork)), 1.0f) : 1.0f;
    m_progress.store(progress);
    // Listeners hear of whole percents only. With 3000 units of work, about 30 calls pass between
    // two signals.
    const int percent = int(progress * 100);
    if (percent != m_reportedPercent) {
        m_reportedPercent = percent;
        emit migrationProgressChanged(progress);
    }
}

void MigrationManager::associateSourceInstance(ManagedObject *source, ManagedObject *destination, EntityMapping *mapping)
{
    if (!source || !destination || !mapping)
        return;
    // The two lists run in parallel: sources[i] is the object that destinations[i] was made from.
    // The lookups by mapping name rely on this, so both must be appended together.
    MappingRecord &record = m_records[mapping->name()];
    record.sources.append(source);
    record.destinations.append(destination);
    m_destinationOf.insert(source, destination);
    m_sourceOf.insert(destination, source);
}

QList<ManagedObject *> MigrationManager::destinationInstancesForEntityMappingNamed(const QString &name,
                                                                                   const QList<ManagedObject *> &sources) const
{
    const MappingRecord record = m_records.value(name);
    if (sources.isEmpty())
        return record.destinations;
    QList<ManagedObject *> result;
    // The result follows the order in which the destinations were recorded, not the order of
    // `sources`.
    for (qsizetype i = 0; i < record.sources.size(); ++i)
        if (sources.contains(record.sources.at(i)))
            result << record.destinations.at(i);
    return result;
}

QList<ManagedObject *> MigrationManager::sourceInstancesForEntityMappingNamed(const QString &name,
                                                                              const QList<ManagedObject *> &destinations) const
{
    if (destinations.isEmpty())
        return m_records.value(name).sources;
    QList<ManagedObject *> result;
    // Here the result follows the order of `destinations`, and those without a recorded source are
    // skipped.
    for (ManagedObject *destination : destinations)
        if (ManagedObject *source = m_sourceOf.value(destination))
            result << source;
    return result;
}

bool MigrationManager::migrateStore(const QString &sourcePath, const QString &sourceType, const QVariantMap &sourceOptions,
                                    MappingModel *mapping, const QString &destinationPath, const QString &destinationType,
                                    const QVariantMap &destinationOptions, Error *error)
{
    if (sourceType != PersistentStoreCoordinator::SQLiteStoreType || destinationType != PersistentStoreCoordinator::SQLiteStoreType) {
        Error::set(error, managerError(PersistentStoreCoordinator::PersistentStoreInvalidTypeError, QStringLiteral("Unsupported store type.")));
        return false;
    }
    // Compares pointers, so the mapping has to be built from the very model objects given to this
    // manager, not from equal copies.
    if (!mapping || mapping->sourceModel() != m_sourceModel || mapping->destinationModel() != m_destinationModel) {
        Error::set(error, managerError(MigrationMissingMappingModelError, QStringLiteral("The mapping model does not join the two models.")));
        return false;
    }
    // Refusing an existing file is also what allows the removal below: after a failed run,
    // whatever lies at this path was made by that run.
    if (QFileInfo::exists(destinationPath)) {
        Error::set(error, managerError(MigrationManagerDestinationStoreError,
                                       QStringLiteral("The file “%1” already exists.").arg(QFileInfo(destinationPath).fileName()), destinationPath));
        return false;
    }
    m_mapping = mapping;
    const bool ok = run(sourcePath, sourceOptions, destinationPath, destinationOptions, error);
    // The coordinators and contexts are locals of run(), so they are already destroyed when the
    // file is removed.
    if (!ok)
        QFile::remove(destinationPath);
    m_mapping = nullptr;
    m_currentMapping = nullptr;
    // The records point to objects of contexts that ended with run(), so they must not outlast it.
    m_records.clear();
    m_destinationOf.clear();
    m_sourceOf.clear();
    return ok;
}

bool MigrationManager::run(const QString &sourcePath, const QVariantMap &sourceOptions, const QString &destinationPath,
                           const QVariantMap &destinationOptions, Error *error)
{
    // Contexts of this thread, without undo; the source file is opened read-only.
    PersistentStoreCoordinator sourceCoordinator(m_sourceModel);
    QVariantMap readOnly = sourceOptions;
    // Replaces any read-only value in the caller's options.
    readOnly.insert(PersistentStoreCoordinator::ReadOnlyOption, true);
    Error e;
    if (!sourceCoordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, sourcePath, readOnly, &e)) {
        Error::set(error, managerError(MigrationManagerSourceStoreError, QStringLiteral("The store to migrate could not be opened."), sourcePath, e));
        return false;
    }
    // Declared after its coordinator and therefore destroyed before it, since it was given a
    // pointer to it. The destination pair keeps the same order.
    ManagedObjectContext source;
    source.setUndoManager(nullptr);
    source.setPersistentStoreCoordinator(&sourceCoordinator);

    // Every object of each mapping's exact source entity, in mapping order.
    const auto &mappings = m_mapping->entityMappings();
    // Entry i belongs to mapping i. Everything is fetched before the destination store is added,
    // so an unknown source entity or a read error ends the run before that file is created.
    std::vector<QList<ManagedObject *>> sourceObjects(mappings.size());
    qint64 objectCount = 0;
    for (size_t i = 0; i < mappings.size(); ++i) {
        FetchRequest request(mappings[i]->sourceEntityName());
        // Otherwise objects of a subentity would be fetched here and again by the subentity's own
        // mapping, and be migrated twice.
        request.includesSubentities = false;
        if (!m_sourceModel->entity(mappings[i]->sourceEntityName())) {
            Error::set(error, managerError(MigrationError, QStringLiteral("The source model has no entity %1.").arg(mappings[i]->sourceEntityName())));
            return false;
        }
        sourceObjects[i] = source.executeFetchRequest(request, &e);
        // An empty list is a normal result for an entity without objects, so the error decides
        // whether the fetch failed.
        if (e) {
            Error::set(error, managerError(MigrationManagerSourceStoreError, QStringLiteral("The store to migrate could not be read."), sourcePath, e));
            return false;
        }
        objectCount += sourceObjects[i].size();
    }

    PersistentStoreCoordinator destinationCoordinator(m_destinationModel);
    if (!destinationCoordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, destinationPath, destinationOptions, &e)) {
        Error::set(error, managerError(MigrationManagerDestinationStoreError, QStringLiteral("The migrated store could not be created."), destinationPath, e));
        return false;
    }
    ManagedObjectContext destination;
    destination.setUndoManager(nullptr);
    destination.setPersistentStoreCoordinator(&destinationCoordinator);

    m_sourceContext = &source;
    m_destinationContext = &destination;
    // Both contexts are locals, so each return from here on goes through this helper to keep the
    // members from dangling.
    const auto finish = [this](bool ok) {
        m_sourceContext = nullptr;
        m_destinationContext = nullptr;
        return ok;
    };
    // Work: creating and relating each object, then saving (counted as a tenth of the rest).
    m_totalWork = qMax<qint64>(1, objectCount * 2 + objectCount / 5 + 1);
    // No real percentage equals -1, so the first advance() reports 0.
    m_reportedPercent = -1;
    qint64 done = 0;
    advance(done);

    // One policy per mapping lives through all three passes, so it can keep state from creation to
    // the end.
    std::vector<std::unique_ptr<EntityMigrationPolicy>> policies;
    for (const auto &mapping : mappings)
        policies.push_back(mapping->createPolicy());

    // All mappings create their objects before any relationship is made, because a related object
    // may come from a later mapping.
    for (size_t i = 0; i < mappings.size(); ++i) {
        EntityMapping *mapping = mappings[i].get();
        m_currentMapping = mapping;
        if (!m_destinationModel->entity(mapping->destinationEntityName())) {
            Error::set(error, managerError(MigrationError, QStringLiteral("The destination model has no entity %1.").arg(mapping->destinationEntityName())));
            return finish(false);
        }
        if (!policies[i]->beginEntityMapping(mapping, this, error))
            return finish(false);
        for (ManagedObject *object : std::as_const(sourceObjects[i])) {
            if (checkCancelled(error))
                return finish(false);
            mapping->clearConstantValues();
            const bool created = policies[i]->createDestinationInstancesForSourceInstance(object, mapping, this, error);
            // Cleared again before the result is tested, so a failure leaves no constants in the
            // mapping, which belongs to the caller.
            mapping->clearConstantValues();
            if (!created)
                return finish(false);
            advance(++done);
        }
        if (!policies[i]->endInstanceCreationForEntityMapping(mapping, this, error))
            return finish(false);
    }
    for (size_t i = 0; i < mappings.size(); ++i) {
        EntityMapping *mapping = mappings[i].get();
        m_currentMapping = mapping;
        // A copy of the list, so the loop is not disturbed if a policy records further pairs while
        // it runs.
        const QList<ManagedObject *> made = m_records.value(mapping->name()).destinations;
        for (ManagedObject *object : made) {
            if (checkCancelled(error))
                return finish(false);
            if (!policies[i]->createRelationshipsForDestinationInstance(object, mapping, this, error))
                return finish(false);
            advance(++done);
        }
        // Brings the mapping's share back to one unit per source object. With 10 sources and 8
        // destinations it adds 2; with 12 destinations it takes 2 away.
        done += sourceObjects[i].size() - made.size();
    }
    for (size_t i = 0; i < mappings.size(); ++i) {
        m_currentMapping = mappings[i].get();
        if (!policies[i]->endEntityMapping(mappings[i].get(), this, error))
            return finish(false);
    }
    m_currentMapping = nullptr;
    if (checkCancelled(error))
        return finish(false);
    if (!destination.save(&e)) {
        Error::set(error, managerError(MigrationManagerDestinationStoreError, QStringLiteral("The migrated store could not be saved."), destinationPath, e));
        return finish(false);
    }
    // A cancellation that arrives during the save still counts: the run fails and migrateStore()
    // removes the saved file.
    if (checkCancelled(error))
        return finish(false);
    // Setting the total to 1 makes the next call report exactly 100 percent, including the tenth
    // reserved for saving.
    m_totalWork = 1;
    advance(1);
    return finish(true);
}
