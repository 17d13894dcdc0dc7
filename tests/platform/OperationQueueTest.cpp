#include "platform/OperationQueue.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An operation that stays executing after main() until release() lets a helper thread finish it.
class AsyncOperation : public Operation
{
public:
    bool isAsynchronous() const override { return true; }
    std::atomic<bool> mainRan = false;

    void release()
    {
        m_worker = std::thread([this] { finish(); });
    }
    ~AsyncOperation() override
    {
        // The last reference may be dropped by the finishing thread itself.
        if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id())
            m_worker.detach();
        else if (m_worker.joinable())
            m_worker.join();
    }

protected:
    void main() override { mainRan = true; }

private:
    std::thread m_worker;
};

// Records the order in which named steps ran.
struct Log
{
    std::mutex mutex;
    QStringList entries;
    void add(const QString &entry)
    {
        std::lock_guard locker(mutex);
        entries.append(entry);
    }
    QStringList all()
    {
        std::lock_guard locker(mutex);
        return entries;
    }
};

} // namespace

TEST(OperationQueueTest, WidthIsHonoured)
{
    for (int width : {1, 2, 3}) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(width);
        std::atomic<int> running = 0, peak = 0, done = 0;
        Log log;
        for (int i = 0; i < 12; ++i) {
            queue.addOperationWithBlock([&, i] {
                const int now = ++running;
                int seen = peak;
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(2ms);
                log.add(QString::number(i));
                --running;
                ++done;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(done, 12);
        EXPECT_LE(peak, width);
        EXPECT_EQ(queue.operationCount(), 0);
        if (width == 1) { // a serial queue keeps the order of adding
            QStringList expected;
            for (int i = 0; i < 12; ++i)
                expected.append(QString::number(i));
            EXPECT_EQ(log.all(), expected);
        }
    }
    OperationQueue wide;
    EXPECT_EQ(wide.maxConcurrentOperationCount(), -1); // the ideal thread count
}

TEST(OperationQueueTest, DependenciesOrderOperationsAcrossQueues)
{
    OperationQueue queue, other;
    Log log;
    auto a = Operation::blockOperation([&] { std::this_thread::sleep_for(5ms); log.add(QStringLiteral("a")); });
    auto b = Operation::blockOperation([&] { log.add(QStringLiteral("b")); });
    auto c = Operation::blockOperation([&] { log.add(QStringLiteral("c")); });
    c->addDependency(b);
    b->addDependency(a);
    queue.addOperation(c);
    queue.addOperation(b);
    EXPECT_FALSE(b->isReady());
    other.addOperation(a); // a dependency in another queue
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.all(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_TRUE(a->isFinished() && b->isFinished() && c->isFinished());
}

// A destroyed queue has let go of its operations when its destructor returns, whether they were
// cancelled while waiting or ran: what only they held (the operations, what their blocks captured)
// is gone by then, not released a moment later on a worker. Several rounds, as the worker's last
// steps race the destructor (on one processor nearly always lost).
TEST(OperationQueueTest, CancelAllWhileQueuedRunsNothingAndFreesEverything)
{
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled while queued" : "run");
        for (int round = 0; round < 20 && !HasFailure(); ++round) {
            std::atomic<int> ran = 0, completions = 0;
            std::weak_ptr<Operation> watched;
            std::weak_ptr<int> captured;
            {
                OperationQueue queue;
                queue.setSuspended(true);
                for (int i = 0; i < 5; ++i) {
                    const auto held = std::make_shared<int>(i);
                    auto op = Operation::blockOperation([&ran, held] { ++ran; });
                    op->setCompletionBlock([&] { ++completions; });
                    queue.addOperation(op);
                    watched = op;
                    captured = held;
                } // the caller's references are gone; the queue holds the operations
                EXPECT_EQ(queue.operationCount(), 5);
                if (cancel)
                    queue.cancelAllOperations();
                queue.setSuspended(false);
                queue.waitUntilAllOperationsAreFinished();
                EXPECT_EQ(queue.operationCount(), 0);
            }
            EXPECT_EQ(ran, cancel ? 0 : 5);
            EXPECT_EQ(completions, 5); // a cancelled operation still finishes (and completes)
            EXPECT_TRUE(watched.expired()) << "round " << round;
            EXPECT_TRUE(captured.expired()) << "round " << round;
        }
    }
}

TEST(OperationQueueTest, CancellingOneWaitingOperationSkipsOnlyIt)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Log log;
    std::atomic<bool> release = false;
    auto first = queue.addOperationWithBlock([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
        log.add(QStringLiteral("first"));
    });
    auto second = queue.addOperationWithBlock([&] { log.add(QStringLiteral("second")); });
    auto third = queue.addOperationWithBlock([&] { log.add(QStringLiteral("third")); });
    second->cancel();
    release = true;
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.all(), (QStringList{QStringLiteral("first"), QStringLiteral("third")}));
    EXPECT_TRUE(second->isCancelled());
    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(first->isCancelled());
}

