// Track matching speed: 100,000 photos against one million track points (10 logs of 10 segments
// of 10,000 points each) through the project store, with every matching limit active.
// Gaps between segments alternate between short (joined), long (segment edges) and between logs
// a short gap (logs joined), so that every path of the matcher is taken.
//
// Reported: photos matched per second (items_per_second), the matches found, and the wall time of
// the whole run of 100,000 photos (one matching run: logs, segments and limits read once); on
// standard error a digest of every value matched (key, type and exact bits), so that a faster
// matcher can be shown to give the same results (taken after the timed part, which holds only the
// matcher's calls). MatchPhotos runs with the points decoded (a warm
// match); MatchPhotosCold times what the user waits for from the project file to the first
// results: the project opened as the program opens it (every row read and every stored point
// decoded) and the first match over it (open_seconds: of that, the open); goal 0.5 s.

#include "BenchSupport.h"

#include "geotag/ZMImageGeocodingSheetViewController.h"
#include "geotag/ZMTrackMatchRun.h"
#include "model/Configuration.h"
#include "model/TrackLog.h"
#include "model/TrackSegment.h"
#include "model/ZMDocument.h"
#include "model/ZMModel.h"
#include "model/ZMPersistentStoreCoordinator.h"
#include "model/ZMTrackPointsLoader.h"
#include "platform/store/ManagedObjectContext.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kLogs = 10;
constexpr int kSegmentsPerLog = 10;
constexpr int kPointsPerSegment = 10000;
constexpr int kPhotos = 100000;
const QDateTime kStart(QDate(2024, 6, 1), QTime(0, 0), QTimeZone::utc());

struct Project
{
    QTemporaryDir dir;
    std::unique_ptr<ZMPersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
    QList<QDateTime> photoTimes;

    // Opens the project file (again), as a user opens it: nothing of it read yet.
    bool openStore()
    {
        context.reset();
        coordinator = std::make_unique<ZMPersistentStoreCoordinator>(ZMModel::zemlografModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStoreCoordinator::SQLiteStoreType, {},
                                             dir.filePath(QStringLiteral("Bench.zmproj")), {}, &error)) {
            qWarning() << error.description();
            return false;
        }
        context = std::make_unique<ManagedObjectContext>();
        context->setPersistentStoreCoordinator(coordinator.get());
        context->setUndoManager(nullptr);
        return true;
    }

    // Makes and saves the project; it stays open.
    bool open()
    {
        if (!openStore())
            return false;
        Configuration *configuration = Configuration::configurationInContext(context.get());
        if (!configuration)
            return false;
        configuration->setExtensionLimitSecondsValue(300);
        configuration->setMergingLimitSecondsValue(1800);
        configuration->setMatchingLimitSecondsValue(600);
        configuration->setMagneticLimitSecondsValue(1200);
        configuration->setMagneticLimitRatioValue(0.1);

        const QDateTime time = zmbench::addBenchTrackLogs(context.get(), kStart, kLogs, kSegmentsPerLog, kPointsPerSegment);
        if (!time.isValid())
            return false;
        std::mt19937 random(20240601u);
        std::uniform_int_distribution<qint64> offset(-600, kStart.secsTo(time) + 600);
        for (int i = 0; i < kPhotos; ++i)
            photoTimes.append(kStart.addMSecs(offset(random) * 1000 + (i % 1000)));
        Error error;
        if (!context->save(&error)) {
            qWarning() << error.description();
            return false;
        }
        return true;
    }
};

Project *project() { return zmbench::openedOnce<Project>(); }

// FNV-1a over the bytes of a result: which keys, their value types and exact bits.
struct Digest
{
    quint64 hash = 14695981039346656037ull;

    void add(const void *data, size_t size)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    void add(const std::optional<QVariantMap> &values)
    {
        const bool matched = values.has_value();
        add(&matched, sizeof matched);
        if (!values)
            return;
        for (auto it = values->cbegin(); it != values->cend(); ++it) {
            const QByteArray key = it.key().toUtf8();
            add(key.constData(), size_t(key.size()));
            const int type = it.value().typeId();
            add(&type, sizeof type);
            const double number = it.value().toDouble();
            add(&number, sizeof number);
        }
    }
};

// One run of the matcher for every photo, counted and digested afresh; false (the benchmark told
// why) when a match fails. The digest is taken with the timing paused: the results are kept as the
// geocoding worker gets them, digested, then let go (freeing them is part of the matcher's cost).
bool matchAll(benchmark::State &state, ManagedObjectContext *context, const QList<QDateTime> &photoTimes,
              qint64 *matched, Digest *digest)
{
    static const QStringList keys{"latitude", "longitude", "altitude", "speed", "heading"};
    *matched = 0;
    *digest = Digest();
    std::vector<std::optional<QVariantMap>> results;
    results.reserve(size_t(photoTimes.size()));
    {
        ZMTrackMatchRun run(context);
        for (const QDateTime &t : photoTimes) {
            Error error;
            results.push_back(run.locationValues(keys, t, &error));
            if (error) {
                state.SkipWithError(qPrintable(error.description()));
                return false;
            }
        }
    }
    state.PauseTiming();
    for (const std::optional<QVariantMap> &values : results) {
        *matched += values ? 1 : 0;
        digest->add(values);
    }
    state.ResumeTiming();
    results = {};
    return true;
}

