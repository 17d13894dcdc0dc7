// The block walk that opens a raw deflate stream for more blocks, checked against zlib's inflater
// walking the same bytes block by block, and the stored copies made with it.
#include "util/DeflateBlocks.h"
#include "util/VKDataAdditions.h"

#include "tests/util/ZlibTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QList>
#include <QRandomGenerator>

#include <libdeflate.h>
#include <zlib.h>

#include <vector>

namespace {

// The walk done by zlib's inflater, which stops at each block's start (Z_BLOCK): clears each
// block's final bit before the block is read; how many bits of the last byte are unused, or -1.
int zlibOpenFinalBlock(Bytef *bytes, size_t size)
{
    if (size == 0)
        return -1;
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return -1;
    stream.next_in = bytes;
    stream.avail_in = uInt(size);
    bool last = bytes[0] & 1;
    bytes[0] &= ~1;
    Bytef discard[1 << 15];
    int unused = -1;
    for (;;) {
        stream.next_out = discard;
        stream.avail_out = sizeof discard;
        const int result = inflate(&stream, Z_BLOCK);
        if (result != Z_OK && !(result == Z_BUF_ERROR && stream.avail_out == 0))
            break;
        if (!(stream.data_type & 128))
            continue;
        const int bits = stream.data_type & 7;
        if (last) {
            if (stream.avail_in == 0)
                unused = bits;
            break;
        }
        if (bits != 0) {
            const Bytef bit = Bytef(0x100 >> bits);
            last = stream.next_in[-1] & bit;
            stream.next_in[-1] &= Bytef(~bit);
        } else {
            if (stream.avail_in == 0)
                break;
            last = stream.next_in[0] & 1;
            stream.next_in[0] &= ~1;
        }
    }
    inflateEnd(&stream);
    return unused;
}

QByteArray zlibUncompress(const QByteArray &in, qsizetype size)
{
    QByteArray out(size + 1, '\0');
    uLongf length = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(in.constData()), uLong(in.size())) != Z_OK)
        return {};
    out.truncate(qsizetype(length));
    return out;
}

QByteArray proseText(qsizetype n)
{
    static const char *const words[] = {"the", "track", "log", "was", "recorded", "along", "a", "ridge", "above",
                                        "valley", "where", "photos", "of", "old", "stone", "bridges", "were", "taken"};
    QRandomGenerator gen(7);
    QByteArray text;
    while (text.size() < n) {
        text += words[gen.bounded(int(std::size(words)))];
        text += gen.bounded(12) == 0 ? ".\n" : " ";
    }
    text.truncate(n);
    return text;
}

QByteArray gpxText(qsizetype n)
{
    QByteArray text;
    for (int i = 0; text.size() < n; ++i)
        text += "<trkpt lat=\"47." + QByteArray::number(100000 + i * 37 % 99991) + "\" lon=\"8."
            + QByteArray::number(200000 + i * 53 % 99989) + "\"><ele>" + QByteArray::number(400 + i % 313)
            + ".5</ele><time>2021-06-01T10:" + QByteArray::number(10 + i / 60 % 50) + ":" + QByteArray::number(10 + i % 50)
            + "Z</time></trkpt>\n";
    text.truncate(n);
    return text;
}

QByteArray libdeflateRaw(const QByteArray &input, int level)
{
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(level);
    EXPECT_NE(compressor, nullptr);
    QByteArray out(qsizetype(libdeflate_deflate_compress_bound(compressor, size_t(input.size()))), '\0');
    const size_t produced = libdeflate_deflate_compress(compressor, input.constData(), size_t(input.size()), out.data(), size_t(out.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_GT(produced, 0u);
    out.truncate(qsizetype(produced));
    return out;
}

// zlib's raw deflate of the input handed over in `chunks` pieces, each followed by `flush`.
QByteArray zlibRaw(const QByteArray &input, int level, int strategy, int chunks = 1, int flush = Z_NO_FLUSH, int memLevel = 8)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, memLevel, strategy), Z_OK);
    QByteArray out(qsizetype(deflateBound(&s, uLong(input.size()))) + 64 * (chunks + 1), '\0');
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    const qsizetype step = input.size() / chunks + 1;
    for (qsizetype at = 0; at < input.size(); at += step) {
        const qsizetype n = std::min(step, input.size() - at);
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData() + at));
        s.avail_in = uInt(n);
        EXPECT_EQ(deflate(&s, at + n < input.size() ? flush : Z_NO_FLUSH), Z_OK);
    }
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.truncate(out.size() - qsizetype(s.avail_out));
    deflateEnd(&s);
    return out;
}

