#pragma once
// Temporary files and the application support folder.
//
// Short-lived files (tag files for ExifTool, converted track logs, previews, the tools' working
// folders) go into one private temporary folder per process:
//     <base>/<process>.XXXXXX/<process>_Temporary
// where <base> is $XDG_RUNTIME_DIR (a per-user folder of mode 0700) or, when that is unset or not
// private, the system temporary folder. The "<process>.XXXXXX" parent is made with mkdtemp, so it
// is new, owned by this user and of mode 0700; every folder below it is checked with lstat (a real
// folder, owned by us, no group or other access) before it is used. The whole tree is removed when
// the process terminates normally (QCoreApplication::aboutToQuit and atexit).
//
// Long-lived files go into the support folder (QStandardPaths::AppDataLocation, ending in
// "Zemlograf"). Its problems are reported once per run, in the domain "Zemlograf" with code 101
// for a file in its place, through the error presenter below.
//
// Every function may be called from any thread.

#include "platform/Error.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class QObject;

// Path of the shared temporary folder, or of its subfolder `name` when one is given ("exiftool",
// "GPSBabel"). Both are (re)created on every call; a failure to create them is not reported here
// and shows up when a file is written there.
QString vk_sharedTemporaryFolder(const QString &name = {});

// Creates a new empty file in the shared temporary folder, exclusively and readable only by the
// owner, and returns it opened read-write; nullptr (and the log line "Failed to create temporary
// file within: %@") when that fails. "track.gpx" becomes "track.XXXXXXXXXXXX.gpx", a name without
// extension (also ".gpx") "argfile.XXXXXXXXXXXX", the twelve X replaced by random characters.
// `path` receives the created path. With `closeOnDealloc` the returned QFile closes the descriptor
// when destroyed (otherwise the caller owns QFile::handle()). With `removeOnClose` the directory
// entry is removed at once: the open file stays usable and vanishes when closed.
std::unique_ptr<QFile> vk_temporaryFile(const QString &name, QString *path, bool closeOnDealloc,
                                        bool removeOnClose);

// Creates a new folder "<name>.XXXXXXXXXXXX" (mode 0700) in the shared temporary folder and returns
// its path, or an empty string (logged "Failed to create temporary directory within: %@").
QString vk_temporaryDirectory(const QString &name, bool create);

// A new unique path inside `directory` (the shared temporary folder when empty). With a file name:
// "<directory>/<UUID>/<fileName>", the UUID folder created, the file not. Without: "<directory>/<UUID>",
// nothing created.
QString vk_uniqueTemporaryFile(const QString &fileName = {}, const QString &directory = {});

// The application support folder ("…/Zemlograf"), with symbolic links resolved; created when
// missing. Established once per run: later calls return the same result without checking again.
// On failure returns an empty string, reports the error through `error` and, the first time only,
// through the error presenter.
QString zemlografSupportFolder(Error *error = nullptr);

// The error presenter: shows an error to the user (the application installs one at start-up that
// shows it on the window `concerned` belongs to, or on its own). `concerned` is what the error is
// about: a widget, a project's object context, or nullptr. The default writes the error to the
// log. It may be called on any thread; `concerned` must then outlive the call.
using ZMErrorPresenter = std::function<void(const Error &error, QObject *concerned)>;
void setZemlografErrorPresenter(ZMErrorPresenter presenter);
void presentZemlografError(const Error &error, QObject *concerned = nullptr);

namespace vk_detail {
// The checks of zemlografSupportFolder for a given path, without the once-per-run caching and
// without presenting the error.
QString establishSupportFolder(const QString &path, Error *error);
// Forgets the once-per-run support folder result (for tests).
void resetSupportFolderForTesting();
// Removes this process's temporary tree now (what normal termination does).
void removeSharedTemporaryFolder();
// True when `path` is a real folder (not a link) owned by this user with no group/other access.
bool isPrivateFolder(const QString &path);
} // namespace vk_detail
