/*
 * Loads instruments of each kind from descriptor folders written into a temporary directory, then
 * checks their fields, the messages they post and the sound they render. Synthesizer loads are
 * checked as soon as loadFromDirectory returns, while sampled and SoundFont loads finish later, so
 * those tests wait for the posted done message or for the loader itself. The fixture shares one
 * instrument and one recording bridge within a test, and tests clear the bridge when they care
 * about the posts of a single load. Rendering is done by the test thread, which takes the place of
 * the audio thread.
 */
#include "Instrument.h"
#include "InstrumentFixtures.h"
#include "MarbleSynthEngine.h"
#include "MidiMessage.h"
#include "RecordingBuffer.h"
#include "ResourcePath.h"
#include "Sampler.h"
#include "TestFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fluidsynth.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
// A SoundFont installed on the system. Tests that need its sound link to it as module.dat instead
// of copying it.
const char* const kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Both texts are compared whole with what the bridge received, so their spacing matters as much as
// their values.
const std::string kStart = "{ \"instrument\" : { \"loading\" : 1 } }";
const std::string kDone = "{ \"instrument\" : { \"loading\" : 0 } }";

// Gives each test a fresh temporary directory, bridge and instrument, with helpers that build
// instrument folders and render audio.
class InstrumentTest : public ::testing::Test
{
protected:
    void SetUp() override { m_instrument.setJsBridge(&m_bridge); }

    // Creates missing parents too and accepts a folder that exists already, so nested names such
    // as "slow/samplepack" work and a test may write to the same folder twice.
    std::string folder(const std::string& name)
    {
        const std::string path = m_dir.path().toStdString() + "/" + name;
        QDir().mkpath(QString::fromStdString(path));
        return path;
    }
    // The type is a plain int so that callers can pass Instrument's own enumerators. The cast
    // relies on both enums using the same numbers.
    std::string descriptor(const std::string& name, int type, int id, const std::string& title = "Test")
    {
        Brindle::TonkInstrument d;
        d.set_name(title);
        d.set_id(id);
        d.set_instrument_type(static_cast<Brindle::TonkInstrument::InstrumentType>(type));
        const std::string f = folder(name);
        fixtures::writeDescriptor(f, d);
        return f;
    }
    // Builds a pack with a single zone that covers keys 0 to 127 and has its root at key 60. The
    // tone therefore sounds at hz on key 60 and at twice that on key 72.
    std::string sampled(const std::string& name, const std::string& title, double hz)
    {
        const std::string f = descriptor(name, Instrument::Sampled, 7, title);
        const std::string pack = folder(name + "/samplepack");
        content::writeWav(pack + "/tone.wav", fixtures::sine(hz, 44100));
        fixtures::writePack(pack, {{0, 127, 60, "tone.wav"}});
        return f;
    }
    // Renders in blocks as a device would, with a shorter last one: 1300 frames become 512, 512
    // and 276. The offset is 2 * pos because the frames are interleaved stereo.
    std::vector<float> render(int frames, int block = 512)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
        for (int pos = 0; pos < frames; pos += block)
            m_instrument.process(out.data() + 2 * pos, std::min(block, frames - pos));
        return out;
    }

    // The instrument is declared last and so destroyed first, while the directory it loads from
    // and the bridge it posts to still exist.
    QTemporaryDir m_dir;
    fakes::RecordingBridge m_bridge;
    Instrument m_instrument;
};
} // namespace

// A new instrument is a synthesizer type with nothing loaded, so a note must give exact silence
// rather than a crash.
TEST_F(InstrumentTest, ConstructedAsAnIdleSynthesizer)
{
    Instrument fresh;
    EXPECT_EQ(fresh.instrumentType(), Instrument::Synth);
    EXPECT_EQ(fresh.id(), 0);
    EXPECT_FLOAT_EQ(fresh.gain(), 1.0f);
    ASSERT_NE(fresh.recordingBuffer(), nullptr);
    fresh.noteOn(60);
    std::vector<float> out(1024, 0.0f);
    fresh.process(out.data(), 512);
    EXPECT_EQ(fixtures::rms(out, 0, 512), 0.0);
}

