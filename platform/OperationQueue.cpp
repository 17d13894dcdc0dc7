#include "platform/OperationQueue.h"

#include "platform/MainThread.h"
#include "platform/ParallelChunks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <list>

// The shared state of a queue. Operations refer to it weakly, so an operation that outlives its
// queue (or finishes while the queue is being destroyed) never touches freed memory. It owns no
// threads, so it may be released on any thread.
struct OperationQueueCore
{
    mutable QMutex mutex;
    OperationQueue *owner = nullptr; // null once the queue is gone
    QThreadPool *pool = nullptr;     // the owner's workers; null for the main queue
    bool mainThread = false;
    std::list<std::shared_ptr<Operation>> operations; // not yet finished, in order added
    // The first operation not yet claimed (or end()): what comes before it is executing, so
    // scheduling after each completion starts here rather than at the front.
    std::list<std::shared_ptr<Operation>>::iterator unclaimed = operations.end();
    int executing = 0;                                  // claimed and not yet finished
    // Operations handed to the workers whose task has not yet let go of them: an operation leaves
    // `operations` when it finishes, a moment before the worker that ran it drops its reference.
    int handedOut = 0;
    int width = -1;
    bool suspended = false;
    QString name;
    QString currentOperationName;

    int effectiveWidth() const
    {
        if (mainThread)
            return 1;
        return width > 0 ? width : std::max(1, QThread::idealThreadCount());
    }

    void schedule(const std::shared_ptr<OperationQueueCore> &self);
    void releasedByWorker();
    void operationFinished(Operation *operation);
};

namespace {

thread_local OperationQueue *t_currentQueue = nullptr;

// Runs one claimed operation with `queue` as the current queue of the thread.
void runOperation(OperationQueue *queue, const std::shared_ptr<Operation> &operation)
{
    OperationQueue *previous = t_currentQueue;
    t_currentQueue = queue;
    operation->start();
    t_currentQueue = previous;
}

class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block) : m_block(std::move(block)) {}

protected:
    void main() override
    {
        if (m_block)
            m_block();
        m_block = nullptr; // release what the block captured as soon as it has run
    }

private:
    std::function<void()> m_block;
};

} // namespace

void OperationQueueCore::schedule(const std::shared_ptr<OperationQueueCore> &self)
{
    std::vector<std::shared_ptr<Operation>> claimed;
    OperationQueue *queue = nullptr;
    QThreadPool *workers = nullptr;
    {
        QMutexLocker locker(&mutex);
        if (!owner || suspended)
            return;
        const int limit = effectiveWidth();
        const auto isClaimed = [](const std::shared_ptr<Operation> &operation) {
            QMutexLocker operationLocker(&operation->m_mutex);
            return operation->m_claimed;
        };
        while (unclaimed != operations.end() && isClaimed(*unclaimed))
            ++unclaimed;
        for (auto it = unclaimed; it != operations.end() && executing < limit; ++it) {
            const std::shared_ptr<Operation> &operation = *it;
            if (!operation->isReady())
                continue;
            QMutexLocker operationLocker(&operation->m_mutex);
            if (operation->m_claimed)
                continue;
            operation->m_claimed = true;
            ++executing;
            if (!mainThread)
                ++handedOut;
            claimed.push_back(operation);
        }
        while (unclaimed != operations.end() && isClaimed(*unclaimed))
            ++unclaimed;
        queue = owner;
        workers = pool;
    }
    // Handed over without the lock. The queue and its pool stay valid meanwhile: the queue's
    // destructor waits until its claimed operations have finished.
    for (const std::shared_ptr<Operation> &operation : claimed) {
        if (mainThread)
            MainThread::post([queue, operation] { runOperation(queue, operation); });
        else // the task keeps the core alive; not the queue (whose destructor waits for the task)
            workers->start([self, queue, held = operation]() mutable {
                runOperation(queue, held);
                held.reset();
                self->releasedByWorker();
            });
    }
}

void OperationQueueCore::releasedByWorker()
{
    {
        QMutexLocker locker(&mutex);
        --handedOut;
    }
    MainThread::wake();
}

