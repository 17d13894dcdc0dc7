// The relaunch tool, run as a real process (ZM_RELAUNCH_TOOL names it) against real child
// processes: every exit status with its standard-error lines, and what is left on disk.
#include "TestSupport.h"
#include "relaunch/RNProcessTerminationWatcher.h"
#include "relaunch/RNRelaunchTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts the relaunch tool as a separate process and checks its exit status, its standard-error
// lines and the folders it leaves behind. runTool starts the program named by ZM_RELAUNCH_TOOL and
// packs status and lines into a Result, while Apps lays out a fresh old and new application for a
// test and startLine rebuilds the tool's opening line from them. Replacement tests pass exitedPid
// as the parent so that the wait is over at once; the waiting tests keep a real sleep process
// alive. A few checks skip the process and call the tool's functions or its termination watcher
// directly.
struct Result
{
    int status = -1;
    QStringList lines;
};

// The given variables are laid over the inherited environment, so a test can shorten the tool's
// wait through RN_RELAUNCH_TIMEOUT without losing PATH and the rest.
Result runTool(const QStringList &arguments, const QMap<QString, QString> &environment = {})
{
    const QString tool = qEnvironmentVariable("ZM_RELAUNCH_TOOL");
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_FALSE(tool.isEmpty()) << "ZM_RELAUNCH_TOOL is not set";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.start(tool, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    Result result;
    // A tool killed by a signal becomes -1, a status no test expects, so a crash cannot pass for
    // an exit code.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Skipping empty parts drops the empty string after the last newline; without it every
    // expected list would need an extra empty entry.
    result.lines = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

// A process id that no longer names a process.
QString exitedPid()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"));
    process.waitForFinished();
    // QProcess reports process id 0 once its process is no longer running. The tool refuses 0 as
    // an argument, so 999999 is handed out in that case.
    return QString::number(process.processId() ? process.processId() : 999999);
}

void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                            QFile::ExeOther);
}

// A file that cannot be opened reads as empty, so comparing with expected text also fails for a
// missing file, and a caller may poll for a file that does not exist yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The old and the new application folders.
struct Apps
{
    // Owns everything below it: the folder is deleted when the Apps object goes out of scope.
    QTemporaryDir dir;
    QString oldApp, newApp;
    // With no base the new application goes into a "download" folder beside the old one, on the
    // same file system. A base elsewhere puts it on another file system, which forces the move
    // fallback.
    explicit Apps(const QString &newBase = {})
    {
        oldApp = dir.filePath("Zemlograf.app");
        newApp = (newBase.isEmpty() ? dir.path() + "/download" : newBase) + "/Zemlograf.app";
        writeFile(oldApp + "/version.txt", "old");
        // One file exists only in the old folder and one only in the new, so a real replacement
        // can be told from a merge: the first must vanish and the second must appear.
        writeFile(oldApp + "/lib/old-only.txt", "old");
        writeFile(newApp + "/version.txt", "new");
        writeFile(newApp + "/lib/new-only.txt", "new");
    }
    // Nothing but the old application beside it: no temporary siblings left over.
    QStringList siblings() const
    {
        QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Sorted by code point, capitals come before small letters, hence "Zemlograf.app" before
        // "download" in the expected lists.
        names.sort();
        return names;
    }
};

const QString Prefix = QStringLiteral("RNRelaunchTool: ");

QString startLine(const QString &pid, const Apps &apps, int relaunch)
{
    // The three strings are filled in together, so a percent sign in one path is not taken for a
    // place marker of the next; the number then takes the remaining %4.
    return Prefix + QStringLiteral("Starting with PID=%1, old=%2, new=%3, relaunch=%4")
                        .arg(pid, apps.oldApp, apps.newApp)
                        .arg(relaunch);
}

} // namespace

TEST(RNRelaunchTool, WrongOperandCountPrintsUsage)
{
    Apps apps;
    // Three, five and no operands: the count must be exactly four.
    for (const QStringList &arguments : {QStringList{"1", apps.oldApp, apps.newApp},
                                         QStringList{"1", apps.oldApp, apps.newApp, "0", "extra"}, QStringList{}}) {
        const Result result = runTool(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.lines, QStringList({"Usage: RNRelaunchTool <parent-pid> <old-app-path> <new-app-path> "
                                             "<should-relaunch>"}));
    }
    // Argument errors must be found before anything on disk is touched.
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "old");
    EXPECT_EQ(readFile(apps.newApp + "/version.txt"), "new");
}

