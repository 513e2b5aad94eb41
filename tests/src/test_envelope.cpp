/*
 * Checks two gain shapers against worked or separately accumulated values. ADSR is driven by
 * elapsed seconds: noteOn starts the attack, time carries it through decay into a held sustain,
 * noteOff starts the release, and isActive turns false once the level reaches 0. Fade is a linear
 * ramp counted in steps at 44.1 kHz; apply scales interleaved stereo in place, one step per frame,
 * while mixSample adds one scaled sample to its output and takes one step per call. Where a block
 * form exists, twin objects get the same events and the block form must equal the single steps
 * exactly.
 */
#include "Envelope.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(ADSR, AttackDecaySustainReleaseValues)
{
    ADSRSettings s{2.0, 2.0, 0.5, 4.0};
    ADSR env(&s);
    EXPECT_FALSE(env.isActive());
    EXPECT_EQ(env.advance(1.0), 0.0f);
    env.noteOn(1.0);
    EXPECT_TRUE(env.isActive());
    // Each call moves one second: the 2 s attack gives 0.5 and 1.0, the 2 s decay down to 0.5
    // gives 0.75 and 0.5, and the sustain then holds until noteOff.
    const float held[] = {0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.5f};
    for (float v : held)
        EXPECT_FLOAT_EQ(env.advance(1.0), v);
    env.noteOff();
    // The release falls linearly from 0.5 over 4 s, so 0.125 per second. The fourth second returns
    // 0 and ends the note in that same call.
    const float tail[] = {0.375f, 0.25f, 0.125f};
    for (float v : tail)
    {
        EXPECT_FLOAT_EQ(env.advance(1.0), v);
        EXPECT_TRUE(env.isActive());
    }
    EXPECT_EQ(env.advance(1.0), 0.0f);
    EXPECT_FALSE(env.isActive());
}

TEST(ADSR, ReleaseStartsFromLevelReachedAndFromIdle)
{
    ADSRSettings s{4.0, 2.0, 0.5, 2.0};
    ADSR env(&s);
    env.noteOn(1.0);
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.25f);
    env.noteOff();
    // The release length is a fixed time, whatever the starting level: 0.25 falls to 0 in 2 s,
    // hence 0.125 halfway, although the attack never reached its peak.
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.125f);
    env.noteOff(); // during release: no restart
    EXPECT_EQ(env.advance(1.0), 0.0f);
    EXPECT_FALSE(env.isActive());
    // From idle the release tail starts from the last note's level.
    env.noteOff();
    EXPECT_TRUE(env.isActive());
    // The tail starts at 0.25, the level the earlier release began from, and not at the 0 the
    // envelope had reached.
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.125f);
}

TEST(ADSR, VelocityScalesAndRetriggerRestartsAttack)
{
    ADSRSettings s{2.0, 2.0, 0.5, 4.0};
    ADSR env(&s);
    env.noteOn(0.5);
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.25f);
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.5f);
    env.noteOff();
    // Velocity has already scaled the level, so the release runs from 0.5: 0.5 * (1 - 1/4) =
    // 0.375.
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.375f);
    env.noteOn(1.0);
    // Retriggering starts the attack from 0 at the new velocity: 1 s of a 2 s attack gives 0.5.
    // Carrying on from 0.375 would give more.
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.5f);
}

