/*
 * Pull parser for XML: each readNext() hands out one start tag, end tag, text run or CDATA
 * section, its name and text as views that last until the next call. fill() reads blocks,
 * decideEncoding() picks the encoding from the first, appendConverted() turns them into UTF-8 and
 * validate() moves m_end over what may be scanned. The scan methods move m_pos only past complete
 * markup and otherwise ask for more input, after which they start over. The first error stops the
 * reader until it is reset. Buffer allocation and methods for reading a document in pieces on
 * several threads follow.
 */
#include "tracks/ZMXMLStreamReader.h"

#include "platform/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Name characters: ASCII letters, digits, '_', ':', '-', '.', and every byte of a multi-byte
// UTF-8 sequence (non-ASCII names are taken as they are).
struct NameTable {
    bool start[256] = {};
    bool inner[256] = {};
    constexpr NameTable()
    {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            // Bytes from 0x80 up count as name characters, so a UTF-8 name passes byte by byte
            // without being decoded; validate() has already checked the sequences.
            start[c] = letter || c == '_' || c == ':' || c >= 0x80;
            inner[c] = start[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
constexpr NameTable kNames;

// Number of line feeds in [p, end).
qint64 countLines(const char *p, const char *end)
{
    qint64 n = 0;
#if defined(__SSE2__)
    const __m128i lines = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        n += __builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lines))));
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ULL, lf = 0x0a * ones, low7 = 0x7f * ones;
    for (; end - p >= 8; p += 8) { // no offset added to a null pointer (empty input)
        uint64_t w;
        memcpy(&w, p, 8);
        w ^= lf; // line feeds become zero bytes
        // Per byte, adding 0x7f to the low seven bits sets the top bit unless they are all zero. A
        // line feed, now 0x00, gives 0x7f, whose complement is 0x80; 0x01 gives 0x80 and ends as
        // 0. The largest sum is 0xfe, so nothing carries into the next byte.
        const uint64_t zeros = ~(((w & low7) + low7) | w | low7); // 0x80 in each line-feed byte
        n += qint64(((zeros >> 7) * ones) >> 56);
    }
    for (; p < end; ++p)
        n += *p == '\n';
    return n;
}

// Equality of two short names without a library call.
inline bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

