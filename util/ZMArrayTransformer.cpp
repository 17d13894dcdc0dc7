/*
 * Turns a list into one line of text, describing each element by zm_variantDescription().
 */
#include "util/ZMArrayTransformer.h"

#include "util/Formatter.h"

#include <QStringList>

std::shared_ptr<ZMArrayTransformer> ZMArrayTransformer::sharedInstance()
{
    static const auto instance = std::make_shared<ZMArrayTransformer>();
    return instance;
}

QVariant ZMArrayTransformer::transformedValue(const QVariant &value) const
{
    // The type must match exactly: other values pass through untouched, while an empty list gives
    // empty text.
    if (value.metaType() != QMetaType::fromType<QVariantList>() && value.metaType() != QMetaType::fromType<QStringList>())
        return value;
    QStringList texts;
    for (const QVariant &element : value.toList())
        texts << zm_variantDescription(element);
    return texts.join(QStringLiteral(", "));
}