TEST(ADSR, BlocksMatchStepByStep)
{
    // Blocks through attack, decay, a long sustain and the release give the levels, the end of the
    // note and the release timing of single steps, whatever the block sizes.
    const double dt = 1.0 / 44100.0;
    for (int blockSize : {1, 7, 256})
    {
        SCOPED_TRACE(blockSize);
        ADSRSettings s{0.01, 0.02, 0.6, 0.05};
        ADSR blocks(&s), steps(&s);
        blocks.noteOn(0.8);
        steps.noteOn(0.8);
        std::vector<float> levels(static_cast<size_t>(blockSize));
        for (int done = 0; done < 44100;)
        {
            // The state check makes the note-off happen once, at the first block boundary from
            // 20000 on. Attack and decay take 0.03 s, about 1323 samples, so by then the sustain
            // has been held for a long stretch.
            if (done >= 20000 && steps.state() == ADSR::AttackDecaySustain)
            {
                blocks.noteOff();
                steps.noteOff();
            }
            // Returns how many levels belong to the note. Fewer than blockSize means that it ended
            // in this block, and only the first got entries are compared.
            const int got = blocks.advanceBlock(levels.data(), blockSize, dt);
            for (int i = 0; i < got; ++i)
            {
                ASSERT_TRUE(steps.isActive()) << done + i;
                ASSERT_EQ(levels[size_t(i)], steps.step(dt)) << done + i;
            }
            ASSERT_EQ(blocks.state(), steps.state()) << done;
            ASSERT_EQ(blocks.level(), steps.level()) << done;
            done += blockSize;
            if (got < blockSize)
            {
                ASSERT_FALSE(steps.isActive());
                // The release lasts 0.05 s, or 2205 samples, after a note-off at 20000 or later,
                // so an earlier end would mean a shortened release.
                EXPECT_GT(done, 20000 + int(0.05 / dt));
                break;
            }
        }
        // Also catches a note that never ends, since the loop then runs out without reaching the
        // break.
        EXPECT_FALSE(blocks.isActive());
    }
}

TEST(ADSR, ZeroTimesNeverDivide)
{
    ADSRSettings s{0.0, 0.0, 0.25, 0.0};
    ADSR env(&s);
    env.noteOn(1.0);
    // With no time elapsed and zero-length stages, a plain elapsed / length would be 0 / 0, a NaN.
    // The envelope must go straight to the sustain level instead.
    EXPECT_FLOAT_EQ(env.advance(0.0), 0.25f);
    EXPECT_FLOAT_EQ(env.advance(1.0), 0.25f);
    env.noteOff();
    EXPECT_EQ(env.advance(0.0), 0.0f);
    EXPECT_FALSE(env.isActive());
}

TEST(ADSR, SharedSettingsChangeTakesEffectAtNextStep)
{
    ADSRSettings s{0.0, 0.0, 0.5, 1.0};
    ADSR a(&s), b(&s);
    a.noteOn(1.0);
    b.noteOn(1.0);
    EXPECT_FLOAT_EQ(a.advance(1.0), 0.5f);
    // Both envelopes read the same struct through their pointer, so one write reaches a and b
    // without a new note. The struct must therefore outlive them.
    s.sustain = 0.8;
    EXPECT_FLOAT_EQ(a.advance(1.0), 0.8f);
    EXPECT_FLOAT_EQ(b.advance(1.0), 0.8f);
}

// A caller that takes holdSustain() for whole blocks while isSustaining() hears what the steps give,
// through the note-off and the release, whatever level the release starts from.
TEST(ADSR, HeldSustainBlocksMatchTheSteps)
{
    for (const ADSRSettings& s : {ADSRSettings{0.0, 0.0, 0.7, 3.0}, ADSRSettings{2.0, 1.0, 0.5, 4.0},
                                  ADSRSettings{0.5, 0.0, 1.0, 1.0}})
    {
        ADSR stepped(&s), held(&s);
        stepped.noteOn(0.8);
        held.noteOn(0.8);
        int heldBlocks = 0;
        int k = 0;
        for (int block = 0; block < 40; ++block)
        {
            if (block == 20)
            {
                stepped.noteOff();
                held.noteOff();
            }
            // Decided once per block, after any note-off, so that release blocks are stepped.
            // Within a held block the envelope gets no dt at all, yet must stay level with its
            // twin.
            const bool hold = held.isSustaining();
            heldBlocks += hold ? 1 : 0;
            for (int i = 0; i < 4; ++i, ++k)
            {
                // Step widths grow from 0 to 3.975 s, which covers an empty step, small steps and
                // steps longer than a whole stage. In the second case attack and decay, 3 s
                // together, are used up around k = 15.
                const double dt = k / 40.0;
                const float expected = stepped.step(dt);
                EXPECT_EQ(hold ? held.holdSustain() : held.step(dt), expected) << s.attack << " step " << k;
            }
            EXPECT_EQ(held.isActive(), stepped.isActive()) << s.attack << " block " << block;
        }
        // Guards the test itself: without enough held blocks both twins would only be stepped and
        // the comparison would prove nothing.
        EXPECT_GT(heldBlocks, 5) << s.attack;
        EXPECT_FALSE(stepped.isActive()) << s.attack;
    }
}

