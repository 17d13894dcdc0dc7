/*
 * Provides two places on disk: a private temporary folder for the running process and the lasting
 * folder for application data. The temporary folder is made on first use inside a fresh parent
 * from mkdtemp, checked again on each request, and removed when the application quits or the
 * process exits. Temporary files and directories get random names in it and are created so that an
 * existing entry is not reused. The support folder is established once, its outcome is remembered,
 * and a failure is presented to the user once. Each place has its own state and mutex.
 */
#include "util/VKTemporary.h"

#include "platform/SystemError.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUniqueAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kUniqueLength = 12;
// Bounds the retries after a name collision only; other failures end the loops at once.
constexpr int kCreateAttempts = 100;

QString uniqueCharacters()
{
    QString s;
    s.reserve(kUniqueLength);
    auto *rng = QRandomGenerator::system();
    // The size of the array includes the terminating NUL, so 1 is taken off: 62 characters,
    // indexes 0 to 61.
    for (int i = 0; i < kUniqueLength; ++i)
        s.append(QLatin1Char(kUniqueAlphabet[rng->bounded(int(sizeof(kUniqueAlphabet) - 1))]));
    return s;
}

QString processName()
{
    QString name = QString::fromLocal8Bit(program_invocation_short_name);
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name.isEmpty() ? QStringLiteral("Zemlograf") : name;
}

// The base under which the private per-process folder is made.
QString temporaryBase()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        const QString dir = QFile::decodeName(runtime);
        if (vk_detail::isPrivateFolder(dir))
            return dir;
    }
    return QDir::tempPath();
}

// Creates `path` as a private folder, or accepts it when it already is one.
bool ensurePrivateFolder(const QString &path)
{
    // Creating first and judging EEXIST afterwards leaves no gap between a check and the creation.
    // A folder that already exists passes only if it is our own and closed to others.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    return errno == EEXIST && vk_detail::isPrivateFolder(path);
}

// Shared by all threads under `mutex`; `parent`, `folder` and `owner` belong together and are set
// in one go once a folder is made.
struct TemporaryState
{
    QMutex mutex;
    QString parent;  // <base>/<process>.XXXXXX, made by mkdtemp
    QString folder;  // parent/<process>_Temporary
    pid_t owner = 0; // the process that made it (a forked child must not remove it)
    bool removalRegistered = false;
};

TemporaryState &temporaryState()
{
    static TemporaryState *state = new TemporaryState; // never destroyed: used from atexit
    return *state;
}

void removeAtExit()
{
    vk_detail::removeSharedTemporaryFolder();
}

// Makes sure state.folder exists and is private; called with the mutex held.
void establishFolderLocked(TemporaryState &state)
{
    // After a fork the child holds a copy of this state with the parent's process id. The
    // comparison fails there, and the child makes a folder of its own.
    if (!state.folder.isEmpty() && state.owner == ::getpid()) {
        // If only the inner folder was deleted, it is made again in the same parent, so paths
        // handed out earlier keep their folder.
        if (vk_detail::isPrivateFolder(state.parent) && ensurePrivateFolder(state.folder))
            return;
    }
    // A new private parent. The previous one (if any) vanished or was replaced: leave it alone.
    const QString name = processName();
    // mkdtemp replaces the X characters in this buffer, so the array has to be writable and holds
    // the real path afterwards. It creates the folder with mode 0700.
    QByteArray pattern = QFile::encodeName(temporaryBase() + QLatin1Char('/') + name) + ".XXXXXX";
    if (::mkdtemp(pattern.data())) {
        state.parent = QFile::decodeName(pattern);
        state.folder = state.parent + QLatin1Char('/') + name + QStringLiteral("_Temporary");
        state.owner = ::getpid();
        ensurePrivateFolder(state.folder);
    } else if (state.folder.isEmpty()) {
        // Nothing could be made; return a path that does not exist so writes fail visibly.
        qWarning().noquote() << "Failed to create a private temporary folder in" << temporaryBase()
                             << ":" << zm_systemReason(errno);
        state.parent = QFile::decodeName(pattern);
        state.folder = state.parent + QLatin1Char('/') + name + QStringLiteral("_Temporary");
    }
}

