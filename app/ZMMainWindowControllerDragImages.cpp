// The project window's drag images: a cache of 200 per window, filled ahead of drags on the
// process-wide queue "Drag Image Generation". What a rendering needs of a photo (its paths) is read
// on the main thread; the queue only reads files.
//
// A rendering never takes an ExifTool process: the photo list asks for every row it shows, and
// renderings of camera raw files through the shared ExifTool pool would take all of its processes
// and stall the reads of the inspector and the imports behind them. Files are decoded by the image
// reader at the drag image's size (a video gives its still frame, a raw file the image reader
// cannot decode its EXIF thumbnail); a file that gives no picture at all shows the desktop's file
// icon.
//
// The requests waiting for the queue are bounded: a list scrolled through quickly asks for far
// more rows than anyone will drag, so beyond MaxWaitingRenderings the oldest waiting request (a
// row scrolled away by now) is dropped. It is asked for again when its row is shown again.

#include "app/ZMMainWindowController.h"

#include "model/Image.h"
#include "model/ZMStoredPath.h"
#include "photos/ZMImagesCollectionViewThumbnailGenerator.h"
#include "platform/OperationQueue.h"
#include "util/VKThreadSafeMapTable.h"

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <deque>

namespace {

// Requests waiting for the queue beyond those it runs; with the 16 running they stay below the
// cache's 200, so a screenful of prepared rows is not pushed out by its own renderings.
constexpr int MaxWaitingRenderings = 128;

struct RenderPaths
{
    QString previewImagePath; // previewImagePath with the given mode
    QString fallbackPath;     // the preview file, else the master file
};

RenderPaths renderPaths(const Image *image, int mode)
{
    RenderPaths paths;
    paths.previewImagePath = image->previewImagePath(mode);
    const QString preview = ZMStoredPath::previewFilePath(image);
    paths.fallbackPath = preview.isEmpty() ? ZMStoredPath::masterFilePath(image) : preview;
    return paths;
}

// Any thread. Null only when there is no file to show.
QImage render(const RenderPaths &paths, int size, const QImage &placeholder)
{
    const QString path = paths.previewImagePath.isEmpty() ? paths.fallbackPath : paths.previewImagePath;
    if (path.isEmpty())
        return {};
    const QImage image = ZMImagesCollectionViewThumbnailGenerator::withoutExifTool(path, size);
    if (!image.isNull())
        return image;
    return QFileInfo(path).isFile() ? placeholder : QImage();
}

QString cacheKey(const Image *image)
{
    return QStringLiteral("%1 %2").arg(image->objectID().uriString(), QString::number(image->previewImageVersion()));
}

} // namespace

struct ZMMainWindowController::DragImages
{
    mutable QMutex mutex;
    QCache<QString, QImage> cache{200};
    // Cache key -> the rendering queued or running for it.
    VKThreadSafeMapTable<QString, std::shared_ptr<Operation>> pending{VKPointerOptions::Strong, VKPointerOptions::Weak};
    // The keys of the renderings that have not started yet, oldest first (guarded by `mutex`).
    std::deque<std::pair<QString, std::weak_ptr<Operation>>> waiting;
    // Made on the main thread (icons are GUI objects); the renderings only copy it.
    const QImage placeholder = ZMMainWindowController::dragImagePlaceholder();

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
    // Registers a queued rendering; drops the oldest waiting ones beyond the bound.
    void enqueue(const QString &key, const std::shared_ptr<Operation> &operation)
    {
        std::vector<std::pair<QString, std::weak_ptr<Operation>>> dropped;
        {
            QMutexLocker lock(&mutex);
            pending.setObject(operation, key);
            waiting.emplace_back(key, operation);
            while (waiting.size() > size_t(MaxWaitingRenderings)) {
                dropped.push_back(std::move(waiting.front()));
                waiting.pop_front();
                pending.removeObjectForKey(dropped.back().first);
            }
        }
        for (const auto &[droppedKey, droppedOperation] : dropped)
            if (const std::shared_ptr<Operation> operation = droppedOperation.lock())
                operation->cancel();
    }
    // Called by a rendering as it starts: false when it was dropped meanwhile.
    bool begin(const QString &key)
    {
        QMutexLocker lock(&mutex);
        const auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto &entry) { return entry.first == key; });
        if (it == waiting.end())
            return false;
        waiting.erase(it);
        return true;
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

int ZMMainWindowController::maxWaitingDragImageCount() { return MaxWaitingRenderings; }

QImage ZMMainWindowController::_dragImageForImage(Image *image, int size, bool force)
{
    if (!image)
        return {};
    if (!m_dragImages)
        m_dragImages = std::make_shared<DragImages>();
    QString key = cacheKey(image);
    QImage cached;
    if (m_dragImages->cached(key, &cached))
        return cached;
    if (m_dragImages->pending.objectForKey(key))
        return {};
    const RenderPaths paths = renderPaths(image, 1);
    // Resolving the preview path for the first time gives the photo a new preview version: the
    // rendering belongs under the key of that version.
    if (const QString resolvedKey = cacheKey(image); resolvedKey != key) {
        key = resolvedKey;
        if (m_dragImages->cached(key, &cached))
            return cached;
        if (m_dragImages->pending.objectForKey(key))
            return {};
    }
    if (force) {
        const QImage rendered = render(paths, size, m_dragImages->placeholder);
        if (!rendered.isNull())
            m_dragImages->insert(key, rendered);
        return rendered;
    }
    std::shared_ptr<DragImages> images = m_dragImages;
    auto operation = Operation::blockOperation([images, key, paths, size] {
        if (!images->begin(key))
            return; // dropped while it waited
        QThread::currentThread()->setPriority(QThread::LowPriority);
        const QImage rendered = render(paths, size, images->placeholder);
        if (!rendered.isNull())
            images->insert(key, rendered);
        images->pending.removeObjectForKey(key);
    });
    m_dragImages->enqueue(key, operation);
    dragImageGenerationQueue()->addOperation(operation);
    return {};
}

QImage ZMMainWindowController::dragImageForImage(Image *image, bool force)
{
    const QImage prepared = _dragImageForImage(image, DragImageSize, force);
    if (!prepared.isNull() || !image)
        return prepared;
    // Not ready: rendered now without caching, so the drag never waits.
    if (!m_dragImages)
        m_dragImages = std::make_shared<DragImages>();
    return render(renderPaths(image, 2), DragImageSize, m_dragImages->placeholder);
}