TEST(Fade, NewFadeIsAtRestAtFullGain)
{
    Fade f;
    EXPECT_EQ(f.m_state, Fade::AtRest);
    EXPECT_EQ(f.m_value, 1.0f);
    std::vector<float> buf(8, 0.3f);
    f.apply(buf.data(), 4);
    for (float v : buf)
        EXPECT_EQ(v, 0.3f);
}

TEST(Fade, FadeInOfFiftyMsRampsOverFrames)
{
    Fade f;
    f.setGain(0.0f);
    f.fadeIn(50.0f);
    EXPECT_EQ(f.m_state, Fade::FadingIn);
    const int frames = 3000;
    std::vector<float> buf(frames * 2, 1.0f);
    f.apply(buf.data(), frames);
    // Accumulate the same way to get the exact single-precision values.
    float step = 1.0f / (50.0f * 44.1f);
    float g = 0.0f;
    int endFrame = -1;
    for (int k = 1; k <= frames; ++k)
    {
        float expect;
        if (endFrame < 0)
        {
            g += step;
            expect = g;
            if (g >= 1.0f)
                endFrame = k;
        }
        else
            expect = 1.0f;
        ASSERT_EQ(buf[2 * (k - 1)], expect) << k;
        ASSERT_EQ(buf[2 * (k - 1) + 1], expect) << k;
    }
    // The gain moves before it is applied, so the first frame already carries one step, 1/2205,
    // and not 0.
    EXPECT_NEAR(buf[0], 1.0f / 2205.0f, 1e-7f);
    EXPECT_NEAR(buf[2 * 999], 1000.0f / 2205.0f, 1e-4f);
    EXPECT_EQ(endFrame, 2205);
    EXPECT_EQ(f.m_state, Fade::AtRest);
    EXPECT_EQ(f.m_value, 1.0f);
}

TEST(Fade, FadeInOrUnmuteBeforeAFadeOutMovedKeepsFullGain)
{
    // Undoing a fade-out before any audio ran must leave the gain at 1, not let the fade-out finish.
    for (int viaUnmute = 0; viaUnmute < 2; ++viaUnmute)
    {
        Fade f;
        if (viaUnmute)
        {
            f.setMuted(true);
            f.setMuted(false);
        }
        else
        {
            f.fadeOut(10.0f);
            f.fadeIn(10.0f);
        }
        EXPECT_EQ(f.m_state, Fade::AtRest) << viaUnmute;
        // 8820 frames outlast both the 441-frame fade-out and the 4410-frame mute ramp, so a ramp
        // left running would have silenced the last sample.
        std::vector<float> buf(2 * 8820, 1.0f);
        f.apply(buf.data(), 8820);
        EXPECT_EQ(buf.back(), 1.0f) << viaUnmute;
        float out = 0.0f, in = 1.0f;
        f.mixSample(&out, &in);
        EXPECT_EQ(out, 1.0f) << viaUnmute;
    }
}

