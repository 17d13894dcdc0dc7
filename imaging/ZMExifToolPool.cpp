#include "imaging/ZMExifToolPool.h"
#include "platform/SystemError.h"

#include "util/ZMToolRunner.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sched.h>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The "-config" value a command asks for; commands without one form their own group.
const QString NoConfig = QStringLiteral("\x01none");

// One argument as a line of ExifTool's argument stream, or nothing when ExifTool cannot read it back
// exactly. A plain line reaches it byte for byte, unless ExifTool rewrites it: it drops a trailing
// CR or LF and leading white space, takes a line starting with '#' for a comment, skips an empty one
// and removes spaces around the '=' of "-TAG = value". Such arguments go as "#[CSTR]" lines (C
// escapes), but ExifTool 12.57 leaves "\$" and "\@" escaped in those: an argument that needs
// one and holds '$' or '@' cannot be passed at all.
std::optional<QByteArray> argumentLine(const QString &argument)
{
    const QByteArray bytes = QFile::encodeName(argument);
    static const QRegularExpression rewrittenAssignment(QStringLiteral("^-[-:A-Za-z0-9_]+#?([ \\t\\f\\v]+[-+<]?=|[-+<]?= )"));
    const bool plain = !bytes.isEmpty() && !bytes.contains('\n') && !bytes.contains('\r')
                       && !QByteArray("# \t\f\v").contains(bytes.front())
                       && !rewrittenAssignment.match(argument).hasMatch();
    if (plain)
        return bytes + '\n';
    if (bytes.contains('$') || bytes.contains('@'))
        return std::nullopt;
    QByteArray line = "#[CSTR]";
    for (const char c : bytes) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        case '"': line += "\\\""; break;
        default: line += c;
        }
    }
    line += '\n';
    return line;
}

