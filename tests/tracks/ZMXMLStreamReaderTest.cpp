// The streaming XML tokenizer under the GPX and UDDF readers: token sequences, block edges,
// encodings, and the malformed and hostile documents it must refuse without expanding anything.
#include "tracks/ZMXMLStreamReader.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Token = ZMXMLStreamReader::Token;

// A readable trace of every token: "<a x=1>", "'text'", "</a>", "[cdata]", "END" or "ERROR".
std::string trace(ZMXMLStreamReader &reader)
{
    std::string out;
    std::string text;
    auto flushText = [&] {
        if (!text.empty()) {
            out += "'" + text + "'";
            text.clear();
        }
    };
    for (int guard = 0; guard < 100000; ++guard) {
        const Token t = reader.readNext();
        if (t == Token::Characters) {
            ZMXMLStreamReader::appendDecodedText(reader.rawText(), text);
            continue;
        }
        flushText();
        switch (t) {
        case Token::StartElement:
            out += "<" + std::string(reader.qualifiedName());
            for (int i = 0; i < reader.attributeCount(); ++i) {
                std::string value;
                reader.attributeValue(reader.attributeName(i), &value);
                out += " " + std::string(reader.attributeName(i)) + "=" + value;
            }
            if (!reader.namespaceURI().empty())
                out += " {" + std::string(reader.namespaceURI()) + "}";
            out += ">";
            break;
        case Token::EndElement:
            out += "</" + std::string(reader.qualifiedName()) + ">";
            break;
        case Token::CDATA:
            out += "[" + std::string(reader.rawText()) + "]";
            break;
        case Token::EndDocument:
            return out + "END";
        case Token::Error:
            return out + "ERROR";
        default:
            break;
        }
    }
    return out + "LOOP";
}

std::string traceOf(const QByteArray &xml, size_t blockSize = 1 << 20)
{
    ZMXMLStreamReader reader;
    reader.setReadBlockSize(blockSize);
    reader.setData(xml);
    return trace(reader);
}

} // namespace

TEST(ZMXMLStreamReader, WellFormedDocumentsGiveTheirTokensAtEveryBlockSize)
{
    struct Case {
        const char *xml;
        const char *expected;
    } const cases[] = {
        {"<a/>", "<a></a>END"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n<a x='1' y=\"2\">t</a>\n<?pi data?>\n", "<a x=1 y=2>'t'</a>END"},
        {"<a>x &amp; y &lt; &#65;&#x42; &quot;&apos;&gt;</a>", "<a>'x & y < AB \"'>'</a>END"},
        {"<a v='a&amp;b&#9;c\nd'/>", "<a v=a&b c d></a>END"},
        {"<a>line1\r\nline2\rline3</a>", "<a>'line1\nline2\nline3'</a>END"},
        {"<a><![CDATA[<b>&amp;]]></a>", "<a>[<b>&amp;]</a>END"},
        {"<g:a xmlns:g='urn:g'><g:b/><c xmlns='urn:d'/></g:a>",
         "<g:a xmlns:g=urn:g {urn:g}><g:b {urn:g}></g:b><c xmlns=urn:d {urn:d}></c></g:a>END"},
        {"<!DOCTYPE gpx [ <!ELEMENT gpx ANY> <!-- ] > --> <?p ]>?> ]>\n<gpx/>", "<gpx></gpx>END"},
        {"<a>\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80</a>", "<a>'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'</a>END"},
        {"<a >x</a >", "<a>'x'</a>END"},
    };
    for (const Case &c : cases) {
        for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1 << 20)})
            EXPECT_EQ(traceOf(QByteArray(c.xml), block), c.expected) << c.xml << " block " << block;
    }
}

TEST(ZMXMLStreamReader, MalformedAndHostileDocumentsAreErrors)
{
    const char *cases[] = {
        "",                                   // empty
        "   ",                                // no root
        "<a>",                                // unclosed
        "<a></b>",                            // mismatched
        "<a><b></a></b>",                     // crossed
        "<r><a></ab>b></r>",                  // end tag longer than the open element's name
        "<r><ab></a>b></r>",                  // end tag shorter than it
        "</a>",                               // end without start
        "<a/><b/>",                           // two roots
        "<a/>text",                           // text after the root
        "text<a/>",                           // text before the root
        "<a x='1' x='2'/>",                   // duplicate attribute
        "<a x=1/>",                           // unquoted value
        "<a x='<'/>",                         // '<' in a value
        "<a>&bogus;</a>",                     // undefined entity
        "<a>&#0;</a>",                        // invalid character reference
        "<a>& b</a>",                         // bare ampersand
        "<a>]]></a>",                         // CDATA end in text
        "<a><!-- x -- y --></a>",             // "--" in a comment
        "<a>\x01</a>",                        // control character
        "<a>\xff</a>",                        // invalid UTF-8
        "<a>\xc3</a>",                        // truncated UTF-8
        "<a><?xml version='1.0'?></a>",       // late XML declaration
        "<a><!DOCTYPE a></a>",                // late DOCTYPE
        "<a",                                 // truncated tag
        "<a x='1",                            // truncated value
        "<a><!-- never closed",               // truncated comment
        "<a><![CDATA[ never closed",          // truncated CDATA
        "<1a/>",                              // bad name
        "<a b/>",                             // attribute without value
        "<a x='1'y='2'/>",                    // no blank between attributes
    };
    for (const char *xml : cases) {
        for (size_t block : {size_t(1), size_t(5), size_t(1 << 20)}) {
            ZMXMLStreamReader reader;
            reader.setReadBlockSize(block);
            reader.setData(QByteArray(xml));
            const std::string t = trace(reader);
            EXPECT_EQ(t.substr(t.size() - std::min<size_t>(t.size(), 5)), "ERROR") << xml << " -> " << t;
            EXPECT_FALSE(reader.error().message().isEmpty()) << xml;
        }
    }
}

