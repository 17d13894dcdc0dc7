#pragma once
// Small pieces shared by the import, reload and timestamp pages.

#include "platform/OperationQueue.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ZMSheetProgressViewController;

// A block operation whose block is handed the operation itself, so that it can test its own
// cancelled flag between steps.
std::shared_ptr<Operation> zmSelfAwareOperation(std::function<void(Operation &operation)> block);

// The last operation of a page's work, "Wrapping up" (each work operation is made one of its
// dependencies): it turns the page's progress bar indeterminate on the main queue and, on a later
// turn of the event loop, calls `finish` (the page's finishProcessing) unless the page was
// cancelled or has gone.
std::shared_ptr<Operation> zmWrapUpOperation(ZMSheetProgressViewController *page, std::function<void()> finish);

// Titles the page, then queues the work and, last, the wrap-up.
void zmQueueWork(ZMSheetProgressViewController *page, const QString &title,
                 const QList<std::shared_ptr<Operation>> &work, const std::shared_ptr<Operation> &wrapUp);

// Progress steps reported from the workers, shown on the main thread with at most one update on
// its way at a time (thousands of small files would otherwise flood the main thread). Nothing is
// shown once the page is stopping. Lives as long as its page.
class ZMCoalescedProgress
{
public:
    explicit ZMCoalescedProgress(ZMSheetProgressViewController *page) : m_page(page) {}

    // Any thread. A null subtitle leaves the subtitle as it is.
    void advance(int steps, const QString &subtitle = QString());

private:
    ZMSheetProgressViewController *m_page;
    std::atomic<int> m_pending = 0;
    std::atomic<bool> m_posted = false;
    QMutex m_lock;
    QString m_subtitle;
};
