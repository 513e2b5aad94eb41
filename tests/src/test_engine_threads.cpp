// The audio thread renders while the GUI and MIDI threads play notes and drive the transport.
#include "IdeaCollection.h"
#include "LoopRecorder.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Test In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// Posts may come from more than one thread, so the count changes only under the lock, and the test
// takes the same lock to read it.
struct CountingBridge : NativeJsBridge
{
    std::mutex mutex;
    int posted = 0;
    void sendToJs(std::string) override {}
    void postToJs(std::string) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++posted;
    }
};
} // namespace

TEST(TonkEngineThreads, NotesAndTransportMessagesWhileRendering)
{
    // Never deleted, like the program's; kept reachable so leak checks stay quiet.
    static FakeAudioManager manager;
    static TonkEngine* engine = new TonkEngine(&manager);
    CountingBridge bridge;
    engine->setJsBridge(&bridge);
    Transport* t = engine->getTransport();

    // Raised only after the MIDI thread has been joined, so rendering goes on across every note
    // and every transport change below.
    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            std::vector<float> buf(2 * 512);
            while (!done.load())
                engine->process(buf.data(), 512);
        });
    std::thread midi(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                engine->noteOn(60 + i % 12, 100);
                engine->noteOff(60 + i % 12);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        Json::Value msg;
        // Even rounds start the transport and odd ones stop it. The last round, 199, leaves it
        // stopped, so the explicit start after the join is what makes the final isPlaying check
        // hold.
        msg["transport"]["playing"] = (i % 2) == 0;
        t->handleMessage(msg);
        t->setSyncRecord(i % 3 == 0 ? 1 : 0);
        engine->noteOn(48, 100);
        (void)t->toJson();
        (void)t->microsecondsSinceBeat();
    }
    midi.join();
    t->setSyncRecord(0);
    t->setPlaying(true, false);
    done = true;
    audio.join();
    // The bridge lives on this stack frame while the engine is static and outlives it, so it must
    // be detached before the test returns. The audio thread has already been joined and cannot be
    // posting by then.
    engine->setJsBridge(nullptr);
    EXPECT_TRUE(t->isPlaying());
    EXPECT_GE(t->position(), 0);
    std::lock_guard<std::mutex> lock(bridge.mutex);
    EXPECT_GT(bridge.posted, 0);
}

TEST(TonkEngineThreads, TakesCommittedAndTempoChangedWhileRendering)
{
    static FakeAudioManager manager;
    // A static local of this test, so this engine is separate from the one in the test above and
    // starts without its tempo, loops or bridge.
    static TonkEngine* engine = new TonkEngine(&manager);
    Transport* t = engine->getTransport();
    t->setSyncRecord(0);
    t->setPlaying(true, false);

    std::atomic<bool> done{false};
    std::thread audio(
        [&]
        {
            std::vector<float> buf(2 * 256);
            while (!done.load())
                engine->process(buf.data(), 256);
        });
    std::thread midi(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
            {
                engine->noteOn(48 + i % 24, 90);
                engine->noteOff(48 + i % 24);
            }
        });
    for (int i = 0; i < 10; ++i)
    {
        engine->getLoopRecorder()->setRecording(true);
        // The tempo changes while recording is switched on, and the take is committed straight
        // after. Odd rounds set 95 and even ones 140, so round 9 leaves the 95 bpm checked at the
        // end. The project is cleared in rounds 3 and 7, before that last change.
        engine->setTempo(i % 2 ? 95.0f : 140.0f);
        engine->createLoopFromLoopRecorder();
        if (i % 4 == 3)
            engine->clearProject();
    }
    midi.join();
    done = true;
    audio.join();
    engine->getLoopRecorder()->setRecording(false);
    EXPECT_EQ(engine->getProject()->bpm(), 95.0);
    EXPECT_TRUE(t->isPlaying());
    engine->clearProject();
}
