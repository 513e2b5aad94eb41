#include "Envelope.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiRecorder.h"
#include "Platform.h"
#include "TestFakes.h"
#include "TestJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
std::vector<std::string> statuses(const std::vector<std::string>& posted)
{
    std::vector<std::string> result;
    for (const auto& post : posted)
        result.push_back(parseJson(post)["freestyle_recorder"]["status"].asString());
    return result;
}

// The take's note times follow the audio fed, not the wall clock, so a slow run folds them alike.
int64_t g_fedMicroseconds = 0;
int64_t fedClock()
{
    return g_fedMicroseconds;
}

struct Recorder : public ::testing::Test
{
    LoopPool pool;
    FreestyleTempoDetector detector;
    FreestyleRecorder recorder{&pool, &detector};
    fakes::RecordingBridge bridge;
    std::vector<float> in = std::vector<float>(2 * 4096);
    std::vector<float> out = std::vector<float>(2 * 4096);

    void SetUp() override
    {
        g_fedMicroseconds = 1000000;
        recorder.m_pMidiRecorder->setClock(&fedClock);
        recorder.setJsBridge(&bridge);
    }

    void send(const std::string& body)
    {
        recorder.handleMessage(parseJson(R"({"freestyle_recorder":)" + body + "}"));
    }

    // Buffers of `block` frames of a constant level, record then play, as the engine does.
    void feed(float value, int64_t frames, unsigned int block = 512)
    {
        while (frames > 0)
        {
            const unsigned int n = static_cast<unsigned int>(std::min<int64_t>(frames, block));
            std::fill(in.begin(), in.begin() + 2 * n, value);
            std::fill(out.begin(), out.begin() + 2 * n, 0.0f);
            recorder.record(in.data(), n);
            // The recorder reads its input and leaves it alone.
            EXPECT_EQ(in[0], value);
            recorder.process(out.data(), n);
            g_fedMicroseconds += static_cast<int64_t>(n) * 1000000 / 44100;
            frames -= n;
        }
    }

    // Frames of a signal given frame by frame (the same on both channels), in device buffers.
    void feedSignal(const std::function<float(int64_t)>& signal, int64_t frames, int64_t block = 512)
    {
        for (int64_t done = 0; done < frames;)
        {
            const unsigned n = static_cast<unsigned>(std::min<int64_t>(block, frames - done));
            for (unsigned i = 0; i < n; ++i)
                in[2 * i] = in[2 * i + 1] = signal(m_iSignalFrame++);
            recorder.record(in.data(), n);
            recorder.process(out.data(), n);
            done += n;
        }
    }
    int64_t m_iSignalFrame = 0;

    Json::Value json()
    {
        Json::Value root;
        recorder.toJson(root);
        return root["freestyle_recorder"];
    }

    // A note-mode take: a note, `loud` frames at `level`, then silence until the take ends.
    void noteTake(float level, int64_t loud)
    {
        recorder.noteOn(60);
        feed(level, loud);
        feed(0.0f, 87 * 512);
    }
};
} // namespace

typedef Recorder FreestyleRecorderTest;

TEST_F(FreestyleRecorderTest, StartsSuspendedAndIgnoresNotes)
{
    EXPECT_EQ(json()["status"].asString(), "Suspended");
    EXPECT_EQ(json()["loops"].size(), 0u);
    recorder.noteOn(60);
    feed(0.5f, 2048);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Suspended);
    EXPECT_TRUE(bridge.posted().empty());
    // Suspended, the ring is silent.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(recorder.ringLoops().size(), 5u);
}

