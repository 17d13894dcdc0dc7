// Compression, hexadecimal text, byte searches and decoding.
#include "util/VKDataAdditions.h"

#include "tests/util/ZlibTestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QList>
#include <QRandomGenerator>

#include <zlib.h>

namespace {

// The stored copy's stream as the earlier writer made it with plain zlib, a new compressor for each
// piece: raw deflate at the default level primed with the piece before (its last 32 KiB at most),
// ended by a sync flush (the last piece by the final block), between a zlib header and the
// Adler-32 of the whole.
QByteArray piecewiseDeflate(const QByteArray &in, qsizetype pieceSize)
{
    QByteArray out("\x78\x9c", 2);
    for (qsizetype at = 0; at < in.size(); at += pieceSize) {
        const qsizetype length = std::min(pieceSize, in.size() - at);
        const bool last = at + length == in.size();
        z_stream s{};
        EXPECT_EQ(deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const qsizetype window = std::min<qsizetype>({at, pieceSize, 32768});
        if (window > 0)
            deflateSetDictionary(&s, reinterpret_cast<const Bytef *>(in.constData() + at - window), uInt(window));
        QByteArray piece(qsizetype(deflateBound(&s, uLong(length))) + 64, '\0');
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData() + at));
        s.avail_in = uInt(length);
        s.next_out = reinterpret_cast<Bytef *>(piece.data());
        s.avail_out = uInt(piece.size());
        EXPECT_EQ(deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        out.append(piece.constData(), piece.size() - qsizetype(s.avail_out));
        deflateEnd(&s);
    }
    const uLong adler = adler32_z(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(in.constData()), size_t(in.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xff));
    return out;
}

QList<QByteArray> samples()
{
    QByteArray gpx;
    for (int i = 0; i < 20000; ++i)
        gpx += "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-01T10:00:00Z</time></trkpt>\n";
    return {QByteArray("x"), QByteArray("hello world"), gpx, randomBytes(300000),
            QByteArray(2 * 1024 * 1024, '\0')};
}

} // namespace

TEST(VKDataAdditions, EmptyInputIsReturnedUnchanged)
{
    EXPECT_TRUE(vk_zlibDeflate(QByteArray()).isEmpty());
    EXPECT_TRUE(vk_zlibInflate(QByteArray("")).isEmpty());
    EXPECT_TRUE(vk_gzipDeflate(QByteArray()).isEmpty());
    EXPECT_TRUE(vk_gzipInflate(QByteArray()).isEmpty());
}

TEST(VKDataAdditions, ZlibDeflateInflatesWithPlainZlib)
{
    for (const QByteArray &input : samples()) {
        SCOPED_TRACE(input.size());
        const QByteArray compressed = vk_zlibDeflate(input);
        ASSERT_GE(compressed.size(), 2);
        EXPECT_EQ(quint8(compressed[0]) & 0x0f, 8); // deflate method in a zlib header
        EXPECT_EQ(((quint8(compressed[0]) << 8) | quint8(compressed[1])) % 31, 0);
        EXPECT_EQ(plainInflate(compressed, MAX_WBITS), input);
        EXPECT_EQ(vk_zlibInflate(compressed), input);
    }
}

TEST(VKDataAdditions, GzipRoundTripsAndReadsZlibToo)
{
    for (const QByteArray &input : samples()) {
        SCOPED_TRACE(input.size());
        const QByteArray gz = vk_gzipDeflate(input);
        ASSERT_GE(gz.size(), 2);
        EXPECT_EQ(quint8(gz[0]), 0x1f);
        EXPECT_EQ(quint8(gz[1]), 0x8b);
        EXPECT_EQ(plainInflate(gz, MAX_WBITS + 16), input);
        EXPECT_EQ(vk_gzipInflate(gz), input);
        EXPECT_EQ(vk_gzipInflate(vk_zlibDeflate(input)), input);
        EXPECT_TRUE(vk_zlibInflate(gz).isNull()); // the zlib reader wants a zlib header
    }
}

