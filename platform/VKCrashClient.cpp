/*
 * Keeps a report file for the running program, has signal, terminate and hang code write down what
 * went wrong, and posts what earlier runs left behind. start() first sorts the files in the report
 * folder, then creates and locks this run's own file, publishes its descriptor in g_reportFd and
 * installs the handlers; that order keeps the new file out of the scan. Leftover files pass
 * through readReport() and reportJson() to post(). A file is deleted after a 2xx answer, otherwise
 * it waits for another start. close() undoes start() in reverse: watchdog, handlers, file.
 */
#include "platform/VKCrashClient.h"

#include "platform/SecretFilter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The suffix is the state of a report: start() renames a crash file to the "seen" suffix before
// sending it, so a crash the service refuses is posted again later without being announced twice.
const QString CrashSuffix = QStringLiteral(".crash");
// A crash already handed to the last-run callback, still waiting to be sent.
const QString SeenCrashSuffix = QStringLiteral(".crash-seen");
const QString HangSuffix = QStringLiteral(".hang");

// ---- What the signal handlers use: set up before they are installed, only read by them. ----

constexpr int HandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// -1 means there is no file to write to, and both handlers then skip their report. Atomic because
// a handler may run on another thread than the one in start() or close().
std::atomic<int> g_reportFd{-1};
// Entry i holds the action that was in force for HandledSignals[i], so removeHandlers() can put it
// back.
struct sigaction g_previous[std::size(HandledSignals)];
// Static storage: the memory must outlive installHandlers() and be there when the normal stack has
// run out.
alignas(16) char g_alternateStack[64 * 1024];
std::terminate_handler g_previousTerminate = nullptr;

