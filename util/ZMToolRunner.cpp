/*
 * Finds external command line tools, runs them as child processes and collects their output. The
 * run functions for exiftool and GPSBabel look the tool up in the user setting and then in the
 * search path, while the one for sips uses a fixed path; all go through runTool to
 * vk_runTaskAtPath. That function spawns the child with two pipes, drains them under a time limit
 * and reaps the child. A failed lookup sets the error and queues an alert through the presenter, a
 * slot shared between threads and guarded by a mutex.
 */
#include "util/ZMToolRunner.h"
#include "platform/SystemError.h"

#include "platform/UserDefaults.h"
#include "util/VKTemporary.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Closes a descriptor once.
struct Fd
{
    // -1 stands for no descriptor; the read loop also uses it to tell that a pipe has ended.
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // A copy would close the same number twice, the second time perhaps after it was given to
    // another file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        // Makes a second reset, or the destructor after an early reset, do nothing.
        fd = -1;
    }
};

Error runnerError(ZMToolRunnerErrorCode code, const QString &message)
{
    return Error(ZMToolRunnerErrorDomain, code, message);
}

// For log lines only: arguments are joined without quoting, so one that contains a blank looks
// like two.
QString describe(const QString &launchPath, const QStringList &arguments)
{
    return (QStringList{launchPath} + arguments).join(QLatin1Char(' '));
}

// Waits for `pid` without a limit, or until `deadline` has run out (then kills it). Returns the raw
// wait status, or -1 when it had to be killed.
int reapChild(pid_t pid, const QElapsedTimer &clock, int timeoutMs, bool *timedOut)
{
    int status = 0;
    for (;;) {
        // Without a limit waitpid blocks; with one it returns at once and the loop looks again
        // every 2 ms.
        const int flags = timeoutMs < 0 ? 0 : WNOHANG;
        const pid_t r = ::waitpid(pid, &status, flags);
        if (r == pid)
            return status;
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1; // reaped elsewhere: no status to report
        // The clock was started by the caller, so time spent reading output counts towards the
        // same limit.
        if (clock.elapsed() >= timeoutMs) {
            ::kill(pid, SIGKILL);
            // Blocks until the killed child is collected, as it would otherwise stay behind as a
            // zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            *timedOut = true;
            return -1;
        }
        ::usleep(2000);
    }
}

QMutex &presenterMutex()
{
    static QMutex mutex;
    return mutex;
}

// Gives out a bare reference, so hold presenterMutex for as long as it is used.
ZMMissingToolPresenter &presenterSlot()
{
    static ZMMissingToolPresenter presenter;
    return presenter;
}

void queueMissingToolAlert(const QString &message, const QString &informative)
{
    ZMMissingToolPresenter presenter;
    {
        QMutexLocker locker(&presenterMutex());
        // Copied under the lock and called outside it, so a presenter may itself call
        // setMissingToolPresenter without a deadlock.
        presenter = presenterSlot();
    }
    if (!presenter || !QCoreApplication::instance()) {
        qWarning().noquote() << message << "-" << informative;
        return;
    }
    // The lookup may run on any thread; the queued call runs the presenter later in the
    // application object's thread and does not hold up the caller. The lambda therefore captures
    // copies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [presenter, message, informative] { presenter(message, informative); },
        Qt::QueuedConnection);
}

// The package that brings a tool on Debian and its derivatives.
QString packageOf(const QString &executableName)
{
    return executableName == QLatin1String("exiftool") ? QStringLiteral("libimage-exiftool-perl") : executableName;
}

QString lookUpTool(const QString &settingKey, const QString &executableName, Error *error)
{
    QString configured;
    if (UserDefaults *defaults = UserDefaults::standard())
        configured = defaults->stringForKey(settingKey);
    if (!configured.isEmpty()) {
        configured = QDir::cleanPath(QDir::fromNativeSeparators(configured));
        // mid(1) drops only the tilde: "~/bin/exiftool" becomes the home path plus
        // "/bin/exiftool".
        if (configured.startsWith(QLatin1String("~/")))
            configured = QDir::homePath() + configured.mid(1);
        const QFileInfo info(configured);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
        // A bad setting is logged but not fatal: the search path is still tried.
        qWarning().noquote() << "Setting" << settingKey << "names no executable file:" << configured;
    }
    const QString found = QStandardPaths::findExecutable(executableName);
    if (!found.isEmpty())
        return found;
    // The tool is a package of the system here, not part of the program: say how to get it.
    QString suggestion = QCoreApplication::translate("ZMToolRunner", "Install %1 (package \u201c%2\u201d) or name its path in the setting \"%3\".")
                             .arg(executableName, packageOf(executableName), settingKey);
    // A setting still filled in at this point was rejected above, so the advice names it first.
    if (!configured.isEmpty())
        suggestion = QCoreApplication::translate("ZMToolRunner", "The setting \"%1\" names \u201c%2\u201d, which is not a program that can be run, and %3 is not installed.")
                         .arg(settingKey, QDir::toNativeSeparators(configured), executableName)
                     + QLatin1Char(' ') + suggestion;
    const QString message = QCoreApplication::translate("ZMToolRunner", "Could not find helper tool: %1").arg(executableName);
    Error::set(error, runnerError(ZMToolRunnerToolNotFound, message).setRecoverySuggestion(suggestion));
    queueMissingToolAlert(message, suggestion);
    return {};
}

