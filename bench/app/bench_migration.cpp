// Migration of a large version-2 project (50,000 photos, 200 track segments of 5,000 points each:
// 1,000,000 points) up to the current version.
//   Step/N:      one migration step from version N (the store of version N made by the steps
//                before it); compare with LoadSave/N.
//   LoadSave/N:  loading that store (every object and stored value) and saving it into a new
//                store through the same object store, with no changes: the yardstick.
//   Document:    the whole update through ZMMigrationDocument (five steps on its worker) in a
//                fresh process whose main thread waits in its event loop; counters:
//                max_main_gap_ms   the longest the main thread went without turning its loop,
//                gap_step          the step (source version) under way then,
//                gap_cpu_ms        the main thread's own CPU time in that gap,
//                gap_run_queue_ms  its time in that gap ready to run but waiting for a processor
//                                  (the machine's load),
//                max_main_held_ms  the longest gap less that wait,
//                longest_event_ms  the longest single event the main thread handled,
//                peak_MB           that process's peak memory,
//                loaded_MB         the peak of another fresh process opening the migrated project,
//                peak_per_loaded   peak_MB / loaded_MB (goal 2 or less).
// The version-2 file is made once in the temporary folder, removed at the end of the run (kept
// with ZM_BENCH_KEEP_CACHE=1).

#include "bench/BenchSupport.h"

#include "app/ZMMigrationDocument.h"
#include "model/ZMDocument.h"
#include "model/ZMModelVersions.h"
#include "platform/PropertyList.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"
#include "platform/store/PersistentStoreCoordinator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// The folder of the stores (named on first use; see zmbench::cachePath).
const QString &storeFolder()
{
    static const QString folder = zmbench::cachePath(QStringLiteral("zm_bench_migration_v1"));
    return folder;
}
constexpr int kPhotos = 50000;
constexpr int kSegments = 200;
constexpr int kPointsPerSegment = 5000;
const QString SQLite = PersistentStoreCoordinator::SQLiteStoreType;

QString storePath(int version) { return storeFolder() + QStringLiteral("/v%1.zmproj").arg(version); }

ManagedObject *insert(ManagedObjectContext *context, const QString &entity, const QVariantMap &values)
{
    ManagedObject *object = context->insertNewObject(entity);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object->setValue(it.key(), it.value());
    return object;
}

bool makeVersion2()
{
    if (QFile::exists(storePath(2)))
        return true;
    QDir().mkpath(storeFolder());
    PersistentStoreCoordinator coordinator(ZMModelVersions::model(2));
    if (!coordinator.addPersistentStore(SQLite, {}, storePath(2), {}))
        return false;
    ManagedObjectContext context;
    context.setUndoManager(nullptr);
    context.setPersistentStoreCoordinator(&coordinator);
    const QDateTime start(QDate(2014, 5, 1), QTime(8, 0), Qt::UTC);
    insert(&context, "Camera", {{"clockError", 3600}, {"timeZoneName", "Europe/Vienna"}});
    insert(&context, "Configuration", {});
    const QString location = QString::fromUtf8(PropertyList::write(
        QVariantMap{{"province", "Tyrol"}, {"direction", 45.0}, {"speed", 1.5}, {"lookupPath", "/Volumes/Card/DCIM"}}, PropertyListFormat::XML));
    for (int i = 0; i < kPhotos; ++i)
        insert(&context, "Image", {{"name", QStringLiteral("IMG_%1.JPG").arg(i)}, {"timestamp", start.addSecs(i * 7)},
                                   {"path", QStringLiteral("/Users/anna/Pictures/2014/IMG_%1.JPG").arg(i)},
                                   {"latitude", 47.0 + i * 1e-5}, {"longitude", 11.0}, {"location", location}});
    for (int t = 0; t < kSegments / 10; ++t) {
        ManagedObject *track = insert(&context, "TrackLog", {{"name", QStringLiteral("Track %1").arg(t)}, {"index", t}});
        for (int s = 0; s < 10; ++s) {
            QVariantList points;
            points.reserve(kPointsPerSegment);
            for (int p = 0; p < kPointsPerSegment; ++p)
                points << QVariantMap{{"latitude", 47.0 + p * 1e-5}, {"longitude", 11.0 + s * 1e-3}, {"altitude", 600.0 + p % 50},
                                      {"timestamp", start.addSecs((t * 10 + s) * kPointsPerSegment + p)}};
            insert(&context, "TrackSegment", {{"index", s}, {"track", QVariant::fromValue(track)},
                                              {"trackPointArray", PropertyList::write(points, PropertyListFormat::Binary)}});
        }
    }
    return context.save();
}

