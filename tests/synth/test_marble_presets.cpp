/*
 * Checks the synthesizer's built-in programs against two tables kept here: one text row per
 * program, and one row per parameter with its range, default and display text. Both follow the
 * order of the parameter indices, so number k in a program's row, row k of the parameter table and
 * parameter k of a program belong together. The tests look at the default program alone, then at
 * the bank an engine holds, then at whether programs share parameter objects, and last at building
 * a bank from an empty list and from a list of one.
 */
#include "MarblePresetBank.h"
#include "MarbleSynthEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Each program's values in parameter order: whole numbers for the whole-number kinds, others to three
// significant digits.
const char* const kExpected[] = {
    "Default|0 1 2 20 -1 0 0 0 1 0 0.5 0.5 1 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Banana Bass|-3 -3 0 35 -1.83 0 0 0.16 0.811 0.55 1 0.149 1.16 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Banana Kombat|-3 -3 0 35 -1.17 0 0 0 0.586 1.35 1 1.68 4.04 3 2 0.0199 0.4 7 0.01 0.109 0.76 0.109 0",
    "Bass Whips|-2 -2 0 24 -2.72 -0.0184 0 -7.37 1 2.4 1.63 0.01 1 0 0 0.01 -0.354 15 0.113 0.01 0.655 0.205 "
    "0",
    "Glimmerish|-3 -1 10 25 -2.67 0.72 2 0.32 0.892 1 0.582 0.667 5 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "OMG CRAX|-2 -2 6 39 -2.55 0.24 2 -0.32 1 1 0.582 0.667 5 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Crystal Strings|1 -4 3 17 -2.67 -1 0 3.36 0.847 2.12 1.01 0.179 1.72 0 8 0.0347 0.7 2 0.01 0.01 0.7 0.3 "
    "0",
    "Cyborg Pad|-2 -3 11 33 -1.18 -0.112 67.5 -2.32 0.649 4.1 1 0.129 1.44 2 0 0.01 -5 24 1.4 0.448 0.7 1.16 "
    "1",
    "Decay|-2 -3 0 56 -0.45 0.58 2 0 1 3.45 1 0.448 2.72 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Digital Pad|-2 -3 11 43 0 -0.5 10 0.8 0.649 4.1 1 0.129 1 2 0 0.762 -3 76 1.4 0.448 0.7 1.16 1",
    "Dubstep Handgun|-2 -5 1 20 -0.523 -0.574 0 -6.33 1 3.6 1 0.772 1 4 3 0.571 -0.125 3 0.01 0.1 0.7 0.3 0",
    "Exit Peel Demo|-2 -3 2 20 -1 0 0 0 1 0 0.5 0.5 1 4 0 1 -5 10 0.2 0.1 0.7 0.3 0",
    "Evacuate the Synthesizer|-2 2 2 20 -2.13 -0.804 47.9 4.12 1 0 0.5 0.5 2.01 0 1 1 -5 10 0.2 0.1 0.7 0.3 "
    "0",
    "Midtune|-2 -5 1 20 0 0.392 0 -0.0824 0.685 0.876 0.999 1.55 1 0 0 0.0253 -0.00008 10 0.215 0.01 0.0979 "
    "0.205 0",
    "Hold Me PLZ|0 5 6 39 -2.73 -0.06 0 5.12 0.703 1.6 1 0.448 1.28 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "So Sad|-2 -5 6 20 -1 0 0 -5.86 1 3 0.25 0.5 1.95 0 4 0.24 0 10 1 0.338 0 0.01 0",
    "Laser Shots and Vodka|1 -3 24 85 -1.08 0.42 0 6.72 1 0 1.12 1 1 0 4 0.24 0 10 1 0.338 0 0.01 0",
    "Lemon Bass|-3 -3 0 6 -2.31 -0.78 4 0 0.397 1 1 2 1 2 5 0.149 -2 42 0.01 1.06 0.62 0.328 0",
    "Lime Bass|-3 -3 0 6 -2.79 0.46 4 0 0.397 1 1 2 1 2 5 0.149 -2 42 0.01 1.06 0.62 0.328 0",
    "Meow|-2 -3 2 20 -2.13 -0.732 0 -4.87 1 0 0.5 0.5 1 0 0 0.24 0 10 1 0.338 0 0.01 0",
    "Miniarp|1 -1 2 20 -1 -1 0 -6.85 1 1.98 0.999 0.5 3 0 0 0.01 -3.45 10 0.2 0.1 0.7 0.3 0",
    "Organ|-2 1 17 35 -0.66 -0.66 0 0.16 0.748 0.8 1 1.22 5 0 0 0.268 0 10 0.498 0.498 0.7 0.954 0",
    "Pinball Lasers|-3 0 2 12 -1.11 -0.32 2 -6.13 0.299 1.5 0.95 0.01 1 4 3 0.01 -2.25 10 0.2 0.1 0.7 0.3 0",
    "Pots and Pans in Orbit|-2 -1 2 20 -1 0.113 20 -4.45 1 0 0.5 0.5 1 0 0 0.781 -5 10 0.01 0.1 0.428 0.749 "
    "0",
    "Pretty Pretty|0 -3 2 5 -1 0 0 0 1 5 0.997 1.98 1 0 3 0.587 0 1 0.01 0.01 0.7 0.954 0",
    "Ring Vorrel|0 2 2 6 -1.02 0.412 0 6.76 1 0 0.5 0.5 2.05 0 6 0.684 0.0515 1 0.01 0.01 0.7 0.954 0",
    "Robobass|-2 -2 1 16 -1.47 0.342 0 8 1 0 0.5 0.5 5 0 8 0.333 -0.481 10 0.181 0.1 0.699 0.3 0",
    "Shower time|-2 -2 2 17 -1.32 0.498 0 -8 1 0 0.5 0.5 1 4 0 0.01 4.9 10 0.01 0.1 0.7 0.3 0",
    "Sine-ish|1 -5 1 1 -1.71 0 2 0 0.568 0.55 1.32 0.289 1 0 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Sleep Walker|1 -1 0 5 -1 -0.887 0 -0.000128 1 2.65 0.412 0.182 1.83 2 4 0.729 0 1 0.01 0.01 0.495 0.954 "
    "0",
    "Sleep Walker Remix|1 -2 0 8 -2.27 0.683 0 -8 1 1.7 2 0.01 2.22 2 0 0.277 5 1 0.01 0.01 0.495 1.26 0",
    "Slow Bird|-3 -3 2 28 0 -0.5 10 0 0.649 4.1 1 0.129 3.47 2 0 0.01 0 0 1.4 0.448 0.7 1.16 1",
    "Son of Digital Pad|-3 -5 12 28 0 -0.5 10 -5.33 0.649 4.1 1 0.129 1.57 2 0 0.01 -4.61 0 1.4 0.448 0.7 "
    "1.16 1",
    "Space Whips|-3 -2 0 20 0 0.165 0 -7.06 1 0 0.999 2 1.49 0 0 0.01 -2.28 10 0.113 0.01 0.655 0.205 0",
    "Squish|-2 -5 0 43 -3 0.25 0 -5.92 1 0 0.5 0.5 3.6 3 3 0.129 1.85 7 0.01 0.1 0.7 0.3 0",
    "Sleepy in the Future|1 -1 0 5 -1 -0.887 0 -0.000128 1 1 0.999 0.5 1.83 0 6 0.729 0 1 0.01 0.01 0.495 "
    "0.954 0",
    "Smooth Decay|-2 -2 2 20 -1 0 0 0 1 0 0.5 0.5 1 0 0 0.25 0 13 0.01 0.01 0.7 0.954 0",
    "Snoring|-2 -4 5 20 -3 -0.987 100 -0.0808 1 3.09 0.999 0.5 1 0 0 0.01 -5 1 0.01 0.01 0.7 0.954 0",
    "Superlasers|-2 1 6 20 -1 0 0 -5.91 1 3 0.999 0.5 1 2 0 0.01 0 10 0.2 0.1 0.7 0.3 0",
    "Super Oscillator Bros|0 -5 2 4 0 0.113 0 -0.000128 0.82 0.954 0.503 0.5 1 0 3 0.781 -5 2 0.01 0.123 0.2 "
    "0.01 0",
    "The Percussion that Grow|0 1 2 9 -1.89 0.753 0 3.54 1 0 0.5 0.5 1 0 0 0.18 0 1 0.01 0.01 0.7 0.954 0",
    "Turbo Space Organ|-1 -5 2 20 -1 0 20 -6.35 1 0 0.5 0.5 1 2 0 0.571 4.33 10 0.2 0.1 0.7 0.3 0",
};

