/*
 * Drives a whole TonkEngine, with a fake audio manager and a recording bridge, one 512-frame
 * buffer at a time and checks what comes out of the mix. The first test takes a note through the
 * free recorder, its ring of loops and the tempo detector; the second plays an idea's loop and
 * removes it. Engine and bridge are shared by the tests, so state and posted messages carry over:
 * a test must let its sound die away and compare only the newest messages.
 */
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MasterBus.h"
#include "TestFakes.h"
#include "TestJson.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// The free recorder's statuses among everything posted.
std::vector<std::string> recorderStatuses(const std::vector<std::string>& posted)
{
    std::vector<std::string> result;
    for (const auto& text : posted)
    {
        // The bridge also receives messages from other parts of the engine; without the member
        // check they would show up as empty statuses.
        Json::Value value = parseJson(text);
        if (value.isMember("freestyle_recorder"))
            result.push_back(value["freestyle_recorder"]["status"].asString());
    }
    return result;
}

struct EngineFixture : public ::testing::Test
{
    // Built on first use and never deleted, so later tests get the engine as the earlier ones left
    // it.
    static TonkEngine* engine()
    {
        static fakes::FakeAudioManager manager;
        static TonkEngine* e = new TonkEngine(&manager);
        return e;
    }
    static fakes::RecordingBridge& bridge()
    {
        static fakes::RecordingBridge b;
        return b;
    }

    std::vector<float> out = std::vector<float>(2 * 512);

    void SetUp() override
    {
        TonkEngine* e = engine();
        e->setJsBridge(&bridge());
        e->getMasterBus()->setPreset(-1);
        Transport::instance()->setPlaying(true, false);
    }

    // Returns the highest absolute sample over both channels of the given number of buffers; the
    // last buffer stays in `out` for closer checks.
    float processPeak(int buffers)
    {
        float peak = 0.0f;
        for (int b = 0; b < buffers; ++b)
        {
            engine()->process(out.data(), 512);
            for (float v : out)
                peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }

    // Polls for up to 1000 x 10 ms, about ten seconds, and returns false if the sampler is still
    // not ready.
    bool waitForInstrument()
    {
        Instrument* instrument = engine()->getInstrument();
        for (int i = 0; i < 1000; ++i)
        {
            if (instrument->instrumentType() == Instrument::Sampled && instrument->isSamplerReady())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};
} // namespace

typedef EngineFixture FreestyleEngine;

TEST_F(FreestyleEngine, NotesStartATakeSilenceEndsItAndTheDetectorFitsIt)
{
    TonkEngine* e = engine();
    ASSERT_TRUE(waitForInstrument());
    FreestyleRecorder* recorder = e->getFreestyleRecorder();
    FreestyleTempoDetector* detector = e->getFreestyleTempoDetector();
    ASSERT_NE(recorder, nullptr);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(recorder->status(), "Suspended");

    // A suspended recorder ignores notes, so it has to be idle before the note-on can start a
    // take.
    recorder->handleMessage(parseJson(R"({"freestyle_recorder":{"initialize":true}})"));
    EXPECT_EQ(recorder->state(), FreestyleRecorder::Idle);
    e->noteOn(60, 100);
    EXPECT_EQ(recorder->state(), FreestyleRecorder::Recording);
    EXPECT_GT(processPeak(20), 0.01f);
    e->noteOff(60);

    int buffers = 0;
    // The cap of 2000 buffers, about 23 s, keeps a take that never ends from hanging the test.
    while (recorder->state() == FreestyleRecorder::Recording && buffers < 2000)
    {
        e->process(out.data(), 512);
        ++buffers;
    }
    ASSERT_EQ(recorder->state(), FreestyleRecorder::Idle);
    // A take needs more than 44,100 silent frames to end. 86 buffers are 44,032 frames, so a
    // smaller count would mean it ended early.
    EXPECT_GE(buffers, 86);
    const std::vector<std::string> statuses = recorderStatuses(bridge().posted());
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(statuses.end() - 3, statuses.end()),
              (std::vector<std::string>{"Idle", "Recording", "Idle"}));

    // The take is the front loop of the ring: the note's sound and the note itself.
    std::shared_ptr<Loop> take = recorder->ringLoops().front();
    // The 20 buffers run by processPeak count too, as does the silent tail.
    EXPECT_EQ(take->numFrames(), static_cast<int64_t>(20 + buffers) * 512);
    float peak = 0.0f;
    for (int64_t i = 0; i < 2 * 20 * 512; ++i)
        peak = std::max(peak, std::fabs(take->m_pLoopBuffer[i]));
    EXPECT_GT(peak, 0.01f);
    TimedMidiEventList notes = take->notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].second.isNoteOn());
    EXPECT_EQ(notes[0].second.m_data1, 60);
    Json::Value root;
    recorder->toJson(root);
    ASSERT_EQ(root["freestyle_recorder"]["loops"].size(), 1u);
    EXPECT_EQ(root["freestyle_recorder"]["loops"][0]["id"].asInt(), take->m_iId);

    // The page picks the take, hands it over and taps 1 s at 120 bpm: a span of 1.5 s, nearest 2 beats.
    recorder->handleMessage(
        parseJson(R"({"freestyle_recorder":{"playing_loop_id":)" + std::to_string(take->m_iId) + "}}"));
    // The hand-over takes the loop picked by the message before, so the order of the two matters.
    recorder->handleMessage(parseJson(R"({"freestyle_recorder":{"do_tempo_detection":true}})"));
    EXPECT_EQ(detector->loop(), take);
    EXPECT_EQ(recorder->state(), FreestyleRecorder::Suspended);
    detector->handleMessage(parseJson(
        R"({"freestyle_tempo_detector":{"bpm":120,"first_to_last_tap_time":1000,"play_loop":true}})"));
    // 2 beats (1 s) and 4 beats (2 s) are both 0.5 s away from the span; the shorter wins, giving
    // 44,100 frames.
    EXPECT_EQ(take->numFrames(), 44100);
    EXPECT_EQ(take->numBeats(), 2);
    EXPECT_TRUE(detector->isActive());

    // The detector plays the fitted take into the mix, and the engine follows its position.
    EXPECT_GT(processPeak(10), 0.01f);
    // The offset counts samples, two per frame.
    EXPECT_EQ(take->playPosOffset(), 2 * 10 * 512);

    // Undo: the take is back at full length.
    detector->handleMessage(parseJson(R"({"freestyle_tempo_detector":{"initialize":true}})"));
    EXPECT_EQ(take->numFrames(), static_cast<int64_t>(20 + buffers) * 512);
    EXPECT_FALSE(detector->isActive());
    // Lets the detector's fade-out run to its end, so it doesn't leak into the next test.
    processPeak(10);
}

