// Photo metadata reading: 1,000 real-size JPEGs (6 megapixels, the EXIF, GPS and XMP of a camera
// photo) read one photo at a time through ZMImageUtilities::propertiesWithPath on an operation
// queue as wide as the import sheets' (min(4 x cores, 16)), beside one batch ExifTool run over
// the same files with the same options and tag requests (the fastest ExifTool can read them).
//   PropertiesWithPath: wall time for the 1,000 photos (the persistent ExifTool processes are
//                       started before timing, as they are after the first photos of an import).
//   BatchExifTool:      wall time of `exiftool <same arguments> file1 ... file1000`.
// At the end the ratio PropertiesWithPath / BatchExifTool is printed (goal: 2 or less).
// The photos are made once in /tmp (about 1.5 GB) and removed afterwards.

#include "BenchSupport.h"

#include "imaging/ZMExifToolPool.h"
#include "imaging/ZMImageUtilities.h"
#include "platform/OperationQueue.h"
#include "util/ZMToolRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kPhotos = 1000;

zmbench::CameraPhotos &photos()
{
    static zmbench::CameraPhotos instance(kPhotos);
    return instance;
}

int queueWidth()
{
    return std::min(4 * QThread::idealThreadCount(), 16);
}

double g_propertiesSeconds = 0;
double g_batchSeconds = 0;

void readAll(const QStringList &paths, std::atomic<int> &failures)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(queueWidth());
    for (const QString &path : paths) {
        queue.addOperationWithBlock([path, &failures] {
            QVariantMap info;
            const std::optional<QVariantMap> properties = ZMImageUtilities::propertiesWithPath(path, &info, nullptr);
            if (!properties || !properties->contains(QStringLiteral("latitude")))
                ++failures;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
}

void BM_PropertiesWithPath(benchmark::State &state)
{
    const QStringList &paths = photos().paths;
    std::atomic<int> failures{0};
    readAll(paths.mid(0, 64), failures); // start the persistent processes
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        readAll(paths, failures);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
    }
    g_propertiesSeconds = total / double(state.iterations());
    state.counters["photos_per_s"] = kPhotos / g_propertiesSeconds;
    state.counters["queue_width"] = queueWidth();
    state.counters["exiftool_processes"] = ZMExifToolPool::shared().processCount();
    if (failures)
        state.SkipWithError("some photos could not be read");
}

void BM_BatchExifTool(benchmark::State &state)
{
    g_batchSeconds = zmbench::runBatchExifTool(state, photos().paths.first(), photos().paths, kPhotos);
}

BENCHMARK(BM_PropertiesWithPath)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_BatchExifTool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_propertiesSeconds > 0 && g_batchSeconds > 0)
        std::printf("propertiesWithPath / batch exiftool = %.2f (%.2f s / %.2f s for %d photos)\n",
                    g_propertiesSeconds / g_batchSeconds, g_propertiesSeconds, g_batchSeconds, kPhotos);
    ZMExifToolPool::shared().shutdown();
    return 0;
}
