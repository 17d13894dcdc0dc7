// Saving a project after a large deletion, as the user does it: a project opened from its file in
// its window (the application's factory settings and every feature's wiring; offscreen, or a real
// X window with ZM_BENCH_DISPLAY=xvfb, see BenchDisplay.h), a deletion from its list (the Track
// Logs tab's or the photo list's Delete, one undo step), then Save (Ctrl+S) as soon as the window
// has taken the deletion (the turn of the event loop after the work the deletion left for later),
// then Undo and Save again. Each run in a fresh process on a fresh copy of the project:
// BenchSupport.h's LargeProject (50,000 photos, 1,000 waypoints) with 20 track logs of 60,000
// points (10 segments of 6,000 points each).
//   SaveAfterDeletingLogs:      every track log deleted (20 logs, 1,200,000 points).
//   SaveAfterDeletingPhotos:    10,000 of the photos deleted.
//   SaveAfterDeletingAllPhotos: all 50,000 photos deleted.
// Counters (medians over the repetitions):
//   save_event_ms        the longest main-thread event from Save until the project is saved (and
//                        the main thread has been idle for 0.5 s): how long the window held,
//   save_ms              from Save until the project is saved, in all,
//   undo_kept_MB         what the process holds more once the deletion is saved than before it
//                        (resident memory, freed memory given back both times): what the undo
//                        step keeps to bring the deleted objects back whole,
//   undo_save_event_ms,  the same for the Save after Undo (the objects written back),
//   undo_save_ms
//   delete_event_ms,     the deletion's own event and the Undo's,
//   undo_event_ms
//   delete_after_event_ms,  the longest event of the work the deletion and the Undo left for
//   undo_after_event_ms     the next turns before the Save (the lists and the map taking the
//                           change).
// Each *_event_ms has its *_event_cpu_ms: the main thread's processor time within that event (on
// a busy machine an event waits for a processor as well). The label gives the load and the
// platform the window ran on. ZM_BENCH_TRACE=1 names every event of 50 ms or more on stderr.
// The project file is made once in /tmp by a child process and removed at the end of the run
// (kept for later runs with ZM_BENCH_KEEP_CACHE=1). Load: note `uptime` beside a run.

#include "bench/BenchLongestEvent.h"
#include "bench/BenchSupport.h"

#include "app/ZMApplicationDelegate.h"
#include "app/ZMDocumentController.h"
#include "app/ZMFeatureWiring.h"
#include "app/ZMMainWindowController.h"
#include "platform/store/ArrayController.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/UndoManager.h"
#include "ui/ZMAppServices.h"
#include "ui/ZMUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {

constexpr int kTrackLogs = 20;
constexpr int kPointsPerSegment = 6000; // 60,000 points a log
constexpr int kDeletedPhotos = 10000;
const char *const kProjectFile = "zm_bench_save_v1.zmproj";