TEST_F(FreestyleRecorderTest, NoteModeTakeEndsAfterASecondOfSilence)
{
    send(R"({"initialize":true})");
    EXPECT_EQ(statuses(bridge.posted()), std::vector<std::string>{"Idle"});
    recorder.noteOn(60);
    EXPECT_EQ(recorder.status(), "Recording");
    feed(0.25f, 10 * 512);
    recorder.midiNoteOff(60);

    // 86 silent buffers are 44,032 frames: not yet more than 44,100.
    feed(0.0f, 86 * 512);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Recording);
    feed(0.0f, 512);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);
    EXPECT_EQ(statuses(bridge.posted()), (std::vector<std::string>{"Idle", "Recording", "Idle"}));

    // The take, silent tail included, is the front loop, muted.
    auto front = recorder.ringLoops().front();
    EXPECT_EQ(front->numFrames(), 97 * 512);
    EXPECT_TRUE(front->isMuted());
    EXPECT_FALSE(front->isEmpty());
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.25f);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[2 * 5119 + 1], 0.25f);
    EXPECT_EQ(front->m_pLoopBuffer[2 * 5120], 0.0f);
    EXPECT_EQ(front->notes().size(), 2u);
    Json::Value listed = json()["loops"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"].asInt(), front->m_iId);
    EXPECT_TRUE(listed[0]["mute"].asBool());

    // The tape and the take's notes are empty for the next take.
    EXPECT_TRUE(recorder.midiEvents()->empty());
    for (int64_t i = 0; i < 2 * 97 * 512; ++i)
        ASSERT_EQ(recorder.m_pBuffer[i], 0.0f) << i;
}

TEST_F(FreestyleRecorderTest, SoundWhileIdleIsNotPartOfTheNextTake)
{
    send(R"({"initialize":true})");
    noteTake(0.5f, 4096);
    ASSERT_EQ(recorder.state(), FreestyleRecorder::Idle);
    // A release tail after the take ended, then a new take.
    feed(0.3f, 2048);
    noteTake(0.1f, 2048);
    auto front = recorder.ringLoops().front();
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.1f);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[2 * 2047], 0.1f);
    EXPECT_EQ(front->numFrames(), 2048 + 87 * 512);
}

TEST_F(FreestyleRecorderTest, InputModeWaitsSettlesAndFollowsTheLevel)
{
    recorder.setInputMode(1);
    send(R"({"initialize":true})");
    EXPECT_EQ(statuses(bridge.posted()), std::vector<std::string>{"Waiting"});
    // Notes neither start a take nor are recorded.
    recorder.noteOn(60);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);

    feed(0.001f, 86 * 512);
    EXPECT_EQ(recorder.status(), "Waiting");
    feed(0.001f, 512);
    EXPECT_EQ(recorder.status(), "Idle");
    EXPECT_EQ(statuses(bridge.posted()), (std::vector<std::string>{"Waiting", "Idle"}));
    // A steady quiet input does not start a take.
    feed(0.001f, 20 * 512);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);

    // One loud frame in a buffer starts it; the whole buffer is recorded.
    std::fill(in.begin(), in.begin() + 1024, 0.001f);
    in[2 * 300] = 0.8f;
    in[2 * 300 + 1] = 0.8f;
    recorder.record(in.data(), 512);
    recorder.process(out.data(), 512);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Recording);
    recorder.noteOn(61);
    feed(0.5f, 20 * 512);

    // The average level halves per buffer; it stays below 0.05 from the fifth silent buffer on, and
    // the take ends once more than 44,100 such frames have passed.
    int silentBuffers = 0;
    while (recorder.state() == FreestyleRecorder::Recording && silentBuffers < 200)
    {
        feed(0.0f, 512);
        ++silentBuffers;
    }
    EXPECT_GT(silentBuffers, 87);
    EXPECT_LT(silentBuffers, 95);
    EXPECT_EQ(statuses(bridge.posted()).back(), "Waiting");
    auto front = recorder.ringLoops().front();
    EXPECT_EQ(front->numFrames(), (21 + silentBuffers) * 512);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[2 * 300], 0.8f);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.001f);
    EXPECT_TRUE(front->notes().empty());
}

TEST_F(FreestyleRecorderTest, RingOfFiveLoops)
{
    send(R"({"initialize":true})");
    const auto ring = recorder.ringLoops();
    for (int take = 1; take <= 6; ++take)
    {
        noteTake(0.1f * static_cast<float>(take), 512);
        EXPECT_LE(json()["loops"].size(), 4u);
    }
    const auto after = recorder.ringLoops();
    // Newest first; the sixth take went into the first take's loop.
    EXPECT_EQ(after[0], ring[4]);
    EXPECT_FLOAT_EQ(after[0]->m_pLoopBuffer[0], 0.6f);
    EXPECT_FLOAT_EQ(after[1]->m_pLoopBuffer[0], 0.5f);
    EXPECT_FLOAT_EQ(after[4]->m_pLoopBuffer[0], 0.2f);
    Json::Value listed = json()["loops"];
    ASSERT_EQ(listed.size(), 4u);
    for (Json::ArrayIndex i = 0; i < 4; ++i)
        EXPECT_EQ(listed[i]["id"].asInt(), after[i]->m_iId);
}

