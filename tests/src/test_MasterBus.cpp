#include "IirFilters.h"
#include "MasterBus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
const double FS = 44100.0;

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

std::vector<float> sine(double hz, double amp, unsigned frames, unsigned offset = 0)
{
    std::vector<float> b(frames * 2);
    for (unsigned i = 0; i < frames; ++i)
        b[2 * i] = b[2 * i + 1] = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * (i + offset) / FS));
    return b;
}

// Runs `seconds` of a sine through the bus in 512-frame buffers and returns the peak of the last
// half second on each channel, and the mean difference left - right.
struct Measure
{
    double peakL = 0, peakR = 0, meanDiff = 0;
};

Measure runSine(MasterBus& bus, double hz, double amp, double seconds)
{
    Measure m;
    const unsigned total = static_cast<unsigned>(seconds * FS);
    const unsigned tail = 22050;
    double diff = 0;
    for (unsigned done = 0; done < total; done += 512)
    {
        std::vector<float> b = sine(hz, amp, 512, done);
        bus.process(b.data(), 512);
        if (done >= total - tail)
            for (unsigned i = 0; i < 512; ++i)
            {
                m.peakL = std::max(m.peakL, std::fabs(double(b[2 * i])));
                m.peakR = std::max(m.peakR, std::fabs(double(b[2 * i + 1])));
                diff += b[2 * i] - b[2 * i + 1];
            }
    }
    m.meanDiff = diff / tail;
    return m;
}
} // namespace

TEST(GhettoComp, SilenceKeepsUnityGain)
{
    GhettoComp c(11.6f);
    std::vector<float> b(1024, 0.0f);
    c.process(b.data(), 512);
    EXPECT_EQ(c.compFactor(), 1.0f);
    for (float v : b)
        EXPECT_EQ(v, 0.0f);
}

TEST(GhettoComp, ShortTimeReachesTheTargetWithinOneBuffer)
{
    GhettoComp c(11.6f);
    std::vector<float> b(1024, 1.0f);
    c.process(b.data(), 512);
    const float target = 30.0f * std::sqrt(2.0f);
    const float stepSize = (target - 1.0f) / (11.6f / 1000.0f * 44100.0f);
    EXPECT_GE(c.compFactor(), target);
    EXPECT_LT(c.compFactor(), target + stepSize);
    // Each sample divided by the square root of the factor reached at it.
    EXPECT_NEAR(b[0], 1.0f / std::sqrt(1.0f + stepSize), 1e-5);
    EXPECT_NEAR(b[255], 1.0f / std::sqrt(1.0f + 256 * stepSize), 1e-4);
    for (int i = 1; i < 1024; ++i)
        ASSERT_LE(b[i], b[i - 1]);
    EXPECT_FLOAT_EQ(b[1023], 1.0f / std::sqrt(c.compFactor()));
}

TEST(GhettoComp, LongTimeMovesPartOfTheWayPerBuffer)
{
    GhettoComp c(100.0f);
    const float target = 30.0f * std::sqrt(2.0f);
    std::vector<float> b(1024, 1.0f);
    c.process(b.data(), 512);
    // 1024 of 4410 steps: about 23 % of the way.
    EXPECT_NEAR((c.compFactor() - 1.0f) / (target - 1.0f), 1024.0 / 4410.0, 1e-3);
    // The rest of the way shrinks by the same fraction every buffer.
    for (int k = 0; k < 45; ++k)
    {
        std::fill(b.begin(), b.end(), 1.0f);
        c.process(b.data(), 512);
    }
    EXPECT_NEAR(c.compFactor(), target, 0.02);
}

TEST(GhettoComp, FactorWithinToleranceIsNotMoved)
{
    GhettoComp c(11.6f);
    // Mean magnitude 1/30 + a hair: target 1.003, within 0.005 of the factor 1.
    float v = static_cast<float>(1.003 / 30.0 / std::sqrt(2.0));
    std::vector<float> b(1024, v);
    c.process(b.data(), 512);
    EXPECT_EQ(c.compFactor(), 1.0f);
    EXPECT_EQ(b[7], v);
}

TEST(GhettoComp, EmptyOrNonFiniteBuffersLeaveTheFactor)
{
    GhettoComp c(11.6f);
    std::vector<float> b(1024, 0.5f);
    c.process(b.data(), 512);
    const float settled = c.compFactor();
    c.process(b.data(), 0);
    EXPECT_EQ(c.compFactor(), settled);
    std::vector<float> bad(1024, 0.5f);
    bad[3] = NAN;
    c.process(bad.data(), 512);
    EXPECT_EQ(c.compFactor(), settled);
    bad[3] = INFINITY;
    c.process(bad.data(), 512);
    EXPECT_EQ(c.compFactor(), settled);
    std::vector<float> good(1024, 0.5f);
    c.process(good.data(), 512);
    EXPECT_TRUE(std::isfinite(good[100]));
    EXPECT_GT(good[100], 0.0f);
}

TEST(MasterBus, LevelPresets)
{
    struct Case
    {
        int preset;
        float in, out;
    } cases[] = {{0, 0.1f, 0.15f}, {4, 0.1f, 0.1f}, {-1, 0.1f, 0.1f}, {1000, -0.3f, -0.3f}};
    for (auto c : cases)
    {
        MasterBus bus;
        bus.setPreset(c.preset);
        std::vector<float> b(1024, c.in);
        bus.process(b.data(), 512);
        for (float v : b)
            ASSERT_FLOAT_EQ(v, c.out) << c.preset;
    }
}