// zlib's raw deflate of the input ended by a sync flush: whole blocks, none of them final.
QByteArray zlibRawUnfinished(const QByteArray &input)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(qsizetype(deflateBound(&s, uLong(input.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    s.avail_in = uInt(input.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_SYNC_FLUSH), Z_OK);
    out.truncate(out.size() - qsizetype(s.avail_out));
    deflateEnd(&s);
    return out;
}

// Deflate's bits, least significant first; Huffman codes from their top bit.
class BitWriter
{
public:
    BitWriter &bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i, value >>= 1) {
            if (m_used == 0)
                m_bytes.append('\0');
            if (value & 1)
                m_bytes[m_bytes.size() - 1] = char(m_bytes.back() | (1 << m_used));
            m_used = (m_used + 1) % 8;
        }
        return *this;
    }
    BitWriter &code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bits((code >> i) & 1, 1);
        return *this;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_used = 0;
};

// The canonical codes of the code lengths.
std::vector<uint32_t> canonicalCodes(const std::vector<int> &lengths)
{
    int count[16] = {};
    for (int length : lengths)
        ++count[length];
    count[0] = 0;
    uint32_t next[16] = {};
    for (int bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = uint32_t(code);
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

// A final dynamic block whose header gives the code lengths (the code-length code: lengths 0-15
// four bits each) and whose body is `symbols`: literal/length symbols, each length symbol followed
// by its extra bits' value and its distance symbol and that one's extra bits' value.
struct DynamicBlock
{
    std::vector<int> literalLengths; // 257 or more
    std::vector<int> distanceLengths;
    std::vector<int> symbols;
};

// Extra bits of length symbols 257-285 and of distance symbols 0-29.
int lengthExtra(int symbol) { return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4; }
int distanceExtra(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

BitWriter dynamicBlockBits(const DynamicBlock &block)
{
    BitWriter out;
    out.bits(1, 1).bits(2, 2);
    out.bits(uint32_t(block.literalLengths.size() - 257), 5).bits(uint32_t(block.distanceLengths.size() - 1), 5).bits(15, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int symbol : order)
        out.bits(symbol < 16 ? 4 : 0, 3);
    for (int length : block.literalLengths)
        out.code(uint32_t(length), 4);
    for (int length : block.distanceLengths)
        out.code(uint32_t(length), 4);
    const std::vector<uint32_t> literalCodes = canonicalCodes(block.literalLengths);
    const std::vector<uint32_t> distanceCodes = canonicalCodes(block.distanceLengths);
    for (size_t i = 0; i < block.symbols.size(); ++i) {
        const int symbol = block.symbols[i];
        out.code(literalCodes[size_t(symbol)], block.literalLengths[size_t(symbol)]);
        if (symbol > 256) {
            out.bits(uint32_t(block.symbols[++i]), lengthExtra(symbol));
            const int distance = block.symbols[++i];
            out.code(distanceCodes[size_t(distance)], block.distanceLengths[size_t(distance)]);
            out.bits(uint32_t(block.symbols[++i]), distanceExtra(distance));
        }
    }
    return out;
}

QByteArray dynamicBlock(const DynamicBlock &block) { return dynamicBlockBits(block).bytes(); }

std::vector<int> lengthsWith(int size, std::initializer_list<std::pair<int, int>> symbolLengths)
{
    std::vector<int> lengths(size_t(size), 0);
    for (const auto &[symbol, length] : symbolLengths)
        lengths[size_t(symbol)] = length;
    return lengths;
}

// A final fixed block of `symbols`, codes and extra bits given as {value, bit count, is a code}.
QByteArray fixedBlock(std::initializer_list<std::tuple<uint32_t, int, bool>> fields)
{
    BitWriter out;
    out.bits(1, 1).bits(1, 2);
    for (const auto &[value, count, isCode] : fields) {
        if (isCode)
            out.code(value, count);
        else
            out.bits(value, count);
    }
    return out.bytes();
}
// Fixed codes: literal 'a' (8 bits), end of block (7), length 3 (symbol 257, 7), distance symbol (5).
constexpr std::tuple<uint32_t, int, bool> kLiteralA{0x30 + 'a', 8, true};
constexpr std::tuple<uint32_t, int, bool> kEndOfBlock{0, 7, true};
constexpr std::tuple<uint32_t, int, bool> kLength3{1, 7, true};
constexpr std::tuple<uint32_t, int, bool> distanceSymbol(uint32_t symbol) { return {symbol, 5, true}; }

// Walks a copy of `stream` with ours and with zlib's walk: same answer; when valid, the same bytes
// but for unused bits of the last byte (which ours clears), and the stream joined to an empty
// stored block and a final empty block inflates as the stream did. When invalid, ours leaves the
// bytes as they were.
void expectSameAsZlibWalk(const QByteArray &stream, bool valid)
{
    QByteArray ours = stream;
    QByteArray zlibs = stream;
    const int unused = deflateOpenFinalBlock(reinterpret_cast<unsigned char *>(ours.data()), size_t(ours.size()));
    const int expected = zlibOpenFinalBlock(reinterpret_cast<Bytef *>(zlibs.data()), size_t(zlibs.size()));
    ASSERT_EQ(unused, expected);
    EXPECT_EQ(unused >= 0, valid);
    if (unused < 0) {
        EXPECT_EQ(ours, stream);
        return;
    }
    zlibs[zlibs.size() - 1] = char(uchar(zlibs.back()) & (0xff >> unused));
    EXPECT_EQ(ours, zlibs);
    QByteArray joined = ours;
    if (unused < 3)
        joined.append('\0');
    joined.append("\0\0\xff\xff\x03\x00", 6);
    EXPECT_EQ(plainInflate(joined, -MAX_WBITS), plainInflate(stream, -MAX_WBITS));
}

struct StreamCase
{
    const char *name;
    QByteArray stream;
};

// A dynamic block coding 255 zero lengths with two runs (code-length symbol 18), then lengths 1
// for symbols 255 and 256 and the one distance code; empty. `overrun`: one more run of zeros
// past the last length.
QByteArray zerosThenOnes(bool overrun)
{
    BitWriter out;
    out.bits(5, 3).bits(0, 5).bits(0, 5).bits(14, 4);
    // Code lengths of the code-length symbols 16, 17, 18, 0, 8, ..., 14, 1: 18 and 1 one bit each.
    out.bits(0, 3).bits(0, 3).bits(1, 3).bits(0, 3 * 14).bits(1, 3);
    out.code(1, 1).bits(127, 7).code(1, 1).bits(106, 7).code(0, 1).code(0, 1);
    if (overrun)
        out.code(1, 1).bits(0, 7);
    out.code(0, 1);
    return out.code(1, 1).bytes(); // end of block
}

// A stored block, not the final one, of 32 KiB: 'q' (when `marked`) or 'z', then 'z's.
QByteArray storedWindow(bool marked)
{
    BitWriter stored;
    stored.bits(0, 3).bits(0, 5).bits(32768, 16).bits(~32768u & 0xffff, 16);
    QByteArray window(32768, 'z');
    if (marked)
        window[0] = 'q';
    return stored.bytes() + window;
}

QList<StreamCase> validStreams()
{
    QList<StreamCase> cases;
    const QByteArray prose = proseText(300000);
    const QByteArray gpx = gpxText(400000);
    const QByteArray noise = randomBytes(200000);
    const QByteArray run(300000, 'z');
    const QByteArray mixed = gpx.left(100000) + noise.left(50000) + run.left(70000) + prose.left(150000) + noise.right(5000);
    const struct
    {
        const char *name;
        QByteArray input;
    } inputs[] = {{"prose", prose}, {"gpx", gpx}, {"random", noise}, {"run", run}, {"mixed", mixed},
                  {"one byte", QByteArray("x")}, {"no bytes", QByteArray("")}};
    for (int level : {0, 1, 6, 12}) {
        for (const auto &input : inputs)
            cases.append({input.name, libdeflateRaw(input.input, level)});
        for (int n = 0; n <= 300; n += n < 40 ? 1 : 13) {
            cases.append({"short prose", libdeflateRaw(prose.left(n), level)});
            cases.append({"short random", libdeflateRaw(noise.left(n), level)});
        }
    }
    const QByteArray some = mixed.left(300000);
    cases.append({"zlib fixed", zlibRaw(some, 6, Z_FIXED)});
    cases.append({"zlib dynamic", zlibRaw(some, 9, Z_DEFAULT_STRATEGY)});
    cases.append({"zlib stored", zlibRaw(some, 0, Z_DEFAULT_STRATEGY)});
    cases.append({"zlib huffman only", zlibRaw(some, 6, Z_HUFFMAN_ONLY)});
    cases.append({"zlib run lengths", zlibRaw(some, 6, Z_RLE)});
    cases.append({"zlib small blocks", zlibRaw(some, 6, Z_DEFAULT_STRATEGY, 1, Z_NO_FLUSH, 1)});
    cases.append({"zlib full flushes", zlibRaw(some, 6, Z_DEFAULT_STRATEGY, 37, Z_FULL_FLUSH)});
    cases.append({"zlib sync flushes, fixed", zlibRaw(some, 1, Z_FIXED, 101, Z_SYNC_FLUSH)});
    cases.append({"zlib partial flushes", zlibRaw(gpx.left(5000), 6, Z_DEFAULT_STRATEGY, 53, Z_PARTIAL_FLUSH)});
    cases.append({"zlib block flushes", zlibRaw(prose.left(5000), 6, Z_DEFAULT_STRATEGY, 41, Z_BLOCK)});
    cases.append({"zlib empty", zlibRaw(QByteArray(), 6, Z_DEFAULT_STRATEGY)});
    cases.append({"zlib short fixed", zlibRaw(QByteArray("aaaaaaaaaab"), 6, Z_FIXED)});
    // Blocks made here: one code of one bit for the distances (allowed), copies of the window's
    // farthest byte, the longest length.
    cases.append({"one distance code",
                  dynamicBlock({lengthsWith(258, {{'a', 1}, {256, 2}, {257, 2}}), {1}, {'a', 257, 0, 0, 0, 256}})});
    QByteArray farthest = storedWindow(true);
    farthest += fixedBlock({{0x30 + 0, 8, true}, {285 - 280 + 0xc0, 8, true}, {29, 5, true}, {8191, 13, false}, kEndOfBlock});
    cases.append({"stored window then farthest copy", farthest});
    // The last byte's unused bits set: a decoder ignores them, the next block's header may not.
    QByteArray padded = fixedBlock({kLiteralA, kEndOfBlock});
    padded[padded.size() - 1] = char(padded.back() | 0xfc);
    cases.append({"unused bits set", padded});
    cases.append({"runs of zero lengths", zerosThenOnes(false)});
    return cases;
}

} // namespace

TEST(DeflateBlocks, OpensEveryValidStreamAsZlibsWalkDoes)
{
    for (const StreamCase &c : validStreams()) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.stream.size() << " bytes");
        expectSameAsZlibWalk(c.stream, true);
    }
}

