// Benchmarks of the platform stand-ins on the paths the application leans on: property lists of
// track points (stored in binary form per track), keyed archives of settings, settings reads from
// many threads, and the overhead of small operations on a queue.
#include "platform/KeyedArchive.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// A track log as stored: one dictionary per point.
QVariantList trackPoints(int count)
{
    QVariantList points;
    points.reserve(count);
    // A fixed start in UTC gives the same points on every run and machine.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1560000000, QTimeZone::utc());
    // Point 250 lies at latitude 47.0025 and altitude 450, 250 seconds after the start; altitude
    // climbs from 400 to 499 and starts over.
    for (int i = 0; i < count; ++i)
        points.append(QVariantMap{{QStringLiteral("latitude"), 47.0 + i * 1e-5},
                                  {QStringLiteral("longitude"), 8.0 + i * 1e-5},
                                  {QStringLiteral("altitude"), 400.0 + (i % 100)},
                                  {QStringLiteral("timestamp"), start.addSecs(i)}});
    return points;
}

void BM_PropertyListWriteBinary(benchmark::State &state)
{
    const QVariantList points = trackPoints(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::write(points, PropertyListFormat::Binary));
    // Counts points and not lists, so the rates for 1,000 and 50,000 points can be compared
    // directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyListWriteBinary)->Arg(1000)->Arg(50000);

void BM_PropertyListReadBinary(benchmark::State &state)
{
    // Encoded once before the loop, so only reading is timed.
    const QByteArray bytes = PropertyList::write(trackPoints(int(state.range(0))), PropertyListFormat::Binary);
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::read(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyListReadBinary)->Arg(1000)->Arg(50000);

// Each iteration archives and unarchives the whole list of eight descriptors, so the time is the
// sum of both directions.
void BM_KeyedArchiveRoundTrip(benchmark::State &state)
{
    QVariantList descriptors;
    for (int i = 0; i < 8; ++i)
        descriptors.append(QVariant::fromValue(SortDescriptor{QStringLiteral("key%1").arg(i), i % 2 == 0}));
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchive(KeyedArchive::archive(descriptors)));
}
BENCHMARK(BM_KeyedArchiveRoundTrip);

void BM_UserDefaultsConcurrentReads(benchmark::State &state)
{
    // Every benchmark thread runs this function, but C++ initializes a local static once while the
    // other threads wait. The folder comes first because the settings file is placed in it.
    static QTemporaryDir dir;
    static UserDefaults *defaults = [] {
        auto *d = new UserDefaults(dir.filePath(QStringLiteral("bench.plist")));
        // gfMaximumGap has a registered 300 and a set 120, rgServiceName only a registered value,
        // so the loop reads one key of each kind.
        d->registerDefaults({{QStringLiteral("gfMaximumGap"), 300}, {QStringLiteral("rgServiceName"), QStringLiteral("GeoNames")}});
        d->setValue(QStringLiteral("gfMaximumGap"), 120);
        return d;
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults->integerForKey(QStringLiteral("gfMaximumGap")));
        benchmark::DoNotOptimize(defaults->stringForKey(QStringLiteral("rgServiceName")));
    }
}
BENCHMARK(BM_UserDefaultsConcurrentReads)->Threads(1)->Threads(4);

void BM_OperationQueueSmallOperations(benchmark::State &state)
{
    OperationQueue queue;
    // Atomic because operations may run on several threads at once.
    std::atomic<int> done = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            queue.addOperationWithBlock([&done] { ++done; });
        // Makes the time cover running the operations as well as adding them, and ensures that
        // none still refers to done when the function returns.
        queue.waitUntilAllOperationsAreFinished();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_OperationQueueSmallOperations);

} // namespace

BENCHMARK_MAIN();
