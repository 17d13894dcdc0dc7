// Offline reverse geocoding on the shipped GeoNames city database: 10,000 positions on land (city
// positions from the database, moved up to about 5 km in a random direction) looked up through
// VKRGGeoNamesCitiesService, on one thread and on eight threads. Reports the median and the 99th
// percentile of the time per lookup (microseconds) besides the usual figures.

#include "BenchSupport.h"

#include "reversegeocode/VKRGGeoNamesCitiesService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr int LookupCount = 10000;

const std::vector<VKCoordinate2D> &landCoordinates()
{
    static const std::vector<VKCoordinate2D> coordinates = zmbench::positionsNearTowns(LookupCount, 90.0);
    return coordinates;
}

VKRGGeoNamesCitiesService &service()
{
    static VKRGGeoNamesCitiesService instance(VKRGGeoNamesCitiesService::shippedCitiesDatabasePath());
    return instance;
}

double percentile(std::vector<double> &values, double fraction)
{
    if (values.empty())
        return 0;
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

void BM_OfflineCitiesLookup(benchmark::State &state)
{
    const std::vector<VKCoordinate2D> &coordinates = landCoordinates();
    if (coordinates.empty()) {
        state.SkipWithError("the shipped city database was not found");
        return;
    }
    const QString language = QStringLiteral("en");
    // Each thread takes its share of the 10,000 positions.
    const size_t threads = size_t(state.threads());
    const size_t begin = coordinates.size() * size_t(state.thread_index()) / threads;
    const size_t end = coordinates.size() * (size_t(state.thread_index()) + 1) / threads;
    std::vector<double> micros;
    micros.reserve((end - begin) * 4);
    size_t found = 0;
    for (auto _ : state) {
        for (size_t i = begin; i < end; ++i) {
            const auto start = std::chrono::steady_clock::now();
            VKError error;
            auto placemark = service().placemarkForCoordinate(coordinates[i], language, &error);
            const auto stop = std::chrono::steady_clock::now();
            micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
            found += placemark.has_value();
            benchmark::DoNotOptimize(placemark);
        }
    }
    state.SetItemsProcessed(int64_t(micros.size()));
    state.counters["p50_us"] = benchmark::Counter(percentile(micros, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(percentile(micros, 0.99), benchmark::Counter::kAvgThreads);
    state.counters["found_pct"] =
        benchmark::Counter(100.0 * double(found) / double(std::max<size_t>(1, micros.size())),
                           benchmark::Counter::kAvgThreads);
}

BENCHMARK(BM_OfflineCitiesLookup)->Threads(1)->Threads(8)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
