#include "platform/ParallelChunks.h"

#include "SmallPools.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every chunk runs exactly once, whatever the share of threads: alone, a few, more than the pool
// has, inside the chunks of another (the pool's threads all busy then) and from several callers
// at once.
TEST(ParallelChunksTest, EveryChunkRunsOnceHoweverTheThreadsAreShared)
{
    struct Case {
        const char *name;
        size_t chunks, workers, outer, callers;
    };
    const Case cases[] = {
        {"no chunk", 0, 8, 1, 1},
        {"one worker", 100, 1, 1, 1},
        {"more workers than chunks", 3, 8, 1, 1},
        {"many chunks", 10000, 8, 1, 1},
        {"more workers than the pool has", 500, 200, 1, 1},
        {"nested in every chunk of another", 64, 8, 40, 1},
        {"callers at once", 2000, 8, 1, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> runs(c.outer * c.callers * c.chunks);
        const auto inner = [&](size_t base) {
            Parallel::forEachChunk(c.chunks, c.workers, [&](size_t chunk) { runs[base + chunk].fetch_add(1); });
        };
        std::vector<std::thread> callers;
        for (size_t caller = 0; caller < c.callers; ++caller)
            callers.emplace_back([&, caller] {
                if (c.outer == 1)
                    inner(caller * c.chunks);
                else
                    Parallel::forEachChunk(c.outer, 8, [&](size_t o) { inner((caller * c.outer + o) * c.chunks); });
            });
        for (std::thread &t : callers)
            t.join();
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1) << "chunk " << i;
    }
}

// The work really is shared out when threads are free, and a chunk that throws on the calling
// thread reaches the caller only once the helpers have returned.
TEST(ParallelChunksTest, ChunksRunOnSeveralThreadsAndAThrowReachesTheCaller)
{
    std::mutex lock;
    std::set<std::thread::id> threads;
    Parallel::forEachChunk(64, 4, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard held(lock);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_GT(threads.size(), 1u);

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> running = 0;
    EXPECT_THROW(Parallel::forEachChunk(200, 4,
                                        [&](size_t chunk) {
                                            ++running;
                                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                                            --running;
                                            if (chunk >= 20 && std::this_thread::get_id() == caller)
                                                throw std::runtime_error("chunk failed");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
}

// A function handed to the pool gives its result or its exception; one no pool thread has begun
// when it is waited for runs on the waiting thread (so a waiter inside the pool never waits for
// a thread that can't come); and one never waited for still runs before its future is gone.
TEST(ParallelChunksTest, AsyncResultsComeWhoeverRunsThem)
{
    std::vector<Parallel::Future<int>> futures;
    for (int i = 0; i < 100; ++i)
        futures.push_back(Parallel::async([i] { return i * i; }));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(futures[size_t(i)].get(), i * i);

    auto failing = Parallel::async([]() -> int { throw std::runtime_error("no result"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    // Every pool thread busy inside forEachChunk, each waiting for a function of its own.
    std::atomic<int> sum = 0;
    Parallel::forEachChunk(256, 256, [&](size_t chunk) {
        auto inner = Parallel::async([chunk] { return int(chunk); });
        sum += inner.get();
    });
    EXPECT_EQ(sum.load(), 255 * 256 / 2);

    std::atomic<bool> ran = false;
    {
        auto dropped = Parallel::async([&ran] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ran = true;
            return 0;
        });
    }
    EXPECT_TRUE(ran.load());
}

// Work cut into chunks on a thread of Qt's global pool, whose chunks paint, finishes however few
// threads the pools have, every thread of the global pool holding such work. It used to hang for
// good: the helpers painted, the raster engine handed their larger fills to the global pool and
// waited for them, and each thread of the global pool waited for those helpers.
TEST(ParallelChunksTest, PaintingWorkOnQtsGlobalPoolNeverWaitsForIt)
{
    const auto paint = [](size_t chunk) {
        return zmtest::strokedZigzagTile(chunk).pixelColor(8, 128).alpha() > 0 ? 1 : 0; // on the first stroke
    };
    // Each asks for one helper at a time, so that every thread of the global pool has one.
    const struct {
        const char *name;
        int (*work)(int (*paint)(size_t));
    } cases[] = {
        {"forEachChunk", [](int (*paint)(size_t)) {
             std::atomic<int> painted = 0;
             Parallel::forEachChunk(16, 2, [&](size_t chunk) { painted += paint(chunk); });
             return painted.load();
         }},
        {"async", [](int (*paint)(size_t)) {
             int painted = 0;
             for (size_t chunk = 0; chunk < 16; chunk += 2) {
                 Parallel::Future<int> other = Parallel::async([paint, chunk] { return paint(chunk + 1); });
                 painted += paint(chunk);
                 painted += other.get();
             }
             return painted;
         }},
    };
    const zmtest::Watchdog watchdog("painting work on Qt's global pool");
    for (const int threads : {1, 2}) {
        const zmtest::SmallPools pools(threads);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads));
            QList<QFuture<int>> held; // every thread of the global pool
            for (int t = 0; t < threads; ++t)
                held.append(QtConcurrent::run(c.work, +paint));
            for (QFuture<int> &work : held)
                EXPECT_EQ(work.result(), 16);
        }
    }
}

} // namespace
