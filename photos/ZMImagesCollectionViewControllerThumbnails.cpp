// The photo grid's thumbnails: loading, the cache, prefetching and cancelling.

#include "model/Image.h"
#include "photos/ZMImagesCollectionView.h"
#include "photos/ZMImagesCollectionViewController.h"
#include "photos/ZMImagesCollectionViewItem.h"
#include "photos/ZMImagesCollectionViewThumbnailBlockOperation.h"
#include "platform/MainThread.h"
#include "platform/store/ArrayController.h"
#include "util/VKBlockPerform.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Draws a bundled SVG into a transparent 128 x 128 picture whose device pixel ratio stays 1. A
// name that loads no drawing leaves the picture fully transparent instead of null.
QImage bundleImage(const QString &name)
{
    QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(name));
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

// ---- The operation ------------------------------------------------------------------------------

ZMImagesCollectionViewThumbnailBlockOperation::ZMImagesCollectionViewThumbnailBlockOperation(
    ZMImagesCollectionViewController *controller, Image *image, quint64 dimension)
    : m_controller(controller), m_image(image), m_dimension(dimension)
{
}

// Runs on a queue worker in three steps: it asks the main thread for the path and waits, makes the
// picture here, then posts the result back without waiting. An early return delivers nothing, so
// whoever cancels an operation also has to take care of its record in m_operationsByImages.
void ZMImagesCollectionViewThumbnailBlockOperation::main()
{
    if (isCancelled())
        return;
    // The photo is read on the main thread only; it may be gone by now.
    QString path;
    // Set on the main thread when the controller or the photo no longer exists. It is kept apart
    // from an empty path, which still leads to a delivery, with a null picture.
    bool gone = false;
    // The lambda writes to this function's locals by reference, which holds only because the call
    // waits for it to finish.
    MainThread::run([this, &path, &gone] {
        if (!m_controller) {
            gone = true;
            return;
        }
        path = m_controller->previewPathForOperation(m_image, &gone);
    }, true);
    if (gone || isCancelled())
        return;
    // The posted lambda holds this pointer, so the operation outlives its time in the queue until
    // the main thread has used its key and completion.
    auto self = std::static_pointer_cast<ZMImagesCollectionViewThumbnailBlockOperation>(shared_from_this());
    ZMImagesCollectionViewThumbnailGenerator::Result result;
    if (!path.isEmpty()) {
        // Points become device pixels, rounded up so that the picture is never a fraction too
        // small: 75 points at a scale of 1.25 are 93.75, so 94 pixels are made.
        const int pixels = int(std::ceil(double(m_dimension) * scale));
        // The generator gets a cancel check to poll, so a long decode can stop half-way. The flag
        // is read once more afterwards, because a picture finished in spite of a cancel must not
        // be delivered.
        result = generator(path, pixels, [this] { return isCancelled(); });
        if (result.outcome == ZMImagesCollectionViewThumbnailGenerator::Cancelled || isCancelled())
            return;
    } else {
        // No preview path: no picture, and nothing cached.
        result.outcome = ZMImagesCollectionViewThumbnailGenerator::Thumbnail;
    }
    // The controller is tested again inside the lambda, since it can be destroyed between the
    // posting and the run.
    MainThread::run([self, result] {
        if (self->m_controller)
            self->m_controller->deliverThumbnail(self, result);
    }, false);
}

// ---- Loading ------------------------------------------------------------------------------------

QString ZMImagesCollectionViewController::previewPathForOperation(Image *image, bool *gone) const
{
    // While tearing down, the pane above is already half destroyed: not even asked.
    if (m_tearingDown) {
        *gone = true;
        return {};
    }
    ArrayController *controller = localImagesArrayController();
    // The photo is dereferenced only after the array controller has been found to list it still; a
    // photo removed while its operation was queued ends here.
    if (!controller || controller->indexOf(image) < 0) {
        *gone = true;
        return {};
    }
    return image->previewImagePath(1);
}

quint64 ZMImagesCollectionViewController::itemDimension() const
{
    // The conversion drops any fraction, so cache keys and the dimensions of operations compare as
    // whole numbers.
    return quint64(m_layout.thumbnailDimension());
}