void OperationQueueCore::operationFinished(Operation *operation)
{
    {
        QMutexLocker locker(&mutex);
        std::list<std::shared_ptr<Operation>>::iterator it;
        bool claimed = false;
        {
            QMutexLocker operationLocker(&operation->m_mutex);
            // Only an operation of this queue, and only once (m_queue stays set after).
            if (!operation->m_listed)
                return;
            operation->m_listed = false;
            it = operation->m_queuePosition;
            claimed = operation->m_claimed;
        }
        if (claimed)
            --executing;
        if (it == unclaimed)
            ++unclaimed;
        operations.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// Operation

Operation::Operation() = default;
Operation::~Operation() = default;

std::shared_ptr<Operation> Operation::blockOperation(std::function<void()> block)
{
    return std::make_shared<BlockOperation>(std::move(block));
}

void Operation::start()
{
    const std::shared_ptr<Operation> self = weak_from_this().lock(); // alive until we return
    bool cancelled = false;
    {
        QMutexLocker locker(&m_mutex);
        if (m_state != State::Pending)
            return;
        cancelled = m_cancelled;
        if (!cancelled)
            m_state = State::Executing;
    }
    if (cancelled) {
        finish();
        return;
    }
    emit executingChanged(true);
    publishName();
    main();
    if (!isAsynchronous())
        finish();
}

void Operation::finish()
{
    const std::shared_ptr<Operation> self = weak_from_this().lock();
    bool wasExecuting = false;
    std::function<void()> completion;
    std::vector<std::weak_ptr<Operation>> dependents;
    std::shared_ptr<OperationQueueCore> queue;
    {
        QMutexLocker locker(&m_mutex);
        if (m_state == State::Finished)
            return;
        wasExecuting = m_state == State::Executing;
        m_state = State::Finished;
        completion = std::move(m_completion);
        m_completion = nullptr;
        dependents = m_dependents;
        queue = m_queue.lock();
    }
    if (wasExecuting)
        emit executingChanged(false);
    emit finished();
    if (completion)
        completion();
    if (queue) {
        queue->operationFinished(this);
        queue->schedule(queue);
    }
    for (const std::weak_ptr<Operation> &weakDependent : dependents) {
        if (std::shared_ptr<Operation> dependent = weakDependent.lock()) {
            std::shared_ptr<OperationQueueCore> dependentQueue;
            {
                QMutexLocker locker(&dependent->m_mutex);
                dependentQueue = dependent->m_queue.lock();
            }
            if (dependentQueue && dependentQueue != queue)
                dependentQueue->schedule(dependentQueue);
        }
    }
    MainThread::wake();
}

void Operation::cancel()
{
    std::shared_ptr<OperationQueueCore> queue;
    {
        QMutexLocker locker(&m_mutex);
        if (m_cancelled || m_state == State::Finished)
            return;
        m_cancelled = true;
        queue = m_queue.lock();
    }
    // A waiting operation becomes ready at once: let its queue finish it.
    if (queue)
        queue->schedule(queue);
}

bool Operation::isCancelled() const
{
    QMutexLocker locker(&m_mutex);
    return m_cancelled;
}

bool Operation::isExecuting() const
{
    QMutexLocker locker(&m_mutex);
    return m_state == State::Executing;
}

bool Operation::isFinished() const
{
    QMutexLocker locker(&m_mutex);
    return m_state == State::Finished;
}

bool Operation::isReady() const
{
    QList<std::shared_ptr<Operation>> dependencies;
    qsizetype finished = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (m_cancelled)
            return true;
        dependencies = m_dependencies;
        finished = m_finishedDependencies;
    }
    // A finished dependency stays finished: those counted before are not asked again.
    const qsizetype before = finished;
    while (finished < dependencies.size() && dependencies.at(finished)->isFinished())
        ++finished;
    if (finished > before) {
        QMutexLocker locker(&m_mutex);
        // Unless the list changed meanwhile (a dependency added or removed).
        if (dependencies.isSharedWith(m_dependencies) && finished > m_finishedDependencies)
            m_finishedDependencies = finished;
    }
    return finished == dependencies.size();
}

void Operation::addDependency(std::shared_ptr<Operation> operation)
{
    if (!operation || operation.get() == this)
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_dependencySet.contains(operation.get()))
            return;
        m_dependencySet.insert(operation.get());
        m_dependencies.append(operation);
    }
    if (std::shared_ptr<Operation> self = weak_from_this().lock())
        operation->addDependent(self);
}

