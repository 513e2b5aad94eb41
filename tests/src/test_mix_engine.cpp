// The metronome and the master bus in the engine's mix.
#include "MasterBus.h"
#include "Metronome.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Built on the first call and never deleted, so the tests here share one engine. Mute, preset and
// transport state carry over from test to test, which is why each test sets what it needs first.
TonkEngine* engine()
{
    static TonkEngine* e = new TonkEngine(nullptr);
    return e;
}

// Turns synchronised recording off, starts playing and renders 4 * 4096 = 16384 frames, so that a
// start ramp is over before samples are compared exactly.
void settle()
{
    Transport* t = Transport::instance();
    t->setSyncRecord(0);
    t->setPlaying(true, false);
    std::vector<float> buf(2 * 4096);
    for (int i = 0; i < 4; ++i)
        engine()->process(buf.data(), 4096);
}
} // namespace

TEST(MixInEngine, ClicksFollowTheTransportBeats)
{
    TonkEngine* e = engine();
    Metronome* m = e->getMetronome();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(e->getMasterBus(), nullptr);
    e->getMasterBus()->setPreset(-1); // pass the mix through untouched
    m->setMute(false);
    settle();
    Transport* t = Transport::instance();
    // This is 151350, or 3000 frames before a beat. The beat at 154350 therefore falls inside the
    // 20480 checked frames, and not on a buffer edge.
    t->setPosition(22050 * 7 - 3000);
    std::vector<float> out(2 * 512);
    e->process(out.data(), 512); // the metronome takes the new position after this buffer
    const float* click = m->clickTable();
    int checked = 0, audible = 0;
    for (int b = 0; b < 40; ++b)
    {
        // Read before process() moves the transport on, so p is the position of the buffer's first
        // frame.
        int64_t p = t->position();
        e->process(out.data(), 512);
        for (int k = 0; k < 512; ++k)
        {
            float expected = click[(p + k) % 22050];
            ASSERT_FLOAT_EQ(out[2 * k], expected) << "frame " << p + k;
            ASSERT_FLOAT_EQ(out[2 * k + 1], expected) << "frame " << p + k;
            ++checked;
            audible += expected != 0.0f;
        }
    }
    // Guards against a silent click table, with which the comparisons above would pass without
    // proving anything.
    EXPECT_GT(audible, 4000);
    EXPECT_EQ(checked, 40 * 512);
    m->setMute(true);
}

TEST(MixInEngine, StoppedTransportHoldsTheMetronome)
{
    TonkEngine* e = engine();
    Metronome* m = e->getMetronome();
    e->getMasterBus()->setPreset(-1);
    m->setMute(false);
    settle();
    Transport* t = Transport::instance();
    t->setPlaying(false, false);
    std::vector<float> out(2 * 512);
    e->process(out.data(), 512);
    int before = m->position();
    for (int b = 0; b < 10; ++b)
    {
        e->process(out.data(), 512);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(m->position(), before);
    t->setPlaying(true, false);
    m->setMute(true);
}

TEST(MixInEngine, MasterBusShapesTheFinalMix)
{
    TonkEngine* e = engine();
    Metronome* m = e->getMetronome();
    m->setMute(false);
    settle();
    e->getMasterBus()->setPreset(0); // raises the click by 1.5
    Transport* t = Transport::instance();
    t->setPosition(22050 * 3);
    std::vector<float> out(2 * 512);
    e->process(out.data(), 512);
    // The buffer before this one lets the metronome take the new position; the comparison starts
    // with the next.
    int64_t p = t->position();
    e->process(out.data(), 512);
    const float* click = m->clickTable();
    for (int k = 0; k < 512; ++k)
        ASSERT_FLOAT_EQ(out[2 * k], 1.5f * click[(p + k) % 22050]);
    m->setMute(true);
    e->getMasterBus()->setPreset(1);
}
