// Map drawing speed: a 1600 x 1000 view rendered offscreen into an image with 10,000 photo
// markers (clustered, as the provider does above 1,000) and one 100,000-point track segment over
// Europe, the base layer's tiles kept from a first frame.
//
// Goals: pan frame p50 <= 8 ms and p99 <= 16 ms; zoom step p50 <= 40 ms; markers for 10,000
// photos <= 100 ms the first time and <= 30 ms again; regroup <= 5 ms; hit test <= 1 ms.
#include "map/MapView.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMPolyline.h"
#include "model/Image.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/store/ManagedObjectContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kPhotos = 10000;
constexpr int kTrackPoints = 100000;
const QSize kViewSize(1600, 1000);

struct Scene
{
    MapView view;
    QImage frame{kViewSize, QImage::Format_ARGB32_Premultiplied};
    QList<MapAnnotationPtr> pins;

    Scene()
    {
        view.resize(kViewSize);
        view.model()->setViewSize(kViewSize);
        view.model()->setCamera(MapGeometry::mapPointForCoordinate({48.5, 9.0}), 6);
        // Photos spread over central Europe, clustered as the provider clusters more than 1,000.
        for (int i = 0; i < kPhotos; ++i) {
            auto pin = std::make_shared<MapAnnotation>(LocationCoordinate2D{44.0 + (i % 100) * 0.09, 2.0 + (i / 100) * 0.14});
            pin->setClusteringIdentifier(QStringLiteral("Images"));
            pins.append(pin);
        }
        view.model()->addAnnotations(pins);
        // A long wiggly track.
        QList<LocationCoordinate2D> coordinates;
        coordinates.reserve(kTrackPoints);
        for (int i = 0; i < kTrackPoints; ++i) {
            const double t = i / double(kTrackPoints);
            coordinates.append({45.0 + 6.0 * t + 0.05 * std::sin(i * 0.01), 3.0 + 12.0 * t + 0.05 * std::cos(i * 0.013)});
        }
        view.model()->addOverlay(std::make_shared<ZMPolyline>(ZMPolyline::polylineWithCoordinates(coordinates)),
                                 QColor(255, 58, 48, 204), 3.0);
        renderFrame(); // fills the base layer's tile cache and the stroked lines
    }

    void renderFrame()
    {
        view.layoutAnnotationViews();
        QPainter painter(&frame);
        view.render(&painter);
    }
};

Scene *g_scene = nullptr;

void reportPercentiles(benchmark::State &state, std::vector<double> &milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    if (milliseconds.empty())
        return;
    auto at = [&](double q) { return milliseconds[std::min(milliseconds.size() - 1, size_t(q * milliseconds.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

void BM_PanFrame(benchmark::State &state)
{
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Back and forth over the same ground, a few points per frame as a drag does.
        const int phase = step++;
        g_scene->view.model()->panBy(QPointF((phase / 40) % 2 ? -7 : 7, 3 * ((phase / 20) % 2 ? -1 : 1)));
        g_scene->renderFrame();
        const double ms = clock.nsecsElapsed() / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    reportPercentiles(state, times);
}

void BM_ZoomStep(benchmark::State &state)
{
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        g_scene->view.model()->zoomBy((step++ % 8) < 4 ? 0.25 : -0.25, QPointF(800, 500));
        g_scene->renderFrame();
        const double ms = clock.nsecsElapsed() / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    reportPercentiles(state, times);
}

void BM_Regroup(benchmark::State &state)
{
    for (auto _ : state) {
        g_scene->pins.first()->setClusteringIdentifier(QStringLiteral("Images")); // no change
        g_scene->view.model()->removeAnnotation(g_scene->pins.last());
        g_scene->view.model()->addAnnotation(g_scene->pins.last());
        benchmark::DoNotOptimize(g_scene->view.model()->displayedAnnotations().size());
    }
}

void BM_HitTest(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const QPointF point(100 + (i * 37) % 1400, 100 + (i * 53) % 800);
        ++i;
        benchmark::DoNotOptimize(g_scene->view.model()->annotationAtViewPoint(point));
        benchmark::DoNotOptimize(g_scene->view.model()->overlaysAtViewPoint(point, 3));
    }
}

// The provider's photo markers for 10,000 photos of a project: made, then made again.
void BM_ImageMarkers(benchmark::State &state)
{
    QTemporaryDir dir;
    ZMPersistentStoreCoordinator coordinator(ZMModel::zemlografModel());
    Error error;
    if (!coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, dir.filePath("Bench.zmproj"), {}, &error)) {
        state.SkipWithError("no store");
        return;
    }
    ManagedObjectContext context;
    context.setPersistentStoreCoordinator(&coordinator);
    context.setUndoManager(nullptr);
    QList<Image *> images;
    for (int i = 0; i < kPhotos; ++i) {
        Image *image = Image::insertInManagedObjectContext(&context);
        image->setLatitude(44.0 + (i % 100) * 0.09);
        image->setLongitude(2.0 + (i / 100) * 0.14);
        images.append(image);
    }
    // first_ms: the first making in the process (nothing of it warm yet), as a user's first map
    // shows it; again_ms: the slowest making again by the same provider over the iterations.
    double first = -1;
    double slowestAgain = 0;
    for (auto _ : state) {
        ZMAppleMapProviderViewController provider;
        provider.resize(kViewSize);
        provider.loadViewIfNeeded();
        QElapsedTimer clock;
        clock.start();
        provider.createImageMarkersWithImages(images, false, false);
        const double made = clock.nsecsElapsed() / 1e6;
        clock.restart();
        provider.createImageMarkersWithImages(images, false, false);
        const double again = clock.nsecsElapsed() / 1e6;
        if (first < 0)
            first = made;
        slowestAgain = std::max(slowestAgain, again);
        state.SetIterationTime((made + again) / 1000);
    }
    state.counters["first_ms"] = first;
    state.counters["again_ms"] = slowestAgain;
}

} // namespace

BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Regroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageMarkers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Scene scene;
    g_scene = &scene;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_scene = nullptr;
    return 0;
}
