/*
 * Runs a page's work on an operation queue of its own and carries it through to an orderly end. An
 * appear hook leads to beginProcessing, which calls startProcessing from a later turn of the event
 * loop. A stop cancels the queued operations, then queues one last operation that depends on them
 * and dismisses the sheet from the main queue. The atomic m_cancelled links these paths: once it
 * is set, no work begins, no further slice starts and the subtitle keeps its text.
 */
#include "ui/ZMSheetProgressViewController.h"

#include "platform/OperationQueue.h"
#include "ui/ZMConcurrentOperation.h"
#include "ui/ZMNavigationSheetController.h"
#include "util/KSPowerAssertion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

ZMSheetProgressViewController::ZMSheetProgressViewController(QWidget *parent) : ZMSheetViewController(parent) {}

ZMSheetProgressViewController::~ZMSheetProgressViewController()
{
    // Operations may still refer to this page: let them end before it goes.
    finishOperationsBeforeDestruction();
}

void ZMSheetProgressViewController::finishOperationsBeforeDestruction()
{
    // A page that never used its queue has nothing to wait for. The wait blocks the calling
    // thread, so an operation that itself waits for that thread would never let it return.
    if (m_queue) {
        disconnect(m_queue, nullptr, this, nullptr);
        for (const std::shared_ptr<Operation> &operation : m_queue->operations())
            ZMConcurrentOperation::cancelOperation(operation);
        m_queue->waitUntilAllOperationsAreFinished();
    }
}

int ZMSheetProgressViewController::defaultQueueWidth(int processors)
{
    // 2 processors give 8 operations at once, 8 give 16 rather than 32, and a count of 0 still
    // gives 1.
    return std::clamp(4 * processors, 1, 16);
}

OperationQueue *ZMSheetProgressViewController::createOperationQueue()
{
    auto *queue = new OperationQueue;
    queue->setMaxConcurrentOperationCount(defaultQueueWidth(QThread::idealThreadCount()));
    return queue;
}

OperationQueue *ZMSheetProgressViewController::operationQueue()
{
    // Made on first use rather than in the constructor, where a subclass's createOperationQueue
    // would not be reached yet. The page becomes the queue's parent and so owns it.
    if (!m_queue) {
        m_queue = createOperationQueue();
        m_queue->setParent(this);
        m_queue->setName(QString::fromLatin1(metaObject()->className()));
        // The name arrives on the queue's threads; the subtitle is set on the main thread.
        connect(m_queue, &OperationQueue::currentOperationNameChanged, this,
                [this](const QString &name) {
                    // A null name leaves the last subtitle standing, while an empty one clears it.
                    // Names still in the event queue after a stop must not overwrite "Stopping…".
                    if (!name.isNull() && !m_cancelled.load() && m_subTitleField)
                        m_subTitleField->setText(name);
                },
                Qt::QueuedConnection);
    }
    return m_queue;
}

void ZMSheetProgressViewController::loadView()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 14);
    layout->setSpacing(8);
    m_titleField = new QLabel(this);
    QFont titleFont = m_titleField->font();
    titleFont.setBold(true);
    m_titleField->setFont(titleFont);
    layout->addWidget(m_titleField);

    m_subTitleField = new QLabel(this);
    // The ignored width keeps a long operation name from widening the sheet; the minimum height
    // below reserves one line while the text is empty, so the layout does not jump.
    m_subTitleField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subTitleField->setMinimumHeight(m_subTitleField->fontMetrics().height());
    layout->addWidget(m_subTitleField);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    layout->addWidget(m_progressBar);

    auto *bottom = new QHBoxLayout;
    m_detailProgressIndicator = new QProgressBar(this);
    // A range of 0 to 0 shows a busy indicator without a value. viewDidLoad hides it until it is
    // wanted.
    m_detailProgressIndicator->setRange(0, 0);
    m_detailProgressIndicator->setTextVisible(false);
    m_detailProgressIndicator->setMaximumWidth(120);
    bottom->addWidget(m_detailProgressIndicator);
    bottom->addStretch(1);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(m_cancelButton); });
    setEscapeButton(m_cancelButton);
    bottom->addWidget(m_cancelButton);
    layout->addSpacing(6);
    layout->addLayout(bottom);
    setMinimumWidth(460);
}

void ZMSheetProgressViewController::viewDidLoad()
{
    ZMSheetViewController::viewDidLoad();
    m_titleField->clear();
    m_subTitleField->clear();
    m_detailProgressIndicator->hide();
}

void ZMSheetProgressViewController::sheetViewWillAppear(bool animated)
{
    ZMSheetViewController::sheetViewWillAppear(animated);
    // sheetViewDidAppear calls beginProcessing as well; for a page that started here, that second
    // call returns at once.
    if (startsProcessingWhenChosen())
        beginProcessing();
}

void ZMSheetProgressViewController::sheetViewDidAppear(bool animated)
{
    ZMSheetViewController::sheetViewDidAppear(animated);
    beginProcessing();
}

void ZMSheetProgressViewController::beginProcessing()
{
    // Once only: a page whose work began when it was chosen appears later, and a page stopped
    // before it appeared (its sheet cancelled during the push) starts nothing.
    if (m_processingBegun || m_cancelled.load())
        return;
    m_processingBegun = true;
    operationQueue();
    QString name = titleField()->text();
    if (name.isEmpty())
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Without the assertion the work runs anyway.
    m_powerAssertion = KSPowerAssertion::create(QStringLiteral("NoIdleSleepAssertion"), name, nullptr);
    // The work starts only after the appear hook has returned. A stop can arrive before the timer
    // fires, so the flag is tested again; if the page is destroyed first, the timer never calls.
    QTimer::singleShot(0, this, [this] {
        if (!m_cancelled.load())
            startProcessing();
    });
}

