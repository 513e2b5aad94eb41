/*
 * Mixes a stretch of a loop into an output buffer at a changed speed, carrying the resamplers'
 * state from block to block. Before the output stage runs, a throwaway copy of it makes a trial
 * run to find how much input to prepare or how many frames can be completed. Lengths and positions
 * inside are in samples, two per frame, while the returned movement is in frames.
 */
#include "SuperResampler.h"

#include "LinearResampler.h"
#include "Loop.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

SuperResampler::SuperResampler()
    : m_pUpsampler(new LinearResampler()), m_pOutput(new LinearResampler()), m_pSizing(new LinearResampler())
{
}

SuperResampler::~SuperResampler()
{
    delete m_pUpsampler;
    delete m_pOutput;
    delete m_pSizing;
}

int SuperResampler::render(Loop* loop, float* out, unsigned numFrames, int semitones, double rate)
{
    if (loop == nullptr)
        return 0;
    // Taken before the buffer and the length are read, so that the two belong together. Being
    // recursive, it admits a thread that already holds it.
    std::lock_guard<std::recursive_mutex> guard(loop->m_mutex);
    const float* buffer = loop->m_pLoopBuffer;
    const int64_t L = loop->m_iLoopLengthFrames * 2;
    if (buffer == nullptr || L <= 0 || numFrames == 0)
        return 0;

    // Clearing the lowest bit puts an odd offset back on a left sample: 7 becomes 6. Without it
    // the channels would swap.
    int64_t start = loop->m_iPlayPosOffset & ~static_cast<int64_t>(1);
    if (start < 0 || start >= L)
        start = 0;
    const int64_t remaining = L - start;
    const float* source = buffer + start;
    // The stages take int counts; a block never needs more than this much of the loop.
    const int available = static_cast<int>(std::min<int64_t>(remaining, 1 << 30));

    const double step = LinearResampler::stepFor(semitones, rate);
    // The negated comparison refuses NaN as well as zero and negative steps.
    if (!(step > 0.0) || !std::isfinite(step))
        return 0;

    float dummyLeft = 0.0f;
    float dummyRight = 0.0f;
    int64_t newPosition = start;
    const float* stageInput = source;
    int stageAvailable = available;
    double stageRate = step;
    int64_t n = 0;

    if (step > 1.0)
    {
        // Rounding up keeps firstStep at 1 or below: a step of 1.5 gives factor 2 and firstStep
        // 0.75. Multiplied together, the two stages give the wanted step again.
        const int factor = std::max(2, static_cast<int>(std::ceil(step)));
        const double firstStep = step / factor;
        n = std::min<int64_t>(2 * static_cast<int64_t>(numFrames), remaining);

        // Size the stretched block by running a copy of the output stage over silence: exactly the
        // samples the output stage will take, so nothing stretched is dropped between blocks.
        m_silence.assign(2 * (static_cast<size_t>(factor) + 2), 0.0f);
        *m_pSizing = *m_pOutput;
        int64_t total = 0;
        for (int64_t i = 0; i < n; i += 2)
            total += m_pSizing->resampleFrame(&dummyLeft, &dummyRight, 0, static_cast<double>(factor),
                                              m_silence.data(), static_cast<int>(m_silence.size()));

        m_scratch.assign(static_cast<size_t>(total), 0.0f);
        int64_t consumed = 0;
        for (int64_t q = 0; q + 1 < total; q += 2)
        {
            if (available - consumed < 1)
            {
                std::fill(m_scratch.begin() + q, m_scratch.end(), 0.0f);
                std::cout << "FIXME: hit end, zeroing" << std::endl;
                break;
            }
            consumed +=
                m_pUpsampler->resampleFrame(&m_scratch[q], &m_scratch[q + 1], 0, firstStep, source + consumed,
                                            static_cast<int>(available - consumed));
        }
        newPosition = start + consumed;
        if (newPosition >= L)
            newPosition = 0;
        stageInput = m_scratch.data();
        stageAvailable = static_cast<int>(total);
        stageRate = factor;
    }
    else
    {
        // Only as many frames as the rest of the loop can give: a block that stops short would leave
        // a gap in the middle of the rendered audio.
        *m_pSizing = *m_pOutput;
        // The trial run advances only the copy. It stops at the first frame that lacks input, so n
        // covers just the frames before that point.
        int64_t used = 0;
        for (unsigned i = 0; i < numFrames; ++i)
        {
            const int r = m_pSizing->resampleFrame(&dummyLeft, &dummyRight, 0, step, source + used,
                                                   static_cast<int>(available - used));
            if (m_pSizing->starved())
                break;
            used += r;
            n += 2;
        }
    }

    int64_t consumedOut = 0;
    bool starved = false;
    for (int64_t i = 0; i < n; i += 2)
    {
        float left = 0.0f;
        float right = 0.0f;
        consumedOut += m_pOutput->resampleFrame(&left, &right, 0, stageRate, stageInput + consumedOut,
                                                static_cast<int>(stageAvailable - consumedOut));
        starved = starved || m_pOutput->starved();
        out[i] += left;
        out[i + 1] += right;
    }
    if (starved)
        std::cout << "should only happen at very end" << std::endl;

    // This path stops at L without wrapping, and a call that finds the position there starts from
    // 0. With L = 2000 and start = 1800 it returns at most 100, where the stretching path returns
    // -900 on reaching the end.
    if (step <= 1.0)
        newPosition = std::min(start + consumedOut, L);
    return static_cast<int>((newPosition - start) / 2);
}
