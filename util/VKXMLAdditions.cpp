/*
 * Loads XML documents from bytes, files or strings, repairs markup that does not parse, and
 * escapes text for XML. The loaders first parse the input as it is; only when that fails do they
 * run it through vk_tidyXML and parse the result. Tidy does the repair in one forward pass: it
 * reads at a shared position, writes to an output string and keeps a stack of open elements, from
 * which it supplies missing end tags. It keeps one root element and drops text outside it.
 */
#include "util/VKXMLAdditions.h"

#include "util/VKDataAdditions.h"
#include "util/VKStringAdditions.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <utility>

namespace {

// Looser than XML's own rule: every UTF-16 unit from 0x80 up counts, so both halves of a surrogate
// pair stay inside a name.
bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':') || c.unicode() >= 0x80;
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isAllowedInXML(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
           || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Text of the input: UTF-8 when it decodes as such, else Latin-1, without characters that XML
// does not allow.
QString decodeForTidy(const QByteArray &bytes)
{
    QString text = vk_stringValueWithEncoding(bytes);
    if (text.isNull())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return vk_xmlSafeText(text);
}

// Length of a well-formed character or predefined entity reference at `i` ("&amp;", "&#38;",
// "&#x26;"), or 0.
qsizetype entityLength(const QString &s, qsizetype i)
{
    static const char *const names[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char *name : names) {
        if (QStringView(s).mid(i).startsWith(QLatin1String(name)))
            return qsizetype(qstrlen(name));
    }
    // "&#x26;" at 0: the digits start at 3, j stops on the semicolon at 5, and 6 is returned.
    // "&#0;" gives 0 because XML does not allow that character, and so does "&nbsp;", which is
    // neither numeric nor in the list.
    if (i + 2 < s.size() && s.at(i + 1) == QLatin1Char('#')) {
        const bool hex = s.at(i + 2) == QLatin1Char('x');
        qsizetype j = i + (hex ? 3 : 2);
        const qsizetype start = j;
        // Eight digits at most, so the value fits 32 bits in either base. Characters outside ASCII
        // are replaced by 'g', which is no hex digit and ends the run.
        while (j < s.size() && j - start < 8
               && (hex ? isxdigit(s.at(j).unicode() < 128 ? s.at(j).toLatin1() : 'g') : s.at(j).isDigit()))
            ++j;
        if (j > start && j < s.size() && s.at(j) == QLatin1Char(';')) {
            bool ok = false;
            const uint code = s.mid(start, j - start).toUInt(&ok, hex ? 16 : 10);
            if (ok && isAllowedInXML(code))
                return j - i + 1;
        }
    }
    return 0;
}

// `text` escaped for use inside a double-quoted attribute value or as character data.
QString escapeLoose(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            const qsizetype length = entityLength(text, i);
            // References that are already valid are copied whole, so they are not escaped twice:
            // "a &amp; b & c" becomes "a &amp; b &amp; c". The loop's own ++i accounts for the
            // last character.
            if (length > 0) {
                out += text.mid(i, length);
                i += length - 1;
            } else {
                out += QLatin1String("&amp;");
            }
        } else if (c == QLatin1Char('<')) {
            out += QLatin1String("&lt;");
        } else if (attribute && c == QLatin1Char('"')) {
            out += QLatin1String("&quot;");
        } else {
            out += c;
        }
    }
    return out;
}

// One object serves one run, since the position and the root flag are not reset. m_stack holds the
// names of the open elements, innermost last; m_rootClosed is set once the root has been closed.
class Tidy
{
public:
    explicit Tidy(QString input) : m_in(std::move(input)) {}

