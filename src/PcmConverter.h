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
    float next();

private:
    uint32_t m_seed1;
    uint32_t m_seed2;
};

// count samples, scaled by 32767, dithered, rounded to the nearest integer and clipped to -32768..32767.
void convertFloatToInt16(const float* in, int16_t* out, int count, TriangularDither& dither);
// The same without dither: a float that came from a 16-bit sample converts back to that sample.
void convertFloatToInt16(const float* in, int16_t* out, int count);
