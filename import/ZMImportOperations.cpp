/*
 * Builds the operations of a progress page and carries their progress to the main thread.
 * zmQueueWork queues the work first and the wrap-up last; the wrap-up and the progress updates
 * reach the page's widgets as queued calls. Both test the cancelled flag again inside those calls,
 * since Cancel may come while one is still waiting.
 */
#include "import/ZMImportOperations.h"

#include "ui/ZMSheetProgressViewController.h"

#include "util/Formatter.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

std::shared_ptr<Operation> zmSelfAwareOperation(std::function<void(Operation &operation)> block)
{
    // The block finds its operation through a weak pointer, filled in once the operation exists; a
    // strong one would make the operation own itself and keep it from being freed.
    auto self = std::make_shared<std::weak_ptr<Operation>>();
    std::shared_ptr<Operation> operation = Operation::blockOperation([self, block = std::move(block)] {
        if (std::shared_ptr<Operation> running = self->lock())
            block(*running);
    });
    *self = operation;
    return operation;
}

std::shared_ptr<Operation> zmWrapUpOperation(ZMSheetProgressViewController *page, std::function<void()> finish)
{
    QPointer<ZMSheetProgressViewController> self(page);
    std::shared_ptr<Operation> operation = Operation::blockOperation([self, finish = std::move(finish)] {
        if (!self)
            return;
        QMetaObject::invokeMethod(self, [self, finish] {
            if (!self)
                return;
            self->progressBar()->setRange(0, 0);
            // The second queued call gives the event loop a turn to show the busy bar before
            // `finish` runs.
            QMetaObject::invokeMethod(self, [self, finish] {
                if (self && !self->isCancelled())
                    finish();
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    });
    operation->setName(zm_localizedString("Wrapping up"));
    return operation;
}

void zmQueueWork(ZMSheetProgressViewController *page, const QString &title,
                 const QList<std::shared_ptr<Operation>> &work, const std::shared_ptr<Operation> &wrapUp)
{
    page->titleField()->setText(title);
    for (const std::shared_ptr<Operation> &operation : work)
        page->operationQueue()->addOperation(operation);
    page->operationQueue()->addOperation(wrapUp);
}

void ZMCoalescedProgress::advance(int steps, const QString &subtitle)
{
    if (m_page->isCancelled())
        return;
    if (!subtitle.isNull()) {
        QMutexLocker lock(&m_lock);
        m_subtitle = subtitle;
    }
    m_pending += steps;
    if (m_posted.exchange(true))
        return;
    QMetaObject::invokeMethod(m_page, [this] {
        // Cleared before the count is taken: steps added in between are counted here or post
        // another update, while the other order could leave them stranded.
        m_posted = false;
        const int pending = m_pending.exchange(0);
        QString text;
        {
            QMutexLocker lock(&m_lock);
            text = m_subtitle;
        }
        if (m_page->isCancelled())
            return;
        QProgressBar *bar = m_page->progressBar();
        bar->setValue(std::min(bar->maximum(), bar->value() + pending));
        if (!text.isNull())
            m_page->subTitleField()->setText(text);
    }, Qt::QueuedConnection);
}