QString ZMImagesCollectionViewController::cacheKey(quint64 dimension, const Image *image)
{
    // Size and preview version are part of the key, so after a zoom or a new preview the old entry
    // is simply no longer found and ages out of the cache. The three-argument arg() fills all
    // places in one pass, so percent signs in the URI are not taken for placeholders.
    return QStringLiteral("%1 %2 %3")
        .arg(QString::number(dimension), image->objectID().uriRepresentation().toString(),
             QString::number(image->previewImageVersion()));
}

double ZMImagesCollectionViewController::backingScaleFactor() const
{
    // Each link can be null: the view before it is in a window, and windowHandle() until the
    // native window exists. The primary screen then stands in, and 1 when there is no screen.
    if (m_view && m_view->window() && m_view->window()->windowHandle() && m_view->window()->windowHandle()->screen())
        return m_view->window()->windowHandle()->screen()->devicePixelRatio();
    if (QScreen *screen = QGuiApplication::primaryScreen())
        return screen->devicePixelRatio();
    return 1;
}

void ZMImagesCollectionViewController::setThumbnailGenerator(ThumbnailGenerator generator)
{
    // Affects later requests only, since each operation gets its own copy of the generator when it
    // is made.
    m_generator = std::move(generator);
}

int ZMImagesCollectionViewController::thumbnailOperationCount() const
{
    return m_thumbnailOperationQueue ? m_thumbnailOperationQueue->operationCount() : 0;
}

// Answers from the cache within the call, or records and queues a new operation. Earlier
// prefetches of the photo are cancelled in either case, even when the new request is itself a
// prefetch. Earlier loads for items are left running, so after a zoom a photo can have two
// operations with different dimensions.
void ZMImagesCollectionViewController::loadThumbnailForImage(Image *image, bool isPrefetch, ThumbnailCompletion completion)
{
    if (!image)
        return;
    if (!m_thumbnailOperationQueue) {
        m_thumbnailOperationQueue = std::make_unique<OperationQueue>();
        m_thumbnailOperationQueue->setName(QStringLiteral("ZMImagesCollectionViewThumbnails"));
        m_thumbnailOperationQueue->setMaxConcurrentOperationCount(ThumbnailQueueWidth);
    }
    // A newer request replaces the photo's prefetches.
    auto recorded = m_operationsByImages.find(image);
    if (recorded != m_operationsByImages.end()) {
        for (auto it = recorded->begin(); it != recorded->end();) {
            const auto operation = it->lock();
            // An expired weak pointer means the operation is gone without having been forgotten;
            // such leftovers are swept out here.
            if (!operation || operation->isPrefetch()) {
                if (operation)
                    operation->cancel();
                it = recorded->erase(it);
            } else {
                ++it;
            }
        }
        // An emptied list is removed with its key, because updatePrefetchBand takes the mere
        // presence of a photo in the hash as work under way.
        if (recorded->isEmpty())
            m_operationsByImages.erase(recorded);
    }
    const quint64 d = itemDimension();
    const QString key = cacheKey(d, image);
    const QImage cached = cachedThumbnail(key);
    if (!cached.isNull()) {
        if (completion)
            completion(cached, d);
        return;
    }
    auto operation = std::make_shared<ZMImagesCollectionViewThumbnailBlockOperation>(this, image, d);
    // Key and scale are fixed at request time on the main thread. If the zoom or the preview
    // version changes while the worker is busy, the result is still filed under the size and
    // version it was asked for.
    operation->key = key;
    operation->scale = backingScaleFactor();
    operation->generator = m_generator;
    operation->completion = std::move(completion);
    operation->setIsPrefetch(isPrefetch);
    // Recorded before it is queued, so the record is there by the time an answer can come back.
    // The hash holds weak pointers only and keeps no operation alive.
    m_operationsByImages[image].append(operation);
    emit thumbnailRequested(image, isPrefetch);
    m_thumbnailOperationQueue->addOperation(operation);
}

