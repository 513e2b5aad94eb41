/*
 * Drives a Sampler with small sample packs written to a temporary folder and measures the stereo
 * audio it renders: pitch, level, voice count, envelope shape and the handling of bad or late
 * packs. A test usually writes its wav files first, then the pack that names them, loads it, sends
 * notes and renders in blocks, since voices advance only as audio is rendered. Two longer
 * ten-voice scenes guard the sound as a whole, one by a hash over the sample bits and both by
 * their distance from stored renders.
 */
#include "IirFilters.h"
#include "InstrumentFixtures.h"
#include "ReferenceRender.h"
#include "ResourcePath.h"
#include "Sampler.h"
#include "SamplerScenes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace
{
// Gives each test its own folder, so packs of different tests never mix. QTemporaryDir removes the
// folder when the fixture goes, which is after the samplers local to the test body are gone.
class SamplerTest : public ::testing::Test
{
protected:
    std::string folder() const { return m_dir.path().toStdString(); }
    void wav(const std::string& name, const std::vector<float>& audio)
    {
        content::writeWav(folder() + "/" + name, audio);
    }
    // Writes the pack and loads it in the calling thread, so notes can be struck as soon as this
    // returns. The wav files must already be in the folder. A failed load marks the test as failed
    // but still returns the sampler.
    std::unique_ptr<Sampler> load(const std::vector<fixtures::ZoneSpec>& zones)
    {
        fixtures::writePack(folder(), zones);
        auto s = std::make_unique<Sampler>();
        EXPECT_TRUE(s->loadSamplePack(folder()));
        return s;
    }
    // Renders interleaved stereo in calls of at most block frames. The last call is cut to what is
    // left: 8192 frames in blocks of 1000 end with one of 192, so nothing is written past the
    // buffer.
    static std::vector<float> render(Sampler& s, int frames, int block = 512, float gain = 1.0f)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
        for (int pos = 0; pos < frames; pos += block)
            s.process(out.data() + 2 * pos, std::min(block, frames - pos), gain);
        return out;
    }
    // Ten voices (five notes above their roots, up to a factor of 3 with the last zone) on zones of
    // our own, with releases, a struck-again key and block sizes that do and do not divide the voices'
    // internal blocks.
    std::vector<float> ownZonesScene();
    QTemporaryDir m_dir;
};
} // namespace

TEST_F(SamplerTest, NotesArePitchedFromTheRootKey)
{
    wav("sine.wav", fixtures::sine(441.0, 44100));
    auto s = load({{0, 127, 60, "sine.wav"}});
    struct Case
    {
        int note;
        double hz;
    };
    // The expected pitch is 441 Hz times 2^((note - 60) / 12): note 84 is 24 semitones up, a
    // factor of 4, hence 1764 Hz. Even there 8192 output frames use only 32768 of the 44100 source
    // frames, so the sample cannot run out while it is measured.
    for (const Case& c : {Case{60, 441.0}, Case{72, 882.0}, Case{48, 220.5},
                          Case{67, 441.0 * std::pow(2.0, 7.0 / 12.0)}, Case{84, 1764.0}})
    {
        s->noteOn(c.note);
        const std::vector<float> out = render(*s, 8192);
        s->noteOff(c.note);
        // Without this render the released voice would still be there when the next note starts,
        // and two pitches would overlap in the measurement.
        render(*s, 512); // release
        EXPECT_NEAR(fixtures::measureHz(out, 1024, 8192), c.hz, c.hz * 0.005) << c.note;
        EXPECT_GT(fixtures::rms(out, 1024, 8192), 0.2) << c.note;
    }
}

