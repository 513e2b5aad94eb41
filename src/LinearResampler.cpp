#include "LinearResampler.h"

#include <cmath>

double LinearResampler::stepFor(int semitones, double rate)
{
    const float shift = std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
    return static_cast<double>(shift) * rate;
}

void LinearResampler::reset()
{
    m_dPhase = 0.0;
    m_fNextLeft = m_fNextRight = 0.0f;
    m_fPrevLeft = m_fPrevRight = 0.0f;
    m_bNeedNext = true;
    m_bStarved = false;
}

int LinearResampler::resampleFrame(float* outLeft, float* outRight, int semitones, double rate,
                                   const float* source, int samplesAvailable)
{
    // The shift rarely changes between calls; pow is the dearest part of a step.
    if (semitones != m_iCachedSemitones)
    {
        m_iCachedSemitones = semitones;
        m_dCachedShift = stepFor(semitones, 1.0);
    }
    double step = m_dCachedShift * rate;
    if (!(step >= 0.0) || !std::isfinite(step))
        step = 0.0;

    // The window [prev, next] moves on by one frame each time the phase passes 1. A new resampler has
    // silence as its previous frame and still has to read its next one.
    double phase = m_dPhase + step;
    double whole = std::ceil(phase) - 1.0;
    if (whole < 0.0)
        whole = 0.0;
    // A step too large for the input can never be served in one call.
    if (whole > static_cast<double>(samplesAvailable))
    {
        m_bStarved = true;
        return 0;
    }
    const int skip = static_cast<int>(whole);
    phase -= whole;
    const int framesToRead = skip + (m_bNeedNext ? 1 : 0);

    if (framesToRead > 0)
    {
        if (samplesAvailable < 2 * framesToRead)
        {
            // Should only happen at the very end of the input.
            m_bStarved = true;
            return 0;
        }
        if (framesToRead >= 2)
        {
            m_fPrevLeft = source[2 * framesToRead - 4];
            m_fPrevRight = source[2 * framesToRead - 3];
        }
        else if (!m_bNeedNext)
        {
            m_fPrevLeft = m_fNextLeft;
            m_fPrevRight = m_fNextRight;
        }
        m_fNextLeft = source[2 * framesToRead - 2];
        m_fNextRight = source[2 * framesToRead - 1];
        m_bNeedNext = false;
    }
    m_dPhase = phase;
    m_bStarved = false;

    const float w = static_cast<float>(phase);
    *outLeft += m_fPrevLeft + (m_fNextLeft - m_fPrevLeft) * w;
    *outRight += m_fPrevRight + (m_fNextRight - m_fPrevRight) * w;
    return 2 * framesToRead;
}
