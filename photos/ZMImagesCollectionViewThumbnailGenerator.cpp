/*
 * Makes a small picture from a file path by trying sources in order, a null image meaning "try the
 * next one". thumbnail() and withoutExifTool() both start with quickThumbnail() and differ in what
 * follows when it fails. The functions are static and share no state, so everything a call needs
 * comes in through its arguments.
 */
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"

#include "imaging/ZMExifReader.h"
#include "imaging/ZMImageFiles.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

QImage ZMImagesCollectionViewThumbnailGenerator::exifThumbnail(const QString &path, int pixels, int minimumPixels)
{
    const std::optional<ZMExifData> exif = ZMExifReader::readFileForThumbnail(path);
    if (!exif || exif->thumbnail.isEmpty())
        return {};
    QByteArray bytes = exif->thumbnail;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    // QImageReader takes the size from the JPEG header, so a thumbnail that is too small is
    // refused before decoding. With a minimum of 160, 160x120 passes and 120x90 does not.
    if (!size.isValid() || std::max(size.width(), size.height()) < minimumPixels)
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = vk_scaleImageToFit(image, pixels, pixels);
    // The thumbnail is stored as the photo is: the photo's orientation applies to it.
    if (exif->orientation)
        image = vk_imageWithOrientation(image, *exif->orientation);
    return image;
}

QImage ZMImagesCollectionViewThumbnailGenerator::quickThumbnail(const QString &path, int pixels)
{
    QImage image = exifThumbnail(path, pixels);
    if (image.isNull())
        image = vk_thumbnailImageWithPath(path, pixels);
    // Null rather than a blank picture lets the callers go on to their next source.
    if (!image.isNull() && vk_isBlankImage(image))
        return {};
    return image;
}

QImage ZMImagesCollectionViewThumbnailGenerator::previewThumbnail(const QString &path, int pixels)
{
    return vk_previewImageAtPath(path, pixels);
}

QImage ZMImagesCollectionViewThumbnailGenerator::withoutExifTool(const QString &path, int pixels)
{
    QImage image = quickThumbnail(path, pixels);
    if (image.isNull() && vk_isVideoFile(path))
        image = copyThumbnailForVideoAtURL(path, pixels);
    if (image.isNull()) {
        // A minimum of 1 accepts the small thumbnail quickThumbnail() refused; exifThumbnail()
        // does not test for blankness itself, hence the check here.
        image = exifThumbnail(path, pixels, 1);
        if (!image.isNull() && vk_isBlankImage(image))
            image = QImage();
    }
    return image;
}

ZMImagesCollectionViewThumbnailGenerator::Result
ZMImagesCollectionViewThumbnailGenerator::thumbnail(const QString &path, int pixels, const std::function<bool()> &cancelled)
{
    auto isCancelled = [&] { return cancelled && cancelled(); };
    Result result;
    if (!QFileInfo(path).isFile()) {
        result.outcome = Missing;
        return result;
    }
    result.image = quickThumbnail(path, pixels);
    if (isCancelled()) {
        result.outcome = Cancelled;
        return result;
    }
    if (result.image.isNull())
        result.image = previewThumbnail(path, pixels);
    if (isCancelled()) {
        result.outcome = Cancelled;
        return result;
    }
    // The file is looked up again because it may have vanished during decoding, which is Missing,
    // not Broken.
    result.outcome = !result.image.isNull() ? Thumbnail : QFileInfo(path).isFile() ? Broken : Missing;
    return result;
}
