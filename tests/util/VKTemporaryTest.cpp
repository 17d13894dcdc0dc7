// The private per-process temporary folder, temporary files and the support folder.
#include "util/VKTemporary.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// lstat looks at the entry itself, so a symbolic link would report its own mode and not that of
// its target. The mask 07777 drops the file-type bits and keeps the permission, set-id and sticky
// bits, so the result can be compared directly with 0700 or 0600.
mode_t modeOf(const QString &path)
{
    struct stat st;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

} // namespace

TEST(VKTemporary, SharedFolderIsPrivateAndNamedAfterTheProcess)
{
    const QString folder = vk_sharedTemporaryFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(vk_detail::isPrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    // The folder carries the name of the running executable: for a binary called "tests" the last
    // path component is "tests_Temporary".
    EXPECT_EQ(QFileInfo(folder).fileName(),
              QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "_Temporary");
    // The parent is private too, so nobody else can swap the folder.
    EXPECT_TRUE(vk_detail::isPrivateFolder(QFileInfo(folder).path()));
    EXPECT_EQ(vk_sharedTemporaryFolder(), folder);
}

TEST(VKTemporary, NamedSubfoldersAreCreatedOnceAndStable)
{
    // A name selects a subfolder directly below the shared folder. It exists when the call
    // returns, and asking again gives the same path, with no random part added. A null name counts
    // as no name.
    const QString a = vk_sharedTemporaryFolder("exiftool");
    EXPECT_EQ(a, vk_sharedTemporaryFolder() + "/exiftool");
    EXPECT_TRUE(QFileInfo(a).isDir());
    EXPECT_EQ(vk_sharedTemporaryFolder("exiftool"), a);
    EXPECT_EQ(vk_sharedTemporaryFolder(QString()), vk_sharedTemporaryFolder());
}

TEST(VKTemporary, SharedFolderIsRecreatedAfterRemoval)
{
    const QString folder = vk_sharedTemporaryFolder();
    // Only the shared folder goes; its parent stays in place, which is why the next call can bring
    // back the very same path with private permissions.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(vk_sharedTemporaryFolder(), folder);
    EXPECT_TRUE(vk_detail::isPrivateFolder(folder));
}

// A folder whose permissions were opened up (or that was replaced) must not be used again.
TEST(VKTemporary, SharedFolderIsNotReusedWhenNoLongerPrivate)
{
    const QString folder = vk_sharedTemporaryFolder();
    const QString parent = QFileInfo(folder).path();
    // The folder itself keeps mode 0700 here; only its parent is opened up. Read and search rights
    // for others on the parent, without any write right, must already be enough for the folder to
    // be given up in favour of one at a new path.
    ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0755), 0);
    const QString replacement = vk_sharedTemporaryFolder();
    EXPECT_NE(replacement, folder);
    EXPECT_TRUE(vk_detail::isPrivateFolder(replacement));
    ::chmod(QFile::encodeName(parent).constData(), 0700);
    // Later calls work with the replacement, so the test clears away the abandoned parent itself,
    // with everything below it.
    QDir(parent).removeRecursively();
}

TEST(VKTemporary, TemporaryFileNames)
{
    // The twelve random characters go in front of the last extension only, so "archive.tar.gz"
    // becomes "archive.tar.", the random part and ".gz". A name that ends in a dot has no
    // extension either: "trailing." keeps its dot and gets another one before the random part.
    const struct
    {
        const char *requested;
        const char *pattern;
    } cases[] = {
        {"track.gpx", R"(^track\.[A-Za-z0-9]{12}\.gpx$)"},
        {"argfile", R"(^argfile\.[A-Za-z0-9]{12}$)"},
        {".gpx", R"(^\.gpx\.[A-Za-z0-9]{12}$)"}, // a dot and an extension only: no extension
        {"archive.tar.gz", R"(^archive\.tar\.[A-Za-z0-9]{12}\.gz$)"},
        {"trailing.", R"(^trailing\.\.[A-Za-z0-9]{12}$)"},
        {"a/b.txt", R"(^a-b\.[A-Za-z0-9]{12}\.txt$)"}, // stays inside the temporary folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        QString path;
        // The third argument decides whether the descriptor closes with the returned object, the
        // fourth whether the file is unlinked. With true and false the file stays on disk under
        // its path, so its name, size and mode can be examined, and the test has to remove it.
        auto file = vk_temporaryFile(QString::fromUtf8(c.requested), &path, true, false);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->isOpen());
        const QFileInfo info(path);
        EXPECT_EQ(info.path(), vk_sharedTemporaryFolder());
        EXPECT_TRUE(QRegularExpression(c.pattern).match(info.fileName()).hasMatch())
            << info.fileName().toStdString();
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.size(), 0);
        EXPECT_EQ(modeOf(path), mode_t(0600));
        QFile::remove(path);
    }
}

