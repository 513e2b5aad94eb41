// The audio device's stream callback with a busy engine behind it: at 48000 Hz through the resampler,
// and at 44100 Hz straight into the block, so the resampler's share shows; full duplex with input
// enabled (input 1) or not (input 0). "period_fraction" is the share of the block period
// (frames / device rate) one callback takes.
#include "AudioDevice.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "RecordingBuffer.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Inputs : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Bench In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

TonkEngine* busyEngine()
{
    static int argc = 1;
    static char name[] = "bench_audiodevice";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Inputs inputs;
    static TonkEngine* e = []
    {
        TonkEngine* engine = new TonkEngine(&inputs);
        Instrument* instrument = engine->getInstrument();
        for (int i = 0; i < 1000 && !instrument->isSamplerReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Click on, three loops in the idea, and the recorder taking what is played.
        Transport::instance()->setPlaying(true, false);
        engine->getMetronome()->setMute(false);
        std::vector<float> scratch(2 * 1024);
        for (int loop = 0; loop < 3; ++loop)
        {
            engine->getLoopRecorder()->setRecording(true);
            engine->noteOn(50 + 5 * loop, 100);
            for (int b = 0; b < 100; ++b)
                engine->process(scratch.data(), 1024);
            engine->noteOff(50 + 5 * loop);
            engine->getLoopRecorder()->setRecording(false);
            engine->createLoopFromLoopRecorder();
        }
        engine->getLoopRecorder()->setRecording(true);
        return engine;
    }();
    return e;
}

void BM_DeviceCallback(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const unsigned int frames = static_cast<unsigned int>(state.range(1));
    TonkEngine* engine = busyEngine();
    const PaStreamParameters out{0, 2, paFloat32, 0.01, nullptr};
    const PaStreamParameters in{0, 2, paFloat32, 0.01, nullptr};
    AudioDevice device(engine, engine->getInstrument()->recordingBuffer(), &out, &in, rate,
                       static_cast<int>(frames));
    device.setInputEnabled(state.range(2) != 0, 0);

    float* output = tonkAlignedAllocArray<float>(2 * frames);
    std::vector<float> input(2 * frames);
    for (unsigned int i = 0; i < frames; ++i)
        input[2 * i] = input[2 * i + 1] = 0.1f * static_cast<float>(std::sin(0.05 * i));
    // The chord is struck again every second of audio, so every run hears the same load however long
    // it takes.
    const unsigned int restrike = static_cast<unsigned int>(rate) / frames;
    unsigned int calls = 0;
    for (auto _ : state)
    {
        if (calls++ % restrike == 0)
            for (int note : {57, 60, 64, 69})
            {
                engine->noteOff(note);
                engine->noteOn(note, 100);
            }
        device.processAudio(frames, output, input.data());
        benchmark::DoNotOptimize(output[0]);
        benchmark::ClobberMemory();
    }
    const double period = static_cast<double>(frames) / rate;
    state.counters["period_fraction"] = benchmark::Counter(
        period, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    tonkAlignedFree(output);
}
} // namespace

BENCHMARK(BM_DeviceCallback)
    ->ArgNames({"rate", "frames", "input"})
    ->Args({48000, 512, 1})
    ->Args({44100, 512, 1})
    ->Args({48000, 512, 0})
    ->Args({44100, 512, 0})
    ->Args({48000, 2048, 1})
    ->Args({44100, 2048, 1})
    ->Args({96000, 512, 1});

BENCHMARK_MAIN();
