/*
 * Does one photo's share of an export on a worker thread: it finds a readable source file, writes
 * the main file by one of three routes, then makes the thumbnail from the same source. The photo's
 * name and paths are fetched in one waited visit to the main thread, and the file work stays on
 * the worker. A failed main file is reported but does not stop the thumbnail.
 */
#include "earth/ZMImageKeyholeExportOperation.h"

#include "imaging/ZMImageFiles.h"
#include "model/Image.h"
#include "model/ZMStoredPath.h"
#include "platform/Error.h"
#include "platform/MainThread.h"
#include "util/Formatter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ZMImageKeyholeExportOperation::ZMImageKeyholeExportOperation(Image *image, const QString &destPath, bool isImage,
                                                             bool useStills, const QString &scaledPath,
                                                             const QString &thumbnailPath, int imageSize,
                                                             ZMImageKeyholeExportDelegate *delegate)
    : m_image(image), m_destPath(destPath), m_isImage(isImage), m_useStills(useStills), m_scaledPath(scaledPath),
      m_thumbnailPath(thumbnailPath), m_imageSize(imageSize), m_delegate(delegate)
{
}

void ZMImageKeyholeExportOperation::main()
{
    if (isCancelled())
        return;
    QString name, source, previewPath;
    // The lambda fills locals by reference, so the call has to wait (the final true) before they
    // are read.
    MainThread::run(
        [&] {
            // A null image leaves source empty, which the readability check below turns into an
            // error entry.
            if (!m_image)
                return;
            name = m_image->name();
            source = m_image->previewImagePath(1);
            // Without a current preview, the photo's own file.
            if (source.isEmpty())
                source = QDir::fromNativeSeparators(ZMStoredPath::masterFilePath(m_image));
            // Used for the error text alone, so that the message can still name a path when there
            // is no source.
            if (source.isEmpty())
                previewPath = m_image->previewImagePath();
        },
        true);
    auto report = [&](const char *message, const QString &detail) {
        if (m_delegate)
            m_delegate->registerErrorWithMessage(zm_localizedString(message).replace(QLatin1String("%@"), name), detail);
    };
    // A folder can be readable too; isFile rules it out.
    if (source.isEmpty() || !QFileInfo(source).isReadable() || !QFileInfo(source).isFile()) {
        report("Failed to read photo %@",
               zm_localizedString("Cannot read from %@").replace(QLatin1String("%@"), source.isEmpty() ? previewPath : source));
        return;
    }
    if (!m_scaledPath.isEmpty()) {
        const QString target = QDir(m_destPath).filePath(m_scaledPath);
        const QString couldNotWrite = zm_localizedString("Could not write to %@").replace(QLatin1String("%@"), m_scaledPath);
        Error error;
        if (m_isImage) {
            if (!vk_scaleAndSaveAsJPEG(source, m_imageSize, JPEGQuality, target, &error)) {
                qWarning("Error: %s", qPrintable(error.message()));
                report("Failed to scale photo %@", couldNotWrite);
            }
        } else if (m_useStills) {
            if (!vk_saveStillAsJPEG(source, m_imageSize, JPEGQuality, target, &error)) {
                qWarning("Error: %s", qPrintable(error.message()));
                report("Failed to create still %@", couldNotWrite);
            }
        } else {
            // QFile::copy refuses to overwrite, so a file already at the target has to go first.
            QFile::remove(target);
            QFile file(source);
            if (!file.copy(target)) {
                qWarning("Error: %s", qPrintable(file.errorString()));
                report("Failed to copy photo %@", file.errorString());
            }
        }
    }
    // Cancelling at this point keeps the main file and skips the thumbnail.
    if (isCancelled() || m_thumbnailPath.isEmpty())
        return;
    Error error;
    if (!vk_savePreviewAsJPEG(source, ThumbnailSize, JPEGQuality, QDir(m_destPath).filePath(m_thumbnailPath), &error))
        report("Failed to scale photo %@", error.message());
}