// What one parameter of the default program must report. The rows are also used for the bank test,
// which takes the name and the kind of comparison from them.
struct ParameterRow
{
    const char* name;
    const char* unit;
    float min, max, defaultValue;
    // True for kinds that floor their input and are compared exactly; false for kinds that keep
    // fractions and are compared within a tolerance.
    bool whole;
    // The default as shown to the user, which need not be the stored number: Shift Interval 1
    // reads "2 beats", Wave 0 reads "Sine" and Sustain 0.7 reads "70%". An empty unit still leaves
    // the space after the number.
    const char* defaultText;
};

// The tests index this table up to MARBLE_NUM_PARAMETERS, so a new parameter needs a row here at
// its own index and one more number at the same place in each row of kExpected.
const ParameterRow kParameterTable[] = {
    {"Mode Shift", "osc", -3, 3, 0, true, "0 osc"},
    {"Shift Interval", "beats", -5, 5, 1, true, "2 beats"},
    {"Min Modes", "osc", 0, 100, 2, true, "2 osc"},
    {"Max Modes", "osc", 0, 100, 20, true, "20 osc"},
    {"Falloff", "", -3, 0, -1, false, "-1.00 "},
    {"Parity", "", -1, 1, 0, false, "0.00 "},
    {"Jitter", "Hz", 0, 100, 0, false, "0.00 Hz"},
    {"Freq Drop", "", -8, 8, 0, false, "0.00 "},
    {"Chop", "", 0.1f, 1, 1, false, "1.00 "},
    {"Modes", "", 0, 5, 0, false, "0.00 "},
    {"Detune", "", 0.25f, 2, 0.5f, false, "0.50 "},
    {"Power", "", 0.01f, 2, 0.5f, false, "0.50 "},
    {"Drop Mod", "", 1, 5, 1, false, "1.00 "},
    {"Wave", "", 0, 4, 0, true, "Sine"},
    {"Crush", "bits", 0, 8, 0, true, "0 bits"},
    {"Blend Time", "s", 0.01f, 1, 0.01f, false, "0.01 s"},
    {"Exit Peel", "", -5, 5, 0, false, "0.00 "},
    {"Mode Init", "osc", 0, 100, 10, true, "10 osc"},
    {"Attack", "s", 0.01f, 2, 0.2f, false, "0.20 s"},
    {"Decay", "s", 0.01f, 2, 0.1f, false, "0.10 s"},
    {"Sustain", "%", 0, 1, 0.7f, false, "70%"},
    {"Release", "s", 0.01f, 2, 0.3f, false, "0.30 s"},
    {"Reserved", "", 0, 4, 0, true, "0 "},
};