TEST(VKDataAdditions, DamagedStreamsInflateToNothing)
{
    const QByteArray text = samples().at(2);
    const QByteArray compressed = vk_zlibDeflate(text);
    const QByteArray gz = vk_gzipDeflate(text);
    // Each stream cut at places of its own length (the two differ by more than their wrappers).
    for (const QByteArray &stream : {compressed, gz}) {
        for (qsizetype cut : {qsizetype(1), qsizetype(2), stream.size() / 2, stream.size() - 1}) {
            SCOPED_TRACE(cut);
            if (stream == compressed)
                EXPECT_TRUE(vk_zlibInflate(stream.left(cut)).isNull());
            EXPECT_TRUE(vk_gzipInflate(stream.left(cut)).isNull());
        }
    }
    QByteArray flipped = compressed;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
    EXPECT_TRUE(vk_zlibInflate(flipped).isNull());
    EXPECT_TRUE(vk_zlibInflate(QByteArray("not compressed at all")).isNull());
}

TEST(VKDataAdditions, InflateIntoAFixedBuffer)
{
    const QByteArray input("The quick brown fox jumps over the lazy dog");
    const QByteArray data = QByteArray("prefix") + vk_zlibDeflate(input);
    QByteArray buffer(100, '\0');
    EXPECT_EQ(vk_zlibInflateInto(data, buffer, 6), input.size());
    EXPECT_EQ(buffer.left(input.size()), input);
    QByteArray small(10, '\0');
    EXPECT_EQ(vk_zlibInflateInto(data, small, 6), -1); // does not fit
    EXPECT_EQ(vk_zlibInflateInto(data, buffer, 0), -1); // not a stream at that offset
    EXPECT_EQ(vk_zlibInflateInto(data, buffer, data.size()), -1);
    EXPECT_EQ(vk_zlibInflateInto(data.left(data.size() - 3), buffer, 6), -1);
}

TEST(VKDataAdditions, HexString)
{
    EXPECT_EQ(vk_hexString(QByteArray("\x00\xAB\x0F", 3)), "00AB0F");
    EXPECT_EQ(vk_hexString(QByteArray()), "");
    EXPECT_EQ(vk_hexString(QByteArray("\xff")), "FF");
}