void Operation::removeDependency(const std::shared_ptr<Operation> &operation)
{
    std::shared_ptr<OperationQueueCore> queue;
    {
        QMutexLocker locker(&m_mutex);
        m_dependencies.removeAll(operation);
        m_dependencySet.remove(operation.get());
        m_finishedDependencies = 0;
        queue = m_queue.lock();
    }
    if (queue)
        queue->schedule(queue);
}

QList<std::shared_ptr<Operation>> Operation::dependencies() const
{
    QMutexLocker locker(&m_mutex);
    return m_dependencies;
}

void Operation::addDependent(const std::shared_ptr<Operation> &operation)
{
    QMutexLocker locker(&m_mutex);
    // Drop dependents that are gone, so long-lived operations don't collect them.
    std::erase_if(m_dependents, [](const std::weak_ptr<Operation> &weak) { return weak.expired(); });
    m_dependents.push_back(operation);
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    QMutexLocker locker(&m_mutex);
    m_completion = std::move(block);
}

void Operation::waitUntilFinished()
{
    MainThread::waitUntil([this] { return isFinished(); });
}

QString Operation::name() const
{
    QMutexLocker locker(&m_mutex);
    return m_name;
}

void Operation::setName(const QString &name)
{
    {
        QMutexLocker locker(&m_mutex);
        m_name = name;
    }
    emit nameChanged(name);
    publishName();
}

void Operation::publishName()
{
    QString name;
    std::shared_ptr<OperationQueueCore> queue;
    {
        QMutexLocker locker(&m_mutex);
        if (m_state != State::Executing)
            return;
        name = m_name;
        queue = m_queue.lock();
    }
    // The queue running this operation; an operation started by hand names the queue of the
    // calling thread. (A queue outlives its executing operations: its destructor waits for them.)
    OperationQueue *target = nullptr;
    if (queue) {
        QMutexLocker locker(&queue->mutex);
        target = queue->owner;
    } else {
        target = OperationQueue::currentQueue();
    }
    if (target)
        target->setCurrentOperationName(name);
}

// ---------------------------------------------------------------------------------------------
// OperationQueue

OperationQueue::OperationQueue(QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<OperationQueueCore>())
{
    m_core->owner = this;
    m_core->pool = new QThreadPool;
    m_core->pool->setMaxThreadCount(m_core->effectiveWidth());
}

OperationQueue::OperationQueue(bool mainThreadQueue)
    : m_core(std::make_shared<OperationQueueCore>())
{
    m_core->owner = this;
    m_core->mainThread = mainThreadQueue;
    m_core->name = QStringLiteral("Main Queue");
}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
    setSuspended(false); // cancelled operations must still pass through to finish
    waitUntilAllOperationsAreFinished();
    // And until the workers have let go of them: what the operations hold (their blocks, what those
    // captured) is released before the queue is gone, not later on a worker.
    const std::shared_ptr<OperationQueueCore> core = m_core;
    MainThread::waitUntil([core] {
        QMutexLocker locker(&core->mutex);
        return core->handedOut == 0;
    });
    QThreadPool *pool = nullptr;
    {
        QMutexLocker locker(&m_core->mutex);
        m_core->owner = nullptr;
        pool = m_core->pool;
        m_core->pool = nullptr;
    }
    if (!pool)
        return;
    // Every operation has finished: the pool's threads are idle and end as soon as they are told.
    // Joining them (up to 16) takes turns of the processor that a busy machine gives late, so
    // the thread that destroys the queue (the window's, when a sheet closes) leaves that to a
    // background thread, which waits for nothing else.
    if (pool->thread() == QThread::currentThread() && QCoreApplication::instance()) {
        pool->moveToThread(nullptr);
        Parallel::backgroundPool()->start([pool] {
            pool->waitForDone();
            delete pool;
        });
        return;
    }
    pool->waitForDone();
    delete pool;
}

