// A name that is not valid UTF-8 ("a\xff.jpg") reads as text with U+FFFD, and that text names
// another file, its twin ("a\xef\xbf\xbd.jpg", U+FFFD spelt in UTF-8), or none. Such a name is
// told apart by its bytes, shown escaped, and a text path that stands for it is refused by name
// where it names nothing: before, the readers said only that the file did not exist.
#include "TestSupport.h"

#include "platform/FileName.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes `name` (raw bytes) in `folder` holding `bytes`; its path as bytes.
QByteArray makeFile(const QByteArray &folder, const QByteArray &name, const QByteArray &bytes = "data")
{
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path.constData();
    if (fd >= 0) {
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    return path;
}

// (QTemporaryDir cannot remove a name that is not UTF-8.)
void removeAll(const QList<QByteArray> &paths)
{
    for (const QByteArray &path : paths)
        ::unlink(path.constData());
}

} // namespace

TEST(FileName, TextAndEscapedForms)
{
    struct Case
    {
        QByteArray bytes;
        bool text;
        QString escaped;
    };
    const Case cases[] = {
        {"plain.jpg", true, QStringLiteral("plain.jpg")},
        {"caf\xc3\xa9.jpg", true, QStringLiteral("caf\u00e9.jpg")},
        {"a\xef\xbf\xbd.jpg", true, QStringLiteral("a\ufffd.jpg")}, // U+FFFD itself is a name
        {"a\xff.jpg", false, QStringLiteral("a\\xFF.jpg")},
        {"caf\xe9.jpg", false, QStringLiteral("caf\\xE9.jpg")},           // Latin-1
        {"\xc3\xa9\xe9\xc3", false, QStringLiteral("\u00e9\\xE9\\xC3")},   // a cut-off sequence at the end
        {"\xc0\xaf", false, QStringLiteral("\\xC0\\xAF")},                 // overlong "/"
        {"\xed\xa0\x80", false, QStringLiteral("\\xED\\xA0\\x80")},        // a surrogate
        {"\xf0\x9f\x93\xb7 x", true, QStringLiteral("\U0001F4F7 x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        EXPECT_EQ(FileName::isText(c.bytes), c.text);
        EXPECT_EQ(FileName::escaped(c.bytes), c.escaped);
    }
}

// The twin may be there or not; the text path with U+FFFD names the twin when it is, and the
// name that is not UTF-8 is refused by name when it is not, by every opening of RegularFile.
TEST(FileName, TextOfANameThatIsNotUTF8IsRefusedByNameWhereItNamesNothing)
{
    QTemporaryDir dir;
    const QByteArray bad = makeFile(QFile::encodeName(dir.path()), "a\xff.jpg", "bad");
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    const QByteArray badFolder = QFile::encodeName(dir.path()) + "/f\xfe";
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    const QByteArray inBadFolder = makeFile(badFolder, "x.jpg");
    const QString text = dir.filePath(QStringLiteral("a\ufffd.jpg"));
    const QString refusal = QStringLiteral("The name of \u201c%1\u201d is not valid UTF-8").arg(dir.path() + QStringLiteral("/a\\xFF.jpg"));

    struct Case
    {
        QString path;
        QString refusedAs; // empty: none
    };
    const Case cases[] = {
        {text, refusal},
        {dir.filePath(QStringLiteral("f\ufffd/x.jpg")), QStringLiteral("\u201c%1/f\\xFE\u201d").arg(dir.path())},
        {dir.filePath(QStringLiteral("b\ufffd.jpg")), QString()}, // reads as no name there
        {dir.filePath(QStringLiteral("missing.jpg")), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QString why = FileName::unnamableAlong(c.path);
        EXPECT_EQ(why.isEmpty(), c.refusedAs.isEmpty()) << why.toStdString();
        EXPECT_TRUE(why.contains(c.refusedAs)) << why.toStdString();
        QString opened, checked;
        QFile file;
        EXPECT_FALSE(RegularFile::open(file, c.path, &opened));
        EXPECT_FALSE(RegularFile::check(c.path, &checked));
        if (c.refusedAs.isEmpty()) {
            EXPECT_TRUE(opened.contains(QStringLiteral("could not be opened"))) << opened.toStdString();
            EXPECT_TRUE(RegularFile::whyNotRegular(c.path).isEmpty());
            continue;
        }
        for (const QString &said : {opened, checked, RegularFile::whyNotRegular(c.path)})
            EXPECT_TRUE(said.contains(c.refusedAs) && said.contains(QStringLiteral("not valid UTF-8"))) << said.toStdString();
    }

    // With the twin there, its text is its own name: the twin is read, as it should.
    const QByteArray twin = makeFile(QFile::encodeName(dir.path()), "a\xef\xbf\xbd.jpg", "twin");
    QFile file;
    ASSERT_TRUE(RegularFile::open(file, text));
    EXPECT_EQ(file.readAll(), QByteArray("twin"));
    // ... and the name along it is still found for writers that cannot tell the two apart.
    EXPECT_EQ(FileName::unnamablePathAlong(text), bad);
    removeAll({bad, twin, inBadFolder});
    ::rmdir(badFolder.constData());
}

// A URL keeps a name's bytes percent-encoded: one that is not UTF-8 gives no path (its text would
// be the twin's) but its bytes, to be refused by name.
TEST(FileName, LocalPathsOfURLsKeepNamesThatAreNotUTF8Apart)
{
    const QList<QUrl> urls{QUrl(QStringLiteral("file:///photos/a%FF.jpg")), QUrl(QStringLiteral("file:///photos/a%EF%BF%BD.jpg")),
                           QUrl(QStringLiteral("https://example.com/a%FF.jpg")), QUrl(QStringLiteral("file:///photos/caf%C3%A9%20[1].jpg")),
                           QUrl(QStringLiteral("file:///ph%E9tos/b.jpg"))};
    QList<QByteArray> unnamable;
    EXPECT_EQ(FileName::localPaths(urls, &unnamable),
              (QStringList{QStringLiteral("/photos/a\ufffd.jpg"), QStringLiteral("/photos/caf\u00e9 [1].jpg")}));
    EXPECT_EQ(unnamable, (QList<QByteArray>{"/photos/a\xff.jpg", "/ph\xe9tos/b.jpg"}));
    EXPECT_EQ(FileName::refusals(unnamable).split(QLatin1Char('\n')).size(), 2);
    EXPECT_TRUE(FileName::refusals(unnamable).contains(QStringLiteral("\u201c/ph\\xE9tos/b.jpg\u201d")));
}
