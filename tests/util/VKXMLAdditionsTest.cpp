// XML loading with the tidy retry, and the document tree.
#include "util/VKXMLAdditions.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The raw string starts directly with the XML declaration, because XML allows nothing, not even a
// line break, in front of it. The CDATA text holds markup characters on purpose: as ordinary text
// its angle brackets would open an element and its ampersand would be malformed.
const char kTemplate[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="x">
  <metadata>
    <desc><![CDATA[a <b> & c]]></desc>
  </metadata>
  <!-- waypoints follow -->
</gpx>
)";

} // namespace

// Takes one document through load, edit, write and reload. Pointers are checked with ASSERT
// because the following lines dereference them; an EXPECT would go on and crash on null.
TEST(VKXMLAdditions, WellFormedDocumentKeepsCDATAAndNamespaces)
{
    Error error;
    auto document = vk_documentFromData(kTemplate, &error);
    ASSERT_TRUE(document) << error.description().toStdString();
    auto root = document->rootElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name(), "gpx");
    EXPECT_EQ(root->attribute("xmlns"), "http://www.topografix.com/GPX/1/1");
    auto metadata = root->firstChildElement("metadata");
    ASSERT_TRUE(metadata);
    auto desc = metadata->firstChildElement("desc");
    ASSERT_TRUE(desc);
    // The section fills desc without white space around it, so exactly one child is expected. The
    // kind check then shows that it stayed a CDATA node and was not flattened into plain text.
    ASSERT_EQ(desc->children().size(), 1);
    EXPECT_EQ(desc->children().first()->kind(), VKXMLNode::Kind::CData);
    EXPECT_EQ(desc->stringValue(), "a <b> & c");

    // Edit and write: attribute order kept, new children appended, the output reads back.
    root->setAttribute("creator", "Zemlograf 7.0");
    auto wpt = root->addElement("wpt");
    wpt->setAttribute("lat", "48.1");
    wpt->setAttribute("lon", "11.5");
    // The text goes in unescaped. Escaping is the writer's job, and the reload at the end shows
    // that it was neither left out nor done twice.
    wpt->addElement("name", "Café & <Bar>");
    const QByteArray out = document->toByteArray();
    // Comparing the whole start tag as one string pins the attribute order and shows that setting
    // creator again replaced the value in place instead of adding a second attribute at the end.
    EXPECT_TRUE(out.contains("<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"Zemlograf 7.0\">"));
    EXPECT_TRUE(out.contains("<![CDATA[a <b> & c]]>"));
    EXPECT_TRUE(out.contains("<!-- waypoints follow -->"));
    auto again = VKXMLDocument::parse(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->rootElement()->firstChildElement("wpt")->firstChildElement("name")->stringValue(),
              "Café & <Bar>");
}

TEST(VKXMLAdditions, MalformedDocumentsAreTidied)
{
    // Each row is input that breaks XML's rules, with what must be left after repair. Some results
    // are easy to misjudge: the undefined entity stays as its literal characters instead of
    // becoming a no-break space, the control character turns into a blank, and text and elements
    // after the root's end are dropped.
    const struct
    {
        const char *what;
        const char *xml;
        const char *rootName;
        const char *text; // the root's string value after repair
    } cases[] = {
        {"bare ampersand", "<a>fish & chips</a>", "a", "fish & chips"},
        {"unclosed elements", "<a><b>text", "a", "text"},
        {"mismatched end tag", "<a><b>x</a>", "a", "x"},
        {"stray end tag", "<a>x</c></a>", "a", "x"},
        {"unquoted and bare attributes", "<a href=foo checked>x</a>", "a", "x"},
        {"undefined entity", "<a>&nbsp;x</a>", "a", "&nbsp;x"},
        {"control character", "<a>x\x01y</a>", "a", "x y"},
        {"bare less-than", "<a>1 < 2</a>", "a", "1 < 2"},
        {"Latin-1 bytes", "<a>Gr\xfc\xdf</a>", "a", "Grüß"},
        {"junk after the root", "<a>x</a>trailing<b/>", "a", "x"},
    };
    for (const auto &c : cases) {
        // All rows share the same checks, so the label is what tells a failing row apart. A row
        // that does not load ends the whole test, because ASSERT returns from the function.
        SCOPED_TRACE(c.what);
        Error error;
        auto document = vk_documentFromData(c.xml, &error);
        // Prints the tidied text as well, which shows whether the repair or the parsing after it
        // went wrong.
        ASSERT_TRUE(document) << error.description().toStdString() << "\n" << vk_tidyXML(c.xml).toStdString();
        EXPECT_EQ(document->rootElement()->name(), c.rootName);
        EXPECT_EQ(document->rootElement()->stringValue(), QString::fromUtf8(c.text));
    }
    // The table compares only the root's name and text, so the repaired attributes are checked
    // here: the unquoted value is kept, and an attribute without a value gets its own name as
    // value.
    auto document = vk_documentFromData("<a href=foo checked>x</a>");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->rootElement()->attribute("href"), "foo");
    EXPECT_EQ(document->rootElement()->attribute("checked"), "checked");
}