TEST_F(SamplerTest, FiveOctavesAboveTheRootWithLongBlocksStaysInBounds)
{
    wav("low.wav", fixtures::sine(20.0, 44100 * 4));
    auto s = load({{0, 127, 0, "low.wav"}});
    s->noteOn(60); // ratio 32
    const std::vector<float> out = render(*s, 16384, 1024);
    // 20 Hz times 32 is 640 Hz. The window stops at frame 4096 because the 176400 source frames
    // last only about 5500 output frames at this ratio.
    EXPECT_NEAR(fixtures::measureHz(out, 0, 4096), 640.0, 4.0);
    s->noteOn(127); // beyond the largest ratio: bounded, still no access outside the buffers
    const std::vector<float> top = render(*s, 16384, 16384);
    for (float x : top)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(SamplerTest, ZonesOverlapAndClampTheirKeys)
{
    wav("c.wav", fixtures::constant(0.1f, 100));
    auto s =
        load({{0, 70, 60, "c.wav"}, {60, 127, 60, "c.wav"}, {-5, 200, 60, "c.wav"}, {70, 60, 60, "c.wav"}});
    EXPECT_EQ(s->numZones(), 4);
    // The third zone covers every key and comes after the first two; the fourth covers none.
    for (int k : {0, 65, 127})
        EXPECT_EQ(s->zoneIndexForKey(k), 2) << k;

    // Without the zone that covers everything, the overlap from 60 to 70 shows the rule: the later
    // zone wins, so key 59 belongs to zone 0 and key 60 to zone 1. The reversed zone comes last,
    // yet takes neither 60 nor 70.
    auto t = load({{0, 70, 60, "c.wav"}, {60, 127, 60, "c.wav"}, {70, 60, 60, "c.wav"}});
    EXPECT_EQ(t->zoneIndexForKey(59), 0);
    EXPECT_EQ(t->zoneIndexForKey(60), 1);
    EXPECT_EQ(t->zoneIndexForKey(70), 1);
    EXPECT_EQ(t->zoneIndexForKey(127), 1);
}

TEST_F(SamplerTest, AZoneWithOnlyAFileNameCoversEveryKeyWithTheDefaults)
{
    wav("c.wav", fixtures::constant(0.1f, 100));
    Brindle::SamplePack pack;
    pack.add_zone()->set_filename("c.wav");
    Sampler s;
    s.setSamplePack(pack, folder());
    EXPECT_EQ(s.zoneIndexForKey(0), 0);
    EXPECT_EQ(s.zoneIndexForKey(127), 0);
    // A fresh message holds the values that apply when a pack leaves a field out. Changing one of
    // these defaults would change how existing packs with missing fields sound.
    Brindle::SamplePack::Zone z;
    EXPECT_EQ(z.root_key(), 127);
    EXPECT_FLOAT_EQ(z.adsr_params().attack_time(), 1.0f);
    EXPECT_FLOAT_EQ(z.adsr_params().decay_time(), 2.0f);
    EXPECT_FLOAT_EQ(z.adsr_params().sustain_level(), 1.0f);
    EXPECT_FLOAT_EQ(z.adsr_params().release_time(), 1.0f);
}

TEST_F(SamplerTest, TheEleventhNoteIsSilentUntilAVoiceIsFree)
{
    wav("c.wav", fixtures::constant(0.1f, 44100));
    auto s = load({{0, 127, 127, "c.wav"}});
    for (int n = 40; n < 50; ++n)
        s->noteOn(n);
    EXPECT_EQ(s->numActiveVoices(), 10);
    // With ten voices sounding, a further note is dropped: it takes no voice from another note,
    // and it is not queued either, as the count of 9 after key 40 ends shows.
    s->noteOn(50);
    EXPECT_EQ(s->numActiveVoices(), 10);
    render(*s, 256);
    s->noteOff(50); // never started: changes nothing
    EXPECT_EQ(s->numActiveVoices(), 10);

    s->noteOff(40); // release time 0: ends at the next step
    render(*s, 256);
    EXPECT_EQ(s->numActiveVoices(), 9);
    s->noteOn(50);
    EXPECT_EQ(s->numActiveVoices(), 10);
}

TEST_F(SamplerTest, StrikingASoundingKeyAgainStartsASecondVoice)
{
    wav("c.wav", fixtures::constant(0.1f, 44100));
    auto s = load({{0, 127, 60, "c.wav", 0.0f, 0.0f, 1.0f, 100.0f}});
    s->noteOn(60);
    render(*s, 64);
    // The capture starts only after the load and the first strike, so the message found can come
    // only from the second strike.
    testing::internal::CaptureStdout();
    s->noteOn(60);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("killing already-playing note"), std::string::npos);
    EXPECT_EQ(s->numActiveVoices(), 2);
}

