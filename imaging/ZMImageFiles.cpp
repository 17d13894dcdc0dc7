/*
 * Makes preview images from photo, camera raw and video files, writes them as JPEG and sorts files
 * by content type. A request goes first to Qt's image reader; what that cannot supply comes from
 * the previews ExifTool finds inside the file or from a frame ffmpeg extracts. Decoded images pass
 * through shared helpers that scale, orient and test for blankness, and the saving functions hand
 * the result to one JPEG writer. A null image means failure throughout, with an Error only where
 * the caller can pass one. The state kept between calls is the two extension sets, filled once,
 * and the shared ExifTool process pool.
 */
#include "imaging/ZMImageFiles.h"

#include "imaging/ZMExifReader.h"
#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageUtilities.h"
#include "platform/RegularFile.h"
#include "platform/SaveFile.h"
#include "util/VKFileTypes.h"
#include "util/VKPathAdditions.h"
#include "util/ZMToolRunner.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Previews narrower than this are kept only as a fallback while a better source is tried; a
// smaller requested size lowers the bar.
constexpr int MinimumPreviewWidth = 200;

// The size to decode at so that the image fits into maxSize x maxSize (never larger than itself).
QSize fittingSize(QSize size, int maxSize)
{
    // With no limit, an unknown size or an image that already fits, the size comes back as it was,
    // which tells readScaled that no scaling is needed.
    if (maxSize <= 0 || !size.isValid() || (size.width() <= maxSize && size.height() <= maxSize))
        return size;
    const double factor = std::min(double(maxSize) / size.width(), double(maxSize) / size.height());
    // The lower bound of 1 keeps very flat images alive: 4000 x 2 at maxSize 500 has a factor of
    // 0.125, so the height 0.25 would floor to 0 and the scaled size would be empty.
    return QSize(std::max(1, int(std::floor(size.width() * factor))), std::max(1, int(std::floor(size.height() * factor))));
}

// Scales while decoding when the reader knows the size beforehand, otherwise decodes at full size
// and scales afterwards. For example, 4000 x 3000 at maxSize 500 is decoded as 500 x 375.
QImage readScaled(QImageReader &reader, int maxSize)
{
    // The reader applies the orientation stored in the image itself, so callers must not apply
    // that one again.
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid() && maxSize > 0) {
        // The stored size is before the orientation is applied: a quarter turn swaps the sides,
        // which does not change whether it fits into a square.
        const QSize target = fittingSize(size, maxSize);
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    // Needed when the size was unknown before decoding; an image already decoded at the target
    // size passes through unchanged.
    if (!image.isNull() && maxSize > 0)
        image = vk_scaleImageToFit(image, maxSize, maxSize);
    return image;
}

QImage readImageFile(const QString &path, int maxSize)
{
    QImageReader reader(path);
    // A format Qt has no reader for ends here as a null image, which sends the callers on to their
    // other sources.
    if (!reader.canRead())
        return {};
    return readScaled(reader, maxSize);
}

// Every image ExifTool finds embedded in a (raw) file: all copies of the preview tags ("-a"), in
// one run, as base64 values of its JSON output. "-G1:4" names each copy apart ("SubIFD1:JpgFromRaw",
// "IFD0:Copy1:PreviewImage"): a JSON object keeps only one value per key.
QList<QByteArray> embeddedImages(const QString &path)
{
    QByteArray output;
    Error error;
    // The reason for a failure is dropped: for the caller, a failed run and a file without
    // embedded images both mean an empty list.
    const int status = ZMExifToolPool::shared().run(
        {QStringLiteral("-config"), QLatin1String(""), QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-b"),
         QStringLiteral("-G1:4"), QStringLiteral("-PreviewImage"), QStringLiteral("-JpgFromRaw"), QStringLiteral("-OtherImage"),
         QStringLiteral("-ThumbnailImage"), zm_safePathArgument(path)},
        &output, nullptr, &error, ZMImageUtilities::exifToolTimeout());
    QList<QByteArray> images;
    if (status != 0 || output.isEmpty())
        return images;
    const QJsonArray array = QJsonDocument::fromJson(output).array();
    if (array.isEmpty())
        return images;
    // One file was asked for, so the array holds one object. Its values are told apart by their
    // prefix, not by key, which also passes over plain text entries such as SourceFile.
    const QJsonObject tags = array.first().toObject();
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        const QString value = it.value().toString();
        // The prefix "base64:" is 7 characters long; the encoded image starts right after it.
        if (value.startsWith(QLatin1String("base64:")))
            images << QByteArray::fromBase64(value.mid(7).toLatin1());
    }
    return images;
}

} // namespace