TEST(MasterBus, PresetThreeCompressesThenRaises)
{
    MasterBus bus;
    bus.setPreset(3);
    // Quiet: below 1/30 the compressor leaves gain 1, so only the factor 3 applies.
    std::vector<float> quiet(1024, 0.01f);
    bus.process(quiet.data(), 512);
    for (float v : quiet)
        ASSERT_FLOAT_EQ(v, 0.03f);
    // Loud: mean magnitude 0.3 settles at a division by sqrt(9) = 3.
    float a = static_cast<float>(0.3 / std::sqrt(2.0));
    std::vector<float> loud;
    for (int k = 0; k < 3; ++k)
    {
        loud.assign(1024, a);
        bus.process(loud.data(), 512);
    }
    for (float v : loud)
        ASSERT_NEAR(v, a * 3.0f / 3.0f, 2e-3);
}

TEST(MasterBus, BandPresetsOnQuietSines)
{
    // Quiet enough that every compressor stays at gain 1: the bus is the sum of the three filters
    // with the preset's gains (preset 2 adds its mid band once more).
    RbjLowPass lp(FS, 160.0, 0.8);
    ChebyshevBandPass bp(3, FS, 3000.0, 5000.0, 1.0);
    RbjHighPass hp(FS, 6000.0, 0.8);
    struct Case
    {
        int preset;
        double gLow, gMid, gHigh;
    } presets[] = {{1, 3.0, 2.4, 3.0}, {2, 3.6, 1.9, 0.0}};
    const double amp = 0.002;
    for (auto p : presets)
        for (double hz : {60.0, 400.0, 3000.0, 12000.0})
        {
            MasterBus bus;
            bus.setPreset(p.preset);
            std::complex<double> h =
                p.gLow * lp.response(hz) + p.gMid * bp.response(hz) + p.gHigh * hp.response(hz);
            Measure m = runSine(bus, hz, amp, 1.0);
            EXPECT_NEAR(m.peakL, amp * std::abs(h), 0.02 * amp * std::abs(h) + 2e-6) << p.preset << " " << hz;
            EXPECT_NEAR(m.peakR, amp * std::abs(h), 0.02 * amp * std::abs(h) + 2e-6) << p.preset << " " << hz;
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(bus.compressor(c).compFactor(), 1.0f);
        }
}

TEST(MasterBus, HighBandIsShapedDifferentlyOnEachSide)
{
    // Left adds 0.8 h^2, right 1.2 h^2: for a sine h of peak H, the mean of left - right is -0.4 H^2 / 2.
    RbjHighPass hp(FS, 6000.0, 0.8);
    const double amp = 0.01, hz = 12000.0;
    MasterBus bus;
    Measure m = runSine(bus, hz, amp, 1.0);
    double H = 3.0 * amp * std::abs(hp.response(hz));
    EXPECT_NEAR(m.meanDiff, -0.4 * H * H / 2.0, 0.1 * 0.4 * H * H / 2.0);
    // Preset 2 drops the high band: no shaping, no difference.
    MasterBus bus2;
    bus2.setPreset(2);
    Measure m2 = runSine(bus2, hz, amp, 1.0);
    EXPECT_NEAR(m2.meanDiff, 0.0, 1e-7);
    EXPECT_LT(m2.peakL, 0.1 * m.peakL);
}

TEST(MasterBus, LowBandCompressorOnLoudBass)
{
    // A loud DC-like bass: only the low band passes; its 100 ms compressor settles on the level.
    MasterBus bus;
    double out = 0;
    for (int k = 0; k < 200; ++k)
    {
        std::vector<float> b(1024, 0.5f);
        bus.process(b.data(), 512);
        out = b[1022];
    }
    double factor = 30.0 * 0.5 * std::sqrt(2.0);
    EXPECT_NEAR(bus.compressor(1).compFactor(), factor, 0.05);
    EXPECT_NEAR(out, 3.0 * 0.5 / std::sqrt(factor), 2e-3);
}

TEST(MasterBus, LongBlocksAreProcessedInPieces)
{
    MasterBus bus;
    bus.setPreset(0);
    std::vector<float> b(2 * 40000, 0.1f);
    bus.process(b.data(), 40000);
    for (float v : b)
        ASSERT_FLOAT_EQ(v, 0.15f);
    bus.setPreset(1);
    std::vector<float> s = sine(1000.0, 0.01, 40000);
    bus.process(s.data(), 40000);
    for (float v : s)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(MasterBus, Json)
{
    MasterBus bus;
    Json::Value root;
    bus.toJson(root);
    EXPECT_EQ(root, parse(R"({"master_bus": {"preset": 1}})"));
    bus.handleMessage(parse(R"({"master_bus": {"preset": 3}})"));
    root = Json::Value();
    bus.toJson(root);
    EXPECT_EQ(root, parse(R"({"master_bus": {"preset": 3}})"));
    bus.handleMessage(parse(R"({"master_bus": {"preset": -12}})"));
    EXPECT_EQ(bus.preset(), -12);
    for (const char* bad : {R"({"master_bus": {"preset": "2"}})", R"({"master_bus": {"preset": 2.5}})",
                            R"({"master_bus": {"preset": true}})", R"({"master_bus": 2})",
                            R"({"master_bus": [2]})", R"({"other": {"preset": 2}})", R"([2])"})
    {
        bus.handleMessage(parse(bad));
        EXPECT_EQ(bus.preset(), -12) << bad;
    }
}
