// The mix stages per 512-frame buffer (11.61 ms of audio): the master bus for each preset, the
// metronome, the sampler's anti-aliasing low-pass, an idea's loops beside a plain mixing loop over the
// same audio, and the whole engine with everything running.
// "period_fraction" is the share of the buffer period one call takes; "per_loop" the time one loop's
// mixing takes per buffer.
#include "BenchEngine.h"
#include "FreestyleRecorder.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "IirFilters.h"
#include "Instrument.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "MixScenes.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "TonkTypes.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned FRAMES = 512;

void periodCounters(benchmark::State& state)
{
    const double seconds = double(FRAMES) / TONK_SAMPLE_RATE;
    state.counters["period_fraction"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void perLoopCounters(benchmark::State& state, int numLoops)
{
    periodCounters(state);
    state.counters["per_loop"] = benchmark::Counter(numLoops, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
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
// An idea of the mix scenes (8 or 128 loops) playing, as the idea collection plays it: each buffer the
// loops take the transport's position, then add themselves to the output.
static void BM_IdeaMix(benchmark::State& state)
{
    const int numLoops = static_cast<int>(state.range(0));
    LoopPool pool;
    Idea idea(&pool);
    scenes::addSceneLoops(pool, idea, numLoops);
    float* out = tonkAlignedAllocArray<float>(FRAMES * TONK_FRAMESIZE);
    int64_t position = 0;
    for (auto _ : state)
    {
        std::fill(out, out + FRAMES * TONK_FRAMESIZE, 0.0f);
        idea.setPosition(position);
        idea.process(out, FRAMES);
        position += FRAMES * TONK_FRAMESIZE;
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    perLoopCounters(state, numLoops);
    tonkAlignedFree(out);
}
BENCHMARK(BM_IdeaMix)->Arg(scenes::kBusyLoops)->Arg(scenes::kManyLoops);

// The plain mixing loop of the reference, out[k] += gain * in[k] over a straight run. Built as the
// build builds it, and once with the optimiser's vectoriser (-O3) for a second reference.
void plainRun(float* out, const float* in, int64_t count, float gain)
{
    for (int64_t k = 0; k < count; ++k)
        out[k] += gain * in[k];
}

__attribute__((optimize("O3"))) void plainRunVectorised(float* out, const float* in, int64_t count,
                                                        float gain)
{
    for (int64_t k = 0; k < count; ++k)
        out[k] += gain * in[k];
}

// The reference for BM_IdeaMix: the same loops' audio added with a gain by a plain loop, reading each
// loop from its position and wrapping at its end. Argument 2: 1 for the vectorised build of the loop.
static void BM_PlainMix(benchmark::State& state)
{
    const int numLoops = static_cast<int>(state.range(0));
    auto run = state.range(1) ? plainRunVectorised : plainRun;
    LoopPool pool;
    Idea idea(&pool);
    std::vector<std::shared_ptr<Loop>> loops = scenes::addSceneLoops(pool, idea, numLoops);
    std::vector<std::vector<float>> audio;
    for (const auto& loop : loops)
        audio.emplace_back(loop->m_pLoopBuffer,
                           loop->m_pLoopBuffer + loop->m_iLoopLengthFrames * TONK_FRAMESIZE);
    float* out = tonkAlignedAllocArray<float>(FRAMES * TONK_FRAMESIZE);
    int64_t position = 0;
    float gain = 1.0f;
    benchmark::DoNotOptimize(gain);
    for (auto _ : state)
    {
        std::fill(out, out + FRAMES * TONK_FRAMESIZE, 0.0f);
        for (const std::vector<float>& in : audio)
        {
            const int64_t length = static_cast<int64_t>(in.size());
            int64_t pos = position % length;
            // In straight runs, split where the loop wraps.
            for (int64_t i = 0; i < FRAMES * TONK_FRAMESIZE;)
            {
                const int64_t count = std::min<int64_t>(FRAMES * TONK_FRAMESIZE - i, length - pos);
                run(out + i, in.data() + pos, count, gain);
                i += count;
                pos = (pos + count) % length;
            }
        }
        position += FRAMES * TONK_FRAMESIZE;
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    perLoopCounters(state, numLoops);
    tonkAlignedFree(out);
}
BENCHMARK(BM_PlainMix)->ArgsProduct({{scenes::kBusyLoops, scenes::kManyLoops}, {0, 1}});

namespace
{
TonkEngine* busyEngine()
{
    static TonkEngine* e = nullptr;
    if (e)
        return e;
    e = benchEngine();

    // An idea of eight loops of different lengths (2 to 16 beats at 120 bpm).
    Idea* idea = new Idea(e->getLoopPool());
    for (int l = 0; l < 8; ++l)
    {
        const int64_t frames = 11025 * 2 * (1 + l % 8);
        std::vector<float> audio(frames * 2);
        for (int64_t i = 0; i < frames; ++i)
            audio[2 * i] = audio[2 * i + 1] = 0.05f * static_cast<float>(std::sin(0.01 * (l + 1) * i));
        std::shared_ptr<Loop> loop = e->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), frames, 0);
        loop->setPlaying(true);
        idea->addLoop(loop);
    }
    e->getIdeaCollection()->addIdea(idea);
    e->getIdeaCollection()->setActiveIdea(idea->m_iId);
    return e;
}

// Playing, clicking, the loop recorder recording and the freestyle recorder taking.
TonkEngine* startBusyScene()
{
    TonkEngine* e = busyEngine();
    Transport* t = Transport::instance();
    t->setSyncRecord(0);
    t->setPlaying(true, false);
    e->getMetronome()->setMute(false);
    e->getMasterBus()->setPreset(1);
    e->getFreestyleRecorder()->activate();
    e->getLoopRecorder()->setRecording(true);
    return e;
}

void stopBusyScene(TonkEngine* e)
{
    e->getLoopRecorder()->setRecording(false);
    e->getMetronome()->setMute(true);
}
} // namespace

// Metronome clicking, loop recorder recording, freestyle recorder taking, an idea of eight loops
// playing, the default instrument sounding, master bus preset 1.
static void BM_EngineEverythingRunning(benchmark::State& state)
{
    TonkEngine* e = startBusyScene();
    float* out = tonkAlignedAllocArray<float>(FRAMES * TONK_FRAMESIZE);
    int n = 0;
    for (auto _ : state)
    {
        // A chord every second keeps the instrument and both recorders busy.
        if (n++ % 86 == 0)
            for (int note : {60, 64, 67})
                e->noteOn(note, 100);
        else if (n % 86 == 60)
            for (int note : {60, 64, 67})
                e->noteOff(note);
        e->process(out, FRAMES);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    periodCounters(state);
    stopBusyScene(e);
    tonkAlignedFree(out);
}
BENCHMARK(BM_EngineEverythingRunning);

// The same busy engine with all ten sampler voices sounding, five of them above their zone's root
// (the default instrument's roots are 36, 48, 60, 72 and 84).
static void BM_EngineEverythingRunningTenVoices(benchmark::State& state)
{
    TonkEngine* e = startBusyScene();
    const int notes[10] = {34, 46, 58, 70, 82, 38, 50, 62, 75, 87};
    float* out = tonkAlignedAllocArray<float>(FRAMES * TONK_FRAMESIZE);
    int n = 0;
    for (auto _ : state)
    {
        // Struck again before the 2.5 s samples run out.
        if (n++ % 180 == 0)
        {
            for (int note : notes)
                e->noteOff(note);
            e->process(out, FRAMES);
            for (int note : notes)
                e->noteOn(note, 100);
        }
        e->process(out, FRAMES);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    periodCounters(state);
    state.counters["voices"] =
        e->getInstrument()->sampler() ? e->getInstrument()->sampler()->numActiveVoices() : 0;
    for (int note : notes)
        e->noteOff(note);
    stopBusyScene(e);
    tonkAlignedFree(out);
}
BENCHMARK(BM_EngineEverythingRunningTenVoices);

BENCHMARK_MAIN();
