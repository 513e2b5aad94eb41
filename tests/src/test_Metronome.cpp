/*
 * Checks a metronome that mixes a precomputed click into interleaved stereo buffers and keeps its
 * position within the current beat. Tempo sets the beat length in frames, a preset selects the
 * click table, and each process call adds the table entry for the current position to both
 * channels before moving on. Since the position carries over between calls, expected samples are
 * worked out from the frame count modulo the beat length, whatever the block size.
 */
#include "Metronome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// The buffer starts at zero because process adds to it, so the result is the click alone. The last
// block is cut to the frames that remain, and the metronome continues from wherever earlier calls
// left it.
std::vector<float> run(Metronome& m, unsigned frames, unsigned block = 512)
{
    std::vector<float> out(frames * 2, 0.0f);
    for (unsigned done = 0; done < frames; done += block)
        m.process(out.data() + 2 * done, std::min(block, frames - done));
    return out;
}
} // namespace

TEST(Metronome, FramesPerBeatFollowTheTempo)
{
    // Beat length is 44100 * 60 / bpm: 120 gives 22050 exactly, while 97 gives 27278.35 and must
    // come out as the whole number 27278.
    struct Case
    {
        float bpm;
        int frames;
    } cases[] = {{120.0f, 22050}, {97.0f, 27278}, {30.0f, 88200}, {200.0f, 13230}};
    Metronome m;
    for (auto c : cases)
    {
        m.setTempo(c.bpm);
        EXPECT_EQ(m.framesPerBeat(), c.frames) << c.bpm;
        EXPECT_EQ(m.bpm(), c.bpm);
    }
}

TEST(Metronome, StartsMutedWithPresetOne)
{
    Metronome m;
    EXPECT_TRUE(m.isMute());
    EXPECT_EQ(m.preset(), 1);
    EXPECT_EQ(m.framesPerBeat(), 22050);
    EXPECT_EQ(m.position(), 0);
    Json::Value root;
    m.toJson(root);
    EXPECT_EQ(root, parse(R"({"metronome": {"mute": true, "preset": 1}})"));
}

TEST(Metronome, ClickTableShapeForEachPreset)
{
    Metronome m;
    for (int preset = 1; preset <= 3; ++preset)
    {
        m.setPreset(preset);
        // Fetched again after each setPreset, so the checks read the table of the preset just
        // chosen.
        const float* t = m.clickTable();
        EXPECT_EQ(t[0], 0.0f) << preset; // the envelope starts at 0
        double energy = 0.0;
        for (int i = 0; i <= 4410; ++i)
            energy += t[i] * t[i];
        EXPECT_GT(energy, 1.0) << preset;
        for (int i = 4411; i < Metronome::CLICK_TABLE_SAMPLES; ++i)
            ASSERT_EQ(t[i], 0.0f) << preset << " at " << i;
        // Values fill pairs of entries; 2205 starts the decay segment.
        EXPECT_EQ(t[2], t[3]);
        // Pairs start at even entries in the attack but at odd ones in the decay, since that
        // segment begins at 2205.
        EXPECT_EQ(t[2205], t[2206]);
        EXPECT_EQ(t[4409], t[4410]);
    }
    // Known values: preset 1 at i = 2 (x = 1, e = 2/2205) and at the peak i = 2205 (x = 1102.5, e = 1).
    m.setPreset(1);
    const float* t = m.clickTable();
    EXPECT_FLOAT_EQ(t[2], static_cast<float>(0.5 * (2.0 / 2205.0) * (std::sin(0.1) + 0.5 * std::sin(1.5))));
    EXPECT_FLOAT_EQ(t[2205], static_cast<float>(0.5 * (std::sin(110.25) + 0.5 * std::sin(1653.75))));
    // Preset 2's attack squares its signal, its decay does not.
    m.setPreset(2);
    t = m.clickTable();
    // Entry 1000 has x = 1000 / 2 = 500 and lies in the attack, where the envelope rises as i /
    // 2205.
    double g = std::sin(0.2 * 500) + 0.5 * std::sin(0.1 * 500) * std::sin(0.4 * 500);
    EXPECT_FLOAT_EQ(t[1000], static_cast<float>(0.5 * (1000.0 / 2205.0) * (g + g * g)));
    // Entry 3001 is 796 past the peak, so the envelope has fallen to 1 - 796 / 2205, about 0.64.
    double x = 3001 / 2.0;
    double g2 = std::sin(0.2 * x) + 0.5 * std::sin(0.1 * x) * std::sin(0.4 * x);
    EXPECT_NEAR(t[3001], 0.5 * (1.0 - (3001.0 - 2205.0) / 2205.0) * g2, 1e-6);
}

TEST(Metronome, ClicksStartOnBeatBoundaries)
{
    Metronome m;
    m.setMute(false);
    m.setTempo(200.0f); // 13230 frames per beat
    const float* t = m.clickTable();
    const unsigned frames = 13230 * 3 + 100;
    // A block of 441 fits 30 times into 13230, so here beats begin exactly at block starts; the
    // long-beat test further down crosses a boundary inside a block.
    std::vector<float> out = run(m, frames, 441);
    for (unsigned k = 0; k < frames; ++k)
    {
        float expected = t[k % 13230];
        ASSERT_EQ(out[2 * k], expected) << k;
        ASSERT_EQ(out[2 * k + 1], expected) << k;
    }
    EXPECT_EQ(m.position(), 100);
    // Audible right after each beat, silent in the rest of it.
    EXPECT_NE(out[2 * (13230 + 100)], 0.0f);
    // 5000 frames into the beat is past entry 4410, the last one that can sound.
    EXPECT_EQ(out[2 * (13230 + 5000)], 0.0f);
}