OperationQueue *OperationQueue::mainQueue()
{
    static OperationQueue *queue = [] {
        auto *main = new OperationQueue(true);
        if (QCoreApplication *app = QCoreApplication::instance(); app && main->thread() != app->thread())
            main->moveToThread(app->thread());
        return main;
    }();
    return queue;
}

OperationQueue *OperationQueue::currentQueue()
{
    if (t_currentQueue)
        return t_currentQueue;
    if (QCoreApplication::instance() && MainThread::isCurrent())
        return mainQueue();
    return nullptr;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        QMutexLocker locker(&m_core->mutex);
        m_core->width = count > 0 ? count : -1;
        if (m_core->pool)
            m_core->pool->setMaxThreadCount(m_core->effectiveWidth());
    }
    m_core->schedule(m_core);
}

int OperationQueue::maxConcurrentOperationCount() const
{
    QMutexLocker locker(&m_core->mutex);
    return m_core->mainThread ? 1 : m_core->width;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    if (!operation)
        return;
    {
        QMutexLocker locker(&operation->m_mutex);
        if (!operation->m_queue.expired() || operation->m_claimed || operation->m_state != Operation::State::Pending) {
            qWarning().noquote() << QStringLiteral("WARNING: Operation “%1” is already in a queue, executing "
                                                   "or finished; not added.").arg(operation->m_name);
            return;
        }
        operation->m_queue = m_core;
    }
    {
        QMutexLocker locker(&m_core->mutex);
        const auto position = m_core->operations.insert(m_core->operations.end(), operation);
        {
            QMutexLocker operationLocker(&operation->m_mutex);
            operation->m_queuePosition = position;
            operation->m_listed = true;
        }
        if (m_core->unclaimed == m_core->operations.end())
            m_core->unclaimed = position;
    }
    m_core->schedule(m_core);
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(std::function<void()> block)
{
    std::shared_ptr<Operation> operation = Operation::blockOperation(std::move(block));
    addOperation(operation);
    return operation;
}

QList<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    QMutexLocker locker(&m_core->mutex);
    return QList<std::shared_ptr<Operation>>(m_core->operations.cbegin(), m_core->operations.cend());
}

int OperationQueue::operationCount() const
{
    QMutexLocker locker(&m_core->mutex);
    return int(m_core->operations.size());
}

void OperationQueue::cancelAllOperations()
{
    for (const std::shared_ptr<Operation> &operation : operations())
        operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    const std::shared_ptr<OperationQueueCore> core = m_core;
    MainThread::waitUntil([core] {
        QMutexLocker locker(&core->mutex);
        return core->operations.empty();
    });
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        QMutexLocker locker(&m_core->mutex);
        if (m_core->suspended == suspended)
            return;
        m_core->suspended = suspended;
    }
    if (!suspended)
        m_core->schedule(m_core);
}

bool OperationQueue::isSuspended() const
{
    QMutexLocker locker(&m_core->mutex);
    return m_core->suspended;
}

void OperationQueue::setName(const QString &name)
{
    QMutexLocker locker(&m_core->mutex);
    m_core->name = name;
}

QString OperationQueue::name() const
{
    QMutexLocker locker(&m_core->mutex);
    return m_core->name;
}

QString OperationQueue::currentOperationName() const
{
    QMutexLocker locker(&m_core->mutex);
    return m_core->currentOperationName;
}

void OperationQueue::setCurrentOperationName(const QString &name)
{
    {
        QMutexLocker locker(&m_core->mutex);
        if (m_core->currentOperationName == name && m_core->currentOperationName.isNull() == name.isNull())
            return;
        m_core->currentOperationName = name;
    }
    emit currentOperationNameChanged(name);
}
