#include "util/DeflateBlocks.h"

#include <QtEndian>

#include <algorithm>
#include <cstdint>

namespace {

// A decoding table entry: bits 0-7 the bits a symbol takes with its extra bits (of a literal
// entry, the bits of all the literals it stands for), bits 8-11 its kind, bits 12-15 the bits of
// its code alone (of a sub-table: the sub-table's index bits), bits 16-31 its base value (length,
// distance or code length; of a literal entry the number of literals; of a sub-table its start).
enum : uint32_t {
    kPlain = 0, // literals, a distance or a code length
    kLength = 1u << 8, // a distance follows
    kRare = 1u << 9, // the kinds below, off the fast path
    kEndOfBlock = kRare,
    kSubTable = kRare | 1u << 10,
    kInvalid = kRare | 2u << 10,
    kKindMask = 15u << 8,
};

constexpr uint32_t makeEntry(uint32_t total, uint32_t kind, uint32_t codeBits, uint32_t base)
{
    return total | kind | codeBits << 12 | base << 16;
}
constexpr uint32_t totalBits(uint32_t entry) { return entry & 0xff; }
constexpr uint32_t codeBits(uint32_t entry) { return (entry >> 12) & 15; }
constexpr uint32_t baseOf(uint32_t entry) { return entry >> 16; }
constexpr uint32_t extraBits(uint32_t entry) { return totalBits(entry) - codeBits(entry); }
constexpr uint32_t kInvalidEntry = makeEntry(0, kInvalid, 0, 0);

constexpr int kMaxCodeBits = 15;
constexpr int kLiteralSymbols = 288; // 286 and 287 only in the fixed code, where they are invalid
constexpr int kDistanceSymbols = 32; // 30 and 31 likewise
constexpr int kCodeLengthSymbols = 19;
constexpr uint64_t kWindow = 32768; // the farthest a copy reaches back

// Main tables indexed by the next bits; longer codes go on in sub-tables, one per main entry they
// share, as wide as the longest code needs (at most one sub-table per symbol).
constexpr int kLiteralTableBits = 10;
constexpr int kDistanceTableBits = 8;
constexpr int kCodeLengthTableBits = 7; // the longest code-length code: no sub-tables
constexpr int kLiteralTableSize = (1 << kLiteralTableBits) + 286 * (1 << (kMaxCodeBits - kLiteralTableBits));
constexpr int kDistanceTableSize = (1 << kDistanceTableBits) + 30 * (1 << (kMaxCodeBits - kDistanceTableBits));
// After a distance table, as many entries of nothing (no bits, no distance): looked up after a
// literal entry instead of a distance, so that literals and copies take the same path.
constexpr uint32_t kNoDistance = 4096;
static_assert(kNoDistance >= kDistanceTableSize && (kNoDistance & ((1u << kDistanceTableBits) - 1)) == 0);
constexpr int kDistanceAndNoneSize = kNoDistance + (1 << kDistanceTableBits);

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block's header gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t literalEntryBits(int symbol, uint32_t *kind, uint32_t *base)
{
    if (symbol < 256) {
        *kind = kPlain;
        *base = 1; // one literal
        return 0;
    }
    if (symbol == 256) {
        *kind = kEndOfBlock;
        *base = 0;
        return 0;
    }
    if (symbol < 286) {
        *kind = kLength;
        *base = kLengthBase[symbol - 257];
        return kLengthExtra[symbol - 257];
    }
    *kind = kInvalid;
    *base = 0;
    return 0;
}

uint32_t distanceEntryBits(int symbol, uint32_t *kind, uint32_t *base)
{
    if (symbol < 30) {
        *kind = kPlain;
        *base = kDistanceBase[symbol];
        return kDistanceExtra[symbol];
    }
    *kind = kInvalid;
    *base = 0;
    return 0;
}

uint32_t codeLengthEntryBits(int symbol, uint32_t *kind, uint32_t *base)
{
    *kind = kPlain;
    *base = uint32_t(symbol);
    return 0;
}

using EntryBits = uint32_t (*)(int symbol, uint32_t *kind, uint32_t *base);

uint32_t reversed(uint32_t code, int bits)
{
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i, code >>= 1)
        result = result << 1 | (code & 1);
    return result;
}

