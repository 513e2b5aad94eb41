// Arbitrary page messages on a whole engine with the generated resources: nothing may crash or escape.
// An input is up to 16 messages, one per line, each followed by a buffer of audio. Every input starts
// from the same state (the harness puts the engine back first and waits for instrument loads), so an
// input saved with a crash reproduces it on its own.
#include "Instrument.h"
#include "LoopRecorder.h"
#include "NativeInterfaces.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"
#include "Transport.h"

#include <QCoreApplication>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
class SilentBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override {}
    void postToJs(std::string) override {}
};

class FuzzAudioManager : public NativeAudioManagerInterface
{
public:
    std::vector<std::string> getInputDeviceNames() override { return {"Microphone", "Line In"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

struct Harness
{
    Harness()
    {
        static int argc = 1;
        static char name[] = "fuzz_jsonapi";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        facade = new TonkEngineFacade(&audioManager);
        engine = facade->m_pEngine;
        engine->setJsBridge(&bridge);
        buffer.resize(512 * 2);
        waitForInstrument();
        defaultInstrument = engine->getInstrument()->id();
        beats = engine->getLoopRecorder()->numBeats();
        tapeLength = engine->getLoopRecorder()->lengthSamples();
    }

    // The tape takes in audio and notes only while the transport runs or the recorder records.
    void noteTapeUse()
    {
        tapeTouched =
            tapeTouched || engine->getTransport()->isPlaying() || engine->getLoopRecorder()->isRecording();
    }

    void send(const std::string& message)
    {
        facade->m_pJsonApi->handleMessage(message);
        (void)facade->m_pJsonApi->returnValue();
    }

    // A load on the instrument's loading thread ends before the next message, as a slow user would see it.
    void waitForInstrument()
    {
        Instrument* instrument = engine->getInstrument();
        for (int i = 0; i < 5000; ++i)
        {
            const int type = instrument->instrumentType();
            if ((type == Instrument::Sampled && instrument->isSamplerReady()) ||
                (type != Instrument::Sampled && (type == Instrument::InputDevice || instrument->isReady())))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // What messages build up over time, back to how it was at the start.
    void reset()
    {
        for (int note = 0; note < 128; ++note)
            engine->noteOff(note);
        engine->getTransport()->setPlaying(false, false);
        engine->getTransport()->setPosition(0);
        send("clearProject");
        send("{ \"loop_recorder\" : { \"record\" : false, \"erase\" : false } }");
        send("{ \"freestyle_recorder\" : { \"initialize\" : true } }");
        send("{ \"freestyle_tempo_detector\" : { \"initialize\" : true } }");
        // A new tape (setting the tempo makes one) only when the last input could have changed it: making
        // one for every input would take most of the time.
        LoopRecorder* recorder = engine->getLoopRecorder();
        if (tapeTouched || recorder->numBeats() != beats || recorder->lengthSamples() != tapeLength)
        {
            send("{ \"loop_recorder\" : { \"beats\" : " + std::to_string(beats) + " } }");
            send("setTempo->120");
        }
        tapeTouched = false;
        send("{ \"metronome\" : { \"mute\" : false, \"preset\" : 1 } }");
        send("{ \"master_bus\" : { \"preset\" : 1 } }");
        send("{ \"keyboard\" : { \"enabled\" : false } }");
        send("{ \"instrument_collection\" : { \"tag_filter\" : \"\", \"series_filter\" : \"\" } }");
        if (engine->getInstrument()->id() != defaultInstrument)
        {
            send("loadInstrument:" + std::to_string(defaultInstrument));
            waitForInstrument();
        }
        engine->getTransport()->setPlaying(false, false);
        engine->getTransport()->setPosition(0);
    }

    QCoreApplication* app;
    FuzzAudioManager audioManager;
    SilentBridge bridge;
    TonkEngineFacade* facade;
    TonkEngine* engine;
    int defaultInstrument = 0;
    int beats = 0;
    int64_t tapeLength = 0;
    bool tapeTouched = false;
    std::vector<float> buffer;
};

Harness& harness()
{
    static Harness h;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The engine logs every step, to both of the C and C++ streams; the fuzzer reports on stderr.
    std::cout.setstate(std::ios::badbit);
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Renders are as long as the longest loop; keep runs short.
    if (input.find("render") != std::string::npos)
        return 0;
    Harness& h = harness();
    h.reset();
    size_t start = 0;
    for (int n = 0; n < 16 && start <= input.size(); ++n)
    {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        h.send(input.substr(start, end - start));
        if (input.compare(start, 14, "loadInstrument") == 0)
            h.waitForInstrument();
        h.noteTapeUse();
        // A buffer of audio after each message, as the audio thread would render between page calls.
        h.engine->process(h.buffer.data(), 512);
        h.noteTapeUse();
        start = end + 1;
    }
    return 0;
}