TEST_F(SamplerTest, OneVoicePassesUnchangedAndChordsAreCompensated)
{
    wav("c.wav", fixtures::constant(0.1f, 44100));
    // One key per zone, each at its own root: every voice reads the constant at rate 1.
    auto s =
        load({{60, 60, 60, "c.wav"}, {61, 61, 61, "c.wav"}, {62, 62, 62, "c.wav"}, {63, 63, 63, "c.wav"}});
    s->noteOn(60);
    std::vector<float> one = render(*s, 256, 256, 0.5f);
    // The wav file stores a rounded value, so the comparison uses 0.1 as it comes back from the
    // file. The tolerance of 1e-6 would be too tight for the unrounded number.
    const float c = fixtures::quantised(0.1f);
    for (size_t i = 0; i < one.size(); ++i)
        ASSERT_NEAR(one[i], 0.5f * c, 1e-6f) << i;

    s->noteOn(61);
    s->noteOn(62);
    s->noteOn(63);
    std::vector<float> four = render(*s, 256, 256);
    // m_comp climbs from 1 to 4 over the first 128 samples, then the sum of 0.4 is halved.
    EXPECT_NEAR(four[0], 4 * c / std::sqrt(1.0f + 3.0f / 128.0f), 1e-5f);
    // The ramp counts single floats, not frames, so index 127, the right channel of frame 63,
    // already has the full compensation: 0.4 / sqrt(4) = 0.2. The first float is divided by
    // sqrt(1.0234) only, giving about 0.395.
    EXPECT_NEAR(four[127], 2 * c, 1e-5f);
    EXPECT_NEAR(four[511], 2 * c, 1e-6f);
    EXPECT_NEAR(s->compensation(), 4.0f, 1e-4f);
}

TEST_F(SamplerTest, EnvelopeReachesFullLevelOnFrame940)
{
    wav("one.wav", fixtures::constant(1.0f, 4000));
    auto s = load({{0, 127, 60, "one.wav", 1.0f, 2.0f, 1.0f, 1.0f}});
    s->noteOn(60);
    std::vector<float> out = render(*s, 1024, 1024);
    // During the attack, frame n has the level n * (n + 1) / 882000. Frame 938 gives 880782 /
    // 882000, about 0.9986; frame 939 would give 882660 / 882000, which is above 1 and is held at
    // 1. Counted from one, that is the 940th frame.
    EXPECT_NEAR(out[2 * 938], 939.0 * 938.0 / 882000.0, 1e-4);
    EXPECT_LT(out[2 * 938], 1.0f);
    EXPECT_FLOAT_EQ(out[2 * 939], 1.0f);
}

TEST_F(SamplerTest, SustainLevelsAreClampedToFullScale)
{
    wav("c.wav", fixtures::constant(0.25f, 4000));
    for (float sustain : {5.0f, -3.0f, std::nanf("")})
    {
        // Attack and decay of zero put the voice on its sustain level from the very first frame,
        // which is why the check below can start at index 0.
        auto s = load({{0, 127, 60, "c.wav", 0.0f, 0.0f, sustain, 0.0f}});
        s->noteOn(60);
        std::vector<float> out = render(*s, 512);
        // NaN compares false with everything, so it falls into the zero branch together with -3: a
        // sustain level that is not a number has to come out as silence.
        const float expected = sustain > 1.0f ? fixtures::quantised(0.25f) : 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected, 1e-6f) << sustain << " at " << i;
    }
}

TEST_F(SamplerTest, TheEndOfTheSampleEndsTheNote)
{
    wav("short.wav", fixtures::constant(0.1f, 1000));
    auto s = load({{0, 127, 60, "short.wav"}});
    // No noteOff is sent, so only the end of the sample can free the voice. The slowest case is
    // note 48, which stretches 1000 source frames to about 2000 output frames, well before the
    // silent window that starts at 4096.
    for (int note : {60, 48, 72, 100})
    {
        s->noteOn(note);
        std::vector<float> out = render(*s, 8192);
        EXPECT_EQ(s->numActiveVoices(), 0) << note;
        // Nothing sounds after the sample is used up: it never starts over.
        EXPECT_EQ(fixtures::rms(out, 4096, 8192), 0.0) << note;
    }
}

