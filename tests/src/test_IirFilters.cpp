/*
 * Checks the IIR filters from two sides: the response computed from a design, and the samples that
 * come out of processing. The helpers turn a response into decibels, measure the gain of a real
 * sine and test the poles of each section. The design tests compare ripple, corners and skirts
 * with known values. The processing tests then tie the sample loops to those designs and compare
 * the interleaved, planar, single-channel and three-band entry points with one another. Filters
 * carry state between calls, so block order matters wherever a signal is split.
 */
#include "IirFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
const double FS = 44100.0;

// A response of exactly zero becomes minus infinity here, which still satisfies the upper bounds
// on the stopbands.
double gainDb(const IirFilter& f, double hz)
{
    return 20.0 * std::log10(std::abs(f.response(hz)));
}

// Runs a stereo sine (left at hz, right silent) through the filter and measures the left
// channel's amplitude after the transient has died away.
double measuredGain(IirFilter& f, double hz)
{
    // One second of signal: the first half lets the transient fade, the second half is measured.
    const unsigned frames = 44100;
    std::vector<float> buf(frames * 2);
    for (unsigned i = 0; i < frames; ++i)
    {
        buf[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / FS));
        buf[2 * i + 1] = 0.0f;
    }
    // Two uneven blocks, so the state must carry over correctly.
    f.processInterleaved(buf.data(), 1000);
    // The offset counts floats, not frames: 1000 stereo frames are 2000 floats.
    f.processInterleaved(buf.data() + 2000, frames - 1000);
    double peak = 0.0;
    for (unsigned i = frames / 2; i < frames; ++i)
    {
        peak = std::max(peak, std::fabs(static_cast<double>(buf[2 * i])));
        // The right channel was fed zeros, so anything else here has leaked over from the left.
        EXPECT_EQ(buf[2 * i + 1], 0.0f);
    }
    // The input amplitude is 0.5, so a measured peak of 0.4 means a gain of 0.8.
    return peak / 0.5;
}

// The test is written as a negated "inside" condition so that NaN coefficients count as unstable.
// A filter without sections passes, which is why several tests assert the section count first.
bool stable(const IirFilter& f)
{
    for (int i = 0; i < f.numSections(); ++i)
    {
        const auto& s = f.section(i);
        // Both roots of z^2 + a1 z + a2 inside the unit circle.
        if (!(std::fabs(s.a2) < 1.0 && std::fabs(s.a1) < 1.0 + s.a2))
            return false;
    }
    return true;
}
} // namespace

TEST(IirFilters, SamplerChebyshevLowPassKeepsPassbandAndCutsAbove)
{
    // Order 4 makes two second-order sections. The edge lies only 2050 Hz below Nyquist, so the
    // bounds further down describe a very steep fall.
    ChebyshevLowPass lp(4, FS, 20000.0, 1.0);
    ASSERT_EQ(lp.numSections(), 2);
    EXPECT_TRUE(stable(lp));
    EXPECT_NEAR(gainDb(lp, 0.0), 0.0, 1e-9);
    // An even-order Chebyshev low-pass sits at the bottom of its ripple at 0 Hz. With that point
    // at 0 dB the passband can only rise, by up to the 1 dB of ripple, and it is back at 0 dB at
    // the edge.
    for (double hz = 0.0; hz <= 20000.0; hz += 250.0)
    {
        double g = gainDb(lp, hz);
        EXPECT_LE(g, 1.0 + 1e-6) << hz;
        EXPECT_GE(g, -1e-6) << hz;
    }
    EXPECT_NEAR(gainDb(lp, 20000.0), 0.0, 0.01);
    EXPECT_LT(gainDb(lp, 20500.0), -10.0);
    EXPECT_LT(gainDb(lp, 21000.0), -30.0);
    EXPECT_LT(gainDb(lp, 22000.0), -100.0);
}

