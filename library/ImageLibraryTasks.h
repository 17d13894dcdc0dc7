#pragma once
// One process-wide flag that pauses the media browser's background photo-library work while an
// export writes into the photos' files. Any thread.

class ImageLibraryTasks
{
public:
    static void suspendTasks();
    static void resumeTasks();
    static bool isSuspended();
};