// Called with the mutex held, as the flag is part of the state. The removal hangs on both exits:
// after aboutToQuit has run, a late request may make a new folder, and the atexit handler then
// removes that one. Without an application object at the first call, only atexit is set up.
void registerRemovalLocked(TemporaryState &state)
{
    if (state.removalRegistered)
        return;
    state.removalRegistered = true;
    std::atexit(removeAtExit);
    if (auto *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &removeAtExit,
                         Qt::DirectConnection);
    }
}

// `established` means that the attempt was made, not that it succeeded; an empty `folder` tells
// the failure and `error` its reason. `presented` keeps the user from being told twice.
struct SupportState
{
    QMutex mutex;
    bool established = false;
    bool presented = false;
    QString folder;
    Error error;
    ZMErrorPresenter presenter;
};

SupportState &supportState()
{
    static SupportState state;
    return state;
}

Error posixError(int code, const QString &message, const QString &path)
{
    // `message` needs %1 for the path and %2 for the reason. Both are filled in by one call, so a
    // "%2" that happens to be part of the path is not taken for a marker.
    Error e(QStringLiteral("NSPOSIXErrorDomain"), code,
            message.arg(QDir::toNativeSeparators(path), zm_systemReason(code)));
    e.setUserInfoValue(Error::FilePathKey, path);
    return e;
}

// mkdir -p that reports errno.
bool makePath(const QString &path, int *err)
{
    const QByteArray p = QFile::encodeName(path);
    // Each prefix that ends before a slash or at the end is made in turn: for "/a/b" these are
    // "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading slash, which would give
    // an empty prefix.
    for (qsizetype i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p.at(i) != '/')
            continue;
        const QByteArray prefix = p.left(i);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            *err = errno;
            return false;
        }
    }
    // EEXIST was accepted above even where the entry is a file, so the end result is checked to be
    // a folder.
    struct stat st;
    if (::stat(p.constData(), &st) != 0) {
        *err = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *err = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace

namespace vk_detail {

// lstat makes a link fail the test even when it points to a private folder. The mask takes the
// rights of group and others: 0700 leaves 0 and passes, 0750 leaves 0050 and fails.
bool isPrivateFolder(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

// Takes the mutex itself, which is not recursive, so it must not be called while the state is
// locked.
void removeSharedTemporaryFolder()
{
    TemporaryState &state = temporaryState();
    QMutexLocker locker(&state.mutex);
    // A forked child runs the exit handlers too; the owner test keeps it from deleting the folder
    // its parent still uses.
    if (state.parent.isEmpty() || state.owner != ::getpid())
        return;
    // Only our own private folder: a replaced or linked parent is not followed.
    if (isPrivateFolder(state.parent))
        QDir(state.parent).removeRecursively();
    // With the paths cleared a second run finds nothing to do, and a later request starts with a
    // new parent.
    state.parent.clear();
    state.folder.clear();
}

QString establishSupportFolder(const QString &requested, Error *error)
{
    QString path = QDir::cleanPath(requested);
    // Empty while the folder does not exist yet; the cleaned path is then used as it is.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        path = canonical;

    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return path;
        const QString message =
            QCoreApplication::translate("Zemlograf",
                                        "Expected a folder to store application data, found a file (%@)");
        Error e(QStringLiteral("Zemlograf"), 101, QString(message).replace(QStringLiteral("%@"), path));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return {};
    }
    // Saved at once, since the calls that follow may change errno.
    const int statError = errno;
    // A file where a folder on the way should be: the folder cannot be made, and the file is named.
    if (const QString blocker = statError == ENOTDIR ? zm_fileInTheWay(path) : QString(); !blocker.isEmpty()) {
        Error e(QStringLiteral("NSPOSIXErrorDomain"), ENOTDIR,
                QCoreApplication::translate("Zemlograf", "The folder “%1” cannot be made: “%2” is a file, not a folder.")
                    .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(blocker)));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return {};
    }
    // Only a missing folder may be created. A dangling link gives ENOENT as well; makePath then
    // meets EEXIST at the link, and its closing stat reports the failure.
    if (statError != ENOENT) {
        Error::set(error, posixError(statError, QCoreApplication::translate(
                                                "Zemlograf", "The folder “%1” cannot be read: %2"),
                                     path));
        return {};
    }
    int err = 0;
    if (!makePath(path, &err)) {
        Error::set(error, posixError(err, QCoreApplication::translate(
                                              "Zemlograf", "The folder “%1” cannot be created: %2"),
                                     path));
        return {};
    }
    // Links can be resolved only now that the folder exists. Doing so gives the first run the same
    // path that later runs get from the check at the top.
    const QString created = QFileInfo(path).canonicalFilePath();
    return created.isEmpty() ? path : created;
}

// The presenter is kept; only the outcome is forgotten, so the next request tries again and may
// present a failure again.
void resetSupportFolderForTesting()
{
    SupportState &state = supportState();
    QMutexLocker locker(&state.mutex);
    state.established = false;
    state.presented = false;
    state.folder.clear();
    state.error = Error();
}

} // namespace vk_detail