TEST(Fade, FinishedFadeOutApplyPassesMixSampleSilences)
{
    Fade f;
    f.fadeOut(1.0f); // 44.1 steps
    std::vector<float> buf(200, 1.0f);
    f.apply(buf.data(), 100);
    EXPECT_EQ(f.m_state, Fade::AtRest);
    EXPECT_EQ(f.m_value, 0.0f);
    EXPECT_EQ(buf[2 * 99], 0.0f);
    std::vector<float> again(8, 1.0f);
    // At rest, apply leaves the buffer untouched even at gain 0, so it can't be relied on to keep
    // a faded-out signal silent. mixSample does use the resting gain and adds 0.
    f.apply(again.data(), 4);
    for (float v : again)
        EXPECT_EQ(v, 1.0f);
    float out = 0.5f, in = 1.0f;
    f.mixSample(&out, &in);
    EXPECT_EQ(out, 0.5f);
}

TEST(Fade, SetMutedReachesZeroOnStep4411)
{
    Fade f;
    f.setMuted(true);
    EXPECT_EQ(f.m_step, -1.0f / 4410.0f);
    int steps = 0;
    float out = 0.0f, in = 0.0f;
    // The bound stops a ramp that never comes to rest from hanging the test.
    while (f.m_state != Fade::AtRest && steps < 10000)
    {
        f.mixSample(&out, &in);
        ++steps;
    }
    // Accumulated the same way in single precision.
    float g = 1.0f;
    int expect = 0;
    while (true)
    {
        g += -1.0f / 4410.0f;
        ++expect;
        if (g <= 0.0f)
            break;
    }
    EXPECT_EQ(steps, expect);
    // One more than the nominal 4410 (100 ms): rounding in the single-precision sum leaves the
    // gain just above 0 after 4410 steps.
    EXPECT_EQ(steps, 4411);
    EXPECT_EQ(f.m_value, 0.0f);
    // Unmute ramps back up with 4410 steps; a second unmute at full gain does nothing.
    f.setMuted(false);
    EXPECT_EQ(f.m_state, Fade::FadingIn);
    EXPECT_EQ(f.m_step, 1.0f / 4410.0f);
}

TEST(Fade, MixSampleStepsPerSampleAndScalesAtRest)
{
    Fade f;
    f.setGain(0.5f);
    float out = 1.0f, in = 2.0f;
    f.mixSample(&out, &in);
    // Mixing adds to what is there: 1 + 2 * 0.5 = 2.
    EXPECT_EQ(out, 2.0f);
    f.fadeIn(1.0f);
    float step = f.m_step;
    out = 0.0f;
    in = 1.0f;
    f.mixSample(&out, &in);
    // The fade-in starts again from 0, not from the resting gain of 0.5, so the first sample is
    // scaled by exactly one step and the next by two.
    EXPECT_EQ(out, step);
    f.mixSample(&out, &in);
    EXPECT_EQ(out, step + 2 * step);
}

TEST(Fade, ImmediateGainEndsRunningRamp)
{
    // A mute ramp interrupted by an immediate unmute must stay audible.
    Fade f;
    f.setMuted(true);
    std::vector<float> buf(200, 1.0f);
    // 100 frames of a 4410-step ramp leave it well under way, which the assertion below confirms.
    f.apply(buf.data(), 100);
    ASSERT_EQ(f.m_state, Fade::FadingOut);
    f.setGain(1.0f);
    EXPECT_EQ(f.m_state, Fade::AtRest);
    std::vector<float> next(20000, 1.0f);
    f.apply(next.data(), 10000);
    EXPECT_EQ(next[19998], 1.0f);
    float out = 0.0f, in = 1.0f;
    for (int i = 0; i < 10000; ++i)
    {
        out = 0.0f;
        f.mixSample(&out, &in);
    }
    EXPECT_EQ(out, 1.0f);
    EXPECT_EQ(f.m_value, 1.0f);
}

