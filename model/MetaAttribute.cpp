/*
 * Reads and writes project settings kept as rows found by key, backed by a process-wide table of
 * default bytes. Reading, storing and removing share one fetch by key, and of these only storing
 * non-null bytes lets it insert a missing row. A null QByteArray means no value, while an empty
 * one that is not null is a value.
 */
#include "model/MetaAttribute.h"

#include <QDebug>

MetaAttribute *MetaAttribute::metaAttributeWithKey(const QString &key, ManagedObjectContext *context, bool create)
{
    if (!context)
        return nullptr;
    FetchRequest request(entityName(), Predicate::format(QStringLiteral("%K == %@"), {MetaAttributeAttributes::attributeKey(), key}),
                         {}, 1);
    Error error;
    const ManagedObjectList result = context->executeFetchRequest(request, &error);
    // Leaving here keeps a failed fetch from passing for a missing row, which would insert a
    // second row for the key.
    if (error) {
        qWarning().noquote() << QStringLiteral("ERROR fetching MetaAttribute: %1").arg(error.description());
        return nullptr;
    }
    if (!result.isEmpty())
        return static_cast<MetaAttribute *>(result.first());
    if (!create)
        return nullptr;
    MetaAttribute *row = insertInManagedObjectContext(context);
    if (row)
        row->setAttributeKey(key);
    return row;
}

QByteArray MetaAttribute::attributeDataForKey(const QString &key, ManagedObjectContext *context)
{
    const MetaAttribute *row = metaAttributeWithKey(key, context, false);
    const QByteArray value = row ? row->attributeValue() : QByteArray();
    // A stored empty value wins over the default, hence isNull() and not isEmpty().
    if (!value.isNull())
        return value;
    return defaultDataForKey(key);
}

void MetaAttribute::setAttributeData(const QByteArray &data, const QString &key, ManagedObjectContext *context)
{
    MetaAttribute *row = metaAttributeWithKey(key, context, !data.isNull());
    if (!row)
        return;
    const QByteArray stored = row->attributeValue();
    if (data.isNull()) {
        if (!stored.isNull())
            row->setAttributeValue(QByteArray());
        return;
    }
    // QByteArray compares null and empty as equal, so without the null test storing an empty value
    // in a new row would be skipped.
    if (!stored.isNull() && stored == data)
        return;
    row->setAttributeValue(data);
}

void MetaAttribute::removeMetaAttributeForKey(const QString &key, ManagedObjectContext *context)
{
    if (MetaAttribute *row = metaAttributeWithKey(key, context, false))
        context->deleteObject(row);
}

QHash<QString, QByteArray> &MetaAttribute::defaultData()
{
    static QHash<QString, QByteArray> data;
    return data;
}

void MetaAttribute::registerDefaultData(const QByteArray &data, const QString &key)
{
    if (data.isNull())
        defaultData().remove(key);
    else
        defaultData().insert(key, data);
}

QByteArray MetaAttribute::defaultDataForKey(const QString &key) { return defaultData().value(key); }
