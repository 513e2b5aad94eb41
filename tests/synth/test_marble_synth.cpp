#include "MarbleSynthEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Gives each test its own engine at 44100 Hz. The frame counts in the tests rest on that rate:
// 4410 frames are 0.1 s.
class MarbleTest : public ::testing::Test
{
protected:
    MarbleTest() : engine(new MarbleSynthEngine()) { engine->setSampleRate(44100.0f); }

    // Renders the next stretch of sound; state carries over from call to call. The buffers start
    // at 9, so a frame the engine failed to write, or only added to, shows as a wrong level
    // instead of passing for silence. The channels must be equal, so the left one stands for both.
    std::vector<float> render(int frames)
    {
        std::vector<float> l(frames, 9.0f), r(frames, 9.0f);
        float* out[2] = {l.data(), r.data()};
        engine->render(out, out, frames);
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(l[i], r[i]);
        return l;
    }

    // Refers to a parameter inside the current engine. After engine.reset() the new engine has its
    // defaults again, so the tests that replace it set their parameters anew.
    SynthParameter& param(int index, int program = 0)
    {
        return *engine->getPrograms()[program].getParameters()[index];
    }

    // A single partial: a plain table sine at the note's frequency.
    void makeSine()
    {
        // Mode Init gives the count at the start of the note and the two limits hold it there. The
        // default Min Modes is 2, so it has to come down too.
        param(MARBLE_MODE_INIT).setValue(1);
        param(MARBLE_MIN_MODES).setValue(1);
        param(MARBLE_MAX_MODES).setValue(1);
    }

    // Counts steps from below zero to zero or above, one per cycle of a sine, so over 44100 frames
    // the count is the frequency in Hz. A sample of exactly 0 counts once, on arrival. Scaling by
    // a positive envelope does not change the result.
    static int upwardCrossings(const std::vector<float>& x, size_t from)
    {
        int n = 0;
        for (size_t i = from + 1; i < x.size(); ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
                ++n;
        return n;
    }

    std::unique_ptr<MarbleSynthEngine> engine;
};
} // namespace

TEST_F(MarbleTest, Construction)
{
    EXPECT_STREQ(engine->getName(), "MarbleSynth");
    EXPECT_STREQ(engine->getVendor(), "Brindle");
    EXPECT_EQ(engine->getNumVoices(), 32);
    EXPECT_EQ(engine->getNumInputs(), 0);
    EXPECT_EQ(engine->getNumOutputs(), 2);
    EXPECT_EQ(engine->getPrograms().size(), 42u);
    EXPECT_EQ(engine->getCurrentProgramIndex(), 0);
    EXPECT_EQ(engine->getPrograms()[0].getName(), "Default");
    EXPECT_EQ(engine->settings().getTableSize(), 1024);
    EXPECT_DOUBLE_EQ(engine->settings().samplePeriod, 1.0 / 44100.0);
    // Exact equality with the double 0.2 holds because this value has not passed through a float;
    // 0.2f widened to double is a different number. Once a program's values have arrived, the
    // comparison is with a widened float, as with double(1.4f) further down.
    EXPECT_EQ(engine->envelopeSettings().attack, 0.2);
    EXPECT_EQ(engine->envelopeSettings().release, 0.3);
    for (int v = 0; v < 32; ++v)
        EXPECT_EQ(engine->getVoiceNote(v), -1);
}

TEST_F(MarbleTest, SampleRate)
{
    engine->setSampleRate(48000.0f);
    EXPECT_EQ(engine->getSampleRate(), 48000.0f);
    EXPECT_DOUBLE_EQ(engine->settings().samplePeriod, 1.0 / 48000.0);
    // A rate that is zero, negative or not finite is ignored and the last good one stays. The note
    // played afterwards shows that nothing derived from the rate was spoilt.
    for (float bad : {0.0f, -44100.0f, NAN, INFINITY})
    {
        engine->setSampleRate(bad);
        EXPECT_EQ(engine->getSampleRate(), 48000.0f);
    }
    engine->noteOn(60, 64, 0);
    for (float v : render(256))
        ASSERT_TRUE(std::isfinite(v));
}

