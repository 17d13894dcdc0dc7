// Map drawing speed: a 1600 x 1000 view rendered offscreen into an image with 10,000 photo
// markers (clustered, as the provider does above 1,000) and one 100,000-point track segment over
// Europe, the base layer's tiles kept from a first frame.
//
// Goals: pan frame p50 <= 8 ms and p99 <= 16 ms; zoom step p50 <= 40 ms; markers for 10,000
// photos <= 100 ms the first time and <= 30 ms again; regroup <= 5 ms; hit test <= 1 ms.
//
// FirstFrame: the map pane's first complete frame as the user waits for it, nothing of it warm in
// the process (it runs first, before the scene above is made; the base map is read from its files
// here too, which the program starts at start-up): the provider and its map view shown as a
// window of 1600 x 1000 (offscreen) over the photos, markers for 10,000 photos made as the
// program makes them (in batches, the later ones on later turns of the event loop), a track line
// of 100,000 points (ZM_BENCH_TRACK_POINTS: another number), then the event loop as the window's
// until the window painted a frame with every marker and the line: a new line is cut into runs
// and stroked while the paint draws the base map, unless it is huge (then it is cut away from the
// main thread and drawn by a later paint). Frames painted before the last batch show only the
// markers made so far. The complete frame is checked for the line's pixels along the track
// (against a frame of the markers alone). first_ms: all of it the first time (goal 100 ms);
// frame_ms: until the end of the first paint; complete_wait_ms: from then on until the end of
// the complete frame (0 when the first was complete); frames: the frames painted until then;
// setup_ms, markers_ms (the first batch), tracks_ms: the other parts; settle_ms: what the event
// loop then still does for the map; again_ms: the median of the whole again with a new provider.
// The label gives the load the run met.
//
// BaseMapRead: reading one resolution of the offline base map from its compiled-in file into
// shapes (0: the coarse 110m data, 1: the detailed 50m data that the first frame waits for).
#include "BenchMapFrames.h"
#include "BenchSupport.h"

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

#include <limits>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kPhotos = 10000;
const int kTrackPoints = [] {
    bool ok = false;
    const int points = qEnvironmentVariableIntValue("ZM_BENCH_TRACK_POINTS", &ok);
    return ok && points > 1 ? points : 100000;
}();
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

// Whether `frame` (a grab of `provider`) shows the track line: of the track's points spread along
// it, most have a pixel of the line's colour within 2 pixels that the frame of the markers alone
// (`markersOnly`) does not have there (a point may lie under a marker).
bool showsLine(const QImage &frame, const QImage &markersOnly, ZMAppleMapProviderViewController *provider, const ZMTrackPoints &track)
{
    const int latitudes = track.column(QStringLiteral("latitude"));
    const int longitudes = track.column(QStringLiteral("longitude"));
    constexpr int kSamples = 40;
    int shown = 0;
    for (int k = 0; k < kSamples; ++k) {
        const qsizetype i = (track.size() - 1) * (k + 0.5) / kSamples;
        const QPointF inView = provider->mapView()->model()->viewPointForCoordinate(
            {track.value(i, latitudes).toDouble(), track.value(i, longitudes).toDouble()});
        const QPoint at = provider->mapView()->mapTo(provider, inView.toPoint());
        bool found = false;
        for (int dy = -2; dy <= 2 && !found; ++dy)
            for (int dx = -2; dx <= 2 && !found; ++dx) {
                const QPoint p = at + QPoint(dx, dy);
                found = frame.rect().contains(p) && zmbench::lineColoured(frame.pixel(p)) && !zmbench::lineColoured(markersOnly.pixel(p));
            }
        shown += found ? 1 : 0;
    }
    return shown >= kSamples / 2;
}

// A provider over `region`: shown as a window of its own (offscreen), whose paints the program's
// event loop makes, or nowhere on screen (`painted`: false), painted only by grabs. Its markers
// come in the program's batches unless `oneGo`.
std::unique_ptr<ZMAppleMapProviderViewController> shownProvider(const CoordinateRegion &region, bool painted, bool oneGo)
{
    auto provider = std::make_unique<ZMAppleMapProviderViewController>();
    if (!painted)
        provider->setAttribute(Qt::WA_DontShowOnScreen);
    provider->resize(kViewSize);
    provider->loadViewIfNeeded();
    if (oneGo)
        provider->setImageMarkerBatch(std::numeric_limits<qsizetype>::max());
    provider->show();
    provider->setMapRegion(region);
    return provider;
}

// The frames a shown provider's window paints as the event loop makes them: each repaint of the
// window in which the map view painted ends a frame; a frame is complete when, as the map view
// painted, every marker was made (no batch left) and no line was being cut (its next paint would
// show it).
class FrameWatch : public QObject
{
public:
    FrameWatch(ZMAppleMapProviderViewController *provider, const QElapsedTimer &clock) : m_provider(provider), m_clock(clock)
    {
        provider->installEventFilter(this);
        provider->mapView()->installEventFilter(this);
        if (QWindow *window = provider->windowHandle())
            window->installEventFilter(this);
    }

