/*
 * Finds the file to show as a photo's preview and keeps its path with the photo. A stored path is
 * reused while it holds; otherwise the preview file is taken directly if it is an image or movie,
 * or its data is extracted from a Lightroom pyramid into a temporary file, with the photo file as
 * last resort. Mode 1 resolves within the call, mode 2 may leave the work to a queue, and other
 * modes only answer what is stored. Photo state is read and written on the main thread, where each
 * step first checks that the photo still exists.
 */
#include "imaging/ImagePreviewImage.h"

#include "model/Image.h"
#include "model/ZMStoredPath.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "util/VKFileTypes.h"
#include "util/VKTemporary.h"
#include "util/ZMToolRunner.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>

namespace {

// Guards the reader below, which can be replaced on one thread while a queue operation fetches it
// on another.
QMutex readerMutex;
// Hold readerMutex for as long as the returned reference is used.
ImagePreviewImage::LightroomPyramidReader &pyramidReader()
{
    static ImagePreviewImage::LightroomPyramidReader reader;
    return reader;
}

// The photo is still part of its context: not deleted, not taken back by an undo of its
// insertion. Objects live as long as their context, so the pointer may be tested while the
// context exists. Main thread.
bool photoExists(const QPointer<ManagedObjectContext> &context, const Image *image)
{
    // The order matters: `image` may be dereferenced only after `context` is known to be alive.
    return context && image->managedObjectContext() == context && !image->isDeleted()
        && context->objectRegisteredForID(image->objectID()) == image;
}

bool fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The current path still stands for the photo: it is the preview or the photo file itself, or a
// readable file not older than the preview file.
bool isStillValid(const QString &current, const QString &previewPath, const QString &masterPath)
{
    // These are the files themselves, not something derived from them, so no dates are compared.
    if (current == previewPath || current == masterPath)
        return true;
    const QFileInfo currentInfo(current);
    if (!currentInfo.isFile() || !currentInfo.isReadable())
        return false;
    const QDateTime currentDate = currentInfo.lastModified();
    // A preview file that is gone has no valid date, so a path derived from it no longer holds.
    const QDateTime previewDate = QFileInfo(previewPath).lastModified();
    if (!currentDate.isValid() || !previewDate.isValid()) {
        qWarning().noquote() << QStringLiteral("Could not read the modification dates of %1 and %2")
                                    .arg(current, previewPath);
        return false;
    }
    // A file made at 10:05 from a preview changed at 10:00 holds; once the preview changes at
    // 10:10, it must be resolved again. Equal times still hold.
    return previewDate <= currentDate;
}

// Stores a resolved path: the computed one, else the photo file, else none (missing). Main thread.
QString storeResolution(Image *image, const QString &computed)
{
    // Ends the loading state whatever the outcome; the version below also goes up when the path is
    // the same or empty.
    image->setIsLoadingPreviewImage(false);
    QString path = computed;
    if (!fileExists(path))
        path = ZMStoredPath::masterFilePath(image);
    // Neither file exists: the flag and the empty path keep previewImagePath from resolving again
    // while the flag is set.
    if (!fileExists(path)) {
        image->setIsPreviewImageMissing(true);
        path.clear();
    }
    image->setPreviewImagePath(path);
    image->setPreviewImageVersion(image->previewImageVersion() + 1);
    return path;
}

// Mode 2's main-thread step: the preview file itself at once when it serves, else a resolution on
// the preview queue (unless one is running). Answers the stored path afterwards.
QString startResolution(Image *image)
{
    // Lets one queued resolution run per photo; until its result arrives, further requests get the
    // stored path, which may be empty or outdated.
    if (image->isLoadingPreviewImage())
        return image->storedPreviewImagePath();
    // Copied here because the operation runs off the main thread, where the model must not be
    // read.
    const QString sourceIdentifier = image->sourceIdentifier();
    const QVariant sourceDictionary = image->sourceDictionary();
    const QString previewPath = ZMStoredPath::previewFilePath(image);
    const QString imagePath = image->imagePath();
    if (ImagePreviewImage::previewPathServesAsPreviewImagePath(previewPath)) {
        image->setIsPreviewImageMissing(false);
        image->setPreviewImagePath(previewPath);
        image->setPreviewImageVersion(image->previewImageVersion() + 1);
        return previewPath;
    }
    // Set before the operation is queued, so that the next request does not queue a second one.
    image->setIsLoadingPreviewImage(true);
    const QPointer<ManagedObjectContext> context = image->managedObjectContext();
    ImagePreviewImage::previewGenerationQueue()->addOperationWithBlock(
        [context, image, sourceIdentifier, sourceDictionary, previewPath, imagePath] {
            bool gone = false;
            // The `true` makes the call wait, as `gone` is read right after it. A photo deleted
            // while the operation was queued costs no extraction.
            MainThread::run([&] { gone = !photoExists(context, image); }, true);
            if (gone)
                return;
            // The slow part runs on the queue's thread and uses only the copied values, not the
            // photo.
            const QString computed = ImagePreviewImage::previewImagePathForPreviewPath(previewPath, sourceIdentifier,
                                                                                       sourceDictionary, imagePath);
            MainThread::run([&] {
                if (!photoExists(context, image))
                    return;
                // The preview file changed meanwhile: this result is dropped, and the flag with it,
                // so that the next request resolves the new file.
                if (ZMStoredPath::previewFilePath(image) != previewPath) {
                    image->setIsLoadingPreviewImage(false);
                    return;
                }
                // Stored before the change is announced, so that whoever reacts to it finds the
                // new path.
                storeResolution(image, computed);
                image->previewImageDidChange();
            }, true);
        });
    return image->storedPreviewImagePath();
}

} // namespace

