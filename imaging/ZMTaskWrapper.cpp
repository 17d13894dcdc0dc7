/*
 * Runs a command line as a child process and holds the caller until the child ends or its time
 * runs out. runTask() starts the child, hands it the input, then turns a nested event loop in
 * slices; the callbacks that arrive meanwhile collect the text, and processFinished() stores the
 * status and ends the loop. The results stay in the members after the run, and the next run clears
 * them.
 */
#include "imaging/ZMTaskWrapper.h"

#include "util/ZMToolRunner.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

ZMTaskWrapper::ZMTaskWrapper(const QString &launchPath, const QStringList &arguments, const QString &inputString,
                             const QString &workingDirectory)
    : m_launchPath(launchPath)
    , m_arguments(arguments)
    , m_inputString(inputString)
    , m_workingDirectory(workingDirectory)
{
}

ZMTaskWrapper::~ZMTaskWrapper()
{
    // The delegate goes first, so that stopping the child cannot call back into an object being
    // destroyed.
    if (m_shellWrapper) {
        m_shellWrapper->setDelegate(nullptr);
        m_shellWrapper->stopProcess();
    }
}

bool ZMTaskWrapper::runTask(Error *error)
{
    if (m_launchPath.isEmpty()) {
        qWarning() << "No path for external task provided";
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed,
                                QStringLiteral("No path for external task provided")));
        return false;
    }
    const QStringList vector = QStringList{m_launchPath} + m_arguments;
    if (m_shellWrapper) {
        qWarning() << "Task can only be run once:" << vector;
        m_shellWrapper->setDelegate(nullptr);
        m_shellWrapper->stopProcess();
    }
    QByteArray input = (m_inputString + QLatin1Char('\n')).toUtf8();
    input.append('\0');

    m_shellWrapper = std::make_unique<QPShellWrapper>(m_workingDirectory, QMap<QString, QString>(), vector);
    m_shellWrapper->setDelegate(this);
    m_outputString = QString();
    m_errorString = QString();
    // Reset before the start, because the child may be reported finished while startProcess() is
    // still running; a later reset would wipe out that result.
    m_finished = false;
    m_returnCode = 0;
    if (!m_shellWrapper->startProcess(error))
        return false;
    if (!m_finished) {
        m_shellWrapper->appendInput(input);
        m_shellWrapper->closeInput();
    }

    QElapsedTimer clock;
    clock.start();
    while (!m_finished && clock.elapsed() < m_timeoutMs) {
        QEventLoop loop;
        QTimer slice;
        slice.setSingleShot(true);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A slice lasts 1 to 2000 ms: with 60000 ms allowed and 59500 gone it is 500. The lower
        // bound covers a clock that runs out between the loop's test and this line.
        slice.start(int(qMin<qint64>(2000, qMax<qint64>(1, m_timeoutMs - clock.elapsed()))));
        // processFinished() ends the wait through this pointer. It is valid only during the slice,
        // as the loop lives on the stack.
        m_loop = &loop;
        if (!m_finished)
            loop.exec();
        m_loop = nullptr;
    }
    if (!m_finished) {
        // An unresponsive child is a failure, not an empty success.
        qWarning() << "Task is not responsive:" << vector;
        // Without a delegate, killing the child cannot report a finish for a run that has already
        // failed.
        m_shellWrapper->setDelegate(nullptr);
        m_shellWrapper.reset(); // kills the child
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerTimedOut,
                                QStringLiteral("%1 did not finish within %2 seconds")
                                    .arg(m_launchPath, QString::number(m_timeoutMs / 1000.0))));
        return false;
    }
    return true;
}

void ZMTaskWrapper::processStarted(QPShellWrapper *)
{
}

void ZMTaskWrapper::processAppendOutput(QPShellWrapper *, const QString &output)
{
    m_outputString = m_outputString.isNull() ? output : m_outputString + output;
}

void ZMTaskWrapper::processAppendError(QPShellWrapper *, const QString &error)
{
    m_errorString = m_errorString.isNull() ? error : m_errorString + error;
}

void ZMTaskWrapper::processFinished(QPShellWrapper *, int terminationStatus)
{
    m_returnCode = terminationStatus;
    m_finished = true;
    if (m_loop)
        m_loop->quit();
}
