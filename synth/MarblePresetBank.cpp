/*
 * Describes the synthesizer's parameters in one table and its factory programs in another, and
 * turns both into SynthProgram objects. A default program is made by walking the parameter table
 * and allocating one parameter object per row, of a class picked by the row's kind. The bank
 * builder appends such a program for each preset, assigns programs[0] to it, then writes the
 * preset's name and leading values. Both tables are tied together by position only: index i in
 * either one means entry i of MarbleParameter, so a new or moved parameter has to change all
 * three.
 */
#include "MarblePresetBank.h"

namespace
{
// Chooses the SynthParameter class in makeParameter. It has no effect on the stored number, which
// is a float for every kind.
enum class Kind
{
    // Being value 0, this is also the kind a zero-filled table row would get.
    Plain,
    // Holds a fraction, not 0 to 100: Sustain runs from 0 to 1 and starts at 0.7.
    Percent,
    // The engine does its own conversion to int: it truncates Mode Init and rounds the others of
    // this kind.
    Integer,
    // Whole values 0 to 4 match the cases in ModalSettings::buildWavetable.
    Wave,
    // Holds a power of two: the engine turns 1 into 2 beats, 0 into 1 beat and -5 into 1/32 beat.
    Beats
};

struct ParameterInfo
{
    Kind kind;
    const char* name;
    const char* unit;
    // The limits and the default are in the stored scale, before the engine applies any power or
    // rounding; Freq Drop's -8 to 8, for instance, is an exponent and not a factor.
    float min;
    float max;
    float defaultValue;
};

// Rows must follow the order of MarbleParameter, because the row number becomes the parameter
// index. The array size catches a surplus row at compile time but not a missing one: the tail
// would be zero-filled, giving a Plain parameter with a null name and a range of 0 to 0.
const ParameterInfo kParameters[MARBLE_NUM_PARAMETERS] = {
    {Kind::Integer, "Mode Shift", "osc", -3.0f, 3.0f, 0.0f},
    {Kind::Beats, "Shift Interval", "beats", -5.0f, 5.0f, 1.0f},
    {Kind::Integer, "Min Modes", "osc", 0.0f, 100.0f, 2.0f},
    {Kind::Integer, "Max Modes", "osc", 0.0f, 100.0f, 20.0f},
    {Kind::Plain, "Falloff", "", -3.0f, 0.0f, -1.0f},
    {Kind::Plain, "Parity", "", -1.0f, 1.0f, 0.0f},
    {Kind::Plain, "Jitter", "Hz", 0.0f, 100.0f, 0.0f},
    {Kind::Plain, "Freq Drop", "", -8.0f, 8.0f, 0.0f},
    {Kind::Plain, "Chop", "", 0.1f, 1.0f, 1.0f},
    {Kind::Plain, "Modes", "", 0.0f, 5.0f, 0.0f},
    {Kind::Plain, "Detune", "", 0.25f, 2.0f, 0.5f},
    {Kind::Plain, "Power", "", 0.01f, 2.0f, 0.5f},
    {Kind::Plain, "Drop Mod", "", 1.0f, 5.0f, 1.0f},
    {Kind::Wave, "Wave", "", 0.0f, 4.0f, 0.0f},
    {Kind::Integer, "Crush", "bits", 0.0f, 8.0f, 0.0f},
    {Kind::Plain, "Blend Time", "s", 0.01f, 1.0f, 0.01f},
    {Kind::Plain, "Exit Peel", "", -5.0f, 5.0f, 0.0f},
    {Kind::Integer, "Mode Init", "osc", 0.0f, 100.0f, 10.0f},
    {Kind::Plain, "Attack", "s", 0.01f, 2.0f, 0.2f},
    {Kind::Plain, "Decay", "s", 0.01f, 2.0f, 0.1f},
    {Kind::Percent, "Sustain", "%", 0.0f, 1.0f, 0.7f},
    {Kind::Plain, "Release", "s", 0.01f, 2.0f, 0.3f},
    {Kind::Integer, "Reserved", "", 0.0f, 4.0f, 0.0f},
};

struct Preset
{
    const char* name;
    // Parameters 0..count-1 are set; the rest keep the defaults.
    int count;
    // A shorter initializer list leaves zeros at the end, not defaults, so count must not exceed
    // the values really listed. Listed values from index count on are ignored: Sine-ish has count
    // 13, so 0 to 12 are written and Wave, index 13, keeps what programs[0] gave it.
    float values[MARBLE_NUM_PARAMETERS];
};

// The values each factory program holds, in parameter order.
const Preset kPresets[] = {
    {"Banana Bass", 23, {-3.0f, -3.0f, 0.0f, 35.0f, -1.83f, 0.0f,  0.0f, 0.16f, 0.811f, 0.55f, 1.0f, 0.149f,
                         1.16f, 0.0f,  0.0f, 0.01f, 0.0f,   10.0f, 0.2f, 0.1f,  0.7f,   0.3f,  0.0f}},
    {"Banana Kombat", 23, {-3.0f,  -3.0f, 0.0f,  35.0f,  -1.17f, 0.0f,   0.0f, 0.0f,
                           0.586f, 1.35f, 1.0f,  1.68f,  4.04f,  3.0f,   2.0f, 0.0199f,
                           0.4f,   7.0f,  0.01f, 0.109f, 0.76f,  0.109f, 0.0f}},
    {"Bass Whips", 23, {-2.0f,   -2.0f, 0.0f,   24.0f, -2.72f, -0.0184f, 0.0f, -7.37f,
                        1.0f,    2.4f,  1.63f,  0.01f, 1.0f,   0.0f,     0.0f, 0.01f,
                        -0.354f, 15.0f, 0.113f, 0.01f, 0.655f, 0.205f,   0.0f}},
    {"Glimmerish", 23, {-3.0f, -1.0f, 10.0f, 25.0f, -2.67f, 0.72f, 2.0f, 0.32f, 0.892f, 1.0f, 0.582f, 0.667f,
                        5.0f,  0.0f,  0.0f,  0.01f, 0.0f,   10.0f, 0.2f, 0.1f,  0.7f,   0.3f, 0.0f}},
    {"OMG CRAX", 23, {-2.0f, -2.0f, 6.0f, 39.0f, -2.55f, 0.24f, 2.0f, -0.32f, 1.0f, 1.0f, 0.582f, 0.667f,
                      5.0f,  0.0f,  0.0f, 0.01f, 0.0f,   10.0f, 0.2f, 0.1f,   0.7f, 0.3f, 0.0f}},
    {"Crystal Strings", 23, {1.0f,   -4.0f, 3.0f,  17.0f,  -2.67f, -1.0f, 0.0f, 3.36f,
                             0.847f, 2.12f, 1.01f, 0.179f, 1.72f,  0.0f,  8.0f, 0.0347f,
                             0.7f,   2.0f,  0.01f, 0.01f,  0.7f,   0.3f,  0.0f}},
    {"Cyborg Pad", 23, {-2.0f,  -3.0f, 11.0f, 33.0f,  -1.18f, -0.112f, 67.5f, -2.32f,
                        0.649f, 4.1f,  1.0f,  0.129f, 1.44f,  2.0f,    0.0f,  0.01f,
                        -5.0f,  24.0f, 1.4f,  0.448f, 0.7f,   1.16f,   1.0f}},
    {"Decay", 23, {-2.0f, -3.0f, 0.0f, 56.0f, -0.45f, 0.58f, 2.0f, 0.0f, 1.0f, 3.45f, 1.0f, 0.448f,
                   2.72f, 0.0f,  0.0f, 0.01f, 0.0f,   10.0f, 0.2f, 0.1f, 0.7f, 0.3f,  0.0f}},
    {"Digital Pad", 23, {-2.0f,  -3.0f, 11.0f, 43.0f,  0.0f, -0.5f, 10.0f, 0.8f,
                         0.649f, 4.1f,  1.0f,  0.129f, 1.0f, 2.0f,  0.0f,  0.762f,
                         -3.0f,  76.0f, 1.4f,  0.448f, 0.7f, 1.16f, 1.0f}},
    {"Dubstep Handgun", 23, {-2.0f,   -5.0f, 1.0f,  20.0f,  -0.523f, -0.574f, 0.0f, -6.33f,
                             1.0f,    3.6f,  1.0f,  0.772f, 1.0f,    4.0f,    3.0f, 0.571f,
                             -0.125f, 3.0f,  0.01f, 0.1f,   0.7f,    0.3f,    0.0f}},
    {"Exit Peel Demo", 23, {-2.0f, -3.0f, 2.0f, 20.0f, -1.0f, 0.0f,  0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                            1.0f,  4.0f,  0.0f, 1.0f,  -5.0f, 10.0f, 0.2f, 0.1f, 0.7f, 0.3f, 0.0f}},
    {"Evacuate the Synthesizer", 23, {-2.0f, 2.0f,  2.0f, 20.0f, -2.13f, -0.804f, 47.9f, 4.12f,
                                      1.0f,  0.0f,  0.5f, 0.5f,  2.01f,  0.0f,    1.0f,  1.0f,
                                      -5.0f, 10.0f, 0.2f, 0.1f,  0.7f,   0.3f,    0.0f}},
    {"Midtune", 23, {-2.0f,     -5.0f,  1.0f,   20.0f, 0.0f,    0.392f, 0.0f, -0.0824f,
                     0.685f,    0.876f, 0.999f, 1.55f, 1.0f,    0.0f,   0.0f, 0.0253f,
                     -0.00008f, 10.0f,  0.215f, 0.01f, 0.0979f, 0.205f, 0.0f}},
    {"Hold Me PLZ", 23, {0.0f,  5.0f, 6.0f, 39.0f, -2.73f, -0.06f, 0.0f, 5.12f, 0.703f, 1.6f, 1.0f, 0.448f,
                         1.28f, 0.0f, 0.0f, 0.01f, 0.0f,   10.0f,  0.2f, 0.1f,  0.7f,   0.3f, 0.0f}},
    {"So Sad", 23, {-2.0f, -5.0f, 6.0f, 20.0f, -1.0f, 0.0f,  0.0f, -5.86f, 1.0f, 3.0f,  0.25f, 0.5f,
                    1.95f, 0.0f,  4.0f, 0.24f, 0.0f,  10.0f, 1.0f, 0.338f, 0.0f, 0.01f, 0.0f}},
    {"Laser Shots and Vodka", 23, {1.0f, -3.0f, 24.0f, 85.0f,  -1.08f, 0.42f, 0.0f, 6.72f,
                                   1.0f, 0.0f,  1.12f, 1.0f,   1.0f,   0.0f,  4.0f, 0.24f,
                                   0.0f, 10.0f, 1.0f,  0.338f, 0.0f,   0.01f, 0.0f}},
    {"Lemon Bass", 23, {-3.0f, -3.0f, 0.0f, 6.0f,   -2.31f, -0.78f, 4.0f,  0.0f,  0.397f, 1.0f,   1.0f, 2.0f,
                        1.0f,  2.0f,  5.0f, 0.149f, -2.0f,  42.0f,  0.01f, 1.06f, 0.62f,  0.328f, 0.0f}},
    {"Lime Bass", 23, {-3.0f, -3.0f, 0.0f, 6.0f,   -2.79f, 0.46f, 4.0f,  0.0f,  0.397f, 1.0f,   1.0f, 2.0f,
                       1.0f,  2.0f,  5.0f, 0.149f, -2.0f,  42.0f, 0.01f, 1.06f, 0.62f,  0.328f, 0.0f}},
    {"Meow", 23, {-2.0f, -3.0f, 2.0f, 20.0f, -2.13f, -0.732f, 0.0f, -4.87f, 1.0f, 0.0f,  0.5f, 0.5f,
                  1.0f,  0.0f,  0.0f, 0.24f, 0.0f,   10.0f,   1.0f, 0.338f, 0.0f, 0.01f, 0.0f}},
    {"Miniarp", 23, {1.0f, -1.0f, 2.0f, 20.0f, -1.0f,  -1.0f, 0.0f, -6.85f, 1.0f, 1.98f, 0.999f, 0.5f,
                     3.0f, 0.0f,  0.0f, 0.01f, -3.45f, 10.0f, 0.2f, 0.1f,   0.7f, 0.3f,  0.0f}},
    {"Organ", 23, {-2.0f, 1.0f, 17.0f, 35.0f,  -0.66f, -0.66f, 0.0f,   0.16f,  0.748f, 0.8f,   1.0f, 1.22f,
                   5.0f,  0.0f, 0.0f,  0.268f, 0.0f,   10.0f,  0.498f, 0.498f, 0.7f,   0.954f, 0.0f}},
    {"Pinball Lasers", 23, {-3.0f,  0.0f,  2.0f,  12.0f, -1.11f, -0.32f, 2.0f, -6.13f,
                            0.299f, 1.5f,  0.95f, 0.01f, 1.0f,   4.0f,   3.0f, 0.01f,
                            -2.25f, 10.0f, 0.2f,  0.1f,  0.7f,   0.3f,   0.0f}},
    {"Pots and Pans in Orbit", 23, {-2.0f, -1.0f, 2.0f,  20.0f, -1.0f,  0.113f, 20.0f, -4.45f,
                                    1.0f,  0.0f,  0.5f,  0.5f,  1.0f,   0.0f,   0.0f,  0.781f,
                                    -5.0f, 10.0f, 0.01f, 0.1f,  0.428f, 0.749f, 0.0f}},
    {"Pretty Pretty", 23, {0.0f, -3.0f, 2.0f, 5.0f,   -1.0f, 0.0f, 0.0f,  0.0f,  1.0f, 5.0f,   0.997f, 1.98f,
                           1.0f, 0.0f,  3.0f, 0.587f, 0.0f,  1.0f, 0.01f, 0.01f, 0.7f, 0.954f, 0.0f}},
    {"Ring Vorrel", 23, {0.0f,  2.0f, 2.0f, 6.0f,   -1.02f,  0.412f, 0.0f,  6.76f, 1.0f, 0.0f,   0.5f, 0.5f,
                         2.05f, 0.0f, 6.0f, 0.684f, 0.0515f, 1.0f,   0.01f, 0.01f, 0.7f, 0.954f, 0.0f}},
    {"Robobass", 23, {-2.0f, -2.0f, 1.0f, 16.0f,  -1.47f,  0.342f, 0.0f,   8.0f, 1.0f,   0.0f, 0.5f, 0.5f,
                      5.0f,  0.0f,  8.0f, 0.333f, -0.481f, 10.0f,  0.181f, 0.1f, 0.699f, 0.3f, 0.0f}},
    {"Shower time", 23, {-2.0f, -2.0f, 2.0f, 17.0f, -1.32f, 0.498f, 0.0f,  -8.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                         1.0f,  4.0f,  0.0f, 0.01f, 4.9f,   10.0f,  0.01f, 0.1f,  0.7f, 0.3f, 0.0f}},
    {"Sine-ish", 13, {1.0f, -5.0f, 1.0f, 1.0f,  -1.71f, 0.0f,  2.0f, 0.0f, 0.568f, 0.55f, 1.32f, 0.289f,
                      1.0f, 0.0f,  0.0f, 0.01f, 0.0f,   10.0f, 0.2f, 0.1f, 0.7f,   0.3f,  0.0f}},
    {"Sleep Walker", 23, {1.0f, -1.0f, 0.0f,   5.0f,   -1.0f,  -0.887f, 0.0f, -0.000128f,
                          1.0f, 2.65f, 0.412f, 0.182f, 1.83f,  2.0f,    4.0f, 0.729f,
                          0.0f, 1.0f,  0.01f,  0.01f,  0.495f, 0.954f,  0.0f}},
    {"Sleep Walker Remix", 23, {1.0f, -2.0f, 0.0f,  8.0f,  -2.27f, 0.683f, 0.0f, -8.0f,
                                1.0f, 1.7f,  2.0f,  0.01f, 2.22f,  2.0f,   0.0f, 0.277f,
                                5.0f, 1.0f,  0.01f, 0.01f, 0.495f, 1.26f,  0.0f}},
    {"Slow Bird", 23, {-3.0f, -3.0f, 2.0f, 28.0f, 0.0f, -0.5f, 10.0f, 0.0f,   0.649f, 4.1f,  1.0f, 0.129f,
                       3.47f, 2.0f,  0.0f, 0.01f, 0.0f, 0.0f,  1.4f,  0.448f, 0.7f,   1.16f, 1.0f}},
    {"Son of Digital Pad", 23, {-3.0f,  -5.0f, 12.0f, 28.0f,  0.0f,  -0.5f, 10.0f, -5.33f,
                                0.649f, 4.1f,  1.0f,  0.129f, 1.57f, 2.0f,  0.0f,  0.01f,
                                -4.61f, 0.0f,  1.4f,  0.448f, 0.7f,  1.16f, 1.0f}},
    {"Space Whips", 23, {-3.0f,  -2.0f, 0.0f,   20.0f, 0.0f,   0.165f, 0.0f, -7.06f,
                         1.0f,   0.0f,  0.999f, 2.0f,  1.49f,  0.0f,   0.0f, 0.01f,
                         -2.28f, 10.0f, 0.113f, 0.01f, 0.655f, 0.205f, 0.0f}},
    {"Squish", 23, {-2.0f, -5.0f, 0.0f, 43.0f,  -3.0f, 0.25f, 0.0f,  -5.92f, 1.0f, 0.0f, 0.5f, 0.5f,
                    3.6f,  3.0f,  3.0f, 0.129f, 1.85f, 7.0f,  0.01f, 0.1f,   0.7f, 0.3f, 0.0f}},
    {"Sleepy in the Future", 23, {1.0f, -1.0f, 0.0f,   5.0f,  -1.0f,  -0.887f, 0.0f, -0.000128f,
                                  1.0f, 1.0f,  0.999f, 0.5f,  1.83f,  0.0f,    6.0f, 0.729f,
                                  0.0f, 1.0f,  0.01f,  0.01f, 0.495f, 0.954f,  0.0f}},
    {"Smooth Decay", 23, {-2.0f, -2.0f, 2.0f, 20.0f, -1.0f, 0.0f,  0.0f,  0.0f,  1.0f, 0.0f,   0.5f, 0.5f,
                          1.0f,  0.0f,  0.0f, 0.25f, 0.0f,  13.0f, 0.01f, 0.01f, 0.7f, 0.954f, 0.0f}},
    {"Snoring", 23, {-2.0f, -4.0f, 5.0f, 20.0f, -3.0f, -0.987f, 100.0f, -0.0808f, 1.0f, 3.09f,  0.999f, 0.5f,
                     1.0f,  0.0f,  0.0f, 0.01f, -5.0f, 1.0f,    0.01f,  0.01f,    0.7f, 0.954f, 0.0f}},
    {"Superlasers", 23, {-2.0f, 1.0f, 6.0f, 20.0f, -1.0f, 0.0f,  0.0f, -5.91f, 1.0f, 3.0f, 0.999f, 0.5f,
                         1.0f,  2.0f, 0.0f, 0.01f, 0.0f,  10.0f, 0.2f, 0.1f,   0.7f, 0.3f, 0.0f}},
    {"Super Oscillator Bros", 22, {0.0f,  -5.0f,  2.0f,   4.0f,   0.0f, 0.113f, 0.0f, -0.000128f,
                                   0.82f, 0.954f, 0.503f, 0.5f,   1.0f, 0.0f,   3.0f, 0.781f,
                                   -5.0f, 2.0f,   0.01f,  0.123f, 0.2f, 0.01f,  0.0f}},
    {"The Percussion that Grow", 23, {0.0f, 1.0f, 2.0f,  9.0f,  -1.89f, 0.753f, 0.0f, 3.54f,
                                      1.0f, 0.0f, 0.5f,  0.5f,  1.0f,   0.0f,   0.0f, 0.18f,
                                      0.0f, 1.0f, 0.01f, 0.01f, 0.7f,   0.954f, 0.0f}},
    {"Turbo Space Organ", 22, {-1.0f, -5.0f, 2.0f, 20.0f, -1.0f, 0.0f, 20.0f, -6.35f,
                               1.0f,  0.0f,  0.5f, 0.5f,  1.0f,  2.0f, 0.0f,  0.571f,
                               4.33f, 10.0f, 0.2f, 0.1f,  0.7f,  0.3f, 0.0f}},
};

// Allocates a new object on each call and keeps no pointer to it; buildDefaultProgram hands it
// straight to the program.
SynthParameter* makeParameter(const ParameterInfo& s)
{
    // With no default label, a compiler that checks enum switches can warn about a kind left out
    // here. Without that warning a new kind would quietly become a plain SynthParameter.
    switch (s.kind)
    {
    case Kind::Percent:
        return new PercentSynthParameter(s.name, s.unit, s.min, s.max, s.defaultValue);
    case Kind::Integer:
        return new IntegerSynthParameter(s.name, s.unit, s.min, s.max, s.defaultValue);
    case Kind::Wave:
        return new WaveSynthParameter(s.name, s.unit, s.min, s.max, s.defaultValue);
    case Kind::Beats:
        return new BeatsSynthParameter(s.name, s.unit, s.min, s.max, s.defaultValue);
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enum.
    case Kind::Plain:
        break;
    }
    return new SynthParameter(s.name, s.unit, s.min, s.max, s.defaultValue);
}
} // namespace