void killAndReap(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// ExifTool in "-stay_open" mode does not end when its command input closes: it keeps polling the
// input for more. So that none outlives the program, however the program ends (the end of main, a
// crash, a kill), each one is started with a parent-death signal. The kernel sends that signal when
// the thread that started the child ends, not the process, so every ExifTool is started from one
// thread that lives as long as the program.
class Launcher
{
public:
    static Launcher &instance()
    {
        static Launcher *launcher = new Launcher; // never destroyed: its thread runs to the end
        return *launcher;
    }

    qint64 run(std::function<qint64()> job)
    {
        std::packaged_task<qint64()> task(std::move(job));
        std::future<qint64> result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    Launcher()
    {
        std::thread([this] {
            for (;;) {
                std::packaged_task<qint64()> task;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                    task = std::move(m_jobs.front());
                    m_jobs.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<qint64()>> m_jobs;
};

// What the child of spawnTiedToThisProgram needs, made before it starts.
struct ChildSetup
{
    const char *folder = nullptr; // empty: the current one
    char **argv = nullptr;
    int standardInput = -1, standardOutput = -1, standardError = -1;
    int report = -1; // where the child writes errno when it cannot start the program
    pid_t parent = -1;
};

// The child, until it runs the program. It shares the program's memory (see below), so it makes
// only async-signal-safe calls and touches nothing but its own stack and `setup`.
int startChild(void *argument)
{
    const auto *setup = static_cast<const ChildSetup *>(argument);
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != setup->parent)
        ::_exit(127); // the program ended while this was starting
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int failure = 0;
    if (::dup2(setup->standardInput, STDIN_FILENO) < 0 || ::dup2(setup->standardOutput, STDOUT_FILENO) < 0
        || ::dup2(setup->standardError, STDERR_FILENO) < 0 || (*setup->folder && ::chdir(setup->folder) != 0)) {
        failure = errno;
    } else {
        ::execve(setup->argv[0], setup->argv, environ);
        failure = errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(setup->report, &failure, sizeof failure);
    ::_exit(127);
}

// Starts the program on the launcher thread with the given descriptors as its standard streams and
// SIGTERM as its parent-death signal. Returns its process id, or -1 with the reason in errorNumber.
// The child shares the program's memory until it runs the program (as posix_spawn does, which
// cannot give the parent-death signal): a fork would copy the page tables of a program holding a
// large project, and every thread's next write to each page would fault, the window's too.
qint64 spawnTiedToThisProgram(const QString &launchPath, const QStringList &arguments, const QString &workingDirectory,
                              int standardInput, int standardOutput, int standardError, int *errorNumber)
{
    // Everything the child needs is made before it starts.
    const QByteArray folder = QFile::encodeName(workingDirectory);
    std::vector<QByteArray> storage;
    std::vector<char *> argv = zm_argumentVector(launchPath, arguments, storage);

    return Launcher::instance().run([&]() -> qint64 {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            *errorNumber = errno;
            return -1;
        }
        ChildSetup setup;
        setup.folder = folder.constData();
        setup.argv = argv.data();
        setup.standardInput = standardInput;
        setup.standardOutput = standardOutput;
        setup.standardError = standardError;
        setup.report = report[1];
        setup.parent = ::getpid();
        // The launcher starts one child at a time and, with CLONE_VFORK, waits until it runs
        // the program or ends: one stack serves them all.
        static constexpr size_t kChildStack = 64 * 1024;
        alignas(64) static char stack[kChildStack];
        // No handler of ours may run in the child while it shares our memory: every signal
        // is blocked until the child has put back the default actions.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &before);
        const pid_t pid = ::clone(startChild, stack + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        const int cloneError = errno;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::close(report[1]);
        if (pid < 0) {
            ::close(report[0]);
            *errorNumber = cloneError;
            return -1;
        }
        int failure = 0;
        ssize_t n;
        while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (n == ssize_t(sizeof failure)) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            *errorNumber = failure;
            return -1;
        }
        *errorNumber = 0;
        return pid;
    });
}

} // namespace

struct ZMExifToolPool::Worker
{
    pid_t pid = -1;
    int input = -1;  // our end of the socket that is ExifTool's standard input
    int output = -1; // read end of its standard output
    int error = -1;  // read end of its standard error
    QString configKey;
    quint64 generation = 0;
    quint64 sequence = 0;

    ~Worker()
    {
        if (input >= 0) {
            static const char quit[] = "-stay_open\nFalse\n";
            ::send(input, quit, sizeof quit - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(input);
        }
        if (output >= 0)
            ::close(output);
        if (error >= 0)
            ::close(error);
        if (pid > 0) {
            // Give it a moment to leave by itself, then make sure.
            for (int i = 0; i < 50; ++i) {
                const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
                if (r == pid || (r < 0 && errno != EINTR))
                    return;
                ::usleep(2000);
            }
            killAndReap(pid);
        }
    }

    void kill()
    {
        killAndReap(pid);
        pid = -1;
    }

    bool sendAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(input, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    enum class Outcome { Done, TimedOut, Died, NotSent };

    // Sends one command and reads both streams up to their end markers.
    Outcome execute(const QByteArray &arguments, QByteArray *out, QByteArray *err, int *status, int timeoutMs,
                    bool *answeredAnything)
    {
        ++sequence;
        const QByteArray stdoutMarker = "{ready" + QByteArray::number(sequence) + "}\n";
        const QByteArray stderrPrefix = "{zmready" + QByteArray::number(sequence) + " ";
        QByteArray command = arguments;
        command += "-echo4\n" + stderrPrefix + "${status}}\n-execute" + QByteArray::number(sequence) + "\n";
        *answeredAnything = false;
        if (!sendAll(command))
            return Outcome::NotSent; // without its "-execute" line the command never runs

        QElapsedTimer clock;
        clock.start();
        QByteArray outBytes, errBytes;
        bool outDone = false, errDone = false;
        char buffer[65536];
        while (!outDone || !errDone) {
            pollfd fds[2] = {{output, POLLIN, 0}, {error, POLLIN, 0}};
            const int left = timeoutMs < 0 ? -1 : int(qMax<qint64>(0, timeoutMs - clock.elapsed()));
            const int ready = ::poll(fds, 2, left);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Outcome::Died;
            if (ready == 0)
                return Outcome::TimedOut;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0)
                    return Outcome::Died;
                *answeredAnything = true;
                (i == 0 ? outBytes : errBytes).append(buffer, n);
            }
            outDone = outBytes.endsWith(stdoutMarker);
            if (!errDone && errBytes.endsWith("}\n")) {
                const qsizetype at = errBytes.lastIndexOf(stderrPrefix);
                if (at >= 0 && (at == 0 || errBytes.at(at - 1) == '\n')) {
                    bool ok = false;
                    const int value = errBytes.mid(at + stderrPrefix.size(),
                                                   errBytes.size() - 2 - at - stderrPrefix.size())
                                          .toInt(&ok);
                    if (ok) {
                        *status = value;
                        errBytes.truncate(at);
                        errDone = true;
                    }
                }
            }
        }
        outBytes.chop(stdoutMarker.size());
        if (out && !outBytes.isEmpty())
            *out = outBytes;
        if (err && !errBytes.isEmpty())
            *err = errBytes;
        return Outcome::Done;
    }
};

ZMExifToolPool &ZMExifToolPool::shared()
{
    // Never destroyed: background reads may still be running when the program ends, and a pool torn
    // down under them would leave them waiting on a dead condition. Its processes end with ours
    // (their parent-death signal, see spawnTiedToThisProgram).
    static ZMExifToolPool *pool = new ZMExifToolPool;
    return *pool;
}

ZMExifToolPool::ZMExifToolPool()
    : m_max(qBound(2, QThread::idealThreadCount(), 16))
{
}

ZMExifToolPool::~ZMExifToolPool()
{
    shutdown();
}

int ZMExifToolPool::maxProcesses() const
{
    std::lock_guard lock(m_mutex);
    return m_max;
}

void ZMExifToolPool::setMaxProcesses(int count)
{
    {
        std::lock_guard lock(m_mutex);
        m_max = qMax(1, count);
    }
    m_available.notify_all();
}

int ZMExifToolPool::processCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

void ZMExifToolPool::shutdown()
{
    std::vector<std::shared_ptr<Worker>> idle;
    {
        std::lock_guard lock(m_mutex);
        idle.swap(m_idle);
        m_count -= int(idle.size());
        ++m_generation; // busy processes of older generations end when released
    }
    idle.clear(); // ends the processes outside the lock
    m_available.notify_all();
}

std::shared_ptr<ZMExifToolPool::Worker> ZMExifToolPool::spawn(const QString &configKey, Error *error)
{
    const QString tool = exifToolPath(error);
    if (tool.isEmpty())
        return nullptr;
    QStringList arguments;
    if (configKey != NoConfig)
        arguments << QStringLiteral("-config") << configKey;
    arguments << QStringLiteral("-stay_open") << QStringLiteral("True") << QStringLiteral("-@") << QStringLiteral("-");

    int input[2], out[2], err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed, zm_systemReason(errno)));
        return nullptr;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed, zm_systemReason(errno)));
        return nullptr;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {input[0], input[1], out[0], out[1]})
            ::close(fd);
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed, zm_systemReason(errno)));
        return nullptr;
    }
    int result = 0;
    const qint64 pid = spawnTiedToThisProgram(tool, arguments, exifToolWorkingFolder(), input[1], out[1], err[1], &result);
    ::close(input[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (result != 0) {
        ::close(input[0]);
        ::close(out[0]);
        ::close(err[0]);
        const QString reason = QStringLiteral("%1: %2").arg(tool, zm_systemReason(result));
        qWarning().noquote() << "Could not start ExifTool:" << reason;
        Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerLaunchFailed, reason));
        return nullptr;
    }
    auto worker = std::make_shared<Worker>();
    worker->pid = pid_t(pid);
    worker->input = input[0];
    worker->output = out[0];
    worker->error = err[0];
    worker->configKey = configKey;
    return worker;
}