TEST(Fade, RampsShorterThanOneStepEndAtOnce)
{
    // NaN fails every ordered comparison, so a check such as steps < 1 alone would let it through.
    // 0.001 ms is only 0.0441 of a step.
    for (float ms : {0.0f, -5.0f, 0.001f, std::numeric_limits<float>::quiet_NaN()})
    {
        Fade in;
        in.setGain(0.0f);
        in.fadeIn(ms);
        EXPECT_EQ(in.m_state, Fade::AtRest) << ms;
        EXPECT_EQ(in.m_value, 1.0f) << ms;
        std::vector<float> buf(8, 0.5f);
        in.apply(buf.data(), 4);
        for (float v : buf)
            EXPECT_EQ(v, 0.5f) << ms;

        Fade out;
        out.fadeOut(ms);
        EXPECT_EQ(out.m_state, Fade::AtRest) << ms;
        EXPECT_EQ(out.m_value, 0.0f) << ms;
        float o = 0.0f, x = 1.0f;
        out.mixSample(&o, &x);
        EXPECT_EQ(o, 0.0f) << ms; // silent, never infinite
    }
    // One step exactly is still a ramp.
    Fade one;
    one.fadeOut(1.0f / 44.1f);
    EXPECT_EQ(one.m_state, Fade::FadingOut);
}

// A run mixes exactly what the same number of mixSample calls mixes, and leaves the fade in the same
// state: ramps ending inside the run, at its last sample or beyond it, a gain set at rest, and a
// state that adds nothing.
TEST(Fade, MixRunEqualsOneMixSampleCallPerSample)
{
    struct Case
    {
        const char* name;
        void (*start)(Fade&);
        int count;
    };
    // The counts place the end of each ramp: muting takes 4411 steps out of 6000 samples, unmuting
    // needs about 4410 but gets only 1000, and the 50 ms fade-in takes 2205 of 4411.
    const Case cases[] = {
        {"muting, ends inside", [](Fade& f) { f.setMuted(true); }, 6000},
        {"unmuting, ends beyond",
         [](Fade& f)
         {
             f.setMuted(true);
             f.setGain(0.0f);
             f.setMuted(false);
         },
         1000},
        {"fade-in of 50 ms, ends inside",
         [](Fade& f)
         {
             f.fadeOut(1.0f);
             f.setGain(0.5f);
             f.fadeIn(50.0f);
         },
         4411},
        {"fade-out of 10 ms", [](Fade& f) { f.fadeOut(10.0f); }, 999},
        {"at rest, gain 0.25", [](Fade& f) { f.setGain(0.25f); }, 37},
        {"at rest, gain 0", [](Fade& f) { f.setGain(0.0f); }, 64},
        {"unknown state", [](Fade& f) { f.m_state = 2; }, 50},
    };
    for (const Case& c : cases)
    {
        Fade run, single;
        c.start(run);
        c.start(single);
        // Both outputs start at 0.125, so a run that overwrote its output instead of adding to it
        // would differ.
        std::vector<float> in(c.count), a(c.count, 0.125f), b(c.count, 0.125f);
        for (int i = 0; i < c.count; ++i)
            in[i] = 0.001f * static_cast<float>(i % 997) - 0.3f;
        // In two pieces, so a ramp may end in the first.
        const int first = c.count / 3;
        // The cut falls inside running ramps: muting is split at sample 2000 of its 4411 steps, so
        // the second call has to resume from the stored gain.
        run.mixRun(a.data(), in.data(), first);
        run.mixRun(a.data() + first, in.data() + first, c.count - first);
        for (int i = 0; i < c.count; ++i)
            single.mixSample(&b[i], &in[i]);
        EXPECT_EQ(a, b) << c.name;
        EXPECT_EQ(run.m_state, single.m_state) << c.name;
        EXPECT_EQ(run.m_value, single.m_value) << c.name;
        EXPECT_EQ(run.m_step, single.m_step) << c.name;
        EXPECT_EQ(run.m_target, single.m_target) << c.name;
    }
}