// The embedded images are tried from the most pixels down (a NEF's large JPEG may be a later copy
// of a tag, a RAF's thumbnail larger than its tiny preview).
QImage vk_embeddedPreviewImageAtPath(const QString &path, int maxSize)
{
    struct Candidate
    {
        QByteArray bytes;
        // Pixel count in 64 bits, since the product of two int sides can exceed 32 bits. It is 0
        // when the size cannot be read from the header, which puts the candidate last but still
        // lets it be tried.
        qint64 area;
    };
    QList<Candidate> candidates;
    for (QByteArray &bytes : embeddedImages(path)) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // Reads only the size, so that the smaller copies need not be decoded just to rank them.
        const QSize size = QImageReader(&buffer).size();
        candidates.append({bytes, size.isValid() ? qint64(size.width()) * size.height() : 0});
    }
    // Sorts by falling area, so 6000 x 4000 (24,000,000) comes before 160 x 120 (19,200). Being
    // stable, the sort leaves equal areas in the order they were found.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.area > b.area; });
    for (Candidate &candidate : candidates) {
        // The buffer refers to the candidate's bytes without copying them, so both must outlive
        // the reader.
        QBuffer buffer(&candidate.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QImage image = readScaled(reader, maxSize);
        // A copy that cannot be decoded or looks blank does not end the search; the next smaller
        // one gets its turn.
        if (image.isNull() || vk_isBlankImage(image))
            continue;
        // A preview without an orientation of its own is stored like the raw image.
        const std::optional<ZMExifData> own = ZMExifReader::read(candidate.bytes);
        // readScaled has already applied an orientation the preview carries, so using the raw
        // file's as well would turn the image twice. Without one, a 1620 x 1080 preview of a raw
        // file with orientation 6 becomes 1080 x 1620. Turning after scaling is fine because the
        // size limit is a square.
        if (!own || !own->orientation) {
            const std::optional<ZMExifData> raw = ZMExifReader::readFile(path);
            if (raw && raw->orientation)
                image = vk_imageWithOrientation(image, *raw->orientation);
        }
        return image;
    }
    return {};
}

namespace {

// The message shows just the file name; the full path travels in the error's user info.
Error noImageError(const QString &path, const QString &reason)
{
    return Error(ZMImageFilesErrorDomain, ZMImageFilesNoImage,
                 QStringLiteral("The file “%1” couldn’t be opened as an image.").arg(QFileInfo(path).fileName()), reason)
        .setUserInfoValue(Error::FilePathKey, path);
}

// One matching parent is enough. An invalid type matches nothing, so the file kind tests built on
// this answer false for it.
bool typeConforms(const QString &path, std::initializer_list<const char *> parents)
{
    const QMimeType type = vk_UTTypeForFileAtPath(path);
    if (!type.isValid())
        return false;
    for (const char *parent : parents) {
        if (vk_typeConformsTo(type, QLatin1String(parent)))
            return true;
    }
    return false;
}

} // namespace

