#pragma once
// MigrationManager: migrates one store file of a source model into a new store file of a
// destination model through a mapping model (file to file; the source file is only read).
//
// The migration runs on the calling thread, with contexts of its own made there (undo off):
// the source store is opened read-only and loaded, every entity mapping creates its destination
// objects, then the relationships, then the mappings end; the destination context is saved into
// a new file at the destination path. The destination file must not exist; when the migration
// fails or is cancelled, nothing is left there.
//
// migrationProgress() (0..1) may be read from any thread; migrationProgressChanged is emitted on
// the migration's thread whenever it moved by a percent or more. cancelMigrationWithError() may
// be called from any thread: the migration stops at the next object and fails with that error.

#include "platform/Error.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

class EntityMapping;
class ManagedObject;
class ManagedObjectContext;
class ManagedObjectModel;
class MappingModel;
class PersistentStoreCoordinator;

class MigrationManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    enum ErrorCode {
        MigrationError = 134110,
        MigrationCancelledError = 134120,
        MigrationMissingSourceModelError = 134130,
        MigrationMissingMappingModelError = 134140,
        MigrationManagerSourceStoreError = 134150,
        MigrationManagerDestinationStoreError = 134160,
    };

    MigrationManager(ManagedObjectModel *sourceModel, ManagedObjectModel *destinationModel, QObject *parent = nullptr);
    ~MigrationManager() override;

    ManagedObjectModel *sourceModel() const { return m_sourceModel; }
    ManagedObjectModel *destinationModel() const { return m_destinationModel; }

    bool migrateStore(const QString &sourcePath, const QString &sourceType, const QVariantMap &sourceOptions,
                      MappingModel *mapping, const QString &destinationPath, const QString &destinationType,
                      const QVariantMap &destinationOptions, Error *error = nullptr);

    // During a migration (on its thread): the contexts, the mapping models and the mapping under way.
    ManagedObjectContext *sourceContext() const { return m_sourceContext; }
    ManagedObjectContext *destinationContext() const { return m_destinationContext; }
    MappingModel *mappingModel() const { return m_mapping; }
    EntityMapping *currentEntityMapping() const { return m_currentMapping; }

    // Records that `destination` was made for `source` by `mapping`.
    void associateSourceInstance(ManagedObject *source, ManagedObject *destination, EntityMapping *mapping);
    // The destination objects made from `sources` by the named mapping (every one when `sources`
    // is empty), and the reverse.
    QList<ManagedObject *> destinationInstancesForEntityMappingNamed(const QString &name, const QList<ManagedObject *> &sources = {}) const;
    QList<ManagedObject *> sourceInstancesForEntityMappingNamed(const QString &name, const QList<ManagedObject *> &destinations = {}) const;
    // The destination made for `source` by any mapping, or nullptr.
    ManagedObject *destinationFor(const ManagedObject *source) const { return m_destinationOf.value(source); }

    float migrationProgress() const { return m_progress.load(); }
    void cancelMigrationWithError(const Error &error);
    bool isCancelled() const { return m_cancelled.load(); }

signals:
    void migrationProgressChanged(float progress);

private:
    bool run(const QString &sourcePath, const QVariantMap &sourceOptions, const QString &destinationPath,
             const QVariantMap &destinationOptions, Error *error);
    bool checkCancelled(Error *error) const;
    void advance(qint64 done);

    ManagedObjectModel *m_sourceModel;
    ManagedObjectModel *m_destinationModel;
    MappingModel *m_mapping = nullptr;
    EntityMapping *m_currentMapping = nullptr;
    ManagedObjectContext *m_sourceContext = nullptr;
    ManagedObjectContext *m_destinationContext = nullptr;

    struct MappingRecord
    {
        QList<ManagedObject *> sources;
        QList<ManagedObject *> destinations;
    };
    QHash<QString, MappingRecord> m_records;
    QHash<const ManagedObject *, ManagedObject *> m_destinationOf;
    QHash<const ManagedObject *, ManagedObject *> m_sourceOf;

    std::atomic<float> m_progress{0};
    std::atomic<bool> m_cancelled{false};
    mutable QMutex m_cancelMutex;
    Error m_cancelError;
    qint64 m_totalWork = 1;
    int m_reportedPercent = -1;
};
