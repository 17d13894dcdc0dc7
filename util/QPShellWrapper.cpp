/*
 * Runs one child process and passes its output and end to a delegate. startProcess() launches it
 * and connects the QProcess signals; readOutput() and readError() then fetch chunks, which
 * deliverOutput() and deliverError() decode and hand on, and taskStopped() finishes through
 * cleanup(). These callbacks need the owning thread to process events. Input is accepted only
 * between a successful start and the end, as tracked by m_running.
 */
#include "util/QPShellWrapper.h"

#include "util/ZMToolRunner.h"

#include <QDebug>
#include <QEventLoop>
#include <QThread>
#include <QProcessEnvironment>
#include <QStringEncoder>

QPShellWrapper::QPShellWrapper(const QString &workingDirectory, const QMap<QString, QString> &environment,
                               const QStringList &arguments, void *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_workingDirectory(workingDirectory)
    , m_environment(environment)
    , m_arguments(arguments)
{
}

QPShellWrapper::~QPShellWrapper()
{
    // No callback may reach the delegate from a wrapper that is being destroyed.
    m_delegate = nullptr;
    if (m_task) {
        // Must precede the kill: waitForFinished() can emit finished(), which would call
        // taskStopped() during destruction.
        m_task->disconnect(this);
        if (m_task->state() != QProcess::NotRunning) {
            m_task->kill();
            m_task->waitForFinished(2000);
        }
    }
}

// Call before startProcess(), which builds the decoders from this value.
void QPShellWrapper::setOutputStringEncoding(QStringConverter::Encoding encoding)
{
    m_outputEncoding = encoding;
}

bool QPShellWrapper::startProcess(Error *error)
{
    if (m_started) {
        qWarning() << "QPShellWrapper - a wrapper runs once:" << m_arguments;
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed,
                                QStringLiteral("The process was already started.")));
        return false;
    }
    // Set before any check, so a failed launch also uses up the wrapper.
    m_started = true;
    // Called before the launch is tried. If that fails, the return value and error report it, and
    // processFinished() does not follow.
    if (m_delegate)
        m_delegate->processStarted(this);

    if (m_arguments.isEmpty() || m_arguments.first().isEmpty()) {
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed,
                                QStringLiteral("Caught NSInvalidArgumentException: launch path not accessible")));
        return false;
    }

    m_outputDecoder.emplace(m_outputEncoding);
    m_errorDecoder.emplace(m_outputEncoding);

    // The child's pipes are watched by this thread's event dispatcher; a thread not started by
    // QThread (std::thread, a foreign pool) gets one here.
    if (!QThread::currentThread()->eventDispatcher())
        QEventLoop ensureDispatcher;

    m_task = new QProcess(this);
    if (!m_workingDirectory.isEmpty())
        m_task->setWorkingDirectory(m_workingDirectory);
    // An empty map lets the child inherit this process's environment; a non-empty one replaces it
    // entirely, including PATH.
    if (!m_environment.isEmpty()) {
        QProcessEnvironment environment;
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_task->setProcessEnvironment(environment);
    }
    // The first argument is the program and the rest are passed as they are, with no shell to
    // expand them.
    m_task->setProgram(m_arguments.first());
    m_task->setArguments(m_arguments.mid(1));
    connect(m_task, &QProcess::readyReadStandardOutput, this, &QPShellWrapper::readOutput);
    connect(m_task, &QProcess::readyReadStandardError, this, &QPShellWrapper::readError);
    connect(m_task, &QProcess::finished, this, &QPShellWrapper::taskStopped);

    m_task->start(QIODevice::ReadWrite | QIODevice::Unbuffered);
    // Waits without a time limit until the child has started or failed to start.
    if (!m_task->waitForStarted(-1)) {
        const QString reason = m_task->errorString();
        m_task->disconnect(this);
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed,
                                QStringLiteral("Caught NSInvalidArgumentException: %1").arg(reason)));
        return false;
    }
    // Input appended before this point, for instance from processStarted(), is dropped.
    m_running = true;
    return true;
}

// Only asks the child to end, and it may take its time or ignore the request. The end is still
// reported through taskStopped().
void QPShellWrapper::stopProcess()
{
    if (m_task && m_task->state() != QProcess::NotRunning)
        m_task->terminate();
}

void QPShellWrapper::appendInput(const QString &text)
{
    QStringEncoder encoder(m_inputEncoding);
    appendInput(QByteArray(encoder.encode(text)));
}

void QPShellWrapper::appendInput(const QByteArray &bytes)
{
    if (m_task && m_running)
        m_task->write(bytes);
}

// Lets a child that reads its standard input to the end see that end.
void QPShellWrapper::closeInput()
{
    if (m_task && m_running)
        m_task->closeWriteChannel();
}

void QPShellWrapper::readOutput()
{
    if (!m_task)
        return;
    const QByteArray chunk = m_task->readAllStandardOutput();
    if (!chunk.isEmpty())
        deliverOutput(chunk);
}

void QPShellWrapper::readError()
{
    if (!m_task)
        return;
    const QByteArray chunk = m_task->readAllStandardError();
    if (!chunk.isEmpty())
        deliverError(chunk);
}

void QPShellWrapper::deliverOutput(const QByteArray &chunk)
{
    // Binary mode bypasses the decoder, so the delegate gets the bytes unchanged.
    if (m_binaryOutput) {
        if (m_delegate)
            m_delegate->processAppendOutputData(this, chunk);
        return;
    }
    // A stateful decoder: a character split between two chunks is not lost.
    const QString text = m_outputDecoder->decode(chunk);
    if (m_outputDecoder->hasError()) {
        qWarning().noquote() << QStringLiteral("QPShellWrapper - not able to encode output. Specified encoding: %1")
                                    .arg(int(m_outputEncoding));
        // The whole chunk is dropped. The decoder remembers its error, so without a new one every
        // later chunk would be dropped too.
        m_outputDecoder.emplace(m_outputEncoding);
        return;
    }
    if (m_delegate && !text.isEmpty())
        m_delegate->processAppendOutput(this, text);
}

void QPShellWrapper::deliverError(const QByteArray &chunk)
{
    // Error output is decoded as text even in binary mode, with its own decoder so that split
    // characters of the two streams do not mix.
    const QString text = m_errorDecoder->decode(chunk);
    if (m_errorDecoder->hasError()) {
        qWarning().noquote() << QStringLiteral("QPShellWrapper - not able to encode output. Specified encoding: %1")
                                    .arg(int(m_outputEncoding));
        m_errorDecoder.emplace(m_outputEncoding);
        return;
    }
    if (m_delegate && !text.isEmpty())
        m_delegate->processAppendError(this, text);
}

// The exit status is not passed on; the delegate gets the exit code alone.
void QPShellWrapper::taskStopped(int exitCode, QProcess::ExitStatus)
{
    if (m_finished)
        return;
    // QProcess has drained both pipes before it reports the end; take what is still buffered.
    readOutput();
    readError();
    // Comes after the last reads, because it clears the delegate that they deliver to.
    cleanup(exitCode);
}

void QPShellWrapper::cleanup(int status)
{
    m_finished = true;
    m_running = false;
    if (m_task)
        m_task->disconnect(this);
    // The delegate is detached before the call, which makes processFinished() the last callback it
    // receives.
    QPShellWrapperDelegate *delegate = m_delegate;
    m_delegate = nullptr;
    if (delegate)
        delegate->processFinished(this, status);
}
