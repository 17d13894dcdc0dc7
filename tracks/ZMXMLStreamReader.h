#pragma once
// ZMXMLStreamReader: a small, strict, streaming XML 1.0 tokenizer for the log readers (GPX, UDDF).
//
// It reads the file in blocks (memory stays in proportion to the largest single tag, not to the
// file), turns it into UTF-8 (UTF-8, US-ASCII, ISO-8859-1, windows-1252 and UTF-16 are understood)
// and hands out one token at a time:
//
//   <trkpt lat="47.5" lon="8.25"><ele>412</ele></trkpt>
//   StartElement "trkpt" (attributes lat, lon) / StartElement "ele" / Characters "412" /
//   EndElement "ele" / EndElement "trkpt" / EndDocument
//
// What it checks: well-formed nesting, attribute syntax and uniqueness, names, character and
// entity references, valid UTF-8 and XML characters, "]]>" in text, "--" in comments, one root
// element and nothing but comments, processing instructions and blanks around it.
//
// What it never does: load anything from outside (external DTDs and entities are not fetched) and
// expand entities. A DOCTYPE is skipped; only the five predefined entities (&lt; &gt; &amp; &apos;
// &quot;) and character references are known, so a reference to any other entity (for example one
// declared in the internal subset) is an error. A "billion laughs" document fails at its first
// reference instead of growing.
//
// Text arrives raw (references not yet replaced, line ends not normalised), possibly in several
// Characters tokens for one run of text; appendDecodedText() turns it into its value. CDATA sections
// are reported as CDATA tokens (raw content). Views (names, values, text) stay valid until the next
// call of readNext().

#include "platform/Error.h"
#include "util/VKByteSum.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;

inline const QString ZMXMLStreamReaderErrorDomain = QStringLiteral("ZMXMLStreamReader");

class ZMXMLStreamReader
{
public:
    enum class Token { None, StartElement, EndElement, Characters, CDATA, EndDocument, Error };