TEST_F(FreestyleRecorderTest, ChoosingAPlayingTake)
{
    send(R"({"initialize":true})");
    noteTake(0.2f, 512);
    noteTake(0.4f, 512);
    auto ring = recorder.ringLoops();
    feed(0.0f, 1000);

    send(R"({"playing_loop_id":)" + std::to_string(ring[1]->m_iId) + "}");
    EXPECT_FALSE(ring[1]->isMuted());
    EXPECT_TRUE(ring[0]->isMuted());
    EXPECT_EQ(ring[0]->playPosOffset(), 0);
    feed(0.0f, 512);
    // Heard at once, from where it stood.
    EXPECT_FLOAT_EQ(out[0], 0.0f);

    send(R"({"loops":[{"id":)" + std::to_string(ring[0]->m_iId) + R"(,"mute":false}]})");
    EXPECT_FALSE(ring[0]->isMuted());
    EXPECT_EQ(ring[0]->playPosOffset(), 0);

    send(R"({"playing_loop_id":-1})");
    for (auto& loop : recorder.ringLoops())
        EXPECT_TRUE(loop->isMuted());

    for (const char* body :
         {R"({"playing_loop_id":"3"})", R"({"loops":7})", R"({"loops":[1,{"id":"x"}]})", "[]"})
        EXPECT_NO_THROW(send(body)) << body;
}

TEST_F(FreestyleRecorderTest, TempoDetectionHandsOverThePlayingTake)
{
    send(R"({"initialize":true})");
    // Nothing to fit: nothing happens.
    send(R"({"do_tempo_detection":true})");
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);
    EXPECT_EQ(detector.loop(), nullptr);

    noteTake(0.2f, 512);
    noteTake(0.4f, 512);
    auto ring = recorder.ringLoops();
    send(R"({"playing_loop_id":)" + std::to_string(ring[1]->m_iId) + "}");
    send(R"({"do_tempo_detection":true})");
    EXPECT_EQ(detector.loop(), ring[1]);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Suspended);
    EXPECT_EQ(recorder.status(), "Suspended");
    // The detector took the take: unmuted, stopped, play once, with its own copy.
    EXPECT_FALSE(ring[1]->isPlaying());
    EXPECT_EQ(detector.m_pSavedLoop->numFrames(), ring[1]->numFrames());
}

TEST_F(FreestyleRecorderTest, TakeEndsWhereTheTapeEnds)
{
    send(R"({"initialize":true})");
    recorder.noteOn(60);
    // More than 64 s of sound without a pause.
    feed(0.25f, FreestyleRecorder::TAKE_CAPACITY_FRAMES + 8192, 4096);
    const int64_t full = (FreestyleRecorder::TAKE_CAPACITY_FRAMES / 4096) * 4096;
    auto front = recorder.ringLoops().front();
    EXPECT_EQ(front->numFrames(), full);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[2 * (full - 1) + 1], 0.25f);
    EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);
}

TEST_F(FreestyleRecorderTest, ATapeHandedBackByTheRingHoldsNoOldTake)
{
    send(R"({"initialize":true})");
    // The first take's buffer comes back as the tape after the sixth take.
    noteTake(0.5f, 20480);
    for (int take = 2; take <= 6; ++take)
        noteTake(0.05f, 512);
    noteTake(0.1f, 512);
    auto front = recorder.ringLoops().front();
    ASSERT_EQ(front->numFrames(), 512 + 87 * 512);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.1f);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[2 * 511 + 1], 0.1f);
    for (int64_t i = 2 * 512; i < 2 * 20480; ++i)
        ASSERT_EQ(front->m_pLoopBuffer[i], 0.0f) << i;
    // Nothing lies beyond a take's end either, should the loop be lengthened later.
    front->setLength(30000);
    for (int64_t i = 2 * 88 * 512; i < 2 * 30000; ++i)
        ASSERT_EQ(front->m_pLoopBuffer[i], 0.0f) << i;
}