struct ExpectedProgram
{
    std::string name;
    std::vector<double> values;
};

// Splits a row at its first bar; names may hold spaces but no bar. Reading stops at the end or at
// the first text that is not a number, so a typing slip gives a short list, which the caller's
// size check reports.
ExpectedProgram parse(const char* row)
{
    ExpectedProgram p;
    std::string s(row);
    const size_t bar = s.find('|');
    p.name = s.substr(0, bar);
    std::istringstream in(s.substr(bar + 1));
    double v;
    while (in >> v)
        p.values.push_back(v);
    return p;
}
} // namespace

TEST(MarblePresetBankTest, DefaultProgramMatchesParameterTable)
{
    SynthProgram program = buildDefaultProgram();
    EXPECT_EQ(program.getName(), "Unnamed Program");
    // A reference into the program, whose parameters are reached through raw pointers, so the
    // program has to outlive it.
    const std::vector<SynthParameter*>& p = program.getParameters();
    ASSERT_EQ(p.size(), size_t(MARBLE_NUM_PARAMETERS));
    for (int i = 0; i < MARBLE_NUM_PARAMETERS; ++i)
    {
        const ParameterRow& row = kParameterTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(p[i]->getName(), row.name);
        EXPECT_EQ(p[i]->getUnit(), row.unit);
        EXPECT_EQ(p[i]->m_fMin, row.min);
        EXPECT_EQ(p[i]->m_fMax, row.max);
        EXPECT_EQ(p[i]->m_fDefault, row.defaultValue);
        EXPECT_EQ(p[i]->m_fValue, row.defaultValue);
        EXPECT_EQ(p[i]->toString(), row.defaultText);
        // Whole-number kinds floor what they are given.
        p[i]->setValue(row.min + 0.75f);
        // Starting from the minimum tells flooring from truncation where the minimum is negative:
        // Mode Shift gets -2.25 and must hold -3, not -2. Blend Time gets 0.76 and keeps it. The
        // narrowest range, Chop from 0.1 to 1, still has room for the added 0.75.
        EXPECT_EQ(p[i]->m_fValue, row.whole ? row.min : row.min + 0.75f);
    }
}

