#include "Envelope.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "MidiRecorder.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Test In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

// The default instrument's loader may still report from its own thread (its end comes just after it is
// ready): those reports are left out, so the tests see what the engine posts on their own thread.
struct RecordingBridge : NativeJsBridge
{
    std::vector<std::string> sent, posted;
    void sendToJs(std::string m) override { sent.push_back(m); }
    void postToJs(std::string m) override
    {
        if (m.find("\"loading\"") == std::string::npos)
            posted.push_back(m);
    }
};

// One engine for the whole program (the transport is process-wide anyway).
TonkEngine* engine()
{
    static FakeAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    return e;
}

// Back to a transport that plays from 0 with no ramp or arming left over.
void resetTransport()
{
    Transport* t = Transport::instance();
    // Disarm before starting, then render 4 * 4096 = 16384 frames, well past the 2205 frames of a
    // ramp. The rewind has to follow, because the rendering itself moves the position.
    t->setSyncRecord(0);
    t->setPlaying(true, false);
    std::vector<float> buf(2 * 4096);
    for (int i = 0; i < 4; ++i)
        engine()->process(buf.data(), 4096); // lets any ramp finish
    t->setPosition(0);
    t->setTempo(120.0f);
    // Arming starts a take; drop it so later tests hear only what they play.
    engine()->getLoopRecorder()->setRecording(false);
    engine()->getLoopRecorder()->clear();
}

