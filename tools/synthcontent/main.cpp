// Writes the synthesizer instrument group: one folder per instrument with instrument.quill and logo.png.
// Usage: moodloom_synthcontent <group folder>
#include "tonkinstrument.pb.h"

#include <QColor>
#include <QDir>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Ids of this group: 0x700 + program, so id & 0xFF picks the program.
constexpr int kIdBase = 0x700;

// One row of the table below, from which writeInstrument makes a folder with its two files. The
// texts are pointers to string literals, so they need no owner.
struct SynthInstrument
{
    const char* folder;
    const char* name;
    // Used twice: added to kIdBase for the id, and as the seed of the logo's colour and rings.
    // Organ, program 21, gets the id 0x715, whose low byte 0x15 is 21 again. It must stay unique
    // and at most 255, or ids would collide or the low byte would no longer give the program.
    int program;
    // Brings the preset's middle-C chord to the library's level.
    float gain;
    const char* description;
    std::vector<const char*> tags;
};

// Written in this order by main. The program numbers have gaps, so a row's index says nothing
// about its program.
const SynthInstrument kInstruments[] = {
    {"marble",
     "Marble",
     0,
     1.18f,
     "The plain modal voice: ten harmonics that keep their shape.",
     {"synth", "keys"}},
    {"banana_bass",
     "Banana Bass",
     1,
     1.12f,
     "A round bass that sheds partials as it holds.",
     {"synth", "bass"}},
    {"glimmerish", "Glimmerish", 4, 0.65f, "Bright prime-ratio shimmer over a soft body.", {"synth", "lead"}},
    {"crystal_strings",
     "Crystal Strings",
     6,
     0.82f,
     "Crushed, rising strings that keep growing.",
     {"synth", "pad"}},
    {"cyborg_pad", "Cyborg Pad", 7, 0.93f, "A slow pad with peeled partials and jitter.", {"synth", "pad"}},
    {"digital_pad", "Digital Pad", 9, 1.14f, "Wide digital pad with long blends.", {"synth", "pad"}},
    {"lemon_bass", "Lemon Bass", 17, 0.5f, "Saw-table bass with a sharp bite.", {"synth", "bass"}},
    {"organ", "Organ", 21, 0.66f, "Drawbar-like organ of many harmonics.", {"synth", "keys"}},
    {"pinball_lasers",
     "Pinball Lasers",
     22,
     0.34f,
     "Falling lasers from a bouncing spectrum.",
     {"synth", "fx"}},
    {"pretty_pretty",
     "Pretty Pretty",
     24,
     0.56f,
     "Glassy bells from detuned prime ratios.",
     {"synth", "keys"}},
    {"robobass", "Robobass", 26, 0.7f, "Metallic bass whose upper partials climb.", {"synth", "bass", "fx"}},
    {"sine_ish",
     "Sine-ish",
     28,
     0.35f,
     "Almost a sine: one partial after the first beat.",
     {"synth", "lead"}},
    {"slow_bird", "Slow Bird", 31, 0.87f, "A breathy, slowly opening pad.", {"synth", "pad"}},
    {"smooth_decay", "Smooth Decay", 36, 1.0f, "Soft keys that thin out as they ring.", {"synth", "keys"}},
    {"turbo_space_organ",
     "Turbo Space Organ",
     41,
     1.04f,
     "An organ in orbit, pitch peeling upwards.",
     {"synth", "keys", "fx"}},
};