TEST(IirFilters, MasterBusLowAndHighPassCorners)
{
    RbjLowPass lp(FS, 160.0, 0.8);
    RbjHighPass hp(FS, 6000.0, 0.8);
    EXPECT_TRUE(stable(lp));
    EXPECT_TRUE(stable(hp));
    // A cookbook biquad has gain Q at its corner and unity at the far end of its passband.
    EXPECT_NEAR(std::abs(lp.response(0.0)), 1.0, 1e-9);
    EXPECT_NEAR(std::abs(lp.response(160.0)), 0.8, 1e-9);
    EXPECT_NEAR(std::abs(hp.response(FS / 2)), 1.0, 1e-9);
    EXPECT_NEAR(std::abs(hp.response(6000.0)), 0.8, 1e-9);
    // Second order: about 40 dB a decade away from the corner.
    EXPECT_NEAR(gainDb(lp, 1600.0), -40.0, 1.0);
    // The tolerance is wider than for the low-pass because the bilinear transform bends the
    // frequency scale: tan(pi * 6000 / 44100) is about 10.65 times tan(pi * 600 / 44100), not 10
    // times, which gives about -41.1 dB.
    EXPECT_NEAR(gainDb(hp, 600.0), -40.0, 1.5);
    EXPECT_LT(gainDb(lp, 6000.0), -60.0);
    EXPECT_LT(gainDb(hp, 160.0), -60.0);
}

TEST(IirFilters, MasterBusBandPassPassbandAndSkirts)
{
    ChebyshevBandPass bp(3, FS, 3000.0, 5000.0, 1.0);
    ASSERT_EQ(bp.numSections(), 3);
    EXPECT_TRUE(stable(bp));
    // The gain is normalised at 3000 Hz, which need not be a peak or a trough of the ripple. The
    // sweep below therefore bounds the spread to 1 dB and lets the gain lie on either side of 0
    // dB.
    EXPECT_NEAR(std::abs(bp.response(3000.0)), 1.0, 1e-9);
    // Band edges 500 and 5500 Hz: ripple of 1 dB between them.
    double lo = 1e9, hi = -1e9;
    for (double hz = 500.0; hz <= 5500.0; hz += 25.0)
    {
        lo = std::min(lo, gainDb(bp, hz));
        hi = std::max(hi, gainDb(bp, hz));
    }
    EXPECT_LE(hi - lo, 1.0 + 1e-6);
    EXPECT_GT(lo, -1.01);
    EXPECT_LT(hi, 1.01);
    EXPECT_LT(gainDb(bp, 200.0), -25.0);
    EXPECT_LT(gainDb(bp, 10000.0), -20.0);
    EXPECT_LT(gainDb(bp, 15000.0), -40.0);
    // Compared as a plain magnitude, since the gain at 0 Hz and at Nyquist should vanish
    // altogether.
    EXPECT_LT(std::abs(bp.response(0.0)), 1e-9);
    EXPECT_LT(std::abs(bp.response(FS / 2)), 1e-9);
}

TEST(IirFilters, ProcessingMatchesTheDesignedResponse)
{
    // The filter is held by value as the base class, so the derived design objects are sliced on
    // the way in. This works only as long as the base holds everything that processing needs.
    struct Case
    {
        const char* name;
        IirFilter filter;
        double hz;
    };
    // Each design is probed inside and outside its passband; order 5 adds a low-pass of odd order.
    std::vector<Case> cases = {
        {"lp160 @ 80", RbjLowPass(FS, 160.0, 0.8), 80.0},
        {"lp160 @ 640", RbjLowPass(FS, 160.0, 0.8), 640.0},
        {"hp6000 @ 3000", RbjHighPass(FS, 6000.0, 0.8), 3000.0},
        {"hp6000 @ 12000", RbjHighPass(FS, 6000.0, 0.8), 12000.0},
        {"bp @ 3000", ChebyshevBandPass(3, FS, 3000.0, 5000.0, 1.0), 3000.0},
        {"bp @ 300", ChebyshevBandPass(3, FS, 3000.0, 5000.0, 1.0), 300.0},
        {"bp @ 8000", ChebyshevBandPass(3, FS, 3000.0, 5000.0, 1.0), 8000.0},
        {"cheb lp @ 15000", ChebyshevLowPass(4, FS, 20000.0, 1.0), 15000.0},
        {"cheb lp @ 20800", ChebyshevLowPass(4, FS, 20000.0, 1.0), 20800.0},
        {"cheb lp5 @ 1000", ChebyshevLowPass(5, FS, 2000.0, 0.5), 1000.0},
        {"cheb lp5 @ 4000", ChebyshevLowPass(5, FS, 2000.0, 0.5), 4000.0},
    };
    for (auto& c : cases)
    {
        double expected = std::abs(c.filter.response(c.hz));
        double got = measuredGain(c.filter, c.hz);
        // One percent relative error, plus a small absolute part that keeps the check meaningful
        // where the expected gain is close to zero.
        EXPECT_NEAR(got, expected, 0.01 * expected + 2e-4) << c.name;
    }
}

