// The audio thread must not allocate: every operator new made while TonkEngine::process runs is counted.
#include "FreestyleRecorder.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace
{
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Test In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

long allocationsDuring(TonkEngine* e, int buffers, unsigned frames)
{
    std::vector<float> out(2 * frames);
    t_allocations = 0;
    t_counting = true;
    for (int b = 0; b < buffers; ++b)
        e->process(out.data(), frames);
    t_counting = false;
    return t_allocations;
}
} // namespace

TEST(TonkEngineRealtime, ProcessAllocatesNothingInABusySession)
{
    static FakeAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    // The counter itself sees allocations.
    t_allocations = 0;
    t_counting = true;
    Json::Value probe = e->getTransport()->toJson();
    t_counting = false;
    ASSERT_GT(t_allocations, 0);

    Instrument* instrument = e->getInstrument();
    for (int i = 0; i < 1000 && !(instrument->sampler() && instrument->sampler()->isReady()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Transport* t = e->getTransport();
    t->setPlaying(true, false);
    e->getMetronome()->setMute(false);

    // Warm up: the first buffers may size what is sized lazily outside the steady state.
    allocationsDuring(e, 4, 512);
    EXPECT_EQ(allocationsDuring(e, 50, 512), 0) << "idle, playing";

    LoopRecorder* recorder = e->getLoopRecorder();
    for (int take = 0; take < 3; ++take)
    {
        recorder->setRecording(true);
        e->noteOn(48 + 5 * take, 100);
        allocationsDuring(e, 40, 512);
        e->noteOff(48 + 5 * take);
        recorder->setRecording(false);
        e->createLoopFromLoopRecorder();
    }
    allocationsDuring(e, 4, 512);
    EXPECT_EQ(allocationsDuring(e, 100, 512), 0) << "three loops in the idea";

    recorder->setRecording(true);
    for (int note : {60, 64, 67})
        e->noteOn(note, 100);
    EXPECT_EQ(allocationsDuring(e, 100, 512), 0) << "recording a held chord";
    EXPECT_EQ(allocationsDuring(e, 20, 4096), 0) << "large device buffers";
    for (int note : {60, 64, 67})
        e->noteOff(note);
    recorder->setRecording(false);

    t->setPlaying(false, true);
    EXPECT_EQ(allocationsDuring(e, 20, 512), 0) << "stop ramp and stopped";
    t->setPlaying(true, true);
    EXPECT_EQ(allocationsDuring(e, 20, 512), 0) << "start ramp";

    // A free take: started by a note, ended by a second of silence, on the audio thread.
    FreestyleRecorder* freestyle = e->getFreestyleRecorder();
    freestyle->activate();
    allocationsDuring(e, 4, 512);
    e->noteOn(62, 100);
    long during = allocationsDuring(e, 40, 512);
    EXPECT_EQ(freestyle->state(), FreestyleRecorder::Recording);
    e->noteOff(62);
    during += allocationsDuring(e, 300, 512);
    EXPECT_EQ(during, 0) << "free take";
    EXPECT_NE(freestyle->state(), FreestyleRecorder::Recording);
    freestyle->suspend();
    e->clearProject();
}
