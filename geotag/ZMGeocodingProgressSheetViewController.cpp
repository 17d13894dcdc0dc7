#include "geotag/ZMGeocodingProgressSheetViewController.h"

#include "model/Image.h"
#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMErrorAlert.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/VKBlockPerform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

ZMGeocodingProgressSheetViewController::ZMGeocodingProgressSheetViewController(QWidget *parent)
    : ZMSheetProgressViewController(parent)
{
}

ManagedObjectContext *ZMGeocodingProgressSheetViewController::projectContext() const
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    return sheet ? sheet->sheetContext().managedObjectContext.data() : nullptr;
}

OperationQueue *ZMGeocodingProgressSheetViewController::createSerialQueue()
{
    auto *queue = new OperationQueue;
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

// The photos handed from the operations to the main thread, and whether their steps may still run.
struct ZMGeocodingProgressSheetViewController::PhotoStepRun
{
    QPointer<ZMGeocodingProgressSheetViewController> sheet;
    QPointer<ManagedObjectContext> context;
    PhotoStep step;
    std::mutex mutex;
    std::deque<ManagedObjectID> pending; // guarded by mutex
    bool slicePosted = false;            // guarded by mutex
    bool stepping = false;               // guarded by mutex: a slice is running
    qsizetype handedOver = 0;            // guarded by mutex: operations past their hand-over
    std::atomic<bool> stopped = false;   // the sheet stopped or went away: no more steps
    // Main thread: the photo operations, how many of them are in the sheet's queue, and the
    // operation of the final step, queued after the last of them.
    QPointer<OperationQueue> queue;
    std::vector<std::shared_ptr<Operation>> operations;
    size_t queued = 0;
    std::shared_ptr<Operation> settle;

    // How many photos the operations may run ahead of the main thread.
    static constexpr size_t kMaximumBacklog = 2000;
    // How many photo operations wait in the queue at most (a stop goes through all of them).
    static constexpr size_t kQueueWindow = 4000;
    // How long one slice of steps may hold the main thread.
    static constexpr qint64 kSliceNanoseconds = 12'000'000;

    bool halted() const { return stopped.load() || !sheet || sheet->isCancelled(); }
    size_t backlog()
    {
        std::lock_guard locker(mutex);
        return pending.size() + (stepping ? 1 : 0);
    }
    // Every one of `total` photos handed over, and their steps done.
    bool settledAfter(qsizetype total)
    {
        std::lock_guard locker(mutex);
        return handedOver >= total && pending.empty() && !stepping && !slicePosted;
    }
    // Main thread.
    void stop()
    {
        stopped = true;
        {
            std::lock_guard locker(mutex);
            pending.clear();
        }
        // The operations hold the run: let go of those never queued.
        operations.clear();
        settle.reset();
        MainThread::wake();
    }
};

ZMGeocodingProgressSheetViewController::~ZMGeocodingProgressSheetViewController()
{
    // The steps refer to the subclass, which is gone: none runs from here on, and operations
    // waiting for the main thread give up.
    if (m_photoStepRun)
        m_photoStepRun->stop();
}

void ZMGeocodingProgressSheetViewController::performPhotoSteps(const std::shared_ptr<PhotoStepRun> &run)
{
    {
        std::lock_guard locker(run->mutex);
        run->slicePosted = false;
    }
    QElapsedTimer slice;
    slice.start();
    int done = 0;
    bool more = false;
    for (;;) {
        ManagedObjectID id;
        {
            std::lock_guard locker(run->mutex);
            if (run->halted())
                run->pending.clear();
            if (run->pending.empty())
                break;
            if (done > 0 && slice.nsecsElapsed() >= PhotoStepRun::kSliceNanoseconds) {
                // The rest in the next turn of the event loop: repaints and input come first.
                more = run->slicePosted = true;
                break;
            }
            id = run->pending.front();
            run->pending.pop_front();
            run->stepping = true;
        }
        // A photo deleted meanwhile is left out.
        auto *photo = run->context ? dynamic_cast<Image *>(run->context->objectRegisteredForID(id)) : nullptr;
        if (photo && !photo->isDeleted())
            run->step(photo);
        ++done;
        std::lock_guard locker(run->mutex);
        run->stepping = false;
    }
    if (done > 0 && run->sheet && !run->halted())
        run->sheet->advanceProgress(done);
    feedPhotoOperations(run);
    if (more)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [run] { performPhotoSteps(run); }, Qt::QueuedConnection);
    MainThread::wake();
}

void ZMGeocodingProgressSheetViewController::feedPhotoOperations(const std::shared_ptr<PhotoStepRun> &run)
{
    if (run->halted() || !run->queue || !run->sheet) {
        run->operations.clear();
        run->settle.reset();
        return;
    }
    qsizetype handedOver = 0;
    {
        std::lock_guard locker(run->mutex);
        handedOver = run->handedOver;
    }
    const size_t total = run->operations.size();
    while (run->queued < total && run->queued - size_t(handedOver) < PhotoStepRun::kQueueWindow)
        run->queue->addOperation(run->operations.at(run->queued++));
    if (run->queued == total && run->settle) {
        run->operations.clear();
        run->queued = 0;
        run->sheet->queueWithWrapUp({std::exchange(run->settle, nullptr)});
    }
}

