/*
 * Shapes the finished mix in place according to one preset number. The preset is read once per
 * call, the buffer is cut into pieces that fit the band arrays, and each piece is either split
 * into three bands, compressed per band and summed again, compressed as a whole, or just scaled.
 * The filters and GhettoComp factors carry over from one piece to the next, so audio must arrive
 * in playing order. JSON messages change only the atomic preset; the compressors and band arrays
 * have no lock and belong to the thread that calls process.
 */
#include "MasterBus.h"

#include "MixKernels.h"
#include "Platform.h"
#include "StringUtils.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

GhettoComp::GhettoComp(float timeMs) : m_fCompFactor(1.0f), m_fTimeMs(timeMs) {}

namespace
{
// The sum over the frames of sqrt(L^2 + R^2), added in frame order as a plain loop adds it; the roots
// are taken four frames at a time.
float sumOfMagnitudes(const float* buffer, unsigned int numFrames)
{
    float sum = 0.0f;
    unsigned int k = 0;
#if defined(__SSE__)
    alignas(16) float m[4];
    for (; k + 4 <= numFrames; k += 4)
    {
        const __m128 a = _mm_loadu_ps(buffer + 2 * k);
        const __m128 b = _mm_loadu_ps(buffer + 2 * k + 4);
        const __m128 a2 = _mm_mul_ps(a, a);
        const __m128 b2 = _mm_mul_ps(b, b);
        // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; the shuffles gather the four squared lefts
        // and the four squared rights, still in frame order.
        const __m128 l2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r2 = _mm_shuffle_ps(a2, b2, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_store_ps(m, _mm_sqrt_ps(_mm_add_ps(l2, r2)));
        // Float addition rounds at each step, so the lanes are added singly; adding whole vectors
        // would give a slightly different sum than the plain loop.
        sum += m[0];
        sum += m[1];
        sum += m[2];
        sum += m[3];
    }
#endif
    for (; k < numFrames; ++k)
        sum += std::sqrt(buffer[2 * k] * buffer[2 * k] + buffer[2 * k + 1] * buffer[2 * k + 1]);
    return sum;
}

// buffer[i] *= 1 / sqrt(factor[i]).
void divideBySqrt(float* buffer, const float* factor, unsigned int count)
{
    unsigned int i = 0;
#if defined(__SSE__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4)
    {
        // Full divide and square root, not the fast reciprocal estimate, so these samples get the
        // same gain as those in the tail loop.
        const __m128 g = _mm_div_ps(one, _mm_sqrt_ps(_mm_loadu_ps(factor + i)));
        _mm_storeu_ps(buffer + i, _mm_mul_ps(_mm_loadu_ps(buffer + i), g));
    }
#endif
    for (; i < count; ++i)
        buffer[i] *= 1.0f / std::sqrt(factor[i]);
}
// The band presets' mix of interleaved bands: out = gLow * low + gMid * mid + h + c * h * h with
// h = gHigh * high, c 0.8 on the left and 1.2 on the right; four samples at a time.
void mixBands(float* out, const float* low, const float* mid, const float* high, unsigned int count,
              float gLow, float gMid, float gHigh)
{
    unsigned int i = 0;
#if defined(__SSE__)
    const __m128 vLow = _mm_set1_ps(gLow), vMid = _mm_set1_ps(gMid), vHigh = _mm_set1_ps(gHigh);
    // i advances by 4 from 0, so lanes 0 and 2 are left samples and lanes 1 and 3 right ones.
    const __m128 shape = _mm_setr_ps(0.8f, 1.2f, 0.8f, 1.2f);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 h = _mm_mul_ps(vHigh, _mm_loadu_ps(high + i));
        const __m128 bands =
            _mm_add_ps(_mm_mul_ps(vLow, _mm_loadu_ps(low + i)), _mm_mul_ps(vMid, _mm_loadu_ps(mid + i)));
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(bands, h), _mm_mul_ps(_mm_mul_ps(shape, h), h)));
    }
