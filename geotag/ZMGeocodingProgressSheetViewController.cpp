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
#include <QThread>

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
    std::mutex mutex;
    // The main-thread work handed over, each returning how many items it counts on the bar.
    std::deque<std::function<int()>> pending; // guarded by mutex
    bool slicePosted = false;            // guarded by mutex
    bool stepping = false;               // guarded by mutex: a slice is running
    qsizetype handedOver = 0;            // guarded by mutex: operations past their hand-over
    std::atomic<bool> stopped = false;   // the sheet stopped or went away: no more steps
    // Main thread: how many photo operations the run has, the maker of each (by index, once,
    // as it joins the sheet's queue: neither making them nor holding them on costs the main
    // thread a long turn), how many of them are in the queue, and the operation of the final
    // step, queued after the last of them.
    QPointer<OperationQueue> queue;
    size_t total = 0;
    std::function<std::shared_ptr<Operation>(size_t index)> makeOperation;
    size_t queued = 0;
    std::shared_ptr<Operation> settle;

    // How many photos the operations may run ahead of the main thread.
    static constexpr size_t kMaximumBacklog = 2000;
    // How many photo operations wait in the queue at most (a stop goes through all of them).
    static constexpr size_t kQueueWindow = 4000;
    // How many operations join the queue in one turn of the event loop at most.
    static constexpr size_t kFeedSlice = 500;
    // How many of the first operations (one thread each) join in one turn.
    static constexpr size_t kStartSlice = 4;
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
        makeOperation = nullptr;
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
    int counted = 0;
    bool more = false;
    for (;;) {
        std::function<int()> work;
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
            work = std::move(run->pending.front());
            run->pending.pop_front();
            run->stepping = true;
        }
        counted += work();
        ++done;
        std::lock_guard locker(run->mutex);
        run->stepping = false;
    }
    if (counted > 0 && run->sheet && !run->halted())
        run->sheet->advanceProgress(counted);
    feedPhotoOperations(run);
    if (more)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [run] { performPhotoSteps(run); }, Qt::QueuedConnection);
    MainThread::wake();
}

void ZMGeocodingProgressSheetViewController::feedPhotoOperations(const std::shared_ptr<PhotoStepRun> &run)
{
    if (run->halted() || !run->queue || !run->sheet) {
        run->makeOperation = nullptr;
        run->settle.reset();
        return;
    }
    qsizetype handedOver = 0;
    {
        std::lock_guard locker(run->mutex);
        handedOver = run->handedOver;
    }
    const size_t total = run->total;
    const auto roomLeft = [&] { return run->queued < total && run->queued - size_t(handedOver) < PhotoStepRun::kQueueWindow; };
    // A part of the window per turn of the event loop; the rest in the next turns. The first
    // operations start the queue's threads, a few per turn.
    int width = run->queue->maxConcurrentOperationCount();
    if (width <= 0)
        width = QThread::idealThreadCount();
    const size_t slice = run->queued < size_t(width) ? PhotoStepRun::kStartSlice : PhotoStepRun::kFeedSlice;
    for (size_t added = 0; roomLeft() && added < slice; ++added)
        run->queue->addOperation(run->makeOperation(run->queued++));
    if (roomLeft()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [run] { feedPhotoOperations(run); },
                                  Qt::QueuedConnection);
        return;
    }
    if (run->queued == total && run->settle) {
        run->makeOperation = nullptr;
        run->queued = 0;
        run->sheet->queueWithWrapUp({std::exchange(run->settle, nullptr)});
    }
}

void ZMGeocodingProgressSheetViewController::handOver(const std::shared_ptr<PhotoStepRun> &run,
                                                      const std::function<bool()> &given, std::function<int()> work)
{
    // Only a worker waits: the main thread is the one that takes the work (an operation finished
    // there, by an answer it delivered, hands over at once), so it would wait for itself.
    if (!MainThread::isCurrent())
        MainThread::waitUntil([&] {
            return run->halted() || given() || run->backlog() < PhotoStepRun::kMaximumBacklog;
        });
    bool post = false;
    {
        std::lock_guard locker(run->mutex);
        ++run->handedOver;
        if (!work || run->halted() || given())
            return;
        run->pending.push_back(std::move(work));
        post = !run->slicePosted && !run->stepping;
        run->slicePosted = run->slicePosted || post;
    }
    if (post)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [run] { performPhotoSteps(run); },
                                  Qt::QueuedConnection);
}

