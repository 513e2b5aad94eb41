/*
 * Pulls audio through a SpeexResampler from a source of known sines and checks what comes out. run
 * strings requests of given sizes together, and worstResidual fits a sine to the result, so a gap,
 * a repeated block or a wrong rate shows as a large residual. The source also counts its calls and
 * frames, from which the tests tell how much input the converter asked for. Other tests cover
 * mixing into a filled buffer, reset, refused rates and the limit on work per call.
 */
#include "SpeexResampler.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace
{
// Left and right carry sines of different frequencies, so a swap or a skipped frame shows.
class SineSource : public PlaybackEngine
{
public:
    SineSource(double leftHz, double rightHz) : m_left(leftHz), m_right(rightHz) {}
    // Adds to the buffer instead of overwriting it, so the output is a clean sine only if the
    // converter clears its input block first. The frame counter runs on across calls, which keeps
    // the phase unbroken from block to block.
    void process(float* buffer, unsigned int numFrames) override
    {
        ++calls;
        for (unsigned int i = 0; i < numFrames; ++i, ++frame)
        {
            buffer[2 * i] += float(0.8 * std::sin(2 * M_PI * m_left * double(frame) / 44100.0));
            buffer[2 * i + 1] += float(0.5 * std::sin(2 * M_PI * m_right * double(frame) / 44100.0));
        }
    }
    int calls = 0;
    uint64_t frame = 0;

private:
    double m_left, m_right;
};

// Least-squares fit of a*sin + b*cos + c at hz over one channel; returns the largest residual.
double worstResidual(const std::vector<float>& out, int channel, double hz, double rate, size_t from,
                     size_t to, double& amplitude)
{
    // Sums for the normal equations of the fit. Only the sine and cosine terms are solved for, so
    // a constant offset in the channel stays in the residual.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < to; ++n)
    {
        const double w = 2 * M_PI * hz * double(n) / rate;
        const double s = std::sin(w), c = std::cos(w), y = out[2 * n + channel];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y * s;
        yc += y * c;
    }
    // The 2 by 2 system is solved directly. The range needs enough frames for sine and cosine to
    // differ: with a single frame det would be 0.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    // The amplitude does not depend on the phase, so the converter's delay does not matter to the
    // fit.
    amplitude = std::hypot(a, b);
    double worst = 0;
    for (size_t n = from; n < to; ++n)
    {
        const double w = 2 * M_PI * hz * double(n) / rate;
        worst = std::max(worst, std::fabs(out[2 * n + channel] - (a * std::sin(w) + b * std::cos(w))));
    }
    return worst;
}

std::vector<float> run(SpeexResampler& r, SineSource& src, const std::vector<unsigned int>& requests)
{
    size_t total = 0;
    for (unsigned int n : requests)
        total += n;
    // The buffer has to start at zero because the converter adds its output to it.
    std::vector<float> out(total * 2, 0.0f);
    size_t at = 0;
    for (unsigned int n : requests)
    {
        EXPECT_EQ(r.process(out.data() + at * 2, n, &src), n);
        at += n;
    }
    return out;
}
} // namespace

TEST(SpeexResampler, UpsamplingKeepsCleanSinesAtTheirFrequencyForAnyRequestSize)
{
    // Forty small requests, six large ones and a mix that goes just below, onto and just above
    // 2048 and down to a single frame.
    const std::vector<std::vector<unsigned int>> plans = {
        std::vector<unsigned int>(40, 512),
        std::vector<unsigned int>(6, 4096),
        {4096, 512, 3000, 2047, 2048, 2049, 1, 7000, 333},
    };
    for (const auto& plan : plans)
    {
        SpeexResampler r(44100, 44100);
        ASSERT_TRUE(r.isValid());
        // The converter starts with equal rates and is switched before any audio, so this also
        // checks that setRates takes effect.
        ASSERT_EQ(r.setRates(44100, 48000), 0);
        SineSource src(1000.0, 1500.0);
        const std::vector<float> out = run(r, src, plan);
        const size_t frames = out.size() / 2;
        double ampL = 0, ampR = 0;
        // Skip the converter's start-up; the rest must be one unbroken sine per channel.
        EXPECT_LT(worstResidual(out, 0, 1000.0, 48000.0, 256, frames, ampL), 1e-3) << plan.size();
        EXPECT_LT(worstResidual(out, 1, 1500.0, 48000.0, 256, frames, ampR), 1e-3) << plan.size();
        EXPECT_NEAR(ampL, 0.8, 0.01);
        EXPECT_NEAR(ampR, 0.5, 0.01);
        // The source ran at 44100 Hz for about as long as the output lasts at 48000 Hz.
        EXPECT_NEAR(double(src.frame) / 44100.0, double(frames) / 48000.0, 4096.0 / 44100.0);
    }
}

