// Map drawing speed: a 1600 x 1000 view rendered offscreen into an image with 10,000 photo
// markers (clustered, as the provider does above 1,000) and one 100,000-point track segment over
// Europe, the base layer's tiles kept from a first frame.
//
// Goals: pan frame p50 <= 8 ms and p99 <= 16 ms; zoom step p50 <= 40 ms; markers for 10,000
// photos <= 100 ms the first time and <= 30 ms again; regroup <= 5 ms; hit test <= 1 ms.
//
// FirstFrame: the map pane's first frame as the user waits for it, nothing of it warm in the
// process (it runs first, before the scene above is made; the base map is read from its files
// here too, which the program starts at start-up): the provider and its map view shown at
// 1600 x 1000 (nowhere on screen) over the photos, markers for 10,000 photos, a track line of
// 100,000 points and the view painted for real (grabbed). first_ms: all of it the first time
// (goal 100 ms); frame_ms: the paint alone; setup_ms, markers_ms, tracks_ms: the other parts;
// settle_ms: what the event loop then still does for the map (a grab leaves the view's pending
// update, so this holds one paint more than a window makes); again_ms: the median of the whole
// again with a new provider.
//
// BaseMapRead: reading one resolution of the offline base map from its compiled-in file into
// shapes (0: the coarse 110m data, 1: the detailed 50m data that the first frame waits for).
#include "map/MapBaseLayer.h"
#include "map/MapView.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMPolyline.h"
#include "model/Image.h"
#include "model/ZMModel.h"
#include "model/ZMTrackPoints.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/store/ManagedObjectContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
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

// Made at its first use, so that the first frame below is measured cold.
std::unique_ptr<Scene> g_sceneHolder;
Scene *scene()
{
    if (!g_sceneHolder)
        g_sceneHolder = std::make_unique<Scene>();
    return g_sceneHolder.get();
}

