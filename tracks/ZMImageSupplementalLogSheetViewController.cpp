/*
 * Runs the matching of logs to photos as a small graph of operations behind a progress bar.
 * startProcessing() queues one operation that builds the matcher, one for each photo with a time
 * that depends on it, and a last one that depends on all of them and calls wrapUp(). The matcher
 * lives in a holder shared by the operations and is filled once, before any photo is looked up.
 * Changes to photos and to the bar are passed to the main thread, and the page closes from there
 * unless it was cancelled.
 */
#include "tracks/ZMImageSupplementalLogSheetViewController.h"

#include "model/Image.h"
#include "platform/OperationQueue.h"
#include "tracks/ZMSupplementalLogMatcher.h"
#include "util/Formatter.h"
#include "util/VKBlockPerform.h"

#include <QPointer>
#include <QTimer>

namespace {

// An operation whose work can ask whether it was cancelled.
class CheckedOperation : public Operation
{
public:
    explicit CheckedOperation(std::function<void(const Operation &)> work) : m_work(std::move(work)) {}

protected:
    void main() override { m_work(*this); }

private:
    std::function<void(const Operation &)> m_work;
};

} // namespace

ZMImageSupplementalLogSheetViewController::ZMImageSupplementalLogSheetViewController(QWidget *parent)
    : ZMSheetProgressViewController(parent)
    , m_matcher(std::make_shared<std::unique_ptr<ZMSupplementalLogMatcher>>())
{
}

ZMImageSupplementalLogSheetViewController::~ZMImageSupplementalLogSheetViewController()
{
    // Called in this destructor, while the members and overrides of this class still exist; in the
    // base class's destructor they would be gone.
    finishOperationsBeforeDestruction();
}

void ZMImageSupplementalLogSheetViewController::viewDidLoad()
{
    ZMSheetProgressViewController::viewDidLoad();
    titleField()->setText(zm_localizedString("Applying log data to photos"));
}

void ZMImageSupplementalLogSheetViewController::progressStep()
{
    // Queued, so the bar changes in this object's thread whichever thread calls. The page may go
    // before the event arrives, hence the test of self on delivery.
    QPointer<ZMImageSupplementalLogSheetViewController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->progressBar()->setValue(self->progressBar()->value() + 1);
        },
        Qt::QueuedConnection);
}

void ZMImageSupplementalLogSheetViewController::startProcessing()
{
    // One step for each photo and one for the preparation.
    progressBar()->setRange(0, int(m_images.size()) + 1);
    progressBar()->setValue(0);
    QPointer<ZMImageSupplementalLogSheetViewController> self(this);

    std::shared_ptr<Operation> wrapUp = Operation::blockOperation([self] {
        if (self)
            self->wrapUp();
    });
    wrapUp->setName(zm_localizedString("Wrapping up"));

    // The prepared logs, made once and only read afterwards.
    const auto matcher = m_matcher;
    const QVariantList logs = m_supplementalLogs;
    auto prepare = std::make_shared<CheckedOperation>([matcher, logs, self](const Operation &operation) {
        // When the cancel comes before this, the holder stays empty, which the photo operations
        // test for.
        if (operation.isCancelled())
            return;
        *matcher = std::make_unique<ZMSupplementalLogMatcher>(logs, [&operation] { return operation.isCancelled(); });
        if (operation.isCancelled() || !self)
            return;
        self->progressStep();
    });
    prepare->setName(zm_localizedString("Preparing"));
    // Needed besides the photos' own dependencies: with no dated photo, the wrap-up would
    // otherwise not wait for the preparation.
    wrapUp->addDependency(prepare);

    QList<std::shared_ptr<Operation>> operations{prepare};
    const QSet<QString> keys = m_valueKeys;
    for (Image *image : std::as_const(m_images)) {
        const QDateTime time = image->value(QStringLiteral("timestamp")).toDateTime();
        if (!time.isValid())
            continue;
        Image *photo = image;
        auto apply = std::make_shared<CheckedOperation>([matcher, keys, time, photo, self](const Operation &operation) {
            if (operation.isCancelled() || !*matcher)
                return;
            const QVariantMap values = (*matcher)->valuesForTime(time, keys);
            if (operation.isCancelled())
                return;
            if (!values.isEmpty()) {
                // All values of one photo change together, on the main thread.
                performOnMainThreadWait(true, [&operation, &values, photo] {
                    // The block uses locals by reference, so the call has to wait for it. A cancel
                    // or the photo's removal can come in before the main thread gets here, so both
                    // are tested at this point.
                    if (operation.isCancelled() || !photo->isInContext())
                        return;
                    for (auto it = values.cbegin(); it != values.cend(); ++it)
                        photo->setValue(it.key(), it.value());
                });
            }
            if (operation.isCancelled() || !self)
                return;
            self->progressStep();
        });
        apply->setName(zm_localizedString("Applying log data to photo %@").replace(QLatin1String("%@"), image->name()));
        apply->addDependency(prepare);
        wrapUp->addDependency(apply);
        operations << apply;
    }
    titleField()->setText(
        zm_localizedCountString(m_images.size(), "Applying log data to %1 photo", "Applying log data to %1 photos"));
    operations << wrapUp;
    // All at once: the queue looks for work once they are all in, not after each one (which,
    // with every photo waiting for the preparation, went through all the photos each time).
    OperationQueue *queue = operationQueue();
    // The former state is put back afterwards, so a queue that was already suspended stays so.
    const bool wasSuspended = queue->isSuspended();
    queue->setSuspended(true);
    for (const std::shared_ptr<Operation> &operation : std::as_const(operations))
        queue->addOperation(operation);
    queue->setSuspended(wasSuspended);
}

void ZMImageSupplementalLogSheetViewController::wrapUp()
{
    QPointer<ZMImageSupplementalLogSheetViewController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            // A range of 0 to 0 shows a busy bar. The steps posted by the finished operations came
            // earlier in the event queue, so none of them arrives after this.
            self->progressBar()->setRange(0, 0);
            // One more turn of the event loop lets a waiting Cancel be handled before the page
            // finishes.
            QTimer::singleShot(0, self, [self] {
                if (self && !self->isCancelled())
                    self->finishProcessing();
            });
        },
        Qt::QueuedConnection);
}

void ZMImageSupplementalLogSheetViewController::finishProcessing()
{
    ZMSheetProgressViewController::finishProcessing();
    dismissSheetWithReturnCode(1);
}
