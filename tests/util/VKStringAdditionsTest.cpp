// File-name-safe text, URL escaping, UUIDs and percent encodings.
#include "util/VKStringAdditions.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <QRegularExpression>

TEST(VKStringAdditions, FileNameString)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"14/05/2024 10:30", "14-05-2024 10-30"},
        {"plain name", "plain name"},
        {"a/b:c", "a-b-c"},
        {"", ""},
        // Mended: these used to pass through and name the folder itself, its parent, or read as
        // an option when handed to a tool.
        {".", "_"},
        {"..", "__"},
        {"-rf", "_rf"},
        {"/etc", "_etc"},
        {"...", "..."},
        {"a-b", "a-b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vk_fileNameString(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(VKStringAdditions, EscapingURL)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"http://example.com/a b?q=1&r=2#top", "http://example.com/a%20b?q=1&r=2#top"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
        {"100%", "100%25"},
        {"a\"b<c>", "a%22b%3Cc%3E"},
        {"keep-_.!~*'()", "keep-_.!~*'()"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vk_stringByEscapingURL(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// A path in a link: "#" and "?" in a photo's name would end the path there.
TEST(VKStringAdditions, EscapingURLPath)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"images/a#1?.jpg", "images/a%231%3F.jpg"},
        {"images/50% off+more.jpg", "images/50%25%20off%2Bmore.jpg"},
        {"C:x/Grüße.jpg", "C%3Ax/Gr%C3%BC%C3%9Fe.jpg"},
        {"a\"b<c>\\d", "a%22b%3Cc%3E%5Cd"},
        {"keep-._~!$&'()*,;=@/", "keep-._~!$&'()*,;=@/"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const QString escaped = vk_stringByEscapingURLPath(QString::fromUtf8(c.in));
        EXPECT_EQ(escaped, QString::fromUtf8(c.out)) << c.in;
        // Read back as the path of a link, it is the same path.
        const QUrl url(QStringLiteral("http://h/") + escaped);
        EXPECT_EQ(url.path(QUrl::FullyDecoded), QStringLiteral("/") + QString::fromUtf8(c.in)) << c.in;
        EXPECT_TRUE(url.query().isEmpty() && url.fragment().isEmpty()) << c.in;
    }
}

TEST(VKStringAdditions, UnescapingURL)
{
    const struct
    {
        const char *in;
        const char *out; // nullptr: malformed
    } cases[] = {
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"Gr%C3%BC%C3%9Fe", "Grüße"},
        // Mended: an escaped plus sign used to come out as a blank as well.
        {"1%2B1", "1+1"},
        {"%2b+%2B", "+ +"},
        {"%", nullptr},
        {"%4", nullptr},
        {"%zz", nullptr},
        {"%FF", nullptr}, // not UTF-8
        {"", ""},
    };
    for (const auto &c : cases) {
        const QString result = vk_stringByUnescapingURL(QString::fromUtf8(c.in));
        if (c.out)
            EXPECT_EQ(result, QString::fromUtf8(c.out)) << c.in;
        else
            EXPECT_TRUE(result.isNull()) << c.in;
    }
    EXPECT_EQ(vk_stringByUnescapingURL(vk_stringByEscapingURL("50% of ü")), "50% of ü");
}

TEST(VKStringAdditions, UUIDs)
{
    const QString a = vk_uuid();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(a)
                    .hasMatch())
        << a.toStdString();
    EXPECT_NE(vk_uuid(), a);
}

TEST(VKStringAdditions, QuotingAndPercentEncodings)
{
    EXPECT_EQ(vk_quotedString("say \"hi\""), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(vk_stringByEscapingPath("my \"file\""), "\"my\\ \\\"file\\\"\"");
    EXPECT_EQ(vk_stringByAddingPercentEncodingForRFC3986("a b/c?d=é&ü~"), "a%20b/c?d%3Dé%26ü~");
    EXPECT_EQ(vk_stringByAddingPercentEncodingForFormData("a b*c+d", false), "a%20b*c%2Bd");
    EXPECT_EQ(vk_stringByAddingPercentEncodingForFormData("a b*c+d", true), "a+b*c%2Bd");
    EXPECT_EQ(vk_stringByAddingPercentEncodingForFormData("日本", true), "日本"); // letters of any script
}

// The one rule every writer applies to a text: control characters leave a blank between two words
// and nothing elsewhere; a text of one line treats its tabs and line breaks the same way, a text of
// several lines keeps them; valid Unicode stays, unpaired surrogates and U+FFFE/U+FFFF go.
TEST(VKStringAdditions, WrittenText)
{
    const struct
    {
        QString text, single, multiple;
    } cases[] = {
        {QStringLiteral("Sunny\vMorning\x01\x02Ride"), QStringLiteral("Sunny Morning Ride"), QStringLiteral("Sunny Morning Ride")},
        {QStringLiteral("Sunny\tMorning\r\nRide"), QStringLiteral("Sunny Morning Ride"), QStringLiteral("Sunny\tMorning\r\nRide")},
        {QStringLiteral("\x01 Title \x7f"), QStringLiteral(" Title "), QStringLiteral(" Title ")},
        {QStringLiteral("Title\n"), QStringLiteral("Title"), QStringLiteral("Title\n")},
        {QStringLiteral("a\u0085b\u009fc"), QStringLiteral("a b c"), QStringLiteral("a b c")},
        {QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a b c"), QStringLiteral("a\u2028b\u2029c")},
        {QStringLiteral("line\x07\nnext"), QStringLiteral("line next"), QStringLiteral("line\nnext")},
        {QStringLiteral("\U0001F3D4\x1b\U0001F3D4 Z\u00fcrich \u00ad\u200d"), QStringLiteral("\U0001F3D4 \U0001F3D4 Z\u00fcrich \u00ad\u200d"),
         QStringLiteral("\U0001F3D4 \U0001F3D4 Z\u00fcrich \u00ad\u200d")},
        {QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xFFFF) + QChar(0xDC00), QStringLiteral("ab"), QStringLiteral("ab")},
        {QStringLiteral("\x01\x02"), QString(), QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vk_writtenText(c.text, VKTextLines::Single), c.single) << c.text.toStdString();
        EXPECT_EQ(vk_writtenText(c.text, VKTextLines::Multiple), c.multiple) << c.text.toStdString();
    }
    EXPECT_TRUE(vk_writtenText(QString(), VKTextLines::Single).isNull());
    EXPECT_EQ(vk_writtenTexts({QStringLiteral("Sea\x1fside"), QStringLiteral("\x02"), QStringLiteral("Sun\nset")}, VKTextLines::Single),
              QStringList({QStringLiteral("Sea side"), QStringLiteral("Sun set")}));
}