// An operation waiting for many others starts only once the last of them has finished (they
// finish in any order, or one is removed), and operations added after it go ahead meanwhile.
TEST(OperationQueueTest, AnOperationWaitingForManyStartsAfterAllOfThemAndLaterOnesGoAhead)
{
    OperationQueue queue, other;
    queue.setMaxConcurrentOperationCount(1);
    other.setMaxConcurrentOperationCount(1);
    other.setSuspended(true);
    Log log;
    auto waiting = Operation::blockOperation([&] { log.add(QStringLiteral("waiting")); });
    std::vector<std::shared_ptr<Operation>> dependencies;
    for (int i = 0; i < 200; ++i) {
        dependencies.push_back(Operation::blockOperation([] {}));
        waiting->addDependency(dependencies.back());
    }
    auto never = Operation::blockOperation([] {}); // in no queue: only its removal lets waiting go
    waiting->addDependency(never);
    queue.addOperation(waiting);
    auto later = queue.addOperationWithBlock([&] { log.add(QStringLiteral("later")); });
    // The last dependency first, then the others from the front.
    other.addOperation(dependencies.back());
    for (size_t i = 0; i + 1 < dependencies.size(); ++i)
        other.addOperation(dependencies.at(i));
    EXPECT_FALSE(waiting->isReady());
    other.setSuspended(false);
    other.waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(zmtest::waitFor([&] { return later->isFinished(); }));
    EXPECT_FALSE(waiting->isReady());
    EXPECT_FALSE(waiting->isFinished());
    waiting->removeDependency(never);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.all(), (QStringList{QStringLiteral("later"), QStringLiteral("waiting")}));
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueueTest, AsynchronousOperationStaysExecutingUntilItFinishes)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto async = std::make_shared<AsyncOperation>();
    std::atomic<bool> nextRan = false;
    queue.addOperation(async);
    auto next = queue.addOperationWithBlock([&] { nextRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return async->mainRan.load(); }, zmtest::kEventWaitMs));
    QTest::qWait(20);
    EXPECT_TRUE(async->isExecuting());
    EXPECT_FALSE(async->isFinished());
    EXPECT_FALSE(nextRan); // it still occupies the queue's only slot
    EXPECT_EQ(queue.operationCount(), 2);
    async->release();
    async->waitUntilFinished();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(async->isFinished());
    EXPECT_FALSE(async->isExecuting());
    EXPECT_TRUE(nextRan);
}

TEST(OperationQueueTest, CompletionBlockAndWaitUntilFinished)
{
    OperationQueue queue;
    std::atomic<bool> completed = false;
    auto op = Operation::blockOperation([] { std::this_thread::sleep_for(5ms); });
    op->setCompletionBlock([&] { completed = true; });
    queue.addOperation(op);
    op->waitUntilFinished();
    EXPECT_TRUE(op->isFinished());
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(completed);
    // Adding a finished operation again is refused, not run twice.
    queue.addOperation(op);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueueTest, CurrentQueueInsideOperations)
{
    OperationQueue queue;
    OperationQueue *seen = nullptr;
    queue.addOperationWithBlock([&] { seen = OperationQueue::currentQueue(); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, &queue);
    EXPECT_EQ(OperationQueue::currentQueue(), OperationQueue::mainQueue());
    OperationQueue *onPlainThread = &queue;
    std::thread([&] { onPlainThread = OperationQueue::currentQueue(); }).join();
    EXPECT_EQ(onPlainThread, nullptr);
}

TEST(OperationQueueTest, MainQueueRunsOnTheGuiThreadFromTheEventLoop)
{
    OperationQueue *main = OperationQueue::mainQueue();
    std::atomic<bool> ran = false;
    QThread *thread = nullptr;
    OperationQueue *current = nullptr;
    main->addOperationWithBlock([&] {
        ran = true;
        thread = QThread::currentThread();
        current = OperationQueue::currentQueue();
    });
    EXPECT_FALSE(ran); // not inline: from the event loop
    main->waitUntilAllOperationsAreFinished(); // on the main thread itself: no deadlock
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(current, main);

    // Added from a worker, picked up by the event loop.
    std::atomic<bool> fromWorker = false;
    std::thread([&] { main->addOperationWithBlock([&] { fromWorker = true; }); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fromWorker.load(); }, zmtest::kEventWaitMs));
}

