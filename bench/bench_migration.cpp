// Migration of a large version-2 project (50,000 photos, 200 track segments of 5,000 points each:
// 1,000,000 points) up to the current version.
//   Step/N:      one migration step from version N (the store of version N made by the steps
//                before it); compare with LoadSave/N.
//   LoadSave/N:  loading that store (every object and stored value) and saving it into a new
//                store through the same object store, with no changes: the yardstick.
//   Document:    the whole update through ZMMigrationDocument (five steps on its worker) while
//                the main thread's event loop runs; counters max_main_gap_ms = the longest the
//                main thread went without turning its loop, peak_MB = the process's peak
//                memory during the update, loaded_MB = the peak of opening the migrated project.
// The version-2 file is made once in /tmp.

#include "BenchSupport.h"

#include "model/ZMDocument.h"
#include "model/ZMModelVersions.h"
#include "platform/PropertyList.h"
#include "platform/store/EntityDescription.h"
#include "platform/store/ManagedObjectContext.h"
#include "platform/store/ManagedObjectModel.h"
#include "platform/store/MappingModel.h"
#include "platform/store/MigrationManager.h"
#include "platform/store/PersistentStoreCoordinator.h"
#include <QWidget>

#include "shell/ZMMigrationDocument.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <map>

namespace {

// The stores v2.zmproj to v7.zmproj stay here between runs and are reused when present. After a
// change to the counts below or to makeVersion2, delete the folder, or the old data is measured
// again.
const QString kFolder = QDir::tempPath() + QStringLiteral("/zm_bench_migration_v1");
constexpr int kPhotos = 50000;
// Keep this a multiple of ten: makeVersion2 makes kSegments / 10 tracks of ten segments each, so
// 200 gives 20 tracks, while 205 would still give 200 segments.
constexpr int kSegments = 200;
constexpr int kPointsPerSegment = 5000;
const QString SQLite = PersistentStoreCoordinator::SQLiteStoreType;

QString storePath(int version) { return kFolder + QStringLiteral("/v%1.zmproj").arg(version); }

// Sets values by key, so one helper serves each version-2 entity without needing a class for it. A
// relationship goes the same way, as a QVariant holding the other object.
ManagedObject *insert(ManagedObjectContext *context, const QString &entity, const QVariantMap &values)
{
    ManagedObject *object = context->insertNewObject(entity);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object->setValue(it.key(), it.value());
    return object;
}

bool makeVersion2()
{
    // An existing file is taken as it is, without a look at its contents.
    if (QFile::exists(storePath(2)))
        return true;
    QDir().mkpath(kFolder);
    // Declared before the context, which keeps a pointer to it, so that the context is destroyed
    // first.
    PersistentStoreCoordinator coordinator(ZMModelVersions::model(2));
    if (!coordinator.addPersistentStore(SQLite, {}, storePath(2), {}))
        return false;
    ManagedObjectContext context;
    // Without an undo manager, the 50,222 inserts below (camera, configuration, photos, tracks and
    // segments) are not recorded for undo.
    context.setUndoManager(nullptr);
    context.setPersistentStoreCoordinator(&coordinator);
    const QDateTime start(QDate(2014, 5, 1), QTime(8, 0), Qt::UTC);
    insert(&context, "Camera", {{"clockError", 3600}, {"timeZoneName", "Europe/Vienna"}});
    insert(&context, "Configuration", {});
    // Built once, outside the loop, because each photo stores the same text.
    const QString location = QString::fromUtf8(PropertyList::write(
        QVariantMap{{"province", "Tyrol"}, {"direction", 45.0}, {"speed", 1.5}, {"lookupPath", "/Volumes/Card/DCIM"}}, PropertyListFormat::XML));
    // Photos are 7 seconds apart and move north by 0.00001 degrees each: the last, 49,999, is
    // taken 349,993 seconds after the start at latitude 47.49999.
    for (int i = 0; i < kPhotos; ++i)
        insert(&context, "Image", {{"name", QStringLiteral("IMG_%1.JPG").arg(i)}, {"timestamp", start.addSecs(i * 7)},
                                   {"path", QStringLiteral("/Users/anna/Pictures/2014/IMG_%1.JPG").arg(i)},
                                   {"latitude", 47.0 + i * 1e-5}, {"longitude", 11.0}, {"location", location}});
    for (int t = 0; t < kSegments / 10; ++t) {
        ManagedObject *track = insert(&context, "TrackLog", {{"name", QStringLiteral("Track %1").arg(t)}, {"index", t}});
        for (int s = 0; s < 10; ++s) {
            QVariantList points;
            points.reserve(kPointsPerSegment);
            // Points are one second apart and the segments follow one another without overlap.
            // Track 1, segment 3 is number 13 overall, so its first point is 13 x 5,000 = 65,000
            // seconds after the start; the very last point is at 999,999.
            for (int p = 0; p < kPointsPerSegment; ++p)
                points << QVariantMap{{"latitude", 47.0 + p * 1e-5}, {"longitude", 11.0 + s * 1e-3}, {"altitude", 600.0 + p % 50},
                                      {"timestamp", start.addSecs((t * 10 + s) * kPointsPerSegment + p)}};
            // All 5,000 points of a segment go into one binary property list in a single
            // attribute, so a migration step meets them as 200 large values and not as a million
            // objects.
            insert(&context, "TrackSegment", {{"index", s}, {"track", QVariant::fromValue(track)},
                                              {"trackPointArray", PropertyList::write(points, PropertyListFormat::Binary)}});
        }
    }
    // One save writes everything, so all the objects stay in memory until here.
    return context.save();
}

// The stores of versions 3 to 7, made by the steps from version 2.
bool makeAll()
{
    if (!makeVersion2())
        return false;
    // Each step reads the file that the step before it wrote, so the versions must be made in
    // ascending order. The last pass, version 6, writes v7.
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
    // Owns the mappings for the life of the process, since callers get a bare pointer. The key is
    // the model's address, so a mapping is reused only when the same model object is passed again.
    static std::map<ManagedObjectModel *, std::unique_ptr<MappingModel>> cache;
    auto &mapping = cache[model];
    if (!mapping) {
        mapping = std::make_unique<MappingModel>(model, model);
        for (const EntityDescription *entity : model->entities()) {
            // Source and destination entity are the same, so one name serves for the mapping and
            // both its ends.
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
    const QString out = kFolder + QStringLiteral("/out.zmproj");
    for (auto _ : state) {
        // Clears the output of an earlier iteration or an interrupted run, so that migrateStore
        // starts without a file at that path.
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
    const QString path = kFolder + QStringLiteral("/Trip.zmproj");
    double maxGap = 0, peak = 0;
    for (auto _ : state) {
        // Deleting the old files and copying the project are left out of the time. The update
        // works on a copy because v2.zmproj must stay at version 2 for the other benchmarks and
        // later runs.
        state.PauseTiming();
        QDir folder(kFolder);
        for (const QString &name : folder.entryList({QStringLiteral("Trip*")}))
            QFile::remove(folder.filePath(name));
        QFile::copy(storePath(2), path);
        // Comes after the copy, so that the peak covers the update alone.
        zmbench::resetPeak();
        state.ResumeTiming();
        ZMMigrationDocument migration;
        migration.initWithSourceURL(path, ZMDocument::managedObjectModel());
        bool done = false;
        // Whatever outcome the signal reports, the flag ends the wait below.
        QObject::connect(&migration, &ZMMigrationDocument::finished, [&](bool, const Error &) { done = true; });
        QElapsedTimer sinceLastTurn;
        sinceLastTurn.start();
        QTimer tick;
        tick.setInterval(5);
        // restart() returns the milliseconds since the previous tick and begins the next
        // measurement. An idle loop gives about 5, the timer's interval; if something holds the
        // main thread for 120 ms, the next tick reads about 120 and becomes the maximum.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            maxGap = std::max(maxGap, double(sinceLastTurn.restart()));
        });
        tick.start();
        // Turns the event loop by hand in place of exec(), looking at the flag between turns. The
        // timer can fire only while events are processed here.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        peak = std::max(peak, zmbench::peakMB());
    }
    state.counters["max_main_gap_ms"] = maxGap;
    state.counters["peak_MB"] = peak;
    // A second reset, so that loaded_MB does not include the peak of the migration. Opening the
    // project comes after the loop and adds nothing to the time.
    zmbench::resetPeak();
    {
        ZMDocument document;
        document.readFromURL(kFolder + QStringLiteral("/Trip.zmproj"), ZMDocument::TypeIdentifier);
        state.counters["loaded_MB"] = zmbench::peakMB();
    }
}

// DenseRange includes both ends, so N runs from 2 to 6, and step 6 ends at version 7, the highest
// that makeAll makes.
BENCHMARK(BM_Step)->DenseRange(2, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadSave)->DenseRange(2, 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Document)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // The run then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
