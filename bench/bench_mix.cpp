// The mix stages per 512-frame buffer (11.61 ms of audio): the master bus for each preset, the
// metronome, the sampler's anti-aliasing low-pass. "period_fraction" is the share of the buffer
// period one call takes.
#include "IirFilters.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "Platform.h"
#include "TonkTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr unsigned FRAMES = 512;

void periodCounters(benchmark::State& state)
{
    const double seconds = double(FRAMES) / TONK_SAMPLE_RATE;
    state.counters["period_fraction"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A busy mix: bass, mids and hiss, loud enough to work every compressor.
void fillMix(float* buf, unsigned frames, unsigned offset)
{
    uint32_t s = 22222u + offset;
    for (unsigned i = 0; i < frames; ++i)
    {
        s = s * 1664525u + 1013904223u;
        float noise = (static_cast<float>(s >> 8) / 8388608.0f - 1.0f) * 0.05f;
        double t = double(i + offset) / TONK_SAMPLE_RATE;
        float v =
            static_cast<float>(0.4 * std::sin(2 * M_PI * 55 * t) + 0.2 * std::sin(2 * M_PI * 1200 * t)) +
            noise;
        buf[2 * i] = v;
        buf[2 * i + 1] = -v;
    }
}
} // namespace

static void BM_MasterBus(benchmark::State& state)
{
    MasterBus bus;
    bus.setPreset(static_cast<int>(state.range(0)));
    float* mix = tonkAlignedAllocArray<float>(FRAMES * 2);
    float* buf = tonkAlignedAllocArray<float>(FRAMES * 2);
    fillMix(mix, FRAMES, 0);
    for (auto _ : state)
    {
        std::copy(mix, mix + FRAMES * 2, buf);
        bus.process(buf, FRAMES);
        benchmark::DoNotOptimize(buf[0]);
        benchmark::ClobberMemory();
    }
    periodCounters(state);
    tonkAlignedFree(mix);
    tonkAlignedFree(buf);
}
BENCHMARK(BM_MasterBus)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

static void BM_Metronome(benchmark::State& state)
{
    Metronome m;
    m.setMute(false);
    float* buf = tonkAlignedAllocArray<float>(FRAMES * 2);
    std::fill(buf, buf + FRAMES * 2, 0.0f);
    for (auto _ : state)
    {
        m.process(buf, FRAMES);
        benchmark::DoNotOptimize(buf[0]);
        benchmark::ClobberMemory();
    }
    periodCounters(state);
    tonkAlignedFree(buf);
}
BENCHMARK(BM_Metronome);

static void BM_SamplerLowPass(benchmark::State& state)
{
    ChebyshevLowPass lp(4, TONK_SAMPLE_RATE, 20000.0, 1.0);
    float* buf = tonkAlignedAllocArray<float>(FRAMES * 2);
    fillMix(buf, FRAMES, 0);
    for (auto _ : state)
    {
        lp.processInterleaved(buf, FRAMES);
        benchmark::DoNotOptimize(buf[0]);
        benchmark::ClobberMemory();
    }
    periodCounters(state);
    tonkAlignedFree(buf);
}
BENCHMARK(BM_SamplerLowPass);
BENCHMARK_MAIN();
