// The project window's drag images: a cache of 200 per window, filled ahead of drags on the
// process-wide queue "Drag Image Generation". What a rendering needs of a photo (its paths) is read
// on the main thread; the queue only reads files.

#include "shell/ZMMainWindowController.h"

#include "model/Image.h"
#include "photos/ZMImageFiles.h"
#include "platform/OperationQueue.h"
#include "util/VKPathAdditions.h"
#include "util/VKThreadSafeMapTable.h"

#include <QCache>
#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {

struct RenderPaths
{
    QString previewImagePath; // previewImagePath with the given mode
    QString fallbackPath;     // the preview path, else the master path ("~" expanded)
};

RenderPaths renderPaths(const Image *image, int mode)
{
    RenderPaths paths;
    paths.previewImagePath = image->previewImagePath(mode);
    const QString preview = vk_stringByExpandingTildeInPath(image->previewPath());
    paths.fallbackPath = preview.isEmpty() ? vk_stringByExpandingTildeInPath(image->masterPath()) : preview;
    return paths;
}

QImage render(const RenderPaths &paths, int size)
{
    if (!paths.previewImagePath.isEmpty())
        return vk_previewImageAtPath(paths.previewImagePath, size);
    return paths.fallbackPath.isEmpty() ? QImage() : vk_previewImageAtPath(paths.fallbackPath, size);
}

QString cacheKey(const Image *image)
{
    return QStringLiteral("%1 %2").arg(image->objectID().uriString()).arg(image->previewImageVersion());
}

} // namespace

struct ZMMainWindowController::DragImages
{
    mutable QMutex mutex;
    QCache<QString, QImage> cache{200};
    // Cache key -> the rendering queued or running for it.
    VKThreadSafeMapTable<QString, std::shared_ptr<Operation>> pending{VKPointerOptions::Strong, VKPointerOptions::Weak};

    bool cached(const QString &key, QImage *image) const
    {
        QMutexLocker lock(&mutex);
        if (const QImage *found = cache.object(key)) {
            *image = *found;
            return true;
        }
        return false;
    }
    void insert(const QString &key, const QImage &image)
    {
        QMutexLocker lock(&mutex);
        cache.insert(key, new QImage(image));
    }
};

// Renderings still queued when the application object goes are dropped and running ones waited
// for: after it, the image readers they use are gone.
static void finishDragImageGenerationAtExit()
{
    OperationQueue *queue = ZMMainWindowController::dragImageGenerationQueue();
    queue->cancelAllOperations();
    queue->waitUntilAllOperationsAreFinished();
}

OperationQueue *ZMMainWindowController::dragImageGenerationQueue()
{
    static OperationQueue *queue = [] {
        auto *q = new OperationQueue;
        q->setName(QStringLiteral("Drag Image Generation"));
        q->setMaxConcurrentOperationCount(16);
        qAddPostRoutine(finishDragImageGenerationAtExit);
        return q;
    }();
    return queue;
}

void ZMMainWindowController::cacheDragImageForImage(Image *image) { _dragImageForImage(image, DragImageSize, false); }

int ZMMainWindowController::pendingDragImageCount() const { return m_dragImages ? m_dragImages->pending.count() : 0; }

QImage ZMMainWindowController::_dragImageForImage(Image *image, int size, bool force)
{
    if (!image)
        return {};
    if (!m_dragImages)
        m_dragImages = std::make_shared<DragImages>();
    const QString key = cacheKey(image);
    QImage cached;
    if (m_dragImages->cached(key, &cached))
        return cached;
    if (m_dragImages->pending.objectForKey(key))
        return {};
    const RenderPaths paths = renderPaths(image, 1);
    if (force) {
        const QImage rendered = render(paths, size);
        if (!rendered.isNull())
            m_dragImages->insert(key, rendered);
        return rendered;
    }
    std::shared_ptr<DragImages> images = m_dragImages;
    auto operation = Operation::blockOperation([images, key, paths, size] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        const QImage rendered = render(paths, size);
        if (!rendered.isNull())
            images->insert(key, rendered);
        images->pending.removeObjectForKey(key);
    });
    m_dragImages->pending.setObject(operation, key);
    dragImageGenerationQueue()->addOperation(operation);
    return {};
}

QImage ZMMainWindowController::dragImageForImage(Image *image, bool force)
{
    const QImage prepared = _dragImageForImage(image, DragImageSize, force);
    if (!prepared.isNull() || !image)
        return prepared;
    // Not ready: rendered now without caching, so the drag never waits.
    return render(renderPaths(image, 2), DragImageSize);
}
