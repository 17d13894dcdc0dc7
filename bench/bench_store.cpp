// Object-store benchmark on a large project (BenchSupport.h's LargeProject with 20 logs: 50,000
// photos, 200 track segments of 5,000 points each, stored as the GPX import stores them, 1,000
// waypoints).
//   Open:         open the file and load every object (points stay on disk until used);
//                 counter peak_MB = the process's peak resident memory after opening.
//   FetchPhoto:   one photo by sourceIdentifier and imageIdentifier (limit 1).
//   FetchSegment: the segment whose beginDate <= t, latest first (limit 1).
//   SaveOnePhoto: change one photo's position and save.
//   ArrangePhotos: the photo list of a window: fetch the 50,000 photos and sort them by time.
//   ResortPhotos:  the user sorts the list by another column (name, then back to time).
//   MovePhoto:     one photo's time changes; the list moves it to its new place.
// The project file is made once in the temporary folder by a child process, so that the peak
// memory reported is that of opening alone; it is a project the program opens. It is removed at
// the end of the run (kept with ZM_BENCH_KEEP_CACHE=1).

#include "BenchSupport.h"

#include "model/Image.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/WayPoint.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "platform/store/ArrayController.h"
#include "platform/store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>


#include <memory>

namespace {

// The project file (named once the application exists; see zmbench::cachePath).
QString projectPath;
constexpr int kPhotos = zmbench::LargeProject::Photos;
const QDateTime kStart = zmbench::LargeProject::start();
// The span of the project's track segments (seconds from kStart).
constexpr qint64 kTrackSpan = 200 * 30000;

struct Project
{
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;

    bool open()
    {
        context.reset();
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(ZMModel::zemlografModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {}, projectPath, {}, &error)) {
            qWarning() << error.description();
            return false;
        }
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
        context->setUndoManager(nullptr);
        // Touch the store so that every object is loaded.
        return context->countForFetchRequest(FetchRequest(Image::entityName())) == kPhotos;
    }
};

Project &sharedProject()
{
    static Project project;
    if (!project.context)
        project.open();
    return project;
}

void Open(benchmark::State &state)
{
    for (auto _ : state) {
        Project p;
        if (!p.open())
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(p.context.get());
    }
    state.counters["peak_MB"] = zmbench::peakMB();
}
BENCHMARK(Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void FetchPhoto(benchmark::State &state)
{
    Project &p = sharedProject();
    int i = 0;
    for (auto _ : state) {
        const int n = (i++ * 7919) % kPhotos;
        FetchRequest r(Image::entityName(),
                       Predicate::format(QStringLiteral("%K == %@ && %K == %@"),
                                         {ImageAttributes::sourceIdentifier(),
                                          QStringLiteral("com.lumera.mediora.folder.Pictures.image:/Trip%1").arg(n % 50),
                                          ImageAttributes::imageIdentifier(),
                                          QStringLiteral("/home/me/Pictures/2024/Trip/IMG_%1.JPG").arg(n, 5, 10, QLatin1Char('0'))}),
                       {}, 1);
        const auto found = p.context->executeFetchRequest(r);
        if (found.size() != 1)
            state.SkipWithError("photo not found");
    }
}
BENCHMARK(FetchPhoto)->Unit(benchmark::kMicrosecond);

void FetchSegment(benchmark::State &state)
{
    Project &p = sharedProject();
    int i = 0;
    for (auto _ : state) {
        const QDateTime t = kStart.addSecs(qint64((i++ * 104729) % kTrackSpan));
        FetchRequest r(TrackSegment::entityName(),
                       Predicate::format(QStringLiteral("%K <= %@"), {TrackSegmentAttributes::beginDate(), t}),
                       {{TrackSegmentAttributes::beginDate(), false}}, 1);
        const auto found = p.context->executeFetchRequest(r);
        if (found.size() != 1)
            state.SkipWithError("segment not found");
    }
}
BENCHMARK(FetchSegment)->Unit(benchmark::kMicrosecond);

void LoadSegmentPoints(benchmark::State &state)
{
    Project &p = sharedProject();
    const auto segments = p.context->executeFetchRequest(FetchRequest(TrackSegment::entityName()));
    int i = 0;
    for (auto _ : state) {
        auto *s = static_cast<TrackSegment *>(segments.at(i++ % segments.size()));
        p.context->refreshObject(s, true); // drop the loaded points again
        benchmark::DoNotOptimize(s->trackPointArray().size());
    }
}
BENCHMARK(LoadSegmentPoints)->Unit(benchmark::kMicrosecond);

void SaveOnePhoto(benchmark::State &state)
{
    Project &p = sharedProject();
    const auto photos = p.context->executeFetchRequest(FetchRequest(Image::entityName(), {}, {}, 100));
    int i = 0;
    for (auto _ : state) {
        auto *img = static_cast<Image *>(photos.at(i % photos.size()));
        img->setLatitude(10.0 + (i++ % 1000) * 0.01);
        Error error;
        if (!p.context->save(&error))
            state.SkipWithError(qPrintable(error.description()));
    }
}
BENCHMARK(SaveOnePhoto)->Unit(benchmark::kMillisecond);

void ArrangePhotos(benchmark::State &state)
{
    Project &p = sharedProject();
    for (auto _ : state) {
        ArrayController photos(Image::entityName());
        photos.setSortDescriptors({{ImageAttributes::timestamp(), true}});
        photos.setManagedObjectContext(p.context.get());
        if (photos.count() != kPhotos)
            state.SkipWithError("photos missing");
    }
}
BENCHMARK(ArrangePhotos)->Unit(benchmark::kMillisecond);

void ResortPhotos(benchmark::State &state)
{
    Project &p = sharedProject();
    ArrayController photos(Image::entityName());
    photos.setSortDescriptors({{ImageAttributes::timestamp(), true}});
    photos.setManagedObjectContext(p.context.get());
    bool byName = false;
    for (auto _ : state) {
        byName = !byName;
        photos.setSortDescriptors({{byName ? ImageAttributes::name() : ImageAttributes::timestamp(), !byName}});
    }
}
BENCHMARK(ResortPhotos)->Unit(benchmark::kMillisecond);

void MovePhoto(benchmark::State &state)
{
    Project &p = sharedProject();
    ArrayController photos(Image::entityName());
    photos.setSortDescriptors({{ImageAttributes::timestamp(), true}});
    photos.setManagedObjectContext(p.context.get());
    auto *img = static_cast<Image *>(photos.objectAt(kPhotos / 2));
    int i = 0;
    for (auto _ : state) {
        img->setTimestamp(kStart.addSecs(qint64((i++ * 7919) % kPhotos) * 20 + 1));
        QCoreApplication::processEvents();
    }
    if (photos.count() != kPhotos)
        state.SkipWithError("photos missing");
}
BENCHMARK(MovePhoto)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    projectPath = zmbench::cachePath(QStringLiteral("zm_bench_store_v2.zmproj"));
    if (!zmbench::makeLargeProjectFileOnce(argc, argv, projectPath, 20, true))
        return 1;
    return zmbench::runBenchmarksWithCoreApplication(argc, argv);
}
