#include "BenchClock.h"
#include "MarbleSynthEngine.h"
#include "SynthEngine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int kFrames = 512;
constexpr double kBufferSeconds = kFrames / 44100.0; // 11.61 ms

// Reported as time per buffer divided by the buffer's duration: 1.0 is the whole budget of one core.
void addBufferFraction(benchmark::State& state)
{
    state.counters["buffer_fraction"] = benchmark::Counter(
        kBufferSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::unique_ptr<MarbleSynthEngine> fullEngine(int partials, int voices)
{
    auto engine = std::make_unique<MarbleSynthEngine>();
    engine->setSampleRate(44100.0f);
    std::vector<SynthParameter*>& p = engine->getPrograms()[0].getParameters();
    p[MARBLE_MODE_INIT]->setValue(float(partials));
    p[MARBLE_MIN_MODES]->setValue(float(partials));
    p[MARBLE_MAX_MODES]->setValue(float(partials));
    for (int v = 0; v < voices; ++v)
        engine->noteOn(40 + v, 64, 0);
    return engine;
}

void renderLoop(benchmark::State& state, MarbleSynthEngine& engine)
{
    std::vector<float> left(kFrames), right(kFrames);
    float* out[2] = {left.data(), right.data()};
    engine.render(out, out, kFrames);
    for (auto _ : state)
    {
        engine.render(out, out, kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

// Full polyphony: 32 voices, 100 partials each.
static void BM_MarbleRender32Voices100Partials(benchmark::State& state)
{
    auto engine = fullEngine(100, 32);
    renderLoop(state, *engine);
    addBufferFraction(state);
    const double partialSamples = 32.0 * 100.0 * kFrames;
    // Cycles from the clock measured right after the run, not the nominal one.
    state.counters["clock_ghz"] = measuredClockHz() / 1e9;
    state.counters["cycles_per_partial_sample"] =
        benchmark::Counter(partialSamples / (state.counters["clock_ghz"].value * 1e9),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MarbleRender32Voices100Partials)->Unit(benchmark::kMillisecond);

// A single note of the default program (10 partials).
static void BM_MarbleRenderOneDefaultNote(benchmark::State& state)
{
    auto engine = std::make_unique<MarbleSynthEngine>();
    engine->noteOn(60, 64, 0);
    renderLoop(state, *engine);
    addBufferFraction(state);
}
BENCHMARK(BM_MarbleRenderOneDefaultNote)->Unit(benchmark::kMicrosecond);

// No voice sounding: the queue tick and the voice scan alone.
static void BM_MarbleRenderSilent(benchmark::State& state)
{
    auto engine = std::make_unique<MarbleSynthEngine>();
    renderLoop(state, *engine);
    addBufferFraction(state);
}
BENCHMARK(BM_MarbleRenderSilent)->Unit(benchmark::kMicrosecond);

// One tick of an empty queue: what every output sample pays for the queue.
static void BM_QueueTickEmpty(benchmark::State& state)
{
    SynthEventQueue queue;
    for (auto _ : state)
    {
        for (int i = 0; i < kFrames; ++i)
            queue.tick();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        kFrames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueTickEmpty);

// Ticks while one long-delayed entry waits (the usual state after a delayed note).
static void BM_QueueTickOneWaiting(benchmark::State& state)
{
    struct Nop : SynthEvent
    {
        void execute() override {}
    };
    SynthEventQueue queue;
    queue.push(1 << 30, new Nop());
    for (auto _ : state)
    {
        for (int i = 0; i < kFrames; ++i)
            queue.tick();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        kFrames * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueueTickOneWaiting);

// Queueing a note from a host thread.
static void BM_QueueNoteOnAndTick(benchmark::State& state)
{
    auto engine = std::make_unique<MarbleSynthEngine>();
    std::vector<float> left(1), right(1);
    float* out[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        engine->noteOff(60, 0);
        engine->render(out, out, 1);
    }
}
BENCHMARK(BM_QueueNoteOnAndTick);

BENCHMARK_MAIN();
