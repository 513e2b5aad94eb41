// The instrument library as the content builder makes it, played for real through the engine's
// Instrument: each SoundFont instrument plays the preset it is named after.
#include "Instrument.h"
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
    for (int i = 0; i < 2000; ++i)
    {
        const bool ready = instrument.instrumentType() == Instrument::Sampled ? instrument.isSamplerReady()
                                                                              : instrument.isReady();
        if (ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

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
