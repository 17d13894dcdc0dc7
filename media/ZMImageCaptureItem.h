#pragma once
// What the camera window adds to camera items: the upper-cased extension, and a thumbnail fetched
// once per item and stored with it ("lazyThumbnail"; "didRequestThumbnail" marks the request).
// Main thread.

#include <QImage>
#include <QVariant>

class CameraItem;

// The upper-cased extension of the item's name ("IMG_1.jpg" -> "JPG").
QString zm_cameraItemExtension(const CameraItem *item);
// The stored thumbnail; without one, converts the item's own thumbnail or asks the device for it
// once. Answers what is stored (possibly still null).
QImage zm_lazyThumbnail(CameraItem *item);
void zm_setLazyThumbnail(CameraItem *item, const QImage &image);
// Stores an image of the bitmap's own size (a null bitmap stores nothing) on the main queue.
void zm_loadLazyThumbnail(CameraItem *item, const QImage &bitmap);
// The thumbnail as the tables show it (ZMImageCaptureCGImageToNSImageTransformer).
QVariant zm_cameraThumbnailImage(const QImage &bitmap);