// Maps the EXIF value to Qt's transformation flags, which are combinations of three bits: mirror,
// flip and a quarter turn. Rotate180 is mirror plus flip, and Rotate270 is all three, so the three
// steps below cover every case.
QImage vk_imageWithOrientation(const QImage &image, int orientation)
{
    QImageIOHandler::Transformations t = QImageIOHandler::TransformationNone;
    switch (orientation) {
    case 2: t = QImageIOHandler::TransformationMirror; break;
    case 3: t = QImageIOHandler::TransformationRotate180; break;
    case 4: t = QImageIOHandler::TransformationFlip; break;
    case 5: t = QImageIOHandler::TransformationFlipAndRotate90; break;
    case 6: t = QImageIOHandler::TransformationRotate90; break;
    case 7: t = QImageIOHandler::TransformationMirrorAndRotate90; break;
    case 8: t = QImageIOHandler::TransformationRotate270; break;
    default: return image;
    }
    QImage copy = image;
    QImageIOHandler::Transformations remaining = t;
    // Mirror and flip must come before the quarter turn: for orientations 5 and 7, turning first
    // would give the other one's result. For orientation 8, mirror and flip make 180 degrees and
    // the turn adds 90, giving 270.
    if (remaining & QImageIOHandler::TransformationMirror)
        copy = copy.mirrored(true, false);
    if (remaining & QImageIOHandler::TransformationFlip)
        copy = copy.mirrored(false, true);
    if (remaining & QImageIOHandler::TransformationRotate90) {
        QTransform rotate;
        rotate.rotate(90);
        copy = copy.transformed(rotate);
    }
    return copy;
}

// The smaller of the two ratios decides, so both sides fit: 1000 x 800 into 250 x 250 gives a
// factor of 0.25 and 250 x 200. A limit of 0 gives a null image here, not full size, so callers
// test maxSize before calling.
QImage vk_scaleImageToFit(const QImage &image, int maxWidth, int maxHeight)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return {};
    const double factor = std::min(double(maxWidth) / image.width(), double(maxHeight) / image.height());
    if (factor >= 1.0)
        return image;
    const int width = int(std::floor(image.width() * factor));
    const int height = int(std::floor(image.height() * factor));
    // Unlike fittingSize, a side that floors to 0 gives a null image: 1000 x 3 into 250 x 250
    // would be 0.75 pixels high.
    if (width <= 0 || height <= 0)
        return {};
    // Both sides are already in proportion, so Qt must not work them out again.
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Looks at four pixels only, so a mostly black picture with colour at one of them is not blank,
// while colour elsewhere goes unnoticed.
bool vk_isBlankImage(const QImage &image)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return true;
    // A fixed format of four bytes per pixel, in the order red, green, blue, alpha, lets the
    // samples be read directly whatever the source format was.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        return true;
    const int cx = rgba.width() / 2, cy = rgba.height() / 2;
    const QPoint samples[] = {{cx, cy}, {cx - 5, cy - 5}, {cx + 5, cy - 5}, {cx - 5, cy + 5}};
    enum Class { Transparent, Black, Coloured };
    int previous = -1;
    for (const QPoint &p : samples) {
        // Clamping keeps the samples inside small images: at a width of 4 the centre is 2, and the
        // neighbours at -3 and 7 become 0 and 3.
        const int x = std::clamp(p.x(), 0, rgba.width() - 1);
        const int y = std::clamp(p.y(), 0, rgba.height() - 1);
        const uchar *pixel = rgba.constScanLine(y) + x * 4;
        // Alpha is tested first because a fully transparent premultiplied pixel has zero colours
        // too and would otherwise count as black.
        const Class c = pixel[3] == 0 ? Transparent : (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) ? Black : Coloured;
        // One coloured pixel, or a mix of transparent and black, settles the answer as not blank.
        if (c == Coloured || (previous >= 0 && c != previous))
            return false;
        previous = c;
    }
    return true;
}

