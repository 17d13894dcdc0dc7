#pragma once
// VKCrashClient: records crashes of this run and sends them at the next start.
//
// start() opens this run's report file in the report folder ("<event id>.crash", locked for as long
// as the run lives) and writes its head: the event identifier and the release. Handlers for
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, running on an alternate stack, append the signal and
// the call stack (backtrace_symbols_fd) to that file and raise the signal again with its default
// action, so the system still keeps its core dump. An uncaught C++ exception appends its message
// and aborts. A run that ends normally removes its file.
//
// At the next start the files of earlier runs are read (a file still locked belongs to a running
// copy and is left alone; one without a signal was no crash and is removed), each report is posted
// as JSON to the project address (https, or http to this machine) and removed once the service
// accepted it. The newest crash not yet handed over goes to the last-run callback.
//
// Reports carry no personal data: the home folder becomes "~", the user's name is taken out of
// paths, secrets are filtered (SecretFilter), and no host name or user is sent.
//
// With hang tracking on, a watchdog thread notices when the main thread answers nothing for
// `appHangTimeoutMs` and writes a hang report ("<event id>.hang"), sent at the next start.
//
// Report JSON: {"event_id", "timestamp", "platform": "native", "level": "fatal" | "error",
//   "environment", "release", "os": {"name", "kernel"},
//   "exception": {"type", "value", "mechanism"}, "stacktrace": [lines]}
// User feedback JSON: {"type": "user_feedback", "event_id", "name", "email", "comments"}

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

class VKCrashClient : public QObject
{
    Q_OBJECT
public:
    enum LastRunStatus { LastRunUnknown, LastRunDidNotCrash, LastRunCrashed };

    struct Options
    {
        QUrl projectAddress;
        bool sendDefaultPersonalData = false;
        bool automaticSessionTracking = false;
        bool automaticPerformanceTracing = false;
        bool crashHandler = true;
        bool networkBreadcrumbs = false;
        bool uncaughtExceptionReporting = true;
        bool appHangTracking = false;
        int appHangTimeoutMs = 2000;
        QString environment = QStringLiteral("production");
        QString release;
        // Where report files are kept; the application's data folder's "Crash Reports" when empty.
        QString reportFolder;
        // Called once start() has looked at the earlier runs: LastRunCrashed with the event
        // identifier of the newest crash not handed over before, else LastRunDidNotCrash.
        std::function<void(LastRunStatus, const QString &eventId)> lastRunCallback;
    };

    explicit VKCrashClient(QObject *parent = nullptr);
    ~VKCrashClient() override;

    // The program's client.
    static VKCrashClient *shared();

    // The application data folder's "Crash Reports".
    static QString defaultReportFolder();

    // Starts once; false (and nothing written) when already started or the address is not usable.
    bool start(const Options &options);
    bool isStarted() const { return m_started; }
    const Options &options() const { return m_options; }
    QString reportFolder() const { return m_options.reportFolder; }
    // This run's event identifier (32 lower-case hexadecimal digits); empty before start.
    QString currentEventId() const { return m_eventId; }

    // Posts the user's words about a crash event.
    void captureUserFeedback(const QString &eventId, const QString &message, const QString &name, const QString &email);

    // The run ends normally: its report file goes, the handlers and the watchdog stop.
    void close();

    // Event identifiers are 32 lower-case hexadecimal digits.
    static bool isEventId(const QString &text);

    // A report file's text as the JSON sent, without personal data.
    static QByteArray reportJson(const QByteArray &fileText, const QString &environment);
    // `text` with the home folder as "~" and the user's name taken out of paths.
    static QString withoutPersonalData(const QString &text, const QString &home, const QString &userName);

signals:
    // After the reports of earlier runs were posted: how many the service accepted and how many
    // stay for a later start.
    void pendingReportsSent(int accepted, int kept);
    void userFeedbackSent(bool ok);

private:
    void sendPendingReports(const QStringList &files);
    void post(const QByteArray &json, std::function<void(bool)> done);
    void startWatchdog();

    Options m_options;
    bool m_started = false;
    QString m_eventId;
    QString m_runFile;
    int m_runFd = -1;
    QNetworkAccessManager *m_network = nullptr;
    class Watchdog;
    std::unique_ptr<Watchdog> m_watchdog;
};
