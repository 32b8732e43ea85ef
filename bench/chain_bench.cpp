// One look of the whole detector chain on this machine, as the watcher does
// every 1.5 s. With no DJ application running this is the steady cost.
#include <benchmark/benchmark.h>

#include <chrono>

#include "nowplaying/native.h"

namespace {

void BM_ChainLookNothingRunning(benchmark::State& state) {
    nowplaying::Native chain;
    for (auto _ : state) {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(3));
        auto track = chain.Current(ctx);
        benchmark::DoNotOptimize(track);
    }
}
BENCHMARK(BM_ChainLookNothingRunning)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
