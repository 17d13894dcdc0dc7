// Track-log reading speed and memory: our GPX reader and Qstarz reader against GPSBabel reading
// the same files in the same run, and the GPX import's whole per-file load (reading, the track
// log and waypoint records in a project; the compressed copy of the file, finished after it, timed
// apart) against GPSBabel.
//
// The GPX file (one million track points with elevation, time and a Garmin TrackPointExtension,
// written like Garmin Connect's exports) and a Qstarz log of 200,000 records are generated once
// into the temporary folder, removed at the end of the run (kept with ZM_BENCH_KEEP_CACHE=1).
// Reported per benchmark: MB/s (bytes_per_second) or records/s (items_per_second), cpu_s, the
// processor time of all our threads per pass, and peak_MB, the highest resident memory of the
// process (ours, reset before each run; in MiB) or of the GPSBabel child, with peak_x_file, our
// peak against the file's size.
//
//   bench_tracks --benchmark_counters_tabular=true

#include "BenchGpx.h"
#include "BenchSupport.h"

#include "model/GPXFile.h"
#include "model/ZMDocument.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "tracks/GPSQstarzHelper.h"
#include "tracks/ZMGPXImportSheetViewController.h"
#include "tracks/ZMGPXParser.h"
#include "tracks/ZMXMLStreamReader.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetContext.h"
#include "util/VKDataAdditions.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr int kGpxPoints = zmbench::LongGpxPoints;
constexpr int kQstarzRecords = 200000;

QString benchFolder() { return zmbench::trackBenchFolder(); }

QString bigGpxPath() { return zmbench::longGpxPath(); }

// A log of records with reason "T", fix quality 1, 3-D fix, one second apart.
QString bigQstarzPath()
{
    const QString path = benchFolder() + QStringLiteral("/big.BIN");
    if (QFileInfo(path).size() == qint64(kQstarzRecords) * 64)
        return path;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray data(qsizetype(kQstarzRecords) * 64, '\0');
    for (int i = 0; i < kQstarzRecords; ++i) {
        char *r = data.data() + qsizetype(i) * 64;
        r[0] = 3;
        r[1] = 'T';
        const double lat = 4807.038 + (i % 1000) * 0.001, lon = -1131.0 - (i % 777) * 0.001;
        const qint32 t = 1622541600 + i;
        const float speed = 36, alt = 412, course = 90, hdop = 1.2f, vdop = 1.7f;
        memcpy(r + 4, &lat, 8);
        memcpy(r + 12, &lon, 8);
        memcpy(r + 20, &t, 4);
        memcpy(r + 24, &speed, 4);
        memcpy(r + 28, &alt, 4);
        memcpy(r + 32, &course, 4);
        memcpy(r + 44, &hdop, 4);
        memcpy(r + 48, &vdop, 4);
        r[52] = 12;
        r[53] = 9;
        r[54] = 1;
        r[55] = 80;
    }
    f.write(data);
    return path;
}

using zmbench::peakMB;
using zmbench::resetPeak;

// Runs a program under /usr/bin/time (so that its own peak memory is measured, not this large
// process's, whose pages a spawned child shares until it runs the program). Returns the peak
// resident memory in MB and the CPU seconds used, or -1 when it failed.
double runChild(const std::vector<std::string> &program, double *cpuSeconds)
{
    const std::string report = (benchFolder() + QStringLiteral("/time.txt")).toStdString();
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M %U %S", "-o", report};
    args.insert(args.end(), program.begin(), program.end());
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    QFile f(QString::fromStdString(report));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    if (fields.size() < 3)
        return -1;
    *cpuSeconds = fields[1].toDouble() + fields[2].toDouble();
    return fields[0].toDouble() / 1024.0;
}

