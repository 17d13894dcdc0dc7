// The commands of a hiking week on a large project, run through the real window (offscreen) with
// the map pane shown on the real map provider, the project's photos all on the map: a project of
// 2,000 or 20,000 positioned photos (small JPEGs of their own on the disk, their times within the
// project's 7 track logs), then, one after the other, each in an event of its own as its menu
// command or its sheet's button gives it:
//   load      200 more photos (small JPEGs with a capture time and a GPS position) imported from
//             a folder through the import's sheets, into the window's project;
//   tracklog  Track Log: the track-geocoding sheet over every photo, its OK and the geocoding run;
//   save      Save to Files: the metadata export sheet over every photo, its OK and the export
//             through ExifTool into the files;
//   kml       the Google Earth export over every photo (its factory settings: a scaled still per
//             photo and the track logs) into a new folder.
// Whatever a sheet shows that waits for a user is answered as a user would, with its default
// button (named on stderr when it is not a sheet's own page). Each command counts as done once
// its sheet is gone, nothing else waits for an answer and the map stands still with its markers
// built; the recording goes on 0.5 s beyond that.
//   counters per command: <command>_longest_ms, the longest turn of the main thread's event loop
//   (goal: 100 ms or less), beside <command>_total_ms, from the command to its end.
// ZM_BENCH_COMMANDS=load,kml runs only those (in their order; the others' counters are 0).
// ZM_BENCH_TRACE=1 names the receiver of each command's longest event on stderr, and
// ZM_BENCH_TRACE_OVER=50 each event of more than 50 ms. The photos are
// made once in the temporary folder (about 200 MB for 20,000) and removed afterwards
// (ZM_BENCH_KEEP_CACHE=1 keeps them for later runs).
#include "bench/BenchLongestEvent.h"
#include "bench/BenchSupport.h"
#include "bench/app/BenchAnswerButton.h"

#include "app/ZMFeatureWiring.h"
#include "app/ZMMainViewController.h"
#include "app/ZMMainWindowController.h"
#include "export/ZMExportSavePanel.h"
#include "import/ZMImageImportSheetViewController.h"
#include "map/ZMAppleMapProviderViewController.h"
#include "map/ZMMapViewController.h"
#include "model/Configuration.h"
#include "model/Image.h"
#include "model/ZMDocument.h"
#include "platform/UserDefaults.h"
#include "platform/store/ArrayController.h"
#include "platform/store/FetchRequest.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMNavigationSheetController.h"
#include "ui/ZMProjectWindow.h"
#include "ui/ZMSheetProgressViewController.h"
#include "ui/ZMUserDefaults.h"
#include "util/ZMToolRunner.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kNewPhotos = 200;
constexpr int kTrackLogs = 7;
constexpr int kSegmentsPerLog = 2;
constexpr int kPointsPerSegment = 3000;
constexpr int kCommandLimitMs = 20 * 60 * 1000;

QDateTime trackStart() { return QDateTime(QDate(2024, 7, 1), QTime(6, 0), QTimeZone::utc()); }

// `count` copies of one small JPEG (IMG_NNNN.jpg) in `folder`, written by ExifTool with
// `exifToolArguments`; their paths.
QStringList photoFiles(const QString &folder, int count, const QStringList &exifToolArguments)
{
    QDir().mkpath(folder);
    const QString master = folder + QStringLiteral("-master.jpeg");
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QPainter(&image).fillRect(60, 50, 140, 90, Qt::white);
    image.save(master, "JPEG", 85);
    runExifTool(QStringList{"-config", "", "-q", "-q", "-overwrite_original"} + exifToolArguments + QStringList{master}, nullptr,
                nullptr);
    return zmbench::copiesOfFile(master, QDir(folder), count);
}

struct Files
{
    QString projectFolder = zmbench::cachePath(QStringLiteral("zm_bench_project_commands/project"));
    QString newFolder = zmbench::cachePath(QStringLiteral("zm_bench_project_commands/new"));
    QString exports = zmbench::cachePath(QStringLiteral("zm_bench_project_commands/exports"));
    QString base = zmbench::cachePath(QStringLiteral("zm_bench_project_commands"));
};

Files &files() { return zmbench::keptForRun<Files>(); }

bool showsWorkingPage(QWidget *window)
{
    const QList<ZMSheetProgressViewController *> pages = window->findChildren<ZMSheetProgressViewController *>();
    return std::any_of(pages.cbegin(), pages.cend(), [](ZMSheetProgressViewController *page) { return page->isVisible(); });
}