TEST_F(MarbleTest, NoteTable)
{
    EXPECT_EQ(engine->noteFrequency(69), 440.0f);
    EXPECT_FLOAT_EQ(engine->noteFrequency(60), 261.62558f);
    EXPECT_FLOAT_EQ(engine->noteFrequency(0), 8.175798915636872f);
    // 197 reads the same entry as 69.
    EXPECT_EQ(engine->noteFrequency(69 + 128), 440.0f);
    for (int n = 1; n < 128; ++n)
        EXPECT_GT(engine->noteFrequency(n), engine->noteFrequency(n - 1));
}

TEST_F(MarbleTest, SilentWithoutVoices)
{
    for (float v : render(512))
        EXPECT_EQ(v, 0.0f);
}

// With Falloff -1 harmonic k has 1/k of the first one's level. The ten weights add up to about
// 2.929 and are divided by that sum, so the first partial sits near 0.341.
TEST_F(MarbleTest, DefaultNoteStartsTenHarmonicsSummingToOne)
{
    engine->noteOn(57, 64, 0);
    render(1);
    ModeBank& bank = engine->bank(31);
    const float f = engine->noteFrequency(57);
    ASSERT_EQ(bank.getActiveCount(), 10);
    float sum = 0.0f;
    for (int k = 1; k <= 10; ++k)
    {
        EXPECT_FLOAT_EQ(bank.frequency(k - 1), k * f);
        EXPECT_NEAR(bank.amplitude(k - 1) * k, bank.amplitude(0), 1e-6);
        sum += bank.amplitude(k - 1);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    for (int i = 10; i < ModeBank::CAPACITY; ++i)
        EXPECT_EQ(bank.amplitude(i), 0.0f);
}

TEST_F(MarbleTest, IntervalRecomputesPartialCount)
{
    // Interval of 2 beats at 120 bpm: the count changes on the sample that ends each second.
    param(MARBLE_MODE_SHIFT).setValue(3);
    engine->noteOn(60, 127, 0);
    // Two samples short of the 44100 that make up the interval, so the count is still the initial
    // 10. The four samples after that cross the end and add 3.
    render(44098);
    EXPECT_EQ(engine->bank(31).getActiveCount(), 10);
    render(4);
    EXPECT_EQ(engine->bank(31).getActiveCount(), 13);
    // Holds the count chosen at the last interval end. When partials are added it equals the
    // active count at once; when they are removed it drops first and the active count follows
    // after the blend.
    EXPECT_EQ(engine->bank(31).getPreviousCount(), 13);
    // Five more interval ends: 16, 19, and then 22 would exceed the limit.
    render(44100 * 5);
    // Max Modes 20 caps the growth.
    EXPECT_EQ(engine->bank(31).getActiveCount(), 20);
}

TEST_F(MarbleTest, LongNoteKeepsItsIntervals)
{
    // Twenty minutes into a held note the voice's clock still moves and its intervals still come.
    param(MARBLE_MODE_SHIFT).setValue(1);
    engine->noteOn(60, 127, 0);
    render(1);
    // Near 1200 the spacing of floats is about 0.00012 s, more than five times the sample period
    // of 0.0000227 s, so a float clock would stand still here. Starting half a second off puts one
    // interval end in the middle of each of the two renders below.
    engine->bank(31).setTime(1200.0 + 0.5);
    render(44100);
    EXPECT_NEAR(engine->bank(31).getTime(), 1201.5, 1e-3);
    EXPECT_EQ(engine->bank(31).getActiveCount(), 11);
    render(44100);
    EXPECT_EQ(engine->bank(31).getActiveCount(), 12);
}

TEST_F(MarbleTest, ShrinkingPeelsPartialsAway)
{
    param(MARBLE_MODE_SHIFT).setValue(-3);
    param(MARBLE_EXIT_PEEL).setValue(0.5f);
    param(MARBLE_BLEND_TIME).setValue(0.1f);
    engine->noteOn(60, 127, 0);
    // The interval ends after 44100 samples, so this stops about 100 samples into the blend of
    // 4410.
    render(44200);
    ModeBank& bank = engine->bank(31);
    // Partials 7..9 leave: their amplitude fades to 0 while their frequency rises by half.
    EXPECT_EQ(bank.getPreviousCount(), 7);
    EXPECT_EQ(bank.amplitudeTarget(8), 0.0f);
    EXPECT_FLOAT_EQ(bank.frequencyTarget(8), 1.5f * 9 * engine->noteFrequency(60));
    // Halfway through the 0.1 s blend the leaving partial sounds at about half its level, a little higher.
    const float before = bank.amplitude(8);
    EXPECT_GT(before, 0.0f);
    EXPECT_NE(bank.amplitudeStep(8), 0.0f);
    render(2205);
    EXPECT_NEAR(bank.amplitude(8), before * 0.5f, before * 0.05f);
    // The frequency glides from 1 to 1.5 times its start. A little over halfway, about 2305 of
    // 4410 samples, it stands near 1.26 times.
    EXPECT_GT(bank.frequency(8), 9 * engine->noteFrequency(60) * 1.2f);
    // Leaving partials stay in the active count while they still sound; it falls to 7 only when
    // the blend is over.
    EXPECT_EQ(bank.getActiveCount(), 10);
    render(44100 / 5);
    EXPECT_EQ(bank.getActiveCount(), 7);
}

TEST_F(MarbleTest, VoiceAllocationAndRelease)
{
    engine->noteOn(60, 64, 0);
    engine->noteOn(62, 64, 0);
    engine->noteOn(60, 64, 0);
    render(16);
    // Voices are handed out from the highest number down, and a repeated note takes a voice of its
    // own instead of restarting the first.
    EXPECT_EQ(engine->getVoiceNote(31), 60);
    EXPECT_EQ(engine->getVoiceNote(30), 62);
    EXPECT_EQ(engine->getVoiceNote(29), 60);
    // One note-off releases each voice that plays the note, here 31 and 29. They are marked as
    // releasing, which is different from -1, the mark of a free voice.
    engine->noteOff(60, 0);
    render(16);
    EXPECT_EQ(engine->getVoiceNote(31), MarbleSynthEngine::VOICE_RELEASING);
    EXPECT_EQ(engine->getVoiceNote(29), MarbleSynthEngine::VOICE_RELEASING);
    EXPECT_EQ(engine->getVoiceNote(30), 62);
    // Release 0.3 s: the voices are free again afterwards.
    render(int(0.31 * 44100));
    EXPECT_EQ(engine->getVoiceNote(31), -1);
    EXPECT_EQ(engine->getVoiceNote(29), -1);
}

TEST_F(MarbleTest, ThirtyThirdNoteIsIgnoredAndReleasingVoicesAreNotStolen)
{
    for (int i = 0; i < 32; ++i)
        engine->noteOn(30 + i, 64, 0);
    engine->noteOn(100, 64, 0);
    render(8);
    for (int v = 0; v < 32; ++v)
        EXPECT_NE(engine->getVoiceNote(v), 100);
    engine->noteOff(30, 0);
    // One sample after the release began: voice 31 is fading but not free, so this note finds no
    // voice and is dropped.
    engine->noteOn(101, 64, 1);
    render(8);
    for (int v = 0; v < 32; ++v)
        EXPECT_NE(engine->getVoiceNote(v), 101);
    render(int(0.31 * 44100));
    engine->noteOn(102, 64, 0);
    render(1);
    // The first of the 32 notes had voice 31, which is the only one free again once its release
    // has run out.
    EXPECT_EQ(engine->getVoiceNote(31), 102);
}

TEST_F(MarbleTest, NotesOutsideMidiRangeAreIgnored)
{
    engine->noteOn(-1, 64, 0);
    engine->noteOn(-2, 64, 0);
    engine->noteOn(128, 64, 0);
    // -1 is also what a free voice reports as its note, so a note-off for -1 must not match the
    // free voices and set their envelopes going.
    engine->noteOff(-1, 0);
    render(64);
    for (int v = 0; v < 32; ++v)
    {
        EXPECT_EQ(engine->getVoiceNote(v), -1);
        EXPECT_FALSE(engine->envelope(v).isActive());
    }
}

TEST_F(MarbleTest, NoteSixtyNineRendersAt440Hz)
{
    makeSine();
    engine->noteOn(69, 127, 0);
    const std::vector<float> out = render(44100 + 4410);
    EXPECT_EQ(engine->bank(31).getActiveCount(), 1);
    EXPECT_EQ(upwardCrossings(out, 4410), 440);
    // Bend up one octave: phases run twice as fast, the partial frequency itself is unchanged.
    engine->pitchBend(1.0f, 0);
    const std::vector<float> bent = render(44100);
    EXPECT_EQ(upwardCrossings(bent, 0), 880);
    EXPECT_EQ(engine->bank(31).frequency(0), 440.0f);
    // A bend replaces the one before it: one octave down from the unbent 440 Hz gives 220, where
    // adding to the earlier bend would give 440.
    engine->pitchBend(-1.0f, 0);
    EXPECT_EQ(upwardCrossings(render(44100), 0), 220);
}

TEST_F(MarbleTest, OutputScaling)
{
    // Velocity 127 at sustain 0.7: one voice is scaled by 1/3; four identical voices (weight 2.8) still
    // by 1/3; five (weight 3.5) are averaged by their weights.
    makeSine();
    const int frames = 22050;
    std::vector<std::vector<float>> outs;
    for (int voices : {1, 4, 5})
    {
        engine.reset(new MarbleSynthEngine());
        makeSine();
        for (int i = 0; i < voices; ++i)
            engine->noteOn(69, 127, 0);
        outs.push_back(render(frames));
    }
    int checked = 0;
    // Half a second is past the attack of 0.2 s and the decay of 0.1 s, so the envelopes rest at
    // the sustain level. The last 200 frames cover about two cycles.
    for (int i = frames - 200; i < frames; ++i)
    {
        // Near a zero crossing the ratio of two tiny numbers is mostly rounding error.
        if (std::fabs(outs[0][i]) < 0.05f)
            continue;
        EXPECT_NEAR(outs[1][i] / outs[0][i], 4.0f, 1e-4);
        // Five voices at 0.7 divided by their weight 3.5 give 1, against 0.7 / 3 for one voice: a
        // ratio of 4.286.
        EXPECT_NEAR(outs[2][i] / outs[0][i], 3.0f / 0.7f, 1e-4);
        ++checked;
    }
    // Makes sure the loop did not skip nearly everything.
    EXPECT_GT(checked, 100);
    // Absolute level of the five-voice mix: 3.1622 x one bank's output (gain 0.5 x sine peak 1).
    float peak = 0.0f;
    for (int i = frames - 200; i < frames; ++i)
        peak = std::fmax(peak, std::fabs(outs[2][i]));
    EXPECT_NEAR(peak, 3.1622f * 0.5f, 0.002f);
}

TEST_F(MarbleTest, ProgramValuesReachTheSettings)
{
    engine->selectProgram(22); // Pinball Lasers
    render(1);
    // A reference to the engine's own settings, so the checks further down see the new values
    // after each render.
    const ModalSettings& s = engine->settings();
    EXPECT_EQ(s.modes, 2); // 1.5 rounds half away from zero
    EXPECT_EQ(s.modeShift, -3);
    EXPECT_EQ(s.wave, 4);
    EXPECT_EQ(s.crush, 3);
    EXPECT_DOUBLE_EQ(s.shiftInterval, 1.0);
    // A negative Freq Drop of size d gives a factor of 1 - 10^(d - 10) per sample, here about
    // 0.999865. A positive one adds instead, so 8 gives 1 + 0.01 below.
    EXPECT_FLOAT_EQ(s.dropFactor, float(1.0 - std::pow(10.0, 6.13 - 10.0)));
    // The last program is 41, so this request is ignored and program 22 stays selected.
    engine->selectProgram(42);
    EXPECT_EQ(engine->getCurrentProgramIndex(), 22);
    engine->selectProgram(0);
    render(1);
    EXPECT_EQ(s.dropFactor, 1.0f);
    EXPECT_EQ(s.modeInit, 10);
    EXPECT_EQ(s.crush, 0);
    EXPECT_EQ(s.wave, 0);
    EXPECT_DOUBLE_EQ(s.shiftInterval, 2.0);
    engine->getPrograms()[0].getParameters()[MARBLE_FREQ_DROP]->setValue(8.0f);
    // The parameter is an exponent of two in beats: -3 gives 1/8, as the default 1 gives 2.
    engine->getPrograms()[0].getParameters()[MARBLE_SHIFT_INTERVAL]->setValue(-3.0f);
    render(1);
    EXPECT_FLOAT_EQ(s.dropFactor, 1.01f);
    EXPECT_FLOAT_EQ(float(s.shiftInterval), 0.125f);
    engine->selectProgram(31); // Slow Bird: Reserved 1
    render(1);
    EXPECT_EQ(engine->shaper().coefficient(13), 0.25f);
    EXPECT_EQ(engine->envelopeSettings().attack, double(1.4f));
}

TEST_F(MarbleTest, ParitySilencesEvenOrOddHarmonics)
{
    for (float parity : {1.0f, -1.0f})
    {
        engine.reset(new MarbleSynthEngine());
        param(MARBLE_PARITY).setValue(parity);
        engine->noteOn(60, 64, 0);
        render(1);
        for (int k = 1; k <= 10; ++k)
        {
            const bool silent = parity > 0 ? k % 2 == 0 : k % 2 == 1;
            // Checked both ways: the harmonics of the other kind must still sound.
            EXPECT_EQ(engine->bank(31).amplitude(k - 1) == 0.0f, silent) << parity << " k=" << k;
        }
    }
}

TEST_F(MarbleTest, PrimeRatioPartials)
{
    // The two prime partials take the first two slots and count towards the ten of Mode Init,
    // which leaves eight harmonics from slot 2 on.
    param(MARBLE_MODES).setValue(2);
    param(MARBLE_DETUNE).setValue(0.5f);
    param(MARBLE_POWER).setValue(2.0f);
    param(MARBLE_JITTER).setValue(3.0f);
    engine->noteOn(69, 64, 0);
    render(1);
    ModeBank& b = engine->bank(31);
    EXPECT_FLOAT_EQ(b.frequency(0), 440.0f / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(b.frequency(1), 440.0f / std::sqrt(3.0f));
    // Harmonics follow: k = 1 unshifted, even k up by the jitter, odd k above 1 down by it.
    EXPECT_FLOAT_EQ(b.frequency(2), 440.0f);
    EXPECT_FLOAT_EQ(b.frequency(3), 880.0f + 3.0f);
    EXPECT_FLOAT_EQ(b.frequency(4), 1320.0f - 3.0f);
    float harmonics = 0.0f;
    for (int k = 1; k <= 8; ++k)
        harmonics += 1.0f / k;
    // Each prime partial weighs 2 and the harmonics 1/k, about 6.718 in all, so the first two
    // levels are near 0.298 and the first harmonic is near 0.149.
    const float total = 2.0f + 2.0f + harmonics;
    EXPECT_NEAR(b.amplitude(0), 2.0f / total, 1e-6);
    EXPECT_NEAR(b.amplitude(1), 2.0f / total, 1e-6);
    EXPECT_NEAR(b.amplitude(2), 1.0f / total, 1e-6);
}

TEST_F(MarbleTest, Wavetables)
{
    ModalSettings s(1024);
    EXPECT_FLOAT_EQ(s.getTable()[256], 1.0f);
    s.setWave(1);
    EXPECT_EQ(s.getTable()[511], -1.0f);
    EXPECT_EQ(s.getTable()[512], 1.0f);
    s.setWave(2);
    EXPECT_EQ(s.getTable()[0], -1.0f);
    EXPECT_EQ(s.getTable()[512], 0.0f);
    s.setWave(3);
    EXPECT_NEAR(s.getTable()[0], 0.3 * std::sin(0.5), 1e-6);
    s.setWave(0);
    s.setCrush(1);
    for (int k = 0; k < 1024; ++k)
        ASSERT_TRUE(s.getTable()[k] == 1.0f || s.getTable()[k] == -1.0f) << k;
    // Three bits give 2^(3 - 1) = 4 steps of 0.5 between -1 and 1; one bit gave a single step,
    // hence just the two end values.
    s.setCrush(3);
    for (int k = 0; k < 1024; ++k)
    {
        const float level = (s.getTable()[k] + 1.0f) * 2.0f; // four steps: 0..4 in whole numbers
        ASSERT_EQ(level, std::round(level)) << k;
    }
    s.setCrush(0);
    // An unknown shape keeps the old contents.
    const float before = s.getTable()[100];
    s.setWave(9);
    EXPECT_EQ(s.getTable()[100], before);
    s.buildWavetable(64);
    EXPECT_EQ(s.getTableSize(), 64);
}

// Every entry of every shape, at several table sizes: a wrong harmonic, weight or phase anywhere in
// the table shows.
TEST_F(MarbleTest, EachWaveMatchesItsShapeOverTheWholeTable)
{
    // The position in this array is the wave number, and a runs over one cycle from 0 to just
    // under 2 pi.
    const std::function<double(double)> shapes[] = {
        [](double a) { return std::sin(a); },
        [](double a) { return a < M_PI ? -1.0 : 1.0; },
        [](double a) { return a / M_PI - 1.0; },
        [](double a) { return 0.7 * std::sin(a) + 0.3 * std::sin(3.0 * a + 0.5); },
        [](double a) { return 0.9 * std::sin(a) + 0.1 * std::sin(10.0 * a + 0.5); },
    };
    // 1000 is not a power of two, so a table built on masks or halving alone would fail there.
    for (int size : {1024, 1000, 64})
    {
        ModalSettings s(size);
        for (int wave = 0; wave < 5; ++wave)
        {
            s.setWave(wave);
            ASSERT_EQ(s.getTableSize(), size);
            for (int k = 0; k < size; ++k)
                ASSERT_NEAR(s.getTable()[k], shapes[wave](2.0 * M_PI * k / size), 1e-5)
                    << "wave " << wave << ", size " << size << ", entry " << k;
        }
    }
}

TEST_F(MarbleTest, ChopPlaysPartOfTheTablePerCycle)
{
    // With Chop 0.5 and a saw, only the lower half of the ramp (-1..0) is ever read.
    makeSine();
    param(MARBLE_WAVE).setValue(2);
    param(MARBLE_CHOP).setValue(0.5f);
    engine->noteOn(69, 127, 0);
    const std::vector<float> out = render(22050);
    float maximum = -1.0f;
    // Starts at 0.25 s, when the attack of 0.2 s is over.
    for (size_t i = 11025; i < out.size(); ++i)
        maximum = std::fmax(maximum, out[i]);
    EXPECT_LE(maximum, 0.0f);
    // Shows that the saw does sound; silence would pass the check above.
    EXPECT_LT(*std::min_element(out.begin() + 11025, out.end()), -0.1f);
}

TEST_F(MarbleTest, BrokenPhaseIsSkippedAndRecovers)
{
    makeSine();
    engine->noteOn(69, 127, 0);
    render(4410);
    engine->bank(31).setPhase(0, NAN);
    const std::vector<float> out = render(4410);
    // One report in 4410 samples means that the phase was repaired on the sample that found it
    // broken, not left to fail again.
    EXPECT_EQ(engine->settings().invalidLookups, 1);
    EXPECT_EQ(out[0], 0.0f); // the partial was skipped on that sample
    EXPECT_TRUE(std::isfinite(engine->bank(31).phase(0)));
    EXPECT_NEAR(upwardCrossings(out, 0), 44, 1); // and sounds again at its pitch
    engine->bank(31).setPhase(0, INFINITY);
    render(1);
    EXPECT_EQ(engine->settings().invalidLookups, 2);
}

TEST_F(MarbleTest, OverflowingFrequencyDropStaysFinite)
{
    // Freq Drop 8 multiplies every frequency by 1.01 per sample: they overflow within a quarter second.
    param(MARBLE_FREQ_DROP).setValue(8.0f);
    // Half a beat, 0.25 s at 120 bpm. The tenth harmonic starts near 2616 Hz and passes the float
    // limit after about 8100 samples, or 0.18 s, so the overflow comes before the first interval
    // end and several more ends follow it.
    param(MARBLE_SHIFT_INTERVAL).setValue(-1.0f);
    engine->noteOn(60, 127, 0);
    const std::vector<float> out = render(44100 * 2);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    // Proves that the overflow was reached; otherwise finite output would say nothing.
    EXPECT_GT(engine->settings().invalidLookups, 0);
}

TEST_F(MarbleTest, ShortcutTickMatchesStepByStep)
{
    // Programs with glides, drops, peels, prime partials and chop; two banks on the same settings, one
    // ticked with the shortcut, one step by step, must stay identical.
    for (unsigned program : {0u, 3u, 6u, 9u, 12u, 22u, 26u, 37u})
    {
        SCOPED_TRACE(program);
        engine->selectProgram(program);
        render(1);
        ModeBank fast(&engine->settings());
        ModeBank plain(&engine->settings());
        fast.start(220.0f);
        plain.start(220.0f);
        // Both banks are ticked exactly once per round, as they are compared at the same moment of
        // the note.
        for (int n = 0; n < 44100 * 2; ++n)
        {
            const float a = fast.tick();
            const float b = plain.tickInSteps();
            // The sum may differ by rounding, since the partials can be added in another order.
            // The state of each partial, compared below on every 997th sample, must match bit for
            // bit, or the two would drift apart.
            ASSERT_NEAR(a, b, 1e-5f) << n;
            ASSERT_EQ(fast.getActiveCount(), plain.getActiveCount()) << n;
            if (n % 997 == 0)
            {
                for (int i = 0; i < ModeBank::CAPACITY; ++i)
                {
                    ASSERT_EQ(fast.phase(i), plain.phase(i)) << n << " " << i;
                    ASSERT_EQ(fast.frequency(i), plain.frequency(i)) << n << " " << i;
                    ASSERT_EQ(fast.amplitude(i), plain.amplitude(i)) << n << " " << i;
                }
            }
        }
    }
}

TEST_F(MarbleTest, FourPartialPathMatchesScalarReference)
{
    // A hundred partials over many cycles: each sample equals the partials read one by one and summed in
    // order, within rounding, and each phase advances exactly as the scalar wrap in double would do it.
    param(MARBLE_MODE_INIT).setValue(100);
    param(MARBLE_MIN_MODES).setValue(100);
    param(MARBLE_MAX_MODES).setValue(100);
    render(1);
    const ModalSettings& s = engine->settings();
    ModeBank bank(&engine->settings());
    bank.start(97.0f);
    ASSERT_EQ(bank.getActiveCount(), 100);
    const double twoPi = 2.0 * M_PI;
    // Table entries read per cycle, 1024 with Chop at 1. The scale turns a phase in radians into
    // an index, and w turns a frequency in Hz into radians per sample.
    const int length = int(s.chop * float(s.tableSize));
    const float scale = float(double(length) / twoPi);
    const float w = float(twoPi * s.samplePeriod * s.pitchFactor);
    int compared = 0;
    for (int n = 0; n < 30000; ++n)
    {
        // The calculation below leaves out the steps of amplitude and frequency, so samples on
        // which a partial is gliding are not compared.
        bool still = true;
        for (int i = 0; i < bank.getActiveCount(); ++i)
            still = still && bank.amplitudeStep(i) == 0.0f && bank.frequencyStep(i) == 0.0f;
        const int active = bank.getActiveCount();
        float expected = 0.0f;
        // The expected phases are worked out before the tick, which overwrites the ones they start
        // from.
        std::vector<float> phases(active);
        for (int i = 0; i < active; ++i)
        {
            int index = int(bank.phase(i) * scale);
            // A phase just below 2 pi can round up to the full length when scaled; that means the
            // start of the next cycle.
            if (index == length)
                index = 0;
            ASSERT_GE(index, 0);
            ASSERT_LT(index, length);
            expected += bank.amplitude(i) * s.getTable()[index];
            float phase = bank.phase(i) + bank.frequency(i) * w;
            // twoPi is a double, so both the test and the subtraction run in double and the result
            // is rounded to float once. Doing it in float could end on a neighbouring value and
            // fail the exact check.
            if (phase > twoPi)
                phase = float(phase - twoPi);
            phases[i] = phase;
        }
        expected *= 0.5f;
        const float got = bank.tick();
        // If the tick changed the number of partials, the prediction was made for the wrong set.
        if (!still || bank.getActiveCount() != active)
            continue;
        ++compared;
        ASSERT_NEAR(got, expected, 1e-5f) << n;
        for (int i = 0; i < active; ++i)
            ASSERT_EQ(bank.phase(i), phases[i]) << n << " " << i;
    }
    // Guards against a bank that glides all the time, for which the loop would compare nothing.
    EXPECT_GT(compared, 20000);
}

TEST_F(MarbleTest, BlocksMatchStepByStepUpToTwiceTheSampleRate)
{
    // A hundred harmonics of notes whose top partials lie below the sample rate, above it and above
    // twice it, rendered in blocks with every vector width: each phase stays exactly where single
    // steps put it, and the samples agree within rounding.
    param(MARBLE_MODE_INIT).setValue(100);
    param(MARBLE_MIN_MODES).setValue(100);
    param(MARBLE_MAX_MODES).setValue(100);
    render(1);
    const int widest = ModeBank::vectorLanes();
    for (int lanes : {widest, 4})
    {
        ModeBank::setVectorLanes(lanes);
        for (float f : {300.0f, 494.0f, 950.0f})
        {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, " << f << " Hz");
            ModeBank blocks(&engine->settings());
            ModeBank steps(&engine->settings());
            blocks.start(f);
            steps.start(f);
            ASSERT_EQ(blocks.getActiveCount(), 100);
            std::vector<float> out(ModeBank::MAX_BLOCK);
            for (int n = 0; n < 44100; n += ModeBank::MAX_BLOCK)
            {
                blocks.render(out.data(), ModeBank::MAX_BLOCK);
                for (int k = 0; k < ModeBank::MAX_BLOCK; ++k)
                    ASSERT_NEAR(out[size_t(k)], steps.tickInSteps(), 1e-5f) << n + k;
                for (int i = 0; i < ModeBank::CAPACITY; ++i)
                {
                    ASSERT_EQ(blocks.phase(i), steps.phase(i)) << n << " " << i;
                    ASSERT_EQ(blocks.frequency(i), steps.frequency(i)) << n << " " << i;
                }
            }
        }
    }
    ModeBank::setVectorLanes(widest);
}

TEST_F(MarbleTest, EmptyTableRangeReadsNothing)
{
    // With chop at 0 no index is valid: every partial is reported and none is read, in both paths.
    render(1);
    ModalSettings& s = engine->settings();
    // Set directly, because the range of the Chop parameter starts at 0.1.
    s.chop = 0.0f;
    ModeBank fast(&s);
    ModeBank plain(&s);
    fast.start(220.0f);
    plain.start(220.0f);
    ASSERT_GE(fast.getActiveCount(), 8);
    const long before = s.invalidLookups;
    EXPECT_EQ(fast.tick(), 0.0f);
    EXPECT_EQ(plain.tickInSteps(), 0.0f);
    // The counter adds up over the life of the settings, so only the difference counts: one report
    // per partial from each bank, 20 with ten partials.
    EXPECT_EQ(s.invalidLookups - before, 2L * fast.getActiveCount());
}

TEST_F(MarbleTest, IntervalShortcutAgreesWithTheRemainder)
{
    // Tempo and interval changes in the middle of a note: the voice's quick answer never differs from the
    // remainder taken afresh.
    engine->noteOn(60, 127, 0);
    render(1);
    ModeBank& bank = engine->bank(31);
    ModalSettings& s = engine->settings();
    const double tempos[] = {120.0, 200.0, 30.0, 97.3, 143.0};
    const double intervals[] = {2.0, 0.03125, 32.0, 0.5, 1.0};
    int ends = 0;
    for (int n = 0; n < 44100 * 6; ++n)
    {
        // About every 0.45 s the next pair comes up, such as 200 bpm with half a beat, which is
        // 0.15 s. Six seconds run through the five pairs more than twice.
        if (n % 20011 == 0)
        {
            s.tempo = tempos[(n / 20011) % 5];
            s.shiftInterval = intervals[(n / 20011 + 2) % 5];
        }
        // Both answers are taken for the same moment, before tick() moves the clock on.
        const bool exact = bank.intervalEndsExact();
        ASSERT_EQ(bank.intervalEndsNow(), exact) << n;
        ends += exact;
        bank.tick();
    }
    // Most of the ends come from 143 bpm with 1/32 beat, one about every 578 samples, or roughly
    // 34 in each stretch.
    EXPECT_GT(ends, 40);
}