TEST(IirFilters, ChannelsKeepTheirOwnState)
{
    // Three equal designs see the same input through different entry points: interleaved, planar
    // in two blocks, and one channel at a time. A sine on the left and pulses on the right would
    // expose any mixing of the channel states.
    ChebyshevBandPass a(3, FS, 3000.0, 5000.0, 1.0);
    ChebyshevBandPass b(3, FS, 3000.0, 5000.0, 1.0);
    const unsigned n = 700;
    std::vector<float> inter(2 * n), left(n), right(n);
    for (unsigned i = 0; i < n; ++i)
    {
        left[i] = inter[2 * i] = static_cast<float>(std::sin(0.3 * i));
        right[i] = inter[2 * i + 1] = (i % 50 == 0) ? 1.0f : 0.0f;
    }
    a.processInterleaved(inter.data(), n);
    float* chans[2] = {left.data(), right.data()};
    b.process(300, chans);
    float* rest[2] = {left.data() + 300, right.data() + 300};
    // Continues at frame 300 with the state the first call left behind.
    b.process(n - 300, rest);
    // One channel at a time gives the same as both together.
    ChebyshevBandPass c(3, FS, 3000.0, 5000.0, 1.0);
    // The input is built again because left and right now hold filtered output.
    std::vector<float> l1(n), r1(n);
    for (unsigned i = 0; i < n; ++i)
    {
        l1[i] = static_cast<float>(std::sin(0.3 * i));
        r1[i] = (i % 50 == 0) ? 1.0f : 0.0f;
    }
    // The right channel goes first, so the result must not depend on the order of the channels.
    c.processChannel(1, r1.data(), n);
    c.processChannel(0, l1.data(), n);
    for (unsigned i = 0; i < n; ++i)
    {
        EXPECT_FLOAT_EQ(inter[2 * i], left[i]);
        EXPECT_FLOAT_EQ(inter[2 * i + 1], right[i]);
        EXPECT_FLOAT_EQ(l1[i], left[i]);
        EXPECT_FLOAT_EQ(r1[i], right[i]);
    }
}

TEST(IirFilters, ResetReturnsToRest)
{
    RbjLowPass f(FS, 160.0, 0.8);
    std::vector<float> buf(512, 1.0f);
    // A constant input loads the delay state; without the reset it would ring on into the silence.
    f.processInterleaved(buf.data(), 256);
    f.reset();
    std::vector<float> silence(512, 0.0f);
    f.processInterleaved(silence.data(), 256);
    for (float v : silence)
        EXPECT_EQ(v, 0.0f);
}

TEST(IirFilters, InvalidDesignsPassThrough)
{
    // Every setup below must refuse its arguments and leave the filter without sections. 22050 Hz
    // is exactly Nyquist and already out of range, and the band-pass refuses order 9 while the
    // low-pass is tried with 17.
    IirFilter f;
    EXPECT_FALSE(f.setupRbjLowPass(FS, 0.0, 0.8));
    EXPECT_FALSE(f.setupRbjLowPass(FS, 22050.0, 0.8));
    EXPECT_FALSE(f.setupRbjHighPass(FS, 1000.0, 0.0));
    EXPECT_FALSE(f.setupChebyshevLowPass(0, FS, 1000.0, 1.0));
    EXPECT_FALSE(f.setupChebyshevLowPass(17, FS, 1000.0, 1.0));
    EXPECT_FALSE(f.setupChebyshevLowPass(4, FS, 1000.0, 0.0));
    EXPECT_FALSE(f.setupChebyshevLowPass(4, FS, NAN, 1.0));
    EXPECT_FALSE(f.setupChebyshevBandPass(3, FS, 3000.0, -1.0, 1.0));
    EXPECT_FALSE(f.setupChebyshevBandPass(9, FS, 3000.0, 100.0, 1.0));
    EXPECT_EQ(f.numSections(), 0);
    std::vector<float> buf = {0.25f, -0.5f, 1.0f, 0.0f};
    f.processInterleaved(buf.data(), 2);
    EXPECT_EQ(buf, (std::vector<float>{0.25f, -0.5f, 1.0f, 0.0f}));
}