TEST(Metronome, AddsToWhatIsThere)
{
    Metronome m;
    m.setMute(false);
    m.setPosition(1000);
    std::vector<float> out(64, 0.25f);
    m.process(out.data(), 32);
    EXPECT_FLOAT_EQ(out[0], 0.25f + m.clickTable()[1000]);
    // Index 63 is the right channel of frame 31, hence table entry 1000 + 31.
    EXPECT_FLOAT_EQ(out[63], 0.25f + m.clickTable()[1031]);
}

TEST(Metronome, MutedOnlyMovesThePosition)
{
    Metronome m;
    m.setPosition(21900);
    std::vector<float> out = run(m, 512);
    // 21900 + 512 = 22412, which is 362 past the beat of 22050: time runs on while muted, so
    // unmuting lands in step.
    EXPECT_EQ(m.position(), 362);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST(Metronome, SetPositionWrapsInSixtyFourBits)
{
    Metronome m;
    m.setPosition(1000000);
    EXPECT_EQ(m.position(), 7750);
    // The product is far beyond 32 bits, so narrowing the position before taking the remainder
    // would give something other than 17.
    m.setPosition(int64_t(22050) * 4000000000LL + 17);
    EXPECT_EQ(m.position(), 17);
    // A plain C++ remainder would stay at -1; the position has to land in the range from 0 to the
    // beat length.
    m.setPosition(-1);
    EXPECT_EQ(m.position(), 22049);
}

TEST(Metronome, PresetOutsideOneToThreeIsSilentButRuns)
{
    Metronome m;
    m.setMute(false);
    m.handleMessage(parse(R"({"metronome": {"preset": 4}})"));
    EXPECT_EQ(m.preset(), 4);
    std::vector<float> out = run(m, 22050 + 10);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(m.position(), 10);
}

TEST(Metronome, HandleMessageChecksTypes)
{
    Metronome m;
    m.handleMessage(parse(R"({"metronome": {"mute": false, "preset": 3}})"));
    EXPECT_FALSE(m.isMute());
    EXPECT_EQ(m.preset(), 3);
    Json::Value root;
    m.toJson(root);
    EXPECT_EQ(root, parse(R"({"metronome": {"mute": false, "preset": 3}})"));

    // The values are picked so that a lenient conversion would show: "yes" or 1 would turn mute on
    // and 2.5 would become preset 2, while the state before is unmuted with preset 3.
    const char* bad[] = {
        R"({"metronome": {"mute": "yes", "preset": "2"}})",
        R"({"metronome": {"mute": 1, "preset": 2.5}})",
        R"({"metronome": 5})",
        R"({"metronome": [true]})",
        R"([1, 2])",
        R"("metronome")",
    };
    for (const char* text : bad)
    {
        m.handleMessage(parse(text));
        EXPECT_FALSE(m.isMute()) << text;
        EXPECT_EQ(m.preset(), 3) << text;
    }
}

TEST(Metronome, FramesPerBeatStayUsableWhateverArrives)
{
    Metronome m;
    m.setMute(false);
    // Finite tempos are clamped to 30 to 200 bpm, giving 88200 and 13230 frames. Non-finite ones
    // are ignored: minus infinity leaves 13230 in place instead of being clamped to the slow end.
    m.setTempo(0.0f);
    EXPECT_EQ(m.framesPerBeat(), 88200);
    m.setTempo(NAN);
    EXPECT_EQ(m.framesPerBeat(), 88200);
    m.setTempo(1e9f);
    EXPECT_EQ(m.framesPerBeat(), 13230);
    m.setTempo(-INFINITY);
    EXPECT_EQ(m.framesPerBeat(), 13230);
    m.setFramesPerBeat(0);
    m.setFramesPerBeat(-7);
    EXPECT_EQ(m.framesPerBeat(), 13230);

    // A beat longer than the click table: the table ends, the rest of the beat is silent.
    m.setFramesPerBeat(200000);
    // 24000 frames before the end of the beat, so the next click starts at k = 24000 and the
    // remaining 6000 frames become the final position.
    m.setPosition(176000);
    std::vector<float> out = run(m, 30000);
    const float* t = m.clickTable();
    for (unsigned k = 0; k < 30000; ++k)
        ASSERT_EQ(out[2 * k], k < 24000 ? 0.0f : t[k - 24000]) << k;
    EXPECT_EQ(m.position(), 6000);

    // Shrinking the beat below the position: the position wraps into the new beat.
    m.setPosition(150000);
    // 150000 is many beats of 1000 too far, so subtracting one beat length would not be enough;
    // the remainder is 0 and ten frames later the position is 10.
    m.setFramesPerBeat(1000);
    run(m, 10);
    EXPECT_EQ(m.position(), 10);
    // The shortest beat: every frame is a boundary, so the position can only be 0.
    m.setFramesPerBeat(1);
    run(m, 10);
    EXPECT_EQ(m.position(), 0);
}