// The windows other than the project window that are shown.
QList<QWidget *> otherWindows(QWidget *projectWindow)
{
    QList<QWidget *> windows;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != projectWindow)
            windows << window;
    return windows;
}

struct Window
{
    std::unique_ptr<ZMDocument> document = std::make_unique<ZMDocument>();
    std::unique_ptr<ZMMainWindowController> controller;

    explicit Window(const QStringList &paths)
    {
        document->initWithType(ZMDocument::TypeIdentifier);
        ManagedObjectContext *context = document->managedObjectContext();
        context->undoManager()->disableUndoRegistration();
        Configuration *configuration = Configuration::configurationInContext(context);
        configuration->setIsSetUpValue(true);
        const QDateTime end = zmbench::addBenchTrackLogs(context, trackStart(), kTrackLogs, kSegmentsPerLog, kPointsPerSegment);
        const qint64 span = trackStart().secsTo(end);
        for (int i = 0; i < paths.size(); ++i) {
            Image *image = Image::insertInManagedObjectContext(context);
            image->setName(QFileInfo(paths[i]).fileName());
            image->setMasterPath(paths[i]);
            image->setImageIdentifier(paths[i]);
            image->setSourceIdentifier(QStringLiteral("/"));
            image->setMediaTypeValue(1);
            image->setAutomaticValue(true);
            image->setTimestamp(trackStart().addSecs(span * i / paths.size()));
            image->setLatitude(44.0 + (i % 100) * 0.09);
            image->setLongitude(2.0 + (i / 100) * 0.14 / (paths.size() / 2000.0));
        }
        context->processPendingChanges();
        context->undoManager()->enableUndoRegistration();
        controller = std::make_unique<ZMMainWindowController>(document.get());
        controller->window()->resize(1400, 900);
        controller->showWindow();
        waitFor([this] { return pane()->isMapLoaded(); }, 10000);
        waitFor([this] { return settled(); }, 60000);
    }
    ~Window() { controller->window()->close(); }

    ZMMapViewController *pane() const { return controller->mainViewController()->mapViewController(); }

    // The map stands still with its photo markers built.
    bool settled() const
    {
        auto *provider = qobject_cast<ZMAppleMapProviderViewController *>(pane()->mapProviderViewController());
        return pane()->isMapLoaded() && !pane()->isImageMarkersBuildPending() && !pane()->isImageSelectionChangePending()
               && (!provider || !provider->isMakingImageMarkers());
    }

    template <class Done>
    static void waitFor(Done done, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    struct Result
    {
        double longestMs = 0;
        double totalMs = 0;
        QByteArray longestReceiver;
        bool ended = false;
    };

    // Runs `command` in an event of its own, answers what waits for a user, and records until the
    // command's sheet is gone and the map is settled (and 0.5 s beyond).
    Result run(const char *name, const std::function<void()> &command)
    {
        auto *app = static_cast<zmbench::LongestEventApplication *>(QCoreApplication::instance());
        QWidget *projectWindow = controller->window();
        bool sheetSeen = false;
        QTimer answering;
        answering.setInterval(200);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            for (QWidget *window : otherWindows(projectWindow)) {
                if (showsWorkingPage(window))
                    continue;
                QAbstractButton *button = zmbench::answerButton(window);
                if (!qobject_cast<QDialog *>(window) || qobject_cast<QMessageBox *>(window) || !button)
                    std::fprintf(stderr, "%s: answered %s (%s) with \"%s\"\n", name, window->metaObject()->className(),
                                 qPrintable(window->windowTitle()), button ? qPrintable(button->text()) : "no button");
                if (button)
                    button->click();
            }
        });
        Result result;
        QElapsedTimer clock;
        clock.start();
        app->reportOverMs = qEnvironmentVariableIntValue("ZM_BENCH_TRACE_OVER");
        app->startRecording();
        QTimer::singleShot(0, projectWindow, command);
        answering.start();
        waitFor(
            [&] {
                sheetSeen = sheetSeen || ZMProjectWindow::attachedSheet(projectWindow);
                return sheetSeen && !ZMProjectWindow::attachedSheet(projectWindow) && otherWindows(projectWindow).isEmpty()
                       && settled();
            },
            kCommandLimitMs);
        result.totalMs = clock.nsecsElapsed() / 1e6;
        result.ended = sheetSeen && otherWindows(projectWindow).isEmpty() && settled();
        waitFor([] { return false; }, 500);
        answering.stop();
        app->recording = false;
        result.longestMs = app->longestMs;
        result.longestReceiver = app->longestReceiver;
        if (qEnvironmentVariableIsSet("ZM_BENCH_TRACE"))
            std::fprintf(stderr, "%s: longest event %.1f ms (%s, type %d), total %.0f ms\n", name, app->longestMs,
                         app->longestReceiver, app->longestType, result.totalMs);
        return result;
    }
};