// A 300 MB GPX file whose content is one long text in an element the reader does not use: read
// through in pieces, so that memory stays at the block size.
QString hugeTextGpxPath()
{
    const QString path = benchFolder() + QStringLiteral("/hugetext.gpx");
    if (QFileInfo(path).size() > 0)
        return path;
    FILE *f = fopen(path.toLocal8Bit().constData(), "wb");
    fputs("<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><extensions><junk>", f);
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < block.size(); i += 64)
        block[i] = '\n';
    for (int i = 0; i < 300; ++i)
        fwrite(block.data(), 1, block.size(), f);
    fputs("</junk></extensions></gpx>\n", f);
    fclose(f);
    return path;
}

// The processor time all of this process's threads have used (seconds).
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs `body` once per iteration over the file at `path` and reports its throughput, the
// processor time of all threads per pass (cpu_s: what a loaded machine makes the pass wait for)
// and the process's peak memory. `body` (given the path) returns an error text, or nothing when
// the pass succeeded.
template <class Body>
void readFileBenchmark(benchmark::State &state, const QString &path, Body body)
{
    const qint64 size = QFileInfo(path).size();
    resetPeak();
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        if (const char *failure = body(path))
            state.SkipWithError(failure);
    }
    state.counters["cpu_s"] = (processCpuSeconds() - cpuBefore) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_MB"] = peakMB();
    state.counters["file_MB"] = double(size) / 1e6;
    state.counters["peak_x_file"] = peakMB() * 1048576.0 / double(size); // both in bytes
}

void BM_GPXHugeTextNode(benchmark::State &state)
{
    readFileBenchmark(state, hugeTextGpxPath(), [](const QString &path) -> const char * {
        ZMGPXParser parser(QUrl::fromLocalFile(path));
        return parser.parseGPXFile() ? nullptr : "GPX read failed";
    });
}

void BM_GPXTokenizeOnly(benchmark::State &state)
{
    readFileBenchmark(state, bigGpxPath(), [](const QString &path) -> const char * {
        ZMXMLStreamReader reader;
        reader.openFile(path);
        qint64 tokens = 0;
        ZMXMLStreamReader::Token t;
        while ((t = reader.readNext()) != ZMXMLStreamReader::Token::EndDocument && t != ZMXMLStreamReader::Token::Error)
            ++tokens;
        benchmark::DoNotOptimize(tokens);
        return t == ZMXMLStreamReader::Token::Error ? "XML error" : nullptr;
    });
}

void BM_GPXRead(benchmark::State &state)
{
    readFileBenchmark(state, bigGpxPath(), [](const QString &path) -> const char * {
        ZMGPXParser parser(QUrl::fromLocalFile(path));
        return parser.parseGPXFile() && parser.trackPointCount() == kGpxPoints ? nullptr : "GPX read failed";
    });
}

void BM_GPXReadWithDictionaries(benchmark::State &state)
{
    readFileBenchmark(state, bigGpxPath(), [](const QString &path) -> const char * {
        ZMGPXParser parser(QUrl::fromLocalFile(path));
        if (!parser.parseGPXFile())
            return "GPX read failed";
        const QVariantList tracks = parser.trackProperties();
        benchmark::DoNotOptimize(tracks.size());
        return nullptr;
    });
}

// The track points decoded in the order segments store them, made straight from the points read
// (the reading itself not timed).
void BM_GPXStoredPoints(benchmark::State &state)
{
    const QString path = bigGpxPath();
    ZMGPXParser parser(QUrl::fromLocalFile(path));
    if (!parser.parseGPXFile()) {
        state.SkipWithError("GPX read failed");
        return;
    }
    resetPeak();
    for (auto _ : state) {
        const QVariantList tracks = parser.trackPropertiesForStore();
        benchmark::DoNotOptimize(tracks.size());
    }
    state.SetItemsProcessed(state.iterations() * kGpxPoints);
    state.counters["peak_MB"] = peakMB();
}

