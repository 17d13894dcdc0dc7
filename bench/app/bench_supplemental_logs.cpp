// Applying weather and dive log readings to photos: the cost per photo with a log of 1,000
// readings and with one of 100,000 (the log is prepared once and then searched, so the cost per
// photo should barely grow; goal: within 1.2x). Every value key is carried sparsely, as dive
// computers write temperatures.
//   BM_ValuesPerPhoto:  the readings for one photo alone (the matcher's search and values).
//   BM_PrepareLog:      preparing a log once (Cold: with its readings out of the caches).
//   BM_ApplyLogSheet:   the whole run of the worker sheet on a project window (offscreen) with
//                       2,000 photos in scattered time order, from the sheet's start to its end:
//                       preparing, one operation per photo on the sheet's queue, the values, one
//                       main-thread write per photo, the progress steps. A new project each run,
//                       the two log sizes in turn; medians.
// At the end the ratios of the sheet's cost per photo are printed with the goal: wall time of the
// whole run, the process's CPU time over it (steadier on a loaded machine), and the wall time of
// the photos alone after "Preparing".
//
//   bench_supplemental_logs --benchmark_counters_tabular=true
// ZM_BENCH_PHOTOS sets another number of photos for the sheet runs.

#include "bench/BenchSupport.h"

#include "app/ZMMainWindowController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "tracks/ZMImageSupplementalLogSheetViewController.h"
#include "tracks/ZMSupplementalLogMatcher.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMUserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const QDateTime kStart(QDate(2024, 7, 1), QTime(8, 0), QTimeZone::utc());

// A reading every 2 seconds from kStart.
QVariantList makeLog(int readings)
{
    QVariantList points;
    points.reserve(readings);
    for (int i = 0; i < readings; ++i) {
        QVariantMap reading{{QStringLiteral("timestamp"), kStart.addSecs(i * 2)},
                            {QStringLiteral("waterDepth"), 5.0 + (i % 300) * 0.1}};
        if (i % 7 == 0)
            reading.insert(QStringLiteral("ambientTemperature"), 24.0 - (i % 50) * 0.02);
        if (i % 3 == 0)
            reading.insert(QStringLiteral("heading"), double(i % 360));
        points.append(reading);
    }
    return {QVariantMap{{QStringLiteral("name"), QStringLiteral("dive")}, {QStringLiteral("points"), points}}};
}

const QSet<QString> &valueKeys()
{
    static const QSet<QString> keys{QStringLiteral("waterDepth"), QStringLiteral("ambientTemperature"),
                                    QStringLiteral("heading"), QStringLiteral("latitude")};
    return keys;
}

// The time of the `photo`th photo: spread over the whole log in scattered order, between readings
// (before the last one).
QDateTime photoTime(qint64 photo, int readings)
{
    const qint64 span = qint64(readings - 1) * 2;
    return kStart.addMSecs((photo * 7919 % span) * 1000 + 700);
}

void BM_ValuesPerPhoto(benchmark::State &state)
{
    const int readings = int(state.range(0));
    const ZMSupplementalLogMatcher matcher(makeLog(readings));
    qint64 photo = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(matcher.valuesForTime(photoTime(photo, readings), valueKeys()));
        ++photo;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrepareLog(benchmark::State &state)
{
    const QVariantList logs = makeLog(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMSupplementalLogMatcher(logs).logCount());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same with the log's readings out of the caches, as in a sheet run.
void BM_PrepareLogCold(benchmark::State &state)
{
    const QVariantList logs = makeLog(int(state.range(0)));
    std::vector<char> other(size_t(256) << 20, 1);
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < other.size(); i += 64)
            other[i] = char(other[i] + 1);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        benchmark::DoNotOptimize(ZMSupplementalLogMatcher(logs).logCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- The worker sheet on a project window ------------------------------------------------------

int photoCount()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZM_BENCH_PHOTOS", &ok);
    return ok && value > 0 ? value : 2000;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// A project window listing `photos` photos with capture times over a log of `readings` readings.
struct SheetProject
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;
    QList<Image *> photos;

    SheetProject(int count, int readings)
    {
        document.initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document.managedObjectContext();
        context->undoManager()->disableUndoRegistration();
        for (int i = 0; i < count; ++i) {
            auto *image = context->insert<Image>();
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
            image->setValue(QStringLiteral("sourceIdentifier"), QStringLiteral("/"));
            image->setValue(QStringLiteral("imageIdentifier"), QStringLiteral("~/Pictures/Dive/") + name);
            image->setName(name);
            image->setTimestamp(photoTime(i, readings));
            photos.append(image);
        }
        context->processPendingChanges();
        context->undoManager()->enableUndoRegistration();
        controller = std::make_unique<ZMMainWindowController>(&document);
        controller->window()->resize(1200, 800);
        controller->showWindow();
    }

    struct Run
    {
        double seconds = 0;    // the whole run
        double cpuSeconds = 0; // of every thread of the process meanwhile
        double prepared = 0;   // until "Preparing" had made its progress step
        int code = -1;
        int written = 0; // photos with a depth afterwards
    };

    Run apply(const QVariantList &logs)
    {
        Run run;
        auto *worker = new ZMImageSupplementalLogSheetViewController;
        worker->setImages(photos);
        worker->setSupplementalLogs(logs);
        worker->setValueKeys(valueKeys());
        worker->setMatchingMode(0);
        QElapsedTimer clock;
        QObject::connect(worker->progressBar(), &QProgressBar::valueChanged, worker, [&run, &clock](int value) {
            if (value == 1 && run.prepared == 0)
                run.prepared = clock.nsecsElapsed() / 1e9;
        });
        QEventLoop loop;
        ZMNavigationSheetController::setAnimatesPushes(false);
        auto *sheet = new ZMNavigationSheetController(controller->sheetContext(), worker);
        const double cpuStart = processCpuSeconds();
        clock.start();
        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int code) {
            run.seconds = clock.nsecsElapsed() / 1e9;
            run.cpuSeconds = processCpuSeconds() - cpuStart;
            run.code = code;
            loop.quit();
        });
        if (run.code < 0)
            loop.exec();
        for (Image *photo : std::as_const(photos))
            run.written += photo->value(QStringLiteral("waterDepth")).isValid() ? 1 : 0;
        return run;
    }
};