TEST(RNRelaunchTool, ParentPidThatIsNotAPositiveNumberIsAnArgumentError)
{
    // Before: "abc" read as 0, the wait for "process 0" ended at once and the application was
    // replaced, status 0.
    Apps apps;
    // Covers text, zero, a negative number, an empty operand, trailing letters, an explicit plus
    // sign and a number too large for 64 bits. The message repeats the operand as it was given.
    for (const char *pid : {"abc", "0", "-5", "", "12x", "+7", "99999999999999999999"}) {
        SCOPED_TRACE(pid);
        const Result result = runTool({QString::fromLatin1(pid), apps.oldApp, apps.newApp, "0"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.lines, QStringList{Prefix + "ERROR - The parent process id is not a positive number: " + pid});
    }
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "old");
    EXPECT_EQ(readFile(apps.newApp + "/version.txt"), "new");
    // 4194304 is the highest process id limit of 64-bit Linux and must be accepted. 2147483648 is
    // one more than a signed 32-bit number can hold; it must give 0, the result for an invalid id,
    // and not wrap to a negative one.
    EXPECT_EQ(rnrelaunch::parentProcessID("4194304"), 4194304);
    EXPECT_EQ(rnrelaunch::parentProcessID("2147483648"), 0);
}

TEST(RNRelaunchTool, ReplacesFolderOfExitedParentAtomically)
{
    Apps apps;
    const QString pid = exitedPid();
    const Result result = runTool({pid, apps.oldApp, apps.newApp, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, QStringList({startLine(pid, apps, 0),
                                         Prefix + "Parent process terminated, proceeding with replacement",
                                         Prefix + "File replacement successful (atomic)", Prefix + "Complete, exiting"}));
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "new");
    EXPECT_TRUE(QFile::exists(apps.oldApp + "/lib/new-only.txt"));
    EXPECT_FALSE(QFile::exists(apps.oldApp + "/lib/old-only.txt"));
    // The new application must be gone from its download place, but the "download" folder that
    // held it stays, which is why it is still among the siblings.
    EXPECT_FALSE(QFile::exists(apps.newApp));
    EXPECT_EQ(apps.siblings(), QStringList({"Zemlograf.app", "download"}));
}

TEST(RNRelaunchTool, ReplacesSingleExecutableFile)
{
    QTemporaryDir dir;
    const QString oldApp = dir.filePath("zemlograf"), newApp = dir.filePath("zemlograf.new");
    writeFile(oldApp, "#!/bin/sh\necho old\n", true);
    writeFile(newApp, "#!/bin/sh\necho new\n", true);
    // The two paths name plain files here, not folders; the same atomic route must serve both.
    const Result result = runTool({exitedPid(), oldApp, newApp, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.lines.contains(Prefix + "File replacement successful (atomic)"));
    EXPECT_EQ(readFile(oldApp), "#!/bin/sh\necho new\n");
    EXPECT_FALSE(QFile::exists(newApp));
}

TEST(RNRelaunchTool, WaitsForParentToExit)
{
    Apps apps;
    // The clock starts before the parent, so however late the tool starts, a tool that waits for
    // the parent ends at least the parent's second later.
    QElapsedTimer clock;
    clock.start();
    QProcess parent;
    parent.start(QStringLiteral("/bin/sleep"), {"1"});
    ASSERT_TRUE(parent.waitForStarted());
    const Result result = runTool({QString::number(parent.processId()), apps.oldApp, apps.newApp, "0"});
    EXPECT_EQ(result.status, 0);
    // The parent sleeps 1000 ms; the bound of 800 leaves 200 ms of slack for timer differences.
    EXPECT_GE(clock.elapsed(), 800);
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "new");
    parent.waitForFinished();
}

TEST(RNRelaunchTool, ParentStillRunningLeavesEverythingUntouched)
{
    Apps apps;
    QProcess parent;
    parent.start(QStringLiteral("/bin/sleep"), {"30"});
    ASSERT_TRUE(parent.waitForStarted());
    const QString pid = QString::number(parent.processId());
    // The parent sleeps far longer than the shortened wait, so the timeout must end it.
    // Relaunching is asked for, so the exact list of lines below also shows that nothing was
    // started.
    const Result result = runTool({pid, apps.oldApp, apps.newApp, "1"}, {{"RN_RELAUNCH_TIMEOUT", "0.5"}});
    parent.kill();
    parent.waitForFinished();
    EXPECT_EQ(result.status, 2);
    // The middle line comes from the watcher and carries its own prefix, not the tool's.
    EXPECT_EQ(result.lines, QStringList({startLine(pid, apps, 1),
                                         "RNProcessTerminationWatcher: Timeout waiting for process termination",
                                         Prefix + "ERROR - Parent process did not terminate within timeout"}));
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "old");
    EXPECT_EQ(readFile(apps.newApp + "/version.txt"), "new");
}

