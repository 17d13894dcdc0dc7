/*
 * Runs work on a thread of its own and lets readers block until its result is there. Copies of a
 * value share one Owner, which holds the thread, while the thread itself holds only the Result.
 * Dropping the last copy therefore stops and joins the work.
 */
#include "platform/store/PendingValue.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct PendingValue::Result
{
    std::mutex lock;
    std::condition_variable made;
    // Guarded by `lock`, like `value`; set once and never cleared, so later reads return without
    // waiting.
    bool done = false;
    QVariant value;
    std::atomic<bool> stop = false;
    std::atomic<bool> awaited = false;

    void run(const BackgroundWork &work)
    {
        QVariant v;
        try {
            // Runs without the lock. An exception leaving the thread function would end the
            // process, so it becomes an invalid value and waiting readers still wake.
            v = work(stop, awaited);
        } catch (...) {
            v = QVariant(); // nothing made
        }
        {
            std::lock_guard guard(lock);
            value = std::move(v);
            done = true;
        }
        made.notify_all();
    }
};

// Held by the copies of the value; the thread holds the result only, so the last copy can wait
// for it.
struct PendingValue::Owner
{
    std::shared_ptr<Result> result = std::make_shared<Result>();
    std::thread thread;

    ~Owner()
    {
        // Set before the join, so that work which checks it can end early; the join blocks whoever
        // drops the last copy.
        result->stop = true;
        if (thread.joinable())
            thread.join();
    }
};

PendingValue PendingValue::start(Work work)
{
    return startInBackground([work = std::move(work)](const std::atomic<bool> &stop, const std::atomic<bool> &) { return work(stop); });
}

PendingValue PendingValue::startInBackground(BackgroundWork work)
{
    PendingValue pending;
    pending.d = std::make_shared<Owner>();
    // Shared rather than moved into the thread's function, so the work is still there to run here
    // if the thread can't be started.
    auto shared = std::make_shared<BackgroundWork>(std::move(work));
    try {
        pending.d->thread = std::thread([result = pending.d->result, shared] { result->run(*shared); });
    } catch (const std::system_error &) {
        pending.d->result->run(*shared);
    }
    return pending;
}

QVariant PendingValue::value() const
{
    if (!d)
        return {};
    Result &result = *d->result;
    // Set before waiting, so that slow background work can see it and hurry.
    result.awaited = true;
    std::unique_lock guard(result.lock);
    result.made.wait(guard, [&] { return result.done; });
    return result.value;
}
