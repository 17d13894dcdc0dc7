// Camera Setup in the project window of a 50,000-photo project (BenchSupport.h's LargeProject,
// opened from its file) with nothing selected, so that the sheet lists every photo:
//   BM_CameraSetupFirstPaint50000: from the window's command to the sheet's first painted frame
//     (the time reported; goal 100 ms), opened again and again in one process.
//   BM_CameraSetupFirstOpening50000: the same for the first opening after the program started,
//     each in a fresh process that set up what the program's main() sets up and opened a project
//     of 50,000 photos and 20 logs (1,000,000 points), then let its window sit idle for 1 s as a
//     user reaching for the menu would (goal 100 ms, as the later openings); counters: medians of
//     "first_paint_ms", "command_ms" (the command's own call, before the sheet could paint) and
//     "longest_event_ms" (the longest the main thread was held until the sheet painted: by that
//     call or by an event after it).
//   BM_CameraSetupOK50000: OK with the clock error changed, every photo's time replaced (the
//     question about times set by hand answered at once), until the last page has gone; the time
//     reported is the longest the main thread went without running its event loop meanwhile
//     (goal 50 ms); "total_ms" is the whole of it.
// The project file is made once in /tmp by a child process and removed at the end of the run
// (kept for later runs with ZM_BENCH_KEEP_CACHE=1). Load: note `uptime` beside a run.
// Profiling the first opening alone: with the file kept, a fifo made (mkfifo /tmp/ctl) and
//   ZM_PERF_CTL=/tmp/ctl perf record -g -D -1 --control=fifo:/tmp/ctl bench_camera_setup --first-opening
// perf records from the command until the sheet's first paint; ZM_BENCH_TRACE_OVER=5 names each
// event of the first opening that took more than 5 ms on stderr.
#include "bench/BenchSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainWindowController.h"
#include "bench/BenchLongestEvent.h"
#include "geotag/ZMCameraSheetViewController.h"
#include "geotag/ZMTypedPhotoTimes.h"
#include "import/ZMImageImportSheetViewController.h"
#include "model/Camera.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "ui/ZMGeotagSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetController.h"
#include "ui/ZMUserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

QString projectPath;
QString firstOpeningProjectPath; // 20 logs: 1,000,000 points

struct OpenedProject
{
    ZMDocument document;
    std::unique_ptr<ZMMainWindowController> controller;

    double commandMs = 0; // the last opening's call of the command

    bool open() { return open(projectPath); }
    bool open(const QString &path)
    {
        Error error;
        if (!document.readFromURL(path, ZMDocument::TypeIdentifier, &error))
            return false;
        // No geocoding follows the new times.
        if (Configuration *configuration = Configuration::configurationInContext(document.managedObjectContext()))
            configuration->setAutomaticGeocodingValue(false);
        controller = std::make_unique<ZMMainWindowController>(&document);
        controller->window()->resize(1200, 800);
        controller->showWindow();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return true;
    }

