#pragma once
// ZMTaskWrapper: runs one child process to its end on the calling thread, feeding it text on
// standard input and collecting its output (through QPShellWrapper, whose callbacks arrive on this
// thread while runTask() turns the thread's event loop).
//
// A child that does not finish within the time-out is stopped and the run fails: an unresponsive
// tool is an error, never an empty success.

#include "platform/Error.h"
#include "util/QPShellWrapper.h"

#include <QString>
#include <QStringList>

#include <memory>

class ZMTaskWrapper : public QPShellWrapperDelegate
{
public:
    ZMTaskWrapper(const QString &launchPath, const QStringList &arguments, const QString &inputString,
                  const QString &workingDirectory);
    ~ZMTaskWrapper() override;

    const QString &launchPath() const { return m_launchPath; }
    const QStringList &arguments() const { return m_arguments; }
    const QString &inputString() const { return m_inputString; }
    const QString &workingDirectory() const { return m_workingDirectory; }

    // Standard output and standard error as text (null until the first chunk).
    const QString &outputString() const { return m_outputString; }
    const QString &errorString() const { return m_errorString; }
    qint64 returnCode() const { return m_returnCode; }
    bool isFinished() const { return m_finished; }

    // Milliseconds the child may take (default 60 s).
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Runs the child: standard input gets the input text, a line feed and a NUL character (UTF-8).
    // False (with `error`) when there is no launch path, the child cannot be started, or it did not
    // finish in time (it is then killed). Afterwards outputString(), errorString() and returnCode()
    // hold the results.
    bool runTask(Error *error = nullptr);

    // QPShellWrapperDelegate
    void processStarted(QPShellWrapper *wrapper) override;
    void processAppendOutput(QPShellWrapper *wrapper, const QString &output) override;
    void processAppendError(QPShellWrapper *wrapper, const QString &error) override;
    void processFinished(QPShellWrapper *wrapper, int terminationStatus) override;

private:
    QString m_launchPath;
    QStringList m_arguments;
    QString m_inputString;
    QString m_workingDirectory;
    QString m_outputString;
    QString m_errorString;
    qint64 m_returnCode = 0;
    bool m_finished = false;
    int m_timeoutMs = 60000;
    std::unique_ptr<QPShellWrapper> m_shellWrapper;
    class QEventLoop *m_loop = nullptr;
};
