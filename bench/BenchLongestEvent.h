#pragma once
// An application that times the main thread's outermost events (one turn of the event loop each:
// a timer, a paint request, an input event) while `recording`: for benchmarks that ask how long
// the window can go without answering.

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace zmbench {

class LongestEventApplication : public QApplication
{
public:
    using QApplication::QApplication;
    using Clock = std::chrono::steady_clock;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!recording || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Named before: the event may delete its receiver.
        const char *name = receiver->metaObject()->className();
        const int type = int(event->type());
        ++m_depth;
        const Clock::time_point begin = Clock::now();
        const double cpuBegin = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        const double cpuMs = threadCpuMs() - cpuBegin;
        --m_depth;
        if (reportOverMs > 0 && ms > reportOverMs)
            std::fprintf(stderr, "event %.1f ms (processor %.1f ms): %s, type %d at %.6f\n", ms, cpuMs, name, type,
                         std::chrono::duration<double>(begin.time_since_epoch()).count());
        if (ms > longestMs) {
            longestMs = ms;
            longestCpuMs = cpuMs;
            longestReceiver = name;
            longestType = type;
        }
        return handled;
    }

    // Starts a new measurement.
    void startRecording()
    {
        longestMs = 0;
        longestCpuMs = 0;
        recording = true;
    }

    bool recording = false;
    double reportOverMs = 0; // while recording, events longer than this are named on stderr (0: none)
    double longestMs = 0; // the longest outermost event since startRecording
    double longestCpuMs = 0; // the main thread's processor time within it
    const char *longestReceiver = ""; // its receiver's class
    int longestType = 0;              // its QEvent::Type

private:
    // The main thread's processor time so far (milliseconds): an event's share of it tells its
    // own work from the time other processes took the processor.
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }

    int m_depth = 0;
};

} // namespace zmbench
