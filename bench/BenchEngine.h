// One engine per benchmark program, built the way the host builds it: an application object (the
// resource folder is found through it), an audio manager with one input, and the default
// instrument's samples loaded before the first buffer.
#pragma once

#include "Instrument.h"
#include "NativeInterfaces.h"
#include "Sampler.h"
#include "TonkEngine.h"

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

struct BenchAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Bench In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

inline TonkEngine* benchEngine()
{
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static BenchAudioManager manager;
    static TonkEngine* e = []
    {
        TonkEngine* engine = new TonkEngine(&manager);
        Instrument* instrument = engine->getInstrument();
        for (int i = 0; i < 1000 && !(instrument->sampler() && instrument->sampler()->isReady()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return engine;
    }();
    return e;
}
