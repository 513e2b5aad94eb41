// Pins the sound of the loop mix and the master bus: two idea scenes (eight loops, 128 loops) with
// mute ramps, a play-once loop, loops removed with a fade and every bus preset, rendered in 512-frame
// buffers as a render does, against reference renders kept in tests/data. The idea's mix must match
// its reference bit for bit, and so must the bus output while no compressor runs (presets 0 and 4);
// with the compressors the output must stay within -100 dB of it.
// MOODLOOM_WRITE_MIX_REFERENCE=1 rewrites the references (only when the sound is meant to change).
#include "Envelope.h"
#include "Idea.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MasterBus.h"
#include "MixScenes.h"
#include "ReferenceRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr unsigned kBlock = 512;

struct Render
{
    std::vector<float> mix; // the idea's output
    std::vector<float> bus; // the same after the master bus
};

struct Scene
{
    std::string file;
    int blocks;
    // The bus preset of each block.
    std::function<int(int)> preset;
    std::function<std::vector<std::shared_ptr<Loop>>(LoopPool&, Idea&)> build;
    // Mutes, removals and play modes, called before each block is rendered.
    std::function<void(int, Idea&, std::vector<std::shared_ptr<Loop>>&)> events;
};

Render renderScene(const Scene& scene)
{
    LoopPool pool;
    Idea idea(&pool);
    std::vector<std::shared_ptr<Loop>> loops = scene.build(pool, idea);
    MasterBus bus;
    Render r;
    r.mix.resize(size_t(scene.blocks) * kBlock * 2);
    r.bus.resize(r.mix.size());
    std::vector<float> block(kBlock * 2);
    for (int b = 0; b < scene.blocks; ++b)
    {
        scene.events(b, idea, loops);
        bus.setPreset(scene.preset(b));
        // As the idea collection does: the loops follow the transport's position, in samples.
        idea.setPosition(int64_t(b) * kBlock * 2);
        std::fill(block.begin(), block.end(), 0.0f);
        idea.process(block.data(), kBlock);
        std::copy(block.begin(), block.end(), r.mix.begin() + size_t(b) * kBlock * 2);
        bus.process(block.data(), kBlock);
        std::copy(block.begin(), block.end(), r.bus.begin() + size_t(b) * kBlock * 2);
    }
    return r;
}

// Thirty-two blocks of each preset: three with compressors, then 0 and 4 without.
int busyPreset(int b)
{
    const int presets[] = {1, 2, 3, 0, 4};
    return presets[std::min(b / 32, 4)];
}

const Scene kBusy{"mix_reference_busy.f32", 160, busyPreset,
                  [](LoopPool& pool, Idea& idea)
                  {
                      std::vector<std::shared_ptr<Loop>> loops = scenes::addBusyLoops(pool, idea);
                      loops[0]->setPlayMode(Loop::PlayOnce);
                      return loops;
                  },
                  [](int b, Idea& idea, std::vector<std::shared_ptr<Loop>>& loops)
                  {
                      switch (b)
                      {
                      case 10:
                          loops[2]->setMute(true, false);
                          break;
                      case 25:
                          loops[5]->setMute(true, true);
                          break;
                      case 45:
                          loops[2]->setMute(false, false);
                          break;
                      case 60:
                          loops[5]->setMute(false, false);
                          break;
                      case 70:
                          idea.removeLoop(loops[6], true);
                          break;
                      case 100:
                          // A mute ramp and a removal fade in the buffers without compressors.
                          loops[3]->setMute(true, false);
                          idea.removeLoop(loops[1], true);
                          break;
                      case 130:
                          loops[3]->setMute(false, false);
                          idea.removeLoop(loops[7], true);
                          break;
                      default:
                          break;
                      }
                  }};

