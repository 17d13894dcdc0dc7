#pragma once
// A dictionary as a list of records {"key": key, "value": value}, one per key, and back (a record
// without a value removes its key; a later record with the same key wins).
// Registered as "zmDictionaryTransformer".

#include "util/ValueTransformer.h"

class ZMDictionaryTransformer : public ValueTransformer
{
public:
    static std::shared_ptr<ZMDictionaryTransformer> sharedInstance();

    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QVariantList>(); }
    bool allowsReverseTransformation() const override { return true; }
};