void ImagePreviewImage::install()
{
    Image::setPreviewImagePathProvider([](const Image *image, int mode) { return previewImagePath(image, mode); });
}

// The photo's members are read and set only inside the MainThread::run blocks; the file checks
// between them run on the caller's thread.
QString ImagePreviewImage::previewImagePath(const Image *constImage, int mode)
{
    if (!constImage)
        return {};
    // The preview members are the photo's in-memory state, changed only here, on the main thread.
    auto *image = const_cast<Image *>(constImage);
    QPointer<ManagedObjectContext> context;
    bool exists = false;
    bool loading = false;
    bool missing = false;
    QString current, previewPath, masterPath;
    MainThread::run([&] {
        context = image->managedObjectContext();
        exists = photoExists(context, image);
        if (!exists)
            return;
        loading = image->isLoadingPreviewImage();
        missing = image->isPreviewImageMissing();
        current = image->storedPreviewImagePath();
        previewPath = ZMStoredPath::previewFilePath(image);
        masterPath = ZMStoredPath::masterFilePath(image);
    }, true);
    if (!exists)
        return {};
    // Answered without a look at the disk, since the running resolution will replace it.
    if (mode == 2 && loading)
        return current;
    if (!current.isEmpty() && isStillValid(current, previewPath, masterPath))
        return current;
    // An earlier resolution found neither a preview nor the photo file, so the search is not
    // repeated.
    if (missing)
        return {};

    QString answer;
    if (mode == 2) {
        MainThread::run([&] {
            if (photoExists(context, image))
                answer = startResolution(image);
        }, true);
    } else if (mode == 1) {
        // Computes and stores in one main-thread block, so the caller gets the final path; that
        // thread is held meanwhile, and no change is announced.
        MainThread::run([&] {
            if (!photoExists(context, image))
                return;
            const QString computed = previewImagePathForPreviewPath(ZMStoredPath::previewFilePath(image),
                                                                    image->sourceIdentifier(), image->sourceDictionary(),
                                                                    image->imagePath());
            answer = storeResolution(image, computed);
        }, true);
    }
    return answer;
}

bool ImagePreviewImage::previewPathServesAsPreviewImagePath(const QString &path)
{
    const QMimeType type = vk_UTTypeForFileAtPath(path);
    return type.isValid() && (vk_isImageType(type) || vk_isMovieType(type));
}

// An empty answer is no failure for the callers: storeResolution then turns to the photo file.
QString ImagePreviewImage::previewImagePathForPreviewPath(const QString &previewPath, const QString &sourceIdentifier,
                                                          const QVariant &sourceDictionary, const QString &imagePath)
{
    Q_UNUSED(sourceIdentifier)
    if (previewPath.isEmpty())
        return {};
    if (previewPathServesAsPreviewImagePath(previewPath))
        return previewPath;
    // Compared in lower case, so that .LRPREV matches too.
    if (QFileInfo(previewPath).suffix().toLower() == QLatin1String("lrprev"))
        return previewImagePathForLightroomPyramid(previewPath, sourceDictionary, imagePath);
    return {};
}

