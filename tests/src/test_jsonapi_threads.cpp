// Page messages and engine operations on the GUI thread while the audio thread renders, as in the
// program: commits of takes, drum loops and their re-timing, tempo, idea changes and clearing.
#include "IdeaCollection.h"
#include "NativeInterfaces.h"
#include "TestFakes.h"
#include "TonkEngine.h"
#include "TonkEngineFacade.h"
#include "TonkJsonApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Stands in for the page: it drops each text and keeps only a count. The counters are atomic
// because a text may be posted from any of the threads running below.
class CountingBridge : public NativeJsBridge
{
public:
    void sendToJs(std::string) override { ++sent; }
    void postToJs(std::string) override { ++posted; }
    std::atomic<int> sent{0};
    std::atomic<int> posted{0};
};
} // namespace

TEST(JsonApiThreads, MessagesWhileTheAudioThreadRenders)
{
    // Both are static because the facade and engine, which are given their addresses, are not
    // deleted when the test returns.
    static fakes::FakeAudioManager inputs({"Line In"});
    static CountingBridge bridge;
    TonkEngineFacade* facade = new TonkEngineFacade(&inputs);
    TonkEngine* engine = facade->m_pEngine;
    TonkJsonApi* api = facade->m_pJsonApi;
    engine->setJsBridge(&bridge);

    std::atomic<bool> running{true};
    std::atomic<long> buffers{0};
    std::thread audio(
        [&]
        {
            // 512 stereo frames take 1024 floats, hence the factor two.
            std::vector<float> out(512 * 2);
            while (running)
            {
                engine->process(out.data(), 512);
                ++buffers;
            }
        });
    std::thread midi(
        [&]
        {
            // Plays notes 48 to 71 in turn, at most 2000 of them, and stops early once running
            // turns false.
            for (int i = 0; running && i < 2000; ++i)
            {
                engine->noteOn(48 + i % 24, 100);
                engine->noteOff(48 + i % 24);
                std::this_thread::yield();
            }
        });

    const char* script[] = {
        "{ \"loop_recorder\" : { \"record\" : true } }",
        "noteOn->60",
        "noteOff->60",
        "createLoopFromLoopRecorder",
        "loadDrumLoopByIndex:0",
        "playDrumLoop",
        "setTempo->100",
        "{ \"metronome\" : { \"mute\" : false, \"preset\" : 3 } }",
        "createLoopFromLoopRecorder",
        "setTempo->140",
        "getIdeaCollection",
        "cloneIdea:0",
        "{ \"master_bus\" : { \"preset\" : 2 } }",
        "{ \"freestyle_recorder\" : { \"initialize\" : true } }",
        "noteOn->64",
        "noteOff->64",
        "{ \"transport\" : { \"playing\" : false } }",
        "{ \"transport\" : { \"playing\" : true, \"rewind_to_start\" : true } }",
        "{ \"transport\" : { \"sync_record\" : 1 } }",
        "noteOn->67",
        "{ \"keyboard\" : { \"enabled\" : true } }",
        "loadInstrument:500",
        "stopDrumLoop",
        "createLoopFromLoopRecorder",
        "clearDrumLoop",
        "clearProject",
    };
    // Round two and three start from what clearProject left behind, so recording again after a
    // clear is covered too.
    for (int round = 0; round < 3; ++round)
    {
        for (const char* message : script)
        {
            api->handleMessage(message);
            // Give the audio thread a few buffers between page calls.
            long seen = buffers;
            // The first buffer counted may have been under way while the message was handled; the
            // second surely began after it, hence two.
            while (buffers < seen + 2)
                std::this_thread::yield();
        }
    }
    // The flag must fall before the joins, as the audio loop has no other end. After them only
    // this thread touches the engine.
    running = false;
    midi.join();
    audio.join();
    EXPECT_EQ(engine->getIdeaCollection()->numIdeas(), 0);
    // 26 messages in 3 rounds, each waiting for 2 buffers, give at least 156.
    EXPECT_GT(buffers.load(), 100);
}
