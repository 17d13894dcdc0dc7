// Compression of imported log files and line reading of large text files.
#include "util/VKDataAdditions.h"
#include "util/VKFileReader.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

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
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ZlibDeflate)->Arg(1000)->Arg(100000);

void BM_ZlibInflate(benchmark::State &state)
{
    const QByteArray data = gpxLike(int(state.range(0)));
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
    file.close();
    for (auto _ : state) {
        VKFileReader reader(path);
        qsizetype count = 0;
        while (!reader.readLine().isNull())
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_FileReaderLines)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