// A logo of concentric rings whose colour and spacing come from the program number.
QImage makeLogo(int program)
{
    const int size = 128;
    QImage image(size, size, QImage::Format_ARGB32);
    // Steps of 47 degrees set neighbouring programs clearly apart, and the remainder keeps the hue
    // within 0 to 359. Program 21 gives 987 % 360 = 267.
    const QColor base = QColor::fromHsv((program * 47) % 360, 170, 230);
    // Between 3 and 7 rings; program 21 gets 4.
    const double rings = 3.0 + program % 5;
    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            // Maps pixel centres to -1..1 around the middle: x = 0 gives -63.5 / 64 and x = 127
            // gives 63.5 / 64, so the picture is symmetric. The 0.5 also makes the division a
            // floating-point one.
            const double dx = (x - size / 2 + 0.5) / (size / 2);
            const double dy = (y - size / 2 + 0.5) / (size / 2);
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > 1.0)
            {
                // The corners have to be cleared explicitly, because a new QImage holds
                // uninitialised pixels.
                image.setPixel(x, y, qRgba(0, 0, 0, 0));
                continue;
            }
            // Runs from 0 to 1 and is 1 at the centre; it completes as many cycles as there are
            // rings on the way to the edge.
            const double wave = 0.5 + 0.5 * std::cos(r * rings * 2.0 * M_PI);
            // Brightness is 1.0 at the centre, and the crests fade to 0.35 + 0.65 * 0.5 = 0.675 at
            // the edge; the troughs stay at 0.35. It never exceeds 1, so no colour channel passes
            // 255.
            const double light = 0.35 + 0.65 * wave * (1.0 - 0.5 * r);
            image.setPixel(
                x, y,
                qRgba(int(base.red() * light), int(base.green() * light), int(base.blue() * light), 255));
        }
    }
    return image;
}

// Stops at the first failure, names it on standard error and returns false. What was written
// before stays on disk, and files from an earlier run are overwritten.
bool writeInstrument(const QString& group, const SynthInstrument& s)
{
    const QString folder = group + "/" + s.folder;
    // mkpath also succeeds when the folder exists, so the tool can be run again on the same group.
    if (!QDir().mkpath(folder))
    {
        std::fprintf(stderr, "Cannot create %s\n", folder.toUtf8().constData());
        return false;
    }
    Brindle::TonkInstrument d;
    d.set_name(s.name);
    d.set_description(s.description);
    d.set_id(kIdBase + s.program);
    d.set_instrument_type(Brindle::TonkInstrument::Synth);
    d.set_control_type(Brindle::TonkInstrument::Keyboard);
    // The bare file name of the picture saved below into the same folder; the two names must
    // match.
    d.mutable_artwork()->set_logo("logo.png");
    d.set_gain(s.gain);
    d.set_series("MarbleSynth");
    for (const char* tag : s.tags)
        d.add_tag(tag);
    const std::string path = (folder + "/instrument.quill").toStdString();
    // Binary, because the serialized message may contain newline bytes that text mode would change
    // on Windows.
    std::ofstream out(path, std::ios::binary);
    if (!out || !d.SerializeToOstream(&out))
    {
        std::fprintf(stderr, "Cannot write %s\n", path.c_str());
        return false;
    }
    if (!makeLogo(s.program).save(folder + "/logo.png", "PNG"))
    {
        std::fprintf(stderr, "Cannot write the logo of %s\n", s.name);
        return false;
    }
    return true;
}
} // namespace

// The group's own description for the page: display name and four colours, and its logo.
bool writeGroup(const QString& group)
{
    // Prints nothing itself; main reports the failure for all three steps.
    if (!QDir().mkpath(group))
        return false;
    std::ofstream out((group + "/group.dat").toStdString());
    // One value per line, with the name first and the colours after it.
    out << "MarbleSynth\n#8a5cc8\n#5f3f8f\n#b07cff\n#6f48a7\n";
    if (!out)
        return false;
    // No instrument in the table has program 5, so the group's logo differs from theirs: hue 235
    // with 3 rings.
    return makeLogo(5).save(group + "/logo.png", "PNG");
}

// Returns 2 for a wrong argument count and 1 for the first failed write. The group files come
// first, then the instruments in table order; after a failure the remaining ones are not tried.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <group folder>\n", argv[0]);
        return 2;
    }
    const QString group = QString::fromLocal8Bit(argv[1]);
    if (!writeGroup(group))
    {
        std::fprintf(stderr, "Cannot write the group files in %s\n", argv[1]);
        return 1;
    }
    for (const SynthInstrument& s : kInstruments)
        if (!writeInstrument(group, s))
            return 1;
    return 0;
}