#endif
    for (; i < count; ++i)
    {
        const float c = i % 2 == 0 ? 0.8f : 1.2f;
        const float h = gHigh * high[i];
        out[i] = gLow * low[i] + gMid * mid[i] + h + c * h * h;
    }
}
} // namespace

void GhettoComp::process(float* buffer, unsigned int numFrames)
{
    // Without this the mean below would be 0 / 0.
    if (numFrames == 0)
        return;
    const unsigned int n = numFrames * 2;
    // Mean magnitude per frame. A level of 0.1 gives a target of 3 and so a gain of 1 / sqrt(3),
    // about 0.58; levels up to 1/30 give target 1, which is unity gain.
    float level = sumOfMagnitudes(buffer, numFrames) / static_cast<float>(numFrames);
    // Equal to the target, or a level that is not finite (a NaN would stay in the factor for good):
    // apply the current gain and leave the factor alone.
    float target = std::isfinite(level) ? std::max(1.0f, level * 30.0f) : m_fCompFactor;
    if (m_fCompFactor >= target - 0.005f && m_fCompFactor <= target + 0.005f)
    {
        scaleInPlace(buffer, n, 1.0f / std::sqrt(m_fCompFactor));
        return;
    }
    // The whole ramp is planned from the factor at entry. With 11.6 ms, steps is 511.56, so a
    // buffer of 512 samples or more ramps over 512 of them; with 100 ms, steps is 4410, and 512
    // samples cover only about 12% of delta before the next call sets a new target.
    float delta = target - m_fCompFactor;
    float steps = m_fTimeMs / 1000.0f * 44100.0f;
    float rate = 1.0f / steps;
    const float increment = rate * delta;
    // The factor moves one step per sample for the first `steps` samples (i < steps), then holds.
    unsigned int rampEnd = 0;
    if (steps >= static_cast<float>(n))
        rampEnd = n;
    else if (steps > 0.0f)
        rampEnd = static_cast<unsigned int>(std::ceil(steps));
    // The factors one after the other, as they accumulate; their gains a few at a time.
    float factors[64];
    // The factor depends on its predecessor and is built serially; only the roots and divisions
    // run in parallel. The array of 64 bounds the stack use, and the last round takes what is
    // left.
    for (unsigned int i = 0; i < rampEnd;)
    {
        const unsigned int count = std::min(rampEnd - i, 64u);
        for (unsigned int j = 0; j < count; ++j)
        {
            m_fCompFactor += increment;
            factors[j] = m_fCompFactor;
        }
        divideBySqrt(buffer + i, factors, count);
        i += count;
    }
    // When the ramp filled the buffer the count is 0 and nothing is touched.
    scaleInPlace(buffer + rampEnd, n - rampEnd, 1.0f / std::sqrt(m_fCompFactor));
}

MasterBus::MasterBus()
    : m_midFilter(3, TONK_SAMPLE_RATE, 3000.0, 5000.0, 1.0), m_lowFilter(TONK_SAMPLE_RATE, 160.0, 0.8),
      m_highFilter(TONK_SAMPLE_RATE, 6000.0, 0.8), m_iPreset(1)
{
    // Pointers to the members themselves, so the loop can assign each one. The arrays hold 32768
    // samples, enough for the longest block: 16383 frames are 32766 samples.
    float** band[] = {&m_pLow, &m_pMid, &m_pHigh};
    for (float** p : band)
    {
        *p = tonkAlignedAllocArray<float>(BAND_SAMPLES);
        std::memset(*p, 0, BAND_SAMPLES * sizeof(float));
    }
    // Fixed ramp times; the low band's factor moves most slowly, over 4410 samples against about
    // 512 for the others.
    m_pComp = new GhettoComp(11.6f);
    m_pLowComp = new GhettoComp(100.0f);
    m_pMidComp = new GhettoComp(11.6f);
    m_pHighComp = new GhettoComp(11.6f);
}

MasterBus::~MasterBus()
{
    // The band arrays came from the aligned allocator and must go back to it; the compressors came
    // from new.
    for (float* p : {m_pLow, m_pMid, m_pHigh})
        tonkAlignedFree(p);
    delete m_pComp;
    delete m_pLowComp;
    delete m_pMidComp;
    delete m_pHighComp;
}