QImage copyThumbnailForVideoAtURL(const QString &videoPath, int maxSize, Error *error)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        Error::set(error, noImageError(videoPath, QStringLiteral("No preview: ffmpeg, which makes the still frames of "
                                                                 "videos, is not installed.")));
        return {};
    }
    if (!QFileInfo(videoPath).isFile()) {
        Error::set(error, noImageError(videoPath, QStringLiteral("The file does not exist.")));
        return {};
    }
    // "file:" keeps ffmpeg from reading any part of the name as a protocol or an option.
    const QString input = QStringLiteral("file:") + QFileInfo(videoPath).absoluteFilePath();
    // The second try, at the very start, serves videos with no frame at one second, such as a clip
    // of half a second.
    for (const char *at : {"1", "0"}) {
        QByteArray png;
        QByteArray messages;
        const int status = vk_runTaskAtPath(ffmpeg,
                                            {"-nostdin", "-v", "error", "-ss", QLatin1String(at), "-i", input, "-frames:v", "1",
                                             "-f", "image2pipe", "-c:v", "png", "-"},
                                            {}, &png, &messages, error, 60000);
        if (status == 0 && !png.isEmpty()) {
            QImage frame = QImage::fromData(png, "PNG");
            if (!frame.isNull())
                return maxSize > 0 ? vk_scaleImageToFit(frame, maxSize, maxSize) : frame;
        }
        // A status of -1 ends the search at once, leaving the error as the runner reported it;
        // other failures go on to the next position.
        if (status == -1)
            return {};
        // A later try's messages replace those of an earlier one.
        if (error && !messages.isEmpty())
            *error = noImageError(videoPath, QString::fromUtf8(messages).trimmed());
    }
    // Reached when no try gave an image; this text is used only if nothing more specific was
    // recorded.
    if (error && error->isNull())
        *error = noImageError(videoPath, QStringLiteral("The video has no frame to show."));
    return {};
}

QImage vk_previewImageAtPath(const QString &path, int maxSize)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    // At maxSize 614 a preview must be 200 pixels wide to be taken at once; at maxSize 100, where
    // nothing wider can come out, 100 is enough.
    const int minimumWidth = maxSize > 0 ? std::min(maxSize, MinimumPreviewWidth) : MinimumPreviewWidth;
    QImage fallback;
    // Photos the image reader decodes itself.
    QImage image = readImageFile(path, maxSize);
    if (!image.isNull()) {
        if (image.width() >= minimumWidth)
            return image;
        // Kept in case the later sources give nothing better.
        fallback = image;
    }
    // Raw files: the preview embedded in them.
    if (vk_isImageFile(path)) {
        image = vk_embeddedPreviewImageAtPath(path, maxSize);
        // A narrow embedded preview is taken only when the image reader gave nothing; otherwise
        // the reader's own narrow image wins.
        if (!image.isNull() && (image.width() >= minimumWidth || fallback.isNull()))
            return image;
    } else if (vk_isVideoFile(path)) {
        image = copyThumbnailForVideoAtURL(path, maxSize, nullptr);
        if (!image.isNull())
            return image;
    }
    return fallback;
}

QImage vk_thumbnailImageWithPath(const QString &path, int maxSize)
{
    // When resolving gives no path, the path is tried as it was given.
    QString resolvedPath = vk_stringByResolvingSymlinksAndAliases(path);
    if (resolvedPath.isEmpty())
        resolvedPath = path;
    return readImageFile(resolvedPath, maxSize);
}

// Writes through QSaveFile, so the destination is replaced only by the commit at the end; a
// failure before that leaves an existing file as it was.
bool vk_writeJPEG(const QImage &image, double quality, const QString &destinationPath, Error *error)
{
    const auto fail = [&](const QString &reason) {
        Error::set(error, Error(ZMImageFilesErrorDomain, ZMImageFilesWriteFailed,
                                QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(destinationPath).fileName()),
                                reason)
                              .setUserInfoValue(Error::FilePathKey, destinationPath));
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("There is no image to write."));
    QSaveFile file(destinationPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, "jpeg");
    // Turns 0..1 into the writer's 0..100: 0.85 becomes 85, and values outside the range are
    // clamped, so 1.7 becomes 100.
    writer.setQuality(std::clamp(int(std::lround(quality * 100.0)), 0, 100));
    // JPEG has no alpha channel, so the image is reduced to plain RGB first.
    const QImage opaque = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(opaque)) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    QString reason;
    if (!zm_commitSaveFile(file, &reason))
        return fail(reason);
    return true;
}

