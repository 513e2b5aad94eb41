// How long GUI-thread operations hold a lock that the audio thread also takes, for the operations
// whose hold grows with the audio they touch: each is timed around exactly the part done under the
// lock, with the longest take the engine keeps (64 s for free takes and the tempo detector's loop,
// 256 s for the loop recorder's tape). "of_period" is the hold as a share of the 11.61 ms buffer period,
// the longest the audio thread could be kept waiting by it.
#include "Loop.h"
#include "Platform.h"
#include "TonkTypes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
constexpr double PERIOD = 512.0 / 44100.0;
constexpr int64_t FREE_TAKE_FRAMES = 64 * 44100;

void holdCounters(benchmark::State& state)
{
    state.counters["of_period"] = benchmark::Counter(PERIOD, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

std::vector<float> audio(int64_t frames)
{
    std::vector<float> v(size_t(frames) * TONK_FRAMESIZE);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(i % 977) / 977.0f - 0.5f;
    return v;
}
} // namespace

// Loop::setAudio on a loop that already has room, the whole call: the copy is made outside the loop's
// lock, a slice at a time under it; only the swap and the waveform run under it.
static void BM_LoopSetAudio64s(benchmark::State& state)
{
    const std::vector<float> take = audio(FREE_TAKE_FRAMES);
    Loop loop;
    loop.setLength(FREE_TAKE_FRAMES);
    for (auto _ : state)
        loop.setAudio(take.data(), FREE_TAKE_FRAMES, 0);
    holdCounters(state);
}
BENCHMARK(BM_LoopSetAudio64s)->Unit(benchmark::kMillisecond);

// A whole 64 s copy under the loop's lock, as committing the tempo detector's loop once made it (it now
// reads the loop in slices): the hold the slices avoid.
static void BM_CopyUnderLoopLock64s(benchmark::State& state)
{
    Loop loop;
    const std::vector<float> take = audio(FREE_TAKE_FRAMES);
    loop.setAudio(take.data(), FREE_TAKE_FRAMES, 0);
    std::vector<float> copy(take.size());
    for (auto _ : state)
    {
        std::lock_guard<std::recursive_mutex> lock(loop.m_mutex);
        std::copy(loop.m_pLoopBuffer, loop.m_pLoopBuffer + 2 * loop.m_iLoopLengthFrames, copy.begin());
        benchmark::ClobberMemory();
    }
    holdCounters(state);
}
BENCHMARK(BM_CopyUnderLoopLock64s)->Unit(benchmark::kMillisecond);

// Loop::computeWaveform alone, which several operations run under the loop's lock.
static void BM_LoopWaveform64s(benchmark::State& state)
{
    Loop loop;
    const std::vector<float> take = audio(FREE_TAKE_FRAMES);
    loop.setAudio(take.data(), FREE_TAKE_FRAMES, 0);
    for (auto _ : state)
        loop.computeWaveform();
    holdCounters(state);
}
BENCHMARK(BM_LoopWaveform64s)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
