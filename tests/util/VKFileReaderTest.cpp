// Reading text files line by line, forwards and backwards.
#include "util/VKFileReader.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// The static counter gives each call a new name, f1.txt, f2.txt and so on, so one test can write
// several files into the same folder. The QFile closes as it goes out of scope, so the content is
// complete before the caller opens the path.
QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    static int n = 0;
    const QString path = dir.filePath(QString("f%1.txt").arg(++n));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Stops on a null string and not on an empty one, because a blank line is returned as an empty,
// non-null string. Testing isEmpty() would end "a\n\nb" after "a".
QStringList forwards(const QString &path)
{
    VKFileReader reader(path);
    QStringList lines;
    for (QString line = reader.readLine(); !line.isNull(); line = reader.readLine())
        lines.append(line);
    EXPECT_TRUE(reader.readLine().isNull()); // stays at the end
    return lines;
}

// Prepending undoes the reversed reading order, so the result can be compared with the same
// expected list as forwards().
QStringList backwards(const QString &path)
{
    VKFileReader reader(path);
    QStringList lines;
    for (QString line = reader.readLineBackwards(); !line.isNull(); line = reader.readLineBackwards())
        lines.prepend(line);
    EXPECT_TRUE(reader.readLineBackwards().isNull());
    return lines;
}

} // namespace

TEST(VKFileReader, LinesForwardsAndBackwards)
{
    QTemporaryDir dir;
    const QByteArray longLine(200000, 'x'); // several blocks
    // A newline ends a line and does not begin another: "a\nb\n" gives two lines and "\n" gives
    // one blank line. Only "\n" separates, so the "\r" of a CRLF file stays on the line.
    const struct
    {
        QByteArray content;
        QStringList lines;
    } cases[] = {
        {"a\n\nb", {"a", "", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"", {}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"one line", {"one line"}},
        {"crlf\r\nnext\r\n", {"crlf\r", "next\r"}},
        {"Grüße\nÅ", {"Grüße", "Å"}},
        {longLine + "\n" + longLine, {QString(longLine), QString(longLine)}},
    };
    for (const auto &c : cases) {
        // Cut to 20 bytes so that a failure in the 200000-byte case does not flood the output.
        SCOPED_TRACE(c.content.left(20).toStdString());
        const QString path = writeFile(dir, c.content);
        EXPECT_EQ(forwards(path), c.lines);
        EXPECT_EQ(backwards(path), c.lines);
    }
}

TEST(VKFileReader, MissingOrEmptyPathGivesNoReader)
{
    // open() yields nothing to test further, while the constructor still gives an object, which
    // reports isOpen() as false and reads null.
    EXPECT_FALSE(VKFileReader::open(QString()));
    EXPECT_FALSE(VKFileReader::open("/nonexistent/file.txt"));
    EXPECT_FALSE(VKFileReader("/nonexistent/file.txt").isOpen());
    EXPECT_TRUE(VKFileReader("/nonexistent/file.txt").readLine().isNull());
}

TEST(VKFileReader, InvalidUTF8GivesNoLine)
{
    QTemporaryDir dir;
    // The byte 0xff cannot occur in UTF-8, so the second line has no text. It reads as null, which
    // a caller cannot tell from the end of the file by the return value alone.
    VKFileReader reader(writeFile(dir, "ok\nbad \xff\n"));
    EXPECT_EQ(reader.readLine(), "ok");
    EXPECT_TRUE(reader.readLine().isNull());
}

TEST(VKFileReader, TrimmedLinesAndEnumeration)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, " \ta b\t \nsecond\nthird\n");
    VKFileReader trimmed(path);
    EXPECT_EQ(trimmed.readTrimmedLine(), "a b");
    QStringList seen;
    VKFileReader reader(path);
    // The line that sets stop has already been consumed, so the next readLine() continues behind
    // it with "third".
    reader.enumerateLines([&seen](const QString &line, bool *stop) {
        seen.append(line);
        *stop = line == "second";
    });
    EXPECT_EQ(seen, QStringList({" \ta b\t ", "second"}));
    EXPECT_EQ(reader.readLine(), "third");
}

// The length is measured at opening; a file cut short meanwhile used to make the reader spin
// forever on reads that return nothing.
TEST(VKFileReader, FileThatShrinksWhileReadEnds)
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 0; i < 50000; ++i)
        content += "line " + QByteArray::number(i) + "\n";
    const QString path = writeFile(dir, content);
    VKFileReader reader(path);
    EXPECT_EQ(reader.readLine(), "line 0");
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 70000), 0);
    int count = 1;
    while (!reader.readLine().isNull() && count < 100000)
        ++count;
    EXPECT_LT(count, 50000);

    VKFileReader back(writeFile(dir, content));
    ASSERT_EQ(::truncate(QFile::encodeName(back.filePath()).constData(), 10), 0);
    int backCount = 0;
    while (!back.readLineBackwards().isNull() && backCount < 100000)
        ++backCount;
    EXPECT_LT(backCount, 50000);
}
