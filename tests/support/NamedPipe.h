#pragma once
// A named pipe for tests of readers that must never wait on one, with a watchdog that keeps a
// test from hanging when a reader does: after a grace period it opens the pipe's write end
// whenever someone holds its read end (a reader waiting in open() counts), and closes it again,
// so the reader sees the end of the file and goes on. readerWasStuck() then says the reader
// waited, and the test fails instead of hanging. The pipe goes with the holder.

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zmtest {

class NamedPipe
{
public:
    // Makes the pipe at `path`; the watchdog starts at once and acts after `graceMs`.
    explicit NamedPipe(const QString &path, int graceMs = 3000)
        : m_path(path), m_made(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
    {
        m_watchdog = std::thread([this, graceMs] { watch(graceMs); });
    }
    ~NamedPipe()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_watchdog.join();
        if (m_made)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool made() const { return m_made; }
    const QString &path() const { return m_path; }
    // Someone was still waiting on the pipe after the grace period and had to be let go.
    bool readerWasStuck() const { return m_stuck.load(); }

private:
    void watch(int graceMs)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return m_stop; }))
            return;
        const QByteArray name = QFile::encodeName(m_path);
        while (!m_stop) {
            // Opening the write end without waiting succeeds only while the read end is open.
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_stuck = true;
                ::close(fd);
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; });
        }
    }

    QString m_path;
    bool m_made = false;
    std::atomic<bool> m_stuck = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_watchdog;
};

} // namespace zmtest
