#include "platform/ParallelChunks.h"

#include <gtest/gtest.h>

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

} // namespace