void runSave(benchmark::State &state, const char *kind)
{
    const QString path = zmbench::cachePath(QLatin1String(kProjectFile));
    if (!QFile::exists(path) && zmbench::runFreshProcess({QStringLiteral("--make"), path}).isEmpty()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    const QString work = QDir::temp().filePath(QStringLiteral("zm_bench_save_work.zmproj"));
    QMap<QString, QList<double>> values;
    for (auto _ : state) {
        QFile::remove(work);
        if (!QFile::copy(path, work)) {
            state.SkipWithError("the project could not be copied");
            return;
        }
        zmbench::settleDisk();
        const QMap<QString, double> run = zmbench::runFreshProcess({QStringLiteral("--save"), work, QLatin1String(kind)});
        if (run.isEmpty()) {
            state.SkipWithError("the save did not run");
            return;
        }
        for (auto it = run.cbegin(); it != run.cend(); ++it)
            values[it.key()] << it.value();
        state.SetIterationTime(run.value(QStringLiteral("save_ms")) / 1000.0);
    }
    QFile::remove(work);
    state.SetLabel(QStringLiteral("load %1, %2").arg(zmbench::loadAverage(), zmbench::benchPlatform()).toStdString());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        state.counters[it.key().toStdString()] = zmbench::median(it.value());
}

void BM_SaveAfterDeletingLogs(benchmark::State &state) { runSave(state, "logs"); }
void BM_SaveAfterDeletingPhotos(benchmark::State &state) { runSave(state, "photos"); }
void BM_SaveAfterDeletingAllPhotos(benchmark::State &state) { runSave(state, "allphotos"); }

BENCHMARK(BM_SaveAfterDeletingLogs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SaveAfterDeletingPhotos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SaveAfterDeletingAllPhotos)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- The child processes ----------------------------------------------------------------------

// The longest outermost event since startRecording(), and the end of the last one of 2 ms or more.
class SaveTimingApplication : public zmbench::LongestEventApplication
{
public:
    using LongestEventApplication::LongestEventApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_outer || QThread::currentThread() != thread())
            return LongestEventApplication::notify(receiver, event);
        m_outer = true;
        const qint64 begin = clock.nsecsElapsed();
        const bool handled = LongestEventApplication::notify(receiver, event);
        const qint64 end = clock.nsecsElapsed();
        m_outer = false;
        if (end - begin >= 2'000'000)
            lastWorkEnd = end;
        return handled;
    }

    // Runs the event loop until `done` holds and the main thread has done no work for
    // `quietMs` (at most 120 s); when `done` first held (clock, ns), -1 when it never did.
    qint64 runUntil(const std::function<bool()> &done, qint64 quietMs)
    {
        const qint64 start = clock.nsecsElapsed();
        qint64 doneAt = -1;
        QEventLoop loop;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (doneAt < 0 && done())
                doneAt = now;
            if ((doneAt >= 0 && now - std::max(lastWorkEnd, doneAt) > quietMs * 1'000'000) || now - start > 120'000'000'000)
                loop.quit();
        });
        watch.start();
        loop.exec();
        return doneAt;
    }

    QElapsedTimer clock;
    qint64 lastWorkEnd = 0;

private:
    bool m_outer = false;
};

double trimmedResidentMB()
{
    malloc_trim(0);
    return zmbench::residentMB();
}