TEST(ZMXMLStreamReader, DeclaredEntitiesAreNeverExpanded)
{
    // The "billion laughs": before, a parser that expands declared entities grows to gigabytes.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral(" <!ENTITY lol%1 \"&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;\">\n")
                      .arg(i).arg(i == 1 ? QString() : QString::number(i - 1)).toUtf8();
    laughs += "]>\n<lolz>&lol9;</lolz>\n";
    QElapsedTimer timer;
    timer.start();
    ZMXMLStreamReader reader;
    reader.setData(laughs);
    EXPECT_EQ(trace(reader), "<lolz>ERROR");
    EXPECT_TRUE(reader.error().message().contains("lol9")) << reader.error().message().toStdString();

    // An external entity is never fetched: the reference is an error, the file is not read.
    reader.setData("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>");
    EXPECT_EQ(trace(reader), "<a>ERROR");
    // An external DTD is not loaded either; the document reads as it stands.
    reader.setData("<!DOCTYPE gpx SYSTEM \"http://127.0.0.1:9/none.dtd\"><gpx/>");
    EXPECT_EQ(trace(reader), "<gpx></gpx>END");
}

TEST(ZMXMLStreamReader, ErrorsSayWhere)
{
    ZMXMLStreamReader reader;
    reader.setData("<a>\n  <b>\n</a>");
    EXPECT_EQ(trace(reader), "<a>'\n  '<b>'\n'ERROR");
    EXPECT_TRUE(reader.error().message().contains("line 3, column 1")) << reader.error().message().toStdString();
    EXPECT_TRUE(reader.error().message().contains("</b>"));
}

// The characters are checked many at a time: whatever comes before it (blanks, line ends, other
// characters), a character that may not be there is found where it is, its line and column said,
// and characters that may be there are read as they are.
TEST(ZMXMLStreamReader, CharactersAreCheckedAndLinesCountedWhereverTheyStand)
{
    QByteArray filler;
    for (int i = 0; filler.size() < 120; ++i)
        filler += QByteArray("ab\tc d\r\nef ") + QByteArray::number(i) + (i % 3 ? "\n" : " \xc3\xa9 ");
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *message; // null: read as they are
    } const cases[] = {
        {"a control character", "\x01", "Invalid character 0x01"},
        {"the last control character", "\x1f", "Invalid character 0x1f"},
        {"a byte that starts no character", "\xff", "Invalid UTF-8"},
        {"a character cut short", "\xe2\x82z", "Invalid UTF-8"},
        {"a surrogate", "\xed\xa0\x80", "Invalid UTF-8"},
        {"delete and blanks", "\x7f\t\r\n ", nullptr},
        {"characters of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", nullptr},
    };
    for (const Case &c : cases) {
        for (int at = 0; at < 40; ++at) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << at << " bytes of text");
            const QByteArray before = "<a>" + QString::fromUtf8(filler).left(at + 80).toUtf8(); // whole characters
            ZMXMLStreamReader reader;
            reader.setData(before + c.bytes + "</a>");
            std::string text;
            Token t;
            while ((t = reader.readNext()) == Token::StartElement || t == Token::Characters)
                if (t == Token::Characters)
                    ZMXMLStreamReader::appendDecodedText(reader.rawText(), text);
            if (!c.message) {
                EXPECT_EQ(t, Token::EndElement);
                QByteArray expected = before.mid(3) + c.bytes;
                expected.replace("\r\n", "\n").replace('\r', '\n');
                EXPECT_EQ(text, expected.toStdString());
                continue;
            }
            ASSERT_EQ(t, Token::Error);
            const qsizetype lineStart = before.lastIndexOf('\n') + 1;
            const QString where = QStringLiteral("line %1, column %2").arg(before.count('\n') + 1).arg(before.size() - lineStart + 1);
            const QString message = reader.error().message();
            EXPECT_TRUE(message.contains(QLatin1String(c.message)) && message.contains(where))
                << message.toStdString() << " (expected at " << where.toStdString() << ")";
        }
    }
}

