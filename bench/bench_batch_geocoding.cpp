// Reverse geocoding a batch of photos through the offline city database ("geonamesCities") in the
// worker sheet, on the offscreen platform: 10,000 photos at distinct positions on land, from the
// sheet's start to its end, beside the bare lookups of the same positions.
//
// Goals: the run takes at most 3 s (BM_WorkerSheet10000Photos, real time), the bare lookups about
// 35 µs each (BM_BareLookups10000, us_per_lookup), and the main thread never stalls over 100 ms
// during the run (max_stall_ms: the longest gap between two ticks of a 5 ms main-thread timer).
// Beside it, how long the machine itself kept one of the benchmark's processors from running a
// thread that only sleeps (cpu_pause_ms), and the longest stall during which no processor paused
// like that (max_unpaused_stall_ms): on a loaded virtual machine a processor can stop for well
// over 100 ms, which any program's main thread would show.

#include "BenchSupport.h"

#include "model/Image.h"
#include "model/ZMDocument.h"
#include "places/ZMImageReverseGeocodingSheetViewController.h"
#include "reversegeocode/VKRGGeoNamesCitiesService.h"
#include "reversegeocode/VKRGServiceFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetContext.h"
#include "ui/ZMSheetErrorsController.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr int PhotoCount = 10000;

// 10,000 distinct positions near the database's towns (moved up to about 5 km).
const std::vector<VKCoordinate2D> &positions()
{
    static const std::vector<VKCoordinate2D> result = zmbench::positionsNearTowns(PhotoCount, 89.0);
    return result;
}

void BM_BareLookups10000(benchmark::State &state)
{
    if (positions().empty()) {
        state.SkipWithError("the shipped city database was not found");
        return;
    }
    VKRGGeoNamesCitiesService service(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const VKCoordinate2D &c : positions()) {
            VKError error;
            benchmark::DoNotOptimize(service.placemarkForCoordinate(c, QString(), &error));
        }
        const auto stop = std::chrono::steady_clock::now();
        state.counters["us_per_lookup"] = std::chrono::duration<double, std::micro>(stop - start).count() / PhotoCount;
    }
}
BENCHMARK(BM_BareLookups10000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_WorkerSheet10000Photos(benchmark::State &state)
{
    if (positions().empty()) {
        state.SkipWithError("the shipped city database was not found");
        return;
    }
    VKRGGeoNamesCitiesService::setCitiesDatabasePath(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    VKRGServiceFactory::sharedServiceFactory()->flushServices();
    ZMNavigationSheetController::setAnimatesPushes(false);
    double maxStall = 0;
    double stallAt = 0;
    double stallCpu = 0;
    double longestPause = 0;
    double maxUnpausedStall = 0;
    int named = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ZMDocument document;
        Error error;
        document.initWithType(ZMDocument::TypeIdentifier, &error);
        QMainWindow window;
        window.setCentralWidget(new QLabel(QStringLiteral("Photos")));
        window.resize(900, 650);
        window.show();
        // The project window is on screen before a batch starts: its first paint (and the
        // painting threads it starts) is not part of the run.
        while (!window.windowHandle() || !window.windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window.repaint();
        QCoreApplication::processEvents();
        QList<Image *> photos;
        for (int i = 0; i < PhotoCount; ++i) {
            Image *image = document.managedObjectContext()->insert<Image>();
            image->setName(QStringLiteral("photo%1.jpg").arg(i));
            image->setValue(QStringLiteral("latitude"), positions()[size_t(i)].latitude);
            image->setValue(QStringLiteral("longitude"), positions()[size_t(i)].longitude);
            photos.append(image);
        }
        auto *worker = new ZMImageReverseGeocodingSheetViewController;
        worker->setImages(photos);
        worker->setOptions({{QStringLiteral("serviceName"), QStringLiteral("geonamesCities")}});
        bool ended = false;
        auto *sheet = new ZMNavigationSheetController(ZMSheetContext::forDocument(&document, &window), worker);
        QElapsedTimer run;
        QTimer probe;
        probe.setInterval(5);
        double lastTickCpu = zmbench::threadCpuMs();
        using Clock = zmbench::ProcessorPauses::Clock;
        Clock::time_point lastTick;
        std::vector<std::pair<Clock::time_point, Clock::time_point>> gaps; // between ticks
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const Clock::time_point now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - lastTick).count();
            const double cpu = zmbench::threadCpuMs();
            gaps.emplace_back(lastTick, now);
            lastTick = now;
            if (gap > maxStall) {
                maxStall = gap;
                stallAt = double(run.elapsed());
                stallCpu = cpu - lastTickCpu;
            }
            lastTickCpu = cpu;
        });
        zmbench::ProcessorPauses pauses;
        state.ResumeTiming();

        sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int) { ended = true; });
        lastTick = Clock::now();
        run.start();
        lastTickCpu = zmbench::threadCpuMs();
        probe.start();
        while (!ended) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Close an error list shown at the end.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    if (auto *c = qobject_cast<ZMSheetErrorsController *>(ZMSheetController::controllerForWindow(w)))
                        c->dismissSheetWithReturnCode(1);
        }
        probe.stop();

        state.PauseTiming();
        pauses.stop();
        longestPause = std::max(longestPause, pauses.longestMs());
        for (const auto &[from, to] : gaps)
            if (!pauses.overlaps(from, to))
                maxUnpausedStall = std::max(maxUnpausedStall, std::chrono::duration<double, std::milli>(to - from).count());
        named = 0;
        for (Image *image : std::as_const(photos))
            named += image->value(QStringLiteral("country")).isValid();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = maxStall;
    // When the longest stall ended, in ms after the start.
    state.counters["stall_end_ms"] = stallAt;
    // The main thread's own CPU time in that stall: near the stall when its work held it, near
    // nothing when it waited (for a lock, or for a processor under load).
    state.counters["stall_cpu_ms"] = stallCpu;
    state.counters["cpu_pause_ms"] = longestPause;
    state.counters["max_unpaused_stall_ms"] = maxUnpausedStall;
    state.counters["named_pct"] = 100.0 * named / PhotoCount;
}
BENCHMARK(BM_WorkerSheet10000Photos)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
