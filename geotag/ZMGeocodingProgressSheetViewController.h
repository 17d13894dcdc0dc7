#pragma once
// The shared run of the geotagging progress sheets: one operation per photo on the sheet's queue
// ("Geocoding photo %@"), each handing its photo to the main thread, which does the photos' steps
// in order, as many as fit in a short slice per event-loop turn, and counts them on the progress
// bar (repaints coalesced); an optional last step once every photo's step has run; and the
// "Wrapping up" operation that makes the bar indeterminate and ends the sheet with OK. The
// operations stay a bounded number of photos ahead of the main thread. Prepared operations (a
// lookup each) can run the same way, each finished one handing itself to the main thread. A stop
// (Cancel) skips the steps not yet run and ends the sheet through the base.

#include "platform/Error.h"
#include "ui/ZMSheetProgressViewController.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>

class Image;
class ManagedObjectContext;
class Operation;

class ZMGeocodingProgressSheetViewController : public ZMSheetProgressViewController
{
    Q_OBJECT
public:
    explicit ZMGeocodingProgressSheetViewController(QWidget *parent = nullptr);
    ~ZMGeocodingProgressSheetViewController() override;

protected:
    // The project's object context of the sheet, or nullptr.
    ManagedObjectContext *projectContext() const;

    // Runs on the main thread with the photo (still in the project) of one operation.
    using PhotoStep = std::function<void(Image *photo)>;
    // Queues the run over `photos` (each gets an operation; the caller leaves out those that
    // should get none) and sets the bar to 0 of `progressMaximum`.
    void queuePhotoSteps(const QList<Image *> &photos, int progressMaximum, PhotoStep step,
                         std::function<void()> finalStep = {});

    // Runs on the main thread with a finished (not cancelled) operation of
    // queueSteppedOperations; returns how many items it counts on the bar.
    using OperationStep = std::function<int(Operation *operation)>;
    // Queues prepared operations (their completion blocks are taken for this) a window at a time,
    // each handing itself to the main thread once finished, which runs `step` with it in the
    // same short slices as the photos' steps; then "Wrapping up". The bar goes from 0 to
    // `progressMaximum`.
    void queueSteppedOperations(const QList<std::shared_ptr<Operation>> &operations, int progressMaximum,
                                OperationStep step);
    // Queues prepared operations, then "Wrapping up" after all of them; the bar goes from 0 to
    // `progressMaximum` as the operations call advanceProgress.
    void queueOperations(const QList<std::shared_ptr<Operation>> &operations, int progressMaximum);
    // Counts `count` items done; the bar follows on the main thread, coalesced. Any thread.
    void advanceProgress(int count = 1);

    // Shows `error` in an alert on the project window and ends the sheet with OK.
    void endWithAlert(const Error &error);

    // Ends the sheet with OK (once; not after a stop).
    void finishProcessing() override;
    // Run by the last operation.
    void wrapUp();
    // A queue that runs one operation at a time.
    static OperationQueue *createSerialQueue();

private:
    struct PhotoStepRun;
    // Runs on the main thread: the steps of the photos handed over so far, for one slice.
    static void performPhotoSteps(const std::shared_ptr<PhotoStepRun> &run);
    // Any thread, once per operation of the run: hands `work` (none: nothing to do) to the main
    // thread, after waiting while it is far behind.
    static void handOver(const std::shared_ptr<PhotoStepRun> &run, const std::function<bool()> &given,
                         std::function<int()> work);
    static bool cancelledOrGone(const std::shared_ptr<std::weak_ptr<Operation>> &handle);
    // A run replacing the one before (stopped).
    std::shared_ptr<PhotoStepRun> newRun();
    // Queues the run's operations, its final step and "Wrapping up".
    void queueRun(const std::shared_ptr<PhotoStepRun> &run, int progressMaximum, std::function<void()> finalStep);
    // Main thread: queues photo operations up to a window ahead of the hand-over, and the final
    // operations once all are queued.
    static void feedPhotoOperations(const std::shared_ptr<PhotoStepRun> &run);
    void startProgress(int progressMaximum);
    // Queues the operations and "Wrapping up" after all of them.
    void queueWithWrapUp(const QList<std::shared_ptr<Operation>> &operations);

    std::shared_ptr<PhotoStepRun> m_photoStepRun;
    std::atomic<int> m_done = 0;
    std::atomic<bool> m_progressUpdatePending = false;
    bool m_finished = false;
};
