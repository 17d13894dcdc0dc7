#pragma once
// Memory: advice to the system about large buffers.

#include <cstddef>

namespace Memory {

// Asks for whole huge pages (2 MiB) in the parts of [data, data + size) that span them, so that
// writing the buffer costs a page fault per 2 MiB instead of one per 4 KiB. Only advice: nothing
// happens where the system has no such pages.
void adviseHugePages(void *data, size_t size);

// For a buffer about to be written whole: huge pages as above, and its pages made at once rather
// than at a page fault each (a fault costs far more than the writing where the system runs in a
// virtual machine). Only advice: where the system can't, the pages come as they are written.
void prepareForWriting(void *data, size_t size);

} // namespace Memory
