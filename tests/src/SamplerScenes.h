// The ten-note scene that the instrument benchmarks time and the sampler reference test pins: a chord
// on the default instrument's zones, released and struck again before its 2.5 s samples run out.
#pragma once

#include "Sampler.h"

namespace scenes
{
// The default instrument's zones have their roots at 36, 48, 60, 72 and 84 and reach 6 keys down and
// 5 up: five notes below or at a root, five above (the upsampling path).
constexpr int kTenNotes[10] = {34, 46, 58, 70, 82, 38, 50, 62, 75, 87};
// In 512-frame buffers, counted from 1: on this one the chord is released and struck again.
constexpr int kRestrikeBuffer = 180;

// The sampler as the instrument players are driven: notes and buffers of frames.
struct SamplerPlayer
{
    Sampler& sampler;
    void noteOn(int n) { sampler.noteOn(n); }
    void noteOff(int n) { sampler.noteOff(n); }
    void process(float* out, unsigned frames) { sampler.process(out, static_cast<int>(frames), 1.0f); }
};

template <class Player>
void strike(Player& player, const int (&notes)[10])
{
    for (int n : notes)
        player.noteOn(n);
}

// Releases the chord, plays one buffer of the release into `out` and strikes the chord again.
template <class Player>
void restrike(Player& player, const int (&notes)[10], float* out, unsigned frames)
{
    for (int n : notes)
        player.noteOff(n);
    player.process(out, frames);
    strike(player, notes);
}
} // namespace scenes
