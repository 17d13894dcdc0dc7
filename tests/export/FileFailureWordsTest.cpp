// Every writer says why a file could not be written in the same words, the system's: a read-only
// file system, a permission refused, a file (or its folder) that is not there and a full disk,
// each made real (a tmpfs remounted read-only or filled, a file of mode 0000 tried by another
// user). Before, the in-place write of a photo said "Cannot keep a copy of … in …: No such file or
// directory" for a photo that was gone, the store said only "The file “…” could not be saved."
// (under it SQLite's "attempt to write a readonly database" or "database or disk is full"), and
// the relaunch tool gave the reason without the file.
#include "TestSupport.h"
#include "TmpfsMount.h"

#include "export/ZMInPlaceWrite.h"
#include "model/Image.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/store/ManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// ---- The writers ---------------------------------------------------------------------------------------

// Each puts its file at `path` while it may (plant), and later writes it; the message of a failed
// write, empty when it was written.
struct Writer
{
    const char *name;
    std::function<void(const QString &path)> plant;
    std::function<QString(const QString &path)> write;
};

const QByteArray kPhoto = QByteArray(8192, 'p');

// What comes through the pipe end `fd` until the other end is closed; closes it.
QByteArray readToTheEnd(int fd)
{
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(fd);
    return said;
}

void plantPhoto(const QString &path) { ASSERT_TRUE(zmtest::writeFileBytes(path, kPhoto)); }

// The metadata of a photo written into its own file, its new version 64 KiB larger.
QString writePhotoInPlace(const QString &path)
{
    QString problem;
    std::unique_ptr<ZMInPlaceWrite> write = ZMInPlaceWrite::begin(path, &problem);
    if (!write)
        return problem;
    if (!zmtest::writeFileBytes(write->newVersionPath(), kPhoto + QByteArray(65536, 'n')))
        return QStringLiteral("the test could not write the new version");
    return write->writeBack(false, &problem) ? QString() : problem;
}

void plantProject(const QString &path)
{
    ZMPersistentStoreCoordinator coordinator(ZMModel::zemlografModel());
    Error error;
    ASSERT_TRUE(coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}, &error))
        << error.description().toStdString();
}

// A project opened and saved with a photo of a long name in it.
QString saveProject(const QString &path)
{
    ZMPersistentStoreCoordinator coordinator(ZMModel::zemlografModel());
    Error error;
    if (!coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, path, {}, &error))
        return error.message();
    ManagedObjectContext context;
    context.setPersistentStoreCoordinator(&coordinator);
    context.insert<Image>()->setValue(QStringLiteral("name"), QString(200000, QLatin1Char('n')));
    return context.save(&error) ? QString() : error.message();
}

// The relaunch tool's new application, beside the test's folder (another file system than the
// volumes).
QString g_newApplication;

void plantApplication(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_TRUE(zmtest::writeFileBytes(path + QStringLiteral("/version.txt"), "old"));
}

