#pragma once
// Work spread over the threads of one pool that lives as long as the process: making threads for
// each piece of work costs their stacks being mapped and unmapped, and in a process whose other
// threads are filling fresh memory each of those waits for the others' page faults.
//
// forEachChunk: runs work(chunk) for every chunk in [0, chunkCount), on up to `workers` threads
// (the calling one among them), each taking the next chunk not yet taken. Returns when all ran.
// The calling thread never waits for a helper that has not begun: when the pool's threads are all
// busy (with work of their own, or the chunks of a forEachChunk around this one), it runs the
// chunks alone.
//
// async: runs a function on a thread of the pool; the thread that first waits for its result runs
// it itself when no pool thread has begun it by then. Its results are waited for in the order they
// were asked for (pool threads take functions in that order), by the thread that asked for them.
//
// Who may wait for whom. Qt hands pieces of its own work to its global pool and waits for them:
// the raster engine's larger fills (any QPainter on a QImage) and QImage conversions and smooth
// scaling, which run their pieces inline only on a thread of that pool, and QtConcurrent's calls
// without a pool. So any thread of ours that paints may wait for the global pool, and the global
// pool must never wait for us, or a full global pool waits for itself and the window freezes for
// good. Hence:
//   - on a thread of Qt's global pool, forEachChunk and async use no helper: the calling thread
//     does all the work itself and never waits for this pool;
//   - our work that waits (on this pool, on a process, on the network, on the main thread) runs on
//     backgroundPool(), never on Qt's global pool, which keeps only work that waits for nothing;
//   - this pool's waits are only for work already begun (a tree of callers and their helpers),
//     never for work still queued.
// The main thread may then wait for Qt's global pool, for this pool and for work on backgroundPool()
// that never waits for the main thread: each such wait ends once work already running ends.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace Parallel {

// Makes the pool's threads now (the program does so as it starts), not when work first comes.
void prepare();

// How many of the pool's threads may run work at once (at first all of them; tests make it 1 or 2
// to stand for a small machine).
void setMaximumThreadCount(size_t threads);
size_t maximumThreadCount();

// A Qt pool of ours, living as long as the process, for our work that waits for anything (see
// above): QtConcurrent::run(Parallel::backgroundPool(), ...).
QThreadPool *backgroundPool();

namespace Detail {
// Runs run(context) on the calling thread and on up to `helpers` threads of the pool at once;
// returns when each of those that began has returned.
void runWithHelpers(size_t helpers, void (*run)(void *), void *context);
} // namespace Detail

template<typename Work>
void forEachChunk(size_t chunkCount, size_t workers, const Work &work)
{
    struct Shared {
        const Work &work;
        size_t count;
        std::atomic<size_t> next{0};
    } shared{work, chunkCount};
    const auto run = [](void *context) {
        auto *s = static_cast<Shared *>(context);
        for (size_t chunk; (chunk = s->next.fetch_add(1)) < s->count;)
            s->work(chunk);
    };
    const size_t threads = workers < chunkCount ? workers : chunkCount;
    if (threads <= 1) {
        run(&shared);
        return;
    }
    Detail::runWithHelpers(threads - 1, run, &shared);
}

// A function handed to the pool. Destroyed, it waits for the function (or runs it).
class Task
{
public:
    explicit Task(std::function<void()> function);
    ~Task();
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    // Returns once the function has run: on this thread when no pool thread has begun it.
    void wait();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

template<typename R>
class Future
{
public:
    Future() = default;
    void wait() const
    {
        if (m_task)
            m_task->wait();
    }
    // The function's result, or what it threw, once (the future is empty afterwards).
    R get()
    {
        m_task->wait();
        const std::shared_ptr<Slot> slot = std::move(m_slot);
        m_task.reset();
        if (slot->error)
            std::rethrow_exception(slot->error);
        return std::move(*slot->value);
    }

private:
    struct Slot {
        std::optional<R> value;
        std::exception_ptr error;
    };
    template<typename F>
    friend auto async(F function) -> Future<std::invoke_result_t<F &>>;
    std::shared_ptr<Task> m_task;
    std::shared_ptr<Slot> m_slot;
};

template<typename F>
auto async(F function) -> Future<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    Future<R> future;
    future.m_slot = std::make_shared<typename Future<R>::Slot>();
    future.m_task = std::make_shared<Task>([slot = future.m_slot, function = std::move(function)]() mutable {
        try {
            slot->value.emplace(function());
        } catch (...) {
            slot->error = std::current_exception();
        }
    });
    return future;
}

namespace Detail {
// Runs `function` on a thread of Qt's global pool, and destroys it there.
void runOnGlobalPool(std::function<void()> function);
} // namespace Detail

// Lets go of `value` on a thread of Qt's global pool: freeing tens of thousands of entries (a
// large export's, a sheet's) takes the main thread long enough to hold the window. Freeing waits
// for nothing, so it may run there (see above). For values whose last owner is `value`, or whose
// other owners share them through atomic counts (Qt's implicitly shared values, standard
// containers of them); nothing may point into them any more.
template<typename T>
void releaseInBackground(T &&value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    Detail::runOnGlobalPool([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace Parallel
