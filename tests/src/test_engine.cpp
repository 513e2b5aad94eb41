#include "Envelope.h"
#include "Instrument.h"
#include "LoopRecorder.h"
#include "MasterBus.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Project.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {"Test In - Ch. 1/2"}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

struct RecordingBridge : NativeJsBridge
{
    std::vector<std::string> sent, posted;
    void sendToJs(std::string m) override { sent.push_back(m); }
    void postToJs(std::string m) override { posted.push_back(m); }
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
    RecordingBridge bridge;
    engine()->setJsBridge(&bridge);
    Transport::instance()->setPlaying(false, false);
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
    engine()->setJsBridge(nullptr);
    resetTransport();
}

TEST(TonkEngine, PositionsBeyond32Bits)
{
    resetTransport();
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
    resetTransport();
    t->setPosition(22050 * 3 - 300);
    std::vector<float> out(2 * 512);
    e->process(out.data(), 512); // the metronome takes the position after this buffer
    const float* click = m->clickTable();

    t->setPlaying(false, true);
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