// The application replaced by the relaunch tool: its last line, without the tool's words before
// the reason.
QString replaceApplication(const QString &path)
{
    const QByteArray tool = qgetenv("ZM_RELAUNCH_TOOL");
    const QByteArray oldApp = QFile::encodeName(path), newApp = QFile::encodeName(g_newApplication);
    // The process the tool waits for: a child of ours that has ended.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QByteArray pid = QByteArray::number(gone);
    char *arguments[] = {const_cast<char *>(tool.constData()), const_cast<char *>(pid.constData()),
                         const_cast<char *>(oldApp.constData()), const_cast<char *>(newApp.constData()),
                         const_cast<char *>("0"), nullptr};
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return QStringLiteral("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, tool.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    const QByteArray said = readToTheEnd(pipeEnds[0]);
    if (spawned != 0)
        return QStringLiteral("the tool could not be started");
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    const QList<QByteArray> lines = said.trimmed().split('\n');
    QString last = QString::fromUtf8(lines.last());
    last.remove(QRegularExpression(QStringLiteral("^RNRelaunchTool: FATAL - Failed to move (old|new) app: ")));
    return last;
}

// ---- The failures ----------------------------------------------------------------------------------------

// Runs `write` on `path` as the user nobody (a child process: the tests run as root, who may read
// and write any file); the message it gave.
QString asAnotherUser(const std::function<QString(const QString &)> &write, const QString &path)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        QByteArray said = "could not become another user";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
            said = write(path).toUtf8();
        (void)!::write(pipeEnds[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    const QByteArray said = readToTheEnd(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return QString::fromUtf8(said);
}

} // namespace

TEST(FileFailureWords, EveryWriterSaysWhyInTheSystemsWords)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount volumes and to become another user";
    // Beside the test's private folder, which another user cannot enter.
    QTemporaryDir dir(QStringLiteral("/tmp/zm-file-failures-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Room for the records of the in-place write, for any user.
    const QString records = dir.filePath(QStringLiteral("records"));
    ASSERT_TRUE(QDir().mkpath(records));
    ASSERT_EQ(::chmod(QFile::encodeName(records).constData(), 0777), 0);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ZMInPlaceWrite::setRecordsFolder(records + QStringLiteral("/root"));
    g_newApplication = dir.filePath(QStringLiteral("download/Zemlograf.app"));

    const Writer writers[] = {
        {"photo written in place", plantPhoto, writePhotoInPlace},
        {"project saved", plantProject, saveProject},
        {"application replaced", plantApplication, replaceApplication},
    };
    enum class Failure { ReadOnly, Permission, Missing, Full };
    const struct {
        Failure failure;
        const char *name;
        const char *says; // after the name of the file
    } failures[] = {
        // (In a child process first, before this process has threads of its writes that the
        // child would not have.)
        {Failure::Permission, "mode 0000 for another user", ": Permission denied."},
        {Failure::ReadOnly, "read-only file system", ": Read-only file system."},
        {Failure::Missing, "folder gone", " because it does not exist."},
        {Failure::Full, "full disk", ": No space left on device"},
    };
    int written = 0;
    for (const auto &f : failures) {
        for (const Writer &writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + f.name);
            QDir(g_newApplication).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(g_newApplication));
            ASSERT_TRUE(zmtest::writeFileBytes(g_newApplication + QStringLiteral("/version.txt"), QByteArray(65536 * 8, 'v')));
            const QString place = dir.filePath(QStringLiteral("place-%1").arg(++written));
            ASSERT_TRUE(QDir().mkpath(place));
            std::unique_ptr<TmpfsMount> volume;
            if (f.failure == Failure::ReadOnly || f.failure == Failure::Full) {
                volume = std::make_unique<TmpfsMount>(place, "size=256k");
                if (!volume->mounted)
                    GTEST_SKIP() << "tmpfs mount refused: " << volume->reason.toStdString();
            }
            const QString name = QStringLiteral("Trip & Co [1]");
            QString path = place + QLatin1Char('/') + name;
            if (f.failure == Failure::Missing)
                path = place + QStringLiteral("/gone/") + name;
            else
                writer.plant(path);
            QString says;
            switch (f.failure) {
            case Failure::ReadOnly:
                ASSERT_TRUE(volume->remountReadOnly());
                says = writer.write(path);
                break;
            case Failure::Permission:
                ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
                ZMInPlaceWrite::setRecordsFolder(records + QStringLiteral("/nobody"));
                says = asAnotherUser(writer.write, path);
                ZMInPlaceWrite::setRecordsFolder(records + QStringLiteral("/root"));
                ::chmod(QFile::encodeName(path).constData(), 0755);
                break;
            case Failure::Missing:
                says = writer.write(path);
                break;
            case Failure::Full:
                volume->fill();
                says = writer.write(path);
                break;
            }
            // The file, named as every message names one, and the reason. The relaunch tool
            // copies the new application onto another file system, so there the new one is named.
            const QString kind = QString::fromUtf8(writer.name);
            const QString named = QStringLiteral("\u201c%1\u201d")
                                      .arg(kind.startsWith(QLatin1String("project")) ? name
                                           : kind.startsWith(QLatin1String("application")) && volume ? g_newApplication
                                                                                                        : path);
            EXPECT_TRUE(says.contains(named)) << says.toStdString();
            EXPECT_TRUE(says.contains(QString::fromUtf8(f.says))) << says.toStdString();
        }
    }
    ZMInPlaceWrite::setRecordsFolder({});
}
