/*
 * Waits for a parent process to exit, puts a new application in the place of the old one and, if
 * asked, starts it. runRelaunchTool() takes these steps in order, trying replaceItemAtomically()
 * first and replaceItemByMoving() when that fails. Progress and errors go to standard error
 * through line(). The return value tells where it ended: 0 for done, 1 for bad arguments, 2 when
 * the wait for the parent did not succeed, 3 when the replacement failed, 4 when the new
 * application is in place but was not started.
 */
#include "relaunch/RNRelaunchTool.h"

#include "platform/SystemError.h"
#include "relaunch/RNProcessTerminationWatcher.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rnrelaunch {

namespace {

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments of each call against the format string.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

std::string errnoText(int code)
{
    return zm_systemReason(code).toStdString();
}

// What could not be done to `path` and why, in the words of every message of the program:
// "“/opt/Zemlograf.app” could not be moved: Permission denied.".
std::string failure(const char *failed, const std::string &path, int code)
{
    return zm_failureMessage(QStringLiteral("\u201c%1\u201d %2").arg(QString::fromStdString(path), QString::fromUtf8(failed)), code)
        .toStdString();
}

// The error number of a file-system library failure.
int errorNumberOf(const std::error_code &ec)
{
    // Only these two categories hold errno numbers here; a number from another category would be
    // given the text of an unrelated error, so EIO stands in for it.
    return ec.category() == std::system_category() || ec.category() == std::generic_category() ? ec.value() : EIO;
}

// "<dir>/.<name>.<tag>-<UUID>": a sibling of `path`, so on its file system.
std::string siblingPath(const std::string &path, const char *tag)
{
    const fs::path p = fs::path(path).lexically_normal();
    // A trailing slash leaves filename() empty, so name and folder are then taken one level up:
    // "/opt/App/" with the tag "old" gives "/opt/.App.old-" and the UUID, just as "/opt/App" does.
    const fs::path name = p.filename().empty() ? p.parent_path().filename() : p.filename();
    const fs::path dir = p.filename().empty() ? p.parent_path().parent_path() : p.parent_path();
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return (dir / ("." + name.string() + "." + tag + "-" + uuid)).string();
}

bool sameFileSystem(const std::string &a, const std::string &bParent)
{
    struct stat sa, sb;
    // lstat() for the item, because a rename moves a symbolic link itself and not its target;
    // stat() for the folder, because the rename goes into the directory a link leads to.
    if (::lstat(a.c_str(), &sa) != 0 || ::stat(bParent.c_str(), &sb) != 0)
        return true; // let the rename itself report the problem
    return sa.st_dev == sb.st_dev;
}

bool removeAll(const std::string &path, std::string *error)
{
    std::error_code ec;
    // A path that doesn't exist is no error to remove_all(), so it counts as removed.
    fs::remove_all(path, ec);
    if (ec && error)
        *error = errnoText(errorNumberOf(ec));
    return !ec;
}

bool copyAll(const std::string &from, const std::string &to, std::error_code *error)
{
    std::error_code ec;
    // Without copy_symlinks the links inside the application would be followed and their targets
    // copied in their place.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        *error = ec;
        // Clears away a partial copy. The outcome is ignored, so the caller gets the error of the
        // copy itself.
        removeAll(to, nullptr);
        return false;
    }
    return true;
}

double waitTimeout()
{
    double timeout = 30.0;
    if (const char *value = std::getenv("RN_RELAUNCH_TIMEOUT")) {
        char *end = nullptr;
        const double shorter = std::strtod(value, &end);
        // The variable can only shorten the wait: "5" gives 5 seconds, while "60", "-1" and "abc"
        // leave it at 30.
        if (end != value && shorter >= 0 && shorter < timeout)
            timeout = shorter;
    }
    return timeout;
}

