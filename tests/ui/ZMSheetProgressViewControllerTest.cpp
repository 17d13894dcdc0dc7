// Worker pages on a real sheet: the queue width, the subtitle from the running operation, the
// orderly stop, and the concurrent and asynchronous operation bases.
#include "ZMSheetTestSupport.h"

#include "platform/MainThread.h"
#include "platform/OperationQueue.h"
#include "ui/ZMAsynchronousOperation.h"
#include "ui/ZMConcurrentOperation.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetProgressViewController.h"
#include "util/VKBlockPerform.h"

#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

using namespace zmsheettest;

namespace {

// Queues `count` steps; each inserts a photo on the main thread and then waits until released.
class BatchProgressSheet : public ZMSheetProgressViewController
{
public:
    BatchProgressSheet(Project &project, int count) : m_project(project), m_count(count) {}

    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> release = false;
    bool processingStarted = false;

protected:
    void startProcessing() override
    {
        ZMSheetProgressViewController::startProcessing();
        processingStarted = true;
        titleField()->setText(QStringLiteral("Geotagging Photos"));
        progressBar()->setRange(0, m_count);
        progressBar()->setValue(m_count * 2 / 5);
        for (int i = 0; i < m_count; ++i) {
            auto operation = Operation::blockOperation([this, i] {
                if (isCancelled())
                    return;
                ++started;
                performOnMainThreadWait(true, [this, i] { m_project.insertPhoto(QStringLiteral("IMG_%1.jpg").arg(i)); });
                while (!release.load())
                    QThread::msleep(2);
                ++finished;
            });
            operation->setName(QStringLiteral("Matching IMG_%1.jpg").arg(i));
            operationQueue()->addOperation(operation);
        }
    }

private:
    Project &m_project;
    int m_count;
};

using SmallQueueSheet = zmsheettest::OneWorkerPage<ZMSheetProgressViewController>;

// Counts its starts; begins its work when chosen or once shown.
class StartCountingSheet : public ZMSheetProgressViewController
{
public:
    explicit StartCountingSheet(bool whenChosen) : m_whenChosen(whenChosen) {}
    int starts = 0;

protected:
    void startProcessing() override { ++starts; }
    bool startsProcessingWhenChosen() const override { return m_whenChosen; }

private:
    bool m_whenChosen;
};

} // namespace

TEST(ZMSheetProgressViewController, QueueWidthIsFourPerProcessorUpToSixteen)
{
    EXPECT_EQ(ZMSheetProgressViewController::defaultQueueWidth(1), 4);
    EXPECT_EQ(ZMSheetProgressViewController::defaultQueueWidth(2), 8);
    EXPECT_EQ(ZMSheetProgressViewController::defaultQueueWidth(4), 16);
    EXPECT_EQ(ZMSheetProgressViewController::defaultQueueWidth(64), 16);
    ZMSheetProgressViewController plain;
    EXPECT_EQ(plain.operationQueue()->maxConcurrentOperationCount(),
              ZMSheetProgressViewController::defaultQueueWidth(QThread::idealThreadCount()));
    EXPECT_EQ(plain.operationQueue()->name(), QStringLiteral("ZMSheetProgressViewController"));
    SmallQueueSheet serial;
    EXPECT_EQ(serial.operationQueue()->maxConcurrentOperationCount(), 1);
}