void ZMSheetProgressViewController::sheetViewDidDisappear(bool animated)
{
    ZMSheetViewController::sheetViewDidDisappear(animated);
    // Held until the page has left the screen, so it also covers the time a stop spends waiting
    // for running operations.
    m_powerAssertion.reset();
}

void ZMSheetProgressViewController::sheetWillEnd(int returnCode)
{
    ZMSheetViewController::sheetWillEnd(returnCode);
    // A stop made on this page has already set the flag and cancelled its operations. Any code
    // other than 0 leaves the work alone.
    if (returnCode != 0 || m_cancelled.load())
        return;
    m_cancelled = true;
    // The test matters because cancelOperations would otherwise create a queue just to cancel
    // nothing.
    if (m_queue)
        cancelOperations();
}

QList<std::shared_ptr<Operation>> ZMSheetProgressViewController::cancelOperations()
{
    OperationQueue *queue = operationQueue();
    // Taken before cancelling, so the caller gets what was queued at that moment even if
    // operations then leave the queue.
    const QList<std::shared_ptr<Operation>> operations = queue->operations();
    queue->cancelAllOperations();
    for (const std::shared_ptr<Operation> &operation : operations)
        ZMConcurrentOperation::cancelOperation(operation);
    return operations;
}

void ZMSheetProgressViewController::cancel()
{
    abortWithReturnCode(0);
}

void ZMSheetProgressViewController::abort()
{
    abortWithReturnCode(1);
}

void ZMSheetProgressViewController::abortWithReturnCode(int code)
{
    // A page being replaced (still shown while the push fades it out) stops the work of the page
    // that replaces it, which may already run: that page ends the sheet once its work stopped.
    if (ZMNavigationSheetController *sheet = navigationSheetController())
        if (auto *top = qobject_cast<ZMSheetProgressViewController *>(sheet->topSheetViewController()); top && top != this) {
            // Code 0 goes through the virtual cancel, so an override in the top page takes part.
            // In the nested call that page is itself the top one and carries on below.
            if (code == 0)
                top->cancel();
            else
                top->abortWithReturnCode(code);
            return;
        }
    // A second stop (Cancel clicked twice, an abort after a cancel) would end the sheet twice.
    if (m_cancelled.load())
        return;
    const QList<std::shared_ptr<Operation>> operations = cancelOperations();
    m_cancelled = true;
    subTitleField()->setText(tr("Stopping…"));
    progressBar()->setRange(0, 0);
    if (m_cancelButton)
        m_cancelButton->setEnabled(false);

    QPointer<ZMSheetProgressViewController> self(this);
    // The block runs on the page's queue, but ending the sheet touches widgets, so it is passed to
    // the main queue. The page may be gone by then, hence the weak pointer.
    std::shared_ptr<Operation> stop = Operation::blockOperation([self, code] {
        OperationQueue::mainQueue()->addOperationWithBlock([self, code] {
            if (self)
                self->dismissSheetWithReturnCode(code);
        });
    });
    // With three operations, the sheet ends after the last of them finishes; with none, the stop
    // operation can run at once. Dependencies are set before it is queued, or it could start too
    // early.
    for (const std::shared_ptr<Operation> &operation : operations)
        stop->addDependency(operation);
    // Added after cancelOperations, which would otherwise have cancelled this operation too.
    operationQueue()->addOperation(stop);
}

void ZMSheetProgressViewController::queueInSlices(QList<std::shared_ptr<Operation>> operations)
{
    // Shared, so the step copied from turn to turn refers to one list instead of duplicating it.
    // The raw queue pointer is usable because the page owns the queue and no turn runs without the
    // page.
    auto list = std::make_shared<const QList<std::shared_ptr<Operation>>>(std::move(operations));
    OperationQueue *queue = operationQueue();
    runInSlices(list->size(), [queue, list](qsizetype i) { queue->addOperation(list->at(i)); }, [] {});
}

void ZMSheetProgressViewController::runInSlices(qsizetype count, std::function<void(qsizetype i)> step,
                                                std::function<void()> done)
{
    struct Run
    {
        // Position kept between turns: each turn resumes at the first item not yet handled.
        qsizetype next = 0;
        qsizetype count = 0;
        std::function<void(qsizetype)> step;
        std::function<void()> done;
    };
    auto run = std::make_shared<Run>(Run{0, count, std::move(step), std::move(done)});
    QPointer<ZMSheetProgressViewController> self(this);
    // Each turn is queued holding the slice; the slice holds itself only weakly.
    auto slice = std::make_shared<std::function<void()>>();
    // A strong reference here would make the function own itself and never be freed. The pending
    // timer keeps it alive between turns.
    std::weak_ptr<std::function<void()>> weakSlice = slice;
    *slice = [self, run, weakSlice] {
        if (!self || self->isCancelled())
            return;
        QElapsedTimer clock;
        clock.start();
        // The clock is read only between steps, so one slow step can overrun the limit. With steps
        // of 4 ms, a turn ends after the third, at 12 ms. A count of 0 runs no step and goes
        // straight to done().
        do {
            if (run->next < run->count)
                run->step(run->next++);
        } while (run->next < run->count && clock.elapsed() < kPreparationSliceMilliseconds);
        if (run->next >= run->count) {
            run->done();
            return;
        }
        // A timer, not a posted call: the event loop takes its input, timers and paints between
        // two turns, which posted calls would not leave it.
        if (const std::shared_ptr<std::function<void()>> next = weakSlice.lock())
            QTimer::singleShot(1, Qt::PreciseTimer, self, [next] { (*next)(); });
    };
    (*slice)();
}