    // Bytes whose room is not cleared when it grows (it is read into at once). Large buffers are
    // mapped on their own and given back to the system when freed, so that buffers of pieces read on
    // other threads don't stay in those threads' heaps.
    template<typename T>
    struct UninitializedAllocator : std::allocator<T> {
        template<typename U>
        struct rebind {
            using other = UninitializedAllocator<U>;
        };
        UninitializedAllocator() = default;
        template<typename U>
        UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
        T *allocate(size_t n) { return static_cast<T *>(allocateBytes(n * sizeof(T))); }
        void deallocate(T *p, size_t n) noexcept { freeBytes(p, n * sizeof(T)); }
        template<typename U>
        void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
        template<typename U, typename... Args>
        void construct(U *p, Args &&...args) { ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...); }
    };
    static void *allocateBytes(size_t size);
    static void freeBytes(void *p, size_t size) noexcept;
    using Bytes = std::vector<char, UninitializedAllocator<char>>;

    ZMXMLStreamReader();
    ~ZMXMLStreamReader();
    ZMXMLStreamReader(const ZMXMLStreamReader &) = delete;
    ZMXMLStreamReader &operator=(const ZMXMLStreamReader &) = delete;

    // The source: a file (read in blocks) or bytes in memory. False with an error when the file
    // cannot be opened.
    bool openFile(const QString &path, Error *error = nullptr);
    void setData(const QByteArray &data);

    // Whether element and attribute prefixes are resolved to namespace URIs (default: yes). Without
    // it names are taken as written and xmlns attributes are plain attributes.
    void setNamespaceProcessing(bool on) { m_namespaces = on; }
    // Size of the blocks read from the source (default 1 MiB; small sizes exercise block edges).
    void setReadBlockSize(size_t bytes) { m_readSize = std::max<size_t>(bytes, 1); }

    Token readNext();
    Token tokenType() const { return m_token; }
    bool hasError() const { return m_token == Token::Error; }
    const Error &error() const { return m_error; }

    // StartElement / EndElement.
    std::string_view qualifiedName() const { return m_name; }
    std::string_view localName() const { return m_name.substr(prefixLength(m_name)); }
    std::string_view prefix() const
    {
        const size_t n = prefixLength(m_name);
        return n ? m_name.substr(0, n - 1) : std::string_view();
    }
    // The namespace URI of the current element ("" for none); with namespace processing only.
    std::string_view namespaceURI() const;
    // Depth of the current element (the root is 1).
    int depth() const { return int(m_openCount); }

    // Attributes of the current StartElement, in document order.
    int attributeCount() const { return int(m_attributes.size()); }
    std::string_view attributeName(int index) const { return m_attributes[size_t(index)].name; }
    std::string_view attributeRawValue(int index) const { return m_attributes[size_t(index)].value; }
    // The value of the attribute with that qualified name, references replaced and white space
    // normalised; false when there is none.
    bool attributeValue(std::string_view qualifiedName, std::string *value) const;
    // The raw value when it holds no reference (the common case), else the decoded value kept in
    // `scratch`; empty view and false when there is no such attribute.
    bool attributeView(std::string_view qualifiedName, std::string_view *value, std::string *scratch) const;

    // Characters / CDATA: the raw text of this piece.
    std::string_view rawText() const { return m_text; }
    bool isWhitespace() const;

    // Appends the value of raw (already checked) character data: references replaced, CR LF and
    // lone CR turned into LF.
    static void appendDecodedText(std::string_view raw, std::string &out);

    // Bytes of input consumed so far (after conversion to UTF-8).
    qint64 bytesConsumed() const { return m_discarded + qint64(m_pos); }
    // The file's bytes read so far, each once and in the file's order (a byte-order mark, the
    // bytes consumed and the pieces skipped over); after a document read to its end, the file as
    // it was read.
    VKByteSum fileSum() const;

    // Reading one document on several threads. A reader's place in the document: its open
    // elements and the namespace bindings in force.
    struct Binding {
        std::string prefix;
        std::string uri;
        size_t depth;
        bool operator==(const Binding &) const = default;
    };
    struct Context {
        std::string nameStack;
        std::vector<size_t> nameOffsets;
        std::vector<Binding> bindings;
        bool operator==(const Context &) const = default;
    };
    // Between two tokens of a UTF-8 file being read (not at its end, no empty element's
    // EndElement still to come): the place for context() and skipTo().
    bool isBetweenTokens();
    Context context() const;
    bool hasContext(const Context &context) const;
    // Goes on at `consumed` (a later place, in bytesConsumed()'s count, between two tokens, whose
    // open elements and bindings are this reader's), the bytes before it not read; `lineFeeds` is
    // the number of line feeds from here to there (positions in errors count them), `skipped`
    // the sum of the bytes in between (as they were read instead).
    bool skipTo(qint64 consumed, qint64 lineFeeds, const VKByteSum &skipped);
    // The file offset of a bytesConsumed() count (a byte-order mark is not consumed).
    qint64 fileOffset(qint64 consumed) const { return consumed + m_prefixLength; }
    // Reads `bytes`, a piece of a UTF-8 document that starts `consumed` bytes into it, between two
    // tokens, inside the open elements of `context`. Its end is the end of the input (a token cut
    // there is an error, not the end of the document). Its errors don't say where they are.
    void setFragment(Bytes bytes, const Context &context, qint64 consumed);
    // The bytes given to setFragment() back (for the next piece); the reader has nothing left to read.
    Bytes takeFragment();
    // Line feeds in the bytes before `consumed` (a place in the bytes held).
    qint64 lineFeedsBefore(qint64 consumed) const;

    // Limits against hostile input.
    static constexpr int MaxDepth = 1024;
    static constexpr size_t MaxTokenSize = 64u * 1024u * 1024u;
    static constexpr int MaxAttributes = 4096;

