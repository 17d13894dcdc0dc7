// GPX import through the real sheets on a project window (offscreen), each run in a fresh process
// with the application's factory settings, wiring and map pane, and the sheets animated as the
// user sees them (the loading page pushed with its fade): the long GPX file (BenchGpx.h,
// 1,000,000 points, about 205 MB) is given to the track import sheet as the window's lists and
// drops give it, into a new project, which takes the path every new project takes: the import's
// sheet, then the "GPS data geocoding settings" sheet (the project's settings never confirmed),
// answered at once with its default button, then the track on the map. Each pair runs GPSBabel
// reading the file, then the import, so that both meet the same load; each pair is printed with
// the load (/proc/loadavg) at its start.
//   counters (medians of the pairs):
//     ready_ms            what the user waits for: from the start until the track is on screen (the
//                         map view's first paint once its line is there; the map is checked for
//                         the line's pixels) and no event of 50 ms or more holds the main thread
//                         any longer, without the time the settings sheet waited for its answer,
//     settings_sheet_ms   from the start until the settings sheet was shown,
//     track_shown_ms      from the start until the track was on screen (the answer's wait left in),
//     longest_event_ms    the longest event the main thread handled in that time (while it runs,
//                         the progress and Cancel do not answer; goal 50 ms),
//     longest_unpaused_ms the longest such event that no pause of the processors overlapped
//                         (zmbench::ProcessorPauses),
//     settled_ms          until the end of the main thread's last event of 2 ms or more before
//                         1 s without one (the map drawn),
//     peak_MB, peak_x_file the process's peak resident memory by then, also against the file
//                         (goal 1x), and base_MB, its resident memory before the import,
//     ready_x_gpsbabel    ready_ms against GPSBabel's reading in the same pair (goal 0.05),
//     save_ms             then saving the new project as the window's Save does (the edits
//                         committed, the document saved to a new file), until it returns,
//     save_peak_MB, save_peak_x_file the process's peak resident memory during the save, also
//                         against the GPX file (goal 1x),
//     saved_MB            the size of the project file written,
//     write_ms            writing that many bytes to a new file in the same folder and flushing
//                         them to the disk, as the save's lower bound (goal: save_ms no longer).
// A run fails when the settings sheet does not follow the import or the map does not show the
// track. ZM_BENCH_TRACE=1 lists every event of 20 ms or more on stderr. ZM_BENCH_GPSBABEL=0 leaves
// GPSBabel out (no ratio). A single import: bench_gpx_import --import FILE prints name=value pairs.
//   taskset -c 0-5 bench_gpx_import --benchmark_counters_tabular=true

#include "bench/BenchGpx.h"
#include "bench/BenchMapFrames.h"
#include "bench/BenchSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "map/MapView.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMAppleMapView.h"
#include "map/ZMMapViewController.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMImportSheetFactory.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMSheetViewController.h"
#include "ui/ZMUserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = zmbench::ProcessorPauses::Clock;

// The application of the child: every outermost event of the main thread that took 2 ms or more.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    struct Event
    {
        Clock::time_point begin, end;
        const char *receiver;
        int type;
        double ms() const { return std::chrono::duration<double, std::milli>(end - begin).count(); }
    };

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (m_depth > 0) {
            // Widgets paint inside their window's update request; windows are shown inside the
            // call that shows them.
            const bool paint = event->type() == QEvent::Paint && receiver == watchedPaints;
            const bool handled = QApplication::notify(receiver, event);
            if (paint && painted)
                painted();
            noteShown(receiver, event);
            return handled;
        }
        // Named before: the event may delete its receiver.
        const char *name = receiver->metaObject()->className();
        const int type = int(event->type());
        ++m_depth;
        const Clock::time_point begin = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const Clock::time_point end = Clock::now();
        --m_depth;
        noteShown(receiver, event);
        if (recording && end - begin >= std::chrono::milliseconds(2)) {
            events.push_back({begin, end, name, type});
            if (trace && events.back().ms() >= 20)
                std::fprintf(stderr, "event %.1f ms, ending at %.1f ms: %s, type %d\n", events.back().ms(),
                             std::chrono::duration<double, std::milli>(end - start).count(), events.back().receiver,
                             events.back().type);
        }
        return handled;
    }

    bool recording = false;
    // Told after each paint of `watchedPaints`.
    QObject *watchedPaints = nullptr;
    std::function<void()> painted;
    // Told as each window is shown (its children shown before it).
    std::function<void(QWidget *)> windowShown;
    Clock::time_point start;
    std::vector<Event> events;
    const bool trace = qEnvironmentVariableIsSet("ZM_BENCH_TRACE");

