#include "library/ImageLibraryTasks.h"

#include "platform/mediabrowser/MediaBrowserLibrary.h"

// The media browser's own switch: its jobs ask it before they start.
void ImageLibraryTasks::suspendTasks() { MediaBrowserTasks::setSuspended(true); }

void ImageLibraryTasks::resumeTasks() { MediaBrowserTasks::setSuspended(false); }

bool ImageLibraryTasks::isSuspended() { return MediaBrowserTasks::isSuspended(); }
