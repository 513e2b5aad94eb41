/*
 * Turns a semitone shift into a source step and resets playback; the cached shift survives a reset
 * and stays valid.
 */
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
