// The geocoding worker against a plain loop: 50,000 photos matched to 1,000,000 track points
// (10 logs of 10 segments of 10,000 points) in a project, once through the worker sheet (one
// operation per photo handing it to the main thread, which matches and writes the photos in
// slices per event-loop turn, repaints coalesced) and once as a
// plain loop of geocodeImage calls on the main thread with one matching run.
//
// Goal: the worker takes at most 3 times the plain loop. Both report wall time; the ratio is
// printed on standard error once both have run. BM_CancelGeocodingWorkerSheet: how long Cancel
// holds the main thread early in such a run.

#include "BenchSupport.h"

#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTrackMatchRun.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/ZMDocument.h"
#include "platform/store/ManagedObjectContext.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetContext.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProgressBar>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int kLogs = 10;
constexpr int kSegmentsPerLog = 10;
constexpr int kPointsPerSegment = 10000;
constexpr int kPhotos = 50000;
const QDateTime kStart(QDate(2024, 6, 1), QTime(0, 0), QTimeZone::utc());

struct Project
{
    ZMDocument document;
    QMainWindow window;
    QList<Image *> photos;

    bool open()
    {
        Error error;
        if (!document.initWithType(ZMDocument::TypeIdentifier, &error)) {
            qWarning() << error.description();
            return false;
        }
        ManagedObjectContext *context = document.managedObjectContext();
        Configuration *configuration = Configuration::configurationInContext(context);
        if (!configuration)
            return false;
        configuration->setAutomaticGeocodingValue(true);
        configuration->setTrackLogGeocodingValue(true);
        configuration->setWaypointGeocodingValue(false);
        const QDateTime time = zmbench::addBenchTrackLogs(context, kStart, kLogs, kSegmentsPerLog, kPointsPerSegment);
        if (!time.isValid())
            return false;
        std::mt19937 random(20240601u);
        std::uniform_int_distribution<qint64> offset(-600, kStart.secsTo(time) + 600);
        for (int i = 0; i < kPhotos; ++i) {
            Image *image = context->insert<Image>();
            image->setName(QStringLiteral("IMG_%1.JPG").arg(i));
            image->setAutomaticValue(true);
            image->setTimestamp(kStart.addSecs(offset(random)));
            photos.append(image);
        }
        context->processPendingChanges();
        window.resize(900, 650);
        window.show();
        return true;
    }
};

Project *project() { return zmbench::openedOnce<Project>(); }

double g_plainSeconds = 0;
double g_workerSeconds = 0;

void reportRatio()
{
    if (g_plainSeconds > 0 && g_workerSeconds > 0)
        std::fprintf(stderr, "worker / plain loop: %.2f (goal: at most 3)\n", g_workerSeconds / g_plainSeconds);
}

void BM_PlainGeocodeImageLoop(benchmark::State &state)
{
    Project *p = project();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    const QStringList keys = ZMImageGeocodingSheetViewController::valueKeysForAttributes(
        {QStringLiteral("altitude")});
    qint64 located = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        located = 0;
        // As the worker does: the logs, segments and limits read once for the run.
        ZMTrackMatchRun run(p->document.managedObjectContext());
        for (Image *image : std::as_const(p->photos)) {
            Error error;
            located +=
                ZMImageGeocodingSheetViewController::geocodeImage(image, keys, true, false, &error, &run) ? 1 : 0;
        }
        p->document.managedObjectContext()->processPendingChanges();
        g_plainSeconds = timer.nsecsElapsed() / 1e9;
    }
    state.counters["located"] = double(located);
    state.SetItemsProcessed(state.iterations() * kPhotos);
    reportRatio();
}
BENCHMARK(BM_PlainGeocodeImageLoop)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Begins the worker sheet over all the project's photos (forced); `ended` is set when it ends.
ZMImageGeocodingSheetViewController *beginWorker(Project *p, bool *ended)
{
    ZMNavigationSheetController::setAnimatesPushes(false);
    auto *worker = new ZMImageGeocodingSheetViewController;
    worker->setImages(p->photos);
    worker->setForceGeocoding(true);
    *ended = false;
    auto *sheet = new ZMNavigationSheetController(ZMSheetContext::forDocument(&p->document, &p->window), worker);
    sheet->beginSheetWithCompletionHandler([ended](ZMSheetController *, int) { *ended = true; });
    return worker;
}

void waitUntil(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void BM_GeocodingWorkerSheet(benchmark::State &state)
{
    Project *p = project();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool ended = false;
        beginWorker(p, &ended);
        waitUntil(ended);
        g_workerSeconds = timer.nsecsElapsed() / 1e9;
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    reportRatio();
}
BENCHMARK(BM_GeocodingWorkerSheet)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// How long Cancel holds the main thread with nearly all 50,000 photos still queued (reported as
// the benchmark's time), and how long until the sheet has ended.
void BM_CancelGeocodingWorkerSheet(benchmark::State &state)
{
    Project *p = project();
    if (!p) {
        state.SkipWithError("could not build the project");
        return;
    }
    double endedSeconds = 0;
    for (auto _ : state) {
        bool ended = false;
        ZMImageGeocodingSheetViewController *worker = beginWorker(p, &ended);
        while (!ended && worker->progressBar()->value() <= 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QElapsedTimer timer;
        timer.start();
        if (!ended)
            worker->cancel();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        waitUntil(ended);
        endedSeconds = timer.nsecsElapsed() / 1e9;
    }
    state.counters["ended_s"] = endedSeconds;
}
BENCHMARK(BM_CancelGeocodingWorkerSheet)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
