// A single procedural voice: a gated, distorted oscillator that swells while held and dies away
// exponentially once released. Not part of the engine's mix; the fields are its whole state.
#pragma once

#include "PlaybackEngine.h"

#include <cstdint>

class PebbleSynth : public PlaybackEngine
{
public:
    PebbleSynth();

    // Overwrites both channels of every frame with the voice added to the frame's left sample.
    void process(float* buffer, unsigned int numFrames) override;

    // Starts a note from the beginning of its swell.
    void noteOn(int note);
    // Starts the release from the current frame.
    void noteOff();

    // The oscillator at time t (seconds) for pitch parameter p.
    static float oscillator(float t, float p);
    // The pitch parameter of a note number.
    static float pitchParameter(int note);

    int32_t m_iNote;
    int32_t m_iFrame;
    int32_t m_iReleaseFrame;
    float m_fHoldLevel;
    float m_fReleaseLevel;
};