// --save PATH KIND: opens the project as the program does, deletes (KIND "logs", "photos" or
// "allphotos"), saves, undoes and saves again.
int saveInChild(const QString &path, const QString &kind, SaveTimingApplication *app)
{
    ZMApplicationDelegate::initialize();
    ZMUserDefaults::initialize();
    ZMFeatureWiring::install();
    // An error the program would put up in an alert ends the run with its words.
    ZMAppServices::setErrorPresenter([](const Error &error, QWidget *) {
        std::fprintf(stderr, "error: %s %s\n", qPrintable(error.description()), qPrintable(error.recoverySuggestion()));
    });
    auto *controller = new ZMDocumentController;
    app->clock.start();
    ZMDocument *document = nullptr;
    controller->openDocumentWithContentsOfURL(path, true, [&](ZMDocument *opened, bool, const Error &error) {
        document = opened;
        if (!opened)
            std::fprintf(stderr, "%s\n", qPrintable(error.description()));
    });
    auto *window = document ? dynamic_cast<ZMMainWindowController *>(document->mainWindowController()) : nullptr;
    if (!window)
        return 1;
    app->runUntil([] { return true; }, 1500); // the opening's work done
    if (qEnvironmentVariableIntValue("ZM_BENCH_TRACE"))
        app->reportOverMs = 50;

    const bool logs = kind == QLatin1String("logs");
    ArrayController *list = logs ? window->tracksArrayController() : window->imagesArrayController();
    ManagedObjectList doomed = list->arrangedObjects();
    if (kind == QLatin1String("photos"))
        doomed = doomed.mid(0, kDeletedPhotos);
    if (doomed.size() != (logs ? kTrackLogs : kind == QLatin1String("photos") ? kDeletedPhotos : zmbench::LargeProject::Photos)) {
        std::fprintf(stderr, "the project holds %lld objects to delete\n", static_cast<long long>(doomed.size()));
        return 1;
    }
    UndoManager *undo = document->undoManager();
    const auto saved = [&] { return !controller->isDocumentEdited(document); };
    const double before = trimmedResidentMB();

    // `step` as one event, then Save (as the menu's Save does) on the turn after the work the
    // step left for the next turns: how long until saved and the longest event meanwhile, the
    // longest event of that work before the Save, and the step's own event (timed apart:
    // recording starts within it), each with the main thread's processor time in it (ms).
    struct Event
    {
        double ms = 0;
        double cpuMs = 0;
    };
    struct Stepped
    {
        double saveMs = -1;
        Event save, after, step;
    };
    const auto stepThenSave = [&](const std::function<void()> &step) {
        Stepped stepped;
        qint64 saveStart = -1;
        QTimer::singleShot(0, [&] {
            QElapsedTimer stepping;
            stepping.start();
            const double cpuBefore = zmbench::threadCpuMs();
            step();
            stepped.step = {stepping.nsecsElapsed() / 1e6, zmbench::threadCpuMs() - cpuBefore};
            QTimer::singleShot(0, [&] {
                stepped.after = {app->longestMs, app->longestCpuMs};
                app->recording = false;
                QTimer::singleShot(0, [&] {
                    saveStart = app->clock.nsecsElapsed();
                    if (app->reportOverMs > 0)
                        std::fprintf(stderr, "save asked: reading deleted values %d, in the background %d\n",
                                     document->managedObjectContext()->isReadingDeletedValues(), document->savesInBackground());
                    controller->saveDocumentWhenRead(document);
                });
                app->startRecording();
            });
            app->startRecording();
        });
        const qint64 savedAt = app->runUntil([&] { return saveStart >= 0 && saved(); }, 500);
        app->recording = false;
        stepped.save = {app->longestMs, app->longestCpuMs};
        if (savedAt >= 0)
            stepped.saveMs = (savedAt - saveStart) / 1e6;
        else {
            ManagedObjectContext *context = document->managedObjectContext();
            std::fprintf(stderr, "the save did not end: %s, changes %d, saving %d, reading deleted values %d, a window shown %d\n",
                         saveStart < 0 ? "never asked" : "asked", context->hasChanges(), document->isSaving(),
                         context->isReadingDeletedValues(), int(QApplication::topLevelWidgets().count() - 1));
            const std::pair<const char *, ManagedObjectList> changed[] = {
                {"inserted", context->insertedObjects()}, {"updated", context->updatedObjects()}, {"deleted", context->deletedObjects()}};
            for (const auto &[how, objects] : changed)
                for (const ManagedObject *o : objects.mid(0, 5))
                    std::fprintf(stderr, "  %s: %s %s\n", how, qPrintable(o->entity()->name()), qPrintable(QStringList(o->changedKeys().values()).join(',')));
            for (QWidget *shown : QApplication::topLevelWidgets())
                if (shown->isVisible())
                    std::fprintf(stderr, "  shown: %s \"%s\"\n", shown->metaObject()->className(), qPrintable(shown->windowTitle()));
        }
        return stepped;
    };
    const Stepped deletion = stepThenSave([&] {
        undo->beginUndoGrouping();
        list->setSelectedObjects(doomed);
        list->removeObjects(list->selectedObjects());
        undo->setActionName(QStringLiteral("Delete"));
        undo->endUndoGrouping();
    });
    const double kept = trimmedResidentMB() - before;
    const Stepped undoing = stepThenSave([&] { undo->undo(); });
    if (deletion.saveMs < 0 || undoing.saveMs < 0)
        return 1;
    std::printf("save_ms=%g undo_kept_MB=%g undo_save_ms=%g", deletion.saveMs, kept, undoing.saveMs);
    const std::pair<const char *, Event> events[] = {
        {"save_event", deletion.save}, {"undo_save_event", undoing.save}, {"delete_event", deletion.step},
        {"undo_event", undoing.step},  {"delete_after_event", deletion.after}, {"undo_after_event", undoing.after},
    };
    for (const auto &[name, event] : events)
        std::printf(" %s_ms=%g %s_cpu_ms=%g", name, event.ms, name, event.cpuMs);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    zmbench::chooseBenchDisplay();
    // Factory settings as the application has them, none of the user's.
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/zm_bench_save_settings-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
        QCoreApplication app(argc, argv);
        ZMUserDefaults::initialize();
        const bool made = zmbench::makeLargeProject(QString::fromLocal8Bit(argv[2]), kTrackLogs, true, kPointsPerSegment);
        std::printf("made=%d\n", made ? 1 : 0);
        return made ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) {
        SaveTimingApplication app(argc, argv);
        return saveInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), &app);
    }
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
