#include "BenchClock.h"
#include "MarbleSynthEngine.h"
#include "SynthEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// Core cycles per partial and sample: the time per buffer times the core clock measured right after
// the run (a chain of dependent additions, see BenchClock.h), not the nominal clock or the TSC, which
// on this machine ticks slower than the core runs.
void addCyclesPerPartialSample(benchmark::State& state, double partials)
{
    const double partialSamples = partials * kFrames;
    state.counters["clock_ghz"] = measuredClockHz() / 1e9;
    state.counters["cycles_per_partial_sample"] =
        benchmark::Counter(partialSamples / (state.counters["clock_ghz"].value * 1e9),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const char* kernelName(int lanes)
{
    return lanes == 8 ? "avx2 (8 lanes)" : "sse2 (4 lanes)";
}

// The comparison for the synthesizer's partial banks: a straightforward wavetable bank with the same
// waves (the synthesizer's own table, and each voice's partials as its banks hold them after the
// note started), read the same way (no interpolation), with the textbook 32-bit phase accumulator
// whose top bits index the table. Partial by partial over the buffer, so that the phase is the only
// thing carried from one sample to the next.
class PlainWavetableBank
{
public:
    explicit PlainWavetableBank(MarbleSynthEngine& engine)
    {
        const ModalSettings& settings = engine.settings();
        const float* wave = settings.getTable();
        m_table.assign(wave, wave + settings.getTableSize());
        m_iShift = 32 - std::countr_zero(unsigned(settings.getTableSize()));
        for (int v = 0; v < MarbleSynthEngine::NUM_VOICES; ++v)
        {
            const ModeBank& bank = engine.bank(v);
            Voice voice;
            for (int i = 0; i < bank.getActiveCount(); ++i)
            {
                voice.amplitude.push_back(bank.amplitude(i));
                voice.phase.push_back(uint32_t(std::llround(bank.phase(i) / kTwoPi * kTurn)));
                // Partials above the sample rate wrap by themselves.
                const double turns = double(bank.frequency(i)) / 44100.0;
                voice.increment.push_back(
                    uint32_t(uint64_t(std::llround((turns - std::floor(turns)) * kTurn))));
            }
            m_voices.push_back(voice);
            m_iPartials += bank.getActiveCount();
        }
    }

    void render(float* left, float* right, int frames)
    {
        std::fill(left, left + frames, 0.0f);
        const float* table = m_table.data();
        const int shift = m_iShift;
        for (Voice& voice : m_voices)
        {
            const int count = int(voice.phase.size());
            std::fill(m_voiceSum, m_voiceSum + frames, 0.0f);
            for (int i = 0; i < count; ++i)
            {
                uint32_t phase = voice.phase[size_t(i)];
                const uint32_t increment = voice.increment[size_t(i)];
                const float amplitude = voice.amplitude[size_t(i)];
                for (int n = 0; n < frames; ++n)
                {
                    m_voiceSum[n] += amplitude * table[phase >> shift];
                    phase += increment;
                }
                voice.phase[size_t(i)] = phase;
            }
            for (int n = 0; n < frames; ++n)
                left[n] += 0.5f * m_voiceSum[n];
        }
        std::copy(left, left + frames, right);
    }

    int partials() const { return m_iPartials; }

private:
    static constexpr double kTwoPi = 2.0 * M_PI;
    static constexpr double kTurn = 4294967296.0;
    struct Voice
    {
        std::vector<float> amplitude;
        std::vector<uint32_t> phase, increment;
    };
    std::vector<float> m_table;
    std::vector<Voice> m_voices;
    int m_iShift = 0;
    int m_iPartials = 0;
    float m_voiceSum[kFrames] = {};
};

// Full polyphony: 32 voices, 100 partials each, with the kernel the processor gets at run time.
static void BM_MarbleRender32Voices100Partials(benchmark::State& state)
{
    auto engine = fullEngine(100, 32);
    state.SetLabel(kernelName(ModeBank::vectorLanes()));
    renderLoop(state, *engine);
    addBufferFraction(state);
    addCyclesPerPartialSample(state, 32.0 * 100.0);
}
BENCHMARK(BM_MarbleRender32Voices100Partials)->Unit(benchmark::kMillisecond);

// The same with each kernel forced, to see what the run-time choice is worth.
static void BM_MarbleRender32Voices100PartialsKernel(benchmark::State& state)
{
    const int widest = ModeBank::vectorLanes();
    const int lanes = ModeBank::setVectorLanes(int(state.range(0)));
    if (lanes != state.range(0))
    {
        ModeBank::setVectorLanes(widest);
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    auto engine = fullEngine(100, 32);
    state.SetLabel(kernelName(lanes));
    renderLoop(state, *engine);
    ModeBank::setVectorLanes(widest);
    addBufferFraction(state);
    addCyclesPerPartialSample(state, 32.0 * 100.0);
}
BENCHMARK(BM_MarbleRender32Voices100PartialsKernel)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The reference: the plain wavetable bank on the same 32 x 100 partials.
static void BM_PlainWavetableBank32Voices100Partials(benchmark::State& state)
{
    auto engine = fullEngine(100, 32);
    std::vector<float> left(kFrames), right(kFrames);
    float* out[2] = {left.data(), right.data()};
    engine->render(out, out, kFrames);
    if (!std::has_single_bit(unsigned(engine->settings().getTableSize())))
    {
        state.SkipWithError("the phase accumulator needs a table of a power of two");
        return;
    }
    PlainWavetableBank bank(*engine);
    if (bank.partials() != 32 * 100)
    {
        state.SkipWithError("the synthesizer did not start 32 x 100 partials");
        return;
    }
    for (auto _ : state)
    {
        bank.render(left.data(), right.data(), kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    addBufferFraction(state);
    addCyclesPerPartialSample(state, bank.partials());
}
BENCHMARK(BM_PlainWavetableBank32Voices100Partials)->Unit(benchmark::kMillisecond);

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
