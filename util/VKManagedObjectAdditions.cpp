/*
 * Builds fetch requests for an entity given by name and runs them in a context. The sort order
 * comes from the model: the request builder that takes no descriptors looks up the entity's
 * default sort key, and both the fetch and the existence check start from that builder. A null
 * context gives no key and so an unsorted request; the fetch reports it as an error, while the
 * existence check answers false.
 */
#include "util/VKManagedObjectAdditions.h"

#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectModel.h"

QString vk_defaultSortKeyWithManagedObjectContext(const QString &entityName, ManagedObjectContext *context)
{
    ManagedObjectModel *model = context ? context->model() : nullptr;
    const EntityDescription *entity = model ? model->entity(entityName) : nullptr;
    // A null context, a context without a model and an entity the model does not know all end here
    // with a null key.
    if (!entity)
        return {};
    const QVariant key = entity->userInfo().value(QStringLiteral("defaultSortKey"));
    return key.isValid() ? key.toString() : QString();
}

FetchRequest vk_fetchRequestForEntityInManagedObjectContext(const QString &entityName, ManagedObjectContext *,
                                                            const SortDescriptors &sortDescriptors)
{
    FetchRequest request(entityName);
    request.sortDescriptors = sortDescriptors;
    return request;
}

FetchRequest vk_fetchRequestForEntityInManagedObjectContext(const QString &entityName, ManagedObjectContext *context)
{
    const QString key = vk_defaultSortKeyWithManagedObjectContext(entityName, context);
    SortDescriptors sort;
    if (!key.isEmpty())
        sort << SortDescriptor{key, true};
    return vk_fetchRequestForEntityInManagedObjectContext(entityName, context, sort);
}

ManagedObjectList vk_fetchAllInManagedObjectContext(const QString &entityName, ManagedObjectContext *context,
                                                                  Error *error)
{
    if (!context) {
        Error::set(error, Error(ManagedObjectContext::ErrorDomain, 134070, QStringLiteral("No object context.")));
        return {};
    }
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext(entityName, context);
    request.returnsObjectsAsFaults = false;
    return context->executeFetchRequest(request, error);
}

bool vk_hasAnyInManagedObjectContext(const QString &entityName, ManagedObjectContext *context)
{
    if (!context)
        return false;
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext(entityName, context);
    // One object settles the question, so the count need not go beyond it.
    request.fetchLimit = 1;
    return context->countForFetchRequest(request) > 0;
}
