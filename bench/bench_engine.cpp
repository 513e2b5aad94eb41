// TonkEngine::process per 512-frame buffer (11.61 ms of audio). "period_fraction" is the share of that
// buffer period one call takes; "x_realtime" its inverse, seconds of audio rendered per second.
#include "BenchEngine.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned FRAMES = 512;

// The first call builds the engine and waits up to 10 s (1000 sleeps of 10 ms) for the samples;
// later calls return the same object, so state one benchmark leaves behind reaches the next.
TonkEngine* engine()
{
    return benchEngine();
}

// Renders 4 x 4096 = 16384 frames, about 0.37 s, with the transport running, so work left over
// from the previous benchmark is processed before timing starts. The requested state and position
// 0 are set afterwards, because those buffers run with the transport playing.
void resetTransport(bool playing)
{
    Transport* t = Transport::instance();
    t->setSyncRecord(0);
    t->setPlaying(true, false);
    std::vector<float> buf(2 * 4096);
    for (int i = 0; i < 4; ++i)
        engine()->process(buf.data(), 4096);
    t->setPlaying(playing, false);
    t->setPosition(0);
}

void runBuffers(benchmark::State& state)
{
    float* out = tonkAlignedAllocArray<float>(FRAMES * TONK_FRAMESIZE);
    for (auto _ : state)
    {
        engine()->process(out, FRAMES);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    const double seconds = double(FRAMES) / TONK_SAMPLE_RATE;
    // The rate flag multiplies by the iterations and divides by the elapsed time. A call taking
    // 0.1161 ms gives 11.61 / 0.1161 = 100 here and, inverted, 0.01 as period_fraction.
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["period_fraction"] = benchmark::Counter(
        seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    tonkAlignedFree(out);
}
} // namespace

static void BM_EngineProcessPlaying(benchmark::State& state)
{
    resetTransport(true);
    runBuffers(state);
}
BENCHMARK(BM_EngineProcessPlaying);

static void BM_EngineProcessStopped(benchmark::State& state)
{
    resetTransport(false);
    runBuffers(state);
    // Leaves the shared engine playing for whatever runs next.
    resetTransport(true);
}
BENCHMARK(BM_EngineProcessStopped);

static void BM_EngineProcessHeldChord(benchmark::State& state)
{
    resetTransport(true);
    for (int note : {48, 52, 55, 60, 64, 67})
        engine()->noteOn(note, 100);
    runBuffers(state);
    for (int note : {48, 52, 55, 60, 64, 67})
        engine()->noteOff(note);
}
BENCHMARK(BM_EngineProcessHeldChord);

static void BM_EngineProcessLoopRecorderRecording(benchmark::State& state)
{
    resetTransport(true);
    LoopRecorder* recorder = engine()->getLoopRecorder();
    recorder->setRecording(true);
    for (int note : {48, 55, 64})
        engine()->noteOn(note, 100);
    runBuffers(state);
    for (int note : {48, 55, 64})
        engine()->noteOff(note);
    // The take is dropped, not committed, so repeated runs add no loops to the idea.
    recorder->setRecording(false);
    recorder->clear();
}
BENCHMARK(BM_EngineProcessLoopRecorderRecording);

// A busy session: click on, four committed loops playing in the idea, a chord held and recorded.
static void BM_EngineProcessFullSession(benchmark::State& state)
{
    TonkEngine* e = engine();
    resetTransport(true);
    e->getMetronome()->setMute(false);
    LoopRecorder* recorder = e->getLoopRecorder();
    std::vector<float> buf(2 * FRAMES);
    // Each take lasts 200 x 512 = 102400 frames, about 2.3 s, on notes 48, 55, 62 and 69.
    // Recording stops before the commit, and all of this happens outside the timed loop.
    for (int take = 0; take < 4; ++take)
    {
        recorder->setRecording(true);
        e->noteOn(48 + 7 * take, 100);
        for (int b = 0; b < 200; ++b)
            e->process(buf.data(), FRAMES);
        e->noteOff(48 + 7 * take);
        recorder->setRecording(false);
        e->createLoopFromLoopRecorder();
    }
    recorder->setRecording(true);
    for (int note : {60, 64, 67})
        e->noteOn(note, 100);
    runBuffers(state);
    for (int note : {60, 64, 67})
        e->noteOff(note);
    // Google Benchmark may call this function several times while it settles the iteration count;
    // without this cleanup each call would stack four more loops on the last.
    recorder->setRecording(false);
    recorder->clear();
    e->getMetronome()->setMute(true);
    e->getIdeaCollection()->clear();
}
BENCHMARK(BM_EngineProcessFullSession);

BENCHMARK_MAIN();
