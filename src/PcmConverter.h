// Float to 16-bit PCM with clipping and triangular dither, for the offline renders.
#pragma once

#include <cstdint>

// Two-generator triangular dither of about one least significant bit. A fresh state always produces the
// same sequence, so a render that starts each block with a fresh state is reproducible.
class TriangularDither
{
public:
    TriangularDither() { reset(); }
    void reset();
    // Triangular in (-1, 1), in units of one 16-bit step.
    inline float next();

private:
    uint32_t m_seed1;
    uint32_t m_seed2;
};

inline float TriangularDither::next()
{
    // Two independent linear congruential generators; the sum of two uniform values is triangular.
    m_seed1 = m_seed1 * 1664525u + 1013904223u;
    m_seed2 = m_seed2 * 22695477u + 1u;
    float u1 = static_cast<float>(m_seed1 >> 8) * (1.0f / 16777216.0f);
    float u2 = static_cast<float>(m_seed2 >> 8) * (1.0f / 16777216.0f);
    return u1 + u2 - 1.0f;
}

// count samples, scaled by 32767, dithered, rounded to the nearest integer and clipped to -32768..32767.
void convertFloatToInt16(const float* in, int16_t* out, int count, TriangularDither& dither);
// The same without dither: a float that came from a 16-bit sample converts back to that sample.
void convertFloatToInt16(const float* in, int16_t* out, int count);
