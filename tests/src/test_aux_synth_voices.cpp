/*
 * Exercises two synth voices directly, without an engine or an audio device. The rendering tests
 * fill an interleaved stereo buffer with known values, let process() rewrite it in place, then
 * check both the samples and the voice's own fields. Calls follow the life of a note: noteOn,
 * process for the held part, noteOff, process for the tail. Frame counters run on from one process
 * call to the next, so the length of one block decides where the next begins.
 */
#include "CobbleSynth.h"
#include "PebbleSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Left samples sit at even indices and right ones at odd indices. Different values per channel let
// a test tell which input channel reached the output.
std::vector<float> stereo(size_t frames, float left, float right)
{
    std::vector<float> b(frames * 2);
    for (size_t i = 0; i < frames; ++i)
    {
        b[2 * i] = left;
        b[2 * i + 1] = right;
    }
    return b;
}

// The offset is the constant input the voice builds on, so a buffer passed through unchanged has
// energy 0. Both channels are summed, so a mono signal counts twice.
double energy(const std::vector<float>& b, float offset)
{
    double e = 0.0;
    for (float v : b)
        e += double(v - offset) * double(v - offset);
    return e;
}
} // namespace

TEST(PebbleSynthTest, StartsSilentAndWritesSilenceWithoutANote)
{
    PebbleSynth voice;
    EXPECT_EQ(voice.m_iNote, 0);
    EXPECT_EQ(voice.m_iFrame, 0);
    EXPECT_EQ(voice.m_iReleaseFrame, 0);
    std::vector<float> b = stereo(64, 0.5f, -0.5f);
    voice.process(b.data(), 64);
    for (float v : b)
        EXPECT_EQ(v, 0.0f);
    // A negative release frame also silences.
    voice.m_iNote = 40;
    // The note was set by hand to a non-zero value, so the missing note can't be what silences
    // this block.
    voice.m_iReleaseFrame = -1;
    b = stereo(8, 1.0f, 1.0f);
    voice.process(b.data(), 8);
    for (float v : b)
        EXPECT_EQ(v, 0.0f);
}

TEST(PebbleSynthTest, PitchParameter)
{
    // Note 40 gives 4400 / 6.2832, about 700.3, and twelve notes higher doubles it.
    EXPECT_FLOAT_EQ(PebbleSynth::pitchParameter(40), 4400.0f / (2.0f * float(M_PI)));
    EXPECT_NEAR(PebbleSynth::pitchParameter(52) / PebbleSynth::pitchParameter(40), 2.0f, 1e-5);
}

TEST(PebbleSynthTest, HeldNoteSwellsAndBuildsOnTheLeftSample)
{
    PebbleSynth voice;
    voice.noteOn(45);
    // The right input of 7 is far from the left one, so any of it leaking into the output would
    // show at once.
    std::vector<float> b = stereo(44100, 0.25f, 7.0f);
    voice.process(b.data(), 44100);
    EXPECT_EQ(voice.m_iFrame, 44100);
    // The swell is atan(t) x pi/2 of the last frame.
    EXPECT_NEAR(voice.m_fHoldLevel, std::atan(44099.0f / 44100.0f) * M_PI / 2.0, 1e-5);
    // The first frame has no swell yet: the left sample is copied to both channels.
    EXPECT_EQ(b[0], 0.25f);
    EXPECT_EQ(b[1], 0.25f);
    for (size_t i = 0; i < 44100; ++i)
    {
        ASSERT_EQ(b[2 * i], b[2 * i + 1]);
        ASSERT_TRUE(std::isfinite(b[2 * i]));
    }
    EXPECT_GT(energy(b, 0.25f), 1.0);
}

TEST(PebbleSynthTest, OscillatorGates)
{
    // At t = 0 every sine is 0, so both gates are closed.
    EXPECT_EQ(PebbleSynth::oscillator(0.0f, 700.0f), 0.0f);
    // Over one second of samples, the bounds below ask for a non-zero tone in more than about 2%
    // and less than about 98% of them.
    int open = 0;
    for (int i = 0; i < 44100; ++i)
        if (PebbleSynth::oscillator(i / 44100.0f, PebbleSynth::pitchParameter(40)) != 0.0f)
            ++open;
    // The gates switch the tone on and off: neither always open nor always closed.
    EXPECT_GT(open, 1000);
    EXPECT_LT(open, 43000);
}