// The stores of versions 3 to 7, made by the steps from version 2.
bool makeAll()
{
    if (!makeVersion2())
        return false;
    for (int version = 2; version < 7; ++version) {
        if (QFile::exists(storePath(version + 1)))
            continue;
        MigrationManager manager(ZMModelVersions::model(version), ZMModelVersions::model(version + 1));
        Error error;
        if (!manager.migrateStore(storePath(version), SQLite, {},
                                  ZMModelVersions::mappingModel(ZMModelVersions::model(version), ZMModelVersions::model(version + 1)),
                                  storePath(version + 1), SQLite, {}, &error)) {
            qWarning() << error.description();
            return false;
        }
    }
    return true;
}

// A mapping from a model to itself that copies everything (what loading and saving does).
MappingModel *identityMapping(ManagedObjectModel *model)
{
    static std::map<ManagedObjectModel *, std::unique_ptr<MappingModel>> cache;
    auto &mapping = cache[model];
    if (!mapping) {
        mapping = std::make_unique<MappingModel>(model, model);
        for (const EntityDescription *entity : model->entities()) {
            EntityMapping *m = mapping->addEntityMapping(entity->name(), entity->name(), entity->name());
            for (const AttributeDescription &a : entity->attributes())
                m->addAttributeMapping(a.name);
            for (const RelationshipDescription &r : entity->relationships())
                m->addRelationshipMapping(r.name);
        }
    }
    return mapping.get();
}

void runStep(benchmark::State &state, bool identity)
{
    if (!makeAll()) {
        state.SkipWithError("the version-2 project could not be made");
        return;
    }
    const int version = int(state.range(0));
    ManagedObjectModel *source = ZMModelVersions::model(version);
    ManagedObjectModel *destination = identity ? source : ZMModelVersions::model(version + 1);
    MappingModel *mapping = identity ? identityMapping(source) : ZMModelVersions::mappingModel(source, destination);
    const QString out = storeFolder() + QStringLiteral("/out.zmproj");
    for (auto _ : state) {
        QFile::remove(out);
        MigrationManager manager(source, destination);
        Error error;
        if (!manager.migrateStore(storePath(version), SQLite, {}, mapping, out, SQLite, {}, &error))
            state.SkipWithError(qPrintable(error.description()));
    }
    QFile::remove(out);
}

void BM_Step(benchmark::State &state) { runStep(state, false); }
void BM_LoadSave(benchmark::State &state) { runStep(state, true); }

void BM_Document(benchmark::State &state)
{
    if (!makeAll()) {
        state.SkipWithError("the version-2 project could not be made");
        return;
    }
    const QString path = storeFolder() + QStringLiteral("/Trip.zmproj");
    QMap<QString, double> update;
    for (auto _ : state) {
        state.PauseTiming();
        QDir folder(storeFolder());
        for (const QString &name : folder.entryList({QStringLiteral("Trip*")}))
            QFile::remove(folder.filePath(name));
        QFile::copy(storePath(2), path);
        state.ResumeTiming();
        update = zmbench::runFreshProcess({QStringLiteral("--update"), path});
        if (update.isEmpty()) {
            state.SkipWithError("the update failed");
            return;
        }
    }
    for (auto it = update.cbegin(); it != update.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value();
    const double loaded = zmbench::runFreshProcess({QStringLiteral("--open"), path}).value(QStringLiteral("peak_MB"));
    state.counters["loaded_MB"] = loaded;
    state.counters["peak_per_loaded"] = loaded > 0 ? update.value(QStringLiteral("peak_MB")) / loaded : 0;
}

// The application of the child processes: it keeps the longest event the main thread handled
// (outermost events only), so a long gap can be told from a long piece of work.
class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        longestEventMs = std::max(longestEventMs, double(timer.nsecsElapsed()) / 1e6);
        return handled;
    }
    double longestEventMs = 0;