    QString run()
    {
        // The encoding named here must match the toUtf8() in vk_tidyXML. The input's own
        // declaration is dropped in markup().
        m_out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        const qsizetype n = m_in.size();
        // Each branch has to move m_i forward, or the loop would not end.
        while (m_i < n) {
            const QChar c = m_in.at(m_i);
            if (c == QLatin1Char('<'))
                markup();
            else if (c == QLatin1Char('&'))
                ampersand();
            else {
                text(QString(c));
                ++m_i;
            }
        }
        // Elements still open at the end of the input are closed from the inside out.
        while (!m_stack.isEmpty())
            closeTop();
        return m_out;
    }

private:
    bool at(const char *literal, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return QStringView(m_in).mid(m_i).startsWith(QLatin1String(literal), cs);
    }

    // Index of `literal` from `from`, or the input's end.
    qsizetype find(const char *literal, qsizetype from) const
    {
        const qsizetype at = m_in.indexOf(QLatin1String(literal), from);
        // Returning the end instead of -1 lets an unterminated construct run to the end of the
        // input; callers cap the new position with std::min.
        return at < 0 ? m_in.size() : at;
    }

    bool insideRoot() const { return !m_stack.isEmpty(); }

    void text(const QString &escaped)
    {
        // XML allows no character data outside the root element, so it is dropped there.
        if (insideRoot())
            m_out += escaped;
    }

    void ampersand()
    {
        const qsizetype length = entityLength(m_in, m_i);
        if (length > 0) {
            text(m_in.mid(m_i, length));
            m_i += length;
        } else {
            text(QStringLiteral("&amp;"));
            ++m_i;
        }
    }

    void closeTop()
    {
        m_out += QLatin1String("</") + m_stack.takeLast() + QLatin1Char('>');
        if (m_stack.isEmpty())
            m_rootClosed = true;
    }

    void markup()
    {
        // Comments and CDATA sections also begin with "<!", so both are tested before the general
        // case.
        if (at("<!--")) {
            const qsizetype end = find("-->", m_i + 4);
            QString body = m_in.mid(m_i + 4, end - m_i - 4);
            // XML forbids "--" inside a comment. One replacement may leave a pair behind, hence
            // the loop: "---" becomes "- --", then "- - -".
            while (body.contains(QLatin1String("--")))
                body.replace(QLatin1String("--"), QLatin1String("- -"));
            // A hyphen at the end would run into the closing "-->".
            if (body.endsWith(QLatin1Char('-')))
                body += QLatin1Char(' ');
            m_out += QLatin1String("<!--") + body + QLatin1String("-->");
            m_i = std::min(end + 3, m_in.size());
        } else if (at("<![CDATA[")) {
            const qsizetype end = find("]]>", m_i + 9);
            if (insideRoot())
                m_out += QLatin1String("<![CDATA[") + m_in.mid(m_i + 9, end - m_i - 9) + QLatin1String("]]>");
            m_i = std::min(end + 3, m_in.size());
        } else if (at("<!")) {
            skipDeclaration(); // document types and other declarations are dropped
        } else if (at("<?")) {
            const qsizetype end = find("?>", m_i + 2);
            const QString body = m_in.mid(m_i + 2, end - m_i - 2);
            const QString target = body.section(QLatin1Char(' '), 0, 0).trimmed();
            // An "xml" target is the declaration, which run() has already written and which may
            // occur only once. Other instructions are kept, outside the root too, provided their
            // target is a usable name.
            if (!target.isEmpty() && isNameStart(target.at(0)) && target.compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0
                && std::all_of(target.begin(), target.end(), isNameChar))
                m_out += QLatin1String("<?") + body + QLatin1String("?>");
            m_i = std::min(end + 2, m_in.size());
        } else if (at("</")) {
            endTag();
        } else if (m_i + 1 < m_in.size() && isNameStart(m_in.at(m_i + 1))) {
            startTag();
        } else {
            // A '<' that starts no markup is text: inside the root, "a < b" becomes "a &lt; b".
            text(QStringLiteral("&lt;"));
            ++m_i;
        }
    }

