// The loops of the mix scenes that the render benchmarks time and the mix reference test pins: a busy
// idea of eight loops and an idea of 128 loops, of different lengths so that their ends fall inside
// buffers.
#pragma once

#include "Idea.h"
#include "Loop.h"
#include "LoopPool.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace scenes
{
constexpr int kBusyLoops = 8;
constexpr int kManyLoops = 128;

// Two sines and a little noise, different on each channel; `index` picks the pitches and the noise.
inline std::vector<float> loopAudio(int index, int64_t frames, float amplitude)
{
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    uint32_t s = 12345u + 7919u * static_cast<uint32_t>(index);
    const double f1 = 55.0 * (1 + index % 12), f2 = 330.0 + 97.0 * (index % 17);
    for (int64_t i = 0; i < frames; ++i)
    {
        s = s * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(s >> 8) / 8388608.0 - 1.0) * 0.1;
        const double t = static_cast<double>(i) / 44100.0;
        const double a = std::sin(2.0 * M_PI * f1 * t), b = std::sin(2.0 * M_PI * f2 * t);
        audio[2 * i] = static_cast<float>(amplitude * (0.7 * a + 0.3 * b + noise));
        audio[2 * i + 1] = static_cast<float>(amplitude * (0.5 * a - 0.4 * b + noise));
    }
    return audio;
}

inline std::vector<std::shared_ptr<Loop>> addLoops(LoopPool& pool, Idea& idea, int count, int64_t unitFrames,
                                                   int lengths, float amplitude)
{
    std::vector<std::shared_ptr<Loop>> loops;
    for (int l = 0; l < count; ++l)
    {
        const int64_t frames = unitFrames * (1 + l % lengths);
        std::vector<float> audio = loopAudio(l, frames, amplitude);
        std::shared_ptr<Loop> loop = pool.createLoop();
        loop->setAudio(audio.data(), frames, 0);
        idea.addLoop(loop);
        loops.push_back(loop);
    }
    return loops;
}

// Eight loops of 0.5 s to 4 s.
inline std::vector<std::shared_ptr<Loop>> addBusyLoops(LoopPool& pool, Idea& idea)
{
    return addLoops(pool, idea, kBusyLoops, 22050, 8, 0.1f);
}

// 128 quiet loops of 0.25 s to 4 s.
inline std::vector<std::shared_ptr<Loop>> addManyLoops(LoopPool& pool, Idea& idea)
{
    return addLoops(pool, idea, kManyLoops, 11025, 16, 0.02f);
}

// The loops of the scene with `count` loops: kBusyLoops or kManyLoops.
inline std::vector<std::shared_ptr<Loop>> addSceneLoops(LoopPool& pool, Idea& idea, int count)
{
    return count == kBusyLoops ? addBusyLoops(pool, idea) : addManyLoops(pool, idea);
}
} // namespace scenes
