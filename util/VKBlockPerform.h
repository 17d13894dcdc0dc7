#pragma once
// Crossing to the main (GUI) thread, and deferred work.
//
// All changes to a project's objects and all interface work happen on the main thread; workers
// hand such work over with performOnMainThreadWait(true, ...). A call made on the main thread runs
// at once, so nesting never deadlocks. From a worker the block is queued to the main thread and
// runs between two events of whichever event loop is running there (modal dialogs and other
// nested loops included), or while the main thread is blocked waiting for an operation queue.
//
// Values attached to objects ("associated objects") have no counterpart here: C++ classes carry the
// fields they need, and a closure captures what a deferred block uses.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

// Runs `block` on the main thread: at once when called there; otherwise queued, and when `wait`
// is set the call returns only after the block has run.
void performOnMainThreadWait(bool wait, std::function<void()> block);

// Runs `block` synchronously on the main queue (at once when already on it, e.g. inside another
// main-thread block or an operation of OperationQueue::mainQueue()).
void VKPerformOnMainQueueSync(std::function<void()> block);
// Runs `block` synchronously on the main thread.
void VKPerformOnMainThreadSync(std::function<void()> block);

// Runs `block` after `seconds` from the event loop of the calling thread, or of `context`'s thread
// when a context is given (and not at all when `context` is destroyed first).
void performAfterDelay(double seconds, std::function<void()> block, QObject *context = nullptr);

// A deferred main-thread call that can be cancelled until it runs. The block is released at the
// first of running and cancelling.
class VKCancellableBlock
{
public:
    explicit VKCancellableBlock(std::function<void()> block);

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

    // Runs the block unless cancelled (once at most).
    void run();

private:
    std::mutex m_mutex;
    std::function<void()> m_block;
    std::atomic<bool> m_cancelled = false;
};

// Runs `block` on the main thread after `seconds` unless the returned token is cancelled first.
// No block: no token (nullptr).
std::shared_ptr<VKCancellableBlock> performCancellableAfterDelay(double seconds, std::function<void()> block);
// Cancels a token from performCancellableAfterDelay (nullptr is ignored).
void cancelBlock(const std::shared_ptr<VKCancellableBlock> &token);

// Coalescing: each schedule() cancels the pending call and schedules it again, so a burst of
// requests runs the block once, `seconds` after the last of them. Lives on, and runs the block on,
// the thread that created it (which needs an event loop).
class VKCoalescedCall : public QObject
{
    Q_OBJECT

public:
    explicit VKCoalescedCall(std::function<void()> block, QObject *parent = nullptr);

    // (Re)starts the delay. Callable from any thread.
    void schedule(double seconds);
    // Drops a pending call.
    void cancel();
    bool isPending() const;

private:
    std::function<void()> m_block;
    QTimer *m_timer = nullptr;
};
