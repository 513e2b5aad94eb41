// Offline render of a busy idea: eight loops, the default instrument holding a chord, master bus preset 1.
// "x_realtime" is seconds of audio rendered per second of computing: the multiple of real time.
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MasterBus.h"
#include "NativeInterfaces.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
class NoInputs : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

constexpr int kLoopFrames = 4 * 44100;

TonkEngine* busyEngine()
{
    // Built on the first call and kept, because the library may run the benchmark function several
    // times while settling the iteration count; a rebuild would repeat the sample loading.
    static TonkEngine* engine = nullptr;
    if (engine)
        return engine;
    // QCoreApplication holds references to argc and argv, so these must live as long as the
    // application object.
    static int argc = 1;
    static char name[] = "bench_render";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static NoInputs inputs;
    // Never deleted: the engine pointer taken from it is used until the process ends.
    TonkEngineFacade* facade = new TonkEngineFacade(&inputs);
    engine = facade->m_pEngine;

    // The default instrument loads its samples on a worker thread.
    for (int i = 0; i < 1000 && !engine->getInstrument()->isSamplerReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!engine->getInstrument()->isSamplerReady())
        fprintf(stderr, "The default instrument did not load; the render runs without it.\n");

    Idea* idea = new Idea(engine->getLoopPool());
    engine->getIdeaCollection()->addIdea(idea);
    std::vector<float> audio(kLoopFrames * 2);
    for (int l = 0; l < 8; ++l)
    {
        for (int i = 0; i < kLoopFrames; ++i)
        {
            // Loop l advances 0.01 * (l + 1) radians per frame, so the tones run from about 70 Hz
            // (l = 0) to 561 Hz (l = 7). Eight peaks of 0.1 add up to at most 0.8.
            float v = 0.1f * std::sin(0.01f * (l + 1) * static_cast<float>(i));
            audio[2 * i] = v;
            audio[2 * i + 1] = -v;
        }
        std::shared_ptr<Loop> loop = engine->getLoopPool()->createLoop();
        loop->setAudio(audio.data(), kLoopFrames, 0);
        idea->addLoop(loop);
    }
    Json::Value bus;
    bus["master_bus"]["preset"] = 1;
    engine->getMasterBus()->handleMessage(bus);
    return engine;
}
} // namespace

static void BM_RenderBusyIdea(benchmark::State& state)
{
    TonkEngine* engine = busyEngine();
    for (auto _ : state)
    {
        // Striking the chord and opening the sink stay outside the measured time.
        state.PauseTiming();
        for (int note : {48, 52, 55, 60})
            engine->noteOn(note, 127);
        // Writes to the null device cost no disk time, so the figure is the rendering itself.
        FILE* sink = fopen("/dev/null", "wb");
        state.ResumeTiming();
        engine->renderToWav(sink);
        state.PauseTiming();
        fclose(sink);
        for (int note : {48, 52, 55, 60})
            engine->noteOff(note);
        state.ResumeTiming();
    }
    // Each iteration counts as 4 s of audio: a render taking 0.1 s gives 40.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kLoopFrames) / 44100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    // 176400 / 512 is about 344.5 buffers of 11.61 ms, again 4 s; inverted, the same 0.1 s render
    // gives 0.025.
    state.counters["buffer_fraction"] =
        benchmark::Counter(static_cast<double>(kLoopFrames) / 512.0 * 0.011610,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Wall time drives both counters, so work done on other threads would count too.
BENCHMARK(BM_RenderBusyIdea)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