bool isExecutableFile(const fs::path &path)
{
    std::error_code ec;
    // A directory that may be searched also passes access() with X_OK, hence the test for a
    // regular file.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

bool replaceItemAtomically(const std::string &oldPath, const std::string &newPath, std::string *error)
{
    // The exchange swaps the two names in one step, so oldPath is never without an item. It fails
    // across file systems or where the file system doesn't support it; both items are then still
    // where they were, and the caller can fall back to moving.
    if (::renameat2(AT_FDCWD, newPath.c_str(), AT_FDCWD, oldPath.c_str(), RENAME_EXCHANGE) != 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    // The old item now carries the new item's former name: remove it.
    std::string removeError;
    // A leftover is only reported. Returning false here would send the caller on to
    // replaceItemByMoving() with the names already swapped, and that would move the old item back
    // into place.
    if (!removeAll(newPath, &removeError))
        line("RNRelaunchTool: Could not remove the old app at %s: %s\n", newPath.c_str(), removeError.c_str());
    return true;
}

// Does the replacement in two renames and returns 0 or the exit code 3. Until the second rename
// succeeds, the old item is still whole, at oldPath or at the temporary name beside it.
int replaceItemByMoving(const std::string &oldPath, const std::string &newPath)
{
    const std::string oldParent = fs::path(oldPath).lexically_normal().parent_path().string();

    // A move across file systems is a copy: make it beside the target first, so that the old item
    // is only touched once the new one is complete on the right file system.
    std::string source = newPath;
    bool staged = false;
    // A bare relative name such as "App" has an empty parent, which stat() can't look up, so the
    // current folder is used.
    if (!sameFileSystem(newPath, oldParent.empty() ? "." : oldParent)) {
        const std::string staging = siblingPath(oldPath, "new");
        std::error_code copyError;
        if (!copyAll(newPath, staging, &copyError)) {
            line("RNRelaunchTool: FATAL - Failed to move new app: %s\n",
                 failure("could not be moved", newPath, errorNumberOf(copyError)).c_str());
            return 3;
        }
        source = staging;
        staged = true;
    }

    const std::string temporary = siblingPath(oldPath, "old");
    // Set aside and not deleted, so that it can be put back if the next rename fails. This also
    // frees the name, since rename() can't replace a directory that isn't empty.
    if (::rename(oldPath.c_str(), temporary.c_str()) != 0) {
        line("RNRelaunchTool: FATAL - Failed to move old app: %s\n", failure("could not be moved", oldPath, errno).c_str());
        // Only the copy made here is deleted on failure; the item at newPath stays.
        if (staged)
            removeAll(source, nullptr);
        return 3;
    }
    if (::rename(source.c_str(), oldPath.c_str()) != 0) {
        line("RNRelaunchTool: FATAL - Failed to move new app: %s\n", failure("could not be moved", source, errno).c_str());
        if (::rename(temporary.c_str(), oldPath.c_str()) != 0) {
            // Never lose the old application: say where it is.
            line("RNRelaunchTool: FATAL - Failed to move old app back: %s (it is kept at %s)\n",
                 errnoText(errno).c_str(), temporary.c_str());
        }
        if (staged)
            removeAll(source, nullptr);
        return 3;
    }
    std::string removeError;
    if (!removeAll(temporary, &removeError))
        line("RNRelaunchTool: Could not remove the old app at %s: %s\n", temporary.c_str(), removeError.c_str());
    // After staging only the copy was moved, so the original is still at newPath. Without staging
    // the rename has already taken it from there.
    if (staged && !removeAll(newPath, &removeError))
        line("RNRelaunchTool: Could not remove the new app at %s: %s\n", newPath.c_str(), removeError.c_str());
    line("RNRelaunchTool: File replacement successful (move)\n");
    return 0;
}

// Gives the file to start for an application that is either one executable or a folder, and an
// empty string when there is none. For the folder "/opt/Foo.app" it tries AppRun, then Foo, then
// bin/Foo inside it and takes the first that is executable.
std::string launchableProgram(const std::string &appPath)
{
    const fs::path app(appPath);
    if (isExecutableFile(app))
        return app.string();
    std::error_code ec;
    if (!fs::is_directory(app, ec))
        return {};
    const fs::path normal = app.lexically_normal();
    const std::string name = (normal.filename().empty() ? normal.parent_path() : normal).stem().string();
    for (const fs::path &candidate : {app / "AppRun", app / name, app / "bin" / name}) {
        if (isExecutableFile(candidate))
            return candidate.string();
    }
    return {};
}

// Returns 0 for whatever is not a plain decimal number in the range of pid_t. Signs and spaces are
// refused too, so "+12", " 12" and "-5" all give 0.
pid_t parentProcessID(const char *operand)
{
    if (!operand || !*operand)
        return 0;
    long long value = 0;
    for (const char *c = operand; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (*c - '0');
        // Checked after each digit, so `value` is still within pid_t before the next
        // multiplication and long long can't overflow, however long the operand is.
        if (value > std::numeric_limits<pid_t>::max())
            return 0;
    }
    return pid_t(value);
}

int runRelaunchTool(int argc, char **argv)
{
    // Four operands and the program's own name.
    if (argc != 5) {
        line("Usage: RNRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>\n");
        return 1;
    }
    const pid_t parent = parentProcessID(argv[1]);
    if (parent <= 0) {
        line("RNRelaunchTool: ERROR - The parent process id is not a positive number: %s\n", argv[1]);
        return 1;
    }
    const std::string oldPath = argv[2];
    const std::string newPath = argv[3];
    // Only exactly "1" asks for the start; "true" or "yes" count as no.
    const bool relaunch = std::strcmp(argv[4], "1") == 0;
    line("RNRelaunchTool: Starting with PID=%d, old=%s, new=%s, relaunch=%d\n", int(parent), oldPath.c_str(),
         newPath.c_str(), relaunch ? 1 : 0);

    RNProcessTerminationWatcher watcher(parent);
    // Comes before any change on disk, so a return here leaves both applications as they were.
    // False can also mean that the wait itself failed; the watcher's own line tells which.
    if (!watcher.waitForTerminationWithTimeout(waitTimeout())) {
        line("RNRelaunchTool: ERROR - Parent process did not terminate within timeout\n");
        return 2;
    }
    line("RNRelaunchTool: Parent process terminated, proceeding with replacement\n");

    std::string error;
    if (replaceItemAtomically(oldPath, newPath, &error)) {
        line("RNRelaunchTool: File replacement successful (atomic)\n");
    } else {
        line("RNRelaunchTool: Atomic replacement failed (%s), using move fallback\n", error.c_str());
        // A failed replacement ends the tool here, so nothing is started afterwards.
        if (const int status = replaceItemByMoving(oldPath, newPath); status != 0)
            return status;
    }

    if (relaunch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        line("RNRelaunchTool: Relaunching app at %s\n", oldPath.c_str());
        // oldPath now holds the new application. From here on a failure returns 4 and the
        // replacement is not taken back.
        const std::string program = launchableProgram(oldPath);
        if (program.empty()) {
            line("RNRelaunchTool: Relaunch failed: %s\n", "No executable application at this path");
            return 4;
        }
        const QString programPath = QString::fromStdString(program);
        const QString folder = QString::fromStdString(fs::path(program).parent_path().string());
        qint64 pid = 0;
        // Started detached, so the application goes on running after this tool exits. Its working
        // folder is the one its program lies in, which is "bin" for a program found there.
        if (!QProcess::startDetached(programPath, {}, folder, &pid) || pid <= 0) {
            line("RNRelaunchTool: Relaunch failed: %s\n", "Unknown error");
            return 4;
        }
        line("RNRelaunchTool: Relaunch successful, exiting\n");
    }
    line("RNRelaunchTool: Complete, exiting\n");
    return 0;
}

} // namespace rnrelaunch