// The GPX import's per-file load into a new project: on a worker thread as in the import, the
// records made on the main thread, which runs its event loop meanwhile. Timed from the load's start
// to its end, what the user waits for (the project it goes into is made before and dropped after,
// untimed). The project's compressed copy of the file may be finished after the load: a save
// waits for it. stored_copy_ms is when it was there, from the same start.
void BM_GPXImportLoadFile(benchmark::State &state)
{
    double storedCopyMs = 0;
    readFileBenchmark(state, bigGpxPath(), [&](const QString &path) -> const char * {
        ZMDocument document;
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
            return "no project";
        ZMSheetContext context;
        context.managedObjectContext = document.managedObjectContext();
        context.undoManager = document.managedObjectContext()->undoManager();
        auto *page = new ZMGPXImportSheetViewController;
        ZMNavigationSheetController sheet(context, page);
        page->setNavigationSheetController(&sheet);
        const auto start = std::chrono::steady_clock::now();
        // The main thread waits in its event loop, as the program's does (an event wakes it at the end).
        std::atomic<bool> done = false;
        std::thread worker([&] {
            page->loadGPXFile(path);
            done = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        worker.join();
        const auto loaded = std::chrono::steady_clock::now();
        const QList<GPXFile *> files = document.managedObjectContext()->fetch<GPXFile>(FetchRequest(GPXFile::entityName()));
        const bool copied = files.size() == 1 && !files.first()->zipData().isEmpty();
        const auto stored = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(loaded - start).count());
        storedCopyMs = std::chrono::duration<double, std::milli>(stored - start).count();
        page->setNavigationSheetController(nullptr);
        delete page;
        return copied ? nullptr : "no stored copy";
    });
    state.counters["stored_copy_ms"] = storedCopyMs;
}

// The project's stored copy of the file alone: its compression (on as many threads as the import
// gives it), with the compressed size against the file's.
void BM_GPXStoredCopyCompress(benchmark::State &state)
{
    qint64 compressed = 0;
    readFileBenchmark(state, bigGpxPath(), [&](const QString &path) -> const char * {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return "no file";
        compressed = vk_zlibDeflateDevice(&file).size();
        return compressed > 0 ? nullptr : "compression failed";
    });
    state.counters["zip_MB"] = double(compressed) / 1e6;
}

void BM_GPSBabelReadGPX(benchmark::State &state)
{
    const QString path = bigGpxPath();
    const qint64 size = QFileInfo(path).size();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        peak = runChild({"/usr/bin/gpsbabel", "-i", "gpx", "-f", path.toStdString(), "-o", "unicsv", "-F", "/dev/null"},
                        &cpu);
        if (peak < 0)
            state.SkipWithError("gpsbabel failed");
    }
    state.counters["child_cpu_s"] = cpu;
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_MB"] = peak;
    state.counters["file_MB"] = double(size) / 1e6;
}

void BM_QstarzRead(benchmark::State &state)
{
    const QString path = bigQstarzPath();
    const QString out = benchFolder() + QStringLiteral("/qstarz-out.gpx");
    resetPeak();
    for (auto _ : state) {
        QString message;
        if (!GPSQstarzHelper::convertFiles({path}, out, &message))
            state.SkipWithError(message.toStdString().c_str());
    }
    state.SetItemsProcessed(state.iterations() * kQstarzRecords);
    state.counters["peak_MB"] = peakMB();
}

void BM_GPSBabelReadQstarz(benchmark::State &state)
{
    const QString path = bigQstarzPath();
    const QString out = benchFolder() + QStringLiteral("/qstarz-babel.gpx");
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        peak = runChild({"/usr/bin/gpsbabel", "-t", "-w", "-i", "qstarz_bl-1000", "-f", path.toStdString(), "-o", "gpx",
                         "-F", out.toStdString()},
                        &cpu);
        if (peak < 0)
            state.SkipWithError("gpsbabel failed");
    }
    state.counters["child_cpu_s"] = cpu;
    state.SetItemsProcessed(state.iterations() * kQstarzRecords);
    state.counters["peak_MB"] = peak;
}

} // namespace

BENCHMARK(BM_GPXTokenizeOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GPXRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GPXReadWithDictionaries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GPXStoredPoints)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GPXHugeTextNode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GPXImportLoadFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GPXStoredCopyCompress)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GPSBabelReadGPX)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_QstarzRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GPSBabelReadQstarz)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv, [] { QStandardPaths::setTestModeEnabled(true); });
}