// Differs from vk_savePreviewAsJPEG in that whatever the image reader decodes is used, however
// narrow; the other sources are asked only when it decodes nothing.
bool vk_scaleAndSaveAsJPEG(const QString &sourcePath, int maxSize, double quality, const QString &destinationPath,
                           Error *error)
{
    QImage image = vk_thumbnailImageWithPath(sourcePath, maxSize);
    if (image.isNull()) {
        if (vk_isVideoFile(sourcePath))
            image = copyThumbnailForVideoAtURL(sourcePath, maxSize, nullptr);
        else if (vk_isImageFile(sourcePath))
            image = vk_embeddedPreviewImageAtPath(sourcePath, maxSize);
        // Blank results from the other sources count as no image. This matters for video frames,
        // since the embedded previews were tested already.
        if (!image.isNull() && vk_isBlankImage(image))
            image = QImage();
    }
    if (image.isNull()) {
        Error::set(error, noImageError(sourcePath, QStringLiteral("The file is not an image that can be read.")));
        return false;
    }
    return vk_writeJPEG(image, quality, destinationPath, error);
}

bool vk_saveStillAsJPEG(const QString &videoPath, int maxSize, double quality, const QString &destinationPath,
                        Error *error)
{
    const QImage frame = copyThumbnailForVideoAtURL(videoPath, maxSize, error);
    if (frame.isNull())
        return false;
    return vk_writeJPEG(frame, quality, destinationPath, error);
}

bool vk_savePreviewAsJPEG(const QString &sourcePath, int maxSize, double quality, const QString &destinationPath,
                          Error *error)
{
    const QImage preview = vk_previewImageAtPath(sourcePath, maxSize);
    if (preview.isNull()) {
        Error::set(error, noImageError(sourcePath, QStringLiteral("No preview could be made of the file.")));
        return false;
    }
    return vk_writeJPEG(preview, quality, destinationPath, error);
}

const QSet<QString> &vk_exifToolPhotoFileExtensions()
{
    // Built once on first use, which C++ makes thread-safe, and never changed, so the returned
    // reference stays valid. New entries must be lower case, because the comparison with
    // ExifTool's list is made in lower case.
    static const QSet<QString> extensions = [] {
        static const char *const known[] = {
            // images
            "360", "arq", "arw", "avif", "cr2", "cr3", "crw", "ciff", "cs1", "dng", "eps", "epsf", "ps", "erf", "fff",
            "flif", "gif", "gpr", "hdp", "wdp", "jxr", "heic", "heif", "hif", "iiq", "ind", "indd", "indt", "insp", "jp2",
            "jpf", "jpm", "jpx", "jph", "jpeg", "jpg", "jpe", "jxl", "mef", "mos", "mpo", "mrw", "nef", "nrw", "orf",
            "ori", "pef", "png", "jng", "mng", "ppm", "pbm", "pgm", "psd", "psb", "psdt", "qtif", "qti", "qif", "raf",
            "raw", "rw2", "rwl", "sr2", "srw", "thm", "tiff", "tif", "webp", "x3f",
            // videos
            "3g2", "3gp2", "3gp", "3gpp", "crm", "dvb", "glv", "lrv", "m4a", "m4b", "m4p", "m4v", "mov", "qt", "mp4", "mqv",
        };
        QSet<QString> set;
        for (const char *extension : known)
            set.insert(QLatin1String(extension));
        return set;
    }();
    return extensions;
}

