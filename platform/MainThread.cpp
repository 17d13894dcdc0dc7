#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <memory>

namespace {

// One piece of work sent to the main thread.
struct Task
{
    std::function<void()> block;
    bool done = false; // guarded by Inbox::mutex
};

struct Inbox
{
    QMutex mutex;
    QWaitCondition changed; // a task arrived, a task finished, or wake() was called
    std::deque<std::shared_ptr<Task>> tasks;
};

Inbox &inbox()
{
    static Inbox instance;
    return instance;
}

// Runs every waiting task on the main thread.
void drain()
{
    Inbox &box = inbox();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            QMutexLocker locker(&box.mutex);
            if (box.tasks.empty())
                return;
            task = std::move(box.tasks.front());
            box.tasks.pop_front();
        }
        task->block();
        std::function<void()> released;
        {
            QMutexLocker locker(&box.mutex);
            released = std::move(task->block); // the block is released once it has run
            task->done = true;
            box.changed.wakeAll();
        }
    }
}

std::shared_ptr<Task> enqueue(std::function<void()> block)
{
    auto task = std::make_shared<Task>();
    task->block = std::move(block);
    Inbox &box = inbox();
    {
        QMutexLocker locker(&box.mutex);
        box.tasks.push_back(task);
        box.changed.wakeAll();
    }
    // The event loop's way in; a no-op when a waiting main thread already took the task.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &drain, Qt::QueuedConnection);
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
    QMutexLocker locker(&box.mutex);
    while (!task->done)
        box.changed.wait(&box.mutex);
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
        // Checked under the inbox lock: a wake() after a state change can't slip in between the
        // check and the wait (wake() takes this lock, and `done` never waits for it).
        QMutexLocker locker(&box.mutex);
        if (done())
            return;
        if (onMain && !box.tasks.empty())
            continue;
        box.changed.wait(&box.mutex, RecheckIntervalMs);
    }
}

void wake()
{
    Inbox &box = inbox();
    QMutexLocker locker(&box.mutex);
    box.changed.wakeAll();
}

} // namespace MainThread
