#pragma once
// ZMImagesCollectionViewThumbnailGenerator: makes the photo grid's thumbnails from preview files,
// on any thread (it never touches a photo object, only a path).
//
// Request A, the quick one: the JPEG thumbnail embedded in the file's EXIF data when it is large
// enough for the cell (no process, a few kilobytes decoded), else the file decoded at the cell's
// size (QImageReader scales while decoding: JPEG at 1/2 to 1/8), orientation applied. A blank
// picture (vk_isBlankImage) counts as none. Request B, the thorough one: vk_previewImageAtPath,
// which also finds the previews embedded in camera raw files (through ExifTool) and video frames.
// When neither gives a picture, the answer says whether the file is missing or broken.
//
// withoutExifTool() serves callers that must never wait for an ExifTool process (the project
// window's drag images, prepared for every row the photo list shows): request A, else a video's
// still frame, else the EXIF thumbnail however small it is (camera raw files the image reader
// cannot decode keep one in their TIFF structure).

#include <QImage>
#include <QString>

#include <functional>

class ZMImagesCollectionViewThumbnailGenerator
{
public:
    enum Outcome { Thumbnail, Missing, Broken, Cancelled };
    struct Result
    {
        QImage image;
        Outcome outcome = Missing;
    };

    // The embedded EXIF thumbnail of `path`, oriented like the photo and scaled to fit a square of
    // `pixels`, when its longer side is at least `minimumPixels` (the default: `pixels`); else null.
    static QImage exifThumbnail(const QString &path, int pixels, int minimumPixels);
    static QImage exifThumbnail(const QString &path, int pixels) { return exifThumbnail(path, pixels, pixels); }
    // Request A for a square of `pixels` (null: none).
    static QImage quickThumbnail(const QString &path, int pixels);
    // Request B (null: none).
    static QImage previewThumbnail(const QString &path, int pixels);
    // Never through ExifTool (see above; null: none).
    static QImage withoutExifTool(const QString &path, int pixels);

    // A, then B; `cancelled` is asked between the steps (an answer of true stops with Cancelled).
    static Result thumbnail(const QString &path, int pixels, const std::function<bool()> &cancelled = {});
};
