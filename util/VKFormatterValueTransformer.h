#pragma once
// Not used yet: the photo grid's extra lines apply their formatters themselves (ZMImagesCollectionViewController).
// Applies a formatter: the value's text by the formatter, or its text form without one.

#include "util/Formatter.h"
#include "util/ValueTransformer.h"

class VKFormatterValueTransformer : public ValueTransformer
{
public:
    explicit VKFormatterValueTransformer(std::shared_ptr<const Formatter> formatter)
        : m_formatter(std::move(formatter))
    {
    }

    std::shared_ptr<const Formatter> formatter() const { return m_formatter; }

    QVariant transformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }

private:
    std::shared_ptr<const Formatter> m_formatter;
};