// The default instrument's samples load on a worker thread.
void waitForDefaultInstrument()
{
    Instrument* instrument = engine()->getInstrument();
    // Waits at most 1000 * 10 ms, ten seconds, and then returns without failing; the callers' peak
    // checks report an instrument that stayed silent.
    for (int i = 0; i < 1000 && !(instrument->sampler() && instrument->sampler()->isReady()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Lets held or releasing instrument notes die out, so a test hears only what it plays.
void drainInstrument()
{
    Transport* t = Transport::instance();
    // Stopping at once silences everything but the instrument, so a buffer of exact zeros means
    // its voices have ended. The loop gives up after 2000 buffers. Callers that begin a stop ramp
    // rely on the transport being left playing.
    t->setPlaying(false, false);
    std::vector<float> buf(2 * 512);
    for (int b = 0; b < 2000; ++b)
    {
        engine()->process(buf.data(), 512);
        bool silent = true;
        for (float v : buf)
            silent = silent && v == 0.0f;
        if (silent)
            break;
    }
    t->setPlaying(true, false);
}
} // namespace

TEST(TonkEngine, ConstructionWiresTransportAndProject)
{
    TonkEngine* e = engine();
    EXPECT_EQ(e->getTransport(), Transport::instance());
    ASSERT_NE(e->getProject(), nullptr);
    EXPECT_EQ(e->getProject()->bpm(), 120.0);
    EXPECT_EQ(e->getJsBridge(), nullptr);
    EXPECT_EQ(e->getAudioDevice(), nullptr);
}

TEST(TonkEngine, ProcessAdvancesTransportAndOverwritesOutput)
{
    resetTransport();
    // 123 is above the limit of 100 checked below, so a sample left as it was, or mixed onto the
    // old value, would fail.
    std::vector<float> buf(2 * 512, 123.0f);
    engine()->process(buf.data(), 512);
    EXPECT_EQ(Transport::instance()->position(), 512);
    for (float v : buf)
        ASSERT_TRUE(std::isfinite(v));
    // Nothing plays yet in this engine except what components add; stale input must be gone.
    for (float v : buf)
        ASSERT_LT(std::fabs(v), 100.0f);
}

TEST(TonkEngine, StoppedTransportDoesNotMove)
{
    resetTransport();
    Transport::instance()->setPlaying(false, false);
    std::vector<float> buf(2 * 512);
    engine()->process(buf.data(), 512);
    engine()->process(buf.data(), 512);
    EXPECT_EQ(Transport::instance()->position(), 0);
    resetTransport();
}

TEST(TonkEngine, LongRequestsAreSplitAndCounted)
{
    resetTransport();
    const unsigned frames = 40000; // beyond one pass and beyond the instrument buffer
    std::vector<float> buf(2 * frames, 5.0f);
    engine()->process(buf.data(), frames);
    EXPECT_EQ(Transport::instance()->position(), frames);
    EXPECT_LT(std::fabs(buf[2 * frames - 1]), 5.0f);
}

TEST(TonkEngine, ArmedFirstNoteStartsTransportAndTellsPage)
{
    resetTransport();
    // The bridge lives on this test's stack, so it has to be detached from the shared engine
    // before the test returns.
    RecordingBridge bridge;
    engine()->setJsBridge(&bridge);
    Transport::instance()->setPlaying(false, false);
    // Armed while stopped: rendering leaves the position at 0 until a note comes in. The first
    // note starts the transport and posts one message; the second finds it running and posts
    // nothing more.
    Transport::instance()->setSyncRecord(1);
    std::vector<float> buf(2 * 512);
    engine()->process(buf.data(), 512);
    EXPECT_EQ(Transport::instance()->position(), 0);
    engine()->noteOn(60, 1);
    engine()->process(buf.data(), 512);
    EXPECT_EQ(Transport::instance()->position(), 512);
    EXPECT_EQ(bridge.posted.size(), 1u);
    engine()->noteOn(62, 127);
    EXPECT_EQ(bridge.posted.size(), 1u);
    engine()->noteOff(60);
    engine()->noteOff(62);
    engine()->setJsBridge(nullptr);
    resetTransport();
}

TEST(TonkEngine, PositionsBeyond32Bits)
{
    resetTransport();
    // Cut to 32 bits this would be 17, and the position after one buffer would read 529 instead of
    // 4294967825.
    const int64_t far = (int64_t(1) << 32) + 17;
    Transport::instance()->setPosition(far);
    std::vector<float> buf(2 * 512);
    engine()->process(buf.data(), 512);
    EXPECT_EQ(Transport::instance()->position(), far + 512);
    resetTransport();
}

TEST(TonkEngine, StopRampFadesTheMixThenEverythingButTheInstrumentStops)
{
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    e->getMasterBus()->setPreset(-1); // pass-through, so the ramp can be checked exactly
    Metronome* m = e->getMetronome();
    m->setMute(false);
    drainInstrument();
    resetTransport();
    // The click at frame 66150 begins 300 frames into the first buffer, so the ramp starts at
    // 66362, 212 frames into the beat. Its five buffers end at frame 2772 of that same beat,
    // before the next click.
    t->setPosition(22050 * 3 - 300);
    std::vector<float> out(2 * 512);
    e->process(out.data(), 512); // the metronome takes the position after this buffer
    const float* click = m->clickTable();

    t->setPlaying(false, true);
    // A second Fade over the raw click gives the expected ramp. It carries its gain from one
    // apply() to the next, so it must get the same buffer sizes in the same order as the engine.
    Fade reference;
    reference.fadeOut(Transport::FADE_MS);
    int rampBuffers = 0;
    float loudest = 0.0f;
    while (t->isPlaying())
    {
        ASSERT_LT(++rampBuffers, 10);
        const int64_t p = t->position();
        e->process(out.data(), 512);
        EXPECT_EQ(t->position(), p + 512); // still moving during the ramp
        std::vector<float> expected(2 * 512);
        for (int k = 0; k < 512; ++k)
            expected[2 * k] = expected[2 * k + 1] = click[(p + k) % 22050];
        reference.apply(expected.data(), 512);
        for (int i = 0; i < 2 * 512; ++i)
        {
            ASSERT_FLOAT_EQ(out[i], expected[i]) << "buffer " << rampBuffers << " sample " << i;
            loudest = std::max(loudest, std::fabs(out[i]));
        }
    }
    EXPECT_EQ(rampBuffers, 5); // 2205 frames of ramp in 512-frame buffers
    EXPECT_GT(loudest, 0.01f);

    // Stopped: neither sound nor movement, even across a beat boundary.
    const int64_t stoppedAt = t->position();
    // 100 buffers are 51200 frames, more than two beats of 22050, so a metronome that kept
    // counting would be heard.
    for (int b = 0; b < 100; ++b)
    {
        e->process(out.data(), 512);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(t->position(), stoppedAt);

    // Starting again ramps in from silence.
    t->setPlaying(true, true);
    const int64_t p = t->position();
    e->process(out.data(), 512);
    Fade in;
    in.setGain(0.0f);
    in.fadeIn(Transport::FADE_MS);
    std::vector<float> expected(2 * 512);
    for (int k = 0; k < 512; ++k)
        expected[2 * k] = expected[2 * k + 1] = click[(p + k) % 22050];
    in.apply(expected.data(), 512);
    for (int i = 0; i < 2 * 512; ++i)
        ASSERT_FLOAT_EQ(out[i], expected[i]) << i;

    m->setMute(true);
    e->getMasterBus()->setPreset(1);
    resetTransport();
}

TEST(TonkEngine, StoppedTransportPlaysOnlyTheInstrument)
{
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    resetTransport();
    // The default instrument's samples load on a worker thread.
    Instrument* instrument = e->getInstrument();
    auto loaded = [&]
    { return instrument->instrumentType() == Instrument::Sampled && instrument->isSamplerReady(); };
    for (int i = 0; i < 1000 && !loaded(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(loaded());
    drainInstrument();
    e->getMetronome()->setMute(false);
    t->setPlaying(false, false);
    std::vector<float> out(2 * 512);
    for (int b = 0; b < 60; ++b) // past a beat boundary: the metronome must stay silent
    {
        e->process(out.data(), 512);
        for (float v : out)
            ASSERT_EQ(v, 0.0f) << b;
    }
    // Even at velocity 1 the peak has to pass 0.01 within 8 * 512 = 4096 frames. The note does not
    // start the transport, because nothing is armed.
    e->noteOn(60, 1);
    float peak = 0.0f;
    for (int b = 0; b < 8; ++b)
    {
        e->process(out.data(), 512);
        for (float v : out)
            peak = std::max(peak, std::fabs(v));
    }
    e->noteOff(60);
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(t->position(), 0);
    EXPECT_TRUE(e->getLoopRecorder()->midiEvents() != nullptr);
    e->getMetronome()->setMute(true);
    resetTransport();
}

TEST(TonkEngine, InstrumentIsNotFadedAndVelocityIsIgnored)
{
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    waitForDefaultInstrument();
    e->getMasterBus()->setPreset(-1);
    e->getMetronome()->setMute(true);
    resetTransport();

    // Case 0, full velocity with the transport stopped, is the reference. The others change the
    // velocity, the ramp or both and must match it sample for sample.
    struct Case
    {
        int velocity;
        bool stopRamp; // false: transport stopped throughout
    } cases[] = {{127, false}, {1, false}, {127, true}, {64, true}};
    std::vector<std::vector<float>> outputs;
    for (const Case& c : cases)
    {
        // Without this the note would mix with the previous case's release, and setPlaying(false,
        // true) would find no playback to ramp down.
        drainInstrument();
        if (c.stopRamp)
            t->setPlaying(false, true);
        else
            t->setPlaying(false, false);
        e->noteOn(60, c.velocity);
        std::vector<float> all;
        std::vector<float> out(2 * 512);
        for (int b = 0; b < 8; ++b) // the ramp ends in the fifth buffer
        {
            e->process(out.data(), 512);
            all.insert(all.end(), out.begin(), out.end());
        }
        e->noteOff(60);
        outputs.push_back(all);
    }
    // Without this check four silent outputs would pass as equal.
    float peak = 0.0f;
    for (float v : outputs[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    for (size_t i = 1; i < outputs.size(); ++i)
        for (size_t k = 0; k < outputs[0].size(); ++k)
            ASSERT_EQ(outputs[i][k], outputs[0][k]) << "case " << i << " sample " << k;
    drainInstrument();
    e->getMasterBus()->setPreset(1);
    resetTransport();
}

// Records a note, then renders one lap count apart, the far one beyond 2^32 frames: the same sound.
// commit: the take plays as a loop of an idea; otherwise the loop recorder plays its tape.
void checkSameSoundFarAway(bool commit)
{
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    waitForDefaultInstrument();
    e->getMasterBus()->setPreset(-1);
    e->getMetronome()->setMute(true);
    drainInstrument();
    resetTransport();

    // Record a note into the tape and commit it as a loop of a new idea.
    LoopRecorder* recorder = e->getLoopRecorder();
    // The transport stands at 0, so the 100 buffers fill tape frames 0 to 51199, which include the
    // stretch played back later.
    recorder->setRecording(true);
    e->noteOn(60, 100);
    std::vector<float> out(2 * 512);
    for (int b = 0; b < 100; ++b)
        e->process(out.data(), 512);
    e->noteOff(60);
    recorder->setRecording(false);
    const int64_t loopFrames = recorder->lengthFrames();
    ASSERT_GT(loopFrames, 0);
    if (commit)
        e->createLoopFromLoopRecorder();
    // The live note's release has to be gone, or it would sound in the first rendering and not in
    // the second.
    drainInstrument();

    auto renderAt = [&](int64_t position)
    {
        // The first buffer after the jump is thrown away, so the four compared start 512 frames
        // later: for position 4000 they cover frames 4512 to 6559.
        t->setPosition(position);
        e->process(out.data(), 512); // the ideas take the position after this buffer
        std::vector<float> all;
        for (int b = 0; b < 4; ++b)
        {
            e->process(out.data(), 512);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    const int64_t near = 4000;
    // A whole number of laps keeps the same place in the loop. A loop of 352800 frames, for
    // example, gives 12173 + 1 = 12174 laps, or 4294987200 frames, just over 2^32 = 4294967296.
    const int64_t laps = (int64_t(1) << 32) / loopFrames + 1; // frames beyond 2^32, samples beyond 2^33
    const std::vector<float> first = renderAt(near);
    const std::vector<float> far = renderAt(near + laps * loopFrames);
    float peak = 0.0f;
    for (float v : first)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    ASSERT_EQ(first.size(), far.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(far[i], first[i]) << i;

    recorder->clear();
    e->clearProject();
    e->getMasterBus()->setPreset(1);
    resetTransport();
}

TEST(TonkEngine, IdeaLoopsPlayTheSameBeyond32BitPositions)
{
    checkSameSoundFarAway(true);
}

TEST(TonkEngine, LoopRecorderPlaysTheSameBeyond32BitPositions)
{
    checkSameSoundFarAway(false);
}

TEST(TonkEngine, MetronomeClicksTheSameBeyond32BitPositions)
{
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    e->getMasterBus()->setPreset(-1);
    drainInstrument();
    resetTransport();
    e->getMetronome()->setMute(false);
    std::vector<float> out(2 * 512);
    auto renderAt = [&](int64_t position)
    {
        t->setPosition(position);
        e->process(out.data(), 512);
        std::vector<float> all;
        for (int b = 0; b < 4; ++b)
        {
            e->process(out.data(), 512);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    };
    // 22050 frames are one beat at 120 bpm. After the discarded buffer the comparison covers
    // frames 21562 to 23609 and so crosses the click at 22050. The far position adds 194784 whole
    // beats, 4294987200 frames.
    const int64_t beat = 22050;
    const std::vector<float> first = renderAt(beat - 1000);
    const std::vector<float> far = renderAt(beat - 1000 + beat * ((int64_t(1) << 32) / beat + 1));
    float peak = 0.0f;
    for (float v : first)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(far[i], first[i]) << i;
    e->getMetronome()->setMute(true);
    e->getMasterBus()->setPreset(1);
    resetTransport();
}

namespace
{
// The recorder writes each buffer where the transport stood at its start: a take started at 0 holds
// sound from frame 0 and nothing from `end` on.
void expectTakeFromZero(LoopRecorder* recorder, int64_t end)
{
    float headPeak = 0.0f;
    for (int i = 0; i < 2 * 512; ++i)
        headPeak = std::max(headPeak, std::fabs(recorder->m_pBuffer[i]));
    EXPECT_GT(headPeak, 0.001f);
    // The tape is interleaved stereo, so frame `end` begins at sample 2 * end. Sound from there on
    // would mean that something was recorded at another position.
    for (int64_t i = 2 * end; i < recorder->lengthSamples(); ++i)
        ASSERT_EQ(recorder->m_pBuffer[i], 0.0f) << "recorded at tape frame " << i / 2;
}
} // namespace

// A take armed for synchronised recording, with the default instrument quiet and the transport reset.
struct ArmedTake : public ::testing::Test
{
    // Waiting comes first, since an instrument still loading would leave the notes silent. The
    // reset comes last and rewinds, which drainInstrument() does not do.
    void SetUp() override
    {
        waitForDefaultInstrument();
        drainInstrument();
        resetTransport();
    }
    void TearDown() override
    {
        drainInstrument();
        resetTransport();
    }
    TonkEngine* e = engine();
    Transport* t = Transport::instance();
    LoopRecorder* recorder = engine()->getLoopRecorder();
    std::vector<float> out = std::vector<float>(2 * 512);
};

TEST_F(ArmedTake, StartsAtZeroWithTheFirstNote)
{
    // Moves on to frame 5120, so that a return to 0 can be told from never having moved.
    for (int b = 0; b < 10; ++b)
        e->process(out.data(), 512);

    t->setSyncRecord(1); // while playing: stop ramp, then rewind
    // Arming turns recording on at once, yet the tape has to stay silent until a note starts the
    // transport. The 20 buffers that follow, 10240 frames, outlast the ramp.
    EXPECT_TRUE(recorder->isRecording());
    for (int b = 0; b < 20; ++b)
        e->process(out.data(), 512);
    EXPECT_EQ(t->position(), 0);
    EXPECT_FALSE(t->isPlaying());
    const int64_t samples = recorder->lengthSamples();
    ASSERT_GT(samples, 0);
    for (int64_t i = 0; i < samples; ++i)
        ASSERT_EQ(recorder->m_pBuffer[i], 0.0f) << "recorded while armed, sample " << i;

    e->noteOn(60, 100);
    // noteOn() starts the transport itself, before the next buffer, so the whole of that buffer
    // belongs to the take.
    EXPECT_TRUE(t->isPlaying());
    for (int b = 0; b < 20; ++b)
        e->process(out.data(), 512);
    e->noteOff(60);
    EXPECT_EQ(t->position(), 20 * 512);
    expectTakeFromZero(recorder, 20 * 512);
    EXPECT_FALSE(t->toJson()["transport"]["sync_record"].asBool());
}

TEST_F(ArmedTake, AFirstNoteInsideTheStopRampStartsItAtZeroAndTheRampIsNotRecorded)
{
    // Plays on to frame 20480, so that the ramp lies past the end of the 10240-frame take. Ramp
    // sound written to the tape would then be found by expectTakeFromZero() as non-zero samples
    // after the end.
    for (int b = 0; b < 40; ++b)
        e->process(out.data(), 512);
    e->noteOn(72, 100); // still ringing while the music stops
    e->process(out.data(), 512);
    e->noteOff(72);

    t->setSyncRecord(1);
    for (int b = 0; b < 2; ++b) // 1024 of the ramp's 2205 frames
        e->process(out.data(), 512);
    ASSERT_TRUE(t->isPlaying());
    // The rewind happens inside noteOn(): the position must read 0 before the next buffer, or the
    // take would begin beyond frame 20000.
    e->noteOn(60, 100);
    EXPECT_EQ(t->position(), 0) << "the rewind still waits for the ramp";
    for (int b = 0; b < 20; ++b)
        e->process(out.data(), 512);
    e->noteOff(60);
    EXPECT_EQ(t->position(), 20 * 512);

    expectTakeFromZero(recorder, 20 * 512);
    {
        // The lock keeps the event list still while it is read. Its two events are the on and off
        // of note 60; note 72, played before arming, must not be among them.
        std::lock_guard<std::recursive_mutex> guard(recorder->mutex());
        const TimedMidiEventList& notes = *recorder->midiEvents();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].second.m_data1, 60);
        EXPECT_LE(notes[0].first, 100000);
        EXPECT_GT(notes[1].first, notes[0].first);
    }
}
