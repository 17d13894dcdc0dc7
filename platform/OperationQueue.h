#pragma once
// Operation and OperationQueue: units of work run on a queue's own worker threads (or, for
// mainQueue(), on the GUI thread through its event loop).
//
// - An operation is owned through std::shared_ptr; a queue keeps its operations alive until they
//   finish, so cancelling or dropping one while it waits is safe.
// - A synchronous operation runs main() and is finished when main() returns. An asynchronous one
//   (isAsynchronous() true) starts its work in main() and stays executing until it calls finish().
// - An operation starts when its dependencies have finished (or at once when cancelled: a cancelled
//   operation is finished without running main()) and the queue runs fewer than its width.
// - Names: every operation has a display name. The queue's currentOperationName() is the name of
//   the operation that most recently started executing on it, or renamed itself while executing;
//   an operation that finishes does not clear it (the progress display keeps the last step).

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class OperationQueue;
struct OperationQueueCore;

class Operation : public QObject, public std::enable_shared_from_this<Operation>
{
    Q_OBJECT

public:
    Operation();
    ~Operation() override;

    // An operation that runs `block` (synchronously) as its main().
    static std::shared_ptr<Operation> blockOperation(std::function<void()> block);

    // Runs the operation on the calling thread (a queue calls this on a worker). Does nothing when
    // it already started.
    void start();

    virtual bool isAsynchronous() const { return false; }

    // Asks the operation to stop; main() should check isCancelled() at convenient points.
    // Subclasses may extend it (an asynchronous operation typically finishes at once when
    // cancelled while executing); they must call Operation::cancel(). Queues call it too
    // (cancelAllOperations, destruction).
    virtual void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // All dependencies have finished (a cancelled operation is always ready).
    bool isReady() const;

    // `operation` must finish before this one starts. Add dependencies before adding to a queue.
    void addDependency(std::shared_ptr<Operation> operation);
    void removeDependency(const std::shared_ptr<Operation> &operation);
    QList<std::shared_ptr<Operation>> dependencies() const;

    // Called once, on the thread that finishes the operation, after it is marked finished.
    void setCompletionBlock(std::function<void()> block);

    // Blocks until the operation has finished. On the main thread, work that workers send to the
    // main thread meanwhile (MainThread::run) still runs.
    void waitUntilFinished();

    // The display name ("vkOperationName").
    QString name() const;
    // Sets the name; while executing, also the current operation name of its queue.
    void setName(const QString &name);

    // Ends an asynchronous operation (and a synchronous one early, from main()).
    void finish();

signals:
    void nameChanged(const QString &name);
    void executingChanged(bool executing);
    void finished();

protected:
    // The work. The default does nothing.
    virtual void main() {}

private:
    friend class OperationQueue;
    friend struct OperationQueueCore;

    enum class State { Pending, Executing, Finished };

    void publishName();
    void addDependent(const std::shared_ptr<Operation> &operation);

    mutable QMutex m_mutex;
    State m_state = State::Pending;
    bool m_cancelled = false;
    bool m_claimed = false; // a queue has taken it to run (guarded by m_mutex)
    QString m_name;
    std::function<void()> m_completion;
    QList<std::shared_ptr<Operation>> m_dependencies;
    QSet<const Operation *> m_dependencySet; // the same operations, for a membership test that stays
                                             // quick when one operation waits for thousands
    // How many of m_dependencies, from the first, are known to have finished: isReady() goes on
    // from there, so an operation waiting for thousands is checked in constant time on average.
    mutable qsizetype m_finishedDependencies = 0;
    std::vector<std::weak_ptr<Operation>> m_dependents;
    std::weak_ptr<OperationQueueCore> m_queue;
    // Where the operation is in its queue's list, while it is there (m_listed; both guarded by
    // m_mutex).
    std::list<std::shared_ptr<Operation>>::iterator m_queuePosition;
    bool m_listed = false;
};

class OperationQueue : public QObject
{
    Q_OBJECT

public:
    explicit OperationQueue(QObject *parent = nullptr);
    // Cancels what is still waiting and waits for the executing operations to finish. When it
    // returns, the queue and its workers hold none of its operations any more: what only they kept
    // (the operations, their blocks and what those captured) has been released.
    ~OperationQueue() override;

    // The queue of the GUI thread: one operation at a time, run from the event loop.
    static OperationQueue *mainQueue();
    // The queue running the calling code: inside an operation its queue; on the GUI thread
    // otherwise the main queue; elsewhere nullptr.
    static OperationQueue *currentQueue();

    // The number of operations run at once; -1 (the default) means QThread::idealThreadCount().
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperationWithBlock(std::function<void()> block);
    // The operations not yet finished, in the order they were added.
    QList<std::shared_ptr<Operation>> operations() const;
    int operationCount() const;

    void cancelAllOperations();
    // Blocks until every operation added so far (and any added meanwhile) has finished.
    void waitUntilAllOperationsAreFinished();

    // A suspended queue starts no further operations; executing ones continue.
    void setSuspended(bool suspended);
    bool isSuspended() const;

    void setName(const QString &name);
    QString name() const;

    // "vkCurrentOperationName".
    QString currentOperationName() const;
    void setCurrentOperationName(const QString &name);

signals:
    void currentOperationNameChanged(const QString &name);

private:
    explicit OperationQueue(bool mainThreadQueue);
    std::shared_ptr<OperationQueueCore> m_core;
};