std::shared_ptr<ZMExifToolPool::Worker> ZMExifToolPool::acquire(const QString &configKey, Error *error)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if ((*it)->configKey == configKey) {
                auto worker = *it;
                m_idle.erase(it);
                return worker;
            }
        }
        if (m_count >= m_max && !m_idle.empty()) {
            // Every process is taken or set up for another configuration: replace an idle one.
            auto stale = m_idle.front();
            m_idle.erase(m_idle.begin());
            --m_count;
            lock.unlock();
            stale.reset();
            lock.lock();
            continue;
        }
        if (m_count < m_max) {
            ++m_count;
            const quint64 generation = m_generation;
            lock.unlock();
            auto worker = spawn(configKey, error);
            lock.lock();
            if (!worker) {
                --m_count;
                m_available.notify_one();
                return nullptr;
            }
            worker->generation = generation;
            return worker;
        }
        m_available.wait(lock);
    }
}

void ZMExifToolPool::release(const std::shared_ptr<Worker> &worker, bool healthy)
{
    {
        std::lock_guard lock(m_mutex);
        // shutdown() takes only idle processes off the count; a busy one leaves it here, whatever
        // its generation, or the pool would lose a place for good each time.
        if (healthy && worker->generation == m_generation)
            m_idle.push_back(worker);
        else
            --m_count;
    }
    m_available.notify_one();
}

QString ZMExifToolPool::whyCannotBeGiven(const QString &argument)
{
    if (argumentLine(argument))
        return {};
    return QStringLiteral("ExifTool cannot be given \"%1\" exactly: it holds a line break or surrounding white space "
                          "together with \"$\" or \"@\"")
        .arg(argument);
}

int ZMExifToolPool::run(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput, Error *error,
                        int timeoutMs, bool mayResend)
{
    QString configKey = NoConfig;
    QStringList command = arguments;
    if (command.size() >= 2 && command.first() == QLatin1String("-config")) {
        configKey = command.at(1);
        command = command.mid(2);
    }
    QByteArray lines;
    for (const QString &argument : std::as_const(command)) {
        const std::optional<QByteArray> line = argumentLine(argument);
        if (!line) {
            Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerBadArgument, whyCannotBeGiven(argument)));
            return -1;
        }
        lines += *line;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Worker> worker = acquire(configKey, error);
        if (!worker)
            return -1;
        int status = -1;
        bool answered = false;
        const Worker::Outcome outcome = worker->execute(lines, output, errorOutput, &status, timeoutMs, &answered);
        if (outcome == Worker::Outcome::Done) {
            release(worker, true);
            return status;
        }
        worker->kill();
        release(worker, false);
        if (outcome == Worker::Outcome::TimedOut) {
            const QString reason = QStringLiteral("exiftool did not finish within %1 seconds").arg(timeoutMs / 1000.0);
            qWarning().noquote() << reason << command;
            Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerTimedOut, reason));
            return -1;
        }
        if (answered || (!mayResend && outcome != Worker::Outcome::NotSent))
            break; // it died while working on this command: do not feed it to another one
    }
    const QString reason = QStringLiteral("exiftool ended unexpectedly");
    qWarning().noquote() << reason << command;
    Error::set(error, Error(ZMToolRunnerErrorDomain, ZMToolRunnerCrashed, reason));
    return -1;
}
