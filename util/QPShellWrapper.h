#pragma once
// QPShellWrapper: runs one child process asynchronously and hands its output, its error output and
// its end to a delegate piece by piece.
//
// Everything happens on the thread that called startProcess(): the delegate's callbacks arrive
// there, through that thread's event loop, so a worker thread that starts a wrapper must keep its
// event loop turning (QEventLoop / processEvents) until processFinished has arrived. Every byte the
// child wrote reaches the delegate before processFinished, in the order of each stream (the two
// streams are not ordered against each other). The wrapper runs once and has no locks.
//
// Usage:
//     QPShellWrapper wrapper(workingFolder, {}, {"/usr/bin/gpsbabel", "-i", "nmea", ...});
//     wrapper.setDelegate(this);
//     if (!wrapper.startProcess(&error)) ...   // launch failure: only processStarted was sent
//
// A caller that no longer wants callbacks clears the delegate first and then calls stopProcess().

#include "platform/Error.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringConverter>
#include <QStringDecoder>
#include <QStringList>

#include <optional>

class QPShellWrapper;

class QPShellWrapperDelegate
{
public:
    virtual ~QPShellWrapperDelegate() = default;
    // Sent first by startProcess(), also when the launch then fails.
    virtual void processStarted(QPShellWrapper *wrapper) = 0;
    // A chunk of standard output decoded with the output encoding.
    virtual void processAppendOutput(QPShellWrapper *wrapper, const QString &output) = 0;
    // A chunk of standard output as raw bytes (only when binaryOutput() is set).
    virtual void processAppendOutputData(QPShellWrapper *wrapper, const QByteArray &output)
    {
        Q_UNUSED(wrapper);
        Q_UNUSED(output);
    }
    // A chunk of standard error, always decoded with the output encoding.
    virtual void processAppendError(QPShellWrapper *wrapper, const QString &error) = 0;
    // The end: the child's exit status (the signal number when it was ended by a signal), or -1
    // when it never ran. No callback follows.
    virtual void processFinished(QPShellWrapper *wrapper, int terminationStatus) = 0;
};

class QPShellWrapper : public QObject
{
    Q_OBJECT
public:
    // `arguments[0]` is the program, the rest its arguments. An empty `environment` lets the child
    // inherit the application's. `context` is handed back by context() and never interpreted.
    QPShellWrapper(const QString &workingDirectory, const QMap<QString, QString> &environment,
                   const QStringList &arguments, void *context = nullptr, QObject *parent = nullptr);
    ~QPShellWrapper() override;

    QPShellWrapperDelegate *delegate() const { return m_delegate; }
    void setDelegate(QPShellWrapperDelegate *delegate) { m_delegate = delegate; }
    void *context() const { return m_context; }
    bool binaryOutput() const { return m_binaryOutput; }
    void setBinaryOutput(bool binary) { m_binaryOutput = binary; }
    // Both UTF-8 after creation. For ASCII output use Latin1 (a superset).
    void setInputStringEncoding(QStringConverter::Encoding encoding) { m_inputEncoding = encoding; }
    void setOutputStringEncoding(QStringConverter::Encoding encoding);
    QStringConverter::Encoding inputStringEncoding() const { return m_inputEncoding; }
    QStringConverter::Encoding outputStringEncoding() const { return m_outputEncoding; }
    const QStringList &arguments() const { return m_arguments; }

    // Starts the run. Returns false (with `error`) when the program cannot be started; the delegate
    // has then received processStarted only. Call once per wrapper.
    bool startProcess(Error *error = nullptr);
    // Asks the child to terminate (SIGTERM); the usual finish sequence follows when it exits.
    void stopProcess();
    // Writes to the child's standard input: text encoded with the input encoding, bytes unchanged.
    void appendInput(const QString &text);
    void appendInput(const QByteArray &bytes);
    // Closes the child's standard input so that it sees the end of its input.
    void closeInput();

    bool isRunning() const { return m_running; }
    bool hasFinished() const { return m_finished; }

private:
    void readOutput();
    void readError();
    void deliverOutput(const QByteArray &chunk);
    void deliverError(const QByteArray &chunk);
    void taskStopped(int exitCode, QProcess::ExitStatus status);
    void cleanup(int status);

    QProcess *m_task = nullptr;
    QPShellWrapperDelegate *m_delegate = nullptr;
    void *m_context = nullptr;
    QString m_workingDirectory;
    QMap<QString, QString> m_environment;
    QStringList m_arguments;
    QStringConverter::Encoding m_inputEncoding = QStringConverter::Utf8;
    QStringConverter::Encoding m_outputEncoding = QStringConverter::Utf8;
    std::optional<QStringDecoder> m_outputDecoder;
    std::optional<QStringDecoder> m_errorDecoder;
    bool m_binaryOutput = false;
    bool m_started = false;
    bool m_running = false;
    bool m_finished = false;
};
