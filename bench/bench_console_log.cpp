// The console log under load: 100,000 messages from 8 threads into a 1 MiB ring. Each message is
// formatted outside the lock and appended under one short lock; the ring never grows past its
// capacity ("ring_bytes" counter, checked at the end of each run).
#include "platform/ConsoleLog.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

constexpr int TotalMessages = 100000;

void BM_ConsoleLogEightThreads(benchmark::State &state)
{
    static ConsoleLog *log = nullptr;
    if (state.thread_index() == 0)
        log = new ConsoleLog(ConsoleLog::DefaultCapacity);
    const int perThread = TotalMessages / state.threads();
    for (auto _ : state) {
        for (int i = 0; i < perThread; ++i)
            log->append(QtWarningMsg, QStringLiteral("Lookup of photo %1 on thread %2 finished after %3 ms")
                                          .arg(i)
                                          .arg(state.thread_index())
                                          .arg(i % 997));
    }
    state.SetItemsProcessed(state.iterations() * perThread);
    if (state.thread_index() == 0) {
        const qsizetype bytes = log->size();
        state.counters["ring_bytes"] = double(bytes);
        if (bytes > ConsoleLog::DefaultCapacity)
            state.SkipWithError("the ring grew past its capacity");
        delete log;
        log = nullptr;
    }
}

} // namespace

BENCHMARK(BM_ConsoleLogEightThreads)->Threads(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
