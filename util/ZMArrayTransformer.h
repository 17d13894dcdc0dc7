#pragma once
// A list as text: the elements' text forms joined by ", "; any other value is returned unchanged.
// Registered as "zmArrayTransformer".

#include "util/ValueTransformer.h"

class ZMArrayTransformer : public ValueTransformer
{
public:
    static std::shared_ptr<ZMArrayTransformer> sharedInstance();

    QVariant transformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }
};