int runTool(const QString &path, const QString &folder, const QStringList &arguments, QByteArray *output,
            QByteArray *errorOutput, Error *error, int timeoutMs)
{
    // An empty path means the lookup failed and has already set the error, which is left as it is.
    if (path.isEmpty())
        return -1;
    return vk_runTaskAtPath(path, arguments, folder, output, errorOutput, error, timeoutMs);
}

} // namespace

// The pointers returned point into `storage`, which must stay alive and unchanged while they are
// in use. They are taken only after the last push_back, because a growing vector could move its
// elements.
std::vector<char *> zm_argumentVector(const QString &launchPath, const QStringList &arguments, std::vector<QByteArray> &storage)
{
    storage.clear();
    storage.reserve(arguments.size() + 1);
    storage.push_back(QFile::encodeName(launchPath));
    for (const QString &argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &a : storage)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Returns the process id, or -1 with the reason in errorNumber, which is 0 on success. A negative
// descriptor leaves the child with the stream it inherits. The caller has to reap the child.
qint64 zm_spawnProcess(const QString &launchPath, const QStringList &arguments, const QString &workingDirectory,
                       int standardInput, int standardOutput, int standardError, int *errorNumber)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardInput, STDIN_FILENO);
    if (standardOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
    if (standardError >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardError, STDERR_FILENO);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    // The actions run in the child before the program is loaded, so a relative launchPath is
    // resolved against this folder.
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    // The child starts with default signal handling and no blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<QByteArray> storage;
    std::vector<char *> argv = zm_argumentVector(launchPath, arguments, storage);

    pid_t pid = -1;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    const int result = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (errorNumber)
        *errorNumber = result;
    return result == 0 ? qint64(pid) : -1;
}

// Returns the exit status of a tool that ended normally, or -1 with the error set. A non-zero exit
// status does not set the error, so callers must check the status too.
int vk_runTaskAtPath(const QString &launchPath, const QStringList &arguments, const QString &workingDirectory,
                     QByteArray *output, QByteArray *errorOutput, Error *error, int timeoutMs)
{
    const auto fail = [&](ZMToolRunnerErrorCode code, const QString &reason) {
        qWarning().noquote() << QStringLiteral("%1 %2 failed").arg(describe(launchPath, arguments), launchPath);
        qWarning().noquote() << QStringLiteral("Caught %1: %2")
                                    .arg(code == ZMToolRunnerTimedOut ? QStringLiteral("TimeoutException")
                                                                      : QStringLiteral("NSInvalidArgumentException"),
                                         reason);
        Error::set(error, runnerError(code, reason));
        return -1;
    };
    if (launchPath.isEmpty())
        return fail(ZMToolRunnerLaunchFailed, QStringLiteral("launch path not accessible"));

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of other children started meanwhile; a write end
    // held there would delay the end of the stream. The copies made by dup2 for our own child stay
    // open.
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return fail(ZMToolRunnerLaunchFailed, zm_systemReason(errno));
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail(ZMToolRunnerLaunchFailed, zm_systemReason(errno));
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    int spawnResult = 0;
    const qint64 pid = zm_spawnProcess(launchPath, arguments, workingDirectory, -1, outWrite.fd, errWrite.fd, &spawnResult);
    // The parent's write ends must go now: while one is open, read never reports the end and the
    // loop below would not finish.
    outWrite.reset();
    errWrite.reset();
    if (spawnResult != 0)
        return fail(ZMToolRunnerLaunchFailed, QStringLiteral("%1: %2").arg(launchPath,
                                                                             zm_systemReason(spawnResult)));

    // Drain both pipes at once until both have ended.
    QElapsedTimer clock;
    clock.start();
    QByteArray outBytes, errBytes;
    bool readFailed = false;
    bool timedOut = false;
    char buffer[65536];
    // Reading one pipe after the other could hang: a child blocked on a full error pipe would
    // never close its output.
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        pollfd fds[2];
        int count = 0;
        if (outRead.fd >= 0)
            fds[count++] = {outRead.fd, POLLIN, 0};
        if (errRead.fd >= 0)
            fds[count++] = {errRead.fd, POLLIN, 0};
        int wait = -1;
        if (timeoutMs >= 0) {
            // Only the time left is waited for: with a limit of 5000 ms and 1200 ms gone, poll
            // gets 3800. Past the limit it gets 0 and just looks.
            wait = int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
        }
        const int ready = ::poll(fds, nfds_t(count), wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            readFailed = true;
            break;
        }
        if (ready == 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < count; ++i) {
            // A hang-up has to be read as well, since the read returning 0 is what closes our end
            // and lets the loop finish.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Fd &which = fds[i].fd == outRead.fd ? outRead : errRead;
            QByteArray &into = fds[i].fd == outRead.fd ? outBytes : errBytes;
            const ssize_t n = ::read(which.fd, buffer, sizeof buffer);
            if (n > 0)
                into.append(buffer, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                which.reset();
        }
    }
    // Has to come before the reaping, which then waits without a limit.
    if (timedOut || readFailed)
        ::kill(pid_t(pid), SIGKILL);
    // A child can close both pipes and go on running, so the limit still applies here and timedOut
    // may be set only now.
    const int status = reapChild(pid_t(pid), clock, timedOut || readFailed ? ZMToolRunnerNoTimeout : timeoutMs, &timedOut);
    if (timedOut)
        return fail(ZMToolRunnerTimedOut, QStringLiteral("%1 did not finish within %2 seconds")
                                               .arg(QFileInfo(launchPath).fileName(), QString::number(timeoutMs / 1000.0)));
    if (readFailed)
        return fail(ZMToolRunnerReadFailed, zm_systemReason(errno));
    // Reached for a child ended by a signal, or when waitpid gave no status.
    if (status == -1 || !WIFEXITED(status)) {
        const QString reason = status != -1 && WIFSIGNALED(status)
                                   ? QStringLiteral("%1 was ended by signal %2")
                                         .arg(QFileInfo(launchPath).fileName(), QString::number(WTERMSIG(status)))
                                   : QStringLiteral("%1 ended abnormally").arg(QFileInfo(launchPath).fileName());
        Error::set(error, runnerError(ZMToolRunnerCrashed, reason));
        qWarning().noquote() << reason;
        return -1;
    }
    // Output is handed over only after a normal exit, and an empty stream leaves the caller's
    // array as it was.
    if (output && !outBytes.isEmpty())
        *output = outBytes;
    if (errorOutput && !errBytes.isEmpty())
        *errorOutput = errBytes;
    return WEXITSTATUS(status);
}

