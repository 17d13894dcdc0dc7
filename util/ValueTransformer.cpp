/*
 * Keeps named value transformers in one shared table and maps flags, alone or in nested lists,
 * through a caller's function. The registry calls take the same mutex, and a lookup hands out a
 * shared pointer, so a transformer outlives the replacement of its name while in use.
 */
#include "util/ValueTransformer.h"

#include "util/Formatter.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<ValueTransformer>> transformers;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

QVariant ValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    Q_UNUSED(value);
    return QVariant();
}

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    if (transformer)
        r.transformers.insert(name, std::move(transformer));
    else
        r.transformers.remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.transformers.value(name);
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.transformers.keys();
}

QVariant ValueTransformer::transformFlag(const QVariant &value, const std::function<QVariant(bool)> &result)
{
    if (!value.isValid())
        return QVariant();
    // Recursion keeps the nesting, and an element without a value keeps its place as an invalid
    // entry, so results line up with the input.
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        QVariantList results;
        for (const QVariant &element : value.toList())
            results << transformFlag(element, result);
        return results;
    }
    // The number test comes first because toBool() alone would also accept text such as "yes".
    return result(zm_variantIsNumber(value) && value.toBool());
}
