// The engine with the generated resource folder: the default instrument loads and plays in tune.
#include "Instrument.h"
#include "InstrumentFixtures.h"
#include "NativeInterfaces.h"
#include "Sampler.h"
#include "TonkEngine.h"
#include "Transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
struct FakeAudioManager : NativeAudioManagerInterface
{
    std::vector<std::string> getInputDeviceNames() override { return {}; }
    void setInputDevice(int index) override { m_iInputDevice = index; }
};

TonkEngine* engine()
{
    static FakeAudioManager manager;
    static TonkEngine* e = new TonkEngine(&manager);
    return e;
}

std::vector<float> run(int frames)
{
    std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
    for (int pos = 0; pos < frames; pos += 512)
        engine()->process(out.data() + 2 * pos, std::min(512, frames - pos));
    return out;
}

bool waitUntilReady()
{
    for (int i = 0; i < 2000; ++i)
    {
        if (engine()->getInstrument()->isSamplerReady())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
} // namespace

TEST(EngineInstrument, TheDefaultInstrumentIsTheClassicSampledKeys)
{
    Instrument* instrument = engine()->getInstrument();
    ASSERT_TRUE(waitUntilReady());
    EXPECT_EQ(instrument->instrumentType(), Instrument::Sampled);
    EXPECT_EQ(instrument->name(), "Classic Keys");
    ASSERT_NE(instrument->sampler(), nullptr);
    EXPECT_GE(instrument->sampler()->numZones(), 3);
}

TEST(EngineInstrument, NotesSoundAtTheirPitchInTheEngineOutput)
{
    ASSERT_TRUE(waitUntilReady());
    // Without the transport only the instrument (through the master bus) is heard.
    Transport::instance()->setPlaying(false, false);
    run(4096);

    struct Case
    {
        int note;
        double hz;
    };
    // 69 and 81 lie in different zones, 57 below its zone's root and 81 above it.
    for (const Case& c : {Case{69, 440.0}, Case{81, 880.0}, Case{57, 220.0}, Case{60, 261.63}})
    {
        engine()->noteOn(c.note, 100);
        const std::vector<float> out = run(32768);
        engine()->noteOff(c.note);
        run(44100); // let the release finish
        // Past the bright attack the tone is close to its fundamental.
        EXPECT_NEAR(fixtures::measureHz(out, 13230, 32768), c.hz, c.hz * 0.01) << c.note;
        EXPECT_GT(fixtures::rms(out, 2000, 8000), 0.01) << c.note;
    }
    const std::vector<float> after = run(4096);
    EXPECT_LT(fixtures::rms(after, 0, 4096), 1e-4);
}