inline bool isXmlChar(uint32_t c)
{
    // Leaves out the control characters below 0x20 except tab, line feed and carriage return, the
    // surrogates, and 0xFFFE and 0xFFFF. It serves raw text and numeric references alike, so a
    // reference to 0 is refused just as a zero byte is.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string &out, uint32_t c)
{
    // The lead byte tells the length and each following byte carries six bits. 0x20AC takes the
    // third branch: 0xE2 from the top four bits, then 0x82 and 0xAC.
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Reads the reference that starts at `p` (on '&'); `end` bounds the text. Returns the position after
// its ';' and the character(s) it stands for, or nullptr when it is no valid reference.
const char *readReference(const char *p, const char *end, uint32_t *code, std::string_view *name)
{
    // The search for the semicolon stops after 64 bytes, so a stray ampersand does not cost a walk
    // through the whole text. scanText() looks back by about the same distance when it cuts a long
    // run.
    const char *semi = static_cast<const char *>(memchr(p, ';', size_t(std::min<ptrdiff_t>(end - p, 64))));
    *name = {};
    if (!semi)
        return nullptr;
    std::string_view body(p + 1, size_t(semi - p - 1));
    *name = body;
    if (body.empty())
        return nullptr;
    if (body[0] == '#') {
        uint32_t value = 0;
        size_t i = 1;
        const bool hex = body.size() > 1 && body[1] == 'x';
        if (hex)
            ++i;
        if (i >= body.size())
            return nullptr;
        for (; i < body.size(); ++i) {
            const char c = body[i];
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = uint32_t(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                digit = uint32_t(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                digit = uint32_t(c - 'A' + 10);
            else
                return nullptr;
            // The limit is checked after each digit, so value is at most 0x10FFFF before it is
            // multiplied and cannot overflow 32 bits however many digits follow. Hex 41 gives 4
            // and then 4 * 16 + 1 = 65.
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x10FFFF)
                return nullptr;
        }
        if (!isXmlChar(value))
            return nullptr;
        *code = value;
        return semi + 1;
    }
    if (body == "lt")
        *code = '<';
    else if (body == "gt")
        *code = '>';
    else if (body == "amp")
        *code = '&';
    else if (body == "apos")
        *code = '\'';
    else if (body == "quot")
        *code = '"';
    else
        return nullptr;
    return semi + 1;
}

// windows-1252's characters for 0x80..0x9F (undefined positions keep their C1 value).
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

struct ZMXMLStreamReader::Converter {
    std::optional<QStringDecoder> decoder;
};

ZMXMLStreamReader::ZMXMLStreamReader() = default;
ZMXMLStreamReader::~ZMXMLStreamReader() = default;

// Brings the reader back to the state before any input, for openFile(), setData(), setFragment()
// and takeFragment(). m_namespaces and m_readSize are not touched, so the namespace setting holds
// for the next document too.
void ZMXMLStreamReader::reset()
{
    m_device.reset();
    m_memory.clear();
    m_fromMemory = false;
    m_fragment = false;
    m_memoryPos = 0;
    m_buffer.clear();
    m_pos = m_end = m_fillEnd = 0;
    m_discarded = m_discardedLines = 0;
    m_prefixLength = 0;
    m_eof = m_rawEof = false;
    m_encoding = Encoding::Undecided;
    m_converter.reset();
    m_encodingError.clear();
    m_token = Token::None;
    m_error = Error();
    m_name = m_text = {};
    m_attributes.clear();
    m_nameStack.clear();
    m_nameOffsets.clear();
    m_openCount = 0;
    m_bindings.clear();
    m_rawSum = m_sum = {};
    m_summed = 0;
    m_pendingEnd = m_popPending = false;
    m_seenRoot = m_rootClosed = m_seenDoctype = false;
}

bool ZMXMLStreamReader::openFile(const QString &path, Error *error)
{
    reset();
    auto file = std::make_unique<QFile>();
    QString why;
    // Unbuffered, because the reader reads large blocks into its own buffer and a second one in
    // QFile would only add a copy.
    if (!RegularFile::open(*file, path, &why, QIODevice::Unbuffered)) {
        m_error = Error(ZMXMLStreamReaderErrorDomain, 2, why);
        m_error.setUserInfoValue(Error::FilePathKey, path);
        // Setting the token as well makes a later readNext() return the error instead of reading
        // an empty document.
        m_token = Token::Error;
        Error::set(error, m_error);
        return false;
    }
    m_device = std::move(file);
    return true;
}

void ZMXMLStreamReader::setData(const QByteArray &data)
{
    reset();
    m_memory = data;
    m_fromMemory = true;
}

// ---- input ---------------------------------------------------------------------------------

bool ZMXMLStreamReader::readRaw(QByteArray *chunk)
{
    // The first block only has to tell the encoding and hold the first elements: a short one, so
    // that reading begins without the page faults of a large fresh buffer (twice: the block and
    // the tokenizer's buffer).
    constexpr size_t firstBlock = size_t(64) << 10;
    const size_t want = m_encoding == Encoding::Undecided ? std::min(m_readSize, firstBlock) : m_readSize;
    if (m_fromMemory) {
        const qsizetype n = std::min<qsizetype>(qsizetype(want), m_memory.size() - qsizetype(m_memoryPos));
        *chunk = m_memory.mid(qsizetype(m_memoryPos), n);
        m_memoryPos += size_t(n);
        if (m_memoryPos >= size_t(m_memory.size()))
            m_rawEof = true;
        return true;
    }
    if (!m_device) {
        m_rawEof = true;
        return true;
    }
    chunk->resize(qsizetype(want));
    const qint64 n = m_device->read(chunk->data(), qint64(want));
    if (n < 0) {
        m_error = Error(ZMXMLStreamReaderErrorDomain, 2,
                        QStringLiteral("The file could not be read: %1").arg(m_device->errorString()));
        m_token = Token::Error;
        return false;
    }
    chunk->resize(qsizetype(n));
    // Sums the bytes as they are in the file, before conversion; fileSum() returns this for
    // encodings other than UTF-8.
    m_rawSum.add(chunk->constData(), size_t(n));
    if (n == 0)
        m_rawEof = true;
    return true;
}

// Runs once, on the first block: a byte order mark decides, then the zero bytes around the first
// character, then the encoding named in the XML declaration. UTF-8 is set beforehand, so an early
// return without another choice means UTF-8. Returns false, with the error set, for a declared
// encoding that is not supported.
bool ZMXMLStreamReader::decideEncoding(QByteArray &chunk)
{
    const auto *u = reinterpret_cast<const unsigned char *>(chunk.constData());
    const qsizetype n = chunk.size();
    m_encoding = Encoding::Utf8;
    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        // The mark is taken out of the buffer, so its three bytes are added to the sum here and
        // their number is kept apart in m_prefixLength.
        m_sum.add(chunk.constData(), 3);
        chunk.remove(0, 3);
        m_prefixLength = 3;
        return true;
    }
    if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
        chunk.remove(0, 2);
        m_encoding = Encoding::Utf16LE;
    } else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
        chunk.remove(0, 2);
        m_encoding = Encoding::Utf16BE;
    } else if (n >= 4 && u[0] == '<' && u[1] == 0 && u[3] == 0) {
        // Without a mark, the zero bytes of ASCII characters in UTF-16 tell the order: 3C 00 3F 00
        // is little-endian, 00 3C 00 3F big-endian.
        m_encoding = Encoding::Utf16LE;
    } else if (n >= 4 && u[0] == 0 && u[1] == '<' && u[2] == 0) {
        m_encoding = Encoding::Utf16BE;
    }
    m_converter = std::make_unique<Converter>();
    if (m_encoding == Encoding::Utf16LE) {
        m_converter->decoder.emplace(QStringConverter::Utf16LE);
        return true;
    }
    if (m_encoding == Encoding::Utf16BE) {
        m_converter->decoder.emplace(QStringConverter::Utf16BE);
        return true;
    }
    // An ASCII-compatible encoding: the XML declaration may name it.
    if (!chunk.startsWith("<?xml"))
        return true;
    const qsizetype declEnd = chunk.indexOf("?>");
    // Only the declaration is searched, so the word encoding further on in the document has no
    // effect. If its end is not in the block, the first 512 bytes are looked at.
    const QByteArray decl = chunk.left(declEnd < 0 ? std::min<qsizetype>(chunk.size(), 512) : declEnd);
    const qsizetype key = decl.indexOf("encoding");
    if (key < 0)
        return true;
    qsizetype i = key + 8;
    while (i < decl.size() && isSpace(decl[i]))
        ++i;
    if (i >= decl.size() || decl[i] != '=')
        return true;
    ++i;
    while (i < decl.size() && isSpace(decl[i]))
        ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
        return true;
    const char quote = decl[i];
    const qsizetype close = decl.indexOf(quote, i + 1);
    if (close < 0)
        return true;
    const QByteArray name = decl.mid(i + 1, close - i - 1).trimmed().toLower();
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii")
        return true;
    if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "l1" || name == "latin-1") {
        m_encoding = Encoding::Latin1;
        return true;
    }
    if (name == "windows-1252" || name == "cp1252") {
        m_encoding = Encoding::Windows1252;
        return true;
    }
    QStringDecoder decoder(name.constData());
    // The declaration was readable byte by byte, so the text cannot be UTF-16 or UTF-32; such a
    // name contradicts the bytes and is refused together with names Qt does not know.
    if (!decoder.isValid() || name.startsWith("utf-16") || name.startsWith("utf-32")) {
        m_error = Error(ZMXMLStreamReaderErrorDomain, 2,
                        QStringLiteral("Unsupported document encoding \u201c%1\u201d").arg(QString::fromLatin1(name)));
        m_token = Token::Error;
        return false;
    }
    m_encoding = Encoding::Other;
    m_converter->decoder.emplace(std::move(decoder));
    return true;
}