// Fills `table` (main part of 2^tableBits entries, then sub-tables) for the canonical Huffman code
// of the symbols' code lengths (0: unused). False for an over-subscribed code, and for an
// incomplete one unless `complete` isn't asked and the code has one code of one bit at most (an
// unused code is then an invalid entry). Runs of literals that fit a main entry's bits together
// make one entry when `joinLiterals`.
bool buildTable(uint32_t *table, int tableBits, const uint8_t *lengths, int symbols, EntryBits entryBits,
                bool complete, bool joinLiterals)
{
    int count[kMaxCodeBits + 1] = {};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int longest = kMaxCodeBits;
    while (longest > 0 && count[longest] == 0)
        --longest;
    int left = 1;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        left = (left << 1) - count[bits];
        if (left < 0)
            return false;
    }
    if (left > 0 && (complete || longest > 1))
        return false;

    const uint32_t mainSize = 1u << tableBits;
    std::fill(table, table + mainSize, kInvalidEntry);
    int next[kMaxCodeBits + 1] = {};
    for (int bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    const int subBits = std::max(longest - tableBits, 0);
    uint32_t used = mainSize;
    for (int s = 0; s < symbols; ++s) {
        const int bits = lengths[s];
        if (bits == 0)
            continue;
        const uint32_t code = reversed(uint32_t(next[bits]++), bits); // sent from its top bit
        uint32_t kind = 0;
        uint32_t base = 0;
        const uint32_t extra = entryBits(s, &kind, &base);
        const uint32_t entry = kind == kInvalid ? kInvalidEntry : makeEntry(uint32_t(bits) + extra, kind, uint32_t(bits), base);
        if (bits <= tableBits) {
            for (uint32_t i = code; i < mainSize; i += 1u << bits)
                table[i] = entry;
            continue;
        }
        uint32_t &pointer = table[code & (mainSize - 1)];
        if ((pointer & kKindMask) != kSubTable) {
            std::fill(table + used, table + used + (1u << subBits), kInvalidEntry);
            pointer = makeEntry(0, kSubTable, uint32_t(subBits), used);
            used += 1u << subBits;
        }
        for (uint32_t i = code >> tableBits; i < (1u << subBits); i += 1u << (bits - tableBits))
            table[baseOf(pointer) + i] = entry;
    }

    if (joinLiterals) {
        // In increasing order, so that the entry of the bits after a literal has been joined
        // already; it joins when it lies wholly within the bits known.
        for (uint32_t i = 0; i < mainSize; ++i) {
            const uint32_t first = table[i];
            if ((first & kKindMask) != kPlain)
                continue;
            const uint32_t firstBits = totalBits(first);
            const uint32_t then = table[i >> firstBits];
            if ((then & kKindMask) != kPlain || totalBits(then) > uint32_t(tableBits) - firstBits)
                continue;
            table[i] = makeEntry(firstBits + totalBits(then), kPlain, firstBits, baseOf(first) + baseOf(then));
        }
    }
    return true;
}

// A block's two tables, the distance table followed by its empty part.
struct BlockTables
{
    uint32_t literals[kLiteralTableSize];
    uint32_t distances[kDistanceAndNoneSize];
    BlockTables() { std::fill(distances + kNoDistance, distances + kDistanceAndNoneSize, 0); }
};

struct FixedTables : BlockTables
{
    FixedTables()
    {
        uint8_t lengths[kLiteralSymbols];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + kLiteralSymbols, 8);
        buildTable(literals, kLiteralTableBits, lengths, kLiteralSymbols, literalEntryBits, true, true);
        std::fill(lengths, lengths + kDistanceSymbols, 5);
        buildTable(distances, kDistanceTableBits, lengths, kDistanceSymbols, distanceEntryBits, true, false);
    }
};

const BlockTables &fixedTables()
{
    static const FixedTables tables;
    return tables;
}

// Reads the stream a few bits at a time from the low end of a 64-bit buffer. Past the input's end
// it reads zeros and counts them, so that using them is caught.
struct BitReader
{
    const unsigned char *start;
    const unsigned char *at;
    const unsigned char *end;
    uint64_t buffer = 0;
    unsigned bits = 0; // bits in the buffer, the zeros from past the end among them
    size_t pastEnd = 0; // bytes of zeros put in

