// Linear resampler throughput in output frames per second at a few steps ("frames_per_second"), and
// the share of a 512-frame buffer period (11.61 ms) that resampling 512 frames takes.
#include "LinearResampler.h"
#include "Loop.h"
#include "LoopRecorder.h"
#include "Platform.h"
#include "TonkTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int FRAMES = 512;

void addCounters(benchmark::State& state)
{
    state.counters["frames_per_second"] =
        benchmark::Counter(FRAMES, benchmark::Counter::kIsIterationInvariantRate);
    const double seconds = double(FRAMES) / TONK_SAMPLE_RATE;
    state.counters["period_fraction"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_LinearResampler(benchmark::State& state)
{
    const double step = state.range(0) / 100.0;
    // Enough source for many blocks; the read position wraps back to the start.
    const int sourceFrames = 1 << 16;
    std::vector<float> source(2 * sourceFrames);
    for (int i = 0; i < sourceFrames; ++i)
        source[2 * i] = source[2 * i + 1] = static_cast<float>(std::sin(i * 0.01));
    std::vector<float> out(2 * FRAMES);
    LinearResampler resampler;
    int64_t position = 0;
    for (auto _ : state)
    {
        if (position + 2 * int64_t(FRAMES * step + 8) >= int64_t(source.size()))
            position = 0;
        for (int i = 0; i < FRAMES; ++i)
            position +=
                resampler.resampleFrame(&out[2 * i], &out[2 * i + 1], 0, step, source.data() + position,
                                        static_cast<int>(source.size() - position));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    addCounters(state);
}
BENCHMARK(BM_LinearResampler)->Arg(50)->Arg(150)->Arg(200)->ArgName("step_x100");

// A loop re-timed through the super resampler, in the 128-frame blocks the drum-loop tempo change uses.
static void BM_LoopRenderResampled(benchmark::State& state)
{
    const double rate = state.range(0) / 100.0;
    Loop loop;
    std::vector<float> audio(2 * 44100 * 4);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(std::sin(i * 0.003));
    loop.setAudio(audio.data(), 44100 * 4, 0);
    loop.setRate(rate);
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state)
    {
        for (int b = 0; b < FRAMES / 128; ++b)
            loop.renderResampled(out.data() + 2 * 128 * b, 128);
        benchmark::DoNotOptimize(out.data());
    }
    loop.releasePosition();
    addCounters(state);
}
BENCHMARK(BM_LoopRenderResampled)->Arg(75)->Arg(150)->ArgName("rate_x100");

// One loop playing a 512-frame buffer in repeat mode (an idea mixes several of these).
static void BM_LoopProcess(benchmark::State& state)
{
    Loop loop;
    std::vector<float> audio(2 * 44100 * 2, 0.25f);
    loop.setAudio(audio.data(), 44100 * 2, 0);
    float* out = tonkAlignedAllocArray<float>(2 * FRAMES);
    for (auto _ : state)
    {
        loop.process(out, FRAMES);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    tonkAlignedFree(out);
    addCounters(state);
}
BENCHMARK(BM_LoopProcess);

// The loop recorder alone: record (overdub) and play one 512-frame buffer.
static void BM_LoopRecorderRecordAndPlay(benchmark::State& state)
{
    LoopRecorder recorder;
    recorder.setRecording(state.range(0) != 0);
    float* in = tonkAlignedAllocArray<float>(2 * FRAMES);
    float* out = tonkAlignedAllocArray<float>(2 * FRAMES);
    int64_t position = 0;
    for (auto _ : state)
    {
        position += FRAMES;
        for (int i = 0; i < 2 * FRAMES; ++i)
            in[i] = 0.25f;
        recorder.setPlayPosition(position);
        recorder.record(in, FRAMES);
        recorder.process(out, FRAMES);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    tonkAlignedFree(in);
    tonkAlignedFree(out);
    addCounters(state);
}
BENCHMARK(BM_LoopRecorderRecordAndPlay)->Arg(0)->Arg(1)->ArgName("recording");

BENCHMARK_MAIN();
