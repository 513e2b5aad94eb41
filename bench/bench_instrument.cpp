// The instrument's players per 512-frame buffer (11.61 ms of audio): the sampler with ten voices, half
// of them above their zone's root (the upsampling path), and FluidSynth with ten notes.
// "period_fraction" is the share of the buffer period one buffer takes; "x_realtime" its inverse.
#include "Instrument.h"
#include "ResourcePath.h"
#include "Sampler.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned FRAMES = 512;
constexpr double SECONDS = FRAMES / 44100.0;

void ensureApp()
{
    static int argc = 1;
    static char name[] = "bench_instrument";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

void counters(benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter(SECONDS, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["period_fraction"] = benchmark::Counter(
        SECONDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The default instrument's zones have their roots at 36, 48, 60, 72 and 84 and reach 6 keys down and
// 5 up: five notes below or at a root, five above.
const int kNotes[10] = {34, 46, 58, 70, 82, 38, 50, 62, 75, 87};

void BM_SamplerTenVoices(benchmark::State& state)
{
    ensureApp();
    Sampler sampler;
    if (!sampler.loadSamplePack(std::string(resourcePath()) +
                                "/instruments/00_essentials/classic/samplepack"))
    {
        state.SkipWithError("default instrument missing");
        return;
    }
    std::vector<float> out(FRAMES * 2);
    for (int n : kNotes)
        sampler.noteOn(n);
    int buffers = 0;
    for (auto _ : state)
    {
        // The samples are 2.5 s long: strike the chord again before the voices run out.
        if (++buffers == 180)
        {
            buffers = 0;
            for (int n : kNotes)
                sampler.noteOff(n);
            sampler.process(out.data(), FRAMES, 1.0f);
            for (int n : kNotes)
                sampler.noteOn(n);
        }
        std::memset(out.data(), 0, out.size() * sizeof(float));
        sampler.process(out.data(), FRAMES, 1.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voices"] = sampler.numActiveVoices();
    counters(state);
}
BENCHMARK(BM_SamplerTenVoices)->Unit(benchmark::kMicrosecond);

void BM_FluidSynthTenNotes(benchmark::State& state)
{
    ensureApp();
    Instrument instrument;
    if (!instrument.loadFromDirectory(std::string(resourcePath()) + "/instruments/30_soundfonts/grand_piano"))
    {
        state.SkipWithError("SoundFont instrument missing");
        return;
    }
    instrument.waitForSoundFontLoad();
    if (!instrument.isReady() || instrument.soundFontId() <= 0)
    {
        state.SkipWithError("SoundFont did not load");
        return;
    }
    std::vector<float> out(FRAMES * 2);
    const int notes[10] = {48, 52, 55, 60, 64, 67, 72, 76, 79, 84};
    for (int n : notes)
        instrument.noteOn(n);
    int buffers = 0;
    for (auto _ : state)
    {
        if (++buffers == 400)
        {
            buffers = 0;
            for (int n : notes)
            {
                instrument.noteOff(n);
                instrument.noteOn(n);
            }
        }
        std::memset(out.data(), 0, out.size() * sizeof(float));
        instrument.process(out.data(), FRAMES);
        benchmark::DoNotOptimize(out.data());
    }
    counters(state);
}
BENCHMARK(BM_FluidSynthTenNotes)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
