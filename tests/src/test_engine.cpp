#include "NativeInterfaces.h"
#include "Project.h"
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
