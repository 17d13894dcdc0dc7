#pragma once
// Fetch helpers of the store's entity classes (VKAdditions): requests ordered by each entity's
// "defaultSortKey" user info. The template forms are called with an entity class
// (vk_fetchRequestForEntityInManagedObjectContext<Image>(context)), the others with an entity name.

#include "platform/Error.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"

#include <optional>

// The entity's "defaultSortKey" user-info value in the context's model; null when none.
QString vk_defaultSortKeyWithManagedObjectContext(const QString &entityName, ManagedObjectContext *context);
// A request for the entity with the given sort descriptors (the context is not consulted).
FetchRequest vk_fetchRequestForEntityInManagedObjectContext(const QString &entityName, ManagedObjectContext *context,
                                                            const SortDescriptors &sortDescriptors);
// A request sorted ascending by the default sort key, or unsorted when the entity has none.
FetchRequest vk_fetchRequestForEntityInManagedObjectContext(const QString &entityName, ManagedObjectContext *context);
// All objects of the entity, default-sorted, fully loaded; empty with *error set on failure.
ManagedObjectList vk_fetchAllInManagedObjectContext(const QString &entityName, ManagedObjectContext *context,
                                                                  Error *error = nullptr);
// Whether the context holds at least one object of the entity (counted, none loaded).
bool vk_hasAnyInManagedObjectContext(const QString &entityName, ManagedObjectContext *context);

template <class T>
QString vk_defaultSortKeyWithManagedObjectContext(ManagedObjectContext *context)
{
    return vk_defaultSortKeyWithManagedObjectContext(T::entityName(), context);
}
template <class T>
FetchRequest vk_fetchRequestForEntityInManagedObjectContext(ManagedObjectContext *context, const SortDescriptors &sort)
{
    return vk_fetchRequestForEntityInManagedObjectContext(T::entityName(), context, sort);
}
template <class T>
FetchRequest vk_fetchRequestForEntityInManagedObjectContext(ManagedObjectContext *context)
{
    return vk_fetchRequestForEntityInManagedObjectContext(T::entityName(), context);
}
template <class T>
bool vk_hasAnyInManagedObjectContext(ManagedObjectContext *context)
{
    return vk_hasAnyInManagedObjectContext(T::entityName(), context);
}
template <class T>
QList<T *> vk_fetchAllInManagedObjectContext(ManagedObjectContext *context, Error *error = nullptr)
{
    QList<T *> list;
    for (ManagedObject *o : vk_fetchAllInManagedObjectContext(T::entityName(), context, error))
        list << static_cast<T *>(o);
    return list;
}