// A process that has exited but not been reaped by its parent (a zombie) has terminated: before,
// signal 0 still reached it and the tool waited the full time.
TEST(RNRelaunchTool, ZombieParentCountsAsTerminated)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the exit handlers copied from the test
    // program nor flushes its copied output buffers a second time.
    if (child == 0)
        ::_exit(0);
    // Until the child has exited; WNOWAIT leaves it unreaped, a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    RNProcessTerminationWatcher watcher(child);
    EXPECT_TRUE(watcher.hasTerminated());
    EXPECT_TRUE(watcher.waitForTerminationWithTimeout(0.2));
    ::waitpid(child, nullptr, 0);
}

// A process that exists but may not be signalled (EPERM) is alive: before, the tool took it for
// terminated and replaced the application under the running program.
TEST(RNRelaunchTool, ProcessWeMayNotSignalIsAlive)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Only root can start the tool as another user. The sleep process then belongs to root, so
    // signalling it from the tool fails with EPERM.
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    QProcess parent;
    parent.start(QStringLiteral("/bin/sleep"), {"30"});
    ASSERT_TRUE(parent.waitForStarted());
    QTemporaryDir dir;
    // QTemporaryDir makes its folder accessible to the owner alone; it is opened up so that the
    // other user can reach the paths. Neither "old" nor "new" exists in it, as the tool has to
    // stop at the wait.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RN_RELAUNCH_TIMEOUT", "0.5");
    tool.setProcessEnvironment(env);
    // setpriv replaces itself with the tool, so exit code and standard error read below are the
    // tool's own. The supplementary groups are cleared too, or the tool would keep those of root.
    tool.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", qEnvironmentVariable("ZM_RELAUNCH_TOOL"),
                         QString::number(parent.processId()), dir.filePath("old"), dir.filePath("new"), "0"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    parent.kill();
    parent.waitForFinished();
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    // Without any line bearing the tool's prefix, the denial came from setpriv failing to start
    // it. A denial reported by a running tool is not skipped.
    if (errors.contains("Permission denied") && !errors.contains(Prefix))
        GTEST_SKIP() << "the tool is not reachable for another user here";
    EXPECT_EQ(tool.exitCode(), 2) << errors.toStdString();
    EXPECT_TRUE(errors.contains(Prefix + "ERROR - Parent process did not terminate within timeout"));
}

// Across file systems the exchange is impossible; the move goes through temporary siblings of the
// target, never through the system temporary folder, and leaves none of them behind.
TEST(RNRelaunchTool, ReplacesAcrossFileSystemsByMoving)
{
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        GTEST_SKIP() << "no second file system (/dev/shm) to move from";
    QTemporaryDir shm(QStringLiteral("/dev/shm/zm-relaunch-XXXXXX"));
    // The new application now lies in shared memory and the old one in the usual temporary folder,
    // so a rename between them fails with EXDEV, whose text appears in the expected lines.
    Apps apps(shm.path());
    const QString pid = exitedPid();
    const Result result = runTool({pid, apps.oldApp, apps.newApp, "0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, QStringList({startLine(pid, apps, 0),
                                         Prefix + "Parent process terminated, proceeding with replacement",
                                         Prefix + "Atomic replacement failed (Invalid cross-device link), using move fallback",
                                         Prefix + "File replacement successful (move)", Prefix + "Complete, exiting"}));
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "new");
    EXPECT_FALSE(QFile::exists(apps.oldApp + "/lib/old-only.txt"));
    EXPECT_FALSE(QFile::exists(apps.newApp));
    // No "download" here: the new application was created under the other base.
    EXPECT_EQ(apps.siblings(), QStringList({"Zemlograf.app"}));
}

TEST(RNRelaunchTool, FailedReplacementKeepsTheOldApplication)
{
    struct Case
    {
        const char *name;
        bool removeOld;
        bool removeNew;
        // Message with <old> and <new> as place markers, since the temporary paths are known only
        // once Apps exists.
        const char *fatal;
    };
    // The file that could not be moved is named, as in every message of the program.
    for (const Case &c : {Case{"old missing", true, false, "FATAL - Failed to move old app: \u201c<old>\u201d could not be moved because it does not exist."},
                          Case{"new missing", false, true, "FATAL - Failed to move new app: \u201c<new>\u201d could not be moved because it does not exist."}}) {
        SCOPED_TRACE(c.name);
        Apps apps;
        if (c.removeOld)
            QDir(apps.oldApp).removeRecursively();
        if (c.removeNew)
            QDir(apps.newApp).removeRecursively();
        // Relaunch is requested on purpose: after a failed replacement the tool must stop with
        // status 3, and the count of four lines shows it printed nothing about relaunching.
        const Result result = runTool({exitedPid(), apps.oldApp, apps.newApp, "1"});
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.lines.value(2), Prefix + "Atomic replacement failed (No such file or directory), using move fallback");
        EXPECT_EQ(result.lines.value(3), Prefix + QString::fromUtf8(c.fatal).replace("<old>", apps.oldApp).replace("<new>", apps.newApp));
        EXPECT_EQ(result.lines.size(), 4);
        // With the new application missing, whatever the fallback did to the old one must have
        // been undone.
        if (!c.removeOld) {
            EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "old");
        }
        if (!c.removeNew) {
            EXPECT_EQ(readFile(apps.newApp + "/version.txt"), "new");
        }
        QStringList expected = {"Zemlograf.app", "download"};
        EXPECT_EQ(apps.siblings(), c.removeOld ? QStringList({"download"}) : expected);
    }
}

