/*
 * Checks the helpers that bring a block of code to the main thread: at once, queued, after a
 * delay, cancellable or coalesced. The tests themselves run on the main thread, so a block sent
 * from a worker can run only while the test turns an event loop or waits on an operation queue.
 * That is why the order of waiting and joining matters: joining a worker that is itself waiting
 * for the main thread would block both for good. Values shared with workers are atomics or are
 * read after the threads have met.
 */
#include "tests/support/TestSupport.h"
#include "util/VKBlockPerform.h"

#include "platform/OperationQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The application object lives on the main thread, so its thread serves as the reference.
QThread *mainThread()
{
    return QCoreApplication::instance()->thread();
}

} // namespace

TEST(VKBlockPerformTest, WaitingCallOnTheMainThreadRunsInline)
{
    // The unary plus turns each lambda into a plain function pointer; without it the entries would
    // have different types and could not share one list. The second entry passes false and must
    // still run inline when already on the main thread.
    for (auto perform : {+[](std::function<void()> b) { performOnMainThreadWait(true, std::move(b)); },
                         +[](std::function<void()> b) { performOnMainThreadWait(false, std::move(b)); },
                         +[](std::function<void()> b) { VKPerformOnMainQueueSync(std::move(b)); },
                         +[](std::function<void()> b) { VKPerformOnMainThreadSync(std::move(b)); }}) {
        bool ran = false;
        perform([&] { ran = true; });
        // No event loop has turned since the call, so a block that had only been queued would
        // still show false here.
        EXPECT_TRUE(ran);
    }
}

TEST(VKBlockPerformTest, WaitingCallFromAWorkerReturnsOnlyAfterTheBlockRanOnTheMainThread)
{
    // The non-waiting variant is left out, since it makes no promise about when the block has run.
    for (auto perform : {+[](std::function<void()> b) { performOnMainThreadWait(true, std::move(b)); },
                         +[](std::function<void()> b) { VKPerformOnMainQueueSync(std::move(b)); },
                         +[](std::function<void()> b) { VKPerformOnMainThreadSync(std::move(b)); }}) {
        std::atomic<bool> ran = false, ranBeforeReturn = false, workerDone = false;
        QThread *ranOn = nullptr;
        std::thread worker([&] {
            perform([&] {
                // Delays the block so that a call returning too early would read ran while it is
                // still false.
                std::this_thread::sleep_for(5ms);
                ranOn = QThread::currentThread();
                ran = true;
            });
            ranBeforeReturn = ran.load();
            workerDone = true;
        });
        // This has to come before the join: it turns the main thread's events, which the worker
        // needs before its call can return.
        EXPECT_TRUE(QTest::qWaitFor([&] { return workerDone.load(); }, 10000));
        worker.join();
        EXPECT_TRUE(ranBeforeReturn);
        EXPECT_EQ(ranOn, mainThread());
    }
}

TEST(VKBlockPerformTest, NonWaitingCallFromAWorkerRunsLaterOnTheMainThread)
{
    std::atomic<bool> ran = false;
    // The join can return although the main thread serves nothing meanwhile, because the call only
    // queues its block.
    std::thread([&] { performOnMainThreadWait(false, [&] { ran = true; }); }).join();
    EXPECT_FALSE(ran); // the main thread was busy joining: the block is still queued
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, zmtest::kEventWaitMs));
}

TEST(VKBlockPerformTest, WaitingCallIsServedInsideANestedEventLoop)
{
    // The main thread sits in a modal-style nested loop when the worker asks.
    std::atomic<bool> ran = false;
    QEventLoop loop;
    std::thread worker;
    // Starts the worker from inside loop.exec(), so its request meets a loop that is already
    // running. The worker thread object is therefore assigned before the join below.
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            performOnMainThreadWait(true, [&] { ran = true; });
            // Posted only after the waiting call has returned, so the loop ends once the block has
            // been served.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit); // a hang fails instead of blocking ctest
    loop.exec();
    worker.join();
    EXPECT_TRUE(ran);
}