private:
    void noteShown(QObject *receiver, QEvent *event)
    {
        if (event->type() != QEvent::Show || !windowShown || !receiver->isWidgetType())
            return;
        auto *widget = static_cast<QWidget *>(receiver);
        if (widget->isWindow())
            windowShown(widget);
    }

    int m_depth = 0;
};

double msBetween(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

// Runs the event loop for `ms` or until `done` answers true.
template <class Done>
void waitFor(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Writing `bytes` bytes (not all alike, so that nothing can be skipped) to a new file at `path` in
// pieces of 1 MiB and flushing them to the disk, as a save's commit does: its wall time in ms, or
// -1. The file is removed afterwards.
double writeFileMs(const QString &path, qint64 bytes)
{
    std::vector<char> piece(size_t(1) << 20);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = char(i * 131 + (i >> 9));
    const Clock::time_point start = Clock::now();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    bool ok = true;
    for (qint64 left = bytes; ok && left > 0;) {
        const size_t n = size_t(std::min<qint64>(left, qint64(piece.size())));
        ok = ::write(fd, piece.data(), n) == ssize_t(n);
        left -= qint64(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    const double ms = msBetween(start, Clock::now());
    QFile::remove(path);
    return ok ? ms : -1;
}

// Whether the map view, painted now, shows a track line: pixels of the line's colour.
bool showsTrackLine(MapView *view)
{
    const QImage frame = view->grab().toImage();
    qsizetype line = 0;
    for (int y = 0; y < frame.height(); y += 2)
        for (int x = 0; x < frame.width(); x += 2) {
            line += zmbench::lineColoured(frame.pixel(x, y)) ? 1 : 0;
        }
    return line >= 50;
}

// Whether `window` is the "GPS data geocoding settings" sheet.
bool isSettingsSheet(QWidget *window)
{
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [](QLabel *label) {
        return label->isVisible() && label->text().contains(QLatin1String("GPS data geocoding settings"));
    });
}

// The button a user presses to go on: the window's default one.
QAbstractButton *defaultButton(QWidget *window)
{
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->isVisible() && button->isEnabled() && button->isDefault())
            return button;
    return nullptr;
}

// --import FILE: what the program's main() sets up, a new project in its window, then the import.
int importInChild(const QString &path, TimingApplication *app)
{
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();
    ZMFeatureWiring::install();
    // The map pane without tiles from the network.
    UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
    UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("apple"));
    ZMAppleMapProviderViewController::registerProviderClass();

    // A new project as File > New makes it: its geocoding settings never confirmed.
    ZMDocument document;
    if (!document.initWithType(ZMDocument::TypeIdentifier))
        return 1;
    ManagedObjectContext *context = document.managedObjectContext();
    auto controller = std::make_unique<ZMMainWindowController>(&document);
    controller->window()->resize(1400, 900);
    controller->showWindow();
    ZMMapViewController *map = controller->mainViewController()->mapViewController();
    waitFor([map] { return map && map->isMapLoaded(); }, 10000);
    waitFor([] { return false; }, 500);
    auto *provider = map ? qobject_cast<ZMAppleMapProviderViewController *>(map->mapProviderViewController()) : nullptr;
    MapView *mapView = provider ? provider->mapView() : nullptr;
    if (!mapView) {
        std::fprintf(stderr, "no map view\n");
        return 1;
    }

    ZMSheetViewController *page = ZMImportSheetFactory::makeTrackImportSheet();
    if (!page)
        return 1;
    ZMImportSheetFactory::trackImportSheet(page)->setFilePaths({path});
    QPointer<ZMNavigationSheetController> sheet = new ZMNavigationSheetController(controller->sheetContext(), page);
    zmbench::ProcessorPauses pauses;
    const double baseMB = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        return 0.0;
    }();
    zmbench::resetPeak();
    bool ended = false;
    int code = -1;
    Clock::time_point sheetEnd;
    // The track on screen: the map view's first paint with a line of the log's points there and
    // no cut of lines under way.
    std::optional<Clock::time_point> trackShown;
    app->watchedPaints = mapView;
    app->painted = [&] {
        if (trackShown)
            return;
        const auto &overlays = mapView->model()->overlays();
        const bool line = std::any_of(overlays.cbegin(), overlays.cend(), [](const MapModel::Overlay &o) { return o.points.size() > 1; });
        if (line && !zmbench::cuttingLines(mapView))
            trackShown = Clock::now();
    };
    // The settings sheet that follows the import: shown, then answered.
    QPointer<QWidget> settingsSheet;
    std::optional<Clock::time_point> settingsShown, settingsAnswered;
    // Seen as it is shown, and answered at once, as a user who knows it would (the watch below
    // looks for it too, in case it is shown before its texts are).
    const auto answerSettings = [&] {
        if (settingsShown && !settingsAnswered && settingsSheet)
            if (QAbstractButton *ok = defaultButton(settingsSheet)) {
                settingsAnswered = Clock::now();
                ok->click();
            }
    };
    app->windowShown = [&](QWidget *window) {
        if (settingsShown || window == controller->window() || !isSettingsSheet(window))
            return;
        settingsSheet = window;
        settingsShown = Clock::now();
        QTimer::singleShot(0, window, answerSettings);
    };
    app->start = Clock::now();
    app->recording = true;
    sheet->beginSheetWithCompletionHandler([&](ZMSheetController *, int returnCode) {
        ended = true;
        code = returnCode;
        sheetEnd = Clock::now();
    });
    // Until the sheets have gone, the track is on screen and no event of 2 ms or more came for 1 s
    // (at most 120 s).
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (!settingsShown) {
            // A page of the import's sheet or a sheet of its own after it.
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->isVisible() && window != controller->window() && isSettingsSheet(window)) {
                    settingsSheet = window;
                    settingsShown = now;
                }
        }
        answerSettings();
        const Clock::time_point lastWork = app->events.empty() ? app->start : app->events.back().end;
        const bool done = ended && settingsAnswered && trackShown && (!settingsSheet || !settingsSheet->isVisible());
        if ((done && now - std::max({lastWork, sheetEnd, *settingsAnswered}) > std::chrono::seconds(1))
            || now - app->start > std::chrono::seconds(120))
            loop.quit();
    });
    watch.start();
    loop.exec();
    app->recording = false;
    app->painted = nullptr;
    app->windowShown = nullptr;
    pauses.stop();
    const double peak = zmbench::peakMB();
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != controller->window()) {
            QStringList texts;
            for (QLabel *label : window->findChildren<QLabel *>())
                if (label->isVisible() && !label->text().isEmpty())
                    texts << label->text().simplified();
            std::fprintf(stderr, "still shown: %s: %s\n", window->metaObject()->className(), qPrintable(texts.join(QStringLiteral(" | ")).left(400)));
        }
    if (!ended || code != ZMSheetController::OK) {
        std::fprintf(stderr, "the import sheet %s\n", ended ? "ended without OK" : "did not end");
        return 1;
    }
    if (!settingsShown || !settingsAnswered) {
        std::fprintf(stderr, "the settings sheet %s\n", settingsShown ? "had no default button" : "did not follow the import");
        return 1;
    }
    if (!trackShown || !showsTrackLine(mapView)) {
        std::fprintf(stderr, "the map does not show the track (%s)\n", trackShown ? "not in the last frame" : "no paint showed it");
        return 1;
    }
    // The answer's wait is the user's, not the program's.
    const auto answerWait = *settingsAnswered - *settingsShown;

    Clock::time_point ready = std::max(sheetEnd, *trackShown);
    Clock::time_point settled = ready;
    double longest = 0, longestUnpaused = 0;
    const char *longestReceiver = "";
    for (const TimingApplication::Event &event : app->events) {
        settled = std::max(settled, event.end);
        if (event.ms() >= 50)
            ready = std::max(ready, event.end);
        if (event.ms() > longest) {
            longest = event.ms();
            longestReceiver = event.receiver;
        }
        if (!pauses.overlaps(event.begin, event.end))
            longestUnpaused = std::max(longestUnpaused, event.ms());
    }
    std::fprintf(stderr, "longest event: %.1f ms in %s\n", longest, longestReceiver);
    // What came before the answer the user saw while the sheet was up.
    const double readyMs = std::max(msBetween(app->start, *settingsShown), msBetween(app->start, ready - answerWait));

    // The import's result: one track log with every point.
    qint64 points = 0;
    for (TrackLog *log : context->fetch<TrackLog>(FetchRequest(TrackLog::entityName())))
        for (TrackSegment *segment : log->segments())
            points += segment->trackPoints().size();
    if (points != zmbench::LongGpxPoints) {
        std::fprintf(stderr, "the project holds %lld points\n", static_cast<long long>(points));
        return 1;
    }
    const double fileBytes = double(QFileInfo(path).size());

    // Then the save, into a folder of its own beside the others the benchmark makes.
    QTemporaryDir saveFolder(QDir::tempPath() + QStringLiteral("/zm_bench_gpx_import_save-XXXXXX"));
    const QString projectPath = saveFolder.filePath(QStringLiteral("Imported.zmproj"));
    zmbench::resetPeak();
    const Clock::time_point saveStart = Clock::now();
    Error saveError;
    const bool saved = controller->commitEditing()
                       && document.saveToURL(projectPath, ZMDocument::TypeIdentifier, ZMDocument::SaveOperation::SaveAs, &saveError);
    const double saveMs = msBetween(saveStart, Clock::now());
    const double savePeak = zmbench::peakMB();
    if (!saved) {
        std::fprintf(stderr, "the save failed: %s\n", qPrintable(saveError.description()));
        return 1;
    }
    const qint64 savedBytes = QFileInfo(projectPath).size();
    const double writeMs = writeFileMs(saveFolder.filePath(QStringLiteral("written")), savedBytes);
    if (writeMs < 0) {
        std::fprintf(stderr, "the bytes of the project could not be written\n");
        return 1;
    }

    std::printf("ready_ms=%g settings_sheet_ms=%g track_shown_ms=%g longest_event_ms=%g longest_unpaused_ms=%g settled_ms=%g "
                "sheet_ms=%g peak_MB=%g base_MB=%g peak_x_file=%g save_ms=%g save_peak_MB=%g save_peak_x_file=%g saved_MB=%g "
                "write_ms=%g\n",
                readyMs, msBetween(app->start, *settingsShown), msBetween(app->start, *trackShown), longest, longestUnpaused,
                msBetween(app->start, settled), msBetween(app->start, sheetEnd), peak, baseMB, peak * 1048576.0 / fileBytes,
                saveMs, savePeak, savePeak * 1048576.0 / fileBytes, double(savedBytes) / 1048576.0, writeMs);
    std::fflush(stdout);
    controller.reset();
    return 0;
}