TEST(VKTemporary, TemporaryFileIsReadWrite)
{
    QString path;
    auto file = vk_temporaryFile("data.bin", &path, true, false);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write("hello"), 5);
    // The write leaves the position at 5, so without the seek back to 0 the following readAll
    // would return nothing.
    file->flush();
    file->seek(0);
    EXPECT_EQ(file->readAll(), QByteArray("hello"));
    // Dropping the object closes the descriptor. The second QFile then opens the file by its path,
    // which shows that the data ended up in the named file and not just in the first object's
    // buffer.
    file.reset();
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("hello"));
    QFile::remove(path);
}

TEST(VKTemporary, RemoveOnCloseUnlinksAtOnceButKeepsTheData)
{
    QString path;
    // The path is still reported although nothing exists there any more when the call returns. On
    // Unix the open descriptor keeps the unlinked file's data until it is closed, so the object
    // stays fully usable while no other code can open the file by name.
    auto file = vk_temporaryFile("gone.txt", &path, true, true);
    ASSERT_TRUE(file);
    EXPECT_FALSE(path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(file->write("still here"), 10);
    file->seek(0);
    EXPECT_EQ(file->readAll(), QByteArray("still here"));
}

TEST(VKTemporary, CloseOnDeallocDecidesWhoClosesTheDescriptor)
{
    int kept = -1;
    {
        auto file = vk_temporaryFile("keep", nullptr, false, true);
        ASSERT_TRUE(file);
        // The descriptor number is copied out because the object is gone when the check runs.
        // fcntl with F_GETFD returns -1 for a number that isn't open, so it tells the two cases
        // apart without touching the file.
        kept = file->handle();
    }
    EXPECT_NE(::fcntl(kept, F_GETFD), -1); // still open: the caller owns it
    ::close(kept);

    int closed = -1;
    {
        auto file = vk_temporaryFile("close", nullptr, true, true);
        ASSERT_TRUE(file);
        closed = file->handle();
    }
    // Nothing may open a descriptor between the end of the block and this check: the kernel hands
    // out freed numbers again, and the closed one would then look open.
    EXPECT_EQ(::fcntl(closed, F_GETFD), -1);
}

TEST(VKTemporary, ConcurrentWorkersNeverShareATemporaryFile)
{
    constexpr int kThreads = 8, kPerThread = 40;
    // There is one list per thread, sized before the threads start. A thread appends only to its
    // own list, so the test needs no lock, and the vector never reallocates under a running
    // thread.
    std::vector<QStringList> paths(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &paths] {
            for (int i = 0; i < kPerThread; ++i) {
                QString path;
                if (vk_temporaryFile("same.name", &path, true, false))
                    paths[t].append(path);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // The set swallows repeated paths. With 8 threads and 40 files for each, anything below 320 at
    // the end means that two calls returned the same path.
    QSet<QString> all;
    for (const auto &list : paths) {
        EXPECT_EQ(list.size(), kPerThread);
        for (const QString &p : list) {
            all.insert(p);
            QFile::remove(p);
        }
    }
    EXPECT_EQ(all.size(), kThreads * kPerThread);
}

TEST(VKTemporary, TemporaryDirectory)
{
    const QString dir = vk_temporaryDirectory("work", false);
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_TRUE(QRegularExpression(R"(^work\.[A-Za-z0-9]{12}$)").match(QFileInfo(dir).fileName()).hasMatch());
    EXPECT_TRUE(vk_detail::isPrivateFolder(dir));
    // The same requested name leads to another directory, because the random part differs.
    EXPECT_NE(vk_temporaryDirectory("work", true), dir);
}

TEST(VKTemporary, UniqueTemporaryPaths)
{
    // With a name, the uniqueness comes from a new subfolder, so the file can keep exactly the
    // name asked for. The subfolder is created but the file is not; the caller does that.
    const QString withName = vk_uniqueTemporaryFile("photo.jpg");
    EXPECT_EQ(QFileInfo(withName).fileName(), "photo.jpg");
    EXPECT_TRUE(QFileInfo(QFileInfo(withName).path()).isDir());
    EXPECT_FALSE(QFileInfo::exists(withName));
    EXPECT_EQ(QFileInfo(QFileInfo(withName).path()).path(), vk_sharedTemporaryFolder());

    // Without a name there is no extra subfolder: the unique part is the file name itself,
    // directly in the shared folder.
    const QString bare = vk_uniqueTemporaryFile();
    EXPECT_FALSE(QFileInfo::exists(bare));
    EXPECT_EQ(QFileInfo(bare).path(), vk_sharedTemporaryFolder());
    EXPECT_NE(vk_uniqueTemporaryFile(), bare);

    QTemporaryDir elsewhere;
    // A folder given as second argument takes the place of the shared one as the base; the
    // subfolder is still made below it.
    const QString inside = vk_uniqueTemporaryFile("x.gpx", elsewhere.path());
    EXPECT_TRUE(inside.startsWith(elsewhere.path() + "/"));
    EXPECT_TRUE(QFileInfo(QFileInfo(inside).path()).isDir());
}

// Run in a child process by the test below: prints the folder and exits normally.
TEST(VKTemporaryChild, PrintSharedFolder)
{
    if (qEnvironmentVariableIsEmpty("ZM_VKTEMPORARY_CHILD"))
        GTEST_SKIP() << "runs only as a child of TemporaryFolderIsRemovedAtNormalTermination";
    const QString folder = vk_sharedTemporaryFolder("exiftool");
    // The file in a subfolder makes the tree non-empty, so the removal at exit has to work
    // recursively to pass the parent's checks.
    QFile marker(folder + "/file");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("x");
    marker.close();
    // The prefix lets the parent process pick this line out of the output that the test framework
    // prints around it.
    printf("FOLDER=%s\n", QFile::encodeName(vk_sharedTemporaryFolder()).constData());
    fflush(stdout);
}

TEST(VKTemporary, TemporaryFolderIsRemovedAtNormalTermination)
{
    QProcess child;
    // The child gets a copy of the whole environment plus the one variable that switches its test
    // on; the parent's own environment stays unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZM_VKTEMPORARY_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=VKTemporaryChild.PrintSharedFolder"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    // The dot doesn't match a line break, so the capture ends with the path even though more
    // output follows.
    const auto match = QRegularExpression("FOLDER=(.*)\n").match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    const QString folder = match.captured(1);
    EXPECT_NE(folder, vk_sharedTemporaryFolder()); // one folder per process
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).path()));
}