// A main thread waiting for a queue whose operation waits for the main thread used to deadlock;
// the waiting main thread now serves such calls.
TEST(VKBlockPerformTest, MainThreadWaitingForAQueueServesItsMainThreadCalls)
{
    OperationQueue queue;
    std::atomic<int> served = 0;
    for (int i = 0; i < 4; ++i)
        queue.addOperationWithBlock([&] { performOnMainThreadWait(true, [&] { ++served; }); });
    // No event loop is turned by the test here; the wait itself has to run the four blocks.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(served, 4);

    // The same has to hold when waiting for one operation instead of the whole queue.
    auto op = queue.addOperationWithBlock([&] { VKPerformOnMainQueueSync([&] { ++served; }); });
    op->waitUntilFinished();
    EXPECT_EQ(served, 5);
}

TEST(VKBlockPerformTest, MainQueueSyncInsideAMainQueueOperationRunsInline)
{
    bool inline_ = false;
    // The result is copied inside the operation, straight after the call, so a block that ran only
    // later would leave inline_ false.
    OperationQueue::mainQueue()->addOperationWithBlock([&] {
        bool ran = false;
        VKPerformOnMainQueueSync([&] { ran = true; });
        inline_ = ran;
    });
    OperationQueue::mainQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(inline_);
}

TEST(VKBlockPerformTest, PerformAfterDelayRunsLaterAndNotAfterItsContextIsGone)
{
    bool ran = false;
    performAfterDelay(0.01, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, zmtest::kEventWaitMs));

    // The context dies before any event is processed, so the call cannot have fired earlier.
    bool ranWithDeadContext = false;
    auto *context = new QObject;
    performAfterDelay(0.01, [&] { ranWithDeadContext = true; }, context);
    delete context;
    bool marker = false;
    // Due after the 10 ms call above, so once the marker is set that call has had its chance to
    // run.
    performAfterDelay(0.05, [&] { marker = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return marker; }, zmtest::kEventWaitMs));
    EXPECT_FALSE(ranWithDeadContext);
}

TEST(VKBlockPerformTest, CancellableDelayedCall)
{
    // Without a block there is nothing to schedule, and the handle is null.
    EXPECT_EQ(performCancellableAfterDelay(0.01, nullptr), nullptr);

    std::atomic<int> runs = 0;
    QThread *ranOn = nullptr;
    auto kept = performCancellableAfterDelay(0.01, [&] {
        ++runs;
        ranOn = QThread::currentThread();
    });
    // Adds 100 instead of 1, so a cancelled block that ran anyway would be told apart from a
    // second run of the kept one.
    auto cancelled = performCancellableAfterDelay(0.01, [&] { runs += 100; });
    cancelBlock(cancelled);
    cancelBlock(nullptr);
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs.load() > 0; }, zmtest::kEventWaitMs));
    // Keeps events going after the first run, so that a late or repeated call would show in the
    // count.
    EXPECT_TRUE(zmtest::runPast(50));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, mainThread());
    cancelBlock(kept); // after it ran: harmless

    // Scheduled from a worker, it still fires on the main thread.
    std::shared_ptr<VKCancellableBlock> fromWorker;
    std::thread([&] { fromWorker = performCancellableAfterDelay(0, [&] { ranOn = QThread::currentThread(); }); }).join();
    // Still holds the main thread from the earlier block and would satisfy the wait at once. The
    // worker's block cannot have run yet, as no events were processed since it was scheduled.
    ranOn = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, zmtest::kEventWaitMs));
    EXPECT_EQ(ranOn, mainThread());
}

// Each schedule replaces or joins the one pending, also when it comes from another thread, so
// three requests give one run. A cancel drops the pending run, and the count stays at 1.
TEST(VKBlockPerformTest, CoalescedCallRunsOnceAfterABurst)
{
    int runs = 0;
    VKCoalescedCall call([&] { ++runs; });
    call.schedule(0.02);
    call.schedule(0.02);
    std::thread([&] { call.schedule(0.02); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, zmtest::kEventWaitMs));
    EXPECT_TRUE(zmtest::runPast(100));
    EXPECT_EQ(runs, 1);

    call.schedule(0.01);
    call.cancel();
    EXPECT_FALSE(call.isPending());
    EXPECT_TRUE(zmtest::runPast(50));
    EXPECT_EQ(runs, 1);
}
