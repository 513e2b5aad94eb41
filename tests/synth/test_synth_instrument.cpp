/*
 * Checks that loading a folder of the group gives an Instrument a synthesizer set to the right
 * program, first on its own and then inside a TonkEngine. In the first case the expected sound
 * comes from a separate MarbleSynthEngine playing the same note, and the two are compared sample
 * by sample. The engine case is judged by signal energy and by which note a voice holds. Both
 * process one block between the load and the note-on, so that commands left by the load are done
 * before the note starts.
 */
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "MarbleSynthEngine.h"
#include "ResourcePath.h"
#include "TonkEngine.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* kGroup = "/instruments/40_marblesynth/";

std::string folder(const char* name)
{
    return std::string(resourcePath()) + kGroup + name;
}

double energy(const std::vector<float>& b)
{
    // Summed in double over both interleaved channels, so that thousands of small squares keep
    // their precision. An empty buffer gives 0.
    double e = 0.0;
    for (float v : b)
        e += double(v) * v;
    return e;
}

// What a bare synthesizer with that program makes of note 69 at the instrument's velocity.
std::vector<float> reference(unsigned program, int frames)
{
    // A new engine for each call carries over no voices or controller state, so the result depends
    // on the arguments alone.
    MarbleSynthEngine synth;
    synth.setSampleRate(44100.0f);
    synth.selectProgram(program);
    synth.noteOn(69, 64, 0);
    std::vector<float> l(frames), r(frames);
    float* out[2] = {l.data(), r.data()};
    synth.render(out, out, frames);
    // render fills one buffer per channel, while Instrument::process delivers interleaved frames.
    // Frame 3, for example, goes to indices 6 and 7.
    std::vector<float> interleaved(2 * frames);
    for (int i = 0; i < frames; ++i)
    {
        interleaved[2 * i] = l[i];
        interleaved[2 * i + 1] = r[i];
    }
    return interleaved;
}
} // namespace

TEST(SynthInstrumentTest, GeneratedGroupHasDescriptorsAndLogos)
{
    QDir group(QString::fromStdString(std::string(resourcePath()) + kGroup));
    const QStringList entries = group.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_GE(entries.size(), 10);
    for (const QString& e : entries)
    {
        EXPECT_TRUE(group.exists(e + "/instrument.quill")) << e.toStdString();
        EXPECT_TRUE(group.exists(e + "/logo.png")) << e.toStdString();
    }
}

struct Case
{
    const char* folder;
    unsigned program;
    const char* programName;
};

TEST(SynthInstrumentTest, IdSelectsTheProgramAndTheInstrumentPlaysIt)
{
    const Case cases[] = {
        {"marble", 0, "Default"},
        {"pinball_lasers", 22, "Pinball Lasers"},
        {"turbo_space_organ", 41, "Turbo Space Organ"},
        {"robobass", 26, "Robobass"},
    };
    // One instrument serves all the cases, so a load must also replace the synthesizer state left
    // by the case before it.
    Instrument instrument;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(instrument.loadFromDirectory(folder(c.folder)));
        EXPECT_EQ(instrument.instrumentType(), Instrument::Synth);
        EXPECT_EQ(instrument.series(), "MarbleSynth");
        EXPECT_FALSE(instrument.tags().empty());
        // The low byte of the id carries the program number; the bits above it are not compared
        // here.
        EXPECT_EQ(instrument.id() & 0xFF, int(c.program));
        ASSERT_NE(instrument.synthesizer(), nullptr);
        EXPECT_EQ(instrument.synthesizer()->getCurrentProgramIndex(), int(c.program));
        EXPECT_EQ(instrument.synthesizer()->getCurrentProgram()->getName(), c.programName);

        // Let the note-offs of the load run, then play: the instrument renders exactly that program.
        std::vector<float> buffer(2 * 2048, 0.0f);
        instrument.process(buffer.data(), 2048);
        instrument.noteOn(69);
        buffer.assign(2 * 2048, 0.0f);
        instrument.process(buffer.data(), 2048);
        const std::vector<float> expected = reference(c.program, 2048);
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_NEAR(buffer[i], expected[i] * instrument.gain(), 1e-6) << i;
        EXPECT_GT(energy(buffer), 1e-3);
        instrument.noteOff(69);
        // 40 blocks of 2048 are 81920 frames, about 1.9 s at 44.1 kHz, in which the released note
        // can fade before the next load.
        for (int i = 0; i < 40; ++i)
            instrument.process(buffer.data(), 2048);
    }
}

TEST(SynthInstrumentTest, EngineProcessPlaysTheLoadedSynthesizer)
{
    TonkEngine engine(nullptr);
    Instrument* instrument = engine.getInstrument();
    ASSERT_NE(instrument, nullptr);
    // The library scan found the group: the organ is found by its id, which selects program 21.
    const std::string organ = engine.getInstrumentCollection()->folderForId(0x700 + 21);
    const std::string suffix = "40_marblesynth/organ";
    // Keeps the unsigned subtraction below from wrapping when no folder, or a shorter path, comes
    // back.
    ASSERT_GE(organ.size(), suffix.size());
    EXPECT_EQ(organ.substr(organ.size() - suffix.size()), suffix);
    ASSERT_TRUE(instrument->loadFromDirectory(organ));
    ASSERT_NE(instrument->synthesizer(), nullptr);
    EXPECT_EQ(instrument->synthesizer()->getCurrentProgram()->getName(), "Organ");

    std::vector<float> out(2 * 512);
    engine.process(out.data(), 512);
    engine.noteOn(60, 100);
    double sounding = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        engine.process(out.data(), 512);
        sounding += energy(out);
    }
    EXPECT_GT(sounding, 1e-2);
    // The first note is expected in voice 31, and a free voice reports -1. A change in the order
    // in which voices are handed out breaks this check even if the sound stays right.
    EXPECT_EQ(instrument->synthesizer()->getVoiceNote(31), 60);
    engine.noteOff(60);
    // Organ releases in about a second.
    for (int i = 0; i < 200; ++i)
        engine.process(out.data(), 512);
    EXPECT_EQ(instrument->synthesizer()->getVoiceNote(31), -1);
    // A free voice is not enough: the output must have died away too, so four more blocks are
    // measured.
    double silent = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        engine.process(out.data(), 512);
        silent += energy(out);
    }
    EXPECT_LT(silent, 1e-9);
}
