/*
 * Holds one process-wide suspended flag, atomic so that threads can share it without a lock.
 */
#include "import/ImageLibraryTasks.h"

#include <atomic>

namespace {
std::atomic<bool> g_suspended{false};
}

void ImageLibraryTasks::suspendTasks()
{
    g_suspended = true;
}

void ImageLibraryTasks::resumeTasks()
{
    g_suspended = false;
}

bool ImageLibraryTasks::isSuspended()
{
    return g_suspended.load();
}
