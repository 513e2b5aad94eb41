// Note envelopes and click-free gain ramps. Neither allocates nor locks: owners serialise them.
#pragma once

#include "MixKernels.h"

#include <cstdint>
#include <cstdio>

struct ADSRSettings
{
    double attack = 0.0;
    double decay = 0.0;
    double sustain = 0.0;
    double release = 0.0;
};

// Deliberately no virtual destructor: owners hold and delete the concrete type.
class Envelope
{
public:
    virtual float advance(double dt) = 0;
    virtual bool isActive() = 0;
    virtual void noteOn(double velocity) = 0;
    virtual void noteOff() = 0;

protected:
    ~Envelope() = default;
};

class ADSR : public Envelope
{
public:
    enum State
    {
        Idle = 0,
        AttackDecaySustain = 1,
        Release = 2
    };

    // The settings are read at every step and may be shared; the caller keeps them alive.
    explicit ADSR(const ADSRSettings* settings);
    virtual ~ADSR() = default;

    float advance(double dt) override;
    bool isActive() override;
    void noteOn(double velocity) override;
    void noteOff() override;

    // The levels of consecutive advance(dt) calls while the envelope stays active, at most count;
    // returns how many were written.
    int advanceBlock(float* levels, int count, double dt);

    int state() const { return m_iState; }
    double level() const { return m_dLevel; }

    // advance() without the virtual call, for loops over frames.
    inline float step(double dt);

    // The attack and decay are over and the level holds at the sustain level until the note-off: the
    // clock only moves on from here, so no step (with the settings unchanged) can change the level
    // again, and a note-off restarts the clock. A caller may then take holdSustain() for the steps
    // instead of making them.
    bool isSustaining() const
    {
        return m_iState == AttackDecaySustain && m_dElapsed >= m_pSettings->attack + m_pSettings->decay &&
               m_pSettings->attack >= 0.0 && m_pSettings->decay >= 0.0;
    }
    // What each of those steps returns; leaves the level where they would (a release starts from it).
    float holdSustain()
    {
        m_dLevel = m_pSettings->sustain;
        return static_cast<float>(m_dVelocity * m_dLevel);
    }

protected:
    double m_dElapsed;
    int m_iState;
    const ADSRSettings* m_pSettings;
    double m_dVelocity;
    double m_dLevel;
};

inline float ADSR::step(double dt)
{
    m_dElapsed += dt;
    const double t = m_dElapsed;
    switch (m_iState)
    {
    case Idle:
        return 0.0f;
    case AttackDecaySustain:
    {
        const double a = m_pSettings->attack;
        const double d = m_pSettings->decay;
        const double s = m_pSettings->sustain;
        if (t < a)
            m_dLevel = t / a;
        else if (t < a + d)
            m_dLevel = 1.0 - (1.0 - s) * (t - a) / d;
        else
            m_dLevel = s;
        return static_cast<float>(m_dVelocity * m_dLevel);
    }
    case Release:
    {
        const double r = m_pSettings->release;
        if (t < r)
            return static_cast<float>(m_dVelocity * (m_dLevel - m_dLevel * t / r));
        m_iState = Idle;
        return 0.0f;
    }
    default:
        std::puts("Huh?");
        return 0.0f;
    }
}

// Gain ramp, one step per frame (apply) or per sample (mixSample). Owners read m_state and m_value.
class Fade
{
public:
    enum State
    {
        FadingIn = 0,
        FadingOut = 1,
        AtRest = 3
    };

    Fade() = default;
    virtual ~Fade() = default;

    void fadeIn(float milliseconds);
    void fadeOut(float milliseconds);
    void setMuted(bool muted);
    // Immediate gain; ends a running ramp so it cannot drag the gain away again.
    void setGain(float gain);

    void apply(float* buffer, int numFrames);
    void mixSample(float* out, const float* in);
    // count consecutive mixSample calls over out[0..count) and in[0..count): the ramp's samples one by
    // one, the rest with the settled gain in one vector pass. The arithmetic is mixSample's.
    inline void mixRun(float* out, const float* in, int64_t count);

    bool isRunning() const { return m_state != AtRest; }

private:
    void endFadeOutAtFullGain();

public:
    int m_state = AtRest;
    float m_value = 1.0f;
    float m_target = 1.0f;
    float m_step = 0.0f;
};

inline void Fade::mixRun(float* out, const float* in, int64_t count)
{
    int64_t k = 0;
    if (m_state == FadingIn || m_state == FadingOut)
    {
        const bool rising = m_state == FadingIn;
        for (; k < count; ++k)
        {
            m_value += m_step;
            out[k] += m_value * in[k];
            if (rising ? m_value >= m_target : m_value <= m_target)
            {
                m_value = m_target;
                m_step = 0.0f;
                m_state = AtRest;
                ++k;
                break;
            }
        }
    }
    if (m_state == AtRest && k < count)
        mixScaled(out + k, in + k, count - k, m_value);
}