// Each call allocates a fresh set of parameters. The engine uses it for program 0, which it
// renames, and buildPresetBank uses it once per preset.
SynthProgram buildDefaultProgram()
{
    SynthProgram program(MARBLE_NUM_PARAMETERS);
    // The index is what ties an object to its meaning: applyProgram later reads the same slot as,
    // say, p[MARBLE_MAX_MODES], which is 3.
    for (int i = 0; i < MARBLE_NUM_PARAMETERS; ++i)
        program.setParameter(i, makeParameter(kParameters[i]));
    return program;
}

// Counts the factory presets alone; the engine's list is one longer because of the default program
// in front.
int marblePresetCount()
{
    // Fixed at compile time from the array itself, so adding a row to kPresets needs no change
    // here. The cast narrows size_t to the int callers use.
    return int(sizeof(kPresets) / sizeof(kPresets[0]));
}

// Appends without looking for earlier presets, so a second call would add the whole set again.
void buildPresetBank(std::vector<SynthProgram>& programs)
{
    // programs[0] is read below and would be out of bounds in an empty vector; such a vector is
    // left empty.
    if (programs.empty())
        return;
    // One allocation up front keeps the vector from moving its programs while the loop appends.
    // From the engine, the size here is 1 before the presets are added.
    programs.reserve(programs.size() + marblePresetCount());
    for (const Preset& preset : kPresets)
    {
        programs.push_back(buildDefaultProgram());
        // Taken after push_back, since growth could invalidate an earlier reference, and taken
        // anew on each pass.
        SynthProgram& program = programs.back();
        // Has to come before the name and values, or it would overwrite them with those of
        // programs[0].
        program = programs[0];
        program.setName(preset.name);
        std::vector<SynthParameter*>& parameters = program.getParameters();
        // Two limits apply: count says how many values the preset sets, and the size check keeps
        // the index inside the program's own list. With count 22 the last parameter, index 22, is
        // not written.
        for (int i = 0; i < preset.count && i < int(parameters.size()); ++i)
            parameters[i]->setValue(preset.values[i]);
    }
}