TEST(DeflateBlocks, RejectsMalformedStreams)
{
    const QByteArray valid = fixedBlock({kLiteralA, kLength3, distanceSymbol(0), kEndOfBlock});
    const std::vector<int> literals = lengthsWith(258, {{'a', 1}, {256, 2}, {257, 2}});
    const std::vector<int> body = {'a', 257, 0, 0, 0, 256};
    QByteArray longStored("\x01\x05\x00\xfa\xff" "abcde", 10);
    const StreamCase cases[] = {
        {"no bytes", QByteArray()},
        {"block type 3", QByteArray("\x07\x00", 2)},
        {"block type 3 after a block", QByteArray("\x00\x00\x00\xff\xff\x07", 6)},
        {"stored length past the end", longStored.replace(1, 4, QByteArray("\x06\x00\xf9\xff", 4))},
        {"stored lengths disagree", QByteArray("\x01\x05\x00\xfb\xff" "abcde", 10)},
        {"stored lengths cut", QByteArray("\x01\x05\x00\xfa", 4)},
        {"no final block", QByteArray("\x00\x00\x00\xff\xff", 5)},
        {"no final block, zlib's sync flush", zlibRawUnfinished(gpxText(3000))},
        {"a byte after the final block", valid + QByteArray(1, '\0')},
        {"bytes after the final block", libdeflateRaw(gpxText(3000), 6) + libdeflateRaw(gpxText(30), 6)},
        {"fixed literal/length symbol 286", fixedBlock({kLiteralA, {0xc0 + 6, 8, true}, kEndOfBlock})},
        {"fixed literal/length symbol 287", fixedBlock({kLiteralA, {0xc0 + 7, 8, true}, kEndOfBlock})},
        {"fixed distance symbol 30", fixedBlock({kLiteralA, kLength3, distanceSymbol(30), kEndOfBlock})},
        {"fixed distance symbol 31", fixedBlock({kLiteralA, kLength3, distanceSymbol(31), kEndOfBlock})},
        {"copy from before the start", fixedBlock({kLength3, distanceSymbol(0), kEndOfBlock})},
        {"copy from one before the start", fixedBlock({kLiteralA, kLength3, distanceSymbol(1), kEndOfBlock})},
        {"no end of block", fixedBlock({kLiteralA, kLiteralA})},
        {"too many literal/length codes",
         dynamicBlock({lengthsWith(287, {{'a', 1}, {256, 2}, {257, 2}}), {1}, body})},
        {"too many distance codes", dynamicBlock({literals, std::vector<int>(31, 5), body})},
        {"literal/length code over-subscribed", dynamicBlock({lengthsWith(258, {{'a', 1}, {256, 1}, {257, 1}}), {1}, body})},
        {"literal/length code incomplete", dynamicBlock({lengthsWith(258, {{'a', 2}, {256, 2}, {257, 2}}), {1}, body})},
        {"no end-of-block code", dynamicBlock({lengthsWith(258, {{'a', 1}, {257, 1}}), {1}, {'a', 257, 0, 0, 0}})},
        {"distance code incomplete", dynamicBlock({literals, {2, 2}, body})},
        {"distance code over-subscribed", dynamicBlock({literals, {1, 1, 1}, body})},
        {"no distance code for a copy", dynamicBlock({literals, {0}, body})},
        // 'a', length 3 (11), the unused code (1) of the distance code, the end of block (10).
        {"unused code of a one-code distance code", dynamicBlockBits({literals, {1}, {'a'}}).code(3, 2).code(1, 1).code(2, 2).bytes()},
        // Code-length codes: three of one bit; one of one bit only; a repeat with nothing before;
        // zeros past the codes' end.
        {"code-length code over-subscribed", BitWriter().bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3).bytes()},
        {"code-length code incomplete", BitWriter().bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 3).bits(0, 3).bits(0, 3).bits(1, 3).bits(0, 32).bytes()},
        {"code-length code empty", BitWriter().bits(5, 3).bits(0, 5).bits(0, 5).bits(15, 4).bits(0, 57).bits(0, 64).bytes()},
        {"length repeated with none before", BitWriter().bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(0, 3).bits(0, 3).bits(0, 1).bits(3, 2).bits(0, 64).bytes()},
        {"a run of zeros past the last length", zerosThenOnes(true)},
        {"zeros past the last code", BitWriter().bits(5, 3).bits(0, 5).bits(0, 5).bits(0, 4).bits(0, 3).bits(1, 3).bits(1, 3).bits(0, 3)
                                         .code(1, 1).bits(127, 7).code(1, 1).bits(127, 7).code(1, 1).bits(127, 7).bits(0, 32).bytes()},
    };
    // Each after a stored block of 32 KiB too, where copies can no longer reach before the start.
    const QByteArray window = storedWindow(false);
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsZlibWalk(c.stream, false);
        if (!c.stream.isEmpty() && !QByteArray(c.name).startsWith("copy from")) {
            SCOPED_TRACE("after a full window");
            expectSameAsZlibWalk(window + c.stream, false);
        }
    }
    // The same blocks made right are accepted, so that each case above fails for its one fault.
    const StreamCase controls[] = {
        {"fixed", valid},
        {"dynamic", dynamicBlock({literals, {1}, body})},
        {"stored", QByteArray("\x01\x05\x00\xfa\xff" "abcde", 10)},
        {"distance code complete", dynamicBlock({literals, {1, 1}, body})},
    };
    for (const StreamCase &c : controls) {
        SCOPED_TRACE(c.name);
        expectSameAsZlibWalk(c.stream, true);
        expectSameAsZlibWalk(window + c.stream, true);
    }
}