const Scene kMany{"mix_reference_128.f32", 100, [](int b) { return b < 50 ? 1 : 4; }, scenes::addManyLoops,
                  [](int b, Idea& idea, std::vector<std::shared_ptr<Loop>>& loops)
                  {
                      if (b == 20 || b == 60)
                          for (int l = 0; l < 16; ++l)
                              loops[l]->setMute(b == 20, false);
                      if (b == 40 || b == 70)
                          for (int l = (b == 40 ? 16 : 24); l < (b == 40 ? 24 : 32); ++l)
                              idea.removeLoop(loops[l], true);
                  }};

std::string pathOf(const Scene& s)
{
    return std::string(MOODLOOM_TEST_DATA_DIR) + "/" + s.file;
}

bool readReference(const Scene& s, Render& r)
{
    const size_t n = size_t(s.blocks) * kBlock * 2;
    const std::vector<float> all = references::readReference(pathOf(s));
    if (all.size() != 2 * n)
        return false;
    r.mix.assign(all.begin(), all.begin() + n);
    r.bus.assign(all.begin() + n, all.end());
    return true;
}

void checkScene(const Scene& scene)
{
    const Render x = renderScene(scene);
    if (std::getenv("MOODLOOM_WRITE_MIX_REFERENCE"))
    {
        EXPECT_TRUE(references::writeReference(pathOf(scene), x.mix, x.bus)) << pathOf(scene);
    }
    Render ref;
    ASSERT_TRUE(readReference(scene, ref)) << pathOf(scene);

    size_t firstMismatch = x.mix.size();
    for (size_t i = 0; i < x.mix.size() && firstMismatch == x.mix.size(); ++i)
        if (std::memcmp(&x.mix[i], &ref.mix[i], sizeof(float)) != 0)
            firstMismatch = i;
    EXPECT_EQ(firstMismatch, x.mix.size()) << "the idea's mix differs from frame " << firstMismatch / 2;

    // Each run of blocks with one preset on its own.
    for (int b = 0; b < scene.blocks;)
    {
        const int preset = scene.preset(b);
        int e = b;
        while (e < scene.blocks && scene.preset(e) == preset)
            ++e;
        const size_t from = size_t(b) * kBlock * 2, to = size_t(e) * kBlock * 2;
        EXPECT_GT(references::energy(&ref.bus[from], to - from), 1e-3)
            << "blocks " << b << " to " << e << " are silent";
        if (preset == 0 || preset == 4)
            EXPECT_TRUE(std::memcmp(&x.bus[from], &ref.bus[from], (to - from) * sizeof(float)) == 0)
                << "preset " << preset << ", blocks " << b << " to " << e;
        else
            EXPECT_LT(references::errorDb(&x.bus[from], &ref.bus[from], to - from), -100.0)
                << "preset " << preset << ", blocks " << b << " to " << e;
        b = e;
    }
}
} // namespace

TEST(MixReference, BusyIdeaStaysWithTheReference)
{
    checkScene(kBusy);
}

TEST(MixReference, IdeaOf128LoopsStaysWithTheReference)
{
    checkScene(kMany);
}

// The scenes hold what they are meant to pin: ramps that end inside a buffer, a play-once loop that
// stops, and removed loops that fade out.
TEST(MixReference, ScenesRunTheirFades)
{
    LoopPool pool;
    Idea idea(&pool);
    std::vector<std::shared_ptr<Loop>> loops = kBusy.build(pool, idea);
    std::vector<float> block(kBlock * 2);
    bool muteRamped = false, fadedOut = false;
    for (int b = 0; b < kBusy.blocks; ++b)
    {
        kBusy.events(b, idea, loops);
        idea.setPosition(int64_t(b) * kBlock * 2);
        idea.process(block.data(), kBlock);
        muteRamped = muteRamped || (loops[2]->m_pFade->isRunning() && b > 10);
        fadedOut = fadedOut || idea.numFadingLoops() > 0;
    }
    EXPECT_TRUE(muteRamped);
    EXPECT_TRUE(fadedOut);
    EXPECT_EQ(idea.numFadingLoops(), 0);
    EXPECT_FALSE(loops[0]->m_bPlaying);
    EXPECT_FALSE(loops[2]->m_pFade->isRunning());
}
