#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// One piece of work sent to the main thread.
struct Task
{
    std::function<void()> block;
    bool done = false;                // guarded by Inbox::mutex
    std::condition_variable finished; // the one thread waiting for this task, if any
};

struct Inbox
{
    std::mutex mutex;
    std::condition_variable changed; // a task arrived, a task finished, or wake() was called
    std::deque<std::shared_ptr<Task>> tasks;
    quint64 changes = 0; // bumped by everything that notifies `changed`
};

Inbox &inbox()
{
    static Inbox instance;
    return instance;
}

// The longest the event loop's way in runs tasks in one turn (milliseconds): thousands of small
// tasks sent by workers at once (one per photo) would otherwise hold the window in one event.
constexpr qint64 DrainSliceMs = 10;

void drainFromEventLoop();

// Runs the waiting tasks on the main thread: all of them, or, with a `slice`, those that fit in
// it (at least one), the rest on a later turn of the event loop.
void drain(qint64 slice = -1)
{
    Inbox &box = inbox();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock locker(box.mutex);
            if (box.tasks.empty())
                return;
            if (slice >= 0 && clock.elapsed() >= slice) {
                // Through the queue again, behind the input and the paints waiting now.
                QMetaObject::invokeMethod(QCoreApplication::instance(), &drainFromEventLoop, Qt::QueuedConnection);
                return;
            }
            task = std::move(box.tasks.front());
            box.tasks.pop_front();
        }
        task->block();
        std::function<void()> released;
        {
            std::unique_lock locker(box.mutex);
            released = std::move(task->block); // the block is released once it has run
            task->done = true;
            task->finished.notify_one();
            ++box.changes;
            box.changed.notify_all();
        }
    }
}

void drainFromEventLoop()
{
    drain(DrainSliceMs);
}

std::shared_ptr<Task> enqueue(std::function<void()> block)
{
    auto task = std::make_shared<Task>();
    task->block = std::move(block);
    Inbox &box = inbox();
    {
        std::unique_lock locker(box.mutex);
        box.tasks.push_back(task);
        ++box.changes;
        box.changed.notify_all();
    }
    // The event loop's way in; a no-op when a waiting main thread already took the task.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &drainFromEventLoop, Qt::QueuedConnection);
    return task;
}

// How often a waiting thread re-checks its condition without being woken (milliseconds).
constexpr unsigned long RecheckIntervalMs = 20;

} // namespace

namespace MainThread {

bool isCurrent()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void run(std::function<void()> block, bool wait)
{
    if (!block)
        return;
    if (isCurrent()) {
        block();
        return;
    }
    std::shared_ptr<Task> task = enqueue(std::move(block));
    if (!wait)
        return;
    Inbox &box = inbox();
    // Woken by its own task only: many threads may be waiting at once.
    std::unique_lock locker(box.mutex);
    while (!task->done)
        task->finished.wait(locker);
}

void post(std::function<void()> block)
{
    if (!block)
        return;
    if (!QCoreApplication::instance()) {
        block();
        return;
    }
    enqueue(std::move(block));
}

void waitUntil(const std::function<bool()> &done)
{
    const bool onMain = isCurrent() && QCoreApplication::instance();
    Inbox &box = inbox();
    for (;;) {
        if (onMain)
            drain();
        // `done` runs without the inbox lock (it takes its own locks, which others hold while
        // sending work here). The change counter closes the gap between the check and the wait:
        // a wake() in between makes the wait return at once.
        quint64 seen = 0;
        {
            std::unique_lock locker(box.mutex);
            seen = box.changes;
        }
        if (done())
            return;
        std::unique_lock locker(box.mutex);
        if (onMain && !box.tasks.empty())
            continue;
        box.changed.wait_for(locker, std::chrono::milliseconds(RecheckIntervalMs),
                             [&] { return box.changes != seen; });
    }
}

void wake()
{
    Inbox &box = inbox();
    std::unique_lock locker(box.mutex);
    ++box.changes;
    box.changed.notify_all();
}

} // namespace MainThread
