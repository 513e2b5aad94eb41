// The buffer in which a free take ends: its audio is copied into a ring loop on the audio thread.
// Reported as a fraction of the 512-frame buffer period (11.61 ms).
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
const double BUFFER_PERIOD_SECONDS = 512.0 / 44100.0;

struct DiscardingBridge : NativeJsBridge
{
    void sendToJs(std::string) override {}
    void postToJs(std::string message) override { benchmark::DoNotOptimize(message.data()); }
    // The host's real-time form copies without allocating; so does this one (not at all).
    void postToJs(const char* text, size_t) override { benchmark::DoNotOptimize(text); }
};

// One take of state.range(0) seconds of sound per iteration; only the buffer that ends it is timed.
void BM_FreestyleTakeEnd(benchmark::State& state)
{
    const int64_t soundFrames = state.range(0) * 44100;
    LoopPool pool;
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);
    DiscardingBridge bridge;
    recorder.setJsBridge(&bridge);
    recorder.activate();

    std::vector<float> in(2 * 512);
    std::vector<float> out(2 * 512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>((i * 7919) % 101) / 101.0f;
    const std::vector<float> sound = in;
    const std::vector<float> silence(2 * 512, 0.0f);
    double worst = 0.0;

    for (auto _ : state)
    {
        recorder.noteOn(60);
        for (int64_t done = 0; done < soundFrames; done += 512)
        {
            std::copy(sound.begin(), sound.end(), in.begin());
            recorder.record(in.data(), 512);
            recorder.process(out.data(), 512);
        }
        double seconds = 0.0;
        while (recorder.state() == FreestyleRecorder::Recording)
        {
            std::copy(silence.begin(), silence.end(), in.begin());
            const auto start = std::chrono::steady_clock::now();
            recorder.record(in.data(), 512);
            recorder.process(out.data(), 512);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // The last buffer timed is the one that ended the take.
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
    }
    state.counters["worst_fraction_of_buffer"] = worst / BUFFER_PERIOD_SECONDS;
}
BENCHMARK(BM_FreestyleTakeEnd)
    ->Arg(5)
    ->Arg(30)
    ->Arg(62)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The 64 buffers after a take ends once the ring is full: the tape handed back holds the 5-second take
// of five takes ago and is cleared ahead of the next take. Time per 512-frame buffer, to compare with
// an ordinary recording buffer below.
void BM_FreestyleBuffersAfterATapeComesBack(benchmark::State& state)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);
    recorder.activate();
    std::vector<float> in(2 * 512);
    std::vector<float> out(2 * 512);
    auto buffer = [&](float level)
    {
        std::fill(in.begin(), in.end(), level);
        recorder.record(in.data(), 512);
        recorder.process(out.data(), 512);
    };
    auto take = [&]
    {
        recorder.noteOn(60);
        for (int64_t done = 0; done < 5 * 44100; done += 512)
            buffer(0.2f);
        while (recorder.state() == FreestyleRecorder::Recording)
            buffer(0.0f);
    };
    for (int i = 0; i < FreestyleRecorder::RING_SIZE; ++i)
        take();
    double worst = 0.0;
    for (auto _ : state)
    {
        take();
        double total = 0.0;
        for (int b = 0; b < 64; ++b)
        {
            const auto start = std::chrono::steady_clock::now();
            buffer(0.0f);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            total += seconds;
            worst = std::max(worst, seconds);
        }
        state.SetIterationTime(total / 64.0);
    }
    state.counters["worst_buffer_us"] = worst * 1e6;
}
BENCHMARK(BM_FreestyleBuffersAfterATapeComesBack)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Opening free recording the first time, on the GUI thread: the six 64 s tapes are made and zeroed.
void BM_FreestyleFirstOpen(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        LoopPool pool;
        FreestyleTempoDetector detector;
        auto* recorder = new FreestyleRecorder(&pool, &detector);
        state.ResumeTiming();
        recorder->activate();
        state.PauseTiming();
        delete recorder;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FreestyleFirstOpen)->Iterations(10)->Unit(benchmark::kMillisecond);

// An ordinary recording buffer, for comparison (time per 512-frame buffer).
void BM_FreestyleRecordingBuffer(benchmark::State& state)
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder(&pool, &detector);
    recorder.activate();
    std::vector<float> in(2 * 512, 0.2f);
    std::vector<float> out(2 * 512);
    recorder.noteOn(60);
    int64_t frames = 0;
    for (auto _ : state)
    {
        recorder.record(in.data(), 512);
        recorder.process(out.data(), 512);
        // Stay inside one take.
        if ((frames += 512) > 40 * 44100)
        {
            state.PauseTiming();
            recorder.startRecording();
            frames = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FreestyleRecordingBuffer);
struct BenchAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// TonkEngine::process per 512-frame buffer with the metronome, the loop recorder recording, a free take
// running and an active idea of eight 4-second loops.
void BM_EngineEverythingRunning(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "bench_freestyle";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static BenchAudioManager manager;
    static TonkEngine* engine = new TonkEngine(&manager);
    static DiscardingBridge bridge;
    engine->setJsBridge(&bridge);
    Transport::instance()->setPlaying(true, false);
    engine->getMetronome()->setMute(false);

    Idea* idea = new Idea(engine->getLoopPool());
    std::vector<float> audio(2 * 4 * 44100);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.1f * static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    for (int i = 0; i < 8; ++i)
    {
        std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), 4 * 44100, 0);
        idea->addLoop(loop);
    }
    engine->getIdeaCollection()->addIdea(idea);
    engine->getLoopRecorder()->setRecording(true);
    Json::Value message;
    message["freestyle_recorder"]["initialize"] = true;
    engine->getFreestyleRecorder()->handleMessage(message);
    for (int note : {48, 55, 64})
        engine->noteOn(note, 100);

    float* out = tonkAlignedAllocArray<float>(512 * 2);
    for (auto _ : state)
    {
        engine->process(out, 512);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.counters["period_fraction"] = benchmark::Counter(
        BUFFER_PERIOD_SECONDS, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    tonkAlignedFree(out);
    for (int note : {48, 55, 64})
        engine->noteOff(note);
    engine->getLoopRecorder()->setRecording(false);
    engine->getIdeaCollection()->clear();
}
BENCHMARK(BM_EngineEverythingRunning);
} // namespace

BENCHMARK_MAIN();
