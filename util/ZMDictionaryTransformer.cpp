/*
 * Turns a map into a list of two-entry records, and builds a map back by replaying such records in
 * list order. Neither direction changes the object, and a value of another type gives an invalid
 * QVariant.
 */
#include "util/ZMDictionaryTransformer.h"

std::shared_ptr<ZMDictionaryTransformer> ZMDictionaryTransformer::sharedInstance()
{
    static const auto instance = std::make_shared<ZMDictionaryTransformer>();
    return instance;
}

QVariant ZMDictionaryTransformer::transformedValue(const QVariant &value) const
{
    // The type must match exactly: a QVariantHash is refused too, although it holds keys and
    // values.
    if (value.metaType() != QMetaType::fromType<QVariantMap>())
        return QVariant();
    const QVariantMap dictionary = value.toMap();
    QVariantList records;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        records << QVariantMap{{QStringLiteral("key"), it.key()}, {QStringLiteral("value"), it.value()}};
    // QVariantMap iterates in ascending key order, so the records come out sorted by key.
    return records;
}

QVariant ZMDictionaryTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (value.metaType() != QMetaType::fromType<QVariantList>())
        return QVariant();
    QVariantMap dictionary;
    for (const QVariant &element : value.toList()) {
        const QVariantMap record = element.toMap();
        const QString key = record.value(QStringLiteral("key")).toString();
        const QVariant recordValue = record.value(QStringLiteral("value"));
        if (recordValue.isValid())
            dictionary.insert(key, recordValue);
        else
            dictionary.remove(key);
    }
    return dictionary;
}