QString vk_sharedTemporaryFolder(const QString &name)
{
    TemporaryState &state = temporaryState();
    QMutexLocker locker(&state.mutex);
    // Runs on every request and not just the first, so a folder deleted while the program runs is
    // replaced.
    establishFolderLocked(state);
    registerRemovalLocked(state);
    if (name.isEmpty())
        return state.folder;
    const QString sub = QDir::cleanPath(state.folder + QLatin1Char('/') + name);
    // Create each missing level privately; levels that exist are left as they are.
    QString current = state.folder;
    // mkdir makes one level at a time: "a/b" needs "a" first and then "a/b".
    for (const QString &component : QDir::cleanPath(name).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + component;
        ::mkdir(QFile::encodeName(current).constData(), 0700);
    }
    return sub;
}

std::unique_ptr<QFile> vk_temporaryFile(const QString &name, QString *path, bool closeOnDealloc,
                                        bool removeOnClose)
{
    const QString folder = vk_sharedTemporaryFolder();
    // The name is used as one path component.
    QString fileName = name;
    fileName.replace(QLatin1Char('/'), QLatin1Char('-'));
    // Extension as the platform's path rules see it: ".gpx" alone has none.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    QString stem = fileName;
    QString extension;
    // "track.gpx" has its dot at 5 and becomes "track.", twelve random characters and ".gpx", so
    // programs that go by the extension still know the file. A dot at the start or the very end
    // marks no extension and stays in the stem.
    if (dot > 0 && dot < fileName.size() - 1) {
        stem = fileName.left(dot);
        extension = fileName.mid(dot + 1);
    }

    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        QString candidate = folder + QLatin1Char('/') + stem + QLatin1Char('.') + uniqueCharacters();
        if (!extension.isEmpty())
            candidate += QLatin1Char('.') + extension;
        const QByteArray encoded = QFile::encodeName(candidate);
        // O_EXCL makes the call fail if the name exists, even as a link, so the file opened is
        // always a new one. O_CLOEXEC keeps the descriptor from programs started later.
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // Another name would not help against a full disk or a missing folder.
            break;
        }
        if (path)
            *path = candidate;
        auto file = std::make_unique<QFile>();
        // A QFile opened by descriptor alone has no name, and the name must be set while it is
        // still closed.
        file->setFileName(candidate);
        // With DontCloseHandle the descriptor stays open after the QFile is gone, and closing it
        // falls to the caller.
        const auto flags = closeOnDealloc ? QFileDevice::AutoCloseHandle : QFileDevice::DontCloseHandle;
        if (!file->open(fd, QIODevice::ReadWrite, flags)) {
            ::close(fd);
            ::unlink(encoded.constData());
            break;
        }
        // The name goes right away, not at the close: the data stays usable through the open
        // descriptor and its space is freed with the last one. The path handed out then no longer
        // leads to the file.
        if (removeOnClose)
            ::unlink(encoded.constData());
        return file;
    }
    qWarning().noquote() << QStringLiteral("Failed to create temporary file within: %1").arg(folder);
    return nullptr;
}