    void skipDeclaration()
    {
        // A document type may hold declarations in brackets, as in <!DOCTYPE a [<!ENTITY b "c">]>.
        // The '>' at depth 1 must not end it; the one after ']' does.
        int depth = 0;
        for (m_i += 2; m_i < m_in.size(); ++m_i) {
            const QChar c = m_in.at(m_i);
            if (c == QLatin1Char('['))
                ++depth;
            else if (c == QLatin1Char(']'))
                --depth;
            else if (c == QLatin1Char('>') && depth <= 0) {
                ++m_i;
                return;
            }
        }
    }

    QString readName()
    {
        const qsizetype start = m_i;
        while (m_i < m_in.size() && isNameChar(m_in.at(m_i)))
            ++m_i;
        return m_in.mid(start, m_i - start);
    }

    void skipSpace()
    {
        while (m_i < m_in.size() && m_in.at(m_i).isSpace())
            ++m_i;
    }

    void endTag()
    {
        m_i += 2;
        const QString name = readName();
        const qsizetype end = find(">", m_i);
        m_i = std::min(end + 1, m_in.size());
        // Names are compared with case, so "</A>" does not close "a".
        if (name.isEmpty() || !m_stack.contains(name))
            return; // closes nothing that is open
        // Elements opened later are closed first, which restores the nesting: "<b><i></b></i>"
        // becomes "<b><i></i></b>", and the late "</i>" is then ignored.
        while (m_stack.last() != name)
            closeTop();
        closeTop();
    }

    void startTag()
    {
        ++m_i;
        const QString name = readName();
        QList<std::pair<QString, QString>> attributes;
        bool selfClosing = false;
        while (m_i < m_in.size()) {
            skipSpace();
            if (m_i >= m_in.size())
                break;
            const QChar c = m_in.at(m_i);
            if (c == QLatin1Char('>')) {
                ++m_i;
                break;
            }
            if (c == QLatin1Char('/')) {
                ++m_i;
                if (m_i < m_in.size() && m_in.at(m_i) == QLatin1Char('>')) {
                    ++m_i;
                    selfClosing = true;
                    break;
                }
                continue;
            }
            // The '<' is left unread so that run() handles it as new markup: "<a <b>" gives
            // "<a><b>" before the end tags.
            if (c == QLatin1Char('<'))
                break; // the tag was never finished
            if (!isNameStart(c)) {
                ++m_i; // stray character
                continue;
            }
            const QString attributeName = readName();
            skipSpace();
            // An attribute without a value gets its own name as value: "checked" becomes
            // checked="checked".
            QString value = attributeName;
            if (m_i < m_in.size() && m_in.at(m_i) == QLatin1Char('=')) {
                ++m_i;
                skipSpace();
                value = readValue();
            }
            // XML forbids repeated attributes, so the first one wins.
            if (!std::any_of(attributes.begin(), attributes.end(),
                             [&attributeName](const auto &a) { return a.first == attributeName; }))
                attributes.append({attributeName, value});
        }
        // The tag has been read but is neither written nor put on the stack, so its text, children
        // and end tag are dropped as well: "<a/><b>x</b>" keeps only "<a/>".
        if (m_rootClosed && m_stack.isEmpty())
            return; // a second top-level element cannot be kept
        m_out += QLatin1Char('<') + name;
        // Values are always written in double quotes, whatever the input used, so a double quote
        // inside a single-quoted value has to be escaped.
        for (const auto &attribute : attributes)
            m_out += QLatin1Char(' ') + attribute.first + QLatin1String("=\"") + escapeLoose(attribute.second, true) + QLatin1Char('"');
        if (selfClosing) {
            m_out += QLatin1String("/>");
            if (m_stack.isEmpty())
                m_rootClosed = true;
        } else {
            m_out += QLatin1Char('>');
            m_stack.append(name);
        }
    }