// GPSBabel reading the file as the track benchmarks have it read: its wall time in ms, or -1.
double gpsBabelMs(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QProcess child;
    child.start(QStringLiteral("/usr/bin/gpsbabel"),
                {QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), path, QStringLiteral("-o"),
                 QStringLiteral("unicsv"), QStringLiteral("-F"), QStringLiteral("/dev/null")});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

void BM_GPXImportSheet(benchmark::State &state)
{
    const QString path = zmbench::longGpxPath();
    if (path.isEmpty()) {
        state.SkipWithError("the GPX file could not be made");
        return;
    }
    const bool withGpsBabel = qEnvironmentVariable("ZM_BENCH_GPSBABEL") != QLatin1String("0");
    QMap<QString, QList<double>> series;
    int pair = 0;
    for (auto _ : state) {
        const QString load = zmbench::loadAverage();
        const double babel = withGpsBabel ? gpsBabelMs(path) : 0;
        const QMap<QString, double> values = zmbench::runFreshProcess({QStringLiteral("--import"), path});
        if (values.isEmpty() || babel < 0) {
            state.SkipWithError(values.isEmpty() ? "the import failed" : "gpsbabel failed");
            return;
        }
        state.SetIterationTime(values.value(QStringLiteral("ready_ms")) / 1000.0);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            series[it.key()] << it.value();
        if (withGpsBabel)
            series[QStringLiteral("ready_x_gpsbabel")] << values.value(QStringLiteral("ready_ms")) / babel;
        std::printf("pair %d: gpsbabel %.0f ms, ready %.0f ms (settings sheet at %.0f ms, track shown at %.0f ms), longest event "
                    "%.0f ms, settled %.0f ms, peak %.0f MB; save %.0f ms (writing its bytes %.0f ms), peak %.0f MB (load %s)\n",
                    ++pair, babel, values.value(QStringLiteral("ready_ms")), values.value(QStringLiteral("settings_sheet_ms")),
                    values.value(QStringLiteral("track_shown_ms")), values.value(QStringLiteral("longest_event_ms")),
                    values.value(QStringLiteral("settled_ms")), values.value(QStringLiteral("peak_MB")),
                    values.value(QStringLiteral("save_ms")), values.value(QStringLiteral("write_ms")),
                    values.value(QStringLiteral("save_peak_MB")), qPrintable(load));
        std::fflush(stdout);
    }
    for (auto it = series.cbegin(); it != series.cend(); ++it)
        state.counters[it.key().toStdString()] = zmbench::median(it.value());
}

BENCHMARK(BM_GPXImportSheet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_gpx_import_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    if (argc == 3 && std::strcmp(argv[1], "--import") == 0) {
        TimingApplication app(argc, argv);
        return importInChild(QString::fromLocal8Bit(argv[2]), &app);
    }
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