void ZMXMLStreamReader::appendConverted(const QByteArray &chunk, bool last)
{
    auto append = [this](const char *data, size_t n) {
        if (n == 0)
            return; // the buffer may still be empty: no pointer to copy to
        if (m_buffer.size() < m_fillEnd + n)
            m_buffer.resize(std::max(m_fillEnd + n, m_buffer.size() * 2));
        memcpy(m_buffer.data() + m_fillEnd, data, n);
        m_fillEnd += n;
    };
    switch (m_encoding) {
    case Encoding::Undecided:
    case Encoding::Utf8:
        append(chunk.constData(), size_t(chunk.size()));
        return;
    case Encoding::Latin1:
    case Encoding::Windows1252: {
        std::string out;
        out.reserve(size_t(chunk.size()) * 2);
        for (char ch : chunk) {
            const auto c = uint8_t(ch);
            uint32_t code = c;
            // Only 0x80 to 0x9F differ from Latin-1: byte 0x80 becomes 0x20AC and is written as
            // three bytes, while 0xE9 keeps its value and is written as two.
            if (m_encoding == Encoding::Windows1252 && c >= 0x80 && c < 0xA0)
                code = kWindows1252[c - 0x80];
            appendUtf8(out, code);
        }
        append(out.data(), out.size());
        return;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
    case Encoding::Other: {
        // The decoder lives as long as the document and remembers a character cut off at the end
        // of a block, so a UTF-16 pair split between two reads is joined.
        QString text = (*m_converter->decoder)(chunk);
        if (last)
            text += (*m_converter->decoder)(QByteArrayView());
        const QByteArray utf8 = text.toUtf8();
        append(utf8.constData(), size_t(utf8.size()));
        if (m_converter->decoder->hasError() && m_encodingError.isEmpty()) {
            m_encodingError = QStringLiteral("The document is not valid in its encoding");
            m_encodingErrorAt = m_fillEnd;
        }
        return;
    }
    }
}

// Checks [m_end, m_fillEnd) for valid UTF-8 and XML characters and moves m_end to the end of the
// complete, valid characters (an incomplete sequence at the end waits for the next block).
bool ZMXMLStreamReader::validate()
{
    const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.data());
    size_t i = m_end;
    const size_t n = m_fillEnd;
    while (i < n) {
#if defined(__SSE2__)
        if (i + 16 <= n) {
            // Sixteen bytes at a time: past the printable ASCII ones and blanks to the first other.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
            const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)); // signed: 0x80 and up too
            const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            // A bit is set for each byte that is below 0x20 or above 0x7F and is not one of the
            // three blanks. With none set, all sixteen are accepted; otherwise the lowest set bit
            // is the distance to the first byte that needs a closer look.
            const unsigned other = unsigned(_mm_movemask_epi8(_mm_andnot_si128(blank, below)));
            if (other == 0) {
                i += 16;
                continue;
            }
            i += size_t(__builtin_ctz(other));
        }
#endif
        if (i + 8 <= n) {
            uint64_t w;
            memcpy(&w, b + i, 8);
            if (!(w & 0x8080808080808080ULL) && !((w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                m_encodingError = QStringLiteral("Invalid character 0x%1 in the document")
                                      .arg(unsigned(c), 2, 16, QLatin1Char('0'));
                m_encodingErrorAt = i;
                // m_end stops before the bad byte, so what comes earlier can still be read and the
                // error is reported only when the reader gets there.
                m_end = i;
                return false;
            }
            ++i;
            continue;
        }
        size_t len;
        uint32_t code;
        // 0xC0 and 0xC1 could only start an overlong form and 0xF5 and up would exceed 0x10FFFF,
        // so they are left to the invalid case.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            code = c & 0x07;
        } else {
            len = 0;
            code = 0;
        }
        if (len && i + len > n && !m_rawEof) {
            // Check what is there; the rest comes with the next block.
            bool ok = true;
            // If a block ends in E2 82, both bytes fit so far and wait for the third. A wrong
            // continuation byte falls through and is reported now.
            for (size_t k = 1; i + k < n; ++k)
                ok = ok && (b[i + k] & 0xC0) == 0x80;
            if (ok)
                break;
        }
        bool valid = len && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (b[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (b[i + k] & 0x3F);
        }
        // A correct pattern is not enough: E0 80 80 gives 0, below the 0x800 that three bytes must
        // reach, and the surrogates have no place in UTF-8.
        if (valid)
            valid = (len == 2) || (len == 3 && code >= 0x800 && !(code >= 0xD800 && code <= 0xDFFF))
                || (len == 4 && code >= 0x10000 && code <= 0x10FFFF);
        if (valid)
            valid = isXmlChar(code);
        if (!valid) {
            m_encodingError = QStringLiteral("Invalid UTF-8 or character in the document");
            m_encodingErrorAt = i;
            m_end = i;
            return false;
        }
        i += len;
    }
    m_end = i;
    return true;
}

// Makes more text available after m_end and returns whether there is any. Bytes before keepFrom
// are dropped and the rest moves to the front, so callers pass the start of the unfinished token,
// which is then at 0. Views and pointers into the buffer are stale afterwards. False means either
// an error, with m_token set to Error, or the end of the input, with m_eof set.
bool ZMXMLStreamReader::fill(size_t keepFrom)
{
    if (m_token == Token::Error)
        return false;
    // An error that validate() found ahead is raised only now, when the scan has run out of the
    // valid text before it.
    if (!m_encodingError.isEmpty() && m_end >= m_encodingErrorAt) {
        fail(m_encodingError, m_encodingErrorAt);
        return false;
    }
    if (m_rawEof) {
        m_eof = true;
        return false;
    }
    // Drop what was consumed.
    if (keepFrom > 0) {
        // The sum and the line count are taken while the bytes are still in place. sumConsumed()
        // leaves m_summed at keepFrom or beyond, so the subtraction cannot go below zero.
        sumConsumed(keepFrom);
        m_summed -= keepFrom;
        const char *b = m_buffer.data();
        m_discardedLines += countLines(b, b + keepFrom);
        memmove(m_buffer.data(), b + keepFrom, m_fillEnd - keepFrom);
        m_discarded += qint64(keepFrom);
        m_pos -= std::min(m_pos, keepFrom);
        m_end -= keepFrom;
        m_fillEnd -= keepFrom;
        if (!m_encodingError.isEmpty())
            m_encodingErrorAt -= keepFrom;
    }
    // After the drop the buffer holds just the unfinished token and what follows it, so this
    // limits the memory that markup without an end can take.
    if (m_fillEnd > MaxTokenSize) {
        fail(QStringLiteral("A single piece of markup is larger than %1 MB").arg(MaxTokenSize >> 20), 0);
        return false;
    }
    // A token that does not fit: read larger blocks so that it is rescanned only a few times.
    if (m_fillEnd > 4 * m_readSize)
        m_readSize = std::min(m_readSize * 2, MaxTokenSize);

    const size_t oldEnd = m_end;
    while (!m_rawEof) {
        if (m_encoding == Encoding::Undecided) {
            QByteArray chunk;
            if (!readRaw(&chunk))
                return false;
            if (!decideEncoding(chunk))
                return false;
            appendConverted(chunk, m_rawEof);
        } else if (m_encoding == Encoding::Utf8 && !m_fromMemory && m_device) {
            // UTF-8 from a file is read straight into the buffer without a chunk in between.
            // m_rawSum gets nothing here; the sum for UTF-8 is taken in sumConsumed().
            if (m_buffer.size() < m_fillEnd + m_readSize)
                m_buffer.resize(m_fillEnd + m_readSize);
            const qint64 n = m_device->read(m_buffer.data() + m_fillEnd, qint64(m_readSize));
            if (n < 0) {
                m_error = Error(ZMXMLStreamReaderErrorDomain, 2,
                                QStringLiteral("The file could not be read: %1").arg(m_device->errorString()));
                m_token = Token::Error;
                return false;
            }
            if (n == 0)
                m_rawEof = true;
            m_fillEnd += size_t(n);
        } else {
            QByteArray chunk;
            if (!readRaw(&chunk))
                return false;
            appendConverted(chunk, m_rawEof);
        }
        if (m_encodingError.isEmpty())
            validate();
        // One new complete character is enough to go on. A read that brings only part of a
        // character leaves m_end where it was, and the loop reads again.
        if (m_end > oldEnd)
            return true;
        if (!m_encodingError.isEmpty()) {
            fail(m_encodingError, m_encodingErrorAt);
            return false;
        }
    }
    if (m_fillEnd > m_end) {
        fail(QStringLiteral("The document ends inside a UTF-8 character"), m_end);
        return false;
    }
    m_eof = true;
    return m_end > oldEnd;
}