void ZMImagesCollectionViewController::loadThumbnailForItem(const std::shared_ptr<ZMImagesCollectionViewItem> &item)
{
    Image *image = item ? item->representedObject() : nullptr;
    if (!image)
        return;
    // A weak pointer, so a pending thumbnail does not keep an item alive that has scrolled off the
    // screen.
    std::weak_ptr<ZMImagesCollectionViewItem> weak = item;
    // Shared with the completion, which may run after this call has returned.
    const auto synchronous = std::make_shared<bool>(true);
    // The photo is compared as well, since an item may have been given another one while the
    // thumbnail was being made. For a cached picture the completion runs inside this call, the
    // flag is still true and no redraw is asked for.
    loadThumbnailForImage(image, false, [this, weak, image, synchronous](const QImage &thumbnail, quint64 dimension) {
        const auto item = weak.lock();
        if (!item || item->representedObject() != image)
            return;
        // Marked as loaded even when the thumbnail is null, the answer for a photo without a
        // preview path.
        item->setImageLoaded(true);
        item->setThumbnailSize(dimension);
        if (thumbnail.isNull())
            qDebug() << "NIL thumbnail";
        else
            item->setImage(thumbnail);
        // An answer that comes later redraws the item.
        if (!*synchronous && m_view && m_view->model())
            m_view->update(m_view->model()->index(item->indexPath(), 0));
    });
    *synchronous = false;
}

void ZMImagesCollectionViewController::deliverThumbnail(
    const std::shared_ptr<ZMImagesCollectionViewThumbnailBlockOperation> &operation,
    const ZMImagesCollectionViewThumbnailGenerator::Result &result)
{
    // Forgotten before the completion runs, so a completion that asks for the same photo again
    // does not meet this finished operation.
    forgetOperation(operation.get());
    if (operation->isCancelled())
        return;
    const quint64 d = operation->dimension();
    ThumbnailCompletion completion = operation->completion;
    // This outcome with a null image stands for a photo without a preview path: the completion
    // hears of it, but nothing is stored, since cachedThumbnail uses a null image to mean a miss.
    if (result.outcome == ZMImagesCollectionViewThumbnailGenerator::Thumbnail) {
        if (!result.image.isNull())
            storeThumbnail(operation->key, result.image);
        if (completion)
            completion(result.image, d);
        return;
    }
    // Neither cached nor kept: the next load of the photo tries again.
    removeThumbnail(operation->key);
    if (completion)
        completion(result.outcome == ZMImagesCollectionViewThumbnailGenerator::Broken ? brokenPreviewImage() : missingPreviewImage(), d);
}

void ZMImagesCollectionViewController::forgetOperation(ZMImagesCollectionViewThumbnailBlockOperation *operation)
{
    auto recorded = m_operationsByImages.find(operation->image());
    if (recorded == m_operationsByImages.end())
        return;
    // Expired records of the same photo go in the same pass. An operation that is no longer
    // recorded is no error; the function then changes nothing for it.
    recorded->removeIf([operation](const std::weak_ptr<ZMImagesCollectionViewThumbnailBlockOperation> &weak) {
        const auto held = weak.lock();
        return !held || held.get() == operation;
    });
    if (recorded->isEmpty())
        m_operationsByImages.erase(recorded);
}

void ZMImagesCollectionViewController::cancelAllThumbnailOperations()
{
    if (m_thumbnailOperationQueue)
        m_thumbnailOperationQueue->cancelAllOperations();
    // The records are dropped at once, without waiting for workers to notice the cancel. An answer
    // that still arrives finds no record, which forgetOperation accepts.
    m_operationsByImages.clear();
}

// ---- Prefetching --------------------------------------------------------------------------------

void ZMImagesCollectionViewController::prefetchItemsAtIndexPaths(const QList<int> &rows)
{
    // There is no completion: the picture goes into the cache only, where the item's own load
    // finds it later. Rows without a photo are passed over.
    for (int row : rows)
        if (Image *image = imageAtIndexPath(row))
            loadThumbnailForImage(image, true, {});
}

void ZMImagesCollectionViewController::cancelPrefetchingForItemsAtIndexPaths(const QList<int> &rows)
{
    if (m_operationsByImages.isEmpty())
        return;
    const auto [first, last] = visibleRows();
    for (int row : rows) {
        // Rows on screen keep their operations, whatever the caller lists, because their pictures
        // are needed now.
        if (row >= first && row <= last)
            continue;
        Image *image = imageAtIndexPath(row);
        // Takes the photo's whole record but cancels just its prefetches; a load made for an item
        // runs on and still delivers. A row without a photo looks up a null key and gets an empty
        // list.
        const auto recorded = m_operationsByImages.take(image);
        for (const auto &weak : recorded)
            if (const auto operation = weak.lock(); operation && operation->isPrefetch())
                operation->cancel();
    }
}