void writeAll(int fd, const char *text, size_t length)
{
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // or a zero count ends it, since a handler can do nothing about a full disk.
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

void writeText(int fd, const char *text) { writeAll(fd, text, std::strlen(text)); }

void writeNumber(int fd, long long value)
{
    // 24 bytes hold the longest 64-bit value, 19 digits and a sign. Digits are filled in from the
    // end: 11 lands in the last two bytes, `at` is 22 and two bytes are written. printf is avoided
    // because it isn't async-signal-safe.
    char digits[24];
    int at = sizeof digits;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps the smallest long long from overflowing.
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // The body runs at least once, so that zero is written as "0".
    do {
        digits[--at] = char('0' + rest % 10);
        rest /= 10;
    } while (rest > 0 && at > 1);
    if (negative)
        digits[--at] = '-';
    writeAll(fd, digits + at, sizeof digits - at);
}

// Runs on the alternate stack; only async-signal-safe calls.
void crashSignalHandler(int signal)
{
    const int fd = g_reportFd.load();
    if (fd >= 0) {
        // The lines have the "key value" form readReport() expects. "stack" must come last,
        // because the reader takes what follows it as frames.
        writeText(fd, "signal ");
        writeNumber(fd, signal);
        writeText(fd, "\ntime ");
        writeNumber(fd, static_cast<long long>(::time(nullptr)));
        writeText(fd, "\nstack\n");
        void *frames[128];
        const int count = ::backtrace(frames, int(std::size(frames)));
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    // The default action follows (SA_RESETHAND): the process ends as it would have, core and all.
    ::raise(signal);
}

// Writes the exception line and leaves the rest to std::abort(): that raises SIGABRT, whose
// handler appends signal, time and stack to the same file. A report of an uncaught exception
// therefore carries both an exception and a signal.
void terminateHandler()
{
    const int fd = g_reportFd.load();
    if (fd >= 0) {
        writeText(fd, "exception ");
        try {
            // Rethrowing gives access to the message of an exception whose type isn't known here.
            // With no exception in flight, as when a joinable std::thread is destroyed, the fixed
            // text is written instead.
            if (std::exception_ptr current = std::current_exception())
                std::rethrow_exception(current);
            writeText(fd, "terminate called without an active exception");
        } catch (const std::exception &exception) {
            const char *what = exception.what();
            // One line: the report file is read line by line.
            for (const char *c = what; *c; ++c)
                writeAll(fd, *c == '\n' ? " " : c, 1);
        } catch (...) {
            writeText(fd, "unknown exception");
        }
        writeText(fd, "\n");
    }
    std::abort();
}

// g_reportFd must be set before this runs, or a crash right after it would find no file.
void installHandlers(bool uncaughtExceptions)
{
    // After a stack overflow there is no room left for a handler's frame, so the handlers get a
    // stack of their own.
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);
    // backtrace() loads its unwinder on first use; that must not happen inside a handler.
    void *frame[1];
    ::backtrace(frame, 1);
    for (size_t i = 0; i < std::size(HandledSignals); ++i) {
        struct sigaction action{};
        action.sa_handler = crashSignalHandler;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action before the handler runs, and SA_NODEFER leaves
        // the signal unblocked, so the raise() at the handler's end takes effect at once. The same
        // fault inside the handler ends the process instead of looping.
        action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
        ::sigaction(HandledSignals[i], &action, &g_previous[i]);
    }
    if (uncaughtExceptions)
        g_previousTerminate = std::set_terminate(terminateHandler);
}

void removeHandlers()
{
    for (size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &g_previous[i], nullptr);
    // Set only when installHandlers() replaced the terminate handler; clearing it keeps a second
    // call from restoring it again.
    if (g_previousTerminate) {
        std::set_terminate(g_previousTerminate);
        g_previousTerminate = nullptr;
    }
}

// Plain http is accepted for a literal loopback address only: QHostAddress parses addresses and
// does no name lookup, so a host name needs https.
bool isUsableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

struct ReportFile
{
    QMap<QByteArray, QByteArray> values; // "event", "release", "signal", "hang", ...
    QList<QByteArray> stack;
};

// Parses the head lines into `values` and the lines after "stack" into `stack`. A later line with
// the same key replaces the earlier one, and empty text gives an empty report.
ReportFile readReport(const QByteArray &text)
{
    ReportFile report;
    bool inStack = false;
    for (const QByteArray &line : text.split('\n')) {
        if (inStack) {
            if (!line.isEmpty())
                report.stack << line;
            continue;
        }
        if (line == "stack") {
            inStack = true;
            continue;
        }
        // "signal 11" becomes the key "signal" with the value "11". Only the first space divides,
        // so an exception message keeps its own spaces; a line with no space, or starting with
        // one, is dropped.
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            report.values.insert(line.left(space), line.mid(space + 1));
    }
    return report;
}

struct SignalName
{
    int signal;
    const char *name;
    const char *description;
};
constexpr SignalName SignalNames[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"}, {SIGBUS, "SIGBUS", "Bus error"},
    {SIGILL, "SIGILL", "Illegal instruction"},  {SIGFPE, "SIGFPE", "Arithmetic exception"},
    {SIGABRT, "SIGABRT", "Aborted"},
};

// Whether another running copy holds the file (its run is not over).
bool isHeldByRunningCopy(const QString &path)
{
    // The lock is tried without waiting and belongs to this newly opened descriptor, so closing it
    // gives up a lock just gained. A file that can't be opened counts as not held.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

// ---- Hang tracking ----

class VKCrashClient::Watchdog
{
public:
    // Beat and check both run at a quarter of the timeout: with 2000 ms that is every 500 ms, so a
    // hang is noticed after roughly 2000 to 2500 ms of silence. The lower bound of 100 ms keeps
    // the interval at 25 ms or more. The timer beats on the constructing thread, which needs a
    // running event loop.
    Watchdog(VKCrashClient *client, int timeoutMs) : m_timeoutMs(std::max(timeoutMs, 100))
    {
        // Set before the thread starts; with the initial 0 the first check would see a huge
        // silence and report a hang.
        m_lastBeat = now();
        // The main thread beats; the watchdog thread looks at the beat.
        m_beat.setInterval(m_timeoutMs / 4);
        QObject::connect(&m_beat, &QTimer::timeout, [this] { m_lastBeat = now(); });
        m_beat.start();
        // Folder and release are captured as copies, so the thread doesn't touch the client's
        // options. It starts last, when all members it uses exist.
        m_thread = std::thread([this, folder = client->reportFolder(), release = client->options().release] { run(folder, release); });
    }
    // The flag is set under the mutex so the thread can't miss it between testing the flag and
    // going to sleep. join() then waits for a report still being written.
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

private:
    static qint64 now()
    {
        // The steady clock doesn't jump when the system time is set, which would otherwise look
        // like a hang.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void run(const QString &folder, const QString &release)
    {
        bool reported = false;
        std::unique_lock<std::mutex> locker(m_mutex);
        // wait_for() returns false on each timeout, which runs one check, and true once m_stop is
        // set, which ends the loop.
        while (!m_wake.wait_for(locker, std::chrono::milliseconds(m_timeoutMs / 4), [this] { return m_stop; })) {
            const qint64 silent = now() - m_lastBeat.load();
            if (silent < m_timeoutMs) {
                // The main thread has answered again, so the next silence counts as a new hang.
                reported = false;
                continue;
            }
            if (reported)
                continue;
            reported = true; // one report per hang
            const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
            QFile file(folder + QLatin1Char('/') + eventId + HangSuffix);
            if (file.open(QIODevice::WriteOnly)) {
                // `silent` is the length at detection, not the full length of the hang. There is
                // no environment line, so reportJson() falls back on the environment passed to it.
                file.write("event " + eventId.toLatin1() + "\nrelease " + release.toUtf8() + "\nhang " + QByteArray::number(silent)
                           + "\ntime " + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + "\n");
            }
        }
    }

    const int m_timeoutMs;
    std::atomic<qint64> m_lastBeat{0};
    QTimer m_beat;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// ---- The client ----

bool VKCrashClient::isEventId(const QString &text)
{
    // This is the form QUuid::Id128 gives: no braces or dashes.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

VKCrashClient::VKCrashClient(QObject *parent) : QObject(parent) {}

VKCrashClient::~VKCrashClient() { close(); }

VKCrashClient *VKCrashClient::shared()
{
    // Parented to the application object that exists at the first call; its destruction deletes
    // the client, and the destructor's close() removes the run's file as for a normal end.
    static VKCrashClient *client = new VKCrashClient(QCoreApplication::instance());
    return client;
}

QString VKCrashClient::defaultReportFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Crash Reports");
}

bool VKCrashClient::start(const Options &options)
{
    // Nothing is touched before this check. m_started is not reset by close(), so a client can't
    // be started a second time.
    if (m_started || !isUsableAddress(options.projectAddress))
        return false;
    m_options = options;
    if (m_options.reportFolder.isEmpty())
        m_options.reportFolder = defaultReportFolder();
    if (!QDir().mkpath(m_options.reportFolder)) {
        qWarning("Crash reports: the folder %s can't be made", qPrintable(m_options.reportFolder));
        return false;
    }
    // Only the owner may list or enter the folder, as reports hold raw paths until reportJson()
    // cleans them.
    QFile::setPermissions(m_options.reportFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_started = true;

    // Earlier runs first: what they left, and whether the last of them crashed.
    QDir folder(m_options.reportFolder);
    QStringList pending;
    QString newestCrash;
    QDateTime newestCrashTime;
    const QFileInfoList entries = folder.entryInfoList(QDir::Files, QDir::Time);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        const QString name = entry.fileName();
        if (!name.endsWith(CrashSuffix) && !name.endsWith(SeenCrashSuffix) && !name.endsWith(HangSuffix))
            continue;
        // A copy still running has a file without a signal line, which would be deleted below as a
        // run without a crash.
        if (isHeldByRunningCopy(path))
            continue;
        QFile file(path);
        // At most 4 MiB are read; an unreadable file gives empty text and so counts as not
        // crashed.
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(4 * 1024 * 1024) : QByteArray();
        const ReportFile report = readReport(text);
        const bool crashed = report.values.contains("signal") || report.values.contains("exception");
        if (name.endsWith(CrashSuffix) && !crashed) {
            QFile::remove(path); // a run that ended without a crash, or was killed
            continue;
        }
        if (name.endsWith(CrashSuffix)) {
            if (!newestCrashTime.isValid() || entry.lastModified() > newestCrashTime) {
                newestCrashTime = entry.lastModified();
                newestCrash = QString::fromLatin1(report.values.value("event"));
            }
            // Renaming first means the next start finds the file under its new name and sends it
            // without a callback. If the rename fails, the file isn't queued and stays for a later
            // start.
            const QString seen = path.chopped(CrashSuffix.size()) + SeenCrashSuffix;
            if (QFile::rename(path, seen))
                pending << seen;
            continue;
        }
        // Hang reports and crashes announced earlier are only sent; they don't affect the last-run
        // status.
        pending << path;
    }

    // This run's file, held locked until the run ends.
    m_eventId = QUuid::createUuid().toString(QUuid::Id128);
    m_runFile = folder.filePath(m_eventId + CrashSuffix);
    // O_EXCL refuses an existing file, 0600 keeps it to the owner, and O_CLOEXEC keeps programs
    // started from here from inheriting the descriptor and with it the lock.
    m_runFd = ::open(QFile::encodeName(m_runFile).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_runFd >= 0) {
        ::flock(m_runFd, LOCK_EX | LOCK_NB);
        // Written now, while allocating is still allowed; the handlers only append to it.
        const QByteArray head = "event " + m_eventId.toLatin1() + "\nrelease " + m_options.release.toUtf8() + "\nenvironment "
                                + m_options.environment.toUtf8() + "\nstarted " + QByteArray::number(QDateTime::currentSecsSinceEpoch())
                                + "\n";
        writeAll(m_runFd, head.constData(), size_t(head.size()));
        if (m_options.crashHandler) {
            // The descriptor is published before the handlers are installed, so they find it from
            // their first moment.
            g_reportFd = m_runFd;
            installHandlers(m_options.uncaughtExceptionReporting);
        }
    } else {
        qWarning("Crash reports: this run's report file can't be made in %s", qPrintable(m_options.reportFolder));
    }

    if (m_options.appHangTracking)
        m_watchdog = std::make_unique<Watchdog>(this, m_options.appHangTimeoutMs);

    // The identifier is checked because it comes from a file.
    if (m_options.lastRunCallback) {
        if (isEventId(newestCrash))
            m_options.lastRunCallback(LastRunCrashed, newestCrash);
        else
            m_options.lastRunCallback(LastRunDidNotCrash, QString());
    }
    sendPendingReports(pending);
    return true;
}

void VKCrashClient::close()
{
    // The watchdog goes first, even when no run file could be made.
    m_watchdog.reset();
    if (m_runFd < 0)
        return;
    // False when the crash handler option was off, and then there are no handlers to remove. They
    // are removed before the descriptor is closed, so they can't write to a number reused by
    // another file.
    if (g_reportFd == m_runFd) {
        removeHandlers();
        g_reportFd = -1;
    }
    // Deleted while still locked, so a copy starting now can't pick it up in between.
    QFile::remove(m_runFile);
    ::close(m_runFd);
    m_runFd = -1;
}

void VKCrashClient::sendPendingReports(const QStringList &files)
{
    if (files.isEmpty())
        return;
    // The counters are shared by the callbacks, which outlive this function. With three files of
    // which two are accepted, the last answer emits pendingReportsSent(2, 1).
    auto accepted = std::make_shared<int>(0);
    auto remaining = std::make_shared<int>(int(files.size()));
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that can't be opened gets no answer to wait for and counts as kept.
            --*remaining;
            continue;
        }
        const QByteArray json = reportJson(file.read(4 * 1024 * 1024), m_options.environment);
        post(json, [this, path, accepted, remaining, total = int(files.size())](bool ok) {
            if (ok) {
                QFile::remove(path);
                ++*accepted;
            }
            if (--*remaining == 0)
                emit pendingReportsSent(*accepted, total - *accepted);
        });
    }
}

void VKCrashClient::post(const QByteArray &json, std::function<void(bool)> done)
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_options.projectAddress);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Redirects from https to http are not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A stalled transfer is aborted after 30 seconds and ends in finished() with an error, so
    // `done` still runs and the report's file stays.
    request.setTransferTimeout(30000);
    QNetworkReply *reply = m_network->post(request, json);
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        // 0 when no HTTP answer arrived; the log then shows the network error, passed through
        // SecretFilter.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (!ok)
            qWarning().noquote() << "Crash reports: the service did not take a report:"
                                 << (status ? QString::number(status) : SecretFilter::redactText(reply->errorString()));
        done(ok);
    });
}

