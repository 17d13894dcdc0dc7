#pragma once
// A bitmap (QImage) as an image for views (QPixmap) of the same pixel size; one way, no value
// gives no value. Registered under its class name "ZMImageCaptureCGImageToNSImageTransformer".

#include "util/ValueTransformer.h"

class ZMImageCaptureCGImageToNSImageTransformer : public ValueTransformer
{
public:
    static std::shared_ptr<ZMImageCaptureCGImageToNSImageTransformer> sharedInstance();
    static void registerTransformer();

    QVariant transformedValue(const QVariant &value) const override;
    QMetaType transformedValueClass() const override;
};