private:
    int m_depth = 0;
};

// The main thread's time ready to run but waiting for a processor (ms).
double threadRunQueueMs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() / 1e6 : 0;
}

// --update PATH: the update through ZMMigrationDocument while the main thread waits in its event
// loop; prints the longest gap between turns of the loop, the step (source version) then under
// way, the main thread's CPU time and its wait for a processor in that gap, the longest gap less
// that wait, the longest event, and the peak memory.
int updateInChild(const QString &path, TimingApplication *app)
{
    std::atomic<int> step{0};
    ZMMigrationDocument::setStepObserver([&step](int version) { step.store(version); });
    ZMMigrationDocument migration;
    if (!migration.initWithSourceURL(path, ZMDocument::managedObjectModel()))
        return 1;
    QEventLoop loop;
    bool ok = false;
    QObject::connect(&migration, &ZMMigrationDocument::finished, &loop, [&](bool success, const Error &) {
        ok = success;
        loop.quit();
    });
    QElapsedTimer sinceLastTurn;
    sinceLastTurn.start();
    double maxGap = 0, gapCpu = 0, gapRunQueue = 0, maxHeld = 0;
    int gapStep = 0;
    double cpuAtLastTurn = zmbench::threadCpuMs(), runQueueAtLastTurn = threadRunQueueMs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double gap = double(sinceLastTurn.restart());
        const double cpu = zmbench::threadCpuMs() - cpuAtLastTurn;
        const double runQueue = threadRunQueueMs() - runQueueAtLastTurn;
        maxHeld = std::max(maxHeld, gap - runQueue);
        if (gap > maxGap) {
            maxGap = gap;
            gapStep = step.load();
            gapCpu = cpu;
            gapRunQueue = runQueue;
        }
        cpuAtLastTurn += cpu;
        runQueueAtLastTurn += runQueue;
    });
    tick.start();
    loop.exec();
    std::printf("max_main_gap_ms=%g gap_step=%d gap_cpu_ms=%g gap_run_queue_ms=%g max_main_held_ms=%g longest_event_ms=%g peak_MB=%g\n",
                maxGap, gapStep, gapCpu, gapRunQueue, maxHeld, app->longestEventMs, zmbench::peakMB());
    return ok ? 0 : 1;
}

// --open PATH: opens the project; prints the peak memory.
int openInChild(const QString &path)
{
    ZMDocument document;
    if (!document.readFromURL(path, ZMDocument::TypeIdentifier))
        return 1;
    std::printf("peak_MB=%g\n", zmbench::peakMB());
    return 0;
}

BENCHMARK(BM_Step)->DenseRange(2, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadSave)->DenseRange(2, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Document)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // The memory goal compares fresh processes: the update and the opening each run in a child.
    if (argc == 3 && (std::strcmp(argv[1], "--update") == 0 || std::strcmp(argv[1], "--open") == 0)) {
        zmbench::chooseBenchDisplay();
        TimingApplication app(argc, argv);
        const QString path = QString::fromLocal8Bit(argv[2]);
        return std::strcmp(argv[1], "--update") == 0 ? updateInChild(path, &app) : openInChild(path);
    }
    return zmbench::runBenchmarksWithApplication(argc, argv);
}
