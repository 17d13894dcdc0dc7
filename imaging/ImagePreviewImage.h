#pragma once
// Where a photo finds the file drawn as its preview: the photo file itself for photos and videos,
// or, for a photo whose preview is a Lightroom Classic preview pyramid ("lrprev"), a JPEG taken
// out of the pyramid into a temporary file. The path is resolved once per photo and kept in the
// photo's in-memory preview members (`storedPreviewImagePath`, `previewImageVersion`,
// `isLoadingPreviewImage`, `isPreviewImageMissing`); the version rises whenever a resolution
// stores a path, and a background resolution tells the context's observers when it arrives.
//
// Lightroom Classic does not exist on Linux: no pyramid reader is installed, so a pyramid gives
// no data and the photo's own file (`masterPath`) is shown instead.
//
// Any thread may ask; every read and write of the photo happens on the main thread.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>

class Image;
class OperationQueue;

class ImagePreviewImage
{
public:
    // Installs previewImagePath() as the photos' preview lookup (Image::previewImagePath).
    static void install();

    // Mode 2: the current path at once, starting a background resolution when there is none (or
    // it went stale); mode 1: resolves on the spot (on the main thread, the caller waiting); any
    // other mode: only a still-valid current path. A deleted photo answers nothing.
    static QString previewImagePath(const Image *image, int mode);

    // True when the file's content type is an image, movie or video.
    static bool previewPathServesAsPreviewImagePath(const QString &path);
    // The preview path itself when it serves; for an "lrprev" pyramid a JPEG taken out of it; else
    // nothing. `sourceIdentifier` is not used.
    static QString previewImagePathForPreviewPath(const QString &previewPath, const QString &sourceIdentifier,
                                                  const QVariant &sourceDictionary, const QString &imagePath);
    // A new temporary JPEG named after the image file (its name without extension, ".jpg") holding
    // the pyramid's largest preview: the data unchanged, with the orientation of the source
    // dictionary's Lightroom code ("orientation") written into it by ExifTool; or nothing.
    static QString previewImagePathForLightroomPyramid(const QString &pyramidPath, const QVariant &sourceDictionary,
                                                       const QString &imagePath);
    // The JPEG data of the pyramid's largest preview (nothing without a path or a reader).
    static QByteArray previewDataForLightroomPyramid(const QString &pyramidPath);
    // The pyramid reader (none by default; tests install a fake one).
    using LightroomPyramidReader = std::function<QByteArray(const QString &pyramidPath)>;
    static void setLightroomPyramidReader(LightroomPyramidReader reader);

    // The image orientation (1..8) written for a Lightroom orientation code, 0 for none: absent or
    // "AB" none, "BC" 6, "CD" 4, "DA" 8, "CB" 5, "DC" 3, "AD" 7, anything else 2.
    static int orientationForLightroomCode(const QVariant &code);

    // The process-wide queue "Image Preview Generation" (16 at once), made on first use.
    static OperationQueue *previewGenerationQueue();
};
