#pragma once
// Base of the worker pages: a title, a subtitle naming the operation now running on the page's
// own queue, a progress bar and a Cancel button. Idle sleep is held off while the page is shown;
// `startProcessing` runs once, after the sheet is on screen, or as soon as the page is chosen for
// a page that says so (`startsProcessingWhenChosen`): then the work runs while a push still fades
// the page in, and a stop asked for on the page it replaces stops this page's work. Cancel (code 0, rolls back) and abort
// (code 1, keeps what was done) stop in order: "Stopping…", no new work starts, running work is
// asked to stop, and the sheet ends only when everything already queued has finished.

#include "ui/ZMSheetViewController.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <functional>
#include <memory>

class KSPowerAssertion;
class Operation;
class OperationQueue;

class ZMSheetProgressViewController : public ZMSheetViewController
{
    Q_OBJECT
public:
    explicit ZMSheetProgressViewController(QWidget *parent = nullptr);
    ~ZMSheetProgressViewController() override;

    // The page's queue, made on first use by `createOperationQueue` and named after the class.
    OperationQueue *operationQueue();
    // min(4 x processors, 16).
    static int defaultQueueWidth(int processors);
    // The longest turn of the event loop that runInSlices takes (milliseconds).
    static constexpr int kPreparationSliceMilliseconds = 10;

    // Set by a stop; worker code tests it between steps (any thread).
    bool isCancelled() const { return m_cancelled.load(); }

    QProgressBar *progressBar() { loadViewIfNeeded(); return m_progressBar; }
    QProgressBar *detailProgressIndicator() { loadViewIfNeeded(); return m_detailProgressIndicator; }
    QLabel *titleField() { loadViewIfNeeded(); return m_titleField; }
    QLabel *subTitleField() { loadViewIfNeeded(); return m_subTitleField; }
    QPushButton *cancelButton() { loadViewIfNeeded(); return m_cancelButton; }
    KSPowerAssertion *powerAssertion() const { return m_powerAssertion.get(); }

    void sheetViewWillAppear(bool animated) override;
    void sheetViewDidAppear(bool animated) override;
    void sheetViewDidDisappear(bool animated) override;
    // A sheet ended with 0 (a Cancel on the page a push replaces, a stop on another page) while
    // work of the page runs: the work stops, and nothing it still hands to the main thread
    // reaches the project, whose changes the sheet rolls back.
    void sheetWillEnd(int returnCode) override;
    // Whether the work was begun (startProcessing is due or has run).
    bool isProcessingBegun() const { return m_processingBegun; }

    // Stops with 0: the sheet's changes are rolled back.
    void cancel() override;
    using ZMSheetViewController::cancel;
    // Stops with 1: what was done stays, errors and the follow-up are shown.
    void abort();
    // The orderly stop.
    void abortWithReturnCode(int code);

protected:
    // A new queue of the default width; override for another width.
    virtual OperationQueue *createOperationQueue();
    // Cancels the page's operations and waits until none is running. A subclass whose operations
    // use its own members calls it first thing in its destructor (the base's destructor does it
    // too, but only after the subclass's members are gone).
    void finishOperationsBeforeDestruction();
    // Runs once on the main thread after the sheet appeared (after the page was chosen, see
    // startsProcessingWhenChosen); the base does nothing.
    virtual void startProcessing() {}
    // Whether the work begins when the page is about to appear (pushed, or the sheet begun with
    // it) rather than once it is on screen: for work that needs nothing of the shown page (its
    // focus, its size). The base says no.
    virtual bool startsProcessingWhenChosen() const { return false; }
    // Called by subclasses on the main thread when their work is done; the base does nothing.
    virtual void finishProcessing() {}
    // Work prepared per item on the main thread (reading the photos, making their operations):
    // `step(i)` for i = 0 .. count - 1, in order, in turns of the event loop of at most
    // kPreparationSliceMilliseconds each (at least one step a turn), so that thousands of items never hold
    // the window; then `done()`, in the same turn when one turn did it all. Neither runs any more
    // once the page is gone or stopped.
    void runInSlices(qsizetype count, std::function<void(qsizetype i)> step, std::function<void()> done);
    // Hands `operations` to the page's queue, in their order, in the turns of runInSlices: tens of
    // thousands added at once would hold the window. Those not yet added when the page stops are
    // dropped (the stop cancels those added, which then end whatever they depend on).
    void queueInSlices(QList<std::shared_ptr<Operation>> operations);

    void loadView() override;
    void viewDidLoad() override;

private:
    // Begins the work once: the queue, the power assertion, startProcessing on the next turn.
    void beginProcessing();
    // Cancels every operation of the page's queue: those it had.
    QList<std::shared_ptr<Operation>> cancelOperations();

    OperationQueue *m_queue = nullptr;
    std::atomic<bool> m_cancelled = false;
    bool m_processingBegun = false;
    QPointer<QLabel> m_titleField;
    QPointer<QLabel> m_subTitleField;
    QPointer<QProgressBar> m_progressBar;
    QPointer<QProgressBar> m_detailProgressIndicator;
    QPointer<QPushButton> m_cancelButton;
    std::unique_ptr<KSPowerAssertion> m_powerAssertion;
};