// Every stream cut short is refused, wherever the cut falls.
TEST(DeflateBlocks, RejectsStreamsCutShort)
{
    const QByteArray gpx = gpxText(200000);
    const QByteArray streams[] = {
        libdeflateRaw(gpx.left(3000), 1),  libdeflateRaw(gpx, 1),
        libdeflateRaw(randomBytes(2000), 6), libdeflateRaw(gpx.left(400), 0),
        zlibRaw(gpx.left(4000), 6, Z_FIXED), zlibRaw(gpx.left(20000), 6, Z_DEFAULT_STRATEGY, 7, Z_FULL_FLUSH),
        fixedBlock({kLiteralA, kLength3, distanceSymbol(0), kEndOfBlock}),
    };
    for (const QByteArray &stream : streams) {
        const qsizetype step = std::max<qsizetype>(1, stream.size() / 400);
        for (qsizetype cut = 0; cut < stream.size(); cut += cut < 600 ? 1 : step) {
            SCOPED_TRACE(testing::Message() << stream.size() << " bytes cut to " << cut);
            expectSameAsZlibWalk(stream.left(cut), false);
        }
    }
}

// Streams with bits flipped, and bytes at random: answered as zlib's walk answers, never a crash
// or a hang.
TEST(DeflateBlocks, AnswersDamagedStreamsAsZlibsWalkDoes)
{
    const QByteArray gpx = gpxText(6000);
    const QByteArray streams[] = {
        libdeflateRaw(gpx, 1),
        libdeflateRaw(gpxText(150000), 1),
        libdeflateRaw(proseText(100000), 6),
        libdeflateRaw(gpx.left(700), 12),
        libdeflateRaw(proseText(3000) + randomBytes(300), 6),
        zlibRaw(gpx.left(2000), 6, Z_FIXED),
        zlibRaw(gpx, 9, Z_DEFAULT_STRATEGY, 5, Z_FULL_FLUSH),
        libdeflateRaw(randomBytes(200), 0),
    };
    QRandomGenerator gen(1234);
    for (const QByteArray &stream : streams) {
        for (int round = 0; round < 1500; ++round) {
            QByteArray damaged = stream;
            const int flips = 1 + gen.bounded(3);
            for (int i = 0; i < flips; ++i) {
                // Mostly near the start, where the block headers and code tables are.
                const qsizetype at = gen.bounded(2) ? gen.bounded(std::min<qsizetype>(damaged.size(), 64)) : gen.bounded(damaged.size());
                damaged[at] = char(damaged.at(at) ^ (1 << gen.bounded(8)));
            }
            SCOPED_TRACE(testing::Message() << stream.size() << " bytes, round " << round);
            QByteArray ours = damaged;
            QByteArray zlibs = damaged;
            const int unused = deflateOpenFinalBlock(reinterpret_cast<unsigned char *>(ours.data()), size_t(ours.size()));
            ASSERT_EQ(unused, zlibOpenFinalBlock(reinterpret_cast<Bytef *>(zlibs.data()), size_t(zlibs.size())));
        }
    }
    for (int round = 0; round < 3000; ++round) {
        const QByteArray noise = randomBytes(1 + gen.bounded(200), gen.generate());
        SCOPED_TRACE(testing::Message() << "random bytes, round " << round);
        QByteArray ours = noise;
        QByteArray zlibs = noise;
        const int unused = deflateOpenFinalBlock(reinterpret_cast<unsigned char *>(ours.data()), size_t(ours.size()));
        ASSERT_EQ(unused, zlibOpenFinalBlock(reinterpret_cast<Bytef *>(zlibs.data()), size_t(zlibs.size())));
    }
}

