#include "PcmConverter.h"

#include <cmath>

void TriangularDither::reset()
{
    m_seed1 = 22222u;
    m_seed2 = 5555555u;
}

float TriangularDither::next()
{
    // Two independent linear congruential generators; the sum of two uniform values is triangular.
    m_seed1 = m_seed1 * 1664525u + 1013904223u;
    m_seed2 = m_seed2 * 22695477u + 1u;
    float u1 = static_cast<float>(m_seed1 >> 8) * (1.0f / 16777216.0f);
    float u2 = static_cast<float>(m_seed2 >> 8) * (1.0f / 16777216.0f);
    return u1 + u2 - 1.0f;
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
} // namespace

void convertFloatToInt16(const float* in, int16_t* out, int count, TriangularDither& dither)
{
    for (int i = 0; i < count; ++i)
        out[i] = toInt16(in[i], dither.next());
}

void convertFloatToInt16(const float* in, int16_t* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = toInt16(in[i], 0.0f);
}
