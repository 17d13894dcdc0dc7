/*
 * Passes a null text on as an invalid QVariant, while an empty text stays a string.
 */
#include "util/VKFormatterValueTransformer.h"

QVariant VKFormatterValueTransformer::transformedValue(const QVariant &value) const
{
    const QString text = m_formatter ? m_formatter->stringForObjectValue(value) : zm_variantDescription(value);
    return text.isNull() ? QVariant() : QVariant(text);
}
