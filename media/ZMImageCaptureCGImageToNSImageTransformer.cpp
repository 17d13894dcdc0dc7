/*
 * Turns a bitmap into a pixmap for views through one shared converter, which is also registered by
 * name among the value transformers.
 */
#include "media/ZMImageCaptureCGImageToNSImageTransformer.h"

#include <QImage>
#include <QPixmap>

std::shared_ptr<ZMImageCaptureCGImageToNSImageTransformer> ZMImageCaptureCGImageToNSImageTransformer::sharedInstance()
{
    static const auto instance = std::make_shared<ZMImageCaptureCGImageToNSImageTransformer>();
    return instance;
}

void ZMImageCaptureCGImageToNSImageTransformer::registerTransformer()
{
    ValueTransformer::setValueTransformer(sharedInstance(), QStringLiteral("ZMImageCaptureCGImageToNSImageTransformer"));
}

QVariant ZMImageCaptureCGImageToNSImageTransformer::transformedValue(const QVariant &value) const
{
    const QImage image = value.value<QImage>();
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    // At a ratio of 1.0 one image pixel is one logical pixel, so a 160 x 120 bitmap measures 160 x
    // 120 in a view whatever ratio it carried.
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
}

QMetaType ZMImageCaptureCGImageToNSImageTransformer::transformedValueClass() const { return QMetaType::fromType<QPixmap>(); }
