#pragma once
// Thread pools for work the program hands off without waiting for it (previews for the inspector
// and the preview panel, Parallel::backgroundPool()). Each lives as long as the process; when the application object goes,
// work not begun is dropped and running work is waited for, as Qt does with its global pool. After
// that point the image readers, the MIME database and the objects on the main thread that such work
// reaches are gone, and a task still running would crash the program on its way out.

#include <QString>

class QThreadPool;

// A new pool of at most `maxThreadCount` threads named `name`; the caller keeps it for the run.
// Any thread.
QThreadPool *makeApplicationThreadPool(int maxThreadCount, const QString &name);