TEST(VKXMLAdditions, HopelessInputFailsWithAnError)
{
    // None of these inputs contains an element that could become the root, so there is nothing for
    // a repair to build on.
    for (const char *xml : {"", "just text", "<", "<!-- only a comment -->"}) {
        SCOPED_TRACE(xml);
        // Declared inside the loop so that an error left by the previous input cannot satisfy the
        // check below.
        Error error;
        EXPECT_FALSE(vk_documentFromData(xml, &error));
        EXPECT_FALSE(error.isNull());
    }
}

TEST(VKXMLAdditions, FromFileAndString)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("template.gpx");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kTemplate);
    // Closing flushes QFile's buffer; the loader opens the path on its own and would otherwise
    // find a file that is still empty.
    file.close();
    Error error;
    auto document = vk_documentFromFile(path, &error);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->rootElement()->name(), "gpx");

    EXPECT_FALSE(vk_documentFromFile(dir.filePath("missing.gpx"), &error));
    EXPECT_EQ(error.code(), 260);

    // Text: white space around it is trimmed (an XML declaration must come first).
    auto fromText = vk_documentFromString("\n  <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>ü</a>\n");
    // The declaration names ISO-8859-1, but the input is text, so that name must not be applied to
    // it. Reading the two UTF-8 bytes of the letter as Latin-1 would give two characters instead
    // of one.
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->rootElement()->stringValue(), "ü");

    ASSERT_TRUE(document->writeToFile(dir.filePath("out.gpx"), &error));
    EXPECT_TRUE(vk_documentFromFile(dir.filePath("out.gpx")));
}

TEST(VKXMLAdditions, ExternalEntitiesAreNeverLoaded)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    // The content must be on disk before parsing. With an empty file the check below would pass
    // even if the entity had been loaded.
    secret.close();
    const QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e SYSTEM \"file://"
                           + QFile::encodeName(secret.fileName()) + "\">]><a>&e;</a>";
    auto document = vk_documentFromData(xml);
    // Two outcomes are accepted: the document is refused, or it loads without the file's text in
    // it. Expanding the entity would put that text into the root element.
    if (document) {
        EXPECT_FALSE(document->toByteArray().contains("SECRET"));
    }
}

TEST(VKXMLAdditions, PrefixedNamesAndDeclarationsRoundTrip)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!DOCTYPE gpx>
<?xml-stylesheet href="s.xsl"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v2">
  <trkpt lat="1" lon="2"><extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>120</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></trkpt>
