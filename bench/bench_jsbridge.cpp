// What a push from the audio thread costs: writing the free recorder's state into its own buffer, and
// the host copying a text into its message ring. Reported as fractions of the 512-frame buffer period
// (11.61 ms).
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "JsMessageRing.h"
#include "Loop.h"
#include "LoopPool.h"
#include "NativeInterfaces.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
struct DiscardingBridge : NativeJsBridge
{
    void sendToJs(std::string) override {}
    void postToJs(std::string message) override { benchmark::DoNotOptimize(message.data()); }
    void postToJs(const char* text, size_t length) override
    {
        benchmark::DoNotOptimize(text);
        bytes = length;
    }
    size_t bytes = 0;
};

// The state with four earlier takes of a few seconds each, their waveforms included, as pushed when a
// take ends.
void BM_FreestyleStatePush(benchmark::State& state)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);
    DiscardingBridge bridge;
    recorder.setJsBridge(&bridge);
    recorder.setInputMode(1);
    std::vector<float> take(2 * 3 * 44100);
    for (size_t i = 0; i < take.size(); ++i)
        take[i] = 0.4f * static_cast<float>((i * 7919) % 101) / 101.0f;
    for (const auto& loop : recorder.ringLoops())
        loop->setAudio(take.data(), 3 * 44100, 0);
    for (auto _ : state)
        recorder.rearm();
    state.counters["bytes"] = static_cast<double>(bridge.bytes);
}
BENCHMARK(BM_FreestyleStatePush);

// One text copied into the ring and taken out again; the copy in is what the audio thread pays.
void BM_RingPushAndPop(benchmark::State& state)
{
    JsMessageRing ring;
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    std::string out;
    for (auto _ : state)
    {
        ring.push(text.data(), text.size());
        ring.pop(out);
    }
    benchmark::DoNotOptimize(out.data());
}
BENCHMARK(BM_RingPushAndPop)->Arg(48)->Arg(6 * 1024)->Arg(64 * 1024);
} // namespace

BENCHMARK_MAIN();
