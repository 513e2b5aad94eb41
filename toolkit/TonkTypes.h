// Shared audio types and limits.
#pragma once

typedef float SAMPLE;

// Floats per stereo frame.
#define TONK_FRAMESIZE 2
#define TONK_SAMPLE_RATE 44100

#define TONK_MIN_BPM 30.0f
#define TONK_MAX_BPM 200.0f