TEST(SpeexResampler, SourceIsAskedForRequestSizedBlocksAsInputRunsOut)
{
    struct Case
    {
        int outRate;
        int minCalls, maxCalls;
    };
    // 12 calls of 512 frames.
    const Case cases[] = {{48000, 11, 12}, {96000, 5, 7}, {44100, 12, 12}, {22050, 24, 25}};
    for (const Case& c : cases)
    {
        SpeexResampler r(44100, c.outRate);
        SineSource src(440.0, 440.0);
        std::vector<float> out(512 * 2);
        for (int i = 0; i < 12; ++i)
        {
            const int before = src.calls;
            ASSERT_EQ(r.process(out.data(), 512, &src), 512u);
            if (i == 0)
            {
                // Nothing is stored before the first call, so it has to ask the source at least
                // once.
                EXPECT_GE(src.calls, before + 1) << c.outRate;
            }
        }
        EXPECT_GE(src.calls, c.minCalls) << c.outRate;
        EXPECT_LE(src.calls, c.maxCalls) << c.outRate;
        EXPECT_EQ(src.frame, uint64_t(src.calls) * 512u) << c.outRate;
    }
}

TEST(SpeexResampler, OutputIsAddedToWhatTheBufferHolds)
{
    SpeexResampler plain(44100, 48000), onTop(44100, 48000);
    // Each converter gets its own source, because a shared one would advance for both and give
    // them different input.
    SineSource a(1000.0, 1000.0), b(1000.0, 1000.0);
    std::vector<float> x(1024 * 2, 0.0f), y(1024 * 2, 0.25f);
    plain.process(x.data(), 1024, &a);
    onTop.process(y.data(), 1024, &b);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(y[i], x[i] + 0.25f) << i;
}

TEST(SpeexResampler, ResetStartsWithARefillAndClearsHistory)
{
    SpeexResampler r(44100, 48000), fresh(44100, 48000);
    SineSource src(1000.0, 700.0);
    std::vector<float> out(512 * 2);
    // Leaves filter history and unused input behind for reset to clear.
    r.process(out.data(), 512, &src);
    r.reset();
    SineSource again(1000.0, 700.0), again2(1000.0, 700.0);
    // Both channels start from silence again, exactly like a new converter.
    std::vector<float> x(512 * 2, 0.0f), y(512 * 2, 0.0f);
    r.process(x.data(), 512, &again);
    fresh.process(y.data(), 512, &again2);
    // 512 output frames need about 470 source frames, so one block is enough. Input left from
    // before the reset would have made this 0.
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(x, y);
}

TEST(SpeexResampler, BadRatesAreRefusedAndTheOldOnesKept)
{
    SpeexResampler r(44100, 48000);
    for (auto rates : {std::pair{44100, 0}, {0, 48000}, {-1, 48000}, {44100, -96000}})
        EXPECT_NE(r.setRates(rates.first, rates.second), 0) << rates.first << " " << rates.second;
    SineSource src(1000.0, 1500.0);
    // The refused calls must not have disturbed the converter: the output still fits a sine at
    // 48000 Hz.
    const std::vector<float> out = run(r, src, std::vector<unsigned int>(10, 512));
    double amp = 0;
    EXPECT_LT(worstResidual(out, 0, 1000.0, 48000.0, 256, out.size() / 2, amp), 1e-3);

    SpeexResampler broken(0, 48000);
    EXPECT_FALSE(broken.isValid());
    std::vector<float> buf(64, 0.0f);
    EXPECT_EQ(broken.process(buf.data(), 32, &src), 0u);
    // A converter built with a bad rate stays unusable. Good rates do not revive it, so a new one
    // has to be made.
    EXPECT_NE(broken.setRates(44100, 48000), 0);
}

TEST(SpeexResampler, ExtremeRatesCannotKeepACallConvertingForEver)
{
    SpeexResampler r(44100, 48000);
    ASSERT_EQ(r.setRates(44100, 100), 0);
    SineSource src(1000.0, 1500.0);
    std::vector<float> out(4096 * 2, 0.0f);
    // At 100 Hz each output frame takes 441 source frames, so the full request would need about
    // 1.8 million. The call gives up early, and callers must be ready for fewer frames than they
    // asked for.
    const unsigned int produced = r.process(out.data(), 4096, &src);
    EXPECT_LT(produced, 4096u);
    EXPECT_LE(src.calls, 70);
}
