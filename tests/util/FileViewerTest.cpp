#include <gtest/gtest.h>

#include "util/FileViewer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace {
struct HandlerReset {
    ~HandlerReset() { FileViewer::setHandlersForTesting({}, {}); }
};
} // namespace

// The file manager gets the existing files as URIs; a file manager that refuses leads to the
// folder being opened, never the file itself; nothing existing means nothing shown.
TEST(FileViewerTest, RevealsFilesOrFallsBackToTheirFolderNeverTheFile)
{
    HandlerReset reset;
    QTemporaryDir dir;
    const QString file = dir.filePath("photo one.jpg");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    QStringList shown;
    QList<QUrl> opened;
    bool managerAnswers = true;
    FileViewer::setHandlersForTesting(
        [&](const QStringList &uris) {
            shown = uris;
            return managerAnswers;
        },
        [&](const QUrl &url) {
            opened << url;
            return true;
        });

    EXPECT_TRUE(FileViewer::revealFiles({file, dir.filePath("missing.jpg")}));
    EXPECT_EQ(shown, QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(opened.isEmpty());

    managerAnswers = false;
    EXPECT_TRUE(FileViewer::revealFiles({file}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(QDir(dir.path()).absolutePath()));

    shown.clear();
    EXPECT_FALSE(FileViewer::revealFiles({dir.filePath("missing.jpg"), QString()}));
    EXPECT_TRUE(shown.isEmpty());
}