// Reads the same descriptor twice into the same objects, then checks both the getters and the
// JSON.
TEST_F(InstrumentTest, ReadsTheDescriptorFieldsAndWritesThemAsJson)
{
    Brindle::TonkInstrument d;
    d.set_name("Keys");
    d.set_description("Some keys");
    d.set_id(42);
    d.set_instrument_type(Brindle::TonkInstrument::SoundFont);
    d.set_control_type(Brindle::TonkInstrument::DrumPads);
    d.set_gain(0.5f);
    d.set_series("Essentials");
    d.add_tag("a");
    d.add_tag("b");
    const std::string f = folder("keys");
    fixtures::writeDescriptor(f, d);

    Instrument i;
    Brindle::TonkInstrument message;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(i.readDescriptor(f, message));
    ASSERT_TRUE(i.readDescriptor(f, message)); // a second read must not add the tags again
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Loaded Tonk Instrument Descriptor: " + f), std::string::npos);
    EXPECT_EQ(i.tags(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FLOAT_EQ(i.gain(), 0.5f);

    Json::Value root;
    i.toJson(root);
    const Json::Value& j = root["instrument"];
    EXPECT_EQ(j["name"].asString(), "Keys");
    EXPECT_EQ(j["description"].asString(), "Some keys");
    EXPECT_EQ(j["id"].asInt(), 42);
    EXPECT_EQ(j["series"].asString(), "Essentials");
    EXPECT_EQ(j["logo"].asString(), "../../" + f + "/logo.png");
    // The JSON carries the enums as numbers: 3 is SoundFont and 1, on the next line, is DrumPads,
    // as set above.
    EXPECT_EQ(j["instrument_type"].asInt(), 3);
    EXPECT_EQ(j["control_type"].asInt(), 1);
    // The seven members are the ones checked above. Gain and tags are readable through getters but
    // are not part of this JSON.
    EXPECT_EQ(j.size(), 7u);
}

// A file of zero bytes is a valid message with no field set, so reading succeeds and the defaults
// apply. The type becomes Sampled here, although a newly constructed Instrument starts as Synth.
TEST_F(InstrumentTest, AnEmptyDescriptorHasTheDefaults)
{
    const std::string f = folder("empty");
    QFile file(QString::fromStdString(f + "/instrument.quill"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Instrument i;
    Brindle::TonkInstrument message;
    ASSERT_TRUE(i.readDescriptor(f, message));
    EXPECT_EQ(i.id(), 0);
    EXPECT_EQ(i.instrumentType(), Instrument::Sampled);
    EXPECT_EQ(i.controlType(), Instrument::Keyboard);
    EXPECT_FLOAT_EQ(i.gain(), 1.0f);
    EXPECT_EQ(i.series(), "Other");
    EXPECT_TRUE(i.tags().empty());
    EXPECT_EQ(i.logo(), "../../" + f + "/logo.png");
}

// NaN, infinite and negative gains fall back to 1, and a huge finite one is cut to 10. Zero is a
// legal gain and must stay zero instead of being taken for a missing value.
TEST_F(InstrumentTest, DamagedGainsAreBounded)
{
    struct Case
    {
        float stored, used;
    };
    for (const Case& c : {Case{std::nanf(""), 1.0f}, Case{-2.0f, 1.0f}, Case{INFINITY, 1.0f},
                          Case{1e30f, 10.0f}, Case{0.25f, 0.25f}, Case{0.0f, 0.0f}})
    {
        Brindle::TonkInstrument d;
        d.set_gain(c.stored);
        const std::string f = folder("gain");
        fixtures::writeDescriptor(f, d);
        Instrument i;
        Brindle::TonkInstrument message;
        ASSERT_TRUE(i.readDescriptor(f, message));
        EXPECT_EQ(i.gain(), c.used) << c.stored;
    }
}

// A failed load leaves a mixed state: the instrument is no longer ready, yet its name and id are
// still those of the last one loaded. Nothing is posted, so the page sees neither a start nor a
// done message.
TEST_F(InstrumentTest, AFolderWithoutDescriptorSilencesThePlayerAndKeepsTheJson)
{
    ASSERT_TRUE(m_instrument.loadFromDirectory(descriptor("synth", Instrument::Synth, 261, "Marble")));
    m_bridge.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_instrument.loadFromDirectory(m_dir.path().toStdString() + "/missing"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to open Tonk Instrument: " + m_dir.path().toStdString() + "/missing"),
              std::string::npos);
    EXPECT_TRUE(m_bridge.posted().empty());
    EXPECT_FALSE(m_instrument.isReady());
    EXPECT_EQ(m_instrument.name(), "Marble");
    EXPECT_EQ(m_instrument.id(), 261);
}

// Only the low eight bits of the id choose the program: 261 is 256 + 5 and gives 5, 553 is 512 +
// 41 and gives 41, and 3 is used as it is.
TEST_F(InstrumentTest, SynthesizerProgramsComeFromTheLowByteOfTheId)
{
    struct Case
    {
        int id, program;
    };
    for (const Case& c : {Case{256, 0}, Case{512 + 41, 41}, Case{3, 3}, Case{261, 5}})
    {
        ASSERT_TRUE(m_instrument.loadFromDirectory(
            descriptor("synth" + std::to_string(c.id), Instrument::Synth, c.id)));
        ASSERT_NE(m_instrument.synthesizer(), nullptr);
        EXPECT_EQ(m_instrument.synthesizer()->getCurrentProgramIndex(), c.program) << c.id;
        EXPECT_TRUE(m_instrument.isReady());
        render(512); // the audio thread takes the queued note-offs of the switch
    }
    // Four loads post exactly four pairs. They are counted without waiting, so a synthesizer load
    // must have posted its done message before it returns.
    EXPECT_EQ(m_bridge.countPosted(kStart), 4);
    EXPECT_EQ(m_bridge.countPosted(kDone), 4);

    m_instrument.noteOn(60);
    std::vector<float> out = render(8192);
    EXPECT_GT(fixtures::rms(out, 0, 8192), 0.001);
}

// Unlike a missing descriptor, a refused type leaves the current instrument ready and sounding.
// The refusal must therefore come before anything of the old instrument is touched.
TEST_F(InstrumentTest, AnInputDeviceDescriptorIsRefusedAndTheCurrentInstrumentStays)
{
    ASSERT_TRUE(m_instrument.loadFromDirectory(descriptor("synth", Instrument::Synth, 261, "Marble")));
    m_bridge.clear();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m_instrument.loadFromDirectory(descriptor("input", Instrument::InputDevice, 77, "Input")));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error: Instrument type not implemented yet: 2"), std::string::npos);
    EXPECT_EQ(m_instrument.name(), "Marble");
    EXPECT_EQ(m_instrument.id(), 261);
    EXPECT_EQ(m_instrument.instrumentType(), Instrument::Synth);
    EXPECT_TRUE(m_instrument.isReady());
    EXPECT_TRUE(m_bridge.posted().empty());
    m_instrument.noteOn(60);
    EXPECT_GT(fixtures::rms(render(4096), 0, 4096), 0.001);
}

TEST_F(InstrumentTest, AnUndefinedTypeNumberLoadsAsSampled)
{
    const std::string f = folder("seven");
    {
        // The file object lives in its own scope, so its destructor closes the file and the bytes
        // are on disk before the load reads them.
        QFile file(QString::fromStdString(f + "/instrument.quill"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x20\x07", 2);
    }
    ASSERT_TRUE(m_instrument.loadFromDirectory(f));
    EXPECT_EQ(m_instrument.instrumentType(), Instrument::Sampled);
    // No sample pack: the instrument still becomes ready, silent.
    ASSERT_TRUE(m_bridge.waitForPosted(kDone));
    EXPECT_TRUE(m_instrument.isSamplerReady());
}

// The pack's tone is 441 Hz at root key 60. Key 72 lies twelve semitones higher, which doubles it
// to 882 Hz. The measurement skips the first 1024 frames to leave out the start of the note.
TEST_F(InstrumentTest, SampledInstrumentsPlayOnceTheirPackIsLoaded)
{
    ASSERT_TRUE(m_instrument.loadFromDirectory(sampled("sine", "Sine", 441.0)));
    ASSERT_TRUE(m_bridge.waitForPosted(kDone));
    EXPECT_EQ(m_bridge.posted().front(), kStart);
    m_instrument.noteOn(72);
    std::vector<float> out = render(8192);
    EXPECT_NEAR(fixtures::measureHz(out, 1024, 8192), 882.0, 5.0);
    m_instrument.noteOff(72);
}

// A sampled load that is overtaken by a newer one must neither post its done message nor leave its
// zones behind. The twelve zones of the slow pack and the single zone of the quick one make it
// plain which pack ended up in the sampler.
TEST_F(InstrumentTest, OnlyTheLatestSampledLoadReportsAndSounds)
{
    // The first pack is slow to decode; the second, quick one is what must sound.
    const std::string slow = descriptor("slow", Instrument::Sampled, 1, "Slow");
    const std::string pack = folder("slow/samplepack");
    content::writeWav(pack + "/big.wav", fixtures::sine(100.0, 44100 * 8));
    std::vector<fixtures::ZoneSpec> zones;
    // Each zone covers one key and one root, all naming the same file of 8 * 44100 samples.
    for (int k = 0; k < 12; ++k)
        zones.push_back({k, k, k, "big.wav"});
    fixtures::writePack(pack, zones);
    const std::string quick = sampled("quick", "Quick", 441.0);

    ASSERT_TRUE(m_instrument.loadFromDirectory(slow));
    ASSERT_TRUE(m_instrument.loadFromDirectory(quick));
    ASSERT_TRUE(m_bridge.waitForPosted(kDone));
    // Give an overtaken load every chance to report late.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_instrument.sampler()->numZones(); // the lock is free again
    // Polls for at most 400 * 10 ms, about four seconds, so a sampler that settles late does not
    // fail the test by chance.
    for (int i = 0; i < 400 && m_instrument.sampler()->numZones() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m_instrument.name(), "Quick");
    EXPECT_EQ(m_instrument.sampler()->numZones(), 1);
    // Both loads announce their start, but only the latest announces its end.
    EXPECT_EQ(m_bridge.countPosted(kStart), 2);
    EXPECT_EQ(m_bridge.countPosted(kDone), 1);
}

// Ids 4001 to 4999 take the shared file in the library folder beside the instrument, and the
// program is the id less 4000, so 4999 gives 999. The ids 4000 and 5000 lie just outside the range
// and use the instrument's own file with program 0.
TEST_F(InstrumentTest, SoundFontFilesAndProgramsFollowTheId)
{
    struct Case
    {
        int id;
        bool library;
        int program;
    };
    for (const Case& c :
         {Case{4000, false, 0}, Case{4001, true, 1}, Case{4999, true, 999}, Case{5000, false, 0}})
    {
        const std::string f = descriptor("group/sf" + std::to_string(c.id), Instrument::SoundFont, c.id);
        // Without this, waitForPosted could be satisfied by the done message of the case before.
        m_bridge.clear();
        ASSERT_TRUE(m_instrument.loadFromDirectory(f));
        ASSERT_TRUE(m_bridge.waitForPosted(kDone)) << c.id; // a missing file still ends the load
        EXPECT_EQ(m_instrument.soundFontFile(), (c.library ? f + "/../library" : f) + "/module.dat") << c.id;
        EXPECT_EQ(m_instrument.soundFontProgram(), c.program) << c.id;
        EXPECT_TRUE(m_instrument.isReady());
    }
}

// Checks the whole life of a SoundFont: loaded once, silent before the first note, audible after
// it, and removed from FluidSynth when a synthesizer replaces it.
TEST_F(InstrumentTest, ASoundFontNoteSoundsAndASynthLoadUnloadsTheSoundFont)
{
    const std::string f = descriptor("piano", Instrument::SoundFont, 1, "Piano");
    ASSERT_TRUE(QFile::link(kSoundFont, QString::fromStdString(f + "/module.dat")));
    ASSERT_TRUE(m_instrument.loadFromDirectory(f));
    ASSERT_TRUE(m_bridge.waitForPosted(kDone));
    EXPECT_GT(m_instrument.soundFontId(), 0);
    EXPECT_EQ(fluid_synth_sfcount(m_instrument.fluidSynth()), 1);

    EXPECT_LT(fixtures::rms(render(1024), 0, 1024), 1e-4);
    m_instrument.noteOn(69);
    // Controller 64 is the sustain pedal in MIDI, so the note can still be ringing after noteOff
    // when the next load takes the SoundFont away.
    m_instrument.controlChange(MidiMessage(0xB0, 64, 127));
    std::vector<float> out = render(8192);
    EXPECT_GT(fixtures::rms(out, 0, 8192), 0.005);
    m_instrument.noteOff(69);

    // The counts are read without any wait, so the SoundFont must be gone by the time
    // loadFromDirectory returns.
    ASSERT_TRUE(m_instrument.loadFromDirectory(descriptor("synth", Instrument::Synth, 0)));
    EXPECT_EQ(m_instrument.soundFontId(), 0);
    EXPECT_EQ(fluid_synth_sfcount(m_instrument.fluidSynth()), 0);
}

// Both SoundFont loads run to their end, one after the other, where an overtaken sampled load
// stays quiet. The post order shows this: the second start follows the first done. A count of one
// at the end shows that the first font was unloaded.
TEST_F(InstrumentTest, SoundFontLoadsAreSerialisedAndNoneLeaks)
{
    const std::string a = descriptor("a", Instrument::SoundFont, 1, "A");
    const std::string b = descriptor("b", Instrument::SoundFont, 2, "B");
    ASSERT_TRUE(QFile::link(kSoundFont, QString::fromStdString(a + "/module.dat")));
    ASSERT_TRUE(QFile::link(kSoundFont, QString::fromStdString(b + "/module.dat")));
    ASSERT_TRUE(m_instrument.loadFromDirectory(a));
    ASSERT_TRUE(m_instrument.loadFromDirectory(b));
    m_instrument.waitForSoundFontLoad();
    EXPECT_EQ(fluid_synth_sfcount(m_instrument.fluidSynth()), 1);
    EXPECT_EQ(m_bridge.posted(), (std::vector<std::string>{kStart, kDone, kStart, kDone}));
    EXPECT_EQ(m_instrument.name(), "B");
}

// The match respects case, so "my microphone" gets the line-in logo. "Soundflower Microphone"
// matches two words, and the microphone wins.
TEST_F(InstrumentTest, AudioInputLogosFollowTheName)
{
    struct Case
    {
        const char* name;
        const char* logo;
    };
    const Case cases[] = {
        {"Microphone (USB)", "/microphone/logo.png"},       {"FaceTime Camera", "/microphone/logo.png"},
        {"Soundflower Microphone", "/microphone/logo.png"}, {"Soundflower (2ch)", "/soundflower/logo.png"},
        {"my microphone", "/lineinput/logo.png"},           {"Line In", "/lineinput/logo.png"}};
    for (const Case& c : cases)
    {
        Instrument i;
        i.setupInputDevice(3, c.name);
        // The expected path has a second slash after "../../", because the whole string is
        // compared as it is built.
        EXPECT_EQ(i.logo(),
                  std::string("../../") + "/" + resourcePath() + "/instruments/50_inputdevices" + c.logo)
            << c.name;
        // The id is 500 plus the device index, here 500 + 3.
        EXPECT_EQ(i.id(), 503);
        EXPECT_EQ(i.series(), "Audio Input Devices");
        EXPECT_EQ(i.instrumentType(), Instrument::InputDevice);
    }
}

// Loading an input device posts start and done within the call, so no wait is needed. What is
// written to the recording buffer then comes out of process unchanged.
TEST_F(InstrumentTest, AnInputInstrumentPlaysTheRingAndPostsItsLevel)
{
    m_instrument.loadInputDevice(503, "Line In");
    EXPECT_EQ(m_instrument.id(), 503);
    EXPECT_EQ(m_instrument.name(), "Line In");
    EXPECT_EQ(m_bridge.posted(), (std::vector<std::string>{kStart, kDone}));
    m_bridge.clear();

    std::vector<float> in = fixtures::constant(0.5f, 100);
    m_instrument.recordingBuffer()->write(in.data(), 100);
    std::vector<float> out(512 * 2, 0.0f);
    m_instrument.process(out.data(), 512);
    // The 100 stereo frames fill out[0] to out[199]. From out[200] on the ring has run dry and the
    // output is silent.
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[199], 0.5f);
    EXPECT_EQ(out[200], 0.0f);
    // The posted 0.707107 is the square root of the sample level 0.5.
    EXPECT_EQ(m_bridge.posted(),
              (std::vector<std::string>{"{ \"input_vu_meter\" : { \"value\" : 0.707107 } }"}));
    m_instrument.process(out.data(), 512);
    EXPECT_EQ(m_bridge.posted().size(), 1u); // the next level no sooner than 50 ms later

    m_instrument.noteOn(60); // an input takes no notes
    EXPECT_EQ(m_instrument.recordingBuffer()->bufferedFrames(), 0);
}
