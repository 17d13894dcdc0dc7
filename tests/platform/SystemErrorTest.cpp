// Why a file could not be opened, written or made is said in the system's words, from the error
// number of the call that failed. Before, a read-only file system was reported as a missing
// permission, a file the user may not read as one that "does not exist or cannot be read", and a
// file where a folder should be was not named.
#include "TestSupport.h"
#include "TmpfsMount.h"

#include "platform/SaveFile.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

TEST(SystemError, MessagesSayTheSystemsReason)
{
    const struct {
        int number;
        const char *opened;          // zm_openFailureMessage for "The file “a.jpg”"
        const char *folderWrite;     // zm_writeRefusalReason for the folder "/p"
    } cases[] = {
        {ENOENT, "The file \u201c" "a.jpg\u201d could not be opened because it does not exist.",
         "The folder \u201c/p\u201d cannot be written: No such file or directory."},
        {ENOTDIR, "The file \u201c" "a.jpg\u201d could not be opened because it does not exist.",
         "The folder \u201c/p\u201d cannot be written: Not a directory."},
        {EACCES, "The file \u201c" "a.jpg\u201d could not be opened: Permission denied.",
         "You don\u2019t have permission to write in the folder \u201c/p\u201d."},
        {EPERM, "The file \u201c" "a.jpg\u201d could not be opened: Operation not permitted.",
         "You don\u2019t have permission to write in the folder \u201c/p\u201d."},
        {EROFS, "The file \u201c" "a.jpg\u201d could not be opened: Read-only file system.",
         "The folder \u201c/p\u201d cannot be written: Read-only file system."},
        {EISDIR, "The file \u201c" "a.jpg\u201d could not be opened: Is a directory.",
         "The folder \u201c/p\u201d cannot be written: Is a directory."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(zm_openFailureMessage(QStringLiteral("The file \u201c" "a.jpg\u201d"), c.number), QString::fromUtf8(c.opened));
        EXPECT_EQ(zm_writeRefusalReason(QStringLiteral("/p"), true, c.number), QString::fromUtf8(c.folderWrite));
    }
    EXPECT_EQ(zm_writeRefusalReason(QStringLiteral("/p/a.csv"), false, EACCES),
              QStringLiteral("You don\u2019t have permission to write to \u201c/p/a.csv\u201d."));
    EXPECT_EQ(zm_systemReason(0), QStringLiteral("Input/output error"));
    // A file to be made whose folder is not there.
    EXPECT_EQ(zm_failureMessage(QStringLiteral("\u201c/p/a.zmproj\u201d could not be saved"), ENOENT, true),
              QStringLiteral("\u201c/p/a.zmproj\u201d could not be saved because its folder does not exist."));
    EXPECT_EQ(zm_failureMessage(QStringLiteral("\u201c/p/a.zmproj\u201d could not be saved"), ENOSPC, true),
              QStringLiteral("\u201c/p/a.zmproj\u201d could not be saved: No space left on device."));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a file [1]"));
    ASSERT_TRUE(zmtest::writeFileBytes(file, "x"));
    EXPECT_EQ(zm_readErrorNumber(file), 0);
    EXPECT_EQ(zm_readErrorNumber(dir.filePath(QStringLiteral("gone.jpg"))), ENOENT);
    EXPECT_EQ(zm_readErrorNumber(file + QStringLiteral("/below.jpg")), ENOTDIR);
    // The file in the way of folders to be made, at any depth below it.
    EXPECT_EQ(zm_fileInTheWay(file + QStringLiteral("/a/b")), file);
    EXPECT_EQ(zm_fileInTheWay(file), file);
    EXPECT_TRUE(zm_fileInTheWay(dir.filePath(QStringLiteral("free/a"))).isEmpty());
}

// A read-only volume is said to be one, for a new file, a file already there and a folder on it.
TEST(SystemError, AReadOnlyVolumeIsNamedAsSuch)
{
    QTemporaryDir dir;
    TmpfsMount volume(dir.filePath(QStringLiteral("volume [ro]")), "size=64k");
    if (!volume.mounted)
        GTEST_SKIP() << "tmpfs mount refused: " << volume.reason.toStdString();
    const QString existing = volume.path + QStringLiteral("/old.csv");
    ASSERT_TRUE(zmtest::writeFileBytes(existing, "old"));
    ASSERT_TRUE(QDir().mkpath(volume.path + QStringLiteral("/sub")));
    ASSERT_TRUE(volume.remountReadOnly());
    EXPECT_EQ(zm_writeErrorNumber(existing), EROFS);
    EXPECT_EQ(zm_readErrorNumber(existing), 0);
    const QString onVolume = QStringLiteral("The folder \u201c%1\u201d cannot be written: Read-only file system.");
    EXPECT_EQ(zm_writeFailureReason(volume.path + QStringLiteral("/new.csv")), onVolume.arg(volume.path));
    EXPECT_EQ(zm_writeFailureReason(existing), onVolume.arg(volume.path));
    EXPECT_EQ(zm_writeFailureReason(volume.path + QStringLiteral("/sub/new.csv")), onVolume.arg(volume.path + QStringLiteral("/sub")));
    EXPECT_EQ(zm_fileWriteError(existing, QStringLiteral("Read-only file system")),
              QStringLiteral("\u201c%1\u201d could not be written: %2").arg(existing, onVolume.arg(volume.path)));
}