void ZMImagesCollectionViewController::updatePrefetchBand()
{
    const auto [first, last] = visibleRows();
    if (first < 0 || !m_view)
        return;
    ArrayController *controller = localImagesArrayController();
    const int count = int(controller->count());
    const int screen = last - first + 1;
    // The band is one screenful either way, cut at the ends of the list. With rows 40 to 59 shown,
    // screen is 20 and the band is 20 to 79; with 70 photos in all it ends at 69.
    const int bandFirst = std::max(0, first - screen);
    const int bandLast = std::min(count - 1, last + screen);
    // Queued work for photos outside the band (a fling passed them) is cancelled...
    QSet<Image *> keep;
    for (int row = bandFirst; row <= bandLast; ++row)
        if (Image *image = imageAtIndexPath(row))
            keep.insert(image);
    // Collected first and cancelled afterwards, because cancelling takes entries out of the very
    // hash this loop walks.
    QList<int> leaving;
    for (auto it = m_operationsByImages.cbegin(); it != m_operationsByImages.cend(); ++it)
        if (!keep.contains(it.key()))
            leaving.append(int(controller->indexOf(it.key())));
    cancelPrefetchingForItemsAtIndexPaths(leaving);
    // Goes by the queue's operations instead of by rows, so it also reaches waiting work for a
    // photo that is no longer listed and has no row.
    cleanThumbnailOperationQueue(keep);
    // ... and the rows around the screen are fetched ahead, each once.
    if (m_zoomRefreshCall->isPending())
        return;
    // Reached only when no zoom refresh is waiting. Until that has run, pictures fetched ahead
    // could be for a size about to be replaced.
    const quint64 d = itemDimension();
    QList<int> rows;
    for (int row = bandFirst; row <= bandLast; ++row) {
        if (row >= first && row <= last)
            continue;
        Image *image = imageAtIndexPath(row);
        // Looks into the hash directly instead of through cachedThumbnail, so that checking a row
        // does not count as using its picture and upset the eviction order.
        if (image && !m_operationsByImages.contains(image) && !m_cacheEntries.contains(cacheKey(d, image)))
            rows.append(row);
    }
    prefetchItemsAtIndexPaths(rows);
}

// ---- Zoom ---------------------------------------------------------------------------------------

void ZMImagesCollectionViewController::scheduleUpdateThumbnailsForZoomValue()
{
    m_zoomRefreshCall->schedule(0.2);
}

void ZMImagesCollectionViewController::cleanThumbnailOperationQueue()
{
    // With nothing on screen visibleRows gives -1, the loop does not run and the set stays empty,
    // so every waiting thumbnail is cancelled.
    QSet<Image *> visible;
    const auto [first, last] = visibleRows();
    for (int row = first; row >= 0 && row <= last; ++row)
        if (Image *image = imageAtIndexPath(row))
            visible.insert(image);
    cleanThumbnailOperationQueue(visible);
}

void ZMImagesCollectionViewController::cleanThumbnailOperationQueue(const QSet<Image *> &keep)
{
    if (!m_thumbnailOperationQueue)
        return;
    const bool suspended = m_thumbnailOperationQueue->isSuspended();
    // Suspended so that no waiting operation starts between the isExecuting() test and its cancel.
    // The earlier state is put back at the end, in case the queue was already suspended.
    m_thumbnailOperationQueue->setSuspended(true);
    for (const std::shared_ptr<Operation> &operation : m_thumbnailOperationQueue->operations()) {
        auto *thumbnail = dynamic_cast<ZMImagesCollectionViewThumbnailBlockOperation *>(operation.get());
        // Operations already running are left to finish, as their result is still worth caching.
        if (!thumbnail || operation->isExecuting() || keep.contains(thumbnail->image()))
            continue;
        operation->cancel();
        // An operation cancelled before it starts returns from main() at once and never reaches
        // deliverThumbnail, so its record has to be removed here.
        forgetOperation(thumbnail);
    }
    m_thumbnailOperationQueue->setSuspended(suspended);
}

