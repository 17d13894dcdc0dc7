// A long animated move of the map: a shown 1600 x 1000 map view (offscreen) with two track lines
// of 3,000 points each, one in Paris and one in New York, the camera at street level over Paris
// (zoom 19, or 17), then setRegion to a region holding both lines, animated (or not), and the event
// loop run as the window's until the move ended and the lines are drawn at the zoom shown.
//
// Goals: the longest event-loop turn <= 50 ms; resident memory flat (peak - before <= 30 MB).
//
// Arguments: the starting zoom, and 1 for an animated move. Counters (the worst of the runs):
// longest_event_ms, the longest turn of the event loop from the call on; settled_ms, until the
// move ended, a paint showed it and no line is being cut; rss_before_mb, the resident memory
// before the move; peak_mb, its peak during the move; growth_mb, peak - before. The settled frame
// is checked for the lines' pixels in both cities (zoomed to each in turn).
#include "BenchLongestEvent.h"
#include "BenchMapFrames.h"
#include "BenchSupport.h"

#include "tests/map/MapWalks.h"

#include "map/MapView.h"
#include "map/ZMPolyline.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kTrackPoints = 3000;
const QSize kViewSize(1600, 1000);
const LocationCoordinate2D kParis{48.8566, 2.3522};
const LocationCoordinate2D kNewYork{40.7128, -74.0060};

MapPolylinePtr walkAround(const LocationCoordinate2D &centre) { return maptest::walkAround(centre, kTrackPoints); }

zmbench::LongestEventApplication *application()
{
    return static_cast<zmbench::LongestEventApplication *>(QCoreApplication::instance());
}

// Runs the event loop until `done` answers true or `milliseconds` have passed; whether it did.
template <class Done>
bool runUntil(Done done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Counts the paints of the object it watches.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Whether the view's settled frame at `centre` (zoom 14) shows a line.
bool showsLineAt(MapView &view, const LocationCoordinate2D &centre)
{
    view.model()->setCamera(MapGeometry::mapPointForCoordinate(centre), 14);
    runUntil([&] { return !zmbench::cuttingLines(&view); }, 5000);
    const QImage frame = view.grab().toImage();
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2)
            if (zmbench::lineColoured(frame.pixel(x, y)))
                return true;
    return false;
}

void BM_MoveAcrossOcean(benchmark::State &state)
{
    const double startZoom = double(state.range(0));
    const bool animated = state.range(1) != 0;
    double longest = 0, settled = 0, before = 0, peak = 0, growth = 0;
    for (auto _ : state) {
        MapView view;
        view.resize(kViewSize);
        view.model()->addOverlay(walkAround(kParis), QColor(255, 58, 48, 204), 3.0);
        view.model()->addOverlay(walkAround(kNewYork), QColor(255, 58, 48, 204), 3.0);
        view.model()->setCamera(MapGeometry::mapPointForCoordinate(kParis), startZoom);
        view.show();
        runUntil([&] { return view.isMapLoaded() && !zmbench::cuttingLines(&view); }, 10000);
        runUntil([] { return false; }, 300);

        CoordinateRegion both;
        both.center = {(kParis.latitude + kNewYork.latitude) / 2, (kParis.longitude + kNewYork.longitude) / 2};
        both.span = {kParis.latitude - kNewYork.latitude + 2, kParis.longitude - kNewYork.longitude + 2};
        PaintCounter counter;
        view.installEventFilter(&counter);
        const double rssBefore = zmbench::residentMB();
        zmbench::resetPeak();
        application()->startRecording();
        QElapsedTimer clock;
        clock.start();
        // In an event of its own, as a selection's handler moves the map.
        QTimer::singleShot(0, view.model(), [&] { view.model()->setRegion(both, animated); });
        // Settled: painted since, still, and no line being cut.
        const bool done = runUntil(
            [&] { return counter.paints > 0 && !view.model()->isAnimating() && !zmbench::cuttingLines(&view); }, 120000);
        view.removeEventFilter(&counter);
        const double settledMs = clock.nsecsElapsed() / 1e6;
        application()->recording = false;
        if (!done) {
            state.SkipWithError("the move did not settle within 120 s");
            return;
        }
        if (qEnvironmentVariableIsSet("ZM_BENCH_TRACE"))
            std::fprintf(stderr, "run: longest event %.1f ms (%s, type %d), growth %.1f MB, line tiles %.1f MB\n",
                         application()->longestMs, application()->longestReceiver, application()->longestType,
                         zmbench::peakMB() - rssBefore, view.lineTileBytes() / 1048576.0);
        longest = std::max(longest, application()->longestMs);
        settled = std::max(settled, settledMs);
        before = std::max(before, rssBefore);
        peak = std::max(peak, zmbench::peakMB());
        growth = std::max(growth, zmbench::peakMB() - rssBefore);
        state.SetIterationTime(settledMs / 1000);
        if (!showsLineAt(view, kParis) || !showsLineAt(view, kNewYork)) {
            state.SkipWithError("a settled frame did not show a line");
            return;
        }
    }
    state.counters["longest_event_ms"] = longest;
    state.counters["settled_ms"] = settled;
    state.counters["rss_before_mb"] = before;
    state.counters["peak_mb"] = peak;
    state.counters["growth_mb"] = growth;
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}

} // namespace

BENCHMARK(BM_MoveAcrossOcean)
    ->ArgNames({"zoom", "animated"})
    ->Args({19, 1})
    ->Args({17, 1})
    ->Args({19, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication<zmbench::LongestEventApplication>(argc, argv);
}