// The benchmark project, or nothing with the benchmark skipped.
Project *projectOrSkip(benchmark::State &state)
{
    Project *p = project();
    if (!p)
        state.SkipWithError("could not build the project");
    return p;
}

// Opens the project's file afresh outside the timed part; false with the benchmark skipped.
bool reopenUntimed(benchmark::State &state, Project *p)
{
    state.PauseTiming();
    const bool opened = p->openStore();
    state.ResumeTiming();
    if (!opened)
        state.SkipWithError("could not open the project again");
    return opened;
}

void MatchPhotos(benchmark::State &state)
{
    Project *p = projectOrSkip(state);
    if (!p)
        return;
    qint64 matched = 0;
    Digest digest;
    for (auto _ : state) {
        // One run of the matcher for all the photos, as the geocoding worker does.
        if (!matchAll(state, p->context.get(), p->photoTimes, &matched, &digest))
            return;
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
    state.counters["matched"] = double(matched);
    std::fprintf(stderr, "results digest: %016llx\n", static_cast<unsigned long long>(digest.hash));
}
BENCHMARK(MatchPhotos)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The first match after an open: the project file opened as the program opens it (its rows read
// and every segment's stored points decoded) and then matched, both timed.
void MatchPhotosCold(benchmark::State &state)
{
    Project *p = projectOrSkip(state);
    if (!p)
        return;
    const QString path = p->dir.filePath(QStringLiteral("Bench.zmproj"));
    qint64 matched = 0;
    Digest digest;
    double openSeconds = 0;
    for (auto _ : state) {
        auto document = std::make_unique<ZMDocument>();
        QElapsedTimer clock;
        clock.start();
        Error error;
        if (!document->readFromURL(path, ZMDocument::TypeIdentifier, &error)) {
            state.SkipWithError(qPrintable(error.description()));
            return;
        }
        openSeconds = double(clock.nsecsElapsed()) / 1e9;
        if (!matchAll(state, document->managedObjectContext(), p->photoTimes, &matched, &digest))
            return;
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.counters["open_seconds"] = openSeconds;
    state.SetItemsProcessed(state.iterations() * kPhotos);
    state.counters["matched"] = double(matched);
    state.counters["points"] = double(kLogs * kSegmentsPerLog * kPointsPerSegment);
    std::fprintf(stderr, "results digest (cold): %016llx\n", static_cast<unsigned long long>(digest.hash));
}
BENCHMARK(MatchPhotosCold)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// What bounds the first match after an open besides the matching itself: reading every
// segment's stored points from the file on the main thread (the wall time of this benchmark),
// decoding them all on one thread (decode_seconds), and both on the threads of the loader the
// run uses, each reading through a connection of its own (loader_seconds, wall time).
void ReadStoredPoints(benchmark::State &state)
{
    Project *p = projectOrSkip(state);
    if (!p)
        return;
    double decodeSeconds = 0;
    double loaderSeconds = 0;
    qint64 points = 0;
    for (auto _ : state) {
        if (!reopenUntimed(state, p))
            return;
        Error error;
        QList<QByteArray> stored;
        for (TrackSegment *segment : p->context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName()), &error))
            stored.append(segment->trackPointArray());
        state.PauseTiming();
        if (error || stored.size() != kLogs * kSegmentsPerLog) {
            state.SkipWithError("could not read the segments");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        points = 0;
        for (const QByteArray &bytes : std::as_const(stored))
            if (const std::optional<ZMTrackPoints> decoded = ZMTrackPoints::fromStoredData(bytes))
                points += decoded->size();
        decodeSeconds = double(clock.nsecsElapsed()) / 1e9;
        // The path the first match takes: every segment read from the file and decoded on the
        // loader's threads, each through a connection of its own.
        QList<TrackSegment *> segments = p->context->fetch<TrackSegment>(FetchRequest(TrackSegment::entityName()), &error);
        for (TrackSegment *segment : std::as_const(segments))
            segment->setPointsCache(std::nullopt);
        clock.restart();
        ZMTrackPointsLoader loader(ZMTrackPointsLoader::storeReadingPoints(segments.value(0)),
                                   int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8)));
        loader.enqueue(segments);
        qint64 loaded = 0;
        for (TrackSegment *segment : std::as_const(segments))
            if (const std::optional<ZMTrackPoints> decoded = loader.take(segment, true))
                loaded += decoded->size();
        loaderSeconds = double(clock.nsecsElapsed()) / 1e9;
        if (loaded != points) {
            state.SkipWithError("the loader read other points");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["decode_seconds"] = decodeSeconds;
    state.counters["loader_seconds"] = loaderSeconds;
    state.counters["points"] = double(points);
}
BENCHMARK(ReadStoredPoints)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return zmbench::runBenchmarksWithCoreApplication(argc, argv);
}
