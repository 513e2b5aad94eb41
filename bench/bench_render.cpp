// Offline render of a busy idea (eight loops, the default instrument holding a chord, master bus preset
// 1) and of an idea of 128 loops, each to a WAV file as the render command writes it. The loops are
// those of the mix reference test. "x_realtime" is seconds of audio rendered per second of computing:
// the multiple of real time.
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MasterBus.h"
#include "MixScenes.h"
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

// The longest loop of both scenes, and so the length of their renders.
constexpr int kLoopFrames = 4 * 44100;

TonkEngine* benchRenderEngine()
{
    static TonkEngine* engine = nullptr;
    if (engine)
        return engine;
    static int argc = 1;
    static char name[] = "bench_render";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static NoInputs inputs;
    TonkEngineFacade* facade = new TonkEngineFacade(&inputs);
    engine = facade->m_pEngine;

    // The default instrument loads its samples on a worker thread.
    for (int i = 0; i < 1000 && !engine->getInstrument()->isSamplerReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!engine->getInstrument()->isSamplerReady())
        fprintf(stderr, "The default instrument did not load; the render runs without it.\n");

    Json::Value bus;
    bus["master_bus"]["preset"] = 1;
    engine->getMasterBus()->handleMessage(bus);
    return engine;
}

// The idea that scene `loops` renders, made active.
void activateScene(TonkEngine* engine, int loops)
{
    static Idea* ideas[2] = {nullptr, nullptr};
    Idea*& idea = ideas[loops == scenes::kBusyLoops ? 0 : 1];
    if (!idea)
    {
        idea = new Idea(engine->getLoopPool());
        scenes::addSceneLoops(*engine->getLoopPool(), *idea, loops);
        engine->getIdeaCollection()->addIdea(idea);
    }
    engine->getIdeaCollection()->setActiveIdea(idea->m_iId);
}

void renderScene(benchmark::State& state, int loops)
{
    TonkEngine* engine = benchRenderEngine();
    activateScene(engine, loops);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int note : {48, 52, 55, 60})
            engine->noteOn(note, 127);
        FILE* sink = fopen("/dev/null", "wb");
        state.ResumeTiming();
        engine->renderToWav(sink);
        state.PauseTiming();
        fclose(sink);
        for (int note : {48, 52, 55, 60})
            engine->noteOff(note);
        state.ResumeTiming();
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kLoopFrames) / 44100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.counters["buffer_fraction"] =
        benchmark::Counter(static_cast<double>(kLoopFrames) / 512.0 * 0.011610,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_RenderBusyIdea(benchmark::State& state)
{
    renderScene(state, scenes::kBusyLoops);
}
BENCHMARK(BM_RenderBusyIdea)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same render with the instrument's chord over 128 loops.
static void BM_Render128Loops(benchmark::State& state)
{
    renderScene(state, scenes::kManyLoops);
}
BENCHMARK(BM_Render128Loops)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

BENCHMARK_MAIN();