TEST(MarblePresetBankTest, EveryProgramHoldsItsValues)
{
    MarbleSynthEngine engine;
    const std::vector<SynthProgram>& bank = engine.getPrograms();
    const size_t count = sizeof(kExpected) / sizeof(kExpected[0]);
    // The default program plus 41 presets. A fatal check, because the loop below indexes both
    // lists with the same counter.
    ASSERT_EQ(count, 42u);
    ASSERT_EQ(bank.size(), 42u);
    for (size_t i = 0; i < count; ++i)
    {
        const ExpectedProgram expected = parse(kExpected[i]);
        SCOPED_TRACE(expected.name);
        ASSERT_EQ(expected.values.size(), size_t(MARBLE_NUM_PARAMETERS));
        EXPECT_EQ(bank[i].getName(), expected.name);
        const std::vector<SynthParameter*>& p = bank[i].getParameters();
        ASSERT_EQ(p.size(), size_t(MARBLE_NUM_PARAMETERS));
        for (int k = 0; k < MARBLE_NUM_PARAMETERS; ++k)
        {
            const double want = expected.values[k];
            const double got = p[k]->m_fValue;
            // Rounding to three significant digits moves a value by at most 0.5 percent, which is
            // the relative tolerance: 1.16 allows about 0.0058 either way. The added 1e-7 keeps a
            // small margin where the expected value is 0.
            if (kParameterTable[k].whole)
                EXPECT_EQ(got, want) << kParameterTable[k].name;
            else
                EXPECT_NEAR(got, want, 0.005 * std::fabs(want) + 1e-7) << kParameterTable[k].name;
            // The tolerance alone would let a value at its limit pass slightly outside it: 5 could
            // be 5.02 and still be near enough. These two checks hold it to the parameter's own
            // range.
            EXPECT_GE(p[k]->m_fValue, p[k]->m_fMin);
            EXPECT_LE(p[k]->m_fValue, p[k]->m_fMax);
        }
    }
}

// Programs hold pointers to their parameters, so a copy that took over only the pointers would
// share them, and an edit to one program would change the others. The loop compares addresses with
// program 0.
TEST(MarblePresetBankTest, ProgramsAreIndependentCopies)
{
    MarbleSynthEngine engine;
    std::vector<SynthProgram>& bank = engine.getPrograms();
    for (size_t i = 1; i < bank.size(); ++i)
        for (int k = 0; k < MARBLE_NUM_PARAMETERS; ++k)
            ASSERT_NE(bank[i].getParameters()[k], bank[0].getParameters()[k]);
    // Kinds survive the copy from the default program.
    EXPECT_EQ(bank[4].getName(), "Glimmerish");
    EXPECT_EQ(bank[41].getName(), "Turbo Space Organ");
    // Program 22 has Wave 4 and program 6 has Shift Interval -4, shown as the beat count 2^-4.
    // Both texts depend on the kind of the parameter, not just on its value.
    EXPECT_EQ(bank[22].getParameters()[MARBLE_WAVE]->toString(), "Son of Poly");
    EXPECT_EQ(bank[6].getParameters()[MARBLE_SHIFT_INTERVAL]->toString(), "1/16 beats");
    EXPECT_EQ(bank[6].getParameters()[MARBLE_CRUSH]->toString(), "8 bits");
    // Program 1 has a Mode Init of 10, so it would read 50 here if the two shared the object.
    bank[0].getParameters()[MARBLE_MODE_INIT]->setValue(50.0f);
    EXPECT_EQ(bank[1].getParameters()[MARBLE_MODE_INIT]->m_fValue, 10.0f);
}

// The list is extended in place: an empty one stays empty, and one that holds the default program
// grows to 1 + 41.
TEST(MarblePresetBankTest, BankNeedsTheDefaultProgramFirst)
{
    std::vector<SynthProgram> empty;
    buildPresetBank(empty);
    EXPECT_TRUE(empty.empty());
    std::vector<SynthProgram> programs;
    programs.push_back(buildDefaultProgram());
    buildPresetBank(programs);
    EXPECT_EQ(programs.size(), 42u);
    // Counts the added presets only, without the default program, hence one less than the size of
    // the bank.
    EXPECT_EQ(marblePresetCount(), 41);
}