</gpx>)";
    auto document = VKXMLDocument::parse(xml);
    ASSERT_TRUE(document);
    // Namespace declarations count as ordinary attributes, both the default one and the prefixed
    // one.
    EXPECT_EQ(document->rootElement()->attributes().size(), 2);
    const QByteArray out = document->toByteArray(false);
    // The declaration, the document type and the processing instruction stand outside the root
    // element, so they survive only if the document keeps them beside its root.
    EXPECT_TRUE(out.contains("standalone=\"yes\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("<!DOCTYPE gpx>")) << out.toStdString();
    EXPECT_TRUE(out.contains("<?xml-stylesheet href=\"s.xsl\"?>")) << out.toStdString();
    EXPECT_TRUE(out.contains("xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("<gpxtpx:hr>120</gpxtpx:hr>")) << out.toStdString();
    auto again = VKXMLDocument::parse(out);
    ASSERT_TRUE(again);
    // Output must be stable after one round: parsing and writing it again gives the same bytes,
    // though the first output need not match the input byte for byte.
    EXPECT_EQ(again->toByteArray(false), out);
}

// Before: a control character from a file name or a photo's text in a text, attribute value, CDATA
// section or comment failed the whole write. Characters XML does not allow are left out (a control
// character between two words leaves a blank, so that "Title\vend" does not become "Titleend");
// everything else, markup characters and characters beyond the Basic Multilingual Plane included,
// comes back as it was.
TEST(VKXMLAdditions, WrittenDocumentsLeaveOutCharactersXMLDoesNotAllow)
{
    // The literal is split after each hex escape because an escape swallows every hex digit that
    // follows; b, c and d would otherwise become part of the number. The lone surrogate is added
    // as a QChar, since a literal cannot hold one, and the letter after it keeps it unpaired.
    const QString bad = QStringLiteral("a\x01" "b\x0b" "c\x1f" "d") + QChar(0xFFFE) + QChar(0xD800) + QStringLiteral("e & <f> \"g\" \U0001F600\t");
    // The three control characters become blanks, while U+FFFE and the surrogate vanish without
    // one, which is why d and e end up adjacent. The final tab is allowed in XML and stays.
    const QString good = QStringLiteral("a b c de & <f> \"g\" \U0001F600\t");
    // The rows fix when a blank is inserted: one for a whole run of control characters, none
    // beside existing white space, and none at either end of the text.
    const struct {
        QString written, kept;
    } cases[] = {
        {QStringLiteral("Title\x0b" "end"), QStringLiteral("Title end")},
        {QStringLiteral("Title\x01\x02" "end"), QStringLiteral("Title end")},
        {QStringLiteral("Title \x0b" "end"), QStringLiteral("Title end")},
        {QStringLiteral("Title\x0b\n" "end"), QStringLiteral("Title\nend")},
        {QStringLiteral("\x1f" "Title\x1f"), QStringLiteral("Title")},
        {QStringLiteral("[1]\x0c" "50% & {x}"), QStringLiteral("[1] 50% & {x}")},
        {QStringLiteral("\U0001F600\x07\U0001F600"), QStringLiteral("\U0001F600 \U0001F600")},
        {QStringLiteral("ab") + QChar(0xFFFE) + QStringLiteral("cd"), QStringLiteral("abcd")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vk_xmlSafeText(c.written), c.kept) << c.written.toStdString();
    VKXMLDocument document;
    VKXMLNodePtr root = VKXMLNode::element(QStringLiteral("gpx"));
    root->setAttribute(QStringLiteral("creator"), bad);
    root->addElement(QStringLiteral("name"), bad);
    // The CDATA section and the comment are not compared afterwards; they are here because a
    // forbidden character in either would make the write or the reload fail.
    root->appendChild(VKXMLNode::cdata(bad));
    root->appendChild(VKXMLNode::comment(QStringLiteral("x\x02y")));
    document.setRootElement(root);
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        // Before: the writer stopped at the first such character and the write counted as failed.
        EXPECT_TRUE(document.writeToDevice(&buffer, pretty));
        Error error;
        auto again = VKXMLDocument::parse(bytes, &error);
        ASSERT_TRUE(again) << error.description().toStdString() << "\n" << bytes.toStdString();
        // A conforming reader turns a literal tab in an attribute value into a blank, so the tab
        // at the end comes back only if it was written as a character reference.
        EXPECT_EQ(again->rootElement()->attribute(QStringLiteral("creator")), good);
        EXPECT_EQ(again->rootElement()->firstChildElement(QStringLiteral("name"))->stringValue(), good);
    }
    // Text written by hand takes the same rule, with the markup characters as references.
    EXPECT_EQ(vk_xmlEscapedText(bad), QStringLiteral("a b c de &amp; &lt;f&gt; &quot;g&quot; \U0001F600\t"));
}
