/*
 * Each kernel handles whole groups of samples with SSE where available and leaves the remainder,
 * or everything without SSE, to a plain loop.
 */
#include "MixKernels.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// out[i] += gain * in[i].
void mixScaled(float* __restrict out, const float* __restrict in, int64_t count, float gain)
{
    int64_t i = 0;
#if defined(__SSE__)
    const __m128 g = _mm_set1_ps(gain);
    // For 20 samples two rounds cover 16 and the tail loop does the last 4.
    for (; i + 8 <= count; i += 8)
    {
        // Unaligned loads and stores, because callers may pass a pointer into the middle of a
        // buffer, as GhettoComp::process does with scaleInPlace.
        __m128 a = _mm_add_ps(_mm_loadu_ps(out + i), _mm_mul_ps(g, _mm_loadu_ps(in + i)));
        __m128 b = _mm_add_ps(_mm_loadu_ps(out + i + 4), _mm_mul_ps(g, _mm_loadu_ps(in + i + 4)));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
#endif
    for (; i < count; ++i)
        out[i] += gain * in[i];
}

// out[i] += in[i].
void mixAdd(float* __restrict out, const float* __restrict in, int64_t count)
{
    int64_t i = 0;
#if defined(__SSE__)
    for (; i + 8 <= count; i += 8)
    {
        __m128 a = _mm_add_ps(_mm_loadu_ps(out + i), _mm_loadu_ps(in + i));
        __m128 b = _mm_add_ps(_mm_loadu_ps(out + i + 4), _mm_loadu_ps(in + i + 4));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
#endif
    for (; i < count; ++i)
        out[i] += in[i];
}

// out[i] *= gain.
void scaleInPlace(float* out, int64_t count, float gain)
{
    int64_t i = 0;
#if defined(__SSE__)
    const __m128 g = _mm_set1_ps(gain);
    // Groups of four here; a count of 0 skips both loops.
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(out + i), g));
#endif
    for (; i < count; ++i)
        out[i] *= gain;
}
