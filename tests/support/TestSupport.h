#pragma once
// Small helpers shared by the tests.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <functional>

namespace zmtest {

// How long a test waits for an event it expects (milliseconds). Generous on purpose: a wait ends
// as soon as the event comes, and a busy two-core machine can take seconds over what takes
// milliseconds alone.
inline constexpr int kEventWaitMs = 20000;

// Runs the event loop, deferred deletions included, until `done` holds or `milliseconds` have
// passed; whether `done` holds at the end.
inline bool waitFor(const std::function<bool()> &done, int milliseconds = kEventWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// Runs the event loop until a timer started now for `milliseconds` has fired, then once more for
// what that pass posted. Every timer due earlier (a delay under test) has fired by then, however
// late a busy machine runs them: timers fire in the order they are due. Whether it got there.
inline bool runPast(int milliseconds)
{
    bool reached = false;
    QObject guard;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &guard, [&reached] { reached = true; });
    const bool done = waitFor([&reached] { return reached; }, milliseconds + kEventWaitMs);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done;
}

// Lets the event loop run for a while: to check that something does NOT happen, or to let a
// window settle before a picture is taken. Never a wait for something that is to happen.
inline void settle(int milliseconds = 50)
{
    runPast(milliseconds);
}

// Path of a file in the shared sample data ("tracks/track.nmea", "photos/Canon.jpg").
QString testDataPath(const QString &relative);

// Path of a file in the source tree ("tests/<folder>/fixtures/...", "resources/...").
QString sourcePath(const QString &relative);

// Path of a file in the build folder ("Zemlograf").
QString buildPath(const QString &relative);

// Path of a picture or document a test leaves for a person to look at: <build>/screenshots/
// `fileName`; the folder is created.
QString screenshotPath(const QString &fileName);

// The relaunch tool built with the tests.
QByteArray relaunchToolPath();

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file with exactly these bytes; false when it cannot be written.
inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets an environment variable for the scope of a test, and puts the earlier value (or its absence)
// back at the end.
class EnvironmentScope
{
public:
    EnvironmentScope(const char *name, const QString &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~EnvironmentScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace zmtest