    // Fills the buffer up to 56 bits at least; false when bits past the input's end were used.
    bool refill()
    {
        if (end - at >= 8) {
            // Whole bytes go in; the bits of the next one that go in too are put in again next time.
            buffer |= qFromLittleEndian<quint64>(at) << bits;
            at += (63 - bits) >> 3;
            bits |= 56;
            return true;
        }
        if (pastEnd * 8 > bits)
            return false;
        for (; bits < 56; bits += 8) {
            if (at < end)
                buffer |= uint64_t(*at++) << bits;
            else
                ++pastEnd;
        }
        return true;
    }
    void drop(unsigned n)
    {
        buffer >>= n;
        bits -= n;
    }
    uint32_t take(unsigned n)
    {
        const uint32_t value = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        drop(n);
        return value;
    }
    // Bits read so far, those past the end included.
    uint64_t position() const { return (uint64_t(at - start) + pastEnd) * 8 - bits; }
    void moveTo(size_t byte)
    {
        at = start + byte;
        buffer = 0;
        bits = 0;
        pastEnd = 0;
    }
};

enum class Skipped { BlockEnd, WindowFull, Invalid };

uint32_t lookUp(const uint32_t *table, int tableBits, uint64_t buffer)
{
    const uint32_t entry = table[buffer & ((1u << tableBits) - 1)];
    if ((entry & kKindMask) != kSubTable)
        return entry;
    return table[baseOf(entry) + ((buffer >> tableBits) & ((1u << codeBits(entry)) - 1))];
}

// Goes through a Huffman block's symbols while its copies may reach before the stream's start:
// counts the bytes the stream stands for in `produced` and refuses such copies. Stops at the
// block's end or when the window is full.
Skipped countSymbols(BitReader &reader, const uint32_t *literals, const uint32_t *distances, uint64_t &produced)
{
    BitReader in = reader;
    uint64_t count = produced;
    Skipped result = Skipped::Invalid;
    while (result == Skipped::Invalid) {
        // A length with its extra bits and a distance with its extra bits take 48 bits at most.
        if (!in.refill())
            break;
        const uint32_t entry = lookUp(literals, kLiteralTableBits, in.buffer);
        const uint32_t kind = entry & kKindMask;
        if (kind == kPlain) {
            count += baseOf(entry);
            in.drop(totalBits(entry));
            if (count >= kWindow)
                result = Skipped::WindowFull;
            continue;
        }
        if (kind != kLength) {
            if (kind == kEndOfBlock) {
                in.drop(totalBits(entry));
                result = Skipped::BlockEnd;
            }
            break;
        }
        const uint64_t length = baseOf(entry) + ((in.buffer >> codeBits(entry)) & ((1u << extraBits(entry)) - 1));
        in.drop(totalBits(entry));
        const uint32_t distance = lookUp(distances, kDistanceTableBits, in.buffer);
        if ((distance & kKindMask) != kPlain
            || baseOf(distance) + ((in.buffer >> codeBits(distance)) & ((1u << extraBits(distance)) - 1)) > count)
            break;
        in.drop(totalBits(distance));
        count += length;
        if (count >= kWindow)
            result = Skipped::WindowFull;
    }
    reader = in;
    produced = count;
    return result;
}

// Skips a Huffman block's symbols up to its end of block, once every copy reaches a byte of the
// stream. A literal entry is followed by a look-up in the distance table's empty part, so that
// literals and copies take one path without a branch between them.
Skipped skipSymbols(BitReader &reader, const uint32_t *literals, const uint32_t *distances)
{
    BitReader in = reader;
    Skipped result = Skipped::Invalid;
    for (;;) {
        if (!in.refill())
            break;
        uint32_t entry = literals[in.buffer & ((1u << kLiteralTableBits) - 1)];
        if (entry & kRare) [[unlikely]] {
            if ((entry & kKindMask) == kSubTable)
                entry = literals[baseOf(entry) + ((in.buffer >> kLiteralTableBits) & ((1u << codeBits(entry)) - 1))];
            if ((entry & kKindMask) == kEndOfBlock) {
                in.drop(totalBits(entry));
                result = Skipped::BlockEnd;
                break;
            }
            if (entry & kRare)
                break;
        }
        in.drop(totalBits(entry));
        const uint32_t part = (entry & kLength) ? 0 : kNoDistance;
        uint32_t distance = distances[part | (in.buffer & ((1u << kDistanceTableBits) - 1))];
        if (distance & kRare) [[unlikely]] {
            if ((distance & kKindMask) == kSubTable)
                distance = distances[baseOf(distance) + ((in.buffer >> kDistanceTableBits) & ((1u << codeBits(distance)) - 1))];
            if (distance & kRare)
                break;
        }
        in.drop(totalBits(distance));
    }
    reader = in;
    return result;
}

