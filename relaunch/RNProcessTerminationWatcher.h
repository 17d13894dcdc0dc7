#pragma once
// RNProcessTerminationWatcher: waits until another process (not our child) has exited.
//
// On Linux the wait uses a process file descriptor (pidfd_open, readable once the process has
// exited, zombies included); where that is not available it polls the process every 50 ms.
// A process that exists but may not be signalled by us (kill(pid, 0) fails with EPERM) is alive,
// and a process that has exited but not been reaped yet (a zombie) has terminated.

#include <sys/types.h>

class RNProcessTerminationWatcher
{
public:
    explicit RNProcessTerminationWatcher(pid_t processID);
    ~RNProcessTerminationWatcher();
    RNProcessTerminationWatcher(const RNProcessTerminationWatcher &) = delete;
    RNProcessTerminationWatcher &operator=(const RNProcessTerminationWatcher &) = delete;

    pid_t processID() const { return m_processID; }

    // True once the process is known to have exited, or when it does not exist (now).
    bool hasTerminated() const;

    // Waits up to `timeout` seconds. True once the process has exited; false on time-out or when the
    // wait could not be set up (a "RNProcessTerminationWatcher: " line on standard error says which).
    // Each call opens and closes its own descriptor, so a watcher can be asked again.
    bool waitForTerminationWithTimeout(double timeout);

private:
    bool pollUntil(double timeout);

    pid_t m_processID;
    int m_pidFD = -1;
    bool m_terminated = false;
};