    // The camera sheet shown on the window (a sheet just ended may linger, hidden, until deleted).
    ZMCameraSheetViewController *cameraSheet() const
    {
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly)) {
            if (!dialog->isVisible())
                continue;
            if (auto *sheet = qobject_cast<ZMNavigationSheetController *>(ZMSheetController::controllerForWindow(dialog)))
                if (auto *page = dynamic_cast<ZMCameraSheetViewController *>(sheet->topSheetViewController()))
                    return page;
        }
        return nullptr;
    }
    bool sheetShown() const
    {
        for (QDialog *dialog : controller->window()->findChildren<QDialog *>(Qt::FindDirectChildrenOnly))
            if (dialog->isVisible() && ZMSheetController::controllerForWindow(dialog))
                return true;
        return false;
    }
    // Opens Camera Setup from the window; the time to its first paint in ms (-1 when it did not come).
    double openSheet()
    {
        zmbench::FirstPaint paint;
        qApp->installEventFilter(&paint);
        paint.clock.start();
        controller->cameraSetupAction(nullptr);
        commandMs = paint.clock.nsecsElapsed() / 1e6;
        if (ZMCameraSheetViewController *page = cameraSheet())
            paint.window = page->window();
        while (paint.paintedAt < 0 && paint.clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!paint.window)
                if (ZMCameraSheetViewController *page = cameraSheet())
                    paint.window = page->window();
        }
        qApp->removeEventFilter(&paint);
        return paint.paintedAt < 0 ? -1 : paint.paintedAt / 1e6;
    }
    void waitUntilNoSheet(int milliseconds)
    {
        QElapsedTimer clock;
        clock.start();
        while (sheetShown() && clock.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void BM_CameraSetupFirstPaint50000(benchmark::State &state)
{
    OpenedProject *p = zmbench::openedOnce<OpenedProject>();
    if (!p) {
        state.SkipWithError("could not open the project");
        return;
    }
    QList<double> times;
    for (auto _ : state) {
        const double painted = p->openSheet();
        ZMCameraSheetViewController *page = p->cameraSheet();
        if (painted < 0 || !page) {
            state.SkipWithError("the sheet did not paint");
            break;
        }
        state.SetIterationTime(painted / 1000);
        times << painted;
        std::fprintf(stderr, "first paint %.1f ms, %lld photos listed\n", painted, qlonglong(page->listedImageCount()));
        page->cancel();
        p->waitUntilNoSheet(30000);
    }
    if (!times.isEmpty())
        state.counters["median_ms"] = zmbench::median(times);
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}
BENCHMARK(BM_CameraSetupFirstPaint50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// --first-opening: a fresh process as the program starts, its project opened, its window left idle
// for a second, then Camera Setup once.
int firstOpeningInChild()
{
    auto *app = static_cast<zmbench::LongestEventApplication *>(qApp);
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();
    ZMFeatureWiring::install();
    UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString()); // no tiles from the network
    ZMNavigationSheetController::setAnimatesPushes(false);
    OpenedProject project;
    if (!project.open(firstOpeningProjectPath)) {
        std::fprintf(stderr, "could not open the project\n");
        return 1;
    }
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    app->startRecording();
    if (const char *over = std::getenv("ZM_BENCH_TRACE_OVER"))
        app->reportOverMs = std::atof(over);
    // Only the opening itself is profiled (see the head of this file).
    FILE *perfControl = std::getenv("ZM_PERF_CTL") ? std::fopen(std::getenv("ZM_PERF_CTL"), "w") : nullptr;
    if (perfControl) {
        std::fputs("enable\n", perfControl);
        std::fflush(perfControl);
    }
    const double painted = project.openSheet();
    if (perfControl) {
        std::fputs("disable\n", perfControl);
        std::fclose(perfControl);
    }
    app->recording = false;
    if (painted < 0 || !project.cameraSheet()) {
        std::fprintf(stderr, "the sheet did not paint\n");
        return 1;
    }
    std::fprintf(stderr, "first opening: painted after %.1f ms, the command %.1f ms, longest event %.1f ms (%s, type %d)\n",
                 painted, project.commandMs, app->longestMs, app->longestReceiver, app->longestType);
    std::printf("first_paint_ms=%g command_ms=%g longest_event_ms=%g\n", painted, project.commandMs,
                std::max(project.commandMs, app->longestMs));
    std::fflush(stdout);
    project.cameraSheet()->cancel();
    project.waitUntilNoSheet(30000);
    return 0;
}

void BM_CameraSetupFirstOpening50000(benchmark::State &state)
{
    QMap<QString, QList<double>> series;
    for (auto _ : state) {
        const QString load = zmbench::loadAverage();
        const QMap<QString, double> values = zmbench::runFreshProcess({QStringLiteral("--first-opening")});
        if (values.isEmpty()) {
            state.SkipWithError("the first opening failed");
            return;
        }
        state.SetIterationTime(values.value(QStringLiteral("first_paint_ms")) / 1000.0);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            series[it.key()] << it.value();
        std::printf("first opening: painted after %.1f ms, the command %.1f ms, longest event %.1f ms (load %s)\n",
                    values.value(QStringLiteral("first_paint_ms")), values.value(QStringLiteral("command_ms")),
                    values.value(QStringLiteral("longest_event_ms")), qPrintable(load));
        std::fflush(stdout);
    }
    for (auto it = series.cbegin(); it != series.cend(); ++it)
        state.counters[it.key().toStdString()] = zmbench::median(it.value());
}
BENCHMARK(BM_CameraSetupFirstOpening50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_CameraSetupOK50000(benchmark::State &state)
{
    OpenedProject *p = zmbench::openedOnce<OpenedProject>();
    if (!p) {
        state.SkipWithError("could not open the project");
        return;
    }
    QList<double> longest;
    QList<double> totals;
    int round = 0;
    for (auto _ : state) {
        if (p->openSheet() < 0 || !p->cameraSheet()) {
            state.SkipWithError("the sheet did not open");
            break;
        }
        ZMCameraSheetViewController *page = p->cameraSheet();
        // Each round a new clock error, so that every photo gets a new time.
        page->setCameraClockError(60.0 * ++round);
        zmbench::MainThreadSlices slices;
        QElapsedTimer clock;
        slices.start();
        clock.start();
        page->okButton()->click();
        while ((p->sheetShown() || QApplication::activeModalWidget()) && clock.elapsed() < 300000) {
            for (QMessageBox *box : p->controller->window()->findChildren<QMessageBox *>(ZMTypedPhotoTimes::kQuestionName))
                if (box->isVisible())
                    if (auto *replace = box->findChild<QPushButton *>(QStringLiteral("replace")))
                        replace->click();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        slices.stop();
        const double total = clock.nsecsElapsed() / 1e6;
        // What the run measured: every photo has the time the new camera gives it.
        Camera *camera = Camera::cameraInContext(p->document.managedObjectContext());
        const QList<Image *> photos = p->document.managedObjectContext()->fetch<Image>(FetchRequest(Image::entityName()));
        const auto updated = std::count_if(photos.begin(), photos.end(), [camera](Image *photo) {
            return photo->timestamp() == photo->timestampWithCamera(camera);
        });
        if (updated != photos.size()) {
            state.SkipWithError("not every photo got the camera's time");
            break;
        }
        state.SetIterationTime(slices.longestMs() / 1000);
        longest << slices.longestMs();
        totals << total;
        std::fprintf(stderr, "OK: longest main-thread slice %.1f ms, %.0f ms in all, clock error now %lld\n",
                     slices.longestMs(), total,
                     qlonglong(Camera::cameraInContext(p->document.managedObjectContext())->clockErrorValue()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!longest.isEmpty()) {
        state.counters["longest_median_ms"] = zmbench::median(longest);
        state.counters["total_ms"] = zmbench::median(totals);
    }
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}
BENCHMARK(BM_CameraSetupOK50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Factory settings, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_camera_setup_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    firstOpeningProjectPath = QDir::temp().filePath(QStringLiteral("zm_bench_camera_setup_first.zmproj"));
    if (argc == 2 && std::strcmp(argv[1], "--first-opening") == 0) {
        zmbench::chooseBenchDisplay();
        zmbench::LongestEventApplication app(argc, argv);
        return firstOpeningInChild();
    }
    projectPath = zmbench::cachePath(QStringLiteral("zm_bench_camera_setup.zmproj"));
    if (!zmbench::makeLargeProjectFileOnce(argc, argv, projectPath, 1, true))
        return 1;
    // The children read the file; the parent removes it at the end of the run (unless kept).
    zmbench::cachePath(QStringLiteral("zm_bench_camera_setup_first.zmproj"));
    if (!zmbench::makeLargeProjectFileOnce(argc, argv, firstOpeningProjectPath, 20, true))
        return 1;
    return zmbench::runBenchmarksWithApplication(argc, argv, [] {
        ZMNavigationSheetController::setAnimatesPushes(false);
        ZMGeotagSheetFactory::setSheetMaker(ZMGeotagSheetFactory::Sheet::CameraSetup,
                                            [] { return new ZMCameraSheetViewController; });
        ZMImageImportSheetViewController::install();
    });
}