// Names: the queue shows the operation that most recently started or renamed itself while
// executing; renaming an idle operation touches only the operation; finishing clears nothing.
TEST(OperationQueueTest, CurrentOperationNameFollowsExecutingOperations)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    QStringList published;
    std::mutex publishedMutex;
    QObject::connect(&queue, &OperationQueue::currentOperationNameChanged, &queue,
                     [&](const QString &name) {
                         std::lock_guard locker(publishedMutex);
                         published.append(name);
                     }, Qt::DirectConnection);

    auto idle = Operation::blockOperation([] {});
    idle->setName(QStringLiteral("Idle"));
    EXPECT_EQ(idle->name(), QStringLiteral("Idle"));
    EXPECT_TRUE(queue.currentOperationName().isEmpty());

    std::shared_ptr<Operation> renaming;
    renaming = Operation::blockOperation([&] {
        renaming->setName(QStringLiteral("Reading track"));
        renaming->setName(QStringLiteral("Matching photos"));
    });
    renaming->setName(QStringLiteral("Preparing"));
    QSignalSpy nameSpy(renaming.get(), &Operation::nameChanged);
    queue.addOperation(renaming);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(published, (QStringList{QStringLiteral("Preparing"), QStringLiteral("Reading track"),
                                      QStringLiteral("Matching photos")}));
    EXPECT_EQ(queue.currentOperationName(), QStringLiteral("Matching photos")); // not cleared
    EXPECT_EQ(nameSpy.count(), 2);

    // A finished operation renamed later changes only itself.
    renaming->setName(QStringLiteral("Done"));
    EXPECT_EQ(queue.currentOperationName(), QStringLiteral("Matching photos"));
    renaming.reset();

    // An asynchronous operation renaming itself from another thread still names its queue.
    auto async = std::make_shared<AsyncOperation>();
    async->setName(QStringLiteral("Downloading"));
    queue.addOperation(async);
    ASSERT_TRUE(QTest::qWaitFor([&] { return async->mainRan.load(); }, zmtest::kEventWaitMs));
    EXPECT_EQ(queue.currentOperationName(), QStringLiteral("Downloading"));
    std::thread([&] { async->setName(QStringLiteral("Unpacking")); }).join();
    EXPECT_EQ(queue.currentOperationName(), QStringLiteral("Unpacking"));
    async->release();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueueTest, DestroyingAQueueCancelsWaitingOperations)
{
    std::atomic<int> ran = 0;
    auto survivor = Operation::blockOperation([&] { ++ran; });
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        std::atomic<bool> started = false;
        queue.addOperationWithBlock([&] {
            started = true;
            // Keep executing until the dying queue has cancelled the waiting operation, so the
            // outcome does not depend on how the threads are scheduled.
            for (int i = 0; i < 5000 && !survivor->isCancelled(); ++i)
                std::this_thread::sleep_for(1ms);
            ++ran;
        });
        queue.addOperation(survivor);
        while (!started)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran, 1); // the executing one completed, the waiting one was cancelled
    EXPECT_TRUE(survivor->isCancelled());
    EXPECT_TRUE(survivor->isFinished());
    survivor->setName(QStringLiteral("after the queue is gone")); // must not touch the dead queue
}

// A queue destroyed on the window's thread leaves the joining of its idle threads to a
// background thread (a busy machine made closing an export's sheet wait a quarter of a second for
// sixteen of them); it still returns only once every operation it had has ended (run, or
// cancelled while waiting) and its completion has run, on that thread as on any other.
TEST(OperationQueueTest, DestroyingAQueueReturnsAfterItsWorkWhicheverThreadDestroysIt)
{
    struct Counts
    {
        int started = 0, ended = 0, completed = 0;
        bool operator==(const Counts &) const = default;
    };
    const auto runQueue = [] {
        std::atomic<int> started = 0, ended = 0, completed = 0;
        {
            OperationQueue queue;
            queue.setMaxConcurrentOperationCount(16);
            for (int i = 0; i < 64; ++i) {
                auto operation = Operation::blockOperation([&] {
                    ++started;
                    std::this_thread::sleep_for(2ms);
                    ++ended;
                });
                operation->setCompletionBlock([&] { ++completed; });
                queue.addOperation(operation);
            }
            while (started.load() == 0)
                std::this_thread::sleep_for(1ms);
        }
        return Counts{started.load(), ended.load(), completed.load()};
    };
    const Counts onMain = runQueue();
    EXPECT_EQ(onMain.started, onMain.ended) << "destroyed on the main thread with work still running";
    EXPECT_EQ(onMain.completed, 64);
    Counts onWorker;
    std::thread worker([&] { onWorker = runQueue(); });
    worker.join();
    EXPECT_EQ(onWorker.started, onWorker.ended) << "destroyed on a worker with work still running";
    EXPECT_EQ(onWorker.completed, 64);
}

// cancelAllOperations reaches an operation's own cancel, so an asynchronous operation waiting for
// an outside answer can end at once instead of holding the queue.
TEST(OperationQueueTest, CancelAllReachesTheOperationsOwnCancel)
{
    class WaitingOperation : public Operation
    {
    public:
        bool isAsynchronous() const override { return true; }
        void cancel() override
        {
            Operation::cancel();
            if (isExecuting())
                finish();
        }
        std::atomic<bool> started = false;

    protected:
        void main() override { started = true; }
    };
    OperationQueue queue;
    auto waiting = std::make_shared<WaitingOperation>();
    queue.addOperation(waiting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting->started.load(); }, zmtest::kEventWaitMs));
    queue.cancelAllOperations();
    EXPECT_TRUE(waiting->isFinished());
    queue.waitUntilAllOperationsAreFinished();
}