// An index outside 1..3 gives the whole-mix compressor. The reference is valid as long as the bus
// lives.
const GhettoComp& MasterBus::compressor(int i) const
{
    switch (i)
    {
    case 1:
        return *m_pLowComp;
    case 2:
        return *m_pMidComp;
    case 3:
        return *m_pHighComp;
    default:
        return *m_pComp;
    }
}

void MasterBus::process(float* buffer, unsigned int numFrames)
{
    // One read for the whole call, so a change made meanwhile cannot switch presets between two
    // pieces.
    const int preset = m_iPreset.load(std::memory_order_relaxed);
    // Callers stay below the buffers' size; anything longer goes through in pieces.
    while (numFrames > MAX_BLOCK_FRAMES)
    {
        // 20000 frames go through as 16383 and then 3617; exactly 16383 skip this loop.
        processBlock(buffer, MAX_BLOCK_FRAMES, preset);
        buffer += 2 * MAX_BLOCK_FRAMES;
        numFrames -= MAX_BLOCK_FRAMES;
    }
    processBlock(buffer, numFrames, preset);
}

// A preset outside 0..3 matches no branch and leaves the buffer as it is.
void MasterBus::processBlock(float* buffer, unsigned int numFrames, int preset)
{
    if (preset == 1 || preset == 2)
    {
        IirFilter::processBands(m_lowFilter, m_midFilter, m_highFilter, buffer, m_pLow, m_pMid, m_pHigh,
                                numFrames);
        // Each band has its own factor, so a loud bass does not pull down the mids or highs.
        m_pLowComp->process(m_pLow, numFrames);
        m_pMidComp->process(m_pMid, numFrames);
        m_pHighComp->process(m_pHigh, numFrames);

        const float gLow = preset == 1 ? 3.0f : 3.6f;
        const float gMid = preset == 1 ? 2.4f : 0.9f;
        // Preset 2 mutes the high band here, yet its filter and compressor still run, so their
        // state is current when preset 1 is chosen again.
        const float gHigh = preset == 1 ? 3.0f : 0.0f;
        mixBands(buffer, m_pLow, m_pMid, m_pHigh, numFrames * 2, gLow, gMid, gHigh);
        // The compressed mid is added once more, plus a tenth of a copy quantised to steps of 1/5
        // on the left and 1/6 on the right. If midL is 0.4, roundHalfUp gets 2, and 0.4 + 2 / 5 *
        // 0.1 = 0.44 is added. This must follow mixBands, which overwrites the buffer.
        if (preset == 2)
            for (unsigned int i = 0; i < numFrames; ++i)
            {
                float midL = m_pMid[2 * i], midR = m_pMid[2 * i + 1];
                buffer[2 * i] += midL + static_cast<float>(roundHalfUp(midL * 5.0f) / 5.0 * 0.1);
                buffer[2 * i + 1] += midR + static_cast<float>(roundHalfUp(midR * 6.0f) / 6.0 * 0.1);
            }
    }
    else if (preset == 3)
    {
        // The level is measured before the gain of 3, so that gain does not feed back into the
        // factor.
        m_pComp->process(buffer, numFrames);
        scaleInPlace(buffer, numFrames * 2, 3.0f);
    }
    else if (preset == 0)
    {
        scaleInPlace(buffer, numFrames * 2, 1.5f);
    }
}

// Replaces only the "master_bus" entry of root, in the shape handleMessage accepts.
void MasterBus::toJson(Json::Value& root)
{
    Json::Value m(Json::objectValue);
    m["preset"] = preset();
    root["master_bus"] = m;
}

void MasterBus::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("master_bus"))
        return;
    const Json::Value& m = message["master_bus"];
    if (!m.isObject() || !m.isMember("preset"))
        return;
    // asInt is reached only for values that fit an int. No range is applied: any integer is stored
    // and processBlock decides what it means.
    if (m["preset"].isInt())
        setPreset(m["preset"].asInt());
    else
        std::cout << "MasterBus: \"preset\" is not an integer, ignored" << std::endl;
}
