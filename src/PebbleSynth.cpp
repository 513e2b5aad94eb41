/*
 * Generates one voice sample by sample from a frame counter that noteOn() resets. A note number of
 * 0 or below means idle, and a release frame of 0 means the key is still held. process() records
 * the swell level while the note is held, scales the release by it, and returns the voice to idle
 * once the decay is inaudibly small.
 */
#include "PebbleSynth.h"

#include <climits>
#include <cmath>

namespace
{
const float kPi = float(M_PI);

// Bit k of x truncated toward zero to a 32-bit two's-complement integer.
float bit(float x, int k)
{
    // Converting an out-of-range float to int32_t is undefined; NaN fails this test as well.
    if (!(x > -2147483648.0f && x < 2147483648.0f))
        return 0.0f;
    return float((uint32_t(int32_t(x)) >> k) & 1u);
}
} // namespace

PebbleSynth::PebbleSynth()
    : m_iNote(0), m_iFrame(0), m_iReleaseFrame(0), m_fHoldLevel(0.0f), m_fReleaseLevel(0.0f)
{
}

float PebbleSynth::pitchParameter(int note)
{
    // The ratio is one semitone, so 12 notes double the result. Note 40 gives 4400 / 2pi, about
    // 700.3.
    const float ratio = std::pow(1.0594631f, float(note - 40));
    return float(ratio * 4400.0f) / (2.0f * kPi);
}

float PebbleSynth::oscillator(float t, float p)
{
    const float s = std::sin(t * p);
    if (bit(100.0f * s, 3) != 0.0f)
        p = -p;
    const float e = std::sin(t * p);
    const float f = 0.1f * std::sin(2.0f * t * p) + 0.2f * e;
    const float h = 8.0f * f * f * f;
    const float a = f * h + f + h;
    // Both bit() factors are 0 or 1, so they switch the distorted wave on and off.
    return a * bit(100.0f * std::sin(0.5f * t * p), 5) * bit(100.0f * e, 3);
}

void PebbleSynth::noteOn(int note)
{
    m_iNote = note;
    m_iFrame = 0;
    m_iReleaseFrame = 0;
    m_fHoldLevel = 0.0f;
    m_fReleaseLevel = 0.0f;
}

void PebbleSynth::noteOff()
{
    // A repeated noteOff() keeps the first release frame, so the decay does not restart.
    if (m_iNote > 0 && m_iReleaseFrame == 0)
        m_iReleaseFrame = m_iFrame > 0 ? m_iFrame : 1; // 0 would mean "still held"
}

void PebbleSynth::process(float* buffer, unsigned int numFrames)
{
    if (m_iNote <= 0 || m_iReleaseFrame < 0)
    {
        for (unsigned int i = 0; i < numFrames * 2; ++i)
            buffer[i] = 0.0f;
        return;
    }
    const float p = pitchParameter(m_iNote);
    for (unsigned int i = 0; i < numFrames; ++i)
    {
        float v;
        if (m_iReleaseFrame == 0)
        {
            const float t = float(m_iFrame) / 44100.0f;
            const float swell = std::atan(t) * kPi / 2.0f;
            v = oscillator(t, p) * swell + buffer[2 * i];
            // Kept for the release, which then starts from the swell reached.
            m_fHoldLevel = swell;
        }
        else
        {
            const float decay = std::exp(float(m_iReleaseFrame - m_iFrame) / 22050.0f);
            v = oscillator(float(m_iFrame) / 44100.0f, p) * decay * m_fHoldLevel + buffer[2 * i];
            m_fReleaseLevel = decay;
        }
        buffer[2 * i] = v;
        buffer[2 * i + 1] = v;
        // A note held for 13 hours stops its clock rather than overflow it.
        if (m_iFrame < INT32_MAX)
            ++m_iFrame;
    }
    // The decay passes 0.01 about 101544 frames (2.3 s) after release. This is tested once per
    // buffer, so the voice sounds to the buffer's end.
    if (m_iReleaseFrame > 0 && std::exp(float(m_iReleaseFrame - m_iFrame) / 22050.0f) < 0.01f)
        m_iNote = 0;
}
