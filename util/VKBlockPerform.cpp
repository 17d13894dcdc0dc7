/*
 * Moves work to the main thread or to a later time. Immediate calls go through MainThread::run();
 * delayed ones use a QTimer, which needs a running event loop in its thread. A cancellable call
 * shares its token between caller and timer, and the token's mutex decides whether running or
 * cancelling gets the block. A VKCoalescedCall starts and stops its one timer only in its own
 * thread.
 */
#include "util/VKBlockPerform.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int delayMs(double seconds)
{
    if (!(seconds > 0)) // also NaN
        return 0;
    // Rounded up so that a short delay doesn't become 0: 0.0004 s gives 1 ms. The cap keeps the
    // conversion to int defined: 3,000,000 s would be 3,000,000,000 ms and gives 2147483647.
    return int(std::min(std::ceil(seconds * 1000.0), double(std::numeric_limits<int>::max())));
}

} // namespace

void performOnMainThreadWait(bool wait, std::function<void()> block)
{
    MainThread::run(std::move(block), wait);
}

void VKPerformOnMainQueueSync(std::function<void()> block)
{
    // Operations of the main queue run on the main thread, so "on the main queue" and "on the main
    // thread" are the same test here.
    MainThread::run(std::move(block), true);
}

void VKPerformOnMainThreadSync(std::function<void()> block)
{
    MainThread::run(std::move(block), true);
}

void performAfterDelay(double seconds, std::function<void()> block, QObject *context)
{
    if (!block)
        return;
    if (context)
        QTimer::singleShot(delayMs(seconds), context, std::move(block));
    else
        QTimer::singleShot(delayMs(seconds), std::move(block));
}

VKCancellableBlock::VKCancellableBlock(std::function<void()> block)
    : m_block(std::move(block))
{
}

void VKCancellableBlock::cancel()
{
    // Declared before the lock and so destroyed after its release: destructors of captured objects
    // may then call into this token without deadlock.
    std::function<void()> released;
    std::lock_guard locker(m_mutex);
    m_cancelled = true;
    released = std::move(m_block);
    m_block = nullptr;
}

void VKCancellableBlock::run()
{
    std::function<void()> block;
    {
        std::lock_guard locker(m_mutex);
        if (m_cancelled)
            return;
        block = std::move(m_block);
        m_block = nullptr;
    }
    // Called without the lock, so the block may cancel its own token, and a cancel() from another
    // thread doesn't wait for the block to end.
    if (block)
        block();
}

std::shared_ptr<VKCancellableBlock> performCancellableAfterDelay(double seconds, std::function<void()> block)
{
    if (!block)
        return nullptr;
    auto token = std::make_shared<VKCancellableBlock>(std::move(block));
    QCoreApplication *app = QCoreApplication::instance();
    // With no application there is no context for the timer: the block runs at once in the calling
    // thread, before the token is returned.
    if (!app) {
        token->run();
        return token;
    }
    // The timer must be armed on the main thread; the context makes it fire there.
    const int ms = delayMs(seconds);
    // The lambdas hold the token, so the block lives on if the caller drops it. Cancelling doesn't
    // stop the timer; run() then finds the token cancelled.
    MainThread::run([token, ms, app] { QTimer::singleShot(ms, app, [token] { token->run(); }); }, false);
    return token;
}

void cancelBlock(const std::shared_ptr<VKCancellableBlock> &token)
{
    if (token)
        token->cancel();
}

VKCoalescedCall::VKCoalescedCall(std::function<void()> block, QObject *parent)
    : QObject(parent)
    , m_block(std::move(block))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_block)
            m_block();
    });
}

void VKCoalescedCall::schedule(double seconds)
{
    const int ms = delayMs(seconds);
    // A QTimer may be started only from its own thread, so other threads queue the start; until
    // that is handled, isPending() doesn't reflect it.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, ms] { m_timer->start(ms); }, Qt::QueuedConnection);
        return;
    }
    // Starting a running timer restarts it: schedule(0.5) at 0 s and again at 0.3 s runs the block
    // once, at about 0.8 s.
    m_timer->start(ms);
}

void VKCoalescedCall::cancel()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { m_timer->stop(); }, Qt::QueuedConnection);
        return;
    }
    m_timer->stop();
}

bool VKCoalescedCall::isPending() const
{
    return m_timer->isActive();
}