// Brings the items on screen to the current size. Waiting work for other photos goes first, to
// free the workers, and items keep their old picture, drawn scaled, until the new one arrives.
void ZMImagesCollectionViewController::updateThumbnailsForZoomValue()
{
    cleanThumbnailOperationQueue();
    const quint64 d = itemDimension();
    // Photos already on their way at the new size are not asked for again.
    QSet<Image *> pending;
    if (m_thumbnailOperationQueue)
        for (const std::shared_ptr<Operation> &operation : m_thumbnailOperationQueue->operations()) {
            auto *thumbnail = dynamic_cast<ZMImagesCollectionViewThumbnailBlockOperation *>(operation.get());
            // Only the current size counts. After a zoom from 100 to 160 points, a photo still
            // being made at 100 is asked for again at 160.
            if (thumbnail && !operation->isCancelled() && thumbnail->dimension() == d)
                pending.insert(thumbnail->image());
        }
    const auto [first, last] = visibleRows();
    for (int row = first; row >= 0 && row <= last; ++row) {
        // A visible row may have no item yet; itemForRow asks for the thumbnail when it makes one.
        const auto found = m_items.constFind(row);
        if (found == m_items.constEnd() || !(*found)->representedObject())
            continue;
        if (!pending.contains((*found)->representedObject()))
            loadThumbnailForItem(*found);
    }
    if (m_view)
        m_view->viewport()->update();
    m_prefetchCall->schedule(0.1);
}

// ---- The cache ----------------------------------------------------------------------------------

qint64 ZMImagesCollectionViewController::cacheCostForImage(const QImage &image)
{
    const qint64 bytes = image.sizeInBytes();
    if (bytes > 0)
        return bytes;
    // Used when the image reports no bytes: an estimate of 4 bytes a pixel, so 100 x 50 points at
    // a ratio of 2 would cost 200 * 100 * 4 = 80000. A null image has no size and costs 0.
    const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 2;
    const QSizeF size = image.deviceIndependentSize();
    return qint64(std::trunc(size.width() * scale)) * qint64(std::trunc(size.height() * scale)) * 4;
}

QImage ZMImagesCollectionViewController::cachedThumbnail(const QString &key)
{
    // A null image means a miss. On a hit, splice relinks the list node without copying it, so the
    // iterator kept in the entry stays valid.
    auto found = m_cacheEntries.find(key);
    if (found == m_cacheEntries.end())
        return {};
    // Used again: to the end of the line.
    m_cacheUse.splice(m_cacheUse.end(), m_cacheUse, found->use);
    return found->image;
}

void ZMImagesCollectionViewController::storeThumbnail(const QString &key, const QImage &image)
{
    // An older picture under the same key goes first, with its cost and its list node; otherwise
    // its bytes would be counted twice and its node left behind.
    removeThumbnail(key);
    const qint64 cost = cacheCostForImage(image);
    m_cacheUse.push_back(key);
    // The entry remembers its own node in the use list, which lets a later use or removal reach it
    // without a search. List iterators survive changes to other nodes.
    m_cacheEntries.insert(key, CacheEntry{image, cost, std::prev(m_cacheUse.end())});
    m_cacheCost += cost;
    // Whichever limit is passed first evicts. A 300 x 200 picture at 4 bytes a pixel takes 240000
    // bytes, so about 1747 of them fill the byte limit before the count of 2000 is reached. A
    // single picture above the byte limit is evicted again at once.
    while (!m_cacheUse.empty() && (m_cacheCost > ThumbnailCacheCostLimit || m_cacheEntries.size() > ThumbnailCacheCountLimit))
        removeThumbnail(m_cacheUse.front());
}

void ZMImagesCollectionViewController::removeThumbnail(const QString &key)
{
    // The key may be a reference into the use list itself, as in storeThumbnail's loop. It is
    // therefore read only here, before the erase below destroys that node.
    auto found = m_cacheEntries.find(key);
    if (found == m_cacheEntries.end())
        return;
    m_cacheCost -= found->cost;
    m_cacheUse.erase(found->use);
    m_cacheEntries.erase(found);
}

void ZMImagesCollectionViewController::emptyThumbnailCache()
{
    // Entries, use list and cost describe the same pictures and must be emptied together, since
    // the entries hold iterators into the list.
    m_cacheEntries.clear();
    m_cacheUse.clear();
    m_cacheCost = 0;
}

QImage ZMImagesCollectionViewController::missingPreviewImage()
{
    // Rendered on the first call and kept for the life of the process; the copies handed out share
    // its pixels.
    static const QImage image = bundleImage(QStringLiteral("Missing Preview"));
    return image;
}

QImage ZMImagesCollectionViewController::brokenPreviewImage()
{
    static const QImage image = bundleImage(QStringLiteral("Broken Preview"));
    return image;
}

QImage ZMImagesCollectionViewController::placeholderImage()
{
    static const QImage image = bundleImage(QStringLiteral("Preview Placeholder"));
    return image;
}
