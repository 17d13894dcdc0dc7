/*
 * Derives the extension of a camera item and keeps its thumbnail in dynamic properties of the item
 * itself. A first look-up queues a conversion of the thumbnail the item already has, or else asks
 * the device; the image is stored later from the event loop, and the change signal then lets views
 * ask again.
 */
#include "media/ZMImageCaptureItem.h"

#include "media/ZMImageCaptureCGImageToNSImageTransformer.h"
#include "platform/CameraDevice.h"

#include <QPointer>

namespace {
const char *const LazyThumbnailKey = "lazyThumbnail";
const char *const DidRequestThumbnailKey = "didRequestThumbnail";
} // namespace

QString zm_cameraItemExtension(const CameraItem *item)
{
    if (!item)
        return {};
    const QString name = item->name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "GZ"; a name without a dot, or with the dot at its end, gives an empty
    // string.
    return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

QImage zm_lazyThumbnail(CameraItem *item)
{
    if (!item)
        return {};
    const QVariant stored = item->property(LazyThumbnailKey);
    if (stored.isValid())
        return stored.value<QImage>();
    if (!item->thumbnail().isNull()) {
        zm_loadLazyThumbnail(item, item->thumbnail());
    } else if (!item->property(DidRequestThumbnailKey).toBool()) {
        // Marked before the request, so a look-up made while it runs does not ask twice.
        item->setProperty(DidRequestThumbnailKey, true);
        item->requestThumbnail();
    }
    return item->property(LazyThumbnailKey).value<QImage>();
}

void zm_setLazyThumbnail(CameraItem *item, const QImage &image)
{
    if (!item)
        return;
    // An invalid QVariant removes the dynamic property, so a null image counts as nothing stored.
    item->setProperty(LazyThumbnailKey, image.isNull() ? QVariant() : QVariant(image));
    emit item->thumbnailChanged();
}

void zm_loadLazyThumbnail(CameraItem *item, const QImage &bitmap)
{
    QPointer<CameraItem> target(item);
    const QImage image = bitmap.isNull() ? QImage() : bitmap.copy();
    QMetaObject::invokeMethod(
        item,
        [target, image] {
            if (target)
                zm_setLazyThumbnail(target, image);
        },
        Qt::QueuedConnection);
}

QVariant zm_cameraThumbnailImage(const QImage &bitmap)
{
    return ZMImageCaptureCGImageToNSImageTransformer::sharedInstance()->transformedValue(bitmap);
}
