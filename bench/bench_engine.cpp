// TonkEngine::process per 512-frame buffer (11.61 ms of audio). "period_fraction" is the share of that
// buffer period one call takes; "x_realtime" its inverse, seconds of audio rendered per second.
#include "LoopRecorder.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr unsigned FRAMES = 512;

struct BenchAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Bench In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

TonkEngine* engine()
{
    // The resource folder is found through the application object.
    static int argc = 1;
    static char name[] = "bench_engine";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static BenchAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    return e;
}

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
    recorder->setRecording(false);
    recorder->clear();
}
BENCHMARK(BM_EngineProcessLoopRecorderRecording);

BENCHMARK_MAIN();