std::shared_ptr<ZMGeocodingProgressSheetViewController::PhotoStepRun> ZMGeocodingProgressSheetViewController::newRun()
{
    if (m_photoStepRun)
        m_photoStepRun->stop();
    auto run = std::make_shared<PhotoStepRun>();
    run->sheet = this;
    run->context = projectContext();
    m_photoStepRun = run;
    return run;
}

void ZMGeocodingProgressSheetViewController::queueRun(const std::shared_ptr<PhotoStepRun> &run, int progressMaximum,
                                                      std::function<void()> finalStep)
{
    // After every operation's hand-over and step, before "Wrapping up": the final step, on the
    // main thread. It counts the hand-overs rather than depending on each operation (cheap for
    // many).
    const qsizetype total = qsizetype(run->total);
    auto handle = std::make_shared<std::weak_ptr<Operation>>();
    auto settle = Operation::blockOperation([run, total, handle, finalStep = std::move(finalStep)] {
        const auto given = [&] { return cancelledOrGone(handle); };
        MainThread::waitUntil([&] { return run->halted() || given() || run->settledAfter(total); });
        if (!finalStep || run->halted() || given())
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
    // The operations join the queue a window at a time, as the main thread takes their work.
    feedPhotoOperations(run);
}

bool ZMGeocodingProgressSheetViewController::cancelledOrGone(const std::shared_ptr<std::weak_ptr<Operation>> &handle)
{
    // An operation also gives up when it is cancelled by itself (a page ending its operations
    // before it goes), as nothing would take its work any more.
    const std::shared_ptr<Operation> operation = handle->lock();
    return !operation || operation->isCancelled();
}

void ZMGeocodingProgressSheetViewController::queuePhotoSteps(const QList<Image *> &photos, int progressMaximum,
                                                             PhotoStep step, std::function<void()> finalStep)
{
    auto run = newRun();
    auto shared = std::make_shared<PhotoStep>(std::move(step));
    // The photos as they are now; each operation is made as it joins the queue.
    struct Queued
    {
        ManagedObjectID id;
        QString name;
    };
    std::vector<Queued> queued;
    queued.reserve(size_t(photos.size()));
    for (Image *image : photos)
        queued.push_back({image->objectID(), image->name()});
    run->total = queued.size();
    std::weak_ptr<PhotoStepRun> weakRun = run; // the maker belongs to the run
    run->makeOperation = [weakRun, shared, queued = std::move(queued)](size_t index) {
        const std::shared_ptr<PhotoStepRun> run = weakRun.lock();
        const ManagedObjectID id = queued.at(index).id;
        auto handle = std::make_shared<std::weak_ptr<Operation>>();
        auto operation = Operation::blockOperation([run, id, handle, shared] {
            handOver(run, [&] { return cancelledOrGone(handle); }, [context = run->context, id, shared] {
                // A photo deleted meanwhile is left out.
                auto *photo = context ? dynamic_cast<Image *>(context->objectRegisteredForID(id)) : nullptr;
                if (photo && !photo->isDeleted())
                    (*shared)(photo);
                return 1;
            });
        });
        *handle = operation;
        operation->setName(tr("Geocoding photo %1").arg(queued.at(index).name));
        return operation;
    };
    queueRun(run, progressMaximum, std::move(finalStep));
}

void ZMGeocodingProgressSheetViewController::queueSteppedOperations(const QList<std::shared_ptr<Operation>> &operations,
                                                                    int progressMaximum, OperationStep step)
{
    auto run = newRun();
    auto shared = std::make_shared<OperationStep>(std::move(step));
    run->total = size_t(operations.size());
    std::weak_ptr<PhotoStepRun> weakRun = run; // the maker belongs to the run
    // Each operation gets its completion as it joins the queue, and the run lets go of it then:
    // a finished one goes with its step, not all together at the end.
    run->makeOperation = [weakRun, shared, prepared = std::vector<std::shared_ptr<Operation>>(
                                               operations.cbegin(), operations.cend())](size_t index) mutable {
        const std::shared_ptr<PhotoStepRun> run = weakRun.lock();
        std::shared_ptr<Operation> operation = std::exchange(prepared.at(index), nullptr);
        auto handle = std::make_shared<std::weak_ptr<Operation>>(operation);
        // Runs on the thread that finishes the operation, once, cancelled or not.
        operation->setCompletionBlock([run, handle, shared] {
            const std::shared_ptr<Operation> finished = handle->lock();
            std::function<int()> work;
            if (finished && !finished->isCancelled())
                work = [finished, shared] { return (*shared)(finished.get()); };
            handOver(run, [&] { return cancelledOrGone(handle); }, std::move(work));
        });
        return operation;
    };
    queueRun(run, progressMaximum, {});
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
