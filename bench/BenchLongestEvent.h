#pragma once
// An application that times the main thread's outermost events (one turn of the event loop each:
// a timer, a paint request, an input event) while `recording`: for benchmarks that ask how long
// the window can go without answering.

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>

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
        const bool handled = QApplication::notify(receiver, event);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        --m_depth;
        if (reportOverMs > 0 && ms > reportOverMs)
            std::fprintf(stderr, "event %.1f ms: %s, type %d\n", ms, name, type);
        if (ms > longestMs) {
            longestMs = ms;
            longestReceiver = name;
            longestType = type;
        }
        return handled;
    }

    // Starts a new measurement.
    void startRecording()
    {
        longestMs = 0;
        recording = true;
    }

    bool recording = false;
    double reportOverMs = 0; // while recording, events longer than this are named on stderr (0: none)
    double longestMs = 0; // the longest outermost event since startRecording
    const char *longestReceiver = ""; // its receiver's class
    int longestType = 0;              // its QEvent::Type

private:
    int m_depth = 0;
};

} // namespace zmbench