TEST_F(FreestyleRecorderTest, TheTapesAreMadeWhenFreeRecordingIsFirstOpened)
{
    EXPECT_FALSE(recorder.tapesReady());
    EXPECT_EQ(recorder.m_pBuffer, nullptr);
    EXPECT_EQ(recorder.lengthFrames(), FreestyleRecorder::TAKE_CAPACITY_FRAMES);
    for (auto& loop : recorder.ringLoops())
        EXPECT_EQ(loop->m_pLoopBuffer, nullptr);
    // Playing a suspended recorder without tapes is silent and keeps it so.
    feed(0.5f, 4096);
    EXPECT_EQ(recorder.m_pBuffer, nullptr);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));

    send(R"({"initialize":true})");
    ASSERT_TRUE(recorder.tapesReady());
    ASSERT_NE(recorder.m_pBuffer, nullptr);
    EXPECT_EQ(recorder.m_iCapacity, FreestyleRecorder::TAKE_CAPACITY_SAMPLES);
    for (auto& loop : recorder.ringLoops())
    {
        EXPECT_EQ(loop->m_iBufferLengthFrames, FreestyleRecorder::TAKE_CAPACITY_FRAMES);
        EXPECT_EQ(loop->numFrames(), 0);
        EXPECT_TRUE(loop->isEmpty());
    }
    // Opened again, the same tapes are kept.
    float* tape = recorder.m_pBuffer;
    send(R"({"suspend":true})");
    send(R"({"initialize":true})");
    EXPECT_EQ(recorder.m_pBuffer, tape);
    noteTake(0.5f, 4096);
    EXPECT_EQ(recorder.ringLoops().front()->numFrames(), 4096 + 87 * 512);
}

// A ring loop whose buffer could not be made (memory ran out when the tapes were made) drops the take
// that would go into it rather than allocating one on the audio thread; the takes after it are kept.
TEST_F(FreestyleRecorderTest, ATakeForARingLoopWithoutABufferIsDropped)
{
    send(R"({"initialize":true})");
    auto next = recorder.ringLoops().back();
    {
        std::lock_guard<std::recursive_mutex> lock(next->m_mutex);
        tonkAlignedFree(next->m_pLoopBuffer);
        next->m_pLoopBuffer = nullptr;
        next->m_iBufferLengthFrames = 0;
    }
    noteTake(0.5f, 4096);
    ASSERT_EQ(recorder.state(), FreestyleRecorder::Idle);
    EXPECT_EQ(recorder.ringLoops().front(), next);
    EXPECT_EQ(next->m_pLoopBuffer, nullptr);
    EXPECT_TRUE(next->isEmpty());
    EXPECT_EQ(next->numFrames(), 0);
    EXPECT_TRUE(next->notes().empty());
    EXPECT_EQ(json()["loops"].size(), 0u);
    // The tape and the notes are ready for the next take, which the next loop keeps.
    EXPECT_TRUE(recorder.midiEvents()->empty());
    noteTake(0.25f, 4096);
    auto front = recorder.ringLoops().front();
    EXPECT_NE(front, next);
    EXPECT_EQ(front->numFrames(), 4096 + 87 * 512);
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.25f);
}

// A tape handed back by a ring loop is cleared as far as the loop's last take reached, or wholly when
// the loop's audio was changed since; then the clearing stops.
TEST_F(FreestyleRecorderTest, AHandedBackTapeIsClearedOnlyAsFarAsItHeldATake)
{
    send(R"({"initialize":true})");
    const int64_t first = 20480 + 87 * 512;
    noteTake(0.5f, 20480);
    for (int take = 2; take <= 5; ++take)
    {
        noteTake(0.05f, 512);
        // The ring's own fresh buffers hold nothing.
        EXPECT_EQ(recorder.staleTapeFrames(), 0) << take;
    }
    noteTake(0.05f, 512);
    EXPECT_EQ(recorder.staleTapeFrames(), first);
    // Cleared a share per buffer, so that it is clear within a second (the shortest take), and then
    // nothing is left to do.
    feed(0.0f, 512);
    EXPECT_LT(recorder.staleTapeFrames(), first - 512);
    EXPECT_GT(recorder.staleTapeFrames(), first - 4 * 512);
    feed(0.0f, FreestyleRecorder::SILENCE_FRAMES);
    EXPECT_EQ(recorder.staleTapeFrames(), 0);
    feed(0.0f, 4096);
    EXPECT_EQ(recorder.staleTapeFrames(), 0);
    // The second take's buffer comes back next.
    noteTake(0.1f, 512);
    EXPECT_EQ(recorder.staleTapeFrames(), 512 + 87 * 512);

    // The oldest take's loop, changed from outside (a fit gives it new audio in its buffer).
    auto oldest = recorder.ringLoops().back();
    std::vector<float> audio(2 * 100000, 0.25f);
    oldest->setAudio(audio.data(), 100000, 0);
    ASSERT_EQ(oldest->m_iBufferLengthFrames, FreestyleRecorder::TAKE_CAPACITY_FRAMES);
    noteTake(0.1f, 512);
    EXPECT_EQ(recorder.staleTapeFrames(), FreestyleRecorder::TAKE_CAPACITY_FRAMES);
    feed(0.0f, FreestyleRecorder::SILENCE_FRAMES + 512, 512);
    EXPECT_EQ(recorder.staleTapeFrames(), 0);
    noteTake(0.2f, 512);
    auto front = recorder.ringLoops().front();
    EXPECT_FLOAT_EQ(front->m_pLoopBuffer[0], 0.2f);
    for (int64_t i = 2 * 512; i < 2 * 100000; ++i)
        ASSERT_EQ(front->m_pLoopBuffer[i], 0.0f) << i;
}

