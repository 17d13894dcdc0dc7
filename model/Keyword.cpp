/*
 * Finds or creates the keyword with a given name, trying a cache of object IDs first, then a
 * fetch, then an insert. The cache is a child QObject of the context, made on first use and
 * destroyed with it.
 */
#include "model/Keyword.h"

#include "util/VKManagedObjectAdditions.h"

#include <QCache>
#include <QObject>

namespace {

// The keyword cache of one context, a child object of the context under the cache's key.
class KeywordCache : public QObject
{
public:
    static inline const QString Key = QStringLiteral("keywordWithName:inContext:error:");
    explicit KeywordCache(QObject *context) : QObject(context)
    {
        setObjectName(Key);
        // Each entry costs 1, so this is a count of names; an evicted name just costs a fetch.
        cache.setMaxCost(20000);
    }
    QCache<QString, ManagedObjectID> cache;
};

KeywordCache *cacheOf(ManagedObjectContext *context)
{
    auto *cache = context->findChild<KeywordCache *>(KeywordCache::Key, Qt::FindDirectChildrenOnly);
    return cache ? cache : new KeywordCache(context);
}

} // namespace

Keyword *Keyword::keywordWithName(const QString &name, ManagedObjectContext *context, Error *error)
{
    if (!context)
        return nullptr;
    KeywordCache *cache = cacheOf(context);
    if (const ManagedObjectID *id = cache->cache.object(name)) {
        ManagedObject *o = context->objectRegisteredForID(*id);
        auto *keyword = dynamic_cast<Keyword *>(o);
        // An ID can outlive its name: after "sea" is renamed "lake", the entry "sea" still leads
        // to that object, and the name test rejects it.
        if (keyword && keyword->managedObjectContext() == context && !keyword->isDeleted() && keyword->name() == name)
            return keyword;
        cache->cache.remove(name);
    }
    FetchRequest request = vk_fetchRequestForEntityInManagedObjectContext<Keyword>(context);
    request.predicate = Predicate::format(QStringLiteral("%K == %@"), {KeywordAttributes::name(), name});
    request.fetchLimit = 1;
    Keyword *keyword = nullptr;
    const auto result = context->executeFetchRequest(request, error);
    if (!result.isEmpty())
        keyword = static_cast<Keyword *>(result.last());
    if (!keyword) {
        keyword = insertInManagedObjectContext(context);
        if (!keyword)
            return nullptr;
        keyword->setName(name);
    }
    // QCache takes ownership of the allocated ID.
    cache->cache.insert(name, new ManagedObjectID(keyword->ManagedObject::objectID()));
    return keyword;
}
