/*
 * Converts a source's audio to another sample rate with speexdsp and adds the result to the
 * caller's buffer. process() pulls a block from the source, lets the converter take what it can
 * and mixes in what comes out. The converter decides how much input each step uses, so unread
 * frames and their offset stay in the object and open the next call. setRates() changes the ratio
 * mid-stream, while reset() drops the stored input and the filter history. These calls share their
 * state without a lock, so they must not overlap.
 */
#include "SpeexResampler.h"

#include "Platform.h"

#include <cstdint>
#include <cstring>
#include <iostream>

namespace
{
constexpr int SPEEX_QUALITY = 3;
constexpr unsigned int CHANNELS = TONK_FRAMESIZE;
// Far above what any device rate needs (8000 Hz at 4096 frames takes 12).
constexpr uint64_t MAX_REFILLS_PER_CALL = 64;
} // namespace

SpeexResampler::SpeexResampler(int inRate, int outRate)
    : m_pState(nullptr), m_pOutputBuffer(tonkAlignedAllocArray<float>(OUTPUT_BUFFER_SIZE / sizeof(float))),
      m_pInputBuffer(tonkAlignedAllocArray<float>(INPUT_BUFFER_SIZE / sizeof(float))),
      m_numInputBufferFramesLeft(0), m_iInputReadOffset(0), m_iInRate(inRate), m_iOutRate(outRate)
{
    std::memset(m_pOutputBuffer, 0, OUTPUT_BUFFER_SIZE);
    std::memset(m_pInputBuffer, 0, INPUT_BUFFER_SIZE);
    int err = RESAMPLER_ERR_INVALID_ARG;
    // The casts would turn a negative rate into a huge unsigned one, so such a pair creates no
    // converter. The object then stays silent: process() returns 0 and setRates() reports a bad
    // state.
    if (inRate > 0 && outRate > 0)
        m_pState = speex_resampler_init(CHANNELS, static_cast<spx_uint32_t>(inRate),
                                        static_cast<spx_uint32_t>(outRate), SPEEX_QUALITY, &err);
    if (m_pState == nullptr)
        std::cout << "Out of memory in" << __FILE__ << std::endl;
    reset();
}

SpeexResampler::~SpeexResampler()
{
    if (m_pState != nullptr)
        speex_resampler_destroy(m_pState);
    tonkAlignedFree(m_pOutputBuffer);
    tonkAlignedFree(m_pInputBuffer);
}

int SpeexResampler::setRates(int inRate, int outRate)
{
    if (inRate <= 0 || outRate <= 0)
    {
        std::cout << "SpeexResampler: ignoring rates " << inRate << " -> " << outRate << std::endl;
        return RESAMPLER_ERR_INVALID_ARG;
    }
    if (m_pState == nullptr)
        return RESAMPLER_ERR_BAD_STATE;
    // Unread input stays in the buffer, so the stream goes on at the new ratio without a restart.
    // The stored rates change only on success, because reset() builds its new converter from them.
    const int err = speex_resampler_set_rate(m_pState, static_cast<spx_uint32_t>(inRate),
                                             static_cast<spx_uint32_t>(outRate));
    if (err == RESAMPLER_ERR_SUCCESS)
    {
        m_iInRate = inRate;
        m_iOutRate = outRate;
    }
    return err;
}

void SpeexResampler::reset()
{
    m_numInputBufferFramesLeft = 0;
    m_iInputReadOffset = 0;
    if (m_pState != nullptr)
    {
        // speexdsp's reset_mem leaves part of the second channel's history in place, so a fresh state
        // is the only clean start; keep the old one, reset as far as it goes, if that fails.
        int err = RESAMPLER_ERR_SUCCESS;
        SpeexResamplerState* fresh =
            speex_resampler_init(CHANNELS, static_cast<spx_uint32_t>(m_iInRate),
                                 static_cast<spx_uint32_t>(m_iOutRate), SPEEX_QUALITY, &err);
        if (fresh != nullptr)
        {
            speex_resampler_destroy(m_pState);
            m_pState = fresh;
        }
        else
            speex_resampler_reset_mem(m_pState);
    }
    std::memset(m_pOutputBuffer, 0, OUTPUT_BUFFER_SIZE);
    std::memset(m_pInputBuffer, 0, INPUT_BUFFER_SIZE);
}

unsigned int SpeexResampler::process(float* out, unsigned int numFrames, PlaybackEngine* source)
{
    if (m_pState == nullptr || source == nullptr || out == nullptr)
        return 0;

    // The source is asked for blocks the size of the request, as far as the input buffer holds.
    const unsigned int refillFrames = numFrames < INPUT_BUFFER_FRAMES ? numFrames : INPUT_BUFFER_FRAMES;
    // A bound on the refills one call can need (plus slack for the filter's history), so that no
    // rate pair can keep the audio callback converting for ever.
    const uint64_t neededInput = static_cast<uint64_t>(numFrames) * static_cast<uint64_t>(m_iInRate) /
                                 static_cast<uint64_t>(m_iOutRate);
    // With 512 frames from 44100 to 48000 Hz, neededInput is 470, the division gives 0 and the
    // limit is 4. The divisor falls back to 1 because a request of 0 frames makes refillFrames 0.
    uint64_t maxRefills = neededInput / (refillFrames > 0 ? refillFrames : 1) + 4;
    if (maxRefills > MAX_REFILLS_PER_CALL)
        maxRefills = MAX_REFILLS_PER_CALL;
    uint64_t refills = 0;

    unsigned int produced = 0;
    while (produced < numFrames)
    {
        // New input is pulled only when the last block is used up; otherwise frames left over from
        // the previous call would be overwritten and lost.
        if (m_numInputBufferFramesLeft == 0)
        {
            if (refills++ > maxRefills)
                break;
            // A source that mixes into its buffer, or fills less than asked, then yields silence
            // there rather than stale samples.
            std::memset(m_pInputBuffer, 0, static_cast<size_t>(refillFrames) * CHANNELS * sizeof(float));
            source->process(m_pInputBuffer, refillFrames);
            m_numInputBufferFramesLeft = static_cast<int>(refillFrames);
            m_iInputReadOffset = 0;
        }

        spx_uint32_t inLen = static_cast<spx_uint32_t>(m_numInputBufferFramesLeft);
        const unsigned int wanted = numFrames - produced;
        spx_uint32_t outLen = wanted < OUTPUT_BUFFER_FRAMES ? wanted : OUTPUT_BUFFER_FRAMES;
        const int err = speex_resampler_process_interleaved_float(
            m_pState, m_pInputBuffer + static_cast<size_t>(m_iInputReadOffset) * CHANNELS, &inLen,
            m_pOutputBuffer, &outLen);
        // Input taken without output is normal while the filter fills, so only an error or a step
        // that moves neither count ends the loop.
        if (err != RESAMPLER_ERR_SUCCESS || (inLen == 0 && outLen == 0))
            break;
        if (inLen > static_cast<spx_uint32_t>(m_numInputBufferFramesLeft))
            inLen = static_cast<spx_uint32_t>(m_numInputBufferFramesLeft);

        m_numInputBufferFramesLeft -= static_cast<int>(inLen);
        m_iInputReadOffset += static_cast<int>(inLen);

        float* dst = out + static_cast<size_t>(produced) * CHANNELS;
        const size_t samples = static_cast<size_t>(outLen) * CHANNELS;
        for (size_t i = 0; i < samples; ++i)
            dst[i] += m_pOutputBuffer[i];
        produced += outLen;
    }
    return produced;
}
