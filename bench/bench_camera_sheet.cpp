// The camera set-up sheet's map: building a track line and the click hit test.
//
// Goals: a track of 1,000,000 points never blocks the main thread over 50 ms (the main thread only
// reads the segment's points or stored bytes, BM_ReadSegmentOnMainThread1M, and adds the line to
// the map, BM_AddLineOnMainThread; decoding and building happen on a worker); a click hit test
// over 100 lines takes under 5 ms (BM_HitTest100Lines).
#include "BenchSupport.h"

#include "geotag/ZMCameraSheetViewController.h"
#include "map/MapModel.h"
#include "map/ZMPolyline.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace {

QVariantList trackPoints(int count, double latitude, double longitude)
{
    const QDateTime start(QDate(2024, 6, 1), QTime(8, 0), QTimeZone::utc());
    QVariantList points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / double(count);
        points.append(QVariantMap{{QStringLiteral("latitude"), latitude + 2.0 * t + 0.01 * std::sin(i * 0.01)},
                                  {QStringLiteral("longitude"), longitude + 3.0 * t + 0.01 * std::cos(i * 0.013)},
                                  {QStringLiteral("timestamp"), start.addSecs(i)}});
    }
    return points;
}

void BM_BuildLineOnWorker1M(benchmark::State &state)
{
    const QVariantList points = trackPoints(1000000, 45, 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::createTrackLineWithPoints(points));
}
BENCHMARK(BM_BuildLineOnWorker1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// A project with one segment of 1,000,000 points.
struct SegmentProject
{
    ZMDocument document;
    TrackSegment *segment = nullptr;

    bool open()
    {
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error))
            return false;
        segment = document.managedObjectContext()->insert<TrackSegment>();
        segment->setPoints(trackPoints(1000000, 45, 5));
        return true;
    }
};

void BM_ReadSegmentOnMainThread1M(benchmark::State &state)
{
    SegmentProject *p = zmbench::openedOnce<SegmentProject>();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    for (auto _ : state) {
        // As in a project just opened: the points not decoded yet.
        p->segment->setPointsCache(std::nullopt);
        benchmark::DoNotOptimize(ZMCameraSheetViewController::readTrackLinePoints(p->segment));
    }
}
BENCHMARK(BM_ReadSegmentOnMainThread1M)->Unit(benchmark::kMillisecond);

void BM_DecodeAndBuildLineOnWorker1M(benchmark::State &state)
{
    SegmentProject *p = zmbench::openedOnce<SegmentProject>();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    const ZMCameraSheetViewController::TrackLinePoints stored{std::nullopt, p->segment->trackPointArray()};
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::createTrackLine(stored));
}
BENCHMARK(BM_DecodeAndBuildLineOnWorker1M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddLineOnMainThread(benchmark::State &state)
{
    const MapPolylinePtr line = ZMCameraSheetViewController::createTrackLineWithPoints(trackPoints(1000000, 45, 5));
    for (auto _ : state) {
        MapModel model;
        model.setViewSize({800, 300});
        model.addOverlay(line, ZMCameraSheetViewController::trackLineColor(), 3.0);
        benchmark::DoNotOptimize(model.overlays().size());
    }
}
BENCHMARK(BM_AddLineOnMainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_HitTest100Lines(benchmark::State &state)
{
    MapModel model;
    model.setViewSize({800, 300});
    QList<MapPolylinePtr> lines;
    for (int i = 0; i < 100; ++i) {
        // Lines of 2,000 points side by side, all in view.
        lines.append(ZMCameraSheetViewController::createTrackLineWithPoints(trackPoints(2000, 45 + i * 0.02, 5)));
        model.addOverlay(lines.last(), ZMCameraSheetViewController::trackLineColor(), 3.0);
    }
    model.setVisibleMapRect(model.overlayFor(lines.first())->boundingMapRect.united(
        model.overlayFor(lines.last())->boundingMapRect));
    const QPointF click = model.viewPointForCoordinate({46.0, 6.5});
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMCameraSheetViewController::trackPointHit(model, lines, click));
}
BENCHMARK(BM_HitTest100Lines)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
