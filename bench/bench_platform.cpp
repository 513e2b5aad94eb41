/*
 * Times one call of timeGetTime per iteration, with its result kept alive.
 */
#include "Platform.h"

#include <benchmark/benchmark.h>

static void BM_TimeGetTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(timeGetTime());
}
BENCHMARK(BM_TimeGetTime);

BENCHMARK_MAIN();