// In input mode a take starts on a clear onset of any brightness over a noise floor, and never on
// silence or the noise floor, also not after a clean sound has ended.
TEST_F(FreestyleRecorderTest, InputOnsetsStartATakeAndSilenceNever)
{
    std::mt19937 random(7);
    std::normal_distribution<float> gaussian(0.0f, 0.002f);
    auto noise = [&](int64_t) { return gaussian(random); };
    auto silence = [](int64_t) { return 0.0f; };
    auto tone = [](double hz) {
        return [hz](int64_t f) { return 0.3f * static_cast<float>(std::sin(2.0 * M_PI * hz * f / 44100.0)); };
    };
    auto overNoise = [&](std::function<float(int64_t)> f)
    { return [&, f](int64_t i) { return f(i) + noise(i); }; };
    // A plucked string: bright harmonics that die away fast.
    auto pluck = [](int64_t f)
    {
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2.0 * M_PI * 196.0 * h * f / 44100.0) * std::exp(-f * h / 4000.0) / h;
        return static_cast<float>(0.4 * v);
    };
    const struct
    {
        const char* name;
        std::function<float(int64_t)> before;
        std::function<float(int64_t)> after;
        bool starts;
    } cases[] = {
        {"silence", silence, silence, false},
        {"noise floor", noise, noise, false},
        {"110 Hz tone", noise, overNoise(tone(110.25)), true},
        {"110 Hz tone after silence", silence, tone(110.25), true},
        {"2 kHz tone", noise, overNoise(tone(2000.0)), true},
        {"plucked tone", noise, overNoise(pluck), true},
        {"2 kHz tone after silence", silence, tone(2000.0), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        send(R"({"suspend":true})");
        recorder.setInputMode(1);
        send(R"({"initialize":true})");
        m_iSignalFrame = 0;
        feedSignal(c.before, 3 * 22050); // settles, then listens for half a second
        if (recorder.status() != "Idle" || recorder.state() != FreestyleRecorder::Idle)
        {
            ADD_FAILURE() << "a take started before the onset";
            continue;
        }
        m_iSignalFrame = 0;
        feedSignal(c.after, 512);
        EXPECT_EQ(recorder.state() == FreestyleRecorder::Recording, c.starts) << "at the onset";
        if (!c.starts)
            continue;
        // The sound stops at a peak (of the 110 Hz tone), heard through small device buffers: the take
        // ends after a second of silence, and the silence after it starts nothing.
        feedSignal(c.after, 22100 - 512, 128);
        int64_t silent = 0;
        while (recorder.state() == FreestyleRecorder::Recording && silent < 3 * 44100)
        {
            feedSignal(silence, 128, 128);
            silent += 128;
        }
        EXPECT_EQ(recorder.state(), FreestyleRecorder::Idle);
        bool started = false;
        for (int64_t f = 0; f < 3 * 44100 && !started; f += 128)
        {
            feedSignal(silence, 128, 128);
            started = recorder.state() == FreestyleRecorder::Recording;
        }
        EXPECT_FALSE(started) << "a take started on silence";
    }
}
