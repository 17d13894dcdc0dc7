#include "platform/Memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace Memory {

void adviseHugePages(void *data, size_t size)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), size_t(to - from), MADV_HUGEPAGE);
}

void prepareForWriting(void *data, size_t size)
{
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif
    adviseHugePages(data, size);
    // Whole pages inside the buffer: the pages it shares at its edges may hold other data.
    constexpr uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), size_t(to - from), MADV_POPULATE_WRITE);
}

} // namespace Memory
