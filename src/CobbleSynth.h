// A single procedural voice: a phase-modulated sine with feedback under an ADSR envelope. Not part of the
// engine's mix; the fields are its whole state.
#pragma once

#include "Envelope.h"
#include "PlaybackEngine.h"

#include <cstdint>

class CobbleSynth : public PlaybackEngine
{
public:
    CobbleSynth();
    ~CobbleSynth();
    CobbleSynth(const CobbleSynth&) = delete;
    CobbleSynth& operator=(const CobbleSynth&) = delete;

    // Overwrites both channels of every frame with the voice added to the frame's left sample.
    void process(float* buffer, unsigned int numFrames) override;

    // Starts a note: clock and feedback from zero, the envelope from its attack.
    void noteOn(int note);
    void noteOff();

    // One oscillator step at time t (seconds) for pitch parameter p; updates the feedback value.
    float oscillator(double t, float p);

    int32_t m_iNote;
    int64_t m_iFrame;
    ADSRSettings* m_pSettings;
    ADSR* m_pEnvelope;
    float m_fSampleRate;
    float m_fFeedback;
};
