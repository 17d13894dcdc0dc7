// Path standardising, link resolution and folder expansion.
#include "util/VKPathAdditions.h"
#include "util/VKDirectoryReader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// root/a.jpg root/b.gpx root/.hidden.jpg root/sub/c.jpg root/sub/deeper/d.jpg
// root/link.jpg -> outside/e.jpg   root/sub/loop -> root   (a cycle)
struct Tree
{
    QTemporaryDir dir;
    QString root, outside;

    Tree()
    {
        const QString base = vk_stringByResolvingSymlinksAndAliases(dir.path());
        root = base + "/root";
        outside = base + "/outside";
        QDir().mkpath(root + "/sub/deeper");
        QDir().mkpath(outside);
        for (const QString &f : {root + "/a.jpg", root + "/b.gpx", root + "/.hidden.jpg",
                                 root + "/sub/c.jpg", root + "/sub/deeper/d.jpg", outside + "/e.jpg"})
            touch(f);
        QFile::link(outside + "/e.jpg", root + "/link.jpg");
        QFile::link(root, root + "/sub/loop");
    }
    static void touch(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
    }
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

const auto acceptAll = [](const QString &) { return true; };

QList<QByteArray> sortedBytes(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

TEST(VKPathAdditions, StandardizingPaths)
{
    EXPECT_EQ(vk_stringByStandardizingPath("~/x/./y//z/../w"), QDir::homePath() + "/x/y/w");
    EXPECT_EQ(vk_stringByStandardizingPath("~"), QDir::homePath());
    EXPECT_EQ(vk_stringByStandardizingPath("/a/b/"), "/a/b");
    EXPECT_EQ(vk_stringByStandardizingPath("rel/./x"), "rel/x");
}

TEST(VKPathAdditions, ResolvingLinksAlongAPath)
{
    Tree t;
    EXPECT_TRUE(vk_stringByResolvingSymlinksAndAliases("relative/path").isNull());
    EXPECT_TRUE(vk_stringByResolvingSymlinksAndAliases(t.root + "/missing").isNull());
    EXPECT_EQ(vk_stringByResolvingSymlinksAndAliases(t.root + "/link.jpg"), t.outside + "/e.jpg");
    // A middle folder that is a link: the path goes through the link's target.
    QFile::link(t.root + "/sub", t.outside + "/sublink");
    EXPECT_EQ(vk_stringByResolvingSymlinksAndAliases(t.outside + "/sublink/c.jpg"), t.root + "/sub/c.jpg");
    // A relative link target is taken from the link's folder.
    QFile::link("../a.jpg", t.root + "/sub/rel.jpg");
    EXPECT_EQ(vk_stringByConditionallyResolvingSymlink(t.root + "/sub/rel.jpg"), t.root + "/a.jpg");
    EXPECT_TRUE(vk_stringByConditionallyResolvingSymlink(t.root + "/a.jpg").isNull());
    EXPECT_EQ(vk_stringByResolvingSymlink(t.root + "/a.jpg"), t.root + "/a.jpg");
    // A dangling link leads nowhere.
    QFile::link(t.root + "/gone", t.root + "/dangling");
    EXPECT_TRUE(vk_stringByResolvingSymlinksAndAliases(t.root + "/dangling").isNull());
}

// A chain of links that leads back to itself has to end (it used to be followed forever).
TEST(VKPathAdditions, LinkChainCycleGivesNothing)
{
    Tree t;
    QFile::link(t.root + "/y", t.root + "/x");
    QFile::link(t.root + "/x", t.root + "/y");
    EXPECT_TRUE(vk_stringByIterativelyResolvingSymlinkOrAlias(t.root + "/x").isNull());
    EXPECT_TRUE(vk_stringByResolvingSymlinksAndAliases(t.root + "/x").isNull());
}

TEST(VKPathAdditions, ExpandingFoldersToADepth)
{
    Tree t;
    const QString a = t.root + "/a.jpg", b = t.root + "/b.gpx", c = t.root + "/sub/c.jpg",
                  d = t.root + "/sub/deeper/d.jpg", e = t.outside + "/e.jpg";
    const struct
    {
        int maxDepth;
        QStringList expected;
        int reached;
    } cases[] = {
        {0, {}, 0},
        {1, {a, b, e}, 1},
        {2, {a, b, c, e}, 2},
        {-1, {a, b, c, d, e}, 3}, // the loop back to root is not followed again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxDepth);
        int depth = c.maxDepth;
        EXPECT_EQ(sorted(vk_resolveFilePaths({t.root}, &depth, acceptAll)), sorted(c.expected));
        EXPECT_EQ(depth, c.reached);
    }
}

TEST(VKPathAdditions, ExpansionKeepsOrderListsOnceAndAsksAboutFilesOnly)
{
    Tree t;
    QStringList asked;
    int depth = -1;
    const QStringList result = vk_resolveFilePaths(
        {t.root + "/b.gpx", t.root + "/a.jpg", t.root + "/b.gpx", t.outside + "/e.jpg", t.root + "/missing", t.root},
        &depth, [&asked](const QString &path) {
            asked.append(path);
            return path.endsWith(".jpg");
        });
    EXPECT_EQ(result.mid(0, 2), QStringList({t.root + "/a.jpg", t.outside + "/e.jpg"}));
    EXPECT_EQ(sorted(result), sorted({t.root + "/a.jpg", t.outside + "/e.jpg", t.root + "/sub/c.jpg",
                                      t.root + "/sub/deeper/d.jpg"}));
    for (const QString &p : asked)
        EXPECT_FALSE(QFileInfo(p).isDir()) << p.toStdString();
}

TEST(VKPathAdditions, UnsearchableFolderContributesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    Tree t;
    ::chmod(QFile::encodeName(t.root + "/sub").constData(), 0600);
    int depth = -1;
    const QStringList result = vk_resolveFilePaths({t.root + "/sub"}, &depth, acceptAll);
    ::chmod(QFile::encodeName(t.root + "/sub").constData(), 0700);
    EXPECT_TRUE(result.isEmpty());
}

// A folder holding "a\xff.jpg" (not UTF-8) beside its twin "a\xef\xbf\xbd.jpg" (U+FFFD in UTF-8)
// gave one path, the twin's, for both, and said nothing of the other; a folder named so was
// listed as its twin, or not at all. Now a name that is not UTF-8 is never a path: it is handed
// back as bytes, listed or given, each once, and its twin stays its own file.
TEST(VKPathAdditions, NamesThatAreNotUTF8AreHandedBackAsBytesNeverAsTheirTwins)
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    auto make = [&](const QByteArray &name) {
        const QByteArray path = root + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << path.constData();
        ::close(fd);
        return path;
    };
    const QByteArray bad = make("a\xff.jpg");
    const QByteArray twin = make("a\xef\xbf\xbd.jpg");
    const QByteArray hidden = make(".h\xff.jpg");
    const QByteArray badFolder = root + "/f\xfe";
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    const QByteArray inBadFolder = make("f\xfe/x.jpg");

    QStringList entries;
    QList<QByteArray> unnamable;
    ASSERT_TRUE(VKDirectoryReader(dir.path()).readDirectory(&entries, &unnamable));
    EXPECT_EQ(entries, QStringList{QFile::decodeName(twin)});
    EXPECT_EQ(sortedBytes(unnamable), sortedBytes({bad, hidden, badFolder}));

    struct Case
    {
        QStringList given;
        QStringList taken;
        QList<QByteArray> refused;
    };
    const Case cases[] = {
        {{dir.path()}, {QFile::decodeName(twin)}, {bad, badFolder}},             // hidden names stay unsaid
        {{QFile::decodeName(twin)}, {QFile::decodeName(twin)}, {}},              // the twin given is the twin
        {{dir.filePath("f\ufffd/x.jpg"), dir.path()}, {QFile::decodeName(twin)}, {badFolder, bad}}, // each once
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.join(' ').toStdString());
        int depth = -1;
        QList<QByteArray> refused;
        EXPECT_EQ(vk_resolveFilePaths(c.given, &depth, acceptAll, nullptr, &refused), c.taken);
        EXPECT_EQ(sortedBytes(refused), sortedBytes(c.refused));
    }
    // The twin gone: its text, given, names the file that is not UTF-8, and that is said.
    ::unlink(twin.constData());
    int depth = -1;
    QList<QByteArray> refused;
    EXPECT_TRUE(vk_resolveFilePaths({QFile::decodeName(twin)}, &depth, acceptAll, nullptr, &refused).isEmpty());
    EXPECT_EQ(refused, QList<QByteArray>{bad});

    for (const QByteArray &path : {bad, hidden, inBadFolder})
        ::unlink(path.constData());
    ::rmdir(badFolder.constData());
}