TEST(ZMSheetProgressViewController, AbortWithFiftyQueuedShowsStoppingAndEndsOnlyWhenDrained)
{
    Project project;
    auto *worker = new BatchProgressSheet(project, 50);
    int calls = 0;
    int code = -1;
    int finishedAtEnd = -1;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) {
        ++calls;
        code = c;
        finishedAtEnd = worker ? worker->finished.load() : -1;
    });
    ASSERT_TRUE(waitFor([&] { return worker->started.load() > 0; }));
    ASSERT_TRUE(waitFor([&] { return !worker->subTitleField()->text().isEmpty(); })); // the running step's name
    EXPECT_TRUE(worker->subTitleField()->text().startsWith(QStringLiteral("Matching IMG_")));
    saveScreenshot(sheet->window(), QStringLiteral("progress-sheet"));

    worker->abort();
    EXPECT_EQ(worker->subTitleField()->text(), QStringLiteral("Stopping…"));
    EXPECT_EQ(worker->progressBar()->maximum(), 0); // indeterminate
    EXPECT_TRUE(worker->isCancelled());
    // A name published after the stop does not replace "Stopping…".
    worker->operationQueue()->setCurrentOperationName(QStringLiteral("late"));
    settle(100);
    EXPECT_EQ(worker->subTitleField()->text(), QStringLiteral("Stopping…"));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(sheet->window()->isVisible());
    const int running = worker->started.load();

    worker->release = true;
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(finishedAtEnd, running); // every step that had started had finished first
    EXPECT_LT(running, 50);            // the cancelled ones never ran
    EXPECT_EQ(project.photoCount(), running); // abort keeps what was done
    EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

TEST(ZMSheetProgressViewController, CancelRollsBackAndASecondStopIsIgnored)
{
    Project project;
    auto *worker = new BatchProgressSheet(project, 10);
    int calls = 0;
    int code = -1;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) {
        ++calls;
        code = c;
    });
    ASSERT_TRUE(waitFor([&] { return worker->started.load() > 0; }));
    worker->cancelButton()->click();
    // Before: a second click queued a second end of the same sheet.
    worker->abort();
    worker->release = true;
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(project.photoCount(), 0);
    EXPECT_EQ(project.sheetsEnded, 1);
}

namespace {

class RecordingConcurrentOperation : public ZMConcurrentOperation
{
public:
    std::atomic<int> processed = 0;
    std::atomic<bool> onMainThread = false;

protected:
    void process() override
    {
        ++processed;
        onMainThread = QThread::currentThread() == qApp->thread();
    }
};

class RecordingAsynchronousOperation : public ZMAsynchronousOperation
{
public:
    std::atomic<int> processed = 0;

protected:
    void process() override
    {
        ++processed;
        finish();
    }
};

} // namespace

TEST(ZMConcurrentOperation, ProcessOnMainThreadFinishOnRequestCancelEndsAtOnce)
{
    OperationQueue queue;
    auto runs = std::make_shared<RecordingConcurrentOperation>();
    queue.addOperation(runs);
    ASSERT_TRUE(waitFor([&] { return runs->processed.load() == 1; }));
    EXPECT_TRUE(runs->onMainThread.load());
    EXPECT_TRUE(runs->isConcurrent());
    settle();
    EXPECT_TRUE(runs->isExecuting()); // stays executing until finish or cancel
    runs->cancel();
    EXPECT_TRUE(runs->isFinished());
    EXPECT_FALSE(runs->isExecuting());

    auto early = std::make_shared<RecordingConcurrentOperation>();
    early->cancel();
    queue.addOperation(early);
    ASSERT_TRUE(waitFor([&] { return early->isFinished(); }));
    EXPECT_EQ(early->processed.load(), 0);
}

TEST(ZMAsynchronousOperation, ProcessIsPostedToTheMainThread)
{
    OperationQueue queue;
    auto operation = std::make_shared<RecordingAsynchronousOperation>();
    queue.addOperation(operation);
    ASSERT_TRUE(waitFor([&] { return operation->isFinished(); }));
    EXPECT_EQ(operation->processed.load(), 1);
    auto cancelled = std::make_shared<RecordingAsynchronousOperation>();
    cancelled->cancel();
    queue.addOperation(cancelled);
    ASSERT_TRUE(waitFor([&] { return cancelled->isFinished(); }));
    EXPECT_EQ(cancelled->processed.load(), 0);
}

