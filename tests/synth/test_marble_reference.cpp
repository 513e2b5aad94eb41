// Pins the modal synthesizer's sound: every program plays a fixed scene of timed notes, a bend and a
// release, and must stay within -100 dB of the reference render kept in tests/data. The
// reference was rendered sample by sample, before the engine rendered its voices in blocks.
// MOODLOOM_WRITE_MARBLE_REFERENCE=1 rewrites it (only when the sound is meant to change).
#include "MarbleSynthEngine.h"
#include "ReferenceRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kFrames = 8192;
// One scene per program, then the full-polyphony scene of the benchmark.
constexpr int kScenes = 43;
const std::string kPath = std::string(MOODLOOM_TEST_DATA_DIR) + "/marble_reference.f32";

// Renders scene s (a program index, or the polyphony scene) in buffers whose sizes cycle through
// `sizes`.
std::vector<float> renderScene(int s, const std::vector<int>& sizes)
{
    auto engine = std::make_unique<MarbleSynthEngine>();
    engine->setSampleRate(44100.0f);
    const int numPrograms = static_cast<int>(engine->getPrograms().size());
    if (s < numPrograms)
    {
        engine->selectProgram(unsigned(s));
        // Fast enough that the short shift intervals end several times within the scene.
        engine->setTempo(1920.0f);
        engine->noteOn(48, 100, 0);
        engine->noteOn(55, 64, 37);
        engine->noteOn(60, 127, 1500);
        engine->noteOn(67, 90, 2999);
        engine->noteOff(48, 3000);
        engine->pitchBend(0.25f, 5000);
        engine->noteOff(55, 6000);
        engine->noteOn(72, 110, 6001);
    }
    else
    {
        std::vector<SynthParameter*>& p = engine->getPrograms()[0].getParameters();
        p[MARBLE_MODE_INIT]->setValue(100.0f);
        p[MARBLE_MIN_MODES]->setValue(100.0f);
        p[MARBLE_MAX_MODES]->setValue(100.0f);
        for (int v = 0; v < 32; ++v)
            engine->noteOn(40 + v, 64, v * 3);
    }
    std::vector<float> left(kFrames), right(kFrames);
    int done = 0;
    for (size_t k = 0; done < kFrames; ++k)
    {
        const int n = std::min(sizes[k % sizes.size()], kFrames - done);
        float* out[2] = {left.data() + done, right.data() + done};
        engine->render(out, out, n);
        done += n;
    }
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(left[i], right[i]) << "scene " << s << " frame " << i;
    return left;
}
} // namespace

TEST(MarbleReference, EveryProgramStaysWithin100dBOfTheReference)
{
    if (std::getenv("MOODLOOM_WRITE_MARBLE_REFERENCE"))
    {
        std::vector<float> all;
        for (int s = 0; s < kScenes; ++s)
        {
            const std::vector<float> x = renderScene(s, {512});
            all.insert(all.end(), x.begin(), x.end());
        }
        ASSERT_TRUE(references::writeReference(kPath, all)) << kPath;
    }
    const std::vector<float> reference = references::readReference(kPath);
    ASSERT_EQ(reference.size(), size_t(kScenes) * kFrames) << kPath;
    // Buffer sizes must not matter: events are timed to the sample whatever the split. Every vector
    // width the processor has renders the same.
    const int widest = ModeBank::vectorLanes();
    struct Case
    {
        int lanes;
        std::vector<int> sizes;
    };
    for (const Case& c : {Case{widest, {512}}, Case{widest, {1, 100, 333, 64, 7, 1024}}, Case{4, {512}}})
    {
        const std::vector<int>& sizes = c.sizes;
        ModeBank::setVectorLanes(c.lanes);
        for (int s = 0; s < kScenes; ++s)
        {
            const std::vector<float> x = renderScene(s, sizes);
            const float* ref = reference.data() + size_t(s) * kFrames;
            const references::ErrorEnergy e = references::errorEnergy(x.data(), ref, kFrames);
            if (e.signal == 0.0)
                EXPECT_EQ(e.error, 0.0) << "scene " << s;
            else
                EXPECT_LT(e.db(), -100.0)
                    << "scene " << s << " with " << sizes.size() << " buffer sizes, " << c.lanes << " lanes";
        }
    }
    ModeBank::setVectorLanes(widest);
}

// The scenes sound: a reference of silence would pin nothing.
TEST(MarbleReference, ScenesAreNotSilent)
{
    const std::vector<float> reference = references::readReference(kPath);
    ASSERT_EQ(reference.size(), size_t(kScenes) * kFrames);
    for (int s = 0; s < kScenes; ++s)
        EXPECT_GT(references::energy(reference.data() + size_t(s) * kFrames, kFrames), 1e-6) << "scene " << s;
}
