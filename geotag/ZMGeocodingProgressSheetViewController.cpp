#include "geotag/ZMGeocodingProgressSheetViewController.h"

#include "model/Image.h"
#include "platform/OperationQueue.h"
#include "platform/store/ManagedObjectContext.h"
#include "shell/ZMErrorAlert.h"
#include "shell/ZMNavigationSheetController.h"
#include "util/VKBlockPerform.h"

#include <QPointer>

#include <memory>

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

void ZMGeocodingProgressSheetViewController::queuePhotoSteps(const QList<Image *> &photos, int progressMaximum,
                                                             PhotoStep step, std::function<void()> finalStep)
{
    QPointer<ZMGeocodingProgressSheetViewController> self(this);
    QPointer<ManagedObjectContext> context(projectContext());
    auto sharedStep = std::make_shared<PhotoStep>(std::move(step));
    QList<std::shared_ptr<Operation>> operations;
    for (Image *image : photos) {
        const ManagedObjectID id = image->objectID();
        auto operation = Operation::blockOperation([self, context, id, sharedStep] {
            if (!self || self->isCancelled())
                return;
            performOnMainThreadWait(true, [&] {
                // A photo deleted meanwhile is left out.
                auto *photo = context ? dynamic_cast<Image *>(context->objectRegisteredForID(id)) : nullptr;
                if (photo && !photo->isDeleted() && self && !self->isCancelled())
                    (*sharedStep)(photo);
            });
            if (self)
                self->advanceProgress();
        });
        operation->setName(tr("Geocoding photo %1").arg(image->name()));
        operations.append(operation);
    }
    if (finalStep) {
        auto operation = Operation::blockOperation([self, finalStep] {
            if (!self || self->isCancelled())
                return;
            performOnMainThreadWait(true, [&] {
                if (self && !self->isCancelled())
                    finalStep();
            });
        });
        for (const std::shared_ptr<Operation> &photoOperation : std::as_const(operations))
            operation->addDependency(photoOperation);
        operations.append(operation);
    }
    queueOperations(operations, progressMaximum);
}

void ZMGeocodingProgressSheetViewController::queueOperations(const QList<std::shared_ptr<Operation>> &operations,
                                                             int progressMaximum)
{
    m_done = 0;
    progressBar()->setRange(0, progressMaximum);
    progressBar()->setValue(0);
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