    int frames = 0;
    double firstFrameMs = -1;  // the end of the first frame, on the clock
    double completeMs = -1;    // the end of the first complete frame
    int framesUntilComplete = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_provider->mapView()) {
            if (event->type() == QEvent::Paint) {
                m_painted = true;
                m_complete = !m_provider->isMakingImageMarkers() && !zmbench::cuttingLines(m_provider->mapView());
            }
            return false;
        }
        const QEvent::Type type = event->type();
        if (m_inside || (type != QEvent::UpdateRequest && type != QEvent::Expose && type != QEvent::Paint))
            return false;
        // The repaint itself, so that its end is seen.
        m_inside = true;
        m_painted = false;
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        if (m_painted) {
            const double now = m_clock.nsecsElapsed() / 1e6;
            ++frames;
            if (firstFrameMs < 0)
                firstFrameMs = now;
            if (m_complete && completeMs < 0) {
                completeMs = now;
                framesUntilComplete = frames;
            }
        }
        return true;
    }

private:
    ZMAppleMapProviderViewController *m_provider;
    const QElapsedTimer &m_clock;
    bool m_inside = false;
    bool m_painted = false;
    bool m_complete = false;
};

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
        double setup, markers, tracks, frame, complete, settle;
        int frames;
        double total() const { return setup + markers + tracks + frame + complete; }
    };
    std::vector<Times> runs;
    QImage markersOnly; // made after the first run, so that the first is cold
    for (auto _ : state) {
        Times times{};
        QElapsedTimer clock;
        clock.start();
        auto provider = shownProvider(region, true, false);
        FrameWatch watch(provider.get(), clock);
        const double setupEnd = clock.nsecsElapsed() / 1e6;
        // As the map pane asks for them: the pins' memory made ahead on a worker, then the build.
        provider->prepareImageMarkers(photos.images.size());
        provider->createImageMarkersWithImages(photos.images, true, false);
        const double markersEnd = clock.nsecsElapsed() / 1e6;
        provider->mapView()->model()->addOverlays(ZMAppleMapProviderViewController::createTrackLineWithPoints(track, nullptr, nullptr),
                                                  lineColor, 3.0);
        const double tracksEnd = clock.nsecsElapsed() / 1e6;
        // The event loop as the window's: the markers' further batches, the line's cut and the
        // paints, until a complete frame was painted.
        while (watch.completeMs < 0 && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        if (watch.completeMs < 0) {
            state.SkipWithError("no frame showed every marker and the line");
            return;
        }
        times.setup = setupEnd;
        times.markers = markersEnd - setupEnd;
        times.tracks = tracksEnd - markersEnd;
        times.frame = watch.firstFrameMs - tracksEnd;
        times.complete = watch.completeMs - watch.firstFrameMs;
        times.frames = watch.framesUntilComplete;
        // The complete frame as the window holds it (later paints repeat it).
        const QImage frame = provider->screen()->grabWindow(provider->winId()).toImage();
        // What the making left for the event loop (a regrouping, a further paint).
        clock.restart();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        times.settle = clock.nsecsElapsed() / 1e6;
        provider.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (markersOnly.isNull()) {
            // The frame of the markers alone, made after the first run so that it was cold.
            auto reference = shownProvider(region, false, true);
            reference->createImageMarkersWithImages(photos.images, true, false);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            markersOnly = reference->grab().toImage();
            reference.reset();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // Checked on a provider over the same region (the frame's own is gone).
        auto check = shownProvider(region, false, true);
        check->createImageMarkersWithImages(photos.images, true, false);
        const bool shown = showsLine(frame, markersOnly, check.get(), track);
        check.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!shown) {
            state.SkipWithError("the complete frame did not show the track line");
            return;
        }
        runs.push_back(times);
        state.SetIterationTime(times.total() / 1000);
    }
    if (runs.empty())
        return;
    state.counters["first_ms"] = runs.front().total();
    state.counters["setup_ms"] = runs.front().setup;
    state.counters["markers_ms"] = runs.front().markers;
    state.counters["tracks_ms"] = runs.front().tracks;
    state.counters["frame_ms"] = runs.front().frame;
    state.counters["complete_wait_ms"] = runs.front().complete;
    state.counters["frames"] = runs.front().frames;
    state.counters["settle_ms"] = runs.front().settle;
    std::vector<double> again;
    for (size_t i = 1; i < runs.size(); ++i)
        again.push_back(runs[i].total());
    std::sort(again.begin(), again.end());
    if (!again.empty())
        state.counters["again_ms"] = again[again.size() / 2];
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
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
        // All the markers in one go (the program spreads a larger build over several turns).
        provider.setImageMarkerBatch(std::numeric_limits<qsizetype>::max());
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
