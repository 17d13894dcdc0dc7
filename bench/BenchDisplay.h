#pragma once
// The display the benchmarks of the window run on. By default Qt's offscreen platform: no
// display is needed, and the window's figures leave out what a real display costs. With
// ZM_BENCH_DISPLAY=xvfb in the environment the window is a real X window as a user's is (the xcb
// platform): the run starts a private X server (Xvfb, a 1600 x 1000 screen of 24 bits, on a
// display number the server chooses) and the first window manager installed of openbox, xfwm4
// and fluxbox, and ends them when it ends. The child processes a benchmark runs inherit that
// display rather than starting their own. An X display the caller gives (ZM_BENCH_DISPLAY=xcb,
// with DISPLAY set) is used as it is.

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <QtGlobal>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zmbench {

namespace detail {

// The X server and window manager this process started (ended at exit).
struct StartedDisplay
{
    pid_t server = -1;
    pid_t windowManager = -1;
    ~StartedDisplay()
    {
        for (pid_t pid : {windowManager, server}) {
            if (pid <= 0)
                continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts `argv` as a child that ends with this process, its output discarded (but for `keepFd`).
inline pid_t spawnQuiet(const char *const *argv, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    ::execvp(argv[0], const_cast<char *const *>(argv));
    ::_exit(127);
}

// Starts Xvfb and a window manager; the display's name (":N"), empty when the server did not start.
inline std::string startXvfb(StartedDisplay *started)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const std::string fd = std::to_string(fds[1]);
    const char *const server[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
    started->server = spawnQuiet(server, fds[1]);
    ::close(fds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    char c = 0;
    ssize_t n = 0;
    while ((n = ::read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR))
        if (n == 1 && c >= '0' && c <= '9')
            number += c;
        else if (n == 1 && !number.empty())
            break;
    ::close(fds[0]);
    if (started->server <= 0 || number.empty())
        return {};
    const std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    for (const char *wm : {"openbox", "xfwm4", "fluxbox"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(wm)).isEmpty())
            continue;
        const char *const manager[] = {wm, nullptr};
        started->windowManager = spawnQuiet(manager);
        ::usleep(500'000); // the manager takes the screen before the first window maps
        break;
    }
    return display;
}

} // namespace detail

// Sets the platform for this process and the children it starts, from ZM_BENCH_DISPLAY (see
// above); call it at the start of main(), before any application exists. Exits with a message
// when the display asked for can't be had. Calling it again changes nothing.
inline void chooseBenchDisplay()
{
    static bool chosen = false;
    if (chosen)
        return;
    chosen = true;
    const QByteArray wanted = qgetenv("ZM_BENCH_DISPLAY");
    if (wanted.isEmpty() || wanted == "offscreen") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    if (wanted != "xvfb" && wanted != "xcb") {
        std::fprintf(stderr, "ZM_BENCH_DISPLAY is offscreen (the default), xvfb or xcb, not \"%s\"\n", wanted.constData());
        std::exit(2);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (wanted == "xcb") {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "ZM_BENCH_DISPLAY=xcb needs DISPLAY\n");
            std::exit(2);
        }
        return;
    }
    // The children of a run that started its server use it (xcb from here on).
    static detail::StartedDisplay started;
    const std::string display = detail::startXvfb(&started);
    if (display.empty()) {
        std::fprintf(stderr, "ZM_BENCH_DISPLAY=xvfb: Xvfb could not be started (apt-get install xvfb)\n");
        std::exit(2);
    }
    qputenv("ZM_BENCH_DISPLAY", "xcb");
}

// The platform the window runs on, for a benchmark's label.
inline QString benchPlatform()
{
    return QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
}

} // namespace zmbench
