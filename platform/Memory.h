#pragma once
// Memory: advice to the system about large buffers.

#include <cstddef>

namespace Memory {

// Asks for whole huge pages (2 MiB) in the parts of [data, data + size) that span them, so that
// writing the buffer costs a page fault per 2 MiB instead of one per 4 KiB. Only advice: nothing
// happens where the system has no such pages.
void adviseHugePages(void *data, size_t size);

} // namespace Memory