TEST(PebbleSynthTest, ReleaseDiesAwayAfterAboutTwoPointThreeSeconds)
{
    PebbleSynth voice;
    voice.noteOn(40);
    std::vector<float> b = stereo(4410, 0.0f, 0.0f);
    voice.process(b.data(), 4410);
    voice.noteOff();
    EXPECT_EQ(voice.m_iReleaseFrame, 4410);
    // Kept to show that the release leaves the swell where the held part ended.
    const float hold = voice.m_fHoldLevel;
    // exp(-frames / 22050) < 0.01 after 101,541 frames.
    std::vector<float> tail = stereo(101000, 0.0f, 0.0f);
    voice.process(tail.data(), 101000);
    EXPECT_EQ(voice.m_iNote, 40);
    EXPECT_NEAR(voice.m_fReleaseLevel, std::exp(-100999.0f / 22050.0f), 1e-6);
    EXPECT_EQ(voice.m_fHoldLevel, hold);
    std::vector<float> more = stereo(1000, 0.0f, 0.0f);
    voice.process(more.data(), 1000);
    EXPECT_EQ(voice.m_iNote, 0);
    // The release is quieter at its end than at its start.
    double early = 0.0, late = 0.0;
    // Compares the first and last 44,100 frames of the tail, left channel only. The windows don't
    // overlap.
    for (size_t i = 0; i < 44100; ++i)
        early += tail[2 * i] * tail[2 * i];
    for (size_t i = 101000 - 44100; i < 101000; ++i)
        late += tail[2 * i] * tail[2 * i];
    EXPECT_GT(early, 10.0 * late);
}

TEST(PebbleSynthTest, ReleaseAtTheFirstFrameStillReleases)
{
    PebbleSynth voice;
    voice.noteOn(40);
    voice.noteOff();
    // Zero is what a fresh voice holds, so a note let go before its first frame needs another
    // value to count as released.
    EXPECT_GT(voice.m_iReleaseFrame, 0);
}

TEST(CobbleSynthTest, Construction)
{
    CobbleSynth voice;
    EXPECT_EQ(voice.m_iNote, 0);
    EXPECT_EQ(voice.m_pSettings->attack, 5.0);
    EXPECT_EQ(voice.m_pSettings->decay, 1.0);
    EXPECT_EQ(voice.m_pSettings->sustain, 1.0);
    EXPECT_EQ(voice.m_pSettings->release, 300.0);
    EXPECT_EQ(voice.m_fSampleRate, 44100.0f);
    EXPECT_FALSE(voice.m_pEnvelope->isActive());
}

TEST(CobbleSynthTest, WithoutNoteOnItOnlyCopiesLeftToRight)
{
    CobbleSynth voice;
    // Setting the note without noteOn leaves the envelope inactive. process() still copies the
    // left channel and counts frames, then clears the note.
    voice.m_iNote = 40;
    std::vector<float> b = stereo(256, 0.3f, -0.9f);
    voice.process(b.data(), 256);
    for (float v : b)
        EXPECT_EQ(v, 0.3f);
    EXPECT_EQ(voice.m_iFrame, 256);
    EXPECT_EQ(voice.m_iNote, 0);
}

TEST(CobbleSynthTest, NoteSoundsUntilItsEnvelopeEnds)
{
    CobbleSynth voice;
    voice.noteOn(40);
    std::vector<float> b = stereo(4410, 0.0f, 0.0f);
    voice.process(b.data(), 4410);
    EXPECT_TRUE(voice.m_pEnvelope->isActive());
    EXPECT_EQ(voice.m_iNote, 40);
    EXPECT_GT(energy(b, 0.0f), 1.0);
    for (size_t i = 0; i < 4410; ++i)
        ASSERT_EQ(b[2 * i], b[2 * i + 1]);
    voice.noteOff();
    // The envelope steps by t/10 (0.01 per frame here, growing), so the 300-unit release ends after
    // about 12,200 frames.
    std::vector<float> tail = stereo(12000, 0.0f, 0.0f);
    voice.process(tail.data(), 12000);
    EXPECT_TRUE(voice.m_pEnvelope->isActive());
    EXPECT_EQ(voice.m_iNote, 40);
    tail = stereo(4410, 0.0f, 0.0f);
    voice.process(tail.data(), 4410);
    EXPECT_FALSE(voice.m_pEnvelope->isActive());
    EXPECT_EQ(voice.m_iNote, 0);
    EXPECT_EQ(tail[2 * 4409], 0.0f);
}

TEST(CobbleSynthTest, AttackEndsAfterAbout2100Frames)
{
    // Elapsed envelope time after n frames is sum(k / 441000) = n(n-1)/882000: the attack of 5 ends
    // near n = 2100.
    CobbleSynth voice;
    voice.noteOn(40);
    // 2090 x 2089 / 882000 is about 4.95, just short of the attack of 5; twenty frames more give
    // about 5.05.
    std::vector<float> b = stereo(2090, 0.0f, 0.0f);
    voice.process(b.data(), 2090);
    EXPECT_LT(voice.m_pEnvelope->level(), 1.0);
    std::vector<float> c = stereo(20, 0.0f, 0.0f);
    voice.process(c.data(), 20);
    EXPECT_EQ(voice.m_pEnvelope->level(), 1.0);
}

TEST(CobbleSynthTest, OscillatorFeedback)
{
    CobbleSynth voice;
    // The same arguments are passed twice, so the difference comes from the stored feedback alone:
    // a first value of 0.4 would be followed by 0.6.
    const float first = voice.oscillator(0.01, 700.0f);
    EXPECT_EQ(voice.m_fFeedback, first);
    const float second = voice.oscillator(0.01, 700.0f);
    EXPECT_FLOAT_EQ(second, first + first * 0.5f);
}