TEST(IirFilters, WideBandPassEdgesAreKeptInsideNyquist)
{
    // Lower edge below 0 Hz and upper edge above Nyquist: still a stable, usable filter.
    ChebyshevBandPass bp(2, FS, 10000.0, 30000.0, 1.0);
    ASSERT_EQ(bp.numSections(), 2);
    EXPECT_TRUE(stable(bp));
    EXPECT_NEAR(std::abs(bp.response(10000.0)), 1.0, 1e-9);
}

TEST(IirFilters, RecoversFromANonFiniteSample)
{
    RbjLowPass f(FS, 160.0, 0.8);
    std::vector<float> buf(512, 0.5f);
    // Index 10 is the left sample of frame 5. The filter feeds its output back, so without
    // recovery the NaN would stay in the state and spoil all later blocks. Only the next block is
    // checked.
    buf[10] = NAN;
    f.processInterleaved(buf.data(), 256);
    std::vector<float> next(512, 0.5f);
    f.processInterleaved(next.data(), 256);
    for (float v : next)
        ASSERT_TRUE(std::isfinite(v));
}

// The band split in one pass gives each filter's own result bit for bit, block after block (the state
// carries over), for the master bus's designs and for other shapes; a NaN in the input resets the
// states as the single filters do.
TEST(IirFilters, BandsInOnePassEqualEachFilterOnItsOwn)
{
    struct Designs
    {
        // A function rather than finished filters, so that it can design two equal sets.
        std::function<void(IirFilter&, IirFilter&, IirFilter&)> setup;
    };
    const Designs cases[] = {
        {[](IirFilter& a, IirFilter& b, IirFilter& c)
         {
             a.setupRbjLowPass(44100.0, 160.0, 0.8);
             b.setupChebyshevBandPass(3, 44100.0, 3000.0, 5000.0, 1.0);
             c.setupRbjHighPass(44100.0, 6000.0, 0.8);
         }},
        {[](IirFilter& a, IirFilter& b, IirFilter& c)
         {
             a.setupChebyshevLowPass(4, 44100.0, 2000.0, 1.0);
             b.setupRbjHighPass(44100.0, 300.0, 0.7);
             c.setupChebyshevBandPass(2, 44100.0, 1000.0, 500.0, 0.5);
         }},
    };
    for (const Designs& d : cases)
    {
        IirFilter a, b, c, a1, b1, c1;
        d.setup(a, b, c);
        // The second set has the same coefficients but its own state, and runs through the
        // single-filter path.
        d.setup(a1, b1, c1);
        for (int block = 0; block < 6; ++block)
        {
            // Block lengths are 300, 337, 374, 1, 448 and 485 frames, so uneven sizes and a single
            // frame are both covered.
            const unsigned frames = block == 3 ? 1u : 300u + 37u * block;
            std::vector<float> in(2 * frames);
            for (unsigned i = 0; i < 2 * frames; ++i)
                in[i] = 0.5f * std::sin(0.05f * i * (1 + block)) + ((i * 7919u) % 13u) * 0.01f;
            // Index 11 is the right sample of frame 5; block 5 then shows that both paths
            // recovered alike.
            if (block == 4)
                in[11] = NAN;
            std::vector<float> oa(2 * frames), ob(2 * frames), oc(2 * frames);
            std::vector<float> ea(2 * frames), eb(2 * frames), ec(2 * frames);
            IirFilter::processBands(a, b, c, in.data(), oa.data(), ob.data(), oc.data(), frames);
            a1.processInterleaved(in.data(), ea.data(), frames);
            b1.processInterleaved(in.data(), eb.data(), frames);
            c1.processInterleaved(in.data(), ec.data(), frames);
            // Bytes are compared because a NaN never equals itself as a float.
            ASSERT_EQ(0, std::memcmp(oa.data(), ea.data(), oa.size() * sizeof(float))) << "block " << block;
            ASSERT_EQ(0, std::memcmp(ob.data(), eb.data(), ob.size() * sizeof(float))) << "block " << block;
            ASSERT_EQ(0, std::memcmp(oc.data(), ec.data(), oc.size() * sizeof(float))) << "block " << block;
        }
    }
}
