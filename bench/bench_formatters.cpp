// Formatters run for every visible cell of the photo and track tables and for every number an
// importer reads: writing and reading coordinates and measured values, through the per-thread
// factory as the tables use it.
#include "util/ZMAltitudeFormatter.h"
#include "util/ZMCoordinatesFormatter.h"
#include "util/ZMFormatterFactory.h"
#include "util/ZMSecondsFormatter.h"
#include "util/ZMSpeedFormatter.h"

#include <benchmark/benchmark.h>

namespace {

// Small benchmarks time single formatting and parsing calls, and pass the results to DoNotOptimize
// so that the compiler cannot drop the work. Those that write latitudes, speeds, altitudes and
// plain numbers change the value on each pass, while the readers parse one fixed text made before
// the loop. Some formatters come from the shared functions and others are built locally before
// timing starts.
void BM_WriteLatitude(benchmark::State &state)
{
    ZMCoordinatesFormatter *formatter = zm_latitudeFormatter(state.range(0));
    double latitude = 48.13715;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter->stringForObjectValue(latitude));
        // Keeps the value a valid latitude: after the first one above 89, at most about 89.0123,
        // it starts again at -89.5.
        latitude = latitude > 89 ? -89.5 : latitude + 0.0123;
    }
}
// Each Arg arrives as state.range(0), so the benchmark runs once per formatter variant.
BENCHMARK(BM_WriteLatitude)->Arg(0)->Arg(1)->Arg(2);

void BM_ReadLatitude(benchmark::State &state)
{
    ZMCoordinatesFormatter *formatter = zm_latitudeFormatter(state.range(0));
    // Written by the same formatter that reads it, so the text fits the variant under test; the
    // negative value covers the southern side.
    const QString text = formatter->stringForObjectValue(-48.13715);
    for (auto _ : state) {
        QVariant value;
        benchmark::DoNotOptimize(formatter->getObjectValue(&value, text, nullptr));
    }
}
BENCHMARK(BM_ReadLatitude)->Arg(0)->Arg(1)->Arg(2);

void BM_WriteSpeedAndAltitude(benchmark::State &state)
{
    double value = 12.3456;
    for (auto _ : state) {
        // The formatters are fetched inside the loop, so the cost of the lookup is part of the
        // result.
        benchmark::DoNotOptimize(zm_speedFormatter(1)->stringForObjectValue(value));
        benchmark::DoNotOptimize(zm_altitudeFormatter(0)->stringForObjectValue(value * 100));
        value += 0.01;
    }
}
BENCHMARK(BM_WriteSpeedAndAltitude);

void BM_ReadAltitude(benchmark::State &state)
{
    const ZMAltitudeFormatter formatter(1);
    const QString text = QStringLiteral("1,234.56 ft");
    for (auto _ : state) {
        QVariant value;
        benchmark::DoNotOptimize(formatter.getObjectValue(&value, text, nullptr));
    }
}
BENCHMARK(BM_ReadAltitude);

void BM_PosixDouble(benchmark::State &state)
{
    double value = 11.5753812;
    for (auto _ : state) {
        benchmark::DoNotOptimize(usDoubleNumberFormatter()->stringFromNumber(value));
        // Moves the seventh decimal, from 11.5753812 to 11.5753813, so the digits keep changing.
        value += 1e-7;
    }
}
BENCHMARK(BM_PosixDouble);

// Times a round trip, writing and then reading back 7322.4 s, which is 2 h 2 min 2.4 s.
void BM_Durations(benchmark::State &state)
{
    const ZMSecondsFormatter formatter;
    for (auto _ : state) {
        const QString text = formatter.stringForObjectValue(7322.4);
        QVariant value;
        benchmark::DoNotOptimize(formatter.getObjectValue(&value, text, nullptr));
    }
}
BENCHMARK(BM_Durations);

} // namespace

BENCHMARK_MAIN();
