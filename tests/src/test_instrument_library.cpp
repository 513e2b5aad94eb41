// The instrument library as the content builder makes it, played for real through the engine's
// Instrument: each SoundFont instrument plays the preset it is named after, every instrument plays a
// middle-C chord at about the same loudness, and the default instrument does not clip through the
// default master bus.
#include "Instrument.h"
#include "MasterBus.h"
#include "ResourcePath.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
std::string library()
{
    return std::string(resourcePath()) + "/instruments";
}

// Samples and SoundFonts load on worker threads.
bool waitUntilPlayable(const Instrument& instrument)
{
    // Waits at most 2000 * 5 ms, about ten seconds, and then returns false, so a load that never
    // ends fails the test instead of hanging it.
    for (int i = 0; i < 2000; ++i)
    {
        // A sampled instrument is asked through isSamplerReady, which covers its pack; the other
        // types are asked through isReady.
        const bool ready = instrument.instrumentType() == Instrument::Sampled ? instrument.isSamplerReady()
                                                                              : instrument.isReady();
        if (ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A chord held for `frames` and rendered in device buffers: the middle-C major triad, or on drum pads
// a kick, a snare and a hi-hat.
std::vector<float> playChord(Instrument& instrument, int frames)
{
    const std::vector<int> notes = instrument.controlType() == Instrument::DrumPads
                                       ? std::vector<int>{36, 38, 42}
                                       : std::vector<int>{60, 64, 67};
    for (int note : notes)
        instrument.noteOn(note);
    std::vector<float> audio(2 * static_cast<size_t>(frames), 0.0f);
    // The last buffer is shorter when frames is not a multiple of 512: 44100 frames make 86 full
    // buffers and one of 68.
    for (int done = 0; done < frames; done += 512)
        instrument.process(audio.data() + 2 * done, static_cast<unsigned>(std::min(512, frames - done)));
    // The notes are released only after the last buffer, so the returned audio holds no release
    // phase.
    for (int note : notes)
        instrument.noteOff(note);
    return audio;
}

// Mean power over all samples of both channels, in dB relative to 1.0. A constant 0.1 gives a mean
// square of 0.01 and so -20 dB. The tiny addend keeps silence finite at -300 dB, where log10 of
// zero would be minus infinity.
double rmsDb(const std::vector<float>& audio)
{
    double sum = 0.0;
    for (float v : audio)
        sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(audio.size()) + 1e-30);
}

// Every instrument folder of the library but the audio inputs.
std::vector<fs::path> instrumentFolders()
{
    std::vector<fs::path> folders;
    for (const auto& group : fs::directory_iterator(library()))
    {
        if (!group.is_directory() ||
            group.path().filename().string().find("inputdevices") != std::string::npos)
            continue;
        for (const auto& folder : fs::directory_iterator(group.path()))
            if (fs::exists(folder.path() / "instrument.quill"))
                folders.push_back(folder.path());
    }
    // A directory iterator gives no fixed order, so sorting keeps runs and their printed table
    // comparable.
    std::sort(folders.begin(), folders.end());
    return folders;
}
} // namespace

// Compares by the preset's name inside the SoundFont, not only by number, so a wrong id in a
// descriptor shows up even if the program it selects exists.
TEST(InstrumentLibrary, SoundFontInstrumentsPlayThePresetTheyAreNamedAfter)
{
    const struct
    {
        const char* folder;
        const char* preset;
    } cases[] = {{"bright_piano", "Piano 2"},
                 {"tine_piano", "E.Piano 1"},
                 {"organ", "Organ 1"},
                 {"nylon_guitar", "Nylon Guitar"},
                 {"finger_bass", "Fingered Bass"},
                 {"strings", "Strings CLP"},
                 {"flute", "Flute TB"},
                 {"grand_piano", "Piano 1"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        Instrument instrument;
        ASSERT_TRUE(instrument.loadFromDirectory(library() + "/30_soundfonts/" + c.folder));
        ASSERT_TRUE(waitUntilPlayable(instrument));
        ASSERT_EQ(instrument.instrumentType(), Instrument::SoundFont);
        fluid_synth_t* synth = instrument.fluidSynth();
        ASSERT_NE(synth, nullptr);
        ASSERT_GT(instrument.soundFontId(), 0);
        int soundFont = 0, bank = 0, program = 0;
        // Asks FluidSynth what channel 0 really has selected, then follows font, bank and program
        // to the preset. This tests the result of the load rather than the instrument's own
        // record, which is compared separately below.
        ASSERT_EQ(fluid_synth_get_program(synth, 0, &soundFont, &bank, &program), FLUID_OK);
        fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, soundFont);
        ASSERT_NE(font, nullptr);
        fluid_preset_t* preset = fluid_sfont_get_preset(font, bank, program);
        ASSERT_NE(preset, nullptr);
        EXPECT_STREQ(fluid_preset_get_name(preset), c.preset);
        EXPECT_EQ(program, instrument.soundFontProgram());
        instrument.stopLoading();
    }
}

// Switching instruments keeps the level: each plays its chord within 3 dB of every other.
TEST(InstrumentLibrary, EveryInstrumentPlaysItsChordAtAboutTheSameLoudness)
{
    std::ostringstream table;
    // Both start values lie outside what rmsDb returns for a chord, so the first instrument
    // replaces both.
    double loudest = -1000.0;
    double quietest = 1000.0;
    const std::vector<fs::path> folders = instrumentFolders();
    // With no folders the loop would not run, and the difference of -2000 would pass the check
    // below. This demands a filled library first.
    ASSERT_GE(folders.size(), 20u);
    for (const fs::path& folder : folders)
    {
        Instrument instrument;
        ASSERT_TRUE(instrument.loadFromDirectory(folder.string())) << folder;
        ASSERT_TRUE(waitUntilPlayable(instrument)) << folder;
        // The level is taken from the instrument's own output, before any master bus.
        const double level = rmsDb(playChord(instrument, 44100));
        table << folder.filename().string() << " " << level << " dB (gain " << instrument.gain() << ")\n";
        loudest = std::max(loudest, level);
        quietest = std::min(quietest, level);
        instrument.stopLoading();
    }
    // On failure the table lists every instrument with its level and gain, which shows the one to
    // adjust.
    EXPECT_LE(loudest - quietest, 3.0) << table.str();
}

// Plays a longer chord than the loudness test, 3 * 44100 frames, and sends it through a master bus
// that keeps its initial settings.
TEST(InstrumentLibrary, TheDefaultInstrumentDoesNotClipThroughTheDefaultMasterBus)
{
    Instrument instrument;
    ASSERT_TRUE(instrument.loadFromDirectory(library() + "/00_essentials/classic"));
    ASSERT_TRUE(waitUntilPlayable(instrument));
    std::vector<float> audio = playChord(instrument, 3 * 44100);
    MasterBus bus;
    // The headroom below is only meaningful for the default preset, so a changed default stops the
    // test here.
    ASSERT_EQ(bus.preset(), 1);
    // The bus works in place, so afterwards audio holds its output. The 132300 frames make 258
    // full buffers and a last one of 204.
    for (size_t done = 0; done < audio.size() / 2; done += 512)
        bus.process(audio.data() + 2 * done,
                    static_cast<unsigned>(std::min<size_t>(512, audio.size() / 2 - done)));
    float peak = 0.0f;
    for (float v : audio)
        peak = std::max(peak, std::fabs(v));
    // The lower bound keeps a silent output from passing as one that does not clip.
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 0.9f) << "too little headroom";
    instrument.stopLoading();
}
