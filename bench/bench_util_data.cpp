// Compression of imported log files and line reading of large text files. The compression's
// times are those of all its threads (it compresses pieces on several at once), besides the
// wall-clock time.
#include "util/DeflateBlocks.h"
#include "util/VKDataAdditions.h"
#include "util/VKFileReader.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <libdeflate.h>
#include <zlib.h>

#include <vector>

namespace {

// Builds the text from the index alone, so a given count gives the same bytes on every run and
// timings can be compared. The three numbers repeat with different periods (9973, 7919 and 300;
// the elevation runs from 500 to 799 and is 500 again at point 300), which keeps the lines similar
// but not identical.
QByteArray gpxLike(int points)
{
    QByteArray data;
    for (int i = 0; i < points; ++i)
        data += "<trkpt lat=\"48." + QByteArray::number(i % 9973) + "\" lon=\"11." + QByteArray::number(i % 7919)
                + "\"><ele>" + QByteArray::number(500 + i % 300) + "</ele><time>2024-05-01T10:00:00Z</time></trkpt>\n";
    return data;
}

void BM_ZlibDeflate(benchmark::State &state)
{
    const QByteArray data = gpxLike(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vk_zlibDeflate(data));
    // The rate counts uncompressed input bytes, not the smaller output, so it can be set beside
    // the inflating benchmarks.
    state.SetBytesProcessed(state.iterations() * data.size());
}
// UseRealTime bases the byte rate on elapsed time, since CPU time summed over threads would
// understate it.
BENCHMARK(BM_ZlibDeflate)->Arg(1000)->Arg(100000)->MeasureProcessCPUTime()->UseRealTime();

// The stored copy's pieces (256 KiB of GPX-like text each, libdeflate's fastest level).
std::vector<QByteArray> deflatedPieces(const QByteArray &data)
{
    std::vector<QByteArray> pieces;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
    // Each piece is a complete deflate stream of its own. 600000 bytes give inputs of 262144,
    // 262144 and 75712 bytes; empty data gives no pieces.
    for (qsizetype at = 0; at < data.size(); at += qsizetype(1) << 18) {
        const QByteArray input = data.mid(at, qsizetype(1) << 18);
        // The buffer has libdeflate's worst-case size, so the call cannot fail for lack of room;
        // truncate then cuts it to the length really written.
        QByteArray piece(qsizetype(libdeflate_deflate_compress_bound(compressor, size_t(input.size()))), '\0');
        piece.truncate(qsizetype(libdeflate_deflate_compress(compressor, input.constData(), size_t(input.size()), piece.data(), size_t(piece.size()))));
        pieces.push_back(piece);
    }
    libdeflate_free_compressor(compressor);
    return pieces;
}

// Opening each piece for the next one: the block walk, on a fresh copy of the piece each time.
void BM_DeflateBlockWalk(benchmark::State &state)
{
    const QByteArray data = gpxLike(int(state.range(0)));
    const std::vector<QByteArray> pieces = deflatedPieces(data);
    QByteArray copy;
    for (auto _ : state) {
        for (const QByteArray &piece : pieces) {
            // The assignment only shares the bytes; the non-const data() below detaches them. The
            // walk therefore never changes `pieces`, and the time includes copying each piece.
            copy = piece;
            if (deflateOpenFinalBlock(reinterpret_cast<unsigned char *>(copy.data()), size_t(copy.size())) < 0)
                state.SkipWithError("walk failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DeflateBlockWalk)->Arg(100000);

// zlib inflating the same pieces: what walking them with its inflater costs.
void BM_DeflateBlockInflate(benchmark::State &state)
{
    const QByteArray data = gpxLike(int(state.range(0)));
    const std::vector<QByteArray> pieces = deflatedPieces(data);
    // Exactly as large as the input of a full piece in deflatedPieces. If the piece size grows
    // there, this must grow too, or inflate cannot reach Z_STREAM_END in its single call.
    QByteArray out(qsizetype(1) << 18, '\0');
    for (auto _ : state) {
        for (const QByteArray &piece : pieces) {
            z_stream stream{};
            // Negative window bits select raw deflate without zlib header or checksum, which is
            // what libdeflate_deflate_compress writes.
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
            stream.avail_in = uInt(piece.size());
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
                state.SkipWithError("inflate failed");
            // Frees the state inflateInit2 allocated for this piece; setup and release are both
            // part of the measured time.
            inflateEnd(&stream);
        }
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DeflateBlockInflate)->Arg(100000);

void BM_ZlibInflate(benchmark::State &state)
{
    const QByteArray data = gpxLike(int(state.range(0)));
    // Compressed once before the loop, so only inflating is timed.
    const QByteArray compressed = vk_zlibDeflate(data);
    for (auto _ : state)
        benchmark::DoNotOptimize(vk_zlibInflate(compressed));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ZlibInflate)->Arg(1000)->Arg(100000);

void BM_FileReaderLines(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.txt");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray data = gpxLike(int(state.range(0)));
    file.write(data);
    // Closing flushes QFile's buffer, so that the readers below find the whole text.
    file.close();
    for (auto _ : state) {
        VKFileReader reader(path);
        qsizetype count = 0;
        // Only a null line ends the loop; an empty but non-null one is counted.
        while (!reader.readLine().isNull())
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_FileReaderLines)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