void VKCrashClient::captureUserFeedback(const QString &eventId, const QString &message, const QString &name, const QString &email)
{
    // Returns without a signal, so userFeedbackSent() comes only for feedback that was posted.
    if (!m_started || !isEventId(eventId))
        return;
    const QJsonObject feedback{{"type", "user_feedback"}, {"event_id", eventId}, {"name", name}, {"email", email}, {"comments", message}};
    post(QJsonDocument(feedback).toJson(QJsonDocument::Compact), [this](bool ok) { emit userFeedbackSent(ok); });
}

QString VKCrashClient::withoutPersonalData(const QString &text, const QString &home, const QString &userName)
{
    QString result = text;
    const QString cleanHome = QDir::cleanPath(home);
    // A home of "/" is skipped, as it would turn each slash into "~". "/home/user1/lib" becomes
    // "~/lib", while "/home/user12/lib" stays, because the lookahead finds no boundary after the
    // 1. This step precedes the user name, which is part of the home path and would break the
    // match if replaced first.
    if (cleanHome.size() > 1) {
        const QRegularExpression homePattern(QRegularExpression::escape(cleanHome) + QStringLiteral("(?=/|\\b|$)"));
        result.replace(homePattern, QStringLiteral("~"));
    }
    // A one-letter name would hit too many ordinary path components.
    if (userName.size() >= 2) {
        // The name as a path component anywhere else (another mount, a temporary folder).
        const QRegularExpression userPattern(QStringLiteral("(?<=/)") + QRegularExpression::escape(userName) + QStringLiteral("(?=/|$|[\\s()\\[\\]])"));
        result.replace(userPattern, QStringLiteral("<user>"));
    }
    return SecretFilter::redactText(result);
}