// A pushed page that begins its work when chosen starts it while the push's fade still runs, and
// not again once it has appeared; any other page still starts only once it is shown.
TEST(ZMSheetProgressViewController, OnlyAPageThatSaysSoStartsItsWorkDuringThePush)
{
    ZMNavigationSheetController::setAnimatesPushes(true);
    for (bool whenChosen : {true, false}) {
        SCOPED_TRACE(whenChosen);
        Project project;
        std::optional<FrozenAnimations> frozen(std::in_place);
        QPointer<ZMNavigationSheetController> sheet =
            new ZMNavigationSheetController(project.sheetContext(), new TestPage(QStringLiteral("first"), QSize(300, 200), nullptr));
        sheet->beginSheetWithCompletionHandler();
        auto *page = new StartCountingSheet(whenChosen);
        sheet->pushSheetViewController(page);
        settle(50);
        ASSERT_TRUE(sheet->formerTopSheetViewController()); // the fade stands still
        EXPECT_EQ(page->isProcessingBegun(), whenChosen);
        EXPECT_EQ(page->starts, whenChosen ? 1 : 0);
        frozen.reset();
        ASSERT_TRUE(waitFor([&] { return !sheet->formerTopSheetViewController(); }));
        settle(20);
        EXPECT_EQ(page->starts, 1);
        sheet->dismissSheetWithReturnCode(1);
        EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
    }
}

namespace {

// What a sliced preparation did (kept outside the page, which goes with its sheet).
struct PreparationRecord
{
    QList<qsizetype> prepared;
    qsizetype preparedInFirstTurn = -1;
    int doneInFirstTurn = -1;
    int doneCalls = 0;
    qsizetype preparedWhenDone = -1;
};

// Prepares `count` items in slices; each step notes its item and takes `stepMilliseconds`.
class SlicedPreparationSheet : public ZMSheetProgressViewController
{
public:
    SlicedPreparationSheet(PreparationRecord &record, int count, int stepMilliseconds)
        : m_record(record), m_count(count), m_stepMilliseconds(stepMilliseconds)
    {
    }

protected:
    void startProcessing() override
    {
        PreparationRecord &record = m_record;
        const int stepMilliseconds = m_stepMilliseconds;
        runInSlices(m_count, [&record, stepMilliseconds](qsizetype i) {
            record.prepared.append(i);
            if (stepMilliseconds > 0)
                QThread::msleep(stepMilliseconds);
        }, [&record] {
            ++record.doneCalls;
            record.preparedWhenDone = record.prepared.size();
        });
        record.preparedInFirstTurn = record.prepared.size();
        record.doneInFirstTurn = record.doneCalls;
    }

private:
    PreparationRecord &m_record;
    int m_count;
    int m_stepMilliseconds;
};

} // namespace

// A worker page prepares its items (an export's photos and their operations) in turns of the
// event loop. Before, the exports made every photo's operations in one event: 20,000 photos held
// the window for seconds.
TEST(ZMSheetProgressViewController, PreparationInSlicesRunsEveryStepInOrderThenDoneOnce)
{
    const int slice = ZMSheetProgressViewController::kPreparationSliceMilliseconds;
    struct Case
    {
        const char *name;
        int count;
        int stepMilliseconds;
        qsizetype inFirstTurn; // steps done when startProcessing returns
        int doneInFirstTurn;
    };
    const Case cases[] = {
        {"nothing to prepare: done at once", 0, 0, 0, 1},
        {"quick steps: one turn does it all", 5, 0, 5, 1},
        // Each step takes longer than a slice: one step a turn, the rest in later turns.
        {"slow steps: one a turn", 4, slice + 2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        PreparationRecord record;
        auto *worker = new SlicedPreparationSheet(record, c.count, c.stepMilliseconds);
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
        sheet->beginSheetWithCompletionHandler();
        ASSERT_TRUE(waitFor([&] { return record.preparedInFirstTurn >= 0; }));
        EXPECT_EQ(record.preparedInFirstTurn, c.inFirstTurn);
        EXPECT_EQ(record.doneInFirstTurn, c.doneInFirstTurn);
        ASSERT_TRUE(waitFor([&] { return record.doneCalls > 0; }));
        settle();
        QList<qsizetype> expected;
        for (int i = 0; i < c.count; ++i)
            expected.append(i);
        EXPECT_EQ(record.prepared, expected);
        EXPECT_EQ(record.doneCalls, 1);
        EXPECT_EQ(record.preparedWhenDone, c.count);
        worker->cancel();
        ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    }
}

// A stop while the items are being prepared ends the preparation: no further step, and the rest
// of the work (what `done` queues) never starts.
TEST(ZMSheetProgressViewController, PreparationInSlicesStopsWithThePage)
{
    Project project;
    PreparationRecord record;
    auto *worker = new SlicedPreparationSheet(record, 50, ZMSheetProgressViewController::kPreparationSliceMilliseconds + 2);
    int code = -1;
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int c) { code = c; });
    ASSERT_TRUE(waitFor([&] { return record.prepared.size() >= 2; }));
    worker->cancelButton()->click();
    const qsizetype atStop = record.prepared.size();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));
    settle();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(record.doneCalls, 0);
    EXPECT_EQ(record.prepared.size(), atStop);
}

