#pragma once
// forEachChunk: runs work(chunk) for every chunk in [0, chunkCount), on up to `workers` threads
// (the calling one among them), each taking the next chunk not yet taken. Returns when all ran.
// Fewer threads are used when no more can be made.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace Parallel {

template<typename Work>
void forEachChunk(size_t chunkCount, size_t workers, const Work &work)
{
    std::atomic<size_t> nextChunk = 0;
    const auto run = [&] {
        for (size_t chunk; (chunk = nextChunk.fetch_add(1)) < chunkCount;)
            work(chunk);
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(workers, chunkCount); ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error &) {
            break; // fewer threads then
        }
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace Parallel