TEST(VKDataAdditions, ByteSearches)
{
    const struct
    {
        QByteArray data, pattern;
        qsizetype first, last;
    } cases[] = {
        {"a\n\nb", "\n", 1, 2},
        {"abcabc", "abc", 0, 3},
        {"abc", "", -1, -1},   // empty pattern
        {"ab", "abc", -1, -1}, // longer than the data
        {"abc", "x", -1, -1},
        {"", "\n", -1, -1},
        {"\n", "\n", 0, 0},
        {QByteArray("a\0b\0", 4), QByteArray("\0", 1), 1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        EXPECT_EQ(vk_rangeOfData(c.data, c.pattern), c.first);
        EXPECT_EQ(vk_rangeOfDataBackwardsSearch(c.data, c.pattern), c.last);
    }
}

TEST(VKDataAdditions, DecodingRejectsInvalidBytes)
{
    EXPECT_EQ(vk_stringValueWithEncoding(QByteArray("Gr\xc3\xbc\xc3\x9f")), QString::fromUtf8("Grüß"));
    EXPECT_TRUE(vk_stringValueWithEncoding(QByteArray("bad \xff byte")).isNull());
    EXPECT_TRUE(vk_stringValueWithEncoding(QByteArray("\xc3")).isNull()); // cut sequence
    const QString empty = vk_stringValueWithEncoding(QByteArray(""));
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(vk_stringValueWithEncoding(QByteArray("\xe9"), QStringConverter::Latin1), QString::fromUtf8("é"));
}

// Read from a device a piece at a time, the stream is the one the bytes give at once (so stored
// copies don't change with the way they were made); the rest of a device from where it stands.
TEST(VKDataAdditions, DeflatingADeviceGivesTheSameStreamAsTheBytes)
{
    QList<QByteArray> inputs = samples();
    QByteArray large;
    while (large.size() < 5 * 1024 * 1024 + 123) // several pieces, the last a short one
        large += inputs.at(2) + randomBytes(70000);
    inputs << large;
    for (const QByteArray &input : std::as_const(inputs)) {
        SCOPED_TRACE(input.size());
        QBuffer buffer;
        buffer.setData(input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(vk_zlibDeflateDevice(&buffer), vk_zlibDeflate(input));
    }
    QBuffer buffer;
    buffer.setData(large);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    buffer.seek(1000);
    EXPECT_EQ(vk_zlibDeflateDevice(&buffer), vk_zlibDeflate(large.mid(1000)));
}

// Compressed in the background, a device gives the same stream whenever the hurry comes (never,
// before the first piece, part way, on the last piece), and the hurry is no longer asked once it came.
TEST(VKDataAdditions, DeflatingInTheBackgroundGivesTheSameStreamHurriedOrNot)
{
    constexpr qsizetype piece = 64 * 1024;
    QByteArray text;
    while (text.size() < 20 * piece + 77)
        text += "<trkpt lat=\"48.1" + QByteArray::number(text.size() % 9973) + "\" lon=\"11.5\"></trkpt>\n";
    text += randomBytes(3 * piece);
    const struct
    {
        const char *name;
        QByteArray input;
        int hurryAt; // the answer to the hurry's nth question is yes (0: never)
    } cases[] = {
        {"never hurried", text, 0},       {"hurried at once", text, 1},     {"hurried part way", text, 6},
        {"hurried at the end", text, 23}, {"one piece, never", text.left(500), 0},
        {"one piece, hurried", text.left(500), 1}, {"no bytes", QByteArray(), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer plain;
        plain.setData(c.input);
        ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
        const QByteArray expected = vk_zlibDeflateDevice(&plain, {}, piece);
        QBuffer buffer;
        buffer.setData(c.input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        int asked = 0;
        bool askedAfterYes = false;
        const QByteArray stored = vk_zlibDeflateDeviceInBackground(
            &buffer, {},
            [&] {
                askedAfterYes = askedAfterYes || (c.hurryAt > 0 && asked >= c.hurryAt);
                return c.hurryAt > 0 && ++asked >= c.hurryAt;
            },
            piece);
        EXPECT_FALSE(stored.isNull());
        EXPECT_EQ(stored, expected);
        EXPECT_EQ(vk_zlibInflate(stored), c.input);
        EXPECT_FALSE(askedAfterYes);
    }
}

// The pieces compressed on several threads join into one ordinary zlib stream, whatever the size
// of the input against the pieces' (none, one byte, one short of a piece, exactly one, one over,
// many), and a cut costs a few hundred bytes at most.
TEST(VKDataAdditions, DeflatingInPiecesGivesOneZlibStream)
{
    constexpr qsizetype piece = 64 * 1024;
    QByteArray text;
    while (text.size() < 40 * piece)
        text += "<trkpt lat=\"48.1\" lon=\"11.5\"><time>2024-05-01T10:00:00Z</time></trkpt>\n";
    const QByteArray noise = randomBytes(3 * piece + 5);
    const struct
    {
        QByteArray input;
        qsizetype pieceSize;
    } cases[] = {
        {QByteArray("x"), piece},     {text.left(piece - 1), piece}, {text.left(piece), piece},
        {text.left(piece + 1), piece}, {text.left(3 * piece + 7), piece}, {noise, piece},
        {text, piece},                {text.left(1000), 1},          {text.left(100), 7},
        {noise + text + noise, piece * 3 / 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.size() << " bytes in pieces of " << c.pieceSize);
        QBuffer buffer;
        buffer.setData(c.input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const QByteArray compressed = vk_zlibDeflateDevice(&buffer, {}, c.pieceSize);
        ASSERT_FALSE(compressed.isEmpty());
        EXPECT_EQ(plainInflate(compressed, MAX_WBITS), c.input);
        EXPECT_EQ(vk_zlibInflate(compressed), c.input);
    }
    // Each piece starts its matches afresh: a cut costs little against one piece for the whole.
    QBuffer whole;
    whole.setData(text);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QBuffer cut;
    cut.setData(text);
    ASSERT_TRUE(cut.open(QIODevice::ReadOnly));
    const qsizetype once = vk_zlibDeflateDevice(&whole, {}, text.size()).size();
    EXPECT_LE(vk_zlibDeflateDevice(&cut, {}, piece).size(), once + 40 * 256);
    // A damaged join would show in the check value: the stream's last four bytes.
    QByteArray flipped = vk_zlibDeflate(text);
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 1);
    EXPECT_TRUE(vk_zlibInflate(flipped).isNull());
}

// The stored copy compressed in pieces (each piece ended where the compressor left it, on any bit
// of its last byte, and joined to the next) reads with plain zlib as the bytes it was made of; a
// copy stored by the earlier writer (zlib, each piece primed with the one before) still reads.
TEST(VKDataAdditions, StoredCopiesOfTheNewAndTheEarlierWriterReadWithPlainZlib)
{
    QByteArray text;
    while (text.size() < 3 * 1024 * 1024)
        text += "<trkpt lat=\"48.1" + QByteArray::number(text.size() % 9973) + "\" lon=\"11.5\"><ele>"
            + QByteArray::number(text.size() % 613) + "</ele></trkpt>\n";
    const QByteArray noise = randomBytes(700000);
    const struct
    {
        QByteArray input;
        qsizetype pieceSize;
    } cases[] = {
        {text, qsizetype(1) << 18},          {noise + text + noise, qsizetype(1) << 18},
        {text.left(100000), 4096},           {noise.left(5000) + text.left(5000), 333},
        {QByteArray(3000000, 'a'), 1 << 16}, {text.left(1), 1 << 18},
        // Hundreds of short pieces, so that pieces end on every bit of a byte.
        {text.left(600), 1},                 {text.left(1500), 2},
        {text.left(3000), 7},                {text.left(9000), 29},
        {noise.left(3000), 5},               {noise.left(2000) + text.left(9000), 61},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.size() << " bytes in pieces of " << c.pieceSize);
        QBuffer buffer;
        buffer.setData(c.input);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const QByteArray stored = vk_zlibDeflateDevice(&buffer, {}, c.pieceSize);
        ASSERT_FALSE(stored.isEmpty());
        EXPECT_EQ(plainInflate(stored, MAX_WBITS), c.input);
        EXPECT_EQ(vk_zlibInflate(stored), c.input);
        const QByteArray earlier = piecewiseDeflate(c.input, c.pieceSize);
        EXPECT_EQ(plainInflate(earlier, MAX_WBITS), c.input);
        EXPECT_EQ(vk_zlibInflate(earlier), c.input);
    }
}

TEST(VKDataAdditions, DeflatingADeviceStopsWhenToldOrUnreadable)
{
    QBuffer buffer;
    buffer.setData(randomBytes(3 * 1024 * 1024));
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    int asked = 0;
    EXPECT_TRUE(vk_zlibDeflateDevice(&buffer, [&] { return ++asked > 1; }).isNull());
    EXPECT_EQ(asked, 2);

    QBuffer closed;
    closed.setData("abc");
    EXPECT_TRUE(vk_zlibDeflateDevice(&closed).isNull());
    EXPECT_TRUE(vk_zlibDeflateDevice(nullptr).isNull());

    QBuffer empty;
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    const QByteArray nothing = vk_zlibDeflateDevice(&empty);
    EXPECT_FALSE(nothing.isNull());
    EXPECT_TRUE(nothing.isEmpty());
}