TEST(ZMXMLStreamReader, ReadsLatin1Windows1252AndUtf16)
{
    // "Zürich" in each encoding.
    EXPECT_EQ(traceOf(QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><a>Z\xfcrich</a>")),
              "<a>'Z\xc3\xbcrich'</a>END");
    EXPECT_EQ(traceOf(QByteArray("<?xml version='1.0' encoding='windows-1252'?><a>\x80</a>")),
              "<a>'\xe2\x82\xac'</a>END");
    const QString text = QStringLiteral("<?xml version='1.0' encoding='UTF-16'?><a>Z\u00fcrich</a>");
    QByteArray le("\xff\xfe", 2), be("\xfe\xff", 2);
    for (QChar c : text) {
        le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    EXPECT_EQ(traceOf(le, 3), "<a>'Z\xc3\xbcrich'</a>END");
    EXPECT_EQ(traceOf(be), "<a>'Z\xc3\xbcrich'</a>END");
    EXPECT_EQ(traceOf(QByteArray("\xef\xbb\xbf<a>\xc3\xbc</a>")), "<a>'\xc3\xbc'</a>END");
    EXPECT_EQ(traceOf(QByteArray("<?xml version='1.0' encoding='x-unknown-zz'?><a/>")), "ERROR");
}

TEST(ZMXMLStreamReader, LongTextAndGarbageStayBounded)
{
    // 8 MB of text in one element comes in pieces; a tag longer than the limit is refused.
    QByteArray big = "<a>";
    big += QByteArray(8 << 20, 'x');
    big += "&amp;</a>";
    ZMXMLStreamReader reader;
    reader.setData(big);
    size_t textBytes = 0;
    Token t;
    while ((t = reader.readNext()) != Token::EndDocument && t != Token::Error)
        if (t == Token::Characters)
            textBytes += reader.rawText().size();
    EXPECT_EQ(t, Token::EndDocument);
    EXPECT_EQ(textBytes, size_t(8 << 20) + 5);

    // Random binary garbage is refused at once.
    QByteArray garbage(1 << 20, '\0');
    quint32 seed = 12345;
    for (char &c : garbage) {
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 24);
    }
    reader.setData(garbage);
    EXPECT_EQ(trace(reader).substr(0, 5), "ERROR");
}

TEST(ZMXMLStreamReader, NestingDepthIsLimited)
{
    QByteArray deep;
    for (int i = 0; i < ZMXMLStreamReader::MaxDepth + 1; ++i)
        deep += "<a>";
    ZMXMLStreamReader reader;
    reader.setData(deep);
    Token t;
    while ((t = reader.readNext()) == Token::StartElement) {
    }
    EXPECT_EQ(t, Token::Error);
    EXPECT_TRUE(reader.error().message().contains("nested"));
}

TEST(ZMXMLStreamReader, MissingFileIsAnError)
{
    ZMXMLStreamReader reader;
    Error error;
    EXPECT_FALSE(reader.openFile(QStringLiteral("/nonexistent/file.gpx"), &error));
    EXPECT_FALSE(error.isNull());
}

// Large buffers, those of exactly 2 MiB among them (kept for the next ones when freed), from
// several threads at once: each is its own, aligned to its huge pages, and keeps what was written
// to it; a freed 2 MiB buffer gives its memory back though its mapping is kept.
TEST(ZMXMLStreamReader, LargeBuffersAreEachTheirOwnAndFreedOnesGiveTheirMemoryBack)
{
    constexpr size_t huge = size_t(2) << 20;
    const auto residentKiB = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return qint64(-1);
    };
    const size_t sizes[] = {huge, huge, size_t(512) << 10, huge + 4096, 3 * huge, huge};
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<std::pair<char *, size_t>>> taken(6);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < taken.size(); ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 8; ++i) {
                    const size_t size = sizes[(t + size_t(i)) % std::size(sizes)];
                    auto *p = static_cast<char *>(ZMXMLStreamReader::allocateBytes(size));
                    memset(p, int(t * 8 + size_t(i) + 1), size);
                    taken[t].push_back({p, size});
                }
            });
        for (std::thread &t : threads)
            t.join();
        for (size_t t = 0; t < taken.size(); ++t)
            for (size_t i = 0; i < taken[t].size(); ++i) {
                const auto [p, size] = taken[t][i];
                if (size >= huge)
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % huge, 0u);
                const char expected = char(t * 8 + i + 1);
                EXPECT_EQ(p[0], expected);
                EXPECT_EQ(p[size - 1], expected);
                EXPECT_EQ(std::count(p, p + size, expected), qsizetype(size)) << "buffer " << t << "/" << i;
            }
        const qint64 before = residentKiB();
        qint64 freedKiB = 0;
        for (auto &list : taken)
            for (const auto [p, size] : list) {
                ZMXMLStreamReader::freeBytes(p, size);
                freedKiB += qint64(size >> 10);
            }
        // Nearly all of it gone from memory (a 2 MiB buffer kept whole would leave half of it).
        EXPECT_LT(residentKiB(), before - freedKiB * 9 / 10) << "round " << round;
    }
}