int vk_runTaskAtPath(const QString &launchPath, const QStringList &arguments, const QString &workingDirectory,
                     QString *output, QString *errorOutput, Error *error, int timeoutMs)
{
    QByteArray outBytes, errBytes;
    const int status = vk_runTaskAtPath(launchPath, arguments, workingDirectory, &outBytes, &errBytes, error,
                                        timeoutMs);
    const auto store = [](const QByteArray &bytes, QString *into) {
        if (!into || bytes.isEmpty())
            return;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        // Bytes that are not valid UTF-8 leave the caller's string unchanged; the exit status is
        // returned all the same.
        if (!decoder.hasError())
            *into = text;
    };
    store(outBytes, output);
    store(errBytes, errorOutput);
    return status;
}

// Returns an empty path when the tool is not found, with the error set and an alert queued.
QString exifToolPath(Error *error)
{
    return lookUpTool(QStringLiteral("exiftoolPath"), QStringLiteral("exiftool"), error);
}

QString gpsBabelPath(Error *error)
{
    return lookUpTool(QStringLiteral("gpsbabelPath"), QStringLiteral("gpsbabel"), error);
}

QString exifToolWorkingFolder()
{
    return vk_sharedTemporaryFolder(QStringLiteral("exiftool"));
}

QString gpsBabelWorkingFolder()
{
    return vk_sharedTemporaryFolder(QStringLiteral("GPSBabel"));
}

QString sipsWorkingFolder()
{
    return vk_sharedTemporaryFolder(QStringLiteral("sips"));
}

int runExifTool(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput, Error *error,
                int timeoutMs)
{
    return runTool(exifToolPath(error), exifToolWorkingFolder(), arguments, output, errorOutput, error, timeoutMs);
}

int runGpsBabel(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput, Error *error,
                int timeoutMs)
{
    return runTool(gpsBabelPath(error), gpsBabelWorkingFolder(), arguments, output, errorOutput, error, timeoutMs);
}

int runSips(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput, Error *error, int timeoutMs)
{
    // With no lookup there is no missing-tool alert; an absent program shows up as a launch
    // failure.
    return runTool(QStringLiteral("/usr/bin/sips"), sipsWorkingFolder(), arguments, output, errorOutput, error,
                   timeoutMs);
}

QString zm_safePathArgument(const QString &path)
{
    // A leading dash would read as an option, so "-a.jpg" becomes the absolute path ending in
    // "/-a.jpg". It is resolved against this process's current folder, not the tool's working
    // folder. A lone "-" stays, as many tools take it for standard input or output.
    if (path.size() > 1 && path.startsWith(QLatin1Char('-')))
        return QDir::current().absoluteFilePath(path);
    return path;
}

void setMissingToolPresenter(ZMMissingToolPresenter presenter)
{
    QMutexLocker locker(&presenterMutex());
    // Alerts already queued keep the presenter they copied; an empty one sends later messages to
    // the log.
    presenterSlot() = std::move(presenter);
}
