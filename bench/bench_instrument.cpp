// The instrument's players per 512-frame buffer (11.61 ms of audio): the sampler with ten voices, half
// of them above their zone's root (the upsampling path), and FluidSynth with ten notes: on the bundled
// piano, and as the sampler's reference on Debian's FluidR3 GM piano playing the sampler's own notes
// with the same re-strikes, through the SoundFont instrument.
// "period_fraction" is the share of the buffer period one buffer takes; "x_realtime" its inverse.
#include "Instrument.h"
#include "ResourcePath.h"
#include "Sampler.h"
#include "SamplerScenes.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

// Strikes `notes`, then renders a buffer per iteration; every `restrikeBuffer` buffers the chord is
// released and struck again, with a buffer of the release between when `releaseBuffer` is set.
template <class Player>
void playChord(benchmark::State& state, Player& player, const int (&notes)[10], int restrikeBuffer,
               bool releaseBuffer)
{
    std::vector<float> out(FRAMES * 2);
    scenes::strike(player, notes);
    int buffers = 0;
    for (auto _ : state)
    {
        if (++buffers == restrikeBuffer)
        {
            buffers = 0;
            if (releaseBuffer)
            {
                std::memset(out.data(), 0, out.size() * sizeof(float));
                scenes::restrike(player, notes, out.data(), FRAMES);
            }
            else
                for (int n : notes)
                {
                    player.noteOff(n);
                    player.noteOn(n);
                }
        }
        std::memset(out.data(), 0, out.size() * sizeof(float));
        player.process(out.data(), FRAMES);
        benchmark::DoNotOptimize(out.data());
    }
    counters(state);
}

// The sampler's ten-note scene.
template <class Player>
void playTenNotes(benchmark::State& state, Player& player)
{
    playChord(state, player, scenes::kTenNotes, scenes::kRestrikeBuffer, true);
}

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
    scenes::SamplerPlayer player{sampler};
    playTenNotes(state, player);
    state.counters["voices"] = sampler.numActiveVoices();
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
    const int notes[10] = {48, 52, 55, 60, 64, 67, 72, 76, 79, 84};
    playChord(state, instrument, notes, 400, false);
}
BENCHMARK(BM_FluidSynthTenNotes)->Unit(benchmark::kMicrosecond);

constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// The bundled piano's descriptor (a SoundFont instrument with its own module.dat, program 0) in a
// folder whose module.dat is FluidR3 GM.
void BM_FluidSynthFluidR3TenVoices(benchmark::State& state)
{
    ensureApp();
    QTemporaryDir dir;
    const QString piano =
        QString::fromStdString(std::string(resourcePath()) + "/instruments/30_soundfonts/grand_piano");
    if (!QFile::exists(kFluidR3) || !dir.isValid() ||
        !QFile::copy(piano + "/instrument.quill", dir.filePath("instrument.quill")) ||
        !QFile::link(kFluidR3, dir.filePath("module.dat")))
    {
        state.SkipWithError("FluidR3 GM SoundFont (fluid-soundfont-gm) or the piano instrument missing");
        return;
    }
    Instrument instrument;
    if (!instrument.loadFromDirectory(dir.path().toStdString()))
    {
        state.SkipWithError("SoundFont instrument did not load");
        return;
    }
    instrument.waitForSoundFontLoad();
    if (!instrument.isReady() || instrument.soundFontId() <= 0)
    {
        state.SkipWithError("FluidR3 GM did not load");
        return;
    }
    playTenNotes(state, instrument);
}
BENCHMARK(BM_FluidSynthFluidR3TenVoices)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