TEST(RNRelaunchTool, RelaunchesOnlyForExactlyOne)
{
    // Flags that merely look like a yes, such as "01", "true" or "1 " with a space, must not start
    // the program, yet the replacement is still done with status 0.
    for (const QString &flag : {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("01"), QStringLiteral("true"),
                                QStringLiteral("1 "), QString()}) {
        SCOPED_TRACE(flag.toStdString());
        Apps apps;
        const QString marker = apps.dir.filePath("started.txt");
        // The script bears the name of the application folder without ".app", which is how the
        // tool finds it. Its marker lies outside both application folders, so the replacement
        // cannot remove it.
        writeFile(apps.newApp + "/Zemlograf", QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8(),
                  true);
        const Result result = runTool({exitedPid(), apps.oldApp, apps.newApp, flag});
        EXPECT_EQ(result.status, 0);
        if (flag == QLatin1String("1")) {
            // mid(3) skips the start line, the end of the wait and the replacement message.
            EXPECT_EQ(result.lines.mid(3), QStringList({Prefix + "Relaunching app at " + apps.oldApp,
                                                        Prefix + "Relaunch successful, exiting",
                                                        Prefix + "Complete, exiting"}));
            QElapsedTimer clock;
            clock.start();
            // The relaunched program writes its marker when it gets to run: on a busy machine, seconds.
            while (readFile(marker) != "started\n" && clock.elapsed() < zmtest::kEventWaitMs)
                QThread::msleep(20);
            EXPECT_EQ(readFile(marker), "started\n");
        } else {
            EXPECT_EQ(result.lines.mid(3), QStringList({Prefix + "Complete, exiting"}));
            // The absence of a start can only be watched for a while; the marker gets 200 ms to
            // show up.
            QThread::msleep(200);
            EXPECT_FALSE(QFile::exists(marker));
        }
    }
}

TEST(RNRelaunchTool, RelaunchFailureKeepsTheReplacement)
{
    Apps apps; // the new folder holds nothing that can be started
    const Result result = runTool({exitedPid(), apps.oldApp, apps.newApp, "1"});
    EXPECT_EQ(result.status, 4);
    // Only the beginning is compared, as the reason after it is not fixed here. Status 4 differs
    // from 3 because the new version is already in place and stays.
    EXPECT_TRUE(result.lines.last().startsWith(Prefix + "Relaunch failed: ")) << result.lines.last().toStdString();
    EXPECT_EQ(readFile(apps.oldApp + "/version.txt"), "new");
}

TEST(RNRelaunchTool, FindsTheProgramOfAnApplication)
{
    QTemporaryDir dir;
    // A.app holds both AppRun and a program of its own name, which settles the order: AppRun wins.
    writeFile(dir.filePath("A.app/AppRun"), "#!/bin/sh\n", true);
    writeFile(dir.filePath("A.app/A"), "#!/bin/sh\n", true);
    writeFile(dir.filePath("B.app/bin/B"), "#!/bin/sh\n", true);
    // The name fits but the execute permission is missing, so the result must be empty.
    writeFile(dir.filePath("C.app/C"), "not executable");
    writeFile(dir.filePath("tool"), "#!/bin/sh\n", true);
    EXPECT_EQ(QString::fromStdString(rnrelaunch::launchableProgram(dir.filePath("A.app").toStdString())),
              dir.filePath("A.app/AppRun"));
    // The trailing slash must neither hide the name "B" nor end up doubled in the result.
    EXPECT_EQ(QString::fromStdString(rnrelaunch::launchableProgram(dir.filePath("B.app/").toStdString())),
              dir.filePath("B.app/bin/B"));
    EXPECT_TRUE(rnrelaunch::launchableProgram(dir.filePath("C.app").toStdString()).empty());
    // A path that is itself an executable file is its own program.
    EXPECT_EQ(QString::fromStdString(rnrelaunch::launchableProgram(dir.filePath("tool").toStdString())),
              dir.filePath("tool"));
    EXPECT_TRUE(rnrelaunch::launchableProgram(dir.filePath("missing").toStdString()).empty());
}
