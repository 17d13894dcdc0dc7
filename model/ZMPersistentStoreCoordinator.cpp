#include "model/ZMPersistentStoreCoordinator.h"

PersistentStore *ZMPersistentStoreCoordinator::addPersistentStore(const QString &type, const QString &configuration,
                                                                  const QString &path, const QVariantMap &options,
                                                                  Error *error)
{
    QVariantMap storeOptions = options;
    QVariantMap pragmas = storeOptions.value(PragmasOption).toMap();
    pragmas.insert(QStringLiteral("journal_mode"), QStringLiteral("DELETE"));
    storeOptions.insert(PragmasOption, pragmas);
    return PersistentStoreCoordinator::addPersistentStore(type, configuration, path, storeOptions, error);
}
