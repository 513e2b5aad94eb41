// Vector loops for adding audio into a mix. Each lane does what the plain loop does to its sample, in the
// same order and rounding (no fused multiply-add), so the results equal the plain loop's bit for bit.
#pragma once

#include <cstdint>

// out[i] += gain * in[i].
void mixScaled(float* __restrict out, const float* __restrict in, int64_t count, float gain);
// out[i] += in[i].
void mixAdd(float* __restrict out, const float* __restrict in, int64_t count);
// out[i] *= gain.
void scaleInPlace(float* out, int64_t count, float gain);
