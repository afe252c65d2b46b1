// Cost of a disabled debug line and of a disabled trace section: one mask
// load and a bit test, nothing formatted.
#define LOG_TAG "KX2Bench"

#include <benchmark/benchmark.h>

#include "runtime/KX2Log.h"
#include "runtime/KX2Trace.h"

static void BM_DisabledDebugLine(benchmark::State& state) {
    kx2::gC2LogLevel.store(0);
    int i = 0;
    for (auto _ : state) {
        KX2_LOGD("frame %d of %s", i++, "stream");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledDebugLine);

static void BM_DisabledTraceSection(benchmark::State& state) {
    kx2::gC2TraceLevel.store(0);
    for (auto _ : state) {
        kx2::trace::Section s(kx2::trace::kComponent, "handleQ");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledTraceSection);

BENCHMARK_MAIN();
