#pragma once
// Image files and previews: one way for the whole program to look at photo and video files.
//
// - Previews and thumbnails at a requested pixel size, orientation applied: images through
//   QImageReader (scaled while decoding); camera raw files QImageReader cannot decode through the
//   largest preview ExifTool finds embedded in them (every copy of PreviewImage, JpgFromRaw,
//   OtherImage, ThumbnailImage); videos
//   through a still frame from ffmpeg when it is installed (otherwise there is no preview).
// - Scaled JPEG copies, video stills and preview JPEGs (written atomically; source metadata is not
//   copied).
// - File kinds by content type (QMimeDatabase through vk_UTTypeForFileAtPath) and the extensions
//   the installed ExifTool can write.
// - The blank-image test.
//
// Every function may be called from any thread.

#include "platform/Error.h"

#include <QImage>
#include <QSet>
#include <QString>

inline const QString ZMImageFilesErrorDomain = QStringLiteral("Zemlograf-ImageFiles");
enum ZMImageFilesErrorCode {
    ZMImageFilesNoImage = 256,    // nothing could be read from the source
    ZMImageFilesWriteFailed = 512, // the JPEG could not be written
};

// Media type codes (the `mediaType` attribute of a photo).
enum ZMMediaType { ZMMediaTypeOther = 0, ZMMediaTypeImage = 1, ZMMediaTypeMovie = 2, ZMMediaTypeAudio = 3 };

// A preview of the photo or video at `path`, at most `maxSize` pixels wide and high (0 or less: as
// large as the source offers), or a null image. A preview narrower than min(maxSize, 200) from one
// source gives way to the next source; the last one is taken as it is.
QImage vk_previewImageAtPath(const QString &path, int maxSize);
inline QImage vk_previewImageAtPath(const QString &path)
{
    return vk_previewImageAtPath(path, 614);
}

// The largest image ExifTool finds embedded in the (raw) file (every copy of PreviewImage,
// JpgFromRaw, OtherImage and ThumbnailImage), at most `maxSize` pixels on its longer side (0 or
// less: full size), oriented like the file when it has no orientation of its own; or null.
QImage vk_embeddedPreviewImageAtPath(const QString &path, int maxSize);

// An image of the file made by the image reader alone (no raw previews, no video frames), at most
// `maxSize` pixels on its longer side (0 or less: full size), orientation applied; or null.
// Symbolic links in the path are resolved.
QImage vk_thumbnailImageWithPath(const QString &path, int maxSize);

// Writes a JPEG (quality 0..1) of the source scaled to at most `maxSize` pixels on its longer side.
bool vk_scaleAndSaveAsJPEG(const QString &sourcePath, int maxSize, double quality, const QString &destinationPath,
                           Error *error = nullptr);
// Writes the frame at one second of the video as a JPEG.
bool vk_saveStillAsJPEG(const QString &videoPath, int maxSize, double quality, const QString &destinationPath,
                        Error *error = nullptr);
// Writes vk_previewImageAtPath(sourcePath, maxSize) as a JPEG.
bool vk_savePreviewAsJPEG(const QString &sourcePath, int maxSize, double quality, const QString &destinationPath,
                          Error *error = nullptr);
// Writes an image as a JPEG atomically (the ExifTool-free image writer).
bool vk_writeJPEG(const QImage &image, double quality, const QString &destinationPath, Error *error = nullptr);

// The frame at one second of a video (0: no size limit), or null with `error` (also when ffmpeg is
// not installed).
QImage copyThumbnailForVideoAtURL(const QString &videoPath, int maxSize, Error *error = nullptr);

// Lower-case extensions (no dot) of the photo and video kinds the program has ExifTool write, whether
// or not the installed ExifTool writes them: one list for the writer and for what its interrupted
// writes may have left.
const QSet<QString> &vk_exifToolPhotoFileExtensions();
// Lower-case extensions (no dot) of the files ExifTool can write: vk_exifToolPhotoFileExtensions,
// limited to what the installed ExifTool lists with "-listwf". The first answer ExifTool gives is
// kept for the run; while it gives none (not installed, or it failed) the set is empty, `error`
// says why, and the next call asks again.
const QSet<QString> &vk_exifToolWritableFileExtensions(Error *error = nullptr);

// File kinds, by the file's content type; false (0) for missing files and unknown kinds.
bool vk_isPhotoFile(const QString &path);     // image, movie or video
bool vk_hasPhotoFileName(const QString &path); // named like one (the file is not looked at)
bool vk_isReadableFile(const QString &path);  // readable and vk_isPhotoFile
int vk_mediaType(const QString &path);        // ZMMediaType
bool vk_isImageFile(const QString &path);
bool vk_isVideoFile(const QString &path);
bool vk_isJPEGFile(const QString &path);
bool vk_isHEICFile(const QString &path);
bool vk_isMOVFile(const QString &path);

// True when the image is empty or its centre pixel and the pixels 5 to the upper left, upper right
// and lower left (clamped) all fall into one class: transparent, black, or (never blank) coloured.
bool vk_isBlankImage(const QImage &image);

// `image` turned and mirrored as an EXIF orientation (1..8) says; other values leave it unchanged.
QImage vk_imageWithOrientation(const QImage &image, int orientation);

// `image` scaled down to fit into maxWidth x maxHeight, keeping its proportions (floor of each side);
// unchanged when it already fits; null for an empty image.
QImage vk_scaleImageToFit(const QImage &image, int maxWidth, int maxHeight);
