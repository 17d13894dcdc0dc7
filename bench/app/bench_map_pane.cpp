// The map pane in a project window of 10,000 positioned photos, all shown, on the real map
// provider: a selection change on the main thread (no marker rebuild), a drop of 1,000 photos with
// its one rebuild, restoring the bounds of a project of 50,000 photos, Select All in a project of
// 50,000 photos, and an offline place search (off the main thread in the program; measured here
// directly).
//
// Goals: selection change <= 5 ms; drop of 1,000 photos <= 150 ms; bounds restore with 50,000
// photos <= 20 ms; Select All with 50,000 photos: no turn of the event loop over 50 ms; offline
// search p99 <= 10 ms.
//
// SelectAll50000: one photo selected and the map settled, then Select All in the photo list (the
// view's, as the menu command with the list focused) and the event loop as the window's until the
// map shows every photo selected and stands still.
// longest_event_ms: the longest turn of the event loop from Select All on (the worst run);
// settled_ms: until the map was settled, and the inspector showed the selection's values (the median);
// back_to_one_longest_ms: the longest turn when one photo is then clicked with all selected.
#include "bench/BenchLongestEvent.h"
#include "bench/BenchSupport.h"

#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMMapContainerView.h"
#include "map/ZMMapViewController.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "model/ZMImagesDraggingSource.h"
#include "photos/ZMImagesTableView.h"
#include "photos/ZMImagesViewController.h"
#include "photos/ZMInspectorViewController.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"
#include "reversegeocode/VKForwardGeocoder.h"
#include "ui/ZMParentWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimeZone>
#include <QTimer>

#include <memory>

