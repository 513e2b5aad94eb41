// Streaming sample-rate converter: pulls 44100 Hz audio from a PlaybackEngine as it needs it and
// adds it, converted to the output rate, into the caller's buffer.
#pragma once

#include "PlaybackEngine.h"
#include "TonkTypes.h"

#include <speex/speex_resampler.h>

class SpeexResampler
{
public:
    static constexpr unsigned int INPUT_BUFFER_SIZE = 0x4000;  // bytes
    static constexpr unsigned int OUTPUT_BUFFER_SIZE = 0x4000; // bytes
    static constexpr unsigned int INPUT_BUFFER_FRAMES = INPUT_BUFFER_SIZE / (TONK_FRAMESIZE * sizeof(SAMPLE));
    static constexpr unsigned int OUTPUT_BUFFER_FRAMES =
        OUTPUT_BUFFER_SIZE / (TONK_FRAMESIZE * sizeof(SAMPLE));

    SpeexResampler(int inRate, int outRate);
    ~SpeexResampler();
    SpeexResampler(const SpeexResampler&) = delete;
    SpeexResampler& operator=(const SpeexResampler&) = delete;

    // Returns speexdsp's error code; rates of 0 or below are refused and the old rates kept.
    int setRates(int inRate, int outRate);
    void reset();

    // Adds numFrames converted frames into out (any request size) and returns the frames produced;
    // fewer only when the converter stops making progress or was never created.
    unsigned int process(float* out, unsigned int numFrames, PlaybackEngine* source);

    bool isValid() const { return m_pState != nullptr; }

private:
    SpeexResamplerState* m_pState;
    float* m_pOutputBuffer;
    float* m_pInputBuffer;
    int m_numInputBufferFramesLeft;
    int m_iInputReadOffset;
    int m_iInRate;
    int m_iOutRate;
};