QByteArray VKCrashClient::reportJson(const QByteArray &fileText, const QString &environment)
{
    const ReportFile report = readReport(fileText);
    const QString home = QDir::homePath();
    QString userName = qEnvironmentVariable("USER");
    if (userName.isEmpty())
        userName = qEnvironmentVariable("LOGNAME");
    const auto clean = [&](const QByteArray &text) { return withoutPersonalData(QString::fromUtf8(text), home, userName); };

    QJsonObject event;
    event["event_id"] = QString::fromLatin1(report.values.value("event"));
    // A crash report has the time of the crash; without it the start of the run stands in. If both
    // are missing, the value is 0 and the timestamp falls in 1970.
    const qint64 time = report.values.value("time", report.values.value("started")).toLongLong();
    event["timestamp"] = QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODate);
    event["platform"] = "native";
    // The crashed run's own environment wins over the one given for the current run.
    const QByteArray runEnvironment = report.values.value("environment");
    event["environment"] = runEnvironment.isEmpty() ? environment : QString::fromUtf8(runEnvironment);
    event["release"] = clean(report.values.value("release"));
    event["os"] = QJsonObject{{"name", QSysInfo::prettyProductName()}, {"kernel", QSysInfo::kernelVersion()}};

    QJsonObject exception;
    if (report.values.contains("hang")) {
        event["level"] = "error";
        exception["type"] = "App Hanging";
        exception["value"] = QStringLiteral("The main thread did not answer for %1 ms.").arg(report.values.value("hang").toLongLong());
        exception["mechanism"] = "watchdog";
    } else {
        event["level"] = "fatal";
        // "signal 11" on Linux becomes type SIGSEGV with the value "Segmentation fault"; a number
        // not in the table keeps the text "signal N".
        const int signal = report.values.value("signal").toInt();
        exception["type"] = QStringLiteral("signal %1").arg(signal);
        for (const SignalName &known : SignalNames)
            if (known.signal == signal) {
                exception["type"] = QString::fromLatin1(known.name);
                exception["value"] = QString::fromLatin1(known.description);
            }
        // The message replaces the signal's description, while the type stays that of the abort
        // that followed.
        if (report.values.contains("exception")) {
            exception["value"] = clean(report.values.value("exception"));
            exception["mechanism"] = "uncaught exception";
        } else {
            exception["mechanism"] = "signal handler";
        }
    }
    event["exception"] = exception;
    QJsonArray stack;
    for (const QByteArray &line : report.stack)
        stack.append(clean(line));
    event["stacktrace"] = stack;
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}