namespace {

// Runs the event loop until `done` answers true or `milliseconds` have passed.
template <class Done>
void waitFor(Done done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class DragSource : public QWidget, public ZMImagesDraggingSource
{
public:
    using QWidget::QWidget;
    QList<Image *> images;
    QList<Image *> draggedImages() const override { return images; }
};

struct Window
{
    std::unique_ptr<ZMDocument> document = std::make_unique<ZMDocument>();
    std::unique_ptr<ZMMainWindowController> controller;
    QList<Image *> photos;

    explicit Window(int count)
    {
        UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
        UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("apple"));
        ZMAppleMapProviderViewController::registerProviderClass();
        document->initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document->managedObjectContext();
        for (int i = 0; i < count; ++i) {
            Image *image = Image::insertInManagedObjectContext(context);
            image->setTimestamp(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(i));
            image->setLatitude(44.0 + (i % 100) * 0.09);
            image->setLongitude(2.0 + (i / 100) * 0.14);
            photos << image;
        }
        context->processPendingChanges();
        controller = std::make_unique<ZMMainWindowController>(document.get());
        controller->window()->resize(1400, 900);
        controller->showWindow();
        waitFor([this] { return pane()->isMapLoaded(); }, 5000);
        waitFor([] { return false; }, 200);
    }
    ZMMapViewController *pane() const { return controller->mainViewController()->mapViewController(); }
};

void BM_SelectionChange(benchmark::State &state)
{
    Window window(10000);
    ArrayController *images = window.controller->imagesArrayController();
    const int builds = window.pane()->layerBuildCounts().imageMarkers;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        images->setSelectedObjects({window.photos[(i++ * 37) % window.photos.size()]});
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    QCoreApplication::processEvents();
    if (window.pane()->layerBuildCounts().imageMarkers != builds)
        state.SkipWithError("a selection change rebuilt the markers");
}

void BM_Drop1000(benchmark::State &state)
{
    Window window(10000);
    auto *source = new DragSource(window.controller->window());
    QMimeData data;
    data.setData(Image::PasteboardType, QByteArray("ids"));
    ZMMapContainerView *container = window.pane()->mapContainerView();
    int round = 0;
    for (auto _ : state) {
        source->images = window.photos.mid((round++ * 1000) % 9000, 1000);
        const int builds = window.pane()->layerBuildCounts().imageMarkers;
        QElapsedTimer timer;
        timer.start();
        container->drop(&data, source, QPointF(300, 200));
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (window.pane()->layerBuildCounts().imageMarkers != builds + 1)
            state.SkipWithError("a drop did not rebuild the markers exactly once");
    }
}

void BM_RestoreBounds50000(benchmark::State &state)
{
    Window window(50000);
    for (auto _ : state)
        window.pane()->restoreMapBounds();
}

void BM_SelectAll50000(benchmark::State &state)
{
    auto *app = static_cast<zmbench::LongestEventApplication *>(QCoreApplication::instance());
    Window window(50000);
    ArrayController *images = window.controller->imagesArrayController();
    auto *provider = dynamic_cast<ZMAppleMapProviderViewController *>(window.pane()->mapProvider());
    if (!provider) {
        state.SkipWithError("no map provider");
        return;
    }
    ZMAppleMapView *map = provider->mapView();
    ZMInspectorViewController *inspector = window.controller->mainViewController()->inspectorViewController();
    ZMMapViewController *pane = window.pane();
    QAbstractItemView *list = window.controller->mainViewController()->imagesViewController()->imagesTableView();
    const auto settledWith = [&](qsizetype selected) {
        return [=] {
            return map->softSelection().size() == selected && !pane->isImageSelectionChangePending() && !map->model()->isAnimating()
                && !map->isPreparingLines() && !inspector->isGatheringValues();
        };
    };
    double longest = 0, longestBack = 0;
    QList<double> settled;
    int round = 0;
    for (auto _ : state) {
        // From the second round on, this is a click on one photo with every photo selected.
        app->startRecording();
        QTimer::singleShot(0, images, [&] { images->setSelectedObjects({window.photos[(round++ * 7919) % window.photos.size()]}); });
        waitFor(settledWith(1), 10000);
        app->recording = false;
        if (round > 1)
            longestBack = std::max(longestBack, app->longestMs);
        waitFor([] { return false; }, 300);
        app->startRecording();
        QElapsedTimer timer;
        timer.start();
        // In an event of its own, as the menu command's key press, which selects every row of the
        // photo list (the focused view) through its selection model.
        QTimer::singleShot(0, list, [list] { list->selectAll(); });
        waitFor(settledWith(window.photos.size()), 60000);
        const double ms = timer.nsecsElapsed() / 1e6;
        app->recording = false;
        if (map->softSelection().size() != window.photos.size()) {
            state.SkipWithError("the map did not show every photo selected");
            return;
        }
        longest = std::max(longest, app->longestMs);
        if (qEnvironmentVariableIsSet("ZM_BENCH_TRACE"))
            std::fprintf(stderr, "longest event %.1f ms: %s, type %d\n", app->longestMs, app->longestReceiver, app->longestType);
        settled << ms;
        state.SetIterationTime(ms / 1000);
    }
    state.counters["longest_event_ms"] = longest;
    state.counters["settled_ms"] = zmbench::median(settled);
    state.counters["back_to_one_longest_ms"] = longestBack;
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}

void BM_OfflineSearch(benchmark::State &state)
{
    VKForwardGeocoder::prepareOfflineIndex();
    const QStringList texts = {QStringLiteral("Luxemb"), QStringLiteral("Par"), QStringLiteral("zur"), QStringLiteral("S"),
                               QStringLiteral("New Y"), QStringLiteral("Mün"), QStringLiteral("Bern")};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(VKForwardGeocoder::offlineSearch(texts[i++ % texts.size()], {49.61, 6.13}, 10));
}

} // namespace

BENCHMARK(BM_SelectionChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_Drop1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_RestoreBounds50000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SelectAll50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_OfflineSearch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ComputeStatistics("max", [](const std::vector<double> &v) {
    return *std::max_element(v.begin(), v.end());
});

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication<zmbench::LongestEventApplication>(argc, argv);
}
