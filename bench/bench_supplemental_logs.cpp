// Applying weather and dive log readings to photos: the cost per photo with a log of 1,000
// readings and with one of 100,000 (the prepared log is searched, so the cost should barely grow;
// goal: within 1.2x). Every value key is carried sparsely, as dive computers write temperatures.
//
//   bench_supplemental_logs --benchmark_counters_tabular=true

#include "tracks/ZMSupplementalLogMatcher.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QVariantMap>

namespace {

QVariantList makeLog(int readings)
{
    const QDateTime start(QDate(2024, 7, 1), QTime(8, 0), Qt::UTC);
    QVariantList points;
    points.reserve(readings);
    for (int i = 0; i < readings; ++i) {
        QVariantMap reading{{QStringLiteral("timestamp"), start.addSecs(i * 2)},
                            {QStringLiteral("waterDepth"), 5.0 + (i % 300) * 0.1}};
        if (i % 7 == 0)
            reading.insert(QStringLiteral("ambientTemperature"), 24.0 - (i % 50) * 0.02);
        if (i % 3 == 0)
            reading.insert(QStringLiteral("heading"), double(i % 360));
        points.append(reading);
    }
    return {QVariantMap{{QStringLiteral("name"), QStringLiteral("dive")}, {QStringLiteral("points"), points}}};
}

void BM_ValuesPerPhoto(benchmark::State &state)
{
    const int readings = int(state.range(0));
    const ZMSupplementalLogMatcher matcher(makeLog(readings));
    const QSet<QString> keys{QStringLiteral("waterDepth"), QStringLiteral("ambientTemperature"), QStringLiteral("heading"),
                             QStringLiteral("latitude")};
    const QDateTime start(QDate(2024, 7, 1), QTime(8, 0), Qt::UTC);
    const qint64 span = qint64(readings) * 2;
    qint64 photo = 0;
    for (auto _ : state) {
        // Photos spread over the whole log, between readings.
        const QDateTime time = start.addMSecs((photo * 7919 % span) * 1000 + 700);
        benchmark::DoNotOptimize(matcher.valuesForTime(time, keys));
        ++photo;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PrepareLog(benchmark::State &state)
{
    const QVariantList logs = makeLog(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZMSupplementalLogMatcher(logs).logCount());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_ValuesPerPhoto)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PrepareLog)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
