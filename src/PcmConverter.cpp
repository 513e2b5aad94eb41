#include "PcmConverter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void TriangularDither::reset()
{
    m_seed1 = 22222u;
    m_seed2 = 5555555u;
}

namespace
{
int16_t toInt16(float x, float dither)
{
    // NaN would survive the clipping below; it renders as silence.
    if (std::isnan(x))
        x = 0.0f;
    float scaled = x * 32767.0f + dither;
    float rounded = std::floor(scaled + 0.5f);
    if (rounded > 32767.0f)
        rounded = 32767.0f;
    else if (rounded < -32768.0f)
        rounded = -32768.0f;
    return static_cast<int16_t>(rounded);
}

// toInt16 four samples at a time; dither null means none.
void convertRun(const float* in, int16_t* out, int count, const float* dither)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f);
    const __m128 lowest = _mm_set1_ps(-32768.0f), highest = _mm_set1_ps(32767.0f);
    for (; i + 8 <= count; i += 8)
    {
        __m128i words[2];
        for (int h = 0; h < 2; ++h)
        {
            __m128 x = _mm_loadu_ps(in + i + 4 * h);
            x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
            const __m128 d = dither ? _mm_loadu_ps(dither + i + 4 * h) : _mm_setzero_ps();
            __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, scale), d), half);
            // Clipping before the floor gives the same integers, the bounds being whole numbers.
            t = _mm_min_ps(_mm_max_ps(t, lowest), highest);
            __m128i n = _mm_cvttps_epi32(t);
            // Truncation rounds negative fractions up: one less where that happened.
            const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(n), t);
            words[h] = _mm_add_epi32(n, _mm_castps_si128(above));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(words[0], words[1]));
    }
#endif
    for (; i < count; ++i)
        out[i] = toInt16(in[i], dither ? dither[i] : 0.0f);
}
} // namespace

void convertFloatToInt16(const float* in, int16_t* out, int count, TriangularDither& dither)
{
    float values[256];
    for (int i = 0; i < count;)
    {
        const int n = std::min(count - i, 256);
        for (int j = 0; j < n; ++j)
            values[j] = dither.next();
        convertRun(in + i, out + i, n, values);
        i += n;
    }
}

void convertFloatToInt16(const float* in, int16_t* out, int count)
{
    convertRun(in, out, count, nullptr);
}
