// Folder listing.
#include "util/VKDirectoryReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Fills a temporary folder with a file, a hidden file and a subfolder, compares the reader's full
// paths with them, then checks the inputs for which readDirectory answers false.
TEST(VKDirectoryReader, ListsFullPaths)
{
    QTemporaryDir dir;
    QFile(dir.filePath("a")).open(QIODevice::WriteOnly);
    QFile(dir.filePath(".hidden")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("sub");

    QStringList entries;
    ASSERT_TRUE(VKDirectoryReader(dir.path() + "/").readDirectory(&entries)); // trailing "/" removed
    // The lists are compared position by position; "." sorts before letters, so .hidden comes
    // first.
    entries.sort();
    EXPECT_EQ(entries, QStringList({dir.filePath(".hidden"), dir.filePath("a"), dir.filePath("sub")}));

    EXPECT_FALSE(VKDirectoryReader(dir.filePath("sub")).readDirectory(&entries)); // empty
    EXPECT_FALSE(VKDirectoryReader(dir.filePath("missing")).readDirectory(&entries));
    EXPECT_FALSE(VKDirectoryReader(QString()).isValid());
    EXPECT_FALSE(VKDirectoryReader(QString()).readDirectory(&entries));
}
