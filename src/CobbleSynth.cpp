/*
 * Renders one note at a time, frame by frame: the frame count gives the time, and the oscillator's
 * output is scaled by the envelope and added to the buffer. noteOn restarts clock, feedback and
 * envelope together. noteOff only begins the release, so process has to keep running for the note
 * to die away.
 */
#include "CobbleSynth.h"

#include "PebbleSynth.h"

#include <cmath>

// Members are initialised in declaration order, so m_pSettings must stay declared before
// m_pEnvelope, which takes its pointer.
CobbleSynth::CobbleSynth()
    : m_iNote(0), m_iFrame(0), m_pSettings(new ADSRSettings{5.0, 1.0, 1.0, 300.0}),
      m_pEnvelope(new ADSR(m_pSettings)), m_fSampleRate(44100.0f), m_fFeedback(0.0f)
{
}

CobbleSynth::~CobbleSynth()
{
    delete m_pEnvelope;
    delete m_pSettings;
}

void CobbleSynth::noteOn(int note)
{
    m_iNote = note;
    m_iFrame = 0;
    m_fFeedback = 0.0f;
    m_pEnvelope->noteOn(1.0);
}

void CobbleSynth::noteOff()
{
    m_pEnvelope->noteOff();
}

float CobbleSynth::oscillator(double t, float p)
{
    const double twoPi = 2.0 * M_PI;
    double c = t * p;
    // The slow 0.05 and 0.1 terms restart with each turn too, so this wrap shapes the sound.
    c -= twoPi * std::trunc(c / twoPi);
    const double m = 0.8 * c * std::sin(0.05 * c) * std::cos(4.0 * c);
    // Halving the feedback keeps the output bounded: at most 0.2 / (1 - 0.5) = 0.4 from a zero
    // start.
    const float out = float(std::sin(c + std::sin(0.1 * c) * m) * 0.2 + m_fFeedback * 0.5);
    m_fFeedback = out;
    return out;
}

void CobbleSynth::process(float* buffer, unsigned int numFrames)
{
    // The same pitch law as the other voice.
    const float p = PebbleSynth::pitchParameter(m_iNote);
    for (unsigned int i = 0; i < numFrames; ++i)
    {
        const double t = double(m_iFrame) / 44100.0;
        const float env = m_pEnvelope->advance(t / 10.0);
        const float v = oscillator(t, p) * env + buffer[2 * i];
        buffer[2 * i] = v;
        buffer[2 * i + 1] = v;
        ++m_iFrame;
    }
    if (!m_pEnvelope->isActive())
        m_iNote = 0;
}