private:
    // The length of the name's prefix with its colon (0 without one). Names are short: a plain
    // loop, not a library search, asked for several times a token.
    static size_t prefixLength(std::string_view name)
    {
        for (size_t i = 0; i < name.size(); ++i)
            if (name[i] == ':')
                return i + 1;
        return 0;
    }
    enum class Scan { Ok, NeedMore, Failed };
    enum class Encoding { Undecided, Utf8, Latin1, Windows1252, Utf16LE, Utf16BE, Other };
    struct Attribute {
        std::string_view name;
        std::string_view value;
        bool hasReference;
    };
    void reset();
    bool fill(size_t keepFrom);
    // Adds the consumed bytes before `upTo` in the buffer not yet added to m_sum.
    void sumConsumed(size_t upTo);
    bool readRaw(QByteArray *chunk);
    bool decideEncoding(QByteArray &chunk);
    void appendConverted(const QByteArray &chunk, bool last);
    bool validate();

    Token fail(const QString &message, size_t at);
    Token finishDocument();
    Scan scanMarkup(size_t at, Token *token);
    Scan scanStartTag(size_t at, Token *token);
    Scan scanEndTag(size_t at, Token *token);
    Scan scanComment(size_t at);
    Scan scanPI(size_t at);
    Scan scanCDATA(size_t at, Token *token);
    Scan scanDoctype(size_t at);
    Token scanText(size_t at);
    bool checkReferences(const char *begin, const char *end, size_t baseOffset);
    size_t scanName(size_t at) const;
    // The name that must start at `nameStart` (its end in `nameEnd`): NeedMore when the input ends
    // first, Failed with `message` at `failAt` when none starts there.
    Scan scanRequiredName(size_t nameStart, const QString &message, size_t failAt, size_t *nameEnd);
    void popElement();
    QString positionText(size_t at) const;

    std::unique_ptr<QIODevice> m_device;
    QByteArray m_memory;
    bool m_fromMemory = false;
    bool m_fragment = false;              // a piece of a document (setFragment())
    size_t m_memoryPos = 0;

    Bytes m_buffer;
    size_t m_pos = 0;        // next byte to look at
    size_t m_end = 0;        // end of the checked bytes (what the tokenizer sees)
    size_t m_fillEnd = 0;    // end of the bytes held (an incomplete UTF-8 sequence may follow m_end)
    qint64 m_discarded = 0;  // bytes dropped from the front of the buffer so far
    qint64 m_discardedLines = 0;
    qint64 m_prefixLength = 0;  // bytes of the file before the first one consumed (a byte-order mark)
    // The file's bytes: as read, for a file turned into UTF-8; else the byte-order mark and the bytes
    // consumed (the buffer's up to m_summed) and skipped, which the file holds as they are.
    VKByteSum m_rawSum;
    VKByteSum m_sum;
    size_t m_summed = 0;
    size_t m_readSize = 1 << 20;
    bool m_eof = false;
    bool m_rawEof = false;

    Encoding m_encoding = Encoding::Undecided;
    struct Converter;
    std::unique_ptr<Converter> m_converter;
    QString m_encodingError;              // the first invalid byte, found ahead of the tokenizer
    size_t m_encodingErrorAt = 0;

    bool m_namespaces = true;
    Token m_token = Token::None;
    Error m_error;

    std::string_view m_name;
    std::string_view m_text;
    std::vector<Attribute> m_attributes;
    std::string m_nameStack;              // names of the open elements, back to back
    std::vector<size_t> m_nameOffsets;    // start of each open element's name in m_nameStack
    size_t m_openCount = 0;
    std::vector<Binding> m_bindings;
    bool m_pendingEnd = false;            // an empty element's EndElement is still to come
    bool m_popPending = false;            // the last EndElement's element is still on the stack
    bool m_seenRoot = false;
    bool m_rootClosed = false;
    bool m_seenDoctype = false;
};
