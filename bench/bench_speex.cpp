// The resampler wrapper against calling speexdsp directly, per output buffer at 44100 -> device rate.
// A buffer period of 512 frames at 44100 Hz is 11.61 ms; the "period" counter is the share of it.
#include "Platform.h"
#include "SpeexResampler.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double PERIOD_SECONDS = 512.0 / 44100.0;

// Hands out a precomputed block, so the source costs next to nothing.
class TableSource : public PlaybackEngine
{
public:
    TableSource() : m_table(2 * 4096)
    {
        for (size_t i = 0; i < m_table.size(); ++i)
            m_table[i] = float(0.5 * std::sin(double(i) * 0.01));
    }
    void process(float* buffer, unsigned int numFrames) override
    {
        std::memcpy(buffer, m_table.data(), sizeof(float) * 2 * numFrames);
    }

private:
    std::vector<float> m_table;
};

void setCounters(benchmark::State& state, unsigned int frames, std::chrono::steady_clock::time_point start)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    // Wall time per call as a share of one 11.61 ms buffer period.
    state.counters["of_period"] = seconds / double(state.iterations()) / PERIOD_SECONDS;
}
} // namespace

static void BM_Wrapper(benchmark::State& state)
{
    const int outRate = int(state.range(0));
    const unsigned int frames = unsigned(state.range(1));
    SpeexResampler r(44100, outRate);
    TableSource src;
    float* out = tonkAlignedAllocArray<float>(2 * frames);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        std::memset(out, 0, sizeof(float) * 2 * frames);
        benchmark::DoNotOptimize(r.process(out, frames, &src));
        benchmark::ClobberMemory();
    }
    tonkAlignedFree(out);
    setCounters(state, frames, start);
}
BENCHMARK(BM_Wrapper)->Args({48000, 512})->Args({96000, 512})->Args({48000, 4096});

// The same conversion with speexdsp called by hand, as the wrapper calls it but writing straight into
// the caller's buffer: the source fills an input of the requested size whenever it is used up, and the
// output is cleared first, as for the wrapper. What the wrapper costs beyond this is its own overhead.
static void BM_SpeexDirect(benchmark::State& state)
{
    const int outRate = int(state.range(0));
    const unsigned int frames = unsigned(state.range(1));
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(2, 44100, spx_uint32_t(outRate), 3, &err);
    TableSource src;
    float* in = tonkAlignedAllocArray<float>(2 * frames);
    float* out = tonkAlignedAllocArray<float>(2 * frames);
    spx_uint32_t left = 0;
    spx_uint32_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        std::memset(out, 0, sizeof(float) * 2 * frames);
        unsigned int produced = 0;
        while (produced < frames)
        {
            if (left == 0)
            {
                src.process(in, frames);
                left = frames;
                offset = 0;
            }
            spx_uint32_t inLen = left;
            spx_uint32_t outLen = frames - produced;
            speex_resampler_process_interleaved_float(st, in + 2 * offset, &inLen, out + 2 * produced,
                                                      &outLen);
            left -= inLen;
            offset += inLen;
            produced += outLen;
        }
        benchmark::ClobberMemory();
    }
    speex_resampler_destroy(st);
    tonkAlignedFree(in);
    tonkAlignedFree(out);
    setCounters(state, frames, start);
}
BENCHMARK(BM_SpeexDirect)->Args({48000, 512})->Args({96000, 512})->Args({48000, 4096});

BENCHMARK_MAIN();
