#pragma once
// MainThread: running work on the GUI thread from any thread.
//
// Work sent with run() is picked up in either of two ways, whichever comes first:
//   - the main thread's event loop (any loop, nested ones too: a modal dialog, QEventLoop::exec),
//   - a main thread that is itself blocked waiting for a worker (waitUntil()). That is what keeps
//     "the main thread waits for a queue whose operation waits for the main thread" from
//     deadlocking.
// Without a QCoreApplication there is no main loop; work then runs at once on the calling thread.

#include <functional>

namespace MainThread {

// True on the thread of the QCoreApplication (or always when there is none).
bool isCurrent();

// Runs `block` on the main thread: at once when already there, else queued, and when `wait` is set
// the call returns only after the block has run.
void run(std::function<void()> block, bool wait);

// Queues `block` for the main thread even when called there (it runs from the event loop or a
// waiting main thread, after the caller has returned).
void post(std::function<void()> block);

// Blocks the calling thread until `done()` is true. On the main thread it keeps running the work
// sent with run() meanwhile. `done` is re-checked after every wake() and at least every few
// milliseconds, so it may read state guarded by its own locks.
void waitUntil(const std::function<bool()> &done);

// Wakes threads in waitUntil() to re-check their condition.
void wake();

} // namespace MainThread