void ZMGeocodingProgressSheetViewController::queuePhotoSteps(const QList<Image *> &photos, int progressMaximum,
                                                             PhotoStep step, std::function<void()> finalStep)
{
    if (m_photoStepRun)
        m_photoStepRun->stop();
    auto run = std::make_shared<PhotoStepRun>();
    run->sheet = this;
    run->context = projectContext();
    run->step = std::move(step);
    m_photoStepRun = run;
    // An operation also gives up when it is cancelled by itself (a page ending its operations
    // before it goes), as nothing would take its photo any more.
    using Handle = std::shared_ptr<std::weak_ptr<Operation>>;
    const auto given = [](const Handle &handle) {
        const std::shared_ptr<Operation> operation = handle->lock();
        return !operation || operation->isCancelled();
    };
    const qsizetype total = photos.size();
    std::vector<std::shared_ptr<Operation>> &operations = run->operations;
    operations.reserve(size_t(total));
    for (Image *image : photos) {
        const ManagedObjectID id = image->objectID();
        auto handle = std::make_shared<std::weak_ptr<Operation>>();
        auto operation = Operation::blockOperation([run, id, handle, given] {
            MainThread::waitUntil([&] {
                return run->halted() || given(handle) || run->backlog() < PhotoStepRun::kMaximumBacklog;
            });
            bool post = false;
            {
                std::lock_guard locker(run->mutex);
                ++run->handedOver;
                if (run->halted() || given(handle))
                    return;
                run->pending.push_back(id);
                post = !run->slicePosted && !run->stepping;
                run->slicePosted = run->slicePosted || post;
            }
            if (post)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [run] { performPhotoSteps(run); },
                                          Qt::QueuedConnection);
        });
        *handle = operation;
        operation->setName(tr("Geocoding photo %1").arg(image->name()));
        operations.push_back(operation);
    }
    // After every photo's step, before "Wrapping up": the final step, on the main thread. It
    // counts the photos handed over rather than depending on each operation (cheap for many).
    auto handle = std::make_shared<std::weak_ptr<Operation>>();
    auto settle = Operation::blockOperation([run, total, handle, given, finalStep = std::move(finalStep)] {
        MainThread::waitUntil([&] { return run->halted() || given(handle) || run->settledAfter(total); });
        if (!finalStep || run->halted() || given(handle))
            return;
        performOnMainThreadWait(true, [&] {
            if (!run->halted())
                finalStep();
        });
    });
    *handle = settle;
    run->settle = settle;
    run->queue = operationQueue();
    startProgress(progressMaximum);
    // The photo operations join the queue a window at a time, as the main thread takes photos.
    feedPhotoOperations(run);
}

void ZMGeocodingProgressSheetViewController::queueOperations(const QList<std::shared_ptr<Operation>> &operations,
                                                             int progressMaximum)
{
    startProgress(progressMaximum);
    queueWithWrapUp(operations);
}

void ZMGeocodingProgressSheetViewController::startProgress(int progressMaximum)
{
    m_done = 0;
    progressBar()->setRange(0, progressMaximum);
    progressBar()->setValue(0);
}

void ZMGeocodingProgressSheetViewController::queueWithWrapUp(const QList<std::shared_ptr<Operation>> &operations)
{
    QPointer<ZMGeocodingProgressSheetViewController> self(this);
    std::shared_ptr<Operation> wrapUpOperation = Operation::blockOperation([self] {
        if (self)
            self->wrapUp();
    });
    wrapUpOperation->setName(tr("Wrapping up"));
    OperationQueue *queue = operationQueue();
    for (const std::shared_ptr<Operation> &operation : operations) {
        wrapUpOperation->addDependency(operation);
        queue->addOperation(operation);
    }
    queue->addOperation(wrapUpOperation);
}

void ZMGeocodingProgressSheetViewController::advanceProgress(int count)
{
    m_done += count;
    // One repaint request in flight at a time: a run of fast photos moves the bar once.
    if (m_progressUpdatePending.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_progressUpdatePending = false;
        if (!isCancelled())
            progressBar()->setValue(m_done.load());
    }, Qt::QueuedConnection);
}

void ZMGeocodingProgressSheetViewController::wrapUp()
{
    // Queued after any pending progress update, so the bar shows the final count first.
    QMetaObject::invokeMethod(this, [this] {
        if (isCancelled())
            return;
        progressBar()->setValue(m_done.load());
        progressBar()->setRange(0, 0);
        QMetaObject::invokeMethod(this, [this] {
            performAfterDelay(0, [this] { finishProcessing(); }, this);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void ZMGeocodingProgressSheetViewController::endWithAlert(const Error &error)
{
    ZMNavigationSheetController *sheet = navigationSheetController();
    QWidget *window = sheet ? sheet->sheetContext().window.data() : nullptr;
    presentErrorAlert(error, error.message(), window);
    finishProcessing();
}

void ZMGeocodingProgressSheetViewController::finishProcessing()
{
    ZMSheetProgressViewController::finishProcessing();
    // A stop ends the sheet itself; and the sheet ends once.
    if (isCancelled() || m_finished)
        return;
    m_finished = true;
    dismissSheetWithReturnCode(1);
}
