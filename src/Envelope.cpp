#include "Envelope.h"

#include <cstdio>

ADSR::ADSR(const ADSRSettings* settings)
    : m_dElapsed(0.0), m_iState(Idle), m_pSettings(settings), m_dVelocity(0.0), m_dLevel(0.0)
{
}

float ADSR::advance(double dt)
{
    return step(dt);
}

bool ADSR::isActive()
{
    return m_iState == AttackDecaySustain || m_iState == Release;
}

int ADSR::advanceBlock(float* levels, int count, double dt)
{
    int n = 0;
    while (n < count && ADSR::isActive())
    {
        if (dt > 0.0 && isSustaining())
        {
            // The level holds to the end of the block; only the elapsed time moves on, step by step
            // as step() would move it.
            const float level = holdSustain();
            double elapsed = m_dElapsed;
            for (; n < count; ++n)
            {
                elapsed += dt;
                levels[n] = level;
            }
            m_dElapsed = elapsed;
            return n;
        }
        levels[n++] = step(dt);
    }
    return n;
}

void ADSR::noteOn(double velocity)
{
    m_iState = AttackDecaySustain;
    m_dElapsed = 0.0;
    m_dVelocity = velocity;
}

void ADSR::noteOff()
{
    // Restarting the clock here would make the sound jump back to the level at which its release
    // began.
    if (m_iState == Release)
        return;
    m_iState = Release;
    m_dElapsed = 0.0;
}

namespace
{
// A ramp shorter than one step would scale a frame by the huge (or infinite) step itself.
bool isImmediate(float milliseconds)
{
    // At 44.1 frames per millisecond, 0.02 ms is 0.88 of a frame and counts as immediate. The
    // negated test also catches NaN.
    return !(milliseconds * 44.1f >= 1.0f);
}
} // namespace

void Fade::fadeIn(float milliseconds)
{
    if (m_value == 1.0f)
    {
        // Still at full gain: a fade-out that has not moved yet must not carry on, or the
        // audio falls silent while its owner believes it is playing.
        endFadeOutAtFullGain();
        return;
    }
    if (isImmediate(milliseconds))
    {
        m_state = AtRest;
        m_value = m_target = 1.0f;
        m_step = 0.0f;
        return;
    }
    m_state = FadingIn;
    m_value = 0.0f;
    m_target = 1.0f;
    // 10 ms make 441 frames, so the gain rises by 1/441 per frame.
    m_step = 1.0f / (milliseconds * 44.1f);
}

void Fade::fadeOut(float milliseconds)
{
    if (isImmediate(milliseconds))
    {
        // As a fade-out that has just ended.
        m_state = AtRest;
        m_value = m_target = 0.0f;
        m_step = 0.0f;
        return;
    }
    m_state = FadingOut;
    m_value = 1.0f;
    m_target = 0.0f;
    m_step = -1.0f / (milliseconds * 44.1f);
}

void Fade::setMuted(bool muted)
{
    if (muted)
    {
        m_state = FadingOut;
        m_value = 1.0f;
        m_target = 0.0f;
        // 4410 frames are 100 ms at the rate the other ramps use.
        m_step = -1.0f / 4410.0f;
        return;
    }
    if (m_value == 1.0f)
    {
        endFadeOutAtFullGain();
        return;
    }
    m_state = FadingIn;
    m_value = 0.0f;
    m_target = 1.0f;
    m_step = 1.0f / 4410.0f;
}

void Fade::endFadeOutAtFullGain()
{
    if (m_state != FadingOut)
        return;
    m_state = AtRest;
    m_target = 1.0f;
    m_step = 0.0f;
}

void Fade::setGain(float gain)
{
    m_value = gain;
    m_step = 0.0f;
    m_state = AtRest;
}

void Fade::apply(float* buffer, int numFrames)
{
    // At rest the buffer is left as it is, even at gain zero; the owner must act on m_value
    // itself.
    if (m_value == m_target)
        return;
    if (m_state != FadingIn && m_state != FadingOut)
        return;
    const bool rising = m_state == FadingIn;
    for (int i = 0; i < numFrames; ++i)
    {
        // The ramp ended within this buffer: the remaining frames take the final gain, or a
        // finished fade-out would return at full level.
        if (m_state == AtRest)
        {
            buffer[2 * i] *= m_target;
            buffer[2 * i + 1] *= m_target;
            continue;
        }
        m_value += m_step;
        buffer[2 * i] *= m_value;
        buffer[2 * i + 1] *= m_value;
        if (rising ? m_value >= m_target : m_value <= m_target)
        {
            // Removes the overshoot that rounded steps leave, so later comparisons with exactly 1
            // or 0 hold.
            m_value = m_target;
            m_state = AtRest;
        }
    }
}

void Fade::mixSample(float* out, const float* in)
{
    if (m_state == AtRest)
    {
        *out += m_value * *in;
        return;
    }
    if (m_state != FadingIn && m_state != FadingOut)
        return;
    // One step per call: sending left and right through the same Fade finishes a 441-step ramp in
    // about 220 frames.
    m_value += m_step;
    *out += m_value * *in;
    if ((m_state == FadingIn && m_value >= m_target) || (m_state == FadingOut && m_value <= m_target))
    {
        m_value = m_target;
        m_step = 0.0f;
        m_state = AtRest;
    }
}
