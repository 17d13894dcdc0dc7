/*
 * Makes text fit for the places it is written to: file names, URLs, form data, quoted arguments
 * and metadata fields. The percent encoders share one loop that goes through the code points and
 * differ only in the test for what may stay; whatever fails it is written as its UTF-8 bytes in
 * hexadecimal. Unescaping works the other way round, collecting bytes first and decoding them as a
 * whole. The cleaning of written text is a single pass that remembers whether control characters
 * were dropped since the last character kept.
 */
#include "util/VKStringAdditions.h"

#include "util/VKDataAdditions.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QStringView>
#include <QUuid>

#include <utility>

namespace {

// Marks count as part of a word, so a letter followed by a combining accent is kept whole.
bool isAlphanumeric(char32_t ucs)
{
    const QChar::Category category = QChar::category(ucs);
    return QChar::isLetterOrNumber(ucs) || category == QChar::Mark_NonSpacing
           || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

void appendEscaped(QString &out, char32_t ucs)
{
    static const char hex[] = "0123456789ABCDEF";
    // One code point may give several escapes: U+00E9 is C3 A9 in UTF-8 and becomes "%C3%A9".
    const QByteArray utf8 = QString::fromUcs4(&ucs, 1).toUtf8();
    for (const char c : utf8) {
        out += QLatin1Char('%');
        out += QLatin1Char(hex[(uchar(c) >> 4) & 0xf]);
        out += QLatin1Char(hex[uchar(c) & 0xf]);
    }
}

// Percent-encodes every code point for which `keep` answers false.
template<typename Keep>
QString percentEncode(const QString &text, Keep keep)
{
    QString out;
    out.reserve(text.size());
    // Whole code points, not UTF-16 units: half of a surrogate pair has no UTF-8 form of its own.
    for (const char32_t ucs : QStringView(text).toUcs4()) {
        if (keep(ucs))
            out.append(QString::fromUcs4(&ucs, 1));
        else
            appendEscaped(out, ucs);
    }
    return out;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString vk_fileNameString(const QString &text)
{
    QString name = text;
    // Separators are replaced before the leading "-" is tested, so "/x" becomes "-x" and then
    // "_x".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (name == QLatin1String("."))
        return QStringLiteral("_");
    if (name == QLatin1String(".."))
        return QStringLiteral("__");
    if (name.startsWith(QLatin1Char('-')))
        name[0] = QLatin1Char('_');
    return name;
}

QString vk_stringByEscapingURL(const QString &text)
{
    return percentEncode(text, [](char32_t c) {
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return true;
        // The range test has to come before the narrowing to char: U+0123 would be cut to 0x23 and
        // pass for "#".
        return c < 0x80 && QByteArrayView(";/?:@&=+$,#-_.!~*'()").contains(char(c));
    });
}

QString vk_stringByEscapingURLPath(const QString &text)
{
    return percentEncode(text, [](char32_t c) {
        if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return true;
        return c < 0x80 && QByteArrayView("-._~/!$&'()*,;=@").contains(char(c));
    });
}

QString vk_stringByUnescapingURL(const QString &text)
{
    // "+" is a blank only where it stands literally; an escaped "%2B" stays a plus sign.
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // Two digits must follow: in "a%41" the "%" is at 1 and 1 + 2 is still below the size
            // 4, while "a%4" is refused.
            if (i + 2 >= utf8.size())
                return {};
            const int hi = hexValue(QLatin1Char(utf8.at(i + 1)));
            const int lo = hexValue(QLatin1Char(utf8.at(i + 2)));
            if (hi < 0 || lo < 0)
                return {};
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign. It goes straight to the output and is not
            // looked at again, so it cannot turn into a blank.
            bytes += char(hi * 16 + lo);
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Decoded only now, because one character may be spread over several escapes, as in "%C3%A9".
    return vk_stringValueWithEncoding(bytes);
}

QString vk_uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString vk_quotedString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString vk_stringByEscapingPath(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char(' '), QLatin1String("\\ "));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString vk_stringByAddingPercentEncodingForRFC3986(const QString &text)
{
    return percentEncode(text, [](char32_t c) {
        return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
    });
}

QString vk_stringByAddingPercentEncodingForFormData(const QString &text, bool plusForSpace)
{
    QString encoded = percentEncode(text, [plusForSpace](char32_t c) {
        return isAlphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_'
               || (plusForSpace && c == ' ');
    });
    // A plus sign in the text was already escaped above, so each "+" written here stands for a
    // blank: "a+b c" gives "a%2Bb+c".
    if (plusForSpace)
        encoded.replace(QLatin1Char(' '), QLatin1Char('+'));
    return encoded;
}

QString vk_writtenText(QStringView text, VKTextLines lines)
{
    if (text.isEmpty())
        return text.toString(); // null stays null
    const bool multiple = lines == VKTextLines::Multiple;
    auto isLineBreak = [](char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; };
    auto isKeptBlank = [&](QChar c) { return c.isSpace() && (multiple || (c != QLatin1Char('\t') && !isLineBreak(c.unicode()))); };
    QString clean;
    clean.reserve(text.size());
    // Set when a control character is dropped, and used up by the next character kept. In "a\v\vb"
    // both drops set it, and "b" then adds a single blank, giving "a b". At the end of the text it
    // is simply left, so no blank trails.
    bool separated = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (!pair && (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF))
            continue;
        const bool kept = multiple && (u == u'\t' || isLineBreak(u));
        // U+2028 and U+2029 are separators, not control characters, by category; the line break
        // test catches them for a text of one line.
        if (!kept && (c.category() == QChar::Other_Control || isLineBreak(u))) {
            separated = true;
            continue;
        }
        // A run of control characters between two words leaves one blank.
        if (std::exchange(separated, false) && !clean.isEmpty() && !isKeptBlank(clean.back()) && !isKeptBlank(c))
            clean.append(QLatin1Char(' '));
        clean.append(c);
        // Taking the low half here moves the loop past it; otherwise it would be met alone and
        // dropped as unpaired.
        if (pair)
            clean.append(text.at(++i));
    }
    return clean;
}

QStringList vk_writtenTexts(const QStringList &texts, VKTextLines lines)
{
    QStringList written;
    written.reserve(texts.size());
    // Emptiness is judged after the cleaning, so a keyword made of control characters alone is
    // dropped as well.
    for (const QString &text : texts)
        if (QString clean = vk_writtenText(text, lines); !clean.isEmpty())
            written.append(std::move(clean));
    return written;
}