// Reads a dynamic block's header into its two tables.
bool readDynamicHeader(BitReader &in, uint32_t *literals, uint32_t *distances)
{
    if (!in.refill())
        return false;
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int codeLengthCount = int(in.take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    uint8_t codeLengthLengths[kCodeLengthSymbols] = {};
    for (int i = 0; i < codeLengthCount; ++i) {
        if (!in.refill())
            return false;
        codeLengthLengths[kCodeLengthOrder[i]] = uint8_t(in.take(3));
    }
    uint32_t codeLengthTable[1 << kCodeLengthTableBits];
    if (!buildTable(codeLengthTable, kCodeLengthTableBits, codeLengthLengths, kCodeLengthSymbols, codeLengthEntryBits, true, false))
        return false;

    uint8_t lengths[286 + 30];
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        if (!in.refill())
            return false;
        const uint32_t entry = codeLengthTable[in.buffer & ((1u << kCodeLengthTableBits) - 1)];
        if ((entry & kKindMask) != kPlain)
            return false;
        in.drop(totalBits(entry));
        const uint32_t symbol = baseOf(entry);
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0)
                return false; // nothing to repeat
            value = lengths[i - 1];
            repeat = 3 + int(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.take(3));
        } else {
            repeat = 11 + int(in.take(7));
        }
        if (repeat > total - i)
            return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0)
        return false; // no end of block
    return buildTable(literals, kLiteralTableBits, lengths, literalCount, literalEntryBits, false, true)
        && buildTable(distances, kDistanceTableBits, lengths + literalCount, distanceCount, distanceEntryBits, false, false);
}

} // namespace

int deflateOpenFinalBlock(unsigned char *bytes, size_t size)
{
    if (!bytes || size == 0)
        return -1;
    BitReader in{bytes, bytes, bytes + size};
    uint64_t produced = 0;
    uint64_t finalHeader = 0;
    BlockTables tables;
    for (bool final = false; !final;) {
        if (!in.refill())
            return -1;
        finalHeader = in.position();
        final = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (type == 0) {
            // Stored: its lengths on the next byte boundary, then its bytes.
            const uint64_t at = (in.position() + 7) / 8;
            if (at > size || size - at < 4)
                return -1;
            const uint32_t length = bytes[at] | uint32_t(bytes[at + 1]) << 8;
            const uint32_t check = bytes[at + 2] | uint32_t(bytes[at + 3]) << 8;
            if (length != (~check & 0xffff) || size - at - 4 < length)
                return -1;
            in.moveTo(at + 4 + length);
            produced += length;
            continue;
        }
        const BlockTables *blockTables = &tables;
        if (type == 1)
            blockTables = &fixedTables();
        else if (type != 2 || !readDynamicHeader(in, tables.literals, tables.distances))
            return -1;
        Skipped skipped = Skipped::WindowFull;
        if (produced < kWindow)
            skipped = countSymbols(in, blockTables->literals, blockTables->distances, produced);
        if (skipped == Skipped::WindowFull)
            skipped = skipSymbols(in, blockTables->literals, blockTables->distances);
        if (skipped != Skipped::BlockEnd)
            return -1;
    }
    const uint64_t end = in.position();
    if (end > uint64_t(size) * 8 || (end + 7) / 8 != size)
        return -1; // read past the input, or bytes after the final block
    const int unused = int(uint64_t(size) * 8 - end);
    bytes[finalHeader / 8] &= static_cast<unsigned char>(~(1u << (finalHeader % 8)));
    bytes[size - 1] &= static_cast<unsigned char>(0xff >> unused);
    return unused;
}