// Gives the number to write into the Orientation tag, where 0 means that no tag is written. "BC"
// gives 6; "AB" or no code gives 0; a string not in the table, or a value that is no string, gives
// 2.
int ImagePreviewImage::orientationForLightroomCode(const QVariant &code)
{
    if (!code.isValid() || code.isNull())
        return 0;
    static const QHash<QString, int> table = {
        {QStringLiteral("AB"), 0}, {QStringLiteral("BC"), 6}, {QStringLiteral("CD"), 4}, {QStringLiteral("DA"), 8},
        {QStringLiteral("CB"), 5}, {QStringLiteral("DC"), 3}, {QStringLiteral("AD"), 7},
    };
    return table.value(code.typeId() == QMetaType::QString ? code.toString() : QString(), 2);
}

QString ImagePreviewImage::previewImagePathForLightroomPyramid(const QString &pyramidPath, const QVariant &sourceDictionary,
                                                               const QString &imagePath)
{
    const QByteArray data = previewDataForLightroomPyramid(pyramidPath);
    if (data.isEmpty())
        return {};
    // Only the last suffix is dropped: IMG_1.CR2 gives IMG_1.jpg, and a.b.tif gives a.b.jpg.
    QString name = QFileInfo(imagePath).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("Preview");
    const QString destination = vk_uniqueTemporaryFile(name + QStringLiteral(".jpg"));
    QSaveFile file(destination);
    // QSaveFile puts the file in place only on commit, which is reached only when every byte was
    // written, so a failed write leaves no partial preview.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        qWarning().noquote() << QStringLiteral("Could not write the preview %1: %2").arg(destination, file.errorString());
        return {};
    }
    // A dictionary that is no map, or lacks the key, yields an invalid QVariant and so orientation
    // 0.
    const int orientation = orientationForLightroomCode(sourceDictionary.toMap().value(QStringLiteral("orientation")));
    if (orientation == 0)
        return destination;
    // The tag is written into the unchanged data: re-encoding would turn the pixels instead.
    Error error;
    QByteArray errorOutput;
    // -n makes exiftool take the orientation as a number, and -overwrite_original keeps it from
    // leaving a backup copy beside the temporary file.
    const int status = runExifTool({QStringLiteral("-config"), QLatin1String(""), QStringLiteral("-q"), QStringLiteral("-n"),
                                    QStringLiteral("-overwrite_original"),
                                    QStringLiteral("-Orientation=%1").arg(orientation), destination},
                                   nullptr, &errorOutput, &error, 60000);
    if (status != 0) {
        qWarning().noquote() << QStringLiteral("Could not set the orientation of the preview %1: %2 %3")
                                    .arg(destination, error.description(), QString::fromUtf8(errorOutput).trimmed());
        // Without its tag the preview would show in the wrong orientation, so it is dropped.
        QFile::remove(destination);
        return {};
    }
    return destination;
}

QByteArray ImagePreviewImage::previewDataForLightroomPyramid(const QString &pyramidPath)
{
    if (pyramidPath.isEmpty())
        return {};
    LightroomPyramidReader reader;
    {
        // The reader is copied under the lock and called outside it, so a long read holds up
        // neither other reads nor a replacement.
        QMutexLocker lock(&readerMutex);
        reader = pyramidReader();
    }
    // With no reader set the data is empty, and the pyramid gives no preview path.
    return reader ? reader(pyramidPath) : QByteArray();
}

void ImagePreviewImage::setLightroomPyramidReader(LightroomPyramidReader reader)
{
    QMutexLocker lock(&readerMutex);
    pyramidReader() = std::move(reader);
}

OperationQueue *ImagePreviewImage::previewGenerationQueue()
{
    // The static initialiser runs once even when several threads ask first; the queue is never
    // deleted and lasts as long as the process.
    static OperationQueue *queue = [] {
        auto *made = new OperationQueue;
        made->setName(QStringLiteral("Image Preview Generation"));
        made->setMaxConcurrentOperationCount(16);
        return made;
    }();
    return queue;
}
