#pragma once
// The relaunch tool: RNRelaunchTool <parent-pid> <old-app-path> <new-app-path> <should-relaunch>
//
// Started by the updater while the application still runs. It waits up to 30 seconds for the
// application's process to exit, puts the new application in the old one's place and, when
// <should-relaunch> is exactly "1", starts the application again from the old path (detached).
// On Linux an "application" is either a folder (started through its "AppRun", or the executable
// inside named like the folder, or that name under "bin/") or a single executable file.
//
// Exit status: 0 done, 1 usage, 2 the parent still runs (or the wait could not be set up),
// 3 the replacement failed (the old application is still in place, or, if even moving it back
// failed, kept beside it under a name that the error line gives), 4 the restart failed.
// Progress lines go to standard error, each beginning with "RNRelaunchTool: ".
//
// The 30-second wait may be shortened (never lengthened) through the environment variable
// RN_RELAUNCH_TIMEOUT (seconds), which the tests use.

#include <string>

#include <sys/types.h>

namespace rnrelaunch {

// Puts `newPath` in the place of `oldPath` in one step (an exchange of the two names, then the old
// item removed). False with a description when the file system cannot do it (different file
// systems, no exchange support) or either item is missing.
bool replaceItemAtomically(const std::string &oldPath, const std::string &newPath, std::string *error);

// The step-by-step replacement: the new item is first copied next to the old one when it lies on
// another file system, the old item is renamed to a temporary sibling, the new one renamed into
// its place, and the old one removed. On failure the old item is moved back. Returns 0 or 3 and
// writes the "RNRelaunchTool: " lines of each step.
int replaceItemByMoving(const std::string &oldPath, const std::string &newPath);

// The program that starts an application at `appPath` (see above), or an empty string.
std::string launchableProgram(const std::string &appPath);

// The parent-pid operand as a process id: decimal digits only, 1 or more and within the range of
// process ids; 0 for anything else (text, a sign, nothing, zero, too large), which the tool
// refuses as an argument error rather than waiting for no process and replacing at once.
pid_t parentProcessID(const char *operand);

// The whole program.
int runRelaunchTool(int argc, char **argv);

} // namespace rnrelaunch