void reportPercentiles(benchmark::State &state, std::vector<double> &milliseconds)
{
    std::sort(milliseconds.begin(), milliseconds.end());
    if (milliseconds.empty())
        return;
    auto at = [&](double q) { return milliseconds[std::min(milliseconds.size() - 1, size_t(q * milliseconds.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Photos of a project for the markers: in a store, as the pane gets them.
struct Photos
{
    QTemporaryDir dir;
    ZMPersistentStoreCoordinator coordinator{ZMModel::zemlografModel()};
    ManagedObjectContext context;
    QList<Image *> images;
    bool ok = false;

    Photos()
    {
        Error error;
        if (!coordinator.addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, dir.filePath("Bench.zmproj"), {}, &error))
            return;
        context.setPersistentStoreCoordinator(&coordinator);
        context.setUndoManager(nullptr);
        for (int i = 0; i < kPhotos; ++i) {
            Image *image = Image::insertInManagedObjectContext(&context);
            image->setLatitude(44.0 + (i % 100) * 0.09);
            image->setLongitude(2.0 + (i / 100) * 0.14);
            image->setValue(QStringLiteral("heading"), double(i % 360));
            images.append(image);
        }
        ok = true;
    }
};

ZMTrackPoints trackPoints()
{
    QVariantList points;
    points.reserve(kTrackPoints);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    for (int i = 0; i < kTrackPoints; ++i) {
        const double t = i / double(kTrackPoints);
        points.append(QVariantMap{{QStringLiteral("latitude"), 45.0 + 6.0 * t + 0.05 * std::sin(i * 0.01)},
                                  {QStringLiteral("longitude"), 3.0 + 12.0 * t + 0.05 * std::cos(i * 0.013)},
                                  {QStringLiteral("timestamp"), start.addSecs(i)}});
    }
    return ZMTrackPoints::fromList(points);
}

void BM_FirstFrame(benchmark::State &state)
{
    Photos photos;
    if (!photos.ok) {
        state.SkipWithError("no store");
        return;
    }
    const ZMTrackPoints track = trackPoints();
    const QColor lineColor = QColor::fromRgbF(1.0f, 0.22745f, 0.18824f, 0.8f);
    CoordinateRegion region;
    region.center = {48.5, 9.0};
    region.span = {10.0, 16.0};
    struct Times
    {
        double setup, markers, tracks, frame, settle;
        double total() const { return setup + markers + tracks + frame; }
    };
    std::vector<Times> runs;
    for (auto _ : state) {
        Times times{};
        QElapsedTimer clock;
        clock.start();
        auto provider = std::make_unique<ZMAppleMapProviderViewController>();
        provider->setAttribute(Qt::WA_DontShowOnScreen); // shown as in a window, but nowhere on screen
        provider->resize(kViewSize);
        provider->loadViewIfNeeded();
        provider->show();
        provider->setMapRegion(region);
        times.setup = clock.nsecsElapsed() / 1e6;
        clock.restart();
        provider->createImageMarkersWithImages(photos.images, true, false);
        times.markers = clock.nsecsElapsed() / 1e6;
        clock.restart();
        provider->mapView()->model()->addOverlays(ZMAppleMapProviderViewController::createTrackLineWithPoints(track, nullptr, nullptr),
                                                  lineColor, 3.0);
        times.tracks = clock.nsecsElapsed() / 1e6;
        clock.restart();
        const QPixmap frame = provider->grab();
        times.frame = clock.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(frame.cacheKey());
        // What the making left for the event loop (a regrouping, a further paint).
        clock.restart();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        times.settle = clock.nsecsElapsed() / 1e6;
        runs.push_back(times);
        state.SetIterationTime(times.total() / 1000);
        provider.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (runs.empty())
        return;
    state.counters["first_ms"] = runs.front().total();
    state.counters["setup_ms"] = runs.front().setup;
    state.counters["markers_ms"] = runs.front().markers;
    state.counters["tracks_ms"] = runs.front().tracks;
    state.counters["frame_ms"] = runs.front().frame;
    state.counters["settle_ms"] = runs.front().settle;
    std::vector<double> again;
    for (size_t i = 1; i < runs.size(); ++i)
        again.push_back(runs[i].total());
    std::sort(again.begin(), again.end());
    if (!again.empty())
        state.counters["again_ms"] = again[again.size() / 2];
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
        scene()->view.model()->panBy(QPointF((phase / 40) % 2 ? -7 : 7, 3 * ((phase / 20) % 2 ? -1 : 1)));
        scene()->renderFrame();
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
        scene()->view.model()->zoomBy((step++ % 8) < 4 ? 0.25 : -0.25, QPointF(800, 500));
        scene()->renderFrame();
        const double ms = clock.nsecsElapsed() / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    reportPercentiles(state, times);
}

void BM_Regroup(benchmark::State &state)
{
    for (auto _ : state) {
        scene()->pins.first()->setClusteringIdentifier(QStringLiteral("Images")); // no change
        scene()->view.model()->removeAnnotation(scene()->pins.last());
        scene()->view.model()->addAnnotation(scene()->pins.last());
        benchmark::DoNotOptimize(scene()->view.model()->displayedAnnotations().size());
    }
}

void BM_HitTest(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const QPointF point(100 + (i * 37) % 1400, 100 + (i * 53) % 800);
        ++i;
        benchmark::DoNotOptimize(scene()->view.model()->annotationAtViewPoint(point));
        benchmark::DoNotOptimize(scene()->view.model()->overlaysAtViewPoint(point, 3));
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

void BM_BaseMapRead(benchmark::State &state)
{
    const bool fine = state.range(0) == 1;
    const QString coarsePath = fine ? QString() : QStringLiteral(":/map/countries-110m.json");
    const QString finePath = fine ? QStringLiteral(":/map/countries-50m.json") : QString();
    for (auto _ : state) {
        // A layer without the other resolution reads this one for its first question.
        MapBaseLayer layer(coarsePath, finePath);
        if (!layer.isValid()) {
            state.SkipWithError(qPrintable(layer.errorString()));
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PanFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_Regroup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageMarkers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BaseMapRead)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_sceneHolder.reset();
    return 0;
}