namespace {

// What the operations of a SlicedQueueSheet did; outlives the page.
struct QueueRecord
{
    QMutex lock;
    QList<int> runs; // guarded by `lock`
    std::atomic<bool> endRan = false;
};

// Queues `count` operations through queueInSlices, in an order an export uses: the first waits
// for the last. Each notes its run; one more, waiting for all of them and queued last, ends the
// page with 1.
class SlicedQueueSheet : public ZMSheetProgressViewController
{
public:
    SlicedQueueSheet(QueueRecord &record, int count, bool stopAtFirstRun)
        : m_record(record), m_count(count), m_stopAtFirstRun(stopAtFirstRun)
    {
    }

protected:
    void startProcessing() override
    {
        QPointer<SlicedQueueSheet> self(this);
        QueueRecord &record = m_record;
        const bool stop = m_stopAtFirstRun;
        QList<std::shared_ptr<Operation>> list;
        for (int i = 0; i < m_count; ++i)
            list.append(Operation::blockOperation([&record, i, self, stop] {
                const QMutexLocker locker(&record.lock);
                if (record.runs.isEmpty() && stop)
                    MainThread::run([self] { if (self) self->cancel(); }, false);
                record.runs.append(i);
            }));
        list.first()->addDependency(list.last());
        auto end = Operation::blockOperation([&record, self] {
            record.endRan = true;
            MainThread::run([self] { if (self) self->dismissSheetWithReturnCode(1); }, false);
        });
        for (const std::shared_ptr<Operation> &operation : std::as_const(list))
            end->addDependency(operation);
        list.append(end);
        queueInSlices(std::move(list));
    }

private:
    QueueRecord &m_record;
    int m_count;
    bool m_stopAtFirstRun;
};

} // namespace

// The operations of a large export reach the page's queue in turns of the event loop. Each runs
// exactly once, the one that waits for all of them last; a stop while they are still being handed
// over ends the sheet all the same (those added are cancelled, and one waiting for an operation not
// yet added is not left waiting), and nothing runs twice.
TEST(ZMSheetProgressViewController, OperationsQueuedInSlicesRunOnceAndAStopEndsTheSheet)
{
    struct Case
    {
        const char *name;
        bool stopAtFirstRun;
    };
    const Case cases[] = {{"no stop: every operation runs once, then the end", false},
                          {"a stop at the first run: the sheet ends, nothing twice", true}};
    const int count = 20000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        QueueRecord record;
        auto *worker = new SlicedQueueSheet(record, count, c.stopAtFirstRun);
        int code = -1;
        QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(project.sheetContext(), worker);
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int returned) { code = returned; });
        ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }, 60000));
        settle();
        const QMutexLocker locker(&record.lock);
        QList<int> sorted = record.runs;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.cbegin(), sorted.cend()), sorted.cend()) << "an operation ran twice";
        if (c.stopAtFirstRun) {
            EXPECT_EQ(code, 0);
            EXPECT_FALSE(record.endRan.load());
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_TRUE(record.endRan.load());
            EXPECT_EQ(sorted.size(), count);
            EXPECT_GT(record.runs.indexOf(0), record.runs.indexOf(count - 1)) << "the first waits for the last";
        }
    }
}