    QString readValue()
    {
        if (m_i >= m_in.size())
            return {};
        const QChar quote = m_in.at(m_i);
        const qsizetype start = quote == QLatin1Char('"') || quote == QLatin1Char('\'') ? m_i + 1 : m_i;
        qsizetype end = start;
        if (start != m_i) {
            // A '>' before the closing quote belongs to the value.
            end = m_in.indexOf(quote, start);
            const qsizetype tagEnd = m_in.indexOf(QLatin1Char('>'), start);
            if (end < 0) // unterminated: up to the end of the tag
                end = tagEnd < 0 ? m_in.size() : tagEnd;
            // Steps over a closing quote, but stays on a '>' so that startTag sees the end of the
            // tag.
            m_i = end < m_in.size() && m_in.at(end) == quote ? end + 1 : end;
        } else {
            // A slash ends an unquoted value only right before '>': "href=a/b" keeps it, while
            // "href=x/>" gives "x" and a self-closing tag.
            while (end < m_in.size() && !m_in.at(end).isSpace() && m_in.at(end) != QLatin1Char('>')
                   && !(m_in.at(end) == QLatin1Char('/') && end + 1 < m_in.size() && m_in.at(end + 1) == QLatin1Char('>')))
                ++end;
            m_i = end;
        }
        return m_in.mid(start, end - start);
    }

    QString m_in;
    QString m_out;
    qsizetype m_i = 0;
    QStringList m_stack;
    bool m_rootClosed = false;
};

} // namespace

QString vk_xmlSafeText(QStringView text)
{
    return vk_writtenText(text, VKTextLines::Multiple);
}

QString vk_xmlEscapedText(QStringView text)
{
    const QString safe = vk_xmlSafeText(text);
    QString escaped;
    escaped.reserve(safe.size() + safe.size() / 8);
    // Unlike escapeLoose, this treats the input as plain text, so an existing "&amp;" becomes
    // "&amp;amp;". With both kinds of quote escaped, the result fits character data and any quoted
    // attribute value.
    for (const QChar c : safe) {
        switch (c.unicode()) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&apos;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

QByteArray vk_tidyXML(const QByteArray &bytes)
{
    // Input of nothing but plain text yields the declaration alone, without a root element.
    return Tidy(decodeForTidy(bytes)).run().toUtf8();
}

std::shared_ptr<VKXMLDocument> vk_documentFromData(const QByteArray &bytes, Error *error)
{
    // Parsing the untouched bytes first keeps well-formed documents free of the changes tidying
    // makes, such as the loss of the document type. This attempt's error is not reported; the
    // caller gets the one from the repaired text.
    if (auto document = VKXMLDocument::parse(bytes))
        return document;
    return VKXMLDocument::parse(vk_tidyXML(bytes), error);
}

std::shared_ptr<VKXMLDocument> vk_documentFromFile(const QString &path, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Code 260 means that there is no file at the path; other failures to open, and failed
        // reads below, give 256.
        const bool missing = !file.exists();
        Error e(QStringLiteral("NSCocoaErrorDomain"), missing ? 260 : 256,
                QCoreApplication::translate("VKXMLAdditions", "The file “%1” couldn’t be opened: %2")
                    .arg(path, file.errorString()));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // Without this check a partly read file could pass for a whole one, since tidying closes the
    // elements left open where the data breaks off.
    if (file.error() != QFileDevice::NoError) {
        Error e(QStringLiteral("NSCocoaErrorDomain"), 256,
                QCoreApplication::translate("VKXMLAdditions", "The file “%1” couldn’t be read: %2")
                    .arg(path, file.errorString()));
        e.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, e);
        return nullptr;
    }
    // Collected locally so that the path can be added before the error reaches the caller.
    Error parseError;
    auto document = vk_documentFromData(bytes, &parseError);
    if (!document) {
        parseError.setUserInfoValue(Error::FilePathKey, path);
        Error::set(error, parseError);
    }
    return document;
}

std::shared_ptr<VKXMLDocument> vk_documentFromString(const QString &text, Error *error)
{
    // An XML declaration must stand at the very start, so leading blanks or line breaks would make
    // good XML fail the first parse.
    const QString trimmed = text.trimmed();
    if (auto document = VKXMLDocument::parse(trimmed))
        return document;
    return VKXMLDocument::parse(vk_tidyXML(trimmed.toUtf8()), error);
}
