/*
 * Waits for a process to exit, either by poll() on a process descriptor or, where none can be
 * opened, by repeated checks. hasTerminated() is the single check that both ways share. A wait
 * that succeeds records it in m_terminated, so later calls don't ask about a process id the system
 * may have given to another process by then.
 */
#include "relaunch/RNProcessTerminationWatcher.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// True when /proc says the process has exited and waits to be reaped.
bool isZombie(pid_t pid)
{
    // Needed because kill(pid, 0) still succeeds for a zombie. Without a readable stat line the
    // process is taken to be running.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "pid (command) S ...": the state follows the last ')', since the command may hold ')'.
    const auto close = line.rfind(')');
    // The state is two characters after the parenthesis: in "12 (a) b) Z 1" the last ')' is
    // followed by a space and then 'Z'.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    // Makes a build without the system call look like a kernel without it, so the caller's polling
    // covers both.
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

RNProcessTerminationWatcher::RNProcessTerminationWatcher(pid_t processID)
    : m_processID(processID)
{
}

RNProcessTerminationWatcher::~RNProcessTerminationWatcher()
{
    if (m_pidFD >= 0)
        ::close(m_pidFD);
}

bool RNProcessTerminationWatcher::hasTerminated() const
{
    if (m_terminated)
        return true;
    if (m_processID <= 0)
        return true; // 0 and negative ids name process groups, never the application
    // Signal 0 delivers nothing; it only checks that the process exists and may be signalled.
    if (::kill(m_processID, 0) != 0)
        return errno != EPERM; // EPERM: it exists, we just may not signal it
    return isZombie(m_processID);
}

bool RNProcessTerminationWatcher::pollUntil(double timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasTerminated()) {
            m_terminated = true;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A last check, since the process may have exited during the final sleep, and with a timeout
    // of zero the loop body never runs.
    if (hasTerminated()) {
        m_terminated = true;
        return true;
    }
    std::fprintf(stderr, "RNProcessTerminationWatcher: Timeout waiting for process termination\n");
    return false;
}

bool RNProcessTerminationWatcher::waitForTerminationWithTimeout(double timeout)
{
    if (hasTerminated()) {
        m_terminated = true;
        return true;
    }
    m_pidFD = openProcessDescriptor(m_processID);
    if (m_pidFD < 0) {
        // The process was reaped between the check above and this call.
        if (errno == ESRCH) {
            m_terminated = true;
            return true;
        }
        // No process descriptors here (old kernel, seccomp): watch by polling.
        return pollUntil(timeout);
    }
    // The process may have exited before the descriptor was opened.
    if (hasTerminated()) {
        m_terminated = true;
        ::close(m_pidFD);
        m_pidFD = -1;
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int result = 0;
    int waitErrno = 0;
    for (;;) {
        // Worked out again on each pass, so a signal that interrupts poll() doesn't start the
        // timeout afresh.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd = {m_pidFD, POLLIN, 0};
        // Floored at 0, because a negative timeout makes poll() wait without limit.
        result = ::poll(&fd, 1, int(std::max<long long>(0, left.count())));
        if (result < 0 && errno == EINTR)
            continue;
        // Kept now, since close() may overwrite errno before the message is written.
        waitErrno = errno;
        break;
    }
    ::close(m_pidFD);
    m_pidFD = -1;
    if (result == 0) {
        std::fprintf(stderr, "RNProcessTerminationWatcher: Timeout waiting for process termination\n");
        return false;
    }
    if (result < 0) {
        std::fprintf(stderr, "RNProcessTerminationWatcher: wait failed: %d (%s)\n", waitErrno,
                     zm_systemReason(waitErrno).toLocal8Bit().constData());
        return false;
    }
    m_terminated = true;
    return true;
}
