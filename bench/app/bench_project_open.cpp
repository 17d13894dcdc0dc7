// Opening a large project as the program does, each run in a fresh process with the
// application's factory settings, project window and sheets (offscreen). The projects are
// BenchSupport.h's LargeProject (50,000 photos, 1,000 waypoints) with its configuration set up;
// every log has 10 segments of 5,000 points (50,000 points), a point every 5 seconds:
//   Open:          with one track log, 50,000 points.
//     counters (medians over the repetitions):
//     window_ms    from the request to open until the project window has painted (goal 0.5 s
//                  on 6 cores),
//     settled_ms   until the end of the main thread's last piece of work (an event of 2 ms or
//                  more) before 1.5 s without one (goal 1 s on 6 cores, 1.5 s on 2, with either
//                  project; ZM_BENCH_TRACE=1 lists each piece),
//     peak_MB      the process's peak resident memory by then (goal 250 MB),
//     main_cpu_ms  the main thread's CPU time by then,
//     sheets       windows other than the project window shown by then (named on stderr; a sheet
//                  opens only when the user asks, so 0),
//     logs, points the track logs the opened project holds and their points in all (what the run
//                  measured, counted in the project the window shows).
//   OpenLongLogs:  with 20 track logs of 50,000 points: 1,000,000 points in all (not a million a
//                  log), which the map draws (what a loaded log costs is measured by the track
//                  benchmarks).
//   OpenNotSetUp:  the first project with its track-geocoding settings never confirmed: the
//                  program offers them once the window is up, so sheets is 1 there.
// The project files are made once in /tmp by a child process and removed at the end of the run
// (kept for later runs with ZM_BENCH_KEEP_CACHE=1). Load: note `uptime` beside a run.

#include "bench/BenchSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainWindowController.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "platform/store/FetchRequest.h"
#include "ui/ZMParentWindow.h"
#include "ui/ZMUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Variant
{
    const char *file;
    int trackLogs;
    bool setUp;
};
const Variant kOpen{"zm_bench_open_v1.zmproj", 1, true};
const Variant kOpenLongLogs{"zm_bench_open_longlogs_v1.zmproj", 20, true};
const Variant kOpenNotSetUp{"zm_bench_open_notsetup_v1.zmproj", 1, false};

void runOpen(benchmark::State &state, const Variant &variant)
{
    const QString path = zmbench::cachePath(QLatin1String(variant.file));
    if (!QFile::exists(path)
        && zmbench::runFreshProcess({QStringLiteral("--make"), path, QString::number(variant.trackLogs), variant.setUp ? QStringLiteral("1") : QStringLiteral("0")})
               .isEmpty()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    QMap<QString, double> values;
    for (auto _ : state) {
        values = zmbench::runFreshProcess({QStringLiteral("--open"), path});
        if (values.isEmpty()) {
            state.SkipWithError("the project did not open");
            return;
        }
        state.SetIterationTime(values.value(QStringLiteral("settled_ms")) / 1000.0);
    }
    state.SetLabel(QStringLiteral("%1 logs, %2 points; load %3")
                       .arg(qint64(values.value(QStringLiteral("logs"))))
                       .arg(qint64(values.value(QStringLiteral("points"))))
                       .arg(zmbench::loadAverage())
                       .toStdString());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value();
}

void BM_Open(benchmark::State &state) { runOpen(state, kOpen); }
void BM_OpenLongLogs(benchmark::State &state) { runOpen(state, kOpenLongLogs); }
void BM_OpenNotSetUp(benchmark::State &state) { runOpen(state, kOpenNotSetUp); }

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenLongLogs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_OpenNotSetUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// ---- The child processes ----------------------------------------------------------------------

// The application of the child: the end of the last outermost event that took 2 ms or more, and
// when the project window first painted.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Events of other threads (the keyring's, the network's) are no work of the main thread.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth > 0) {
            // Widgets paint inside the window's update request.
            const bool handled = QApplication::notify(receiver, event);
            notePaint(receiver, event);
            return handled;
        }
        ++m_depth;
        const qint64 begin = clock.nsecsElapsed();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 end = clock.nsecsElapsed();
        --m_depth;
        if (end - begin >= 2'000'000) {
            lastWorkEnd = end;
            if (trace)
                std::fprintf(stderr, "work %.1f-%.1f ms: %s (in %s) event %d\n", begin / 1e6, end / 1e6,
                             receiver->metaObject()->className(),
                             receiver->parent() ? receiver->parent()->metaObject()->className() : "nothing", int(event->type()));
        }
        notePaint(receiver, event);
        return handled;
    }

    void notePaint(QObject *receiver, QEvent *event)
    {
        if (windowPaintedAt < 0 && event->type() == QEvent::Paint && projectWindow && receiver->isWidgetType()
            && static_cast<QWidget *>(receiver)->window() == projectWindow)
            windowPaintedAt = clock.nsecsElapsed();
    }

    QElapsedTimer clock;
    qint64 lastWorkEnd = 0;
    qint64 windowPaintedAt = -1;
    QWidget *projectWindow = nullptr;
    // ZM_BENCH_TRACE=1: each piece of work on stderr, to find what holds the settling up.
    const bool trace = qEnvironmentVariableIsSet("ZM_BENCH_TRACE");