TEST_F(FreestyleEngine, TheActiveIdeaPlaysInTheMixAndARemovedLoopFades)
{
    TonkEngine* e = engine();
    // Let the instrument's tail from other tests die away.
    e->getInstrument()->noteOff(60);
    processPeak(200);
    IdeaCollection* ideas = e->getIdeaCollection();
    ASSERT_NE(ideas, nullptr);
    Idea* idea = new Idea(e->getLoopPool());
    std::vector<float> audio(2 * 44100, 0.25f);
    std::shared_ptr<Loop> loop = e->getLoopPool()->createLoop();
    loop->setAudio(audio.data(), 44100, 0);
    idea->addLoop(loop);
    ideas->addIdea(idea);
    ASSERT_EQ(ideas->activeIdea(), idea);

    e->process(out.data(), 512);
    EXPECT_NEAR(out[100], 0.25f, 1e-3);

    ideas->handleMessage(parseJson(R"({"idea_collection":{"ideas":[{"id":)" + std::to_string(idea->m_iId) +
                                   R"(,"loops":[{"id":)" + std::to_string(loop->m_iId) +
                                   R"(,"_destroy":true}]}]}})"));
    // The loop leaves the idea at once, while its sound goes on fading in the mix.
    EXPECT_EQ(idea->numLoops(), 0);
    e->process(out.data(), 512);
    EXPECT_GT(out[2], 0.2f);
    // Indices 2 and 1022 are the left channel of the second and the last frame, so the fade shows
    // within one buffer.
    EXPECT_LT(out[1022], out[2]);
    // 300 ms is just under 26 buffers.
    processPeak(24);
    // 300 ms are 13,230 frames, or 25.8 buffers. One was processed above and 24 just now, so the
    // 26th still holds the end of the fade and those after it are exactly zero.
    EXPECT_GT(processPeak(1), 0.0f);
    EXPECT_EQ(processPeak(10), 0.0f);

    ideas->clear();
    EXPECT_EQ(ideas->numIdeas(), 0);
}
