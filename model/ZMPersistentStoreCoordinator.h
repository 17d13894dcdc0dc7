#pragma once
// ZMPersistentStoreCoordinator: the store coordinator of every store the program opens. Whatever
// SQLite pragmas the caller passes, the rollback journal is kept in DELETE mode, so no
// write-ahead log or shared-memory file ever appears beside a project or the places store.

#include "platform/store/PersistentStoreCoordinator.h"

class ZMPersistentStoreCoordinator : public PersistentStoreCoordinator
{
    Q_OBJECT
public:
    explicit ZMPersistentStoreCoordinator(ManagedObjectModel *model, QObject *parent = nullptr)
        : PersistentStoreCoordinator(model, parent)
    {
    }

    PersistentStore *addPersistentStore(const QString &type, const QString &configuration, const QString &path,
                                        const QVariantMap &options, Error *error = nullptr) override;
};