private:
    int m_depth = 0;
};

// --open PATH: what the program's main() sets up before it opens a project (the value
// transformers, the factory settings and every feature's wiring), then the opening itself.
int openInChild(const QString &path, TimingApplication *app)
{
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();
    ZMFeatureWiring::install();
    auto *controller = new ZMDocumentController;

    app->clock.start();
    const double cpuBefore = zmbench::threadCpuMs();
    bool opened = false;
    controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *document, bool, const Error &error) {
        opened = document != nullptr;
        if (!opened)
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
        if (auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr)
            app->projectWindow = window->window();
    });
    if (!opened || !app->projectWindow)
        return 1;

    // Waits until the main thread has done no work for 1.5 s (at most 60 s).
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(100);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = app->clock.nsecsElapsed();
        if ((app->windowPaintedAt >= 0 && now - app->lastWorkEnd > 1'500'000'000) || now > 60'000'000'000)
            loop.quit();
    });
    watch.start();
    loop.exec();

    int sheets = 0;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window == app->projectWindow)
            continue;
        ++sheets;
        std::fprintf(stderr, "shown on opening: %s \"%s\"\n", window->metaObject()->className(), qPrintable(window->windowTitle()));
    }
    // What the opened project holds (the points were decoded while it opened).
    qint64 logs = 0, points = 0;
    for (ZMDocument *document : controller->documents()) {
        for (TrackLog *log : document->managedObjectContext()->fetch<TrackLog>(FetchRequest(TrackLog::entityName()))) {
            ++logs;
            for (TrackSegment *segment : log->segments())
                points += segment->trackPoints().size();
        }
    }
    std::printf("window_ms=%g settled_ms=%g peak_MB=%g main_cpu_ms=%g sheets=%d logs=%lld points=%lld\n", app->windowPaintedAt / 1e6,
                std::max(app->lastWorkEnd, app->windowPaintedAt) / 1e6, zmbench::peakMB(), zmbench::threadCpuMs() - cpuBefore, sheets,
                static_cast<long long>(logs), static_cast<long long>(points));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    zmbench::chooseBenchDisplay();
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_open_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        QCoreApplication app(argc, argv);
        ZMUserDefaults::initialize();
        const bool made = zmbench::makeLargeProject(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0);
        std::printf("made=%d\n", made ? 1 : 0);
        return made ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
        TimingApplication app(argc, argv);
        return openInChild(QString::fromLocal8Bit(argv[2]), &app);
    }
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