// ---- tokens --------------------------------------------------------------------------------

QString ZMXMLStreamReader::positionText(size_t at) const
{
    const char *b = m_buffer.data();
    at = std::min(at, m_fillEnd);
    const qint64 line = m_discardedLines + countLines(b, b + at) + 1;
    size_t lineStart = at;
    while (lineStart > 0 && b[lineStart - 1] != '\n')
        --lineStart;
    return QStringLiteral("line %1, column %2").arg(line).arg(at - lineStart + 1);
}

ZMXMLStreamReader::Token ZMXMLStreamReader::fail(const QString &message, size_t at)
{
    if (m_token != Token::Error) {
        // A piece's reader stops at its first error, which its document's reader meets again;
        // the lines of the piece before it are not counted.
        m_error = Error(ZMXMLStreamReaderErrorDomain, 1, m_fragment ? message : QStringLiteral("%1 (%2)").arg(message, positionText(at)));
        m_token = Token::Error;
    }
    return Token::Error;
}

// Returns the end of the name at this position, or the position itself if none starts there. A
// result equal to m_end may be a name cut off by the block, so callers must look at what follows
// before they use it.
size_t ZMXMLStreamReader::scanName(size_t at) const
{
    const auto *b = reinterpret_cast<const unsigned char *>(m_buffer.data());
    if (at >= m_end || !kNames.start[b[at]])
        return at;
    size_t i = at + 1;
    while (i < m_end && kNames.inner[b[i]])
        ++i;
    return i;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanRequiredName(size_t nameStart, const QString &message, size_t failAt,
                                                           size_t *nameEnd)
{
    *nameEnd = scanName(nameStart);
    if (*nameEnd != nameStart)
        return Scan::Ok;
    if (nameStart >= m_end)
        return Scan::NeedMore;
    fail(message, failAt);
    return Scan::Failed;
}

// Checks all references before text or a value is handed out, so that decoding it later with
// appendDecodedText() meets no bad one. baseOffset is the buffer position of begin and serves the
// error message alone.
bool ZMXMLStreamReader::checkReferences(const char *begin, const char *end, size_t baseOffset)
{
    const char *p = begin;
    while ((p = static_cast<const char *>(memchr(p, '&', size_t(end - p))))) {
        uint32_t code;
        std::string_view name;
        const char *next = readReference(p, end, &code, &name);
        if (!next) {
            const size_t at = baseOffset + size_t(p - begin);
            if (!name.empty() && name[0] != '#')
                fail(QStringLiteral("Undefined entity \u201c&%1;\u201d (only the predefined entities are read, "
                                    "declared entities are never expanded)")
                         .arg(QString::fromUtf8(name.data(), qsizetype(name.size()))),
                     at);
            else
                fail(QStringLiteral("Invalid character or entity reference"), at);
            return false;
        }
        p = next;
    }
    return true;
}

void ZMXMLStreamReader::popElement()
{
    m_popPending = false;
    if (m_openCount == 0)
        return;
    // Bindings carry the depth of the element that declared them, so those of the closing element
    // are exactly the ones at the end with the current depth.
    while (!m_bindings.empty() && m_bindings.back().depth == m_openCount)
        m_bindings.pop_back();
    // The names of open elements lie end to end in one string. For gpx and trk inside it this is
    // gpxtrk with offsets 0 and 3; closing trk cuts it to 3 characters.
    m_nameStack.resize(m_nameOffsets.back());
    m_nameOffsets.pop_back();
    --m_openCount;
    if (m_openCount == 0)
        m_rootClosed = true;
}

ZMXMLStreamReader::Token ZMXMLStreamReader::finishDocument()
{
    if (m_token == Token::Error)
        return Token::Error;
    if (m_openCount > 0) {
        const std::string_view top = std::string_view(m_nameStack).substr(m_nameOffsets.back());
        return fail(QStringLiteral("Unexpected end of file: element <%1> is not closed")
                        .arg(QString::fromUtf8(top.data(), qsizetype(top.size()))),
                    m_end);
    }
    if (!m_seenRoot)
        return fail(QStringLiteral("The document is empty or has no root element"), m_end);
    m_name = {};
    m_text = {};
    return m_token = Token::EndDocument;
}

ZMXMLStreamReader::Token ZMXMLStreamReader::readNext()
{
    if (m_token == Token::Error || m_token == Token::EndDocument)
        return m_token;
    // The element closed by the last EndElement is popped only now, because the name handed out
    // with it is a view into m_nameStack and its namespaces must still be found.
    if (m_popPending)
        popElement();
    m_attributes.clear();
    m_text = {};
    // An empty-element tag was reported as a start; its end is made up here without reading
    // anything, so callers see a pair for it too.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_name = std::string_view(m_nameStack).substr(m_nameOffsets.back());
        m_popPending = true;
        return m_token = Token::EndElement;
    }
    for (;;) {
        if (m_pos >= m_end) {
            if (!fill(m_pos)) {
                if (m_token == Token::Error)
                    return Token::Error;
                return finishDocument();
            }
            continue;
        }
        if (m_buffer[m_pos] == '<') {
            Token token = Token::None;
            const Scan scan = scanMarkup(m_pos, &token);
            if (scan == Scan::Ok) {
                // Comments, processing instructions and the document type leave token at None and
                // have moved m_pos past themselves, so the loop goes on with what follows.
                if (token != Token::None)
                    return m_token = token;
                continue;
            }
            if (scan == Scan::Failed)
                return Token::Error;
            // The markup stays in the buffer from its first byte and is scanned again in full.
            // Input that ends here ends inside markup, which is an error.
            if (!fill(m_pos)) {
                if (m_token == Token::Error)
                    return Token::Error;
                return fail(QStringLiteral("Unexpected end of file inside markup"), m_pos);
            }
            continue;
        }
        const Token token = scanText(m_pos);
        if (token != Token::None)
            return token;
    }
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanMarkup(size_t at, Token *token)
{
    const char *b = m_buffer.data();
    if (at + 1 >= m_end)
        return Scan::NeedMore;
    const char c = b[at + 1];
    if (c == '/')
        return scanEndTag(at, token);
    if (c == '?')
        return scanPI(at);
    if (c == '!') {
        if (at + 4 > m_end)
            return Scan::NeedMore;
        if (b[at + 2] == '-' && b[at + 3] == '-')
            return scanComment(at);
        if (at + 9 > m_end)
            return Scan::NeedMore;
        if (memcmp(b + at, "<![CDATA[", 9) == 0)
            return scanCDATA(at, token);
        if (memcmp(b + at, "<!DOCTYPE", 9) == 0)
            return scanDoctype(at);
        fail(QStringLiteral("Invalid markup after \u201c<!\u201d"), at);
        return Scan::Failed;
    }
    return scanStartTag(at, token);
}

// Reads a whole start tag or nothing. Up to the last check only m_attributes is filled, so
// NeedMore can be returned at many points without an element being left half open.
ZMXMLStreamReader::Scan ZMXMLStreamReader::scanStartTag(size_t at, Token *token)
{
    const char *b = m_buffer.data();
    m_attributes.clear(); // a retry after more input starts over
    const size_t nameStart = at + 1;
    size_t nameEnd = 0;
    if (const Scan scan = scanRequiredName(nameStart, QStringLiteral("Invalid element name"), nameStart, &nameEnd); scan != Scan::Ok)
        return scan;
    if (nameEnd >= m_end)
        return Scan::NeedMore;
    if (m_rootClosed) {
        fail(QStringLiteral("Extra content at the end of the document"), at);
        return Scan::Failed;
    }
    size_t q = nameEnd;
    bool empty = false;
    for (;;) {
        const size_t spaceStart = q;
        while (q < m_end && isSpace(b[q]))
            ++q;
        if (q >= m_end)
            return Scan::NeedMore;
        if (b[q] == '>') {
            ++q;
            break;
        }
        if (b[q] == '/') {
            if (q + 1 >= m_end)
                return Scan::NeedMore;
            if (b[q + 1] != '>') {
                fail(QStringLiteral("Expected \u201c>\u201d after \u201c/\u201d"), q);
                return Scan::Failed;
            }
            q += 2;
            empty = true;
            break;
        }
        if (q == spaceStart) {
            fail(QStringLiteral("Expected white space or the end of the tag"), q);
            return Scan::Failed;
        }
        const size_t attrStart = q;
        const size_t attrEnd = scanName(q);
        if (attrEnd == attrStart) {
            fail(QStringLiteral("Invalid attribute name"), q);
            return Scan::Failed;
        }
        q = attrEnd;
        while (q < m_end && isSpace(b[q]))
            ++q;
        if (q >= m_end)
            return Scan::NeedMore;
        if (b[q] != '=') {
            fail(QStringLiteral("Expected \u201c=\u201d after an attribute name"), q);
            return Scan::Failed;
        }
        ++q;
        while (q < m_end && isSpace(b[q]))
            ++q;
        if (q >= m_end)
            return Scan::NeedMore;
        const char quote = b[q];
        if (quote != '"' && quote != '\'') {
            fail(QStringLiteral("Attribute values must be quoted"), q);
            return Scan::Failed;
        }
        const char *close = static_cast<const char *>(memchr(b + q + 1, quote, m_end - q - 1));
        if (!close)
            return Scan::NeedMore;
        const char *valueStart = b + q + 1;
        if (memchr(valueStart, '<', size_t(close - valueStart))) {
            fail(QStringLiteral("\u201c<\u201d is not allowed in attribute values"), q);
            return Scan::Failed;
        }
        const bool hasReference = memchr(valueStart, '&', size_t(close - valueStart)) != nullptr;
        if (hasReference && !checkReferences(valueStart, close, q + 1))
            return Scan::Failed;
        if (m_attributes.size() >= size_t(MaxAttributes)) {
            fail(QStringLiteral("Too many attributes"), attrStart);
            return Scan::Failed;
        }
        m_attributes.push_back({std::string_view(b + attrStart, attrEnd - attrStart),
                                std::string_view(valueStart, size_t(close - valueStart)), hasReference});
        q = size_t(close - b) + 1;
    }

    // Attribute names must be unique.
    const size_t count = m_attributes.size();
    if (count > 1) {
        bool duplicate = false;
        // Up to 16 attributes are compared pair by pair, at most 120 comparisons; beyond that a
        // set keeps the work from growing with the square of the count.
        if (count <= 16) {
            for (size_t i = 0; i < count && !duplicate; ++i)
                for (size_t j = i + 1; j < count && !duplicate; ++j)
                    duplicate = m_attributes[i].name == m_attributes[j].name;
        } else {
            std::unordered_set<std::string_view> names;
            for (const Attribute &a : m_attributes)
                duplicate = duplicate || !names.insert(a.name).second;
        }
        if (duplicate) {
            fail(QStringLiteral("Duplicate attribute"), at);
            return Scan::Failed;
        }
    }
    if (m_openCount >= size_t(MaxDepth)) {
        fail(QStringLiteral("Elements are nested more than %1 levels deep").arg(MaxDepth), at);
        return Scan::Failed;
    }

    m_name = std::string_view(b + nameStart, nameEnd - nameStart);
    // The name is copied to the stack, as m_name points into the buffer, whose contents move at
    // the next fill().
    m_nameOffsets.push_back(m_nameStack.size());
    m_nameStack.append(m_name);
    ++m_openCount;
    m_seenRoot = true;
    if (m_namespaces) {
        for (const Attribute &a : m_attributes) {
            if (a.name.size() < 5 || memcmp(a.name.data(), "xmlns", 5) != 0)
                continue;
            // xmlns alone declares the default namespace under an empty prefix and xmlns:gx the
            // prefix gx, which starts at 6; a name like xmlnsfoo is an ordinary attribute.
            if (a.name.size() > 5 && a.name[5] != ':')
                continue;
            Binding binding;
            binding.prefix = a.name.size() > 6 ? std::string(a.name.substr(6)) : std::string();
            if (a.hasReference)
                appendDecodedText(a.value, binding.uri);
            else
                binding.uri.assign(a.value);
            binding.depth = m_openCount;
            m_bindings.push_back(std::move(binding));
        }
    }
    m_pendingEnd = empty;
    m_pos = q;
    *token = Token::StartElement;
    return Scan::Ok;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanEndTag(size_t at, Token *token)
{
    const char *b = m_buffer.data();
    const size_t nameStart = at + 2;
    // Nearly always the open element's end tag as it is written most often, "</name>": taken as
    // soon as it is seen. Everything else is looked at below.
    if (m_openCount > 0) {
        const std::string_view top = std::string_view(m_nameStack).substr(m_nameOffsets.back());
        const size_t close = nameStart + top.size();
        // The tag must be all there, with its closing bracket right after the name; otherwise the
        // slower path sorts out blanks, missing input and errors.
        if (close < m_end && b[close] == '>' && sameName(std::string_view(b + nameStart, top.size()), top)) {
            m_name = top;
            m_popPending = true;
            m_pos = close + 1;
            *token = Token::EndElement;
            return Scan::Ok;
        }
    }
    size_t nameEnd = 0;
    if (const Scan scan = scanRequiredName(nameStart, QStringLiteral("Invalid end tag"), at, &nameEnd); scan != Scan::Ok)
        return scan;
    size_t q = nameEnd;
    while (q < m_end && isSpace(b[q]))
        ++q;
    if (q >= m_end)
        return Scan::NeedMore;
    if (b[q] != '>') {
        fail(QStringLiteral("Expected \u201c>\u201d at the end of an end tag"), q);
        return Scan::Failed;
    }
    const std::string_view name(b + nameStart, nameEnd - nameStart);
    if (m_openCount == 0) {
        fail(QStringLiteral("End tag </%1> without a start tag").arg(QString::fromUtf8(name.data(), qsizetype(name.size()))),
             at);
        return Scan::Failed;
    }
    const std::string_view top = std::string_view(m_nameStack).substr(m_nameOffsets.back());
    if (!sameName(name, top)) {
        fail(QStringLiteral("Mismatched end tag: expected </%1>, found </%2>")
                 .arg(QString::fromUtf8(top.data(), qsizetype(top.size())),
                      QString::fromUtf8(name.data(), qsizetype(name.size()))),
             at);
        return Scan::Failed;
    }
    // Points into m_nameStack rather than the buffer, as on the quick path, and stays valid until
    // popElement() runs at the next step.
    m_name = top;
    m_popPending = true;
    m_pos = q + 1;
    *token = Token::EndElement;
    return Scan::Ok;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanComment(size_t at)
{
    const char *b = m_buffer.data();
    const char *p = b + at + 4;
    const char *dashes = static_cast<const char *>(memmem(p, size_t(b + m_end - p), "--", 2));
    if (!dashes)
        return Scan::NeedMore;
    const size_t d = size_t(dashes - b);
    if (d + 2 >= m_end)
        return Scan::NeedMore;
    if (b[d + 2] != '>') {
        fail(QStringLiteral("\u201c--\u201d is not allowed inside a comment"), d);
        return Scan::Failed;
    }
    m_pos = d + 3;
    return Scan::Ok;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanPI(size_t at)
{
    const char *b = m_buffer.data();
    const size_t nameStart = at + 2;
    size_t nameEnd = 0;
    if (const Scan scan = scanRequiredName(nameStart, QStringLiteral("Invalid processing instruction"), at, &nameEnd); scan != Scan::Ok)
        return scan;
    if (nameEnd >= m_end)
        return Scan::NeedMore;
    const char *p = b + nameEnd;
    const char *close = static_cast<const char *>(memmem(p, size_t(b + m_end - p), "?>", 2));
    if (!close)
        return Scan::NeedMore;
    if (close != p && !isSpace(*p)) {
        fail(QStringLiteral("Invalid processing instruction"), at);
        return Scan::Failed;
    }
    // Setting bit 0x20 turns capital letters into small ones, so the name is caught in any case,
    // while a longer target such as xml-stylesheet is not bound to the start.
    const bool isXml = nameEnd - nameStart == 3 && (b[nameStart] | 0x20) == 'x' && (b[nameStart + 1] | 0x20) == 'm'
        && (b[nameStart + 2] | 0x20) == 'l';
    if (isXml && !(at == 0 && m_discarded == 0)) {
        fail(QStringLiteral("The XML declaration is only allowed at the start of the document"), at);
        return Scan::Failed;
    }
    m_pos = size_t(close - b) + 2;
    return Scan::Ok;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanCDATA(size_t at, Token *token)
{
    const char *b = m_buffer.data();
    if (m_openCount == 0) {
        fail(QStringLiteral("CDATA is only allowed inside an element"), at);
        return Scan::Failed;
    }
    const char *p = b + at + 9;
    const char *close = static_cast<const char *>(memmem(p, size_t(b + m_end - p), "]]>", 3));
    // The section is returned whole, so its end must be in the buffer. Its text is not checked for
    // references: an ampersand in it is just a character.
    if (!close)
        return Scan::NeedMore;
    m_text = std::string_view(p, size_t(close - p));
    m_pos = size_t(close - b) + 3;
    *token = Token::CDATA;
    return Scan::Ok;
}

ZMXMLStreamReader::Scan ZMXMLStreamReader::scanDoctype(size_t at)
{
    const char *b = m_buffer.data();
    if (m_seenRoot || m_seenDoctype) {
        fail(QStringLiteral("A document type declaration is not allowed here"), at);
        return Scan::Failed;
    }
    // Skipped without reading anything it points to; declarations inside are never used.
    size_t i = at + 9;
    bool inSubset = false;
    while (i < m_end) {
        const char c = b[i];
        // Quoted strings are jumped over as a unit, since they may hold brackets that would
        // otherwise seem to end the declaration.
        if (c == '"' || c == '\'') {
            const char *close = static_cast<const char *>(memchr(b + i + 1, c, m_end - i - 1));
            if (!close)
                return Scan::NeedMore;
            i = size_t(close - b) + 1;
        } else if (c == '[' && !inSubset) {
            inSubset = true;
            ++i;
        } else if (c == ']' && inSubset) {
            inSubset = false;
            ++i;
        } else if (c == '<' && inSubset) {
            if (i + 4 > m_end)
                return Scan::NeedMore;
            const char *close = nullptr;
            // Comments and processing instructions in the subset are skipped whole, because an
            // apostrophe in one would be taken for the start of a quoted string.
            if (memcmp(b + i, "<!--", 4) == 0) {
                close = static_cast<const char *>(memmem(b + i + 4, m_end - i - 4, "-->", 3));
                if (!close)
                    return Scan::NeedMore;
                i = size_t(close - b) + 3;
            } else if (b[i + 1] == '?') {
                close = static_cast<const char *>(memmem(b + i + 2, m_end - i - 2, "?>", 2));
                if (!close)
                    return Scan::NeedMore;
                i = size_t(close - b) + 2;
            } else {
                ++i;
            }
        } else if (c == '>' && !inSubset) {
            // A closing bracket inside the subset ends just one declaration; only one outside it
            // ends the whole.
            m_seenDoctype = true;
            m_pos = i + 1;
            return Scan::Ok;
        } else {
            ++i;
        }
    }
    return Scan::NeedMore;
}

// Hands out text up to the next tag. A long text can come as several Characters tokens in a row,
// so callers must join them. None means that more input was asked for or that blanks outside the
// root element were skipped.
ZMXMLStreamReader::Token ZMXMLStreamReader::scanText(size_t at)
{
    const char *b = m_buffer.data();
    // Text between tags is mostly short: looked through by hand first, then by the library.
    const char *lt = nullptr;
    const size_t quick = std::min<size_t>(m_end - at, 32);
    for (size_t k = at; k < at + quick; ++k) {
        if (b[k] == '<') {
            lt = b + k;
            break;
        }
    }
    if (!lt && m_end - at > quick)
        lt = static_cast<const char *>(memchr(b + at + quick, '<', m_end - at - quick));
    size_t stop;
    if (lt) {
        stop = size_t(lt - b);
    } else if (m_eof) {
        stop = m_end;
    } else if (m_end - at < 256 * 1024) {
        // fill() moves the text to the front, so the pointers taken above are stale and the loop
        // in readNext() must start over.
        if (!fill(at) && m_token == Token::Error)
            return Token::Error;
        return Token::None; // look again with more text (or at the end of the file)
    } else {
        // A long run of text: hand it out in pieces, never splitting a reference or a "]]>".
        stop = m_end;
        // An ampersand in the last 64 bytes with no semicolon after it may begin a reference that
        // is not complete, so the piece ends before it.
        for (size_t k = stop; k > at && stop - k < 64; --k) {
            if (b[k - 1] == ';')
                break;
            if (b[k - 1] == '&') {
                stop = k - 1;
                break;
            }
        }
        // Brackets at the end are held back, since the next piece may bring the rest of the
        // forbidden sequence, and the check below looks only within one piece.
        while (stop > at && b[stop - 1] == ']')
            --stop;
        if (stop == at)
            stop = m_end;
    }
    const char *begin = b + at;
    const char *end = b + stop;
    if (m_openCount == 0) {
        for (const char *p = begin; p < end; ++p) {
            if (!isSpace(*p)) {
                return fail(m_seenRoot ? QStringLiteral("Extra content at the end of the document")
                                       : QStringLiteral("Text is not allowed before the root element"),
                            size_t(p - b));
            }
        }
        m_pos = stop;
        return Token::None;
    }
    if (memchr(begin, '&', size_t(end - begin)) && !checkReferences(begin, end, at))
        return Token::Error;
    for (const char *p = begin; (p = static_cast<const char *>(memchr(p, '>', size_t(end - p)))); ++p) {
        if (p - begin >= 2 && p[-1] == ']' && p[-2] == ']')
            return fail(QStringLiteral("\u201c]]>\u201d is not allowed in text"), size_t(p - b));
    }
    m_text = std::string_view(begin, size_t(end - begin));
    m_pos = stop;
    return m_token = Token::Characters;
}

// ---- buffers --------------------------------------------------------------------------------

namespace {
constexpr size_t kMappedSize = size_t(256) << 10;
constexpr size_t kHuge = size_t(2) << 20;

// Memory mapped in whole huge pages, `size` bytes at an address that is a multiple of 2 MiB.
char *mapHugePages(size_t size)
{
    // One huge page more than needed, so that a 2 MiB boundary lies in the first 2 MiB and the
    // full size still fits after it.
    const size_t mapped = size + kHuge;
    void *p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    auto *begin = static_cast<char *>(p);
    // Rounds up to the next multiple of 2 MiB: an address ending in 0x300000 becomes 0x400000, and
    // one already on a boundary stays.
    auto *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(begin) + kHuge - 1) & ~uintptr_t(kHuge - 1));
    if (aligned > begin)
        munmap(begin, size_t(aligned - begin));
    if (begin + mapped > aligned + size)
        munmap(aligned + size, size_t(begin + mapped - (aligned + size)));
    madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}

// Buffers of exactly 2 MiB (the large blocks of point lists, taken and given up by the dozen when
// a log is read on several threads) are mapped several at once and kept when freed, their memory
// given back: mapping and unmapping stops every other thread's page faults while it happens.
class HugeBlocks
{
public:
    static HugeBlocks &shared()
    {
        static HugeBlocks *const blocks = new HugeBlocks; // used by threads until the process ends
        return *blocks;
    }
    char *take()
    {
        {
            std::lock_guard held(m_lock);
            if (!m_free.empty()) {
                char *block = m_free.back();
                m_free.pop_back();
                return block;
            }
        }
        // The mapping is done without the lock, so other threads can take and give blocks
        // meanwhile. Two threads may both map a run; the blocks not used at once, seven of eight,
        // go to the list.
        constexpr size_t run = 8;
        char *blocks = mapHugePages(run * kHuge);
        std::lock_guard held(m_lock);
        for (size_t i = 1; i < run; ++i)
            m_free.push_back(blocks + i * kHuge);
        return blocks;
    }
    void give(char *block)
    {
        // Must come before the block is in the list: after that another thread could own it, and
        // its data would be dropped.
        madvise(block, kHuge, MADV_DONTNEED); // its pages back to the system, the mapping kept
        std::lock_guard held(m_lock);
        m_free.push_back(block);
    }

private:
    std::mutex m_lock;
    std::vector<char *> m_free;
};
} // namespace

void *ZMXMLStreamReader::allocateBytes(size_t size)
{
    // The size alone picks the way memory is obtained, and freeBytes() picks by the same limits,
    // so a buffer must be freed with exactly the size it was asked for.
    if (size < kMappedSize) {
        // malloc(0) may return null, which would look like a failure, so at least one byte is
        // asked for.
        if (void *p = malloc(std::max<size_t>(size, 1)))
            return p;
        throw std::bad_alloc();
    }
    if (size == kHuge)
        return HugeBlocks::shared().take();
    // Whole huge pages for large buffers (a page fault per 2 MiB instead of per 4 KiB).
    if (size >= kHuge)
        return mapHugePages(size);
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void ZMXMLStreamReader::freeBytes(void *p, size_t size) noexcept
{
    if (size < kMappedSize)
        free(p);
    else if (p && size == kHuge)
        HugeBlocks::shared().give(static_cast<char *>(p));
    else if (p)
        munmap(p, size);
}

// ---- reading on several threads ------------------------------------------------------------

qint64 ZMXMLStreamReader::lineFeedsBefore(qint64 consumed) const
{
    const qint64 at = std::clamp<qint64>(consumed - m_discarded, 0, qint64(m_fillEnd));
    return m_discardedLines + countLines(m_buffer.data(), m_buffer.data() + at);
}

// Tells whether reading can be interrupted here and continued elsewhere. Converted input is
// excluded because positions in the buffer then do not match those in the file. Not a mere
// question: a pending pop is carried out, so that context() describes just the elements still
// open.
bool ZMXMLStreamReader::isBetweenTokens()
{
    if (m_token == Token::Error || m_token == Token::EndDocument || m_pendingEnd || m_encoding != Encoding::Utf8
        || !m_device)
        return false;
    if (m_popPending)
        popElement(); // the element closed last is no longer open
    return true;
}

ZMXMLStreamReader::Context ZMXMLStreamReader::context() const
{
    return Context{m_nameStack, m_nameOffsets, m_bindings};
}

bool ZMXMLStreamReader::hasContext(const Context &context) const
{
    // Equal contexts mean the same open elements and namespace declarations, so text read under
    // one reads the same under the other.
    return m_nameStack == context.nameStack && m_nameOffsets == context.nameOffsets && m_bindings == context.bindings;
}

// Continues at a later position whose preceding text was read elsewhere; lineFeeds and skipped
// describe the stretch left out. The open elements stay as they are, so that stretch must close
// whatever it opens. Returns false when not between tokens, when the target lies behind, or when
// the seek fails, and m_pos is then unchanged.
bool ZMXMLStreamReader::skipTo(qint64 consumed, qint64 lineFeeds, const VKByteSum &skipped)
{
    if (!isBetweenTokens())
        return false;
    const qint64 here = bytesConsumed();
    if (consumed < here)
        return false;
    if (consumed - here <= qint64(m_end - m_pos)) {
        // Bytes up to here are summed first and the stretch after them, which keeps the order of
        // the file. m_summed then jumps to m_pos so that the stretch is not summed twice.
        sumConsumed(m_pos);
        m_pos += size_t(consumed - here); // lines in the buffer are counted where they are
        m_sum.add(skipped);
        m_summed = m_pos;
        return true;
    }
    if (!m_device->seek(fileOffset(consumed)))
        return false;
    sumConsumed(m_pos);
    m_sum.add(skipped);
    m_summed = 0;
    // The whole buffer is given up, so its lines up to the old position and those of the stretch
    // are added at once.
    m_discardedLines += countLines(m_buffer.data(), m_buffer.data() + m_pos) + lineFeeds;
    m_discarded = consumed;
    m_pos = m_end = m_fillEnd = 0;
    m_encodingError.clear(); // an invalid byte ahead is found again when it is read again
    m_eof = m_rawEof = false;
    return true;
}

void ZMXMLStreamReader::sumConsumed(size_t upTo)
{
    if (upTo > m_summed) {
        m_sum.add(m_buffer.data() + m_summed, upTo - m_summed);
        m_summed = upTo;
    }
}

VKByteSum ZMXMLStreamReader::fileSum() const
{
    if (m_encoding != Encoding::Utf8)
        return m_rawSum;
    // The bytes consumed but not yet summed are added to a copy, which leaves the reader
    // unchanged. For UTF-8 the result covers what was consumed, not what was read ahead.
    VKByteSum sum = m_sum;
    if (m_pos > m_summed)
        sum.add(m_buffer.data() + m_summed, m_pos - m_summed);
    return sum;
}

// Parses a piece of a document as if the reader had arrived there: the context supplies the open
// elements and consumed the position. The bytes are taken over, must be UTF-8, and are all the
// input there is, so m_rawEof is set from the start.
void ZMXMLStreamReader::setFragment(Bytes bytes, const Context &context, qint64 consumed)
{
    reset();
    m_fromMemory = true;
    m_fragment = true;
    m_encoding = Encoding::Utf8;
    m_buffer = std::move(bytes);
    m_fillEnd = m_buffer.size();
    m_rawEof = true;
    m_discarded = consumed;
    m_nameStack = context.nameStack;
    m_nameOffsets = context.nameOffsets;
    m_bindings = context.bindings;
    m_openCount = m_nameOffsets.size();
    m_seenRoot = true;
    // The result can be ignored: an invalid byte is remembered in m_encodingError, and fill()
    // reports it when the scan runs out of the text before it.
    validate();
}

// Gives the buffer back so that its memory can be used for another piece. Views handed out before
// point into it and must no longer be used.
ZMXMLStreamReader::Bytes ZMXMLStreamReader::takeFragment()
{
    Bytes bytes = std::move(m_buffer);
    reset();
    return bytes;
}

// ---- accessors -----------------------------------------------------------------------------


std::string_view ZMXMLStreamReader::namespaceURI() const
{
    if (!m_namespaces)
        return {};
    const std::string_view p = prefix();
    if (p == "xml")
        return "http://www.w3.org/XML/1998/namespace";
    // From the innermost declaration outwards, so an inner one hides an outer one with the same
    // prefix. A prefix without a declaration gives an empty result.
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
        if (it->prefix == p)
            return it->uri;
    }
    return {};
}

// Finds an attribute by its name as written, prefix included. value points into the buffer if
// nothing needs changing and into scratch otherwise, so it is valid only until the next readNext()
// or the next use of scratch.
bool ZMXMLStreamReader::attributeView(std::string_view qualifiedName, std::string_view *value,
                                      std::string *scratch) const
{
    for (const Attribute &a : m_attributes) {
        if (!sameName(a.name, qualifiedName))
            continue;
        bool plain = !a.hasReference;
        for (char c : a.value)
            plain = plain && c != '\t' && c != '\n' && c != '\r';
        if (plain) {
            *value = a.value;
            return true;
        }
        scratch->clear();
        appendDecodedText(a.value, *scratch);
        for (char &c : *scratch)
            if (c == '\t' || c == '\n')
                c = ' ';
        *value = *scratch;
        return true;
    }
    *value = {};
    return false;
}

bool ZMXMLStreamReader::attributeValue(std::string_view qualifiedName, std::string *value) const
{
    std::string scratch;
    std::string_view view;
    if (!attributeView(qualifiedName, &view, &scratch))
        return false;
    value->assign(view);
    return true;
}

bool ZMXMLStreamReader::isWhitespace() const
{
    // Looks at the text as written, so a blank given as a reference does not count as one; empty
    // text gives true.
    for (char c : m_text)
        if (!isSpace(c))
            return false;
    return true;
}

// Appends the text with its references replaced and each carriage return, alone or before a line
// feed, turned into one line feed. What out already holds is kept, which lets a caller join
// several pieces of text.
void ZMXMLStreamReader::appendDecodedText(std::string_view raw, std::string &out)
{
    const char *p = raw.data();
    const char *end = p + raw.size();
    while (p < end) {
        const char *special = p;
        while (special < end && *special != '&' && *special != '\r')
            ++special;
        out.append(p, size_t(special - p));
        p = special;
        if (p >= end)
            break;
        if (*p == '\r') {
            out.push_back('\n');
            ++p;
            if (p < end && *p == '\n')
                ++p;
            continue;
        }
        uint32_t code = 0;
        std::string_view name;
        const char *next = readReference(p, end, &code, &name);
        if (!next) { // not checked text: keep it as written
            out.push_back('&');
            ++p;
            continue;
        }
        appendUtf8(out, code);
        p = next;
    }
}