void BM_Commands(benchmark::State &state)
{
    const int photos = int(state.range(0));
    const QStringList projectFiles =
        photoFiles(files().projectFolder, photos, {"-DateTimeOriginal=2024:07:01 08:00:00", "-OffsetTimeOriginal=+00:00"});
    // The week's new photos: a capture time within the logs and a position of their own.
    photoFiles(files().newFolder, kNewPhotos,
               {"-DateTimeOriginal=2024:07:02 10:20:30", "-OffsetTimeOriginal=+00:00", "-GPSLatitude=46.62", "-GPSLatitudeRef=N",
                "-GPSLongitude=7.93", "-GPSLongitudeRef=E"});
    if (projectFiles.size() != photos) {
        state.SkipWithError("the project's photo files could not be made");
        return;
    }
    // The exports of an earlier run go before any command is timed: removing tens of thousands of
    // stills is not the export's work.
    QDir(files().exports).removeRecursively();
    int exportRound = 0;
    ZMExportSavePanel::setChooser([&exportRound](QWidget *, const QStringList &, std::function<void(QString)> done) {
        const QString target = files().exports + QStringLiteral("/export-%1").arg(++exportRound);
        QDir().mkpath(files().exports);
        done(target);
    });
    QMap<QString, double> longest, total;
    const QStringList commands{"load", "tracklog", "save", "kml"};
    for (auto _ : state) {
        Window window(projectFiles);
        if (!window.settled()) {
            state.SkipWithError("the map did not settle");
            return;
        }
        const std::function<void()> steps[] = {
            [&] {
                auto *page = new ZMImageImportSheetViewController;
                page->setFileAndFolderPaths({files().newFolder});
                auto *sheet = new ZMNavigationSheetController(window.controller->sheetContext(), page);
                sheet->beginSheetWithCompletionHandler();
            },
            [&] { window.controller->trackLogGeocodeAction(nullptr); },
            [&] { window.controller->exifExportAction(nullptr); },
            [&] { window.controller->googleEarthExportAction(nullptr); },
        };
        const QStringList chosen = qEnvironmentVariable("ZM_BENCH_COMMANDS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (int i = 0; i < commands.size(); ++i) {
            if (!chosen.isEmpty() && !chosen.contains(commands[i]))
                continue;
            const QByteArray name = commands[i].toLatin1();
            const Window::Result result = window.run(name.constData(), steps[i]);
            if (!result.ended) {
                state.SkipWithError(qPrintable(commands[i] + QStringLiteral(" did not end")));
                return;
            }
            longest[commands[i]] = std::max(longest.value(commands[i]), result.longestMs);
            total[commands[i]] += result.totalMs;
        }
        const qsizetype count = window.document->managedObjectContext()->countForFetchRequest(FetchRequest(Image::entityName()));
        if (count != photos + (chosen.isEmpty() || chosen.contains(QStringLiteral("load")) ? kNewPhotos : 0))
            state.SkipWithError("the load did not bring every photo");
    }
    for (const QString &command : commands) {
        state.counters[(command + QStringLiteral("_longest_ms")).toStdString()] = longest.value(command);
        state.counters[(command + QStringLiteral("_total_ms")).toStdString()] = total.value(command) / double(state.iterations());
    }
    state.SetLabel(QStringLiteral("load %1").arg(zmbench::loadAverage()).toStdString());
}

BENCHMARK(BM_Commands)->Arg(2000)->Arg(20000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_commands_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    return zmbench::runBenchmarksWithApplication<zmbench::LongestEventApplication>(argc, argv, [] {
        ZMUserDefaults::initialize();
        ZMFeatureWiring::install();
        ZMNavigationSheetController::setAnimatesPushes(false);
        // The map pane without tiles from the network.
        UserDefaults::standard()->setValue(QStringLiteral("mapTileURLTemplate"), QString());
        UserDefaults::standard()->setValue(ZMMapViewController::MapProviderNameKey, QStringLiteral("apple"));
    });
}