// The stored copy is the stream made by walking each piece with zlib's inflater: libdeflate's
// pieces, each opened and ended by an empty stored block, the last one as it is, between the zlib
// header and the Adler-32 of the whole; and it inflates with zlib to the bytes it was made of.
TEST(DeflateBlocks, StoredCopyIsTheStreamOfZlibsWalk)
{
    const QByteArray gpx = gpxText(3 * 1024 * 1024);
    const QByteArray noise = randomBytes(500000);
    const struct
    {
        QByteArray input;
        qsizetype pieceSize;
    } cases[] = {
        {gpx, qsizetype(1) << 18},
        {noise + gpx.left(1000000) + QByteArray(300000, 'a') + proseText(400000), qsizetype(1) << 18},
        {gpx, 65536},
        {gpx.left(200000), 4099},
        {proseText(30000), 97},
        {gpx.left(2000), 3},
        {gpx.left(300), 1},
        {QByteArray("x"), qsizetype(1) << 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.size() << " bytes in pieces of " << c.pieceSize);
        QByteArray expected("\x78\x01", 2);
        uLong adler = adler32(0, nullptr, 0);
        for (qsizetype at = 0; at < c.input.size(); at += c.pieceSize) {
            const QByteArray input = c.input.mid(at, c.pieceSize);
            QByteArray piece = libdeflateRaw(input, 1);
            if (at + c.pieceSize < c.input.size()) {
                const int unused = zlibOpenFinalBlock(reinterpret_cast<Bytef *>(piece.data()), size_t(piece.size()));
                ASSERT_GE(unused, 0);
                if (unused < 3)
                    piece.append('\0');
                piece.append("\0\0\xff\xff", 4);
            }
            expected += piece;
            adler = adler32_combine(adler, adler32(1, reinterpret_cast<const Bytef *>(input.constData()), uInt(input.size())), z_off_t(input.size()));
        }
        for (int shift = 24; shift >= 0; shift -= 8)
            expected.append(char((adler >> shift) & 0xff));

        QBuffer buffer;
        buffer.setData(c.input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const QByteArray stored = vk_zlibDeflateDevice(&buffer, {}, c.pieceSize);
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(zlibUncompress(stored, c.input.size()), c.input);
        if (c.pieceSize == qsizetype(1) << 18)
            EXPECT_EQ(vk_zlibDeflate(c.input), expected);
    }
}