TEST_F(SamplerTest, AMissingPackLeavesAFreshSamplerSilent)
{
    Sampler s;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.loadSamplePack(folder() + "/nothing"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to open sample pack: " + folder() + "/nothing"), std::string::npos);
    // A failed load must still leave the sampler ready; otherwise a caller waiting for readiness
    // after a bad path would wait for good.
    EXPECT_TRUE(s.isReady());
    for (int k = 0; k < 128; ++k)
        s.noteOn(k);
    EXPECT_EQ(s.numActiveVoices(), 0);
    std::vector<float> out = render(s, 512);
    EXPECT_EQ(fixtures::rms(out, 0, 512), 0.0);
}

TEST_F(SamplerTest, AMissingPackKeepsThePreviousOne)
{
    wav("c.wav", fixtures::constant(0.1f, 4000));
    auto s = load({{0, 127, 60, "c.wav"}});
    EXPECT_FALSE(s->loadSamplePack(folder() + "/nothing"));
    EXPECT_EQ(s->numZones(), 1);
    s->noteOn(60);
    EXPECT_EQ(s->numActiveVoices(), 1);
}

TEST_F(SamplerTest, FileNamesOutsideThePackFolderAreRefused)
{
    QTemporaryDir other;
    // Both refused files really exist, so the silence below comes from the check on the name and
    // not from a file that could not be found.
    content::writeWav(other.path().toStdString() + "/x.wav", fixtures::constant(0.1f, 1000));
    const std::string sub = folder() + "/pack";
    ASSERT_EQ(0, system(("mkdir -p '" + sub + "'").c_str()));
    content::writeWav(folder() + "/up.wav", fixtures::constant(0.1f, 1000));
    fixtures::writePack(sub, {{0, 10, 5, "../up.wav"}, {11, 20, 15, other.path().toStdString() + "/x.wav"}});
    Sampler s;
    testing::internal::CaptureStdout();
    // Refused file names do not fail the load: the pack itself opens, and its two zones simply
    // have no sound.
    ASSERT_TRUE(s.loadSamplePack(sub));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Rejected sample file name: ../up.wav"), std::string::npos);
    EXPECT_EQ(log.find("Loaded sample"), std::string::npos);
    s.noteOn(5);
    s.noteOn(15);
    std::vector<float> out = render(s, 512);
    EXPECT_EQ(fixtures::rms(out, 0, 512), 0.0);
}

TEST_F(SamplerTest, ALoadOvertakenByALaterOneIsDropped)
{
    // The first pack takes long to decode, the second is quick: the second must stay.
    const std::string slow = folder() + "/slow", quick = folder() + "/quick";
    ASSERT_EQ(0, system(("mkdir -p '" + slow + "' '" + quick + "'").c_str()));
    content::writeWav(slow + "/big.wav", fixtures::sine(100.0, 44100 * 8));
    std::vector<fixtures::ZoneSpec> many;
    // Twelve zones against one make the winner visible: numZones() would be 12 if the slow pack
    // were installed last.
    for (int i = 0; i < 12; ++i)
        many.push_back({i, i, i, "big.wav"});
    fixtures::writePack(slow, many);
    content::writeWav(quick + "/c.wav", fixtures::constant(0.1f, 100));
    fixtures::writePack(quick, {{0, 127, 60, "c.wav"}});

    Sampler s;
    std::atomic<int> done{0};
    s.loadSamplePackAsync(slow, [&] { ++done; });
    s.loadSamplePackAsync(quick, [&] { ++done; });
    // Both callbacks have to run, also the one of the load that is dropped, or this loop would
    // never end. Waiting for both also keeps the callbacks from touching the counter after it has
    // left scope.
    while (done < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(s.numZones(), 1);
    EXPECT_TRUE(s.isReady());
}

TEST(SamplerFilter, ChebyshevLowPassKeepsThePassbandAndCutsAbove)
{
    ChebyshevLowPass f(4, 44100.0, 20000.0, 1.0);
    // Starting lo at 0 dB makes the spread below count from 0 dB at least, so a passband lying
    // wholly above it cannot hide its offset.
    double lo = 0.0, hi = -100.0;
    for (double hz = 10.0; hz < 20000.0; hz += 37.0)
    {
        const double db = 20.0 * std::log10(std::abs(f.response(hz)));
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    EXPECT_LE(hi - lo, 1.01);
    EXPECT_LT(hi, 1.01);
    EXPECT_LT(20.0 * std::log10(std::abs(f.response(20600.0))), -1.0);
    EXPECT_LT(20.0 * std::log10(std::abs(f.response(22000.0))), -20.0);
}

namespace
{
// FNV-1a over the bits of every sample.
uint64_t bitsHash(const std::vector<float>& x)
{
    uint64_t h = 1469598103934665603ull;
    for (float v : x)
    {
        uint32_t b;
        // Copying the bits makes the hash stricter than a float comparison: 0.0 and -0.0 compare
        // equal but hash differently. The bytes are then taken by shifting, lowest first, so the
        // result does not depend on the byte order of the machine.
        std::memcpy(&b, &v, sizeof(b));
        for (int k = 0; k < 4; ++k)
        {
            h ^= (b >> (8 * k)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

using scenes::kTenNotes;
} // namespace

std::vector<float> SamplerTest::ownZonesScene()
{
    std::vector<fixtures::ZoneSpec> zones;
    for (int z = 0; z < 5; ++z)
    {
        // The roots are 36, 48, 60, 72 and 84, and the key ranges 30 to 41, 42 to 53 and so on
        // meet without gap or overlap. The last one is extended to 127 to take the high notes.
        const int root = 36 + 12 * z;
        std::vector<float> audio(2 * 44100 * 2);
        uint32_t seed = 12345u + z;
        for (size_t i = 0; i < audio.size() / 2; ++i)
        {
            // The noise comes from plain 32-bit arithmetic that wraps around, so it repeats
            // exactly on every run, as the hash and the stored reference need. The shift leaves 23
            // bits, which a float holds without rounding.
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float(seed >> 9) / 8388608.0f - 1.0f) * 0.05f;
            const float tone = 0.4f * float(std::sin(2.0 * M_PI * (110.0 * (z + 1)) * double(i) / 44100.0));
            audio[2 * i] = tone + noise;
            // The right channel differs from the left in both level and noise, so swapped or
            // merged channels would change the result.
            audio[2 * i + 1] = 0.7f * tone - noise;
        }
        wav("zone" + std::to_string(z) + ".wav", audio);
        zones.push_back({root - 6, z == 4 ? 127 : root + 5, root, "zone" + std::to_string(z) + ".wav",
                         0.5f, 1.0f, 0.6f, 0.8f});
    }
    auto s = load(zones);
    std::vector<float> all;
    auto play = [&](int frames, int block)
    {
        const std::vector<float> out = render(*s, frames, block);
        all.insert(all.end(), out.begin(), out.end());
    };
    for (int n : kTenNotes)
        s->noteOn(n);
    play(4096, 512);
    play(3000, 37);
    s->noteOff(46);
    s->noteOff(75);
    play(2048, 1000);
    s->noteOn(75);
    s->noteOn(100); // a factor of 3.2 above its root
    play(8192, 4096);
    s->noteOff(34);
    s->noteOff(87);
    play(20000, 128);
    return all;
}

// The hash was taken from the per-frame resampler the voices used before they were made faster: the
// output must stay bit for bit the same.
TEST_F(SamplerTest, TenVoiceSceneIsBitExact)
{
    const std::vector<float> all = ownZonesScene();
    // Guards against a hash that was taken from near silence. The hash itself tells only that
    // something changed; the comparison with the stored reference tells by how much.
    EXPECT_GT(fixtures::rms(all, 0, int(all.size() / 2)), 0.05);
    EXPECT_EQ(bitsHash(all), 1248643311888522767ull);
}

namespace
{
const std::string kReferencePath = std::string(MOODLOOM_TEST_DATA_DIR) + "/sampler_reference.f32";
// The benchmark's scene: 512-frame buffers, the chord released and struck again on buffer 180.
constexpr int kDefaultSceneBuffers = 201;
constexpr size_t kDefaultSceneSamples = size_t(kDefaultSceneBuffers) * 512 * 2;
// These are the lengths of the play() calls in ownZonesScene(), 37336 frames in all. They must be
// changed together, because this count also fixes the size of the reference file.
constexpr size_t kOwnSceneSamples = size_t(4096 + 3000 + 2048 + 8192 + 20000) * 2;

std::vector<float> defaultInstrumentScene()
{
    Sampler s;
    // The empty result is caught by the size check in the test, which then reports the instrument
    // as missing.
    if (!s.loadSamplePack(std::string(resourcePath()) + "/instruments/00_essentials/classic/samplepack"))
        return {};
    scenes::SamplerPlayer player{s};
    std::vector<float> all(kDefaultSceneSamples, 0.0f);
    scenes::strike(player, kTenNotes);
    float* out = all.data();
    // Counting from 1 gives 200 passes, and the restrike fills one more buffer of its own, so
    // together they fill exactly the 201 buffers allocated. Each buffer is 512 stereo frames,
    // hence the step of 1024 floats.
    for (int b = 1; b < kDefaultSceneBuffers; ++b, out += 1024)
    {
        if (b == scenes::kRestrikeBuffer)
        {
            scenes::restrike(player, kTenNotes, out, 512);
            out += 1024;
        }
        player.process(out, 512);
    }
    return all;
}
} // namespace

// Both ten-voice scenes (the benchmark's on the default instrument, and the one on zones of our own) stay
// within -100 dB of the renders kept in tests/data, which were made before the voices' rendering was
// made faster. MOODLOOM_WRITE_SAMPLER_REFERENCE=1 rewrites them (only when the sound is meant to change).
TEST_F(SamplerTest, TenVoiceScenesStayWithin100dBOfTheReference)
{
    const std::vector<float> defaultScene = defaultInstrumentScene();
    const std::vector<float> ownScene = ownZonesScene();
    ASSERT_EQ(defaultScene.size(), kDefaultSceneSamples) << "default instrument missing";
    ASSERT_EQ(ownScene.size(), kOwnSceneSamples);
    if (std::getenv("MOODLOOM_WRITE_SAMPLER_REFERENCE"))
    {
        ASSERT_TRUE(references::writeReference(kReferencePath, defaultScene, ownScene)) << kReferencePath;
    }
    const std::vector<float> reference = references::readReference(kReferencePath);
    // This has to stop the test on a mismatch, since the code below reads through bare pointers
    // into the reference and relies on its full length.
    ASSERT_EQ(reference.size(), kDefaultSceneSamples + kOwnSceneSamples) << kReferencePath;

    struct Case
    {
        const char* name;
        const std::vector<float>& scene;
        const float* ref;
    };
    // The file holds the default scene first and the own zones directly after it, so the second
    // case starts at sample 205824. Writing and reading must keep this order.
    for (const Case& c : {Case{"default instrument", defaultScene, reference.data()},
                          Case{"own zones", ownScene, reference.data() + kDefaultSceneSamples}})
    {
        // A reference of silence would pin nothing.
        EXPECT_GT(fixtures::rms(std::vector<float>(c.ref, c.ref + c.scene.size()), 0, c.scene.size() / 2), 0.01)
            << c.name;
        // The count of differing samples is only reported. Rounding differences are allowed here;
        // the error level alone decides, and -100 dB is an amplitude ratio of 0.00001.
        size_t differing = 0;
        for (size_t i = 0; i < c.scene.size(); ++i)
            differing += c.scene[i] != c.ref[i] ? 1 : 0;
        std::cout << c.name << ": " << differing << " of " << c.scene.size() << " samples differ from the reference"
                  << std::endl;
        EXPECT_LT(references::errorDb(c.scene.data(), c.ref, c.scene.size()), -100.0)
            << c.name << ": " << differing << " samples differ";
    }
}