TEST(VKTemporarySupport, EstablishesTheFolder)
{
    QTemporaryDir dir;
    Error error;
    // Missing: created with its intermediate folders.
    const QString missing = dir.path() + "/a/b/Zemlograf";
    EXPECT_EQ(vk_detail::establishSupportFolder(missing, &error), missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_TRUE(error.isNull());
    // An existing folder reached through a symbolic link resolves to the real folder.
    const QString link = dir.path() + "/link";
    ASSERT_TRUE(QFile::link(dir.path() + "/a/b", link));
    EXPECT_EQ(vk_detail::establishSupportFolder(link + "/Zemlograf", &error), missing);
    // A file in its place: error 101.
    const QString file = dir.path() + "/Zemlograf";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(vk_detail::establishSupportFolder(file, &error).isEmpty());
    EXPECT_TRUE(error.is("Zemlograf", 101));
    EXPECT_EQ(error.message(),
              QString("Expected a folder to store application data, found a file (%1)").arg(file));
    // Cannot be made below a file: the file in the way is named (it said "The folder … cannot be
    // read: Not a directory").
    for (const QString &below : {file + "/sub", file + "/a/b"}) {
        // The error is reset in each round, since one left over from the previous call could
        // otherwise pass for a new one.
        error = Error();
        EXPECT_TRUE(vk_detail::establishSupportFolder(below, &error).isEmpty());
        // The file is named in both cases. For "/a/b" below it, the direct parent "/a" doesn't
        // exist either, so the message has to come from the nearest thing that does exist on the
        // way up.
        EXPECT_EQ(error.message(), QString("The folder \u201c%1\u201d cannot be made: \u201c%2\u201d is a file, not a folder.").arg(below, file));
    }
}

TEST(VKTemporarySupport, FileInThePlaceIsPresentedOncePerRun)
{
    QTemporaryDir home;
    // The old HOME is kept so that it can be put back at the end; tests that run later in the same
    // process would otherwise look in a deleted folder.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    vk_detail::resetSupportFolderForTesting();
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // If something other than HOME decides the location, the test stops here, before it puts a
    // blocking file among the user's real application data.
    ASSERT_TRUE(expected.startsWith(home.path()));
    // Only the parent is made, so that a plain file can take the place of the last component.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(expected).path()));
    QFile blocker(expected);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QList<Error> presented;
    setZemlografErrorPresenter([&presented](const Error &e, QObject *) { presented.append(e); });
    Error error;
    EXPECT_TRUE(zemlografSupportFolder(&error).isEmpty());
    EXPECT_TRUE(error.is("Zemlograf", 101));
    ASSERT_TRUE(QFile::remove(expected)); // fixed during the run: still none for this run
    EXPECT_TRUE(zemlografSupportFolder().isEmpty());
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.first().code(), 101);

    // Next run (reset): the path is missing and gets created.
    vk_detail::resetSupportFolderForTesting();
    EXPECT_EQ(zemlografSupportFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    EXPECT_EQ(presented.size(), 1);

    // The presenter captures a local list by reference and must be taken out before this function
    // returns. The reset then forgets the folder inside the temporary home.
    setZemlografErrorPresenter({});
    vk_detail::resetSupportFolderForTesting();
    qputenv("HOME", oldHome);
}
