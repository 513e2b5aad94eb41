// Renders a loop at another rate with linear resamplers: rates up to 1 read the loop directly, higher
// rates first stretch it into a scratch buffer (a step below 1) and then take every factor-th frame.
#pragma once

#include <vector>

class Loop;
class LinearResampler;

class SuperResampler
{
public:
    SuperResampler();
    virtual ~SuperResampler();
    SuperResampler(const SuperResampler&) = delete;
    SuperResampler& operator=(const SuperResampler&) = delete;

    // Adds up to numFrames frames of the loop, from its play position, into out. Returns the frames by
    // which the caller moves the loop's position: negative once the loop's end is reached on the
    // stretching path (bringing it back to 0). 0 for a null or empty loop.
    int render(Loop* loop, float* out, unsigned numFrames, int semitones, double rate);

    LinearResampler* m_pUpsampler;
    LinearResampler* m_pOutput;
    LinearResampler* m_pSizing;

private:
    std::vector<float> m_scratch;
    std::vector<float> m_silence;
};