struct SheetResult
{
    double perPhoto = 0;       // us, whole run (median)
    double photosPerPhoto = 0; // us, after "Preparing" (median)
    double preparing = 0;      // ms, until "Preparing" had made its step (median)
    double cpuPerPhoto = 0;    // us, the process's CPU time over the whole run (median)
};
std::map<int, SheetResult> g_sheet;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The two log sizes in turn, each on a new project, which goes first alternating: the load of a
// shared machine changes during a run, and so both sizes see the same.
void BM_ApplyLogSheet(benchmark::State &state)
{
    const int count = photoCount();
    const int sizes[2] = {1000, 100000};
    const QVariantList logs[2] = {makeLog(sizes[0]), makeLog(sizes[1])};
    std::vector<double> whole[2], photosOnly[2], preparing[2], cpu[2];
    // Once each untimed first: a process's first sheet pays for what is made once.
    for (int s = 0; s < 2; ++s) {
        SheetProject project(count, sizes[s]);
        project.apply(logs[s]);
    }
    int round = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (int k = 0; k < 2; ++k) {
            const int s = (round + k) % 2;
            SheetProject project(count, sizes[s]);
            const SheetProject::Run run = project.apply(logs[s]);
            if (run.code != 1 || run.written != count) {
                state.SkipWithError("the sheet did not write every photo");
                return;
            }
            seconds += run.seconds;
            whole[s].push_back(run.seconds * 1e6 / count);
            photosOnly[s].push_back((run.seconds - run.prepared) * 1e6 / count);
            preparing[s].push_back(run.prepared * 1e3);
            cpu[s].push_back(run.cpuSeconds * 1e6 / count);
        }
        state.SetIterationTime(seconds);
        ++round;
    }
    for (int s = 0; s < 2; ++s) {
        SheetResult &result = g_sheet[sizes[s]];
        result.perPhoto = median(whole[s]);
        result.photosPerPhoto = median(photosOnly[s]);
        result.preparing = median(preparing[s]);
        result.cpuPerPhoto = median(cpu[s]);
        const std::string suffix = s == 0 ? "_1k" : "_100k";
        state.counters["us_per_photo" + suffix] = result.perPhoto;
        state.counters["preparing_ms" + suffix] = result.preparing;
        state.counters["cpu_us_per_photo" + suffix] = result.cpuPerPhoto;
    }
    state.counters["photos"] = count;
}

} // namespace

BENCHMARK(BM_ValuesPerPhoto)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PrepareLog)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareLogCold)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ApplyLogSheet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

int main(int argc, char **argv)
{
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_logs_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    const int status = zmbench::runBenchmarksWithApplication(argc, argv, [] { ZMUserDefaults::initialize(); });
    const auto small = g_sheet.find(1000), large = g_sheet.find(100000);
    if (small != g_sheet.end() && large != g_sheet.end() && small->second.perPhoto > 0) {
        std::printf("sheet, per photo, 100,000 / 1,000 readings: %.2f (%.1f us / %.1f us, whole run; goal 1.2 or less)\n",
                    large->second.perPhoto / small->second.perPhoto, large->second.perPhoto, small->second.perPhoto);
        std::printf("sheet, CPU time per photo (all threads), 100,000 / 1,000 readings: %.2f (%.1f us / %.1f us)\n",
                    large->second.cpuPerPhoto / small->second.cpuPerPhoto, large->second.cpuPerPhoto,
                    small->second.cpuPerPhoto);
        std::printf("sheet, per photo after preparing, 100,000 / 1,000 readings: %.2f (%.1f us / %.1f us; "
                    "preparing %.1f ms / %.1f ms)\n",
                    large->second.photosPerPhoto / small->second.photosPerPhoto, large->second.photosPerPhoto,
                    small->second.photosPerPhoto, large->second.preparing, small->second.preparing);
    }
    return status;
}
