#pragma once
// Running the outside tools (ExifTool, GPSBabel, sips) as child processes and waiting for them.
//
// The blocking runner starts a program with an argument list (never through a shell), reads its
// standard output and standard error at the same time (so a tool that fills one pipe while the
// other is still open cannot stall), waits for it to exit and returns its exit status. It may be
// called from any thread, also threads without an event loop; it never touches the GUI.
//
// Tool lookup: a setting may name the tool ("exiftoolPath", "gpsbabelPath"); otherwise the tool is
// looked up on PATH ("exiftool", "gpsbabel"). When neither gives an executable file, the lookup
// fails with an Error (domain ZMToolRunnerErrorDomain, code ToolNotFound, message "Could not find
// helper tool: exiftool") and queues the missing-tool alert through the presenter below, once per
// failed lookup.
//
// Working folders: each tool runs in its own subfolder of the process's private temporary folder
// ("exiftool", "GPSBabel", "sips"), created when missing.

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

inline const QString ZMToolRunnerErrorDomain = QStringLiteral("Zemlograf-ToolRunner");

enum ZMToolRunnerErrorCode {
    ZMToolRunnerToolNotFound = 1,   // the tool is neither at the configured path nor on PATH
    ZMToolRunnerLaunchFailed = 2,   // the program could not be started (missing, not executable)
    ZMToolRunnerReadFailed = 3,     // reading the child's output failed
    ZMToolRunnerTimedOut = 4,       // the child did not finish in time and was killed
    ZMToolRunnerCrashed = 5,        // the child was ended by a signal
    ZMToolRunnerBadArgument = 6,    // an argument the tool cannot be given exactly
};

// No time limit for vk_runTaskAtPath.
constexpr int ZMToolRunnerNoTimeout = -1;

// Runs `launchPath` with `arguments` in `workingDirectory` (none: the caller's), the child
// inheriting the environment and standard input. Returns the exit status (0..255), or -1 when the
// program could not be run, was ended by a signal or ran longer than `timeoutMs` milliseconds
// (then it is killed); `error` says which. `output` and `errorOutput` (each may be nullptr) receive
// the bytes of standard output and standard error; an empty stream leaves its parameter as the
// caller set it, and a failed run writes neither.
int vk_runTaskAtPath(const QString &launchPath, const QStringList &arguments,
                     const QString &workingDirectory, QByteArray *output, QByteArray *errorOutput,
                     Error *error = nullptr, int timeoutMs = ZMToolRunnerNoTimeout);

// The same with text: each non-empty stream is decoded as UTF-8 and stored only when it decodes
// without error (invalid UTF-8 leaves the parameter untouched while the status still returns).
int vk_runTaskAtPath(const QString &launchPath, const QStringList &arguments,
                     const QString &workingDirectory, QString *output, QString *errorOutput,
                     Error *error = nullptr, int timeoutMs = ZMToolRunnerNoTimeout);

// Starts `launchPath` with `arguments` in `workingDirectory` (none: ours), never through a shell,
// with default signal handling and the given descriptors as its standard input, output and error
// (-1: inherited). Returns the process id (the caller reaps it), or -1 with the errno value in
// `errorNumber`. Descriptors the child must not inherit need O_CLOEXEC.
qint64 zm_spawnProcess(const QString &launchPath, const QStringList &arguments, const QString &workingDirectory,
                       int standardInput, int standardOutput, int standardError, int *errorNumber = nullptr);

// A program's argument vector as execve() and posix_spawn() take it (the program first, a null
// pointer last), pointing into `storage`, which must outlive it.
std::vector<char *> zm_argumentVector(const QString &launchPath, const QStringList &arguments, std::vector<QByteArray> &storage);

// Absolute path of the tool, or an empty string (with the ToolNotFound error and the alert queued).
QString exifToolPath(Error *error = nullptr);
QString gpsBabelPath(Error *error = nullptr);

// The working folders of the tools (subfolders of vk_sharedTemporaryFolder, created when missing).
QString exifToolWorkingFolder();
QString gpsBabelWorkingFolder();
QString sipsWorkingFolder();

// vk_runTaskAtPath with the tool's path and its working folder. A missing tool returns -1 at once.
int runExifTool(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput,
                Error *error = nullptr, int timeoutMs = ZMToolRunnerNoTimeout);
int runGpsBabel(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput,
                Error *error = nullptr, int timeoutMs = ZMToolRunnerNoTimeout);
// "/usr/bin/sips" (fixed, not looked up); working folder "sips".
int runSips(const QStringList &arguments, QByteArray *output, QByteArray *errorOutput,
            Error *error = nullptr, int timeoutMs = ZMToolRunnerNoTimeout);

// A file path argument that could be read as an option ("-photo.jpg") made absolute, so that no
// outside tool mistakes it for one. Other texts are returned unchanged; "-" (standard input) too.
QString zm_safePathArgument(const QString &path);

// The missing-tool alert: message "Could not find helper tool: %1", informative text how to get the
// tool (its package, or the setting that names its path; the same text as the error's recovery
// suggestion, as the tools are packages of the system), one button "OK". The shell sets a
// presenter that shows it as a critical alert; it is always called on the main thread (queued,
// never waited for). Without a presenter the alert is written to the log.
using ZMMissingToolPresenter =
    std::function<void(const QString &message, const QString &informativeText)>;
void setMissingToolPresenter(ZMMissingToolPresenter presenter);