const QSet<QString> &vk_exifToolWritableFileExtensions(Error *error)
{
    // Filled once, under the lock, before `answered` is set; never changed afterwards.
    static QSet<QString> extensions;
    // Lets later calls skip the lock: the release store after filling pairs with the acquire load
    // here, so a thread that sees true also sees the complete set.
    static std::atomic<bool> answered = false;
    static QMutex lock;
    // Returned on failure in place of the real set, so a reference handed out then stays empty and
    // is not filled under its holder by a later call in another thread.
    static const QSet<QString> none;
    if (answered.load(std::memory_order_acquire))
        return extensions;
    QMutexLocker locker(&lock);
    // Another thread may have filled the set while this one waited for the lock; without this
    // second test ExifTool would be run again.
    if (answered.load(std::memory_order_relaxed))
        return extensions;
    QByteArray output;
    Error failure;
    const int status = runExifTool({QStringLiteral("-listwf")}, &output, nullptr, &failure, 60000);
    if (status != 0 || output.isEmpty()) {
        // Not kept: ExifTool may be installed, or work, by the next call.
        if (!failure)
            failure = Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed,
                            QStringLiteral("ExifTool did not list the file types it writes (status %1).").arg(status));
        Error::set(error, failure);
        return none;
    }
    QSet<QString> writable;
    const QList<QByteArray> lines = output.split('\n');
    // Starts at 1 because the first line is a heading, whose words are not extensions.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        for (const QByteArray &word : lines[i].simplified().split(' ')) {
            if (!word.isEmpty())
                writable.insert(QString::fromLatin1(word).toLower());
        }
    }
    // Keeps only what both lists contain, so kinds ExifTool writes but the program does not
    // handle, such as pdf, stay out.
    for (const QString &extension : vk_exifToolPhotoFileExtensions()) {
        if (writable.contains(extension))
            extensions.insert(extension);
    }
    answered.store(true, std::memory_order_release);
    return extensions;
}

bool vk_isPhotoFile(const QString &path)
{
    return typeConforms(path, {"image/*", "video/*"});
}

// Matches on the extension alone, so it also works for a file that does not exist yet or any more.
bool vk_hasPhotoFileName(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension);
    return vk_typeConformsTo(type, QStringLiteral("image/*")) || vk_typeConformsTo(type, QStringLiteral("video/*"));
}

bool vk_isReadableFile(const QString &path)
{
    QFile file;
    // The file must open before its type is looked up; it is closed again when the function
    // returns.
    return RegularFile::open(file, path) && vk_isPhotoFile(path);
}

// A known type outside the three groups, such as application/pdf, gives ZMMediaTypeOther, just
// like an unknown one.
int vk_mediaType(const QString &path)
{
    const QMimeType type = vk_UTTypeForFileAtPath(path);
    if (!type.isValid())
        return ZMMediaTypeOther;
    if (vk_typeConformsTo(type, QStringLiteral("image/*")))
        return ZMMediaTypeImage;
    if (vk_typeConformsTo(type, QStringLiteral("video/*")))
        return ZMMediaTypeMovie;
    if (vk_typeConformsTo(type, QStringLiteral("audio/*")))
        return ZMMediaTypeAudio;
    return ZMMediaTypeOther;
}

// Camera raw types such as image/x-nikon-nef belong to this group too, which is how raw files
// reach the embedded preview search.
bool vk_isImageFile(const QString &path)
{
    return typeConforms(path, {"image/*"});
}

bool vk_isVideoFile(const QString &path)
{
    return typeConforms(path, {"video/*"});
}

bool vk_isJPEGFile(const QString &path)
{
    return typeConforms(path, {"image/jpeg"});
}

// Either of the two type names counts, as such files may be reported under the general HEIF name
// or the HEIC one.
bool vk_isHEICFile(const QString &path)
{
    return typeConforms(path, {"image/heif", "image/heic"});
}

bool vk_isMOVFile(const QString &path)
{
    return typeConforms(path, {"video/quicktime"});
}
