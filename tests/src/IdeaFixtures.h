// Loops and renders for the idea tests.
#pragma once

#include "Loop.h"
#include "LoopPool.h"
#include "PlaybackEngine.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fixtures
{
// A loop whose every sample is `value`.
inline std::shared_ptr<Loop> constantLoop(LoopPool& pool, float value, int64_t frames)
{
    std::vector<float> audio(static_cast<size_t>(frames) * 2, value);
    std::shared_ptr<Loop> loop = pool.createLoop();
    loop->setAudio(audio.data(), frames, 0);
    return loop;
}

// One call of process on a silent stereo buffer.
inline std::vector<float> render(PlaybackEngine& engine, unsigned int frames)
{
    std::vector<float> out(frames * 2, 0.0f);
    engine.process(out.data(), frames);
    return out;
}
} // namespace fixtures
