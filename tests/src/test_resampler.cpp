#include "LinearResampler.h"
#include "Loop.h"
#include "SuperResampler.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace
{

// The right channel is the negated left, so the two differ wherever the sine is not zero.
std::vector<float> stereoSine(double frequency, int64_t frames)
{
    std::vector<float> data(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i)
    {
        const float v = static_cast<float>(std::sin(2.0 * M_PI * frequency * i / 44100.0));
        data[2 * i] = v;
        data[2 * i + 1] = -v;
    }
    return data;
}

// Frequency from the first and last upward zero crossing, each placed by linear interpolation.
double measureFrequency(const std::vector<float>& stereo, size_t skipFrames)
{
    // A negative value marks that no crossing has been found yet; real positions are never
    // negative.
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    const size_t frames = stereo.size() / 2;
    for (size_t i = skipFrames + 1; i < frames; ++i)
    {
        const float a = stereo[2 * (i - 1)];
        const float b = stereo[2 * i];
        if (a < 0.0f && b >= 0.0f)
        {
            // With a = -1 and b = 3 the line crosses zero at -1 / (-1 - 3) = 0.25 of the way from
            // frame i - 1 to frame i.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // One crossing spans no period. The 0 returned here becomes minus infinity in cents(), so the
    // callers' tolerance check fails instead of passing by accident.
    if (crossings < 2)
        return 0.0;
    // N crossings enclose N - 1 whole periods, which is why the count is reduced by one.
    return (crossings - 1) * 44100.0 / (last - first);
}

// Pitch error on a logarithmic scale of 1200 to the octave; 1 cent is a ratio of about 1.0006.
double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// The output is interleaved floats, while the consumed amount is in frames.
struct Resampled
{
    std::vector<float> out;
    int64_t consumedFrames = 0;
};

// Needs enough source for all calls: a call that runs out consumes nothing and leaves its output
// frame at zero.
Resampled resample(const std::vector<float>& source, double step, int calls)
{
    LinearResampler r;
    Resampled run;
    // The buffer must start at zero because resampleFrame adds to what is there.
    run.out.assign(static_cast<size_t>(calls) * 2, 0.0f);
    int64_t pos = 0;
    const int64_t total = static_cast<int64_t>(source.size());
    for (int i = 0; i < calls; ++i)
    {
        // Position and return value count floats, so the remaining length is in floats too and the
        // total is halved only at the end.
        const int got = r.resampleFrame(&run.out[2 * i], &run.out[2 * i + 1], 0, step, source.data() + pos,
                                        static_cast<int>(total - pos));
        pos += got;
    }
    run.consumedFrames = pos / 2;
    return run;
}

} // namespace

TEST(LinearResampler, UnitStepReproducesTheSourceFrameForFrame)
{
    const std::vector<float> src = {1, 1, 5, 5, 3, 3, 4, 4};
    LinearResampler r;
    const float* p = src.data();
    int left = static_cast<int>(src.size());
    const float expected[] = {1, 5, 3, 4};
    for (float e : expected)
    {
        float l = 0.0f;
        float rr = 0.0f;
        // The position starts one frame before the source, so the first unit step lands exactly on
        // frame 0 and every call consumes one frame, or 2 floats.
        const int got = r.resampleFrame(&l, &rr, 0, 1.0, p, left);
        EXPECT_EQ(got, 2);
        EXPECT_FLOAT_EQ(l, e);
        EXPECT_FLOAT_EQ(rr, e);
        p += got;
        left -= got;
    }
}

TEST(LinearResampler, HalfStepReadsEverySecondCallAndInterpolates)
{
    const std::vector<float> src = {2, -2, 4, -4, 8, -8};
    LinearResampler r;
    const float* p = src.data();
    int left = static_cast<int>(src.size());
    // Silence stands before the first frame.
    const float expected[] = {1, 2, 3, 4, 6, 8};
    // The first call moves from -1 to -0.5, takes in frame 0 and gives (0 + 2) / 2 = 1. The second
    // reaches 0, which needs no new input, so it returns 0 and gives 2. A return of 0 is therefore
    // normal at steps below one.
    const int results[] = {2, 0, 2, 0, 2, 0};
    for (int i = 0; i < 6; ++i)
    {
        float l = 0.0f;
        float rr = 0.0f;
        const int got = r.resampleFrame(&l, &rr, 0, 0.5, p, left);
        EXPECT_EQ(got, results[i]) << i;
        EXPECT_FLOAT_EQ(l, expected[i]) << i;
        EXPECT_FLOAT_EQ(rr, -expected[i]) << i;
        p += got;
        left -= got;
    }
}

TEST(LinearResampler, AddsIntoTheOutputs)
{
    const std::vector<float> src = {0.25f, 0.5f};
    LinearResampler r;
    float l = 1.0f;
    float rr = 2.0f;
    r.resampleFrame(&l, &rr, 0, 1.0, src.data(), 2);
    EXPECT_FLOAT_EQ(l, 1.25f);
    EXPECT_FLOAT_EQ(rr, 2.5f);
}

TEST(LinearResampler, RunningOutLeavesOutputsAndStateAlone)
{
    const std::vector<float> src = {1, 1, 2, 2, 3, 3, 4, 4};
    LinearResampler r;
    float l = 0.0f;
    float rr = 0.0f;
    // From -1 a step of 2 lands on frame 1, consuming frames 0 and 1, which are 4 floats.
    ASSERT_EQ(r.resampleFrame(&l, &rr, 0, 2.0, src.data(), 8), 4); // frame 1
    EXPECT_FLOAT_EQ(l, 2.0f);
    // Two more frames are needed, only one is there.
    l = rr = 7.0f;
    EXPECT_EQ(r.resampleFrame(&l, &rr, 0, 2.0, src.data() + 4, 2), 0);
    // The return value alone cannot tell running out from a step that needs no input; starved()
    // separates the two.
    EXPECT_TRUE(r.starved());
    EXPECT_FLOAT_EQ(l, 7.0f);
    EXPECT_FLOAT_EQ(rr, 7.0f);
    // Once the input is there the same step is taken.
    l = rr = 0.0f;
    EXPECT_EQ(r.resampleFrame(&l, &rr, 0, 2.0, src.data() + 4, 4), 4);
    EXPECT_FALSE(r.starved());
    EXPECT_FLOAT_EQ(l, 4.0f);
}

TEST(LinearResampler, SemitonesScaleTheStep)
{
    // Silence is enough here, as only the consumed amount is checked.
    const std::vector<float> src(20000, 0.0f);
    struct Case
    {
        int semitones;
        double rate;
        // The step is rate * 2^(semitones / 12), and 1000 calls consume 1000 times that: 12
        // semitones at 0.5 give 1.0 and 1000 frames, -24 at 2.0 give 0.5 and 500. These steps are
        // powers of two, so no rounding builds up and the counts can be compared exactly.
        int64_t frames;
    } cases[] = {{12, 1.0, 2000}, {-12, 1.0, 500}, {0, 1.0, 1000}, {12, 0.5, 1000}, {-24, 2.0, 500}};
    for (const Case& c : cases)
    {
        LinearResampler r;
        int64_t pos = 0;
        float l = 0.0f;
        float rr = 0.0f;
        for (int i = 0; i < 1000; ++i)
            pos += r.resampleFrame(&l, &rr, c.semitones, c.rate, src.data() + pos,
                                   static_cast<int>(src.size() - pos));
        EXPECT_EQ(pos / 2, c.frames) << c.semitones << " " << c.rate;
    }
}

// The pitch of a resampled sine is the source pitch times the step, and the source is consumed at
// exactly the step per output frame.
TEST(LinearResampler, PitchAndConsumptionFollowTheStep)
{
    const double steps[] = {0.5, 1.0, std::pow(2.0, 7.0 / 12.0), 1.5, 2.0, 3.0, 0.8, 2.7};
    const double sourceFrequency = 700.0;
    const int calls = 44100;
    for (double step : steps)
    {
        // The 16 spare frames keep the resampler from running out on the last calls.
        const std::vector<float> source =
            stereoSine(sourceFrequency, static_cast<int64_t>(calls * step) + 16);
        const Resampled run = resample(source, step, calls);
        const double f = measureFrequency(run.out, 4);
        EXPECT_LT(std::fabs(cents(f, sourceFrequency * step)), 1.0) << "step " << step << " gave " << f;
        const double expectedFrames = calls * step;
        // One frame of slack covers a final position that falls between two source frames.
        EXPECT_LE(std::fabs(static_cast<double>(run.consumedFrames) - expectedFrames), 1.0)
            << "step " << step;
        // Interpolated values stay on the sine: no skipped or repeated frames.
        double worst = 0.0;
        // The first outputs are left out because a small step blends silence into them.
        for (int i = 8; i < calls; ++i)
        {
            // Output frame i sits at source position (i + 1) * step - 1 (silence stands before frame 0).
            const double pos = (i + 1) * step - 1.0;
            const double expected = std::sin(2.0 * M_PI * sourceFrequency * pos / 44100.0);
            worst = std::max(worst, std::fabs(run.out[2 * i] - expected));
        }
        // At 700 Hz straight-line interpolation is off by about 0.001 at most, while a slip of one
        // frame would be off by up to 0.1, so this limit tells them apart.
        EXPECT_LT(worst, 0.01) << "step " << step;
    }
}

// A block walk is the calls one by one, to the bit: for steps below, at and above one frame (whole and
// fractional), from a fresh resampler and from one left mid-stream, over blocks that end with the input
// running dry or at a consumption limit.
TEST(LinearResampler, BlockWalkMatchesTheCallsOneByOne)
{
    std::vector<float> source(2 * 700);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(std::sin(0.37 * double(i)) + 0.001 * double(i));
    const int total = static_cast<int>(source.size());
    for (double rate : {0.3, 0.8909, 1.0 / 3.0, 0.5, 1.0, 1.5, 2.0, 3.0, 7.25})
    {
        LinearResampler single, block;
        int posSingle = 0, posBlock = 0;
        int sizing = 0;
        for (int b = 0; b < 60; ++b)
        {
            const int frames = 5 + 37 * (b % 4);
            // The fifth block may take no more than 100 samples; the others run until the input ends.
            const int stopAt = b == 4 ? 100 : INT_MAX;
            if (b == 0)
                sizing = block.samplesFor(frames, rate);
            std::vector<float> one, many;
            int taken = 0;
            for (int k = 0; k < frames && taken < stopAt; ++k)
            {
                float l = 0.0f, r = 0.0f;
                const int got = single.resampleFrame(&l, &r, 0, rate, source.data() + posSingle + taken,
                                                     total - posSingle - taken);
                if (single.starved())
                    break;
                taken += got;
                one.push_back(l);
                one.push_back(r);
            }
            posSingle += taken;
            int consumed = -1;
            const int made = block.resampleBlock(rate, source.data() + posBlock, total - posBlock, frames, stopAt,
                                                 &consumed,
                                                 [&many](int k, float l, float r)
                                                 {
                                                     EXPECT_EQ(size_t(2 * k), many.size());
                                                     many.push_back(l);
                                                     many.push_back(r);
                                                 });
            posBlock += consumed;
            if (b == 0 && made == frames)
            {
                EXPECT_EQ(consumed, sizing) << rate;
            }
            ASSERT_EQ(made * 2, int(many.size())) << rate << " block " << b;
            ASSERT_EQ(one.size(), many.size()) << rate << " block " << b;
            for (size_t i = 0; i < one.size(); ++i)
                ASSERT_EQ(one[i], many[i]) << rate << " block " << b << " sample " << i;
            ASSERT_EQ(posSingle, posBlock) << rate << " block " << b;
            EXPECT_EQ(single.m_dPhase, block.m_dPhase) << rate << " block " << b;
        }
        EXPECT_GT(posBlock, total - 2 * 8) << rate; // the input was used to its end
    }
}

// The source count of a block, worked out without walking where it is certain, is the walk's count: for
// phases that do and do not land on whole frames, and float steps as the sampler's sizing uses.
TEST(LinearResampler, SamplesForMatchesTheCalls)
{
    const std::vector<float> silence(2 * 20000, 0.0f);
    for (double rate : {0.5, 0.25, 1.0, double(0.561231f), double(0.594604f), 0.1, 0.999999})
    {
        for (int warmup : {1, 2, 3, 7})
        {
            LinearResampler r;
            float l = 0.0f, rr = 0.0f;
            int pos = 0;
            for (int i = 0; i < warmup; ++i)
                pos += r.resampleFrame(&l, &rr, 0, rate, silence.data() + pos, int(silence.size()) - pos);
            for (int frames : {1, 2, 64, 256, 1000, 9999})
            {
                LinearResampler walker = r;
                int expected = 0;
                for (int i = 0; i < frames; ++i)
                    expected += walker.resampleFrame(&l, &rr, 0, rate, silence.data() + expected,
                                                     int(silence.size()) - expected);
                EXPECT_EQ(r.samplesFor(frames, rate), expected) << rate << " " << warmup << " " << frames;
            }
        }
    }
}

TEST(SuperResampler, UnitRateReadsTheLoopToItsEndAndNoFurther)
{
    Loop loop;
    std::vector<float> audio(200);
    for (int i = 0; i < 200; ++i)
        audio[i] = static_cast<float>(i + 1);
    loop.setAudio(audio.data(), 100, 0);
    SuperResampler sr;
    // The fill value shows two things at once: rendered frames are added to it, and frames past
    // the loop's end keep it.
    std::vector<float> out(256, -1000.0f);
    // 128 frames are asked for but the loop has 100, so the last 28 frames, floats 200 to 255,
    // stay untouched.
    EXPECT_EQ(sr.render(&loop, out.data(), 128, 0, 1.0), 100);
    for (int i = 0; i < 200; ++i)
        EXPECT_FLOAT_EQ(out[i], -1000.0f + (i + 1)) << i;
    for (int i = 200; i < 256; ++i)
        EXPECT_FLOAT_EQ(out[i], -1000.0f) << i;
    EXPECT_EQ(sr.render(nullptr, out.data(), 128, 0, 1.0), 0);
}

TEST(SuperResampler, StretchingPathUsesFactorTwoAtOnePointFive)
{
    Loop loop;
    const std::vector<float> audio = stereoSine(500.0, 4000);
    loop.setAudio(audio.data(), 4000, 0);
    SuperResampler sr;
    std::vector<float> out(256, 0.0f);
    // The result counts source frames read, not output frames written.
    const int moved = sr.render(&loop, out.data(), 128, 0, 1.5);
    // 128 output frames at 1.5 take 192 source frames.
    EXPECT_NEAR(moved, 192, 1);
    EXPECT_DOUBLE_EQ(LinearResampler::stepFor(0, 1.5) / 2, 0.75);
}

// Re-timing as the drum-loop tempo change does it: blocks of 128 frames until the loop has played
// through once. The rendered audio has the expected pitch and length, with no gaps.
TEST(SuperResampler, RenderingAWholeLoopKeepsPitchAndLength)
{
    const double rates[] = {0.75, 1.0, 1.25, 1.5, 2.0, 0.5};
    const int64_t frames = 44100;
    // A period is exactly 100 frames, so the loop holds 441 whole periods.
    const double frequency = 441.0;
    for (double rate : rates)
    {
        Loop loop;
        const std::vector<float> audio = stereoSine(frequency, frames);
        loop.setAudio(audio.data(), frames, 0);
        loop.setRate(rate);
        std::vector<float> out(static_cast<size_t>(frames / rate + 4096) * 2, 0.0f);
        int64_t generated = 0;
        int blocks = 0;
        // The offset is 0 before the first block as well as after the wrap, so the test for the
        // end must come after rendering. The block limit ends the loop should the position never
        // return to 0.
        do
        {
            // Stops the test before a block could be written past the buffer; 128 frames take 256
            // floats.
            ASSERT_LE(generated + 256, static_cast<int64_t>(out.size()));
            loop.renderResampled(out.data() + generated, 128);
            generated += 256;
            ++blocks;
        } while (loop.playPosOffset() != 0 && blocks < 100000);
        loop.releasePosition();
        const int64_t rendered = generated / 2;
        // The end is noticed only between blocks, so the count can overshoot by up to one block.
        EXPECT_NEAR(static_cast<double>(rendered), frames / rate, 128.0 + 2.0) << rate;
        // No silent gap inside the audio: every 64-frame window but the last block's tail has signal.
        const int64_t expectedFrames = static_cast<int64_t>(frames / rate) - 8;
        for (int64_t w = 16; w + 64 < expectedFrames; w += 64)
        {
            float peak = 0.0f;
            for (int64_t i = w; i < w + 64; ++i)
                peak = std::max(peak, std::fabs(out[2 * i]));
            // The slowest case is rate 0.5 with 200 frames to a period. A window centred on a zero
            // crossing still reaches 32 frames to each side, where the sine is about 0.84, so 0.5
            // is passed unless audio is missing.
            ASSERT_GT(peak, 0.5f) << "gap at frame " << w << " rate " << rate;
        }
        // Cuts off the tail of the last block, which lies beyond one pass of the loop and could
        // disturb the measured pitch.
        std::vector<float> head(out.begin(), out.begin() + expectedFrames * 2);
        EXPECT_LT(std::fabs(cents(measureFrequency(head, 4), frequency * rate)), 1.0) << rate;
    }
}