QString vk_temporaryDirectory(const QString &name, bool create)
{
    const QString folder = vk_sharedTemporaryFolder();
    QString component = name;
    component.replace(QLatin1Char('/'), QLatin1Char('-'));
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const QString candidate =
            folder + QLatin1Char('/') + component + QLatin1Char('.') + uniqueCharacters();
        // mkdir is also the test for a free name: it fails with EEXIST when the entry is there,
        // and the next round draws new characters.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0) {
            if (create)
                QDir().mkpath(candidate);
            return candidate;
        }
        if (errno != EEXIST)
            break;
    }
    qWarning().noquote() << QStringLiteral("Failed to create temporary directory within: %1").arg(folder);
    return {};
}

// Returns a path and leaves the creation of the file to the caller. Without a file name the UUID
// itself is the last component. With one, a folder named by the UUID is made around it so that the
// file keeps its own name: "a/b.txt" ends as "a-b.txt" in that folder.
QString vk_uniqueTemporaryFile(const QString &fileName, const QString &directory)
{
    const QString folder = directory.isEmpty() ? vk_sharedTemporaryFolder() : directory;
    const QString unique =
        folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (fileName.isEmpty())
        return unique;
    ::mkdir(QFile::encodeName(unique).constData(), 0700);
    QString component = fileName;
    component.replace(QLatin1Char('/'), QLatin1Char('-'));
    return unique + QLatin1Char('/') + component;
}

void setZemlografErrorPresenter(ZMErrorPresenter presenter)
{
    SupportState &state = supportState();
    QMutexLocker locker(&state.mutex);
    state.presenter = std::move(presenter);
}

void presentZemlografError(const Error &error, QObject *concerned)
{
    // Copied under the lock and called after it is released. A presenter that asks for the support
    // folder or sets another presenter would otherwise wait for a mutex its own thread holds.
    ZMErrorPresenter presenter;
    {
        SupportState &state = supportState();
        QMutexLocker locker(&state.mutex);
        presenter = state.presenter;
    }
    if (presenter)
        presenter(error, concerned);
    else
        qWarning().noquote() << "Error:" << error.description();
}

QString zemlografSupportFolder(Error *error)
{
    SupportState &state = supportState();
    bool present = false;
    Error failure;
    QString folder;
    {
        QMutexLocker locker(&state.mutex);
        if (!state.established) {
            // Set before the attempt, so that a failure is remembered like a success and later
            // calls get the same answer without touching the disk.
            state.established = true;
            const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            if (base.isEmpty()) {
                state.error = Error(QStringLiteral("Zemlograf"), 101,
                                    QCoreApplication::translate(
                                        "Zemlograf", "The application support folder is unknown."));
            } else {
                state.folder = vk_detail::establishSupportFolder(base, &state.error);
            }
        }
        // Copied while the lock is held; everything after the block works on these copies.
        folder = state.folder;
        failure = state.error;
        // The first caller to see the failure takes on presenting it, and others only get it
        // through `error`. Deciding this under the lock keeps two threads from both doing so.
        if (folder.isEmpty() && !state.presented) {
            state.presented = true;
            present = true;
        }
    }
    if (folder.isEmpty())
        Error::set(error, failure);
    // Has to stay outside the locked block, since the presenting function takes the same mutex.
    if (present)
        presentZemlografError(failure);
    return folder;
}
