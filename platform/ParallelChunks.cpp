#include "platform/ParallelChunks.h"

#include "platform/ApplicationThreadPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Parallel {

namespace {

thread_local bool t_poolThread = false; // a thread of the pool below

// Whether the calling thread is one of Qt's global pool, which must never wait for ours (a thread
// stays in or out of it for its life).
bool onQtGlobalPool()
{
    if (t_poolThread)
        return false;
    thread_local const bool global = [] {
        QThreadPool *pool = QThreadPool::globalInstance();
        return pool && pool->contains(QThread::currentThread());
    }();
    return global;
}

// The calls a piece of work handed to the pool, counted under the pool's lock.
struct Owner {
    size_t started = 0, finished = 0;
    bool closed = false; // none begins any more
    std::condition_variable done;
};

struct Entry {
    Owner *owner;
    void (*run)(void *);
    void *context;
};

class Pool
{
public:
    // Made on first use and never destroyed: its threads wait for work until the process ends.
    static Pool &shared()
    {
        static Pool *const pool = new Pool;
        return *pool;
    }

    size_t threadCount() const { return m_threads; }

    // The helpers worth asking for: no more than may run at once.
    size_t helpersFor(size_t wanted)
    {
        std::lock_guard held(lock);
        return std::min({wanted, m_threads, m_limit});
    }

    void setLimit(size_t threads)
    {
        {
            std::lock_guard held(lock);
            m_limit = std::max<size_t>(1, threads);
        }
        m_wake.notify_all();
    }

    size_t limit()
    {
        std::lock_guard held(lock);
        return std::min(m_limit, m_threads);
    }

    void push(Owner *owner, void (*run)(void *), void *context, size_t count)
    {
        if (count == 0)
            return;
        {
            std::lock_guard held(lock);
            for (size_t i = 0; i < count; ++i)
                m_queue.push_back({owner, run, context});
        }
        if (count == 1)
            m_wake.notify_one();
        else
            m_wake.notify_all();
    }

    // Takes the calls of `owner` not begun off the queue (how many), then, with `waitForBegun`,
    // waits for those begun to return.
    size_t close(Owner &owner, std::unique_lock<std::mutex> &held, bool waitForBegun = true)
    {
        owner.closed = true;
        const auto kept = std::remove_if(m_queue.begin(), m_queue.end(), [&](const Entry &e) { return e.owner == &owner; });
        const auto removed = size_t(m_queue.end() - kept);
        m_queue.erase(kept, m_queue.end());
        if (waitForBegun)
            owner.done.wait(held, [&] { return owner.finished == owner.started; });
        return removed;
    }

    std::mutex lock;

private:
    Pool()
    {
        // More threads than processors: one piece of work may keep some of them waiting (for its
        // turn) while another's helpers find threads free.
        const size_t processors = std::max(1u, std::thread::hardware_concurrency());
        const size_t wanted = std::clamp<size_t>(2 * processors, 4, 32);
        for (size_t i = 0; i < wanted; ++i) {
            try {
                std::thread([this] { work(); }).detach();
                ++m_threads;
            } catch (const std::system_error &) {
                break; // fewer threads then: callers run the work themselves
            }
        }
    }

    void work()
    {
        // This thread's heap, made now rather than by its first piece of work (making one maps
        // memory, which stops the page faults of every other thread).
        free(malloc(1));
        t_poolThread = true;
        std::unique_lock held(lock);
        for (;;) {
            m_wake.wait(held, [&] { return !m_queue.empty() && m_running < m_limit; });
            const Entry entry = m_queue.front();
            m_queue.pop_front();
            ++entry.owner->started;
            ++m_running;
            held.unlock();
            entry.run(entry.context);
            held.lock();
            --m_running; // work left queued at the limit: this thread takes it on its next turn
            // Told under the lock: the owner can't be gone before this thread lets go of it.
            if (++entry.owner->finished == entry.owner->started && entry.owner->closed)
                entry.owner->done.notify_all();
        }
    }

    std::condition_variable m_wake;
    std::deque<Entry> m_queue;
    size_t m_threads = 0;
    size_t m_running = 0;
    size_t m_limit = size_t(-1);
};

} // namespace

void prepare() { Pool::shared(); }

void setMaximumThreadCount(size_t threads) { Pool::shared().setLimit(threads); }

size_t maximumThreadCount() { return Pool::shared().limit(); }

QThreadPool *backgroundPool()
{
    // Work still running when the application object goes ends first; work not begun is dropped.
    static QThreadPool *pool = makeApplicationThreadPool(QThread::idealThreadCount(), QStringLiteral("Background"));
    return pool;
}

void Detail::runWithHelpers(size_t helpers, void (*run)(void *), void *context)
{
    if (onQtGlobalPool()) {
        run(context);
        return;
    }
    Pool &pool = Pool::shared();
    Owner owner;
    pool.push(&owner, run, context, pool.helpersFor(helpers));
    try {
        run(context);
    } catch (...) {
        std::unique_lock held(pool.lock);
        pool.close(owner, held);
        throw;
    }
    std::unique_lock held(pool.lock);
    pool.close(owner, held);
}

struct Task::State {
    Owner owner;
    std::function<void()> function;
    bool queued = false; // handed to the pool (made on a thread of Qt's global pool, it runs when waited for)
};

Task::Task(std::function<void()> function)
    : m_state(std::make_unique<State>())
{
    m_state->function = std::move(function);
    if (onQtGlobalPool())
        return;
    m_state->queued = true;
    Pool::shared().push(&m_state->owner, [](void *context) { static_cast<State *>(context)->function(); }, m_state.get(), 1);
}

Task::~Task() { wait(); }

void Detail::runOnGlobalPool(std::function<void()> function)
{
    // The function is moved into the run and destroyed as it ends, on the pool's thread.
    QThreadPool::globalInstance()->start([function = std::move(function)]() mutable {
        const std::function<void()> run = std::move(function);
        run();
    });
}

void Task::wait()
{
    Pool &pool = Pool::shared();
    std::unique_lock held(pool.lock);
    Owner &owner = m_state->owner;
    if (!owner.closed && (!m_state->queued || pool.close(owner, held, false) == 1)) {
        owner.closed = true;
        // No pool thread had begun it: it runs here.
        ++owner.started;
        held.unlock();
        try {
            m_state->function();
        } catch (...) {
            held.lock();
            ++owner.finished;
            throw;
        }
        held.lock();
        ++owner.finished;
        return;
    }
    owner.done.wait(held, [&] { return owner.finished == owner.started; });
}

} // namespace Parallel
