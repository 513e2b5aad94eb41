// Writes the drum loops of the resource folder: synthesised kick, snare, hats, clap and percussion
// voices played from step patterns, as 16-bit stereo WAV or Ogg Vorbis, each with a picture of its
// waveform. Deterministic: the same files on every run and every machine.
//
// Usage: moodloom_beats <output folder>

#include "../content/AudioWriters.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const int RATE = 44100;
const double TWO_PI = 6.283185307179586;

// xorshift32: a noise source of our own, so the output does not depend on the C library.
struct Noise
{
    uint32_t s;
    // The state must not be zero: the shifts and xors would keep it there and the noise would be
    // constant.
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    float next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Maps the state to -1..1, with 2^31 landing on 0.
        return static_cast<float>(s) / 2147483648.0f - 1.0f;
    }
};

enum Voice
{
    Kick,
    Snare,
    ClosedHat,
    OpenHat,
    Clap,
    CongaHigh,
    CongaLow,
    Shaker,
    Cowbell,
    Rim,
    Tom
};

// One hit, mono, with its pan (-1 left .. 1 right).
std::vector<float> synthHit(Voice v, float velocity, Noise& noise, float& pan)
{
    // The first switch sets length in seconds and pan, the second computes one sample at a time.
    // The length alone decides how many noise values a hit uses.
    double dur = 0.3;
    switch (v)
    {
    case Kick:
        dur = 0.45, pan = 0.0f;
        break;
    case Snare:
        dur = 0.3, pan = 0.05f;
        break;
    case ClosedHat:
        dur = 0.09, pan = 0.3f;
        break;
    case OpenHat:
        dur = 0.5, pan = 0.3f;
        break;
    case Clap:
        dur = 0.35, pan = -0.1f;
        break;
    case CongaHigh:
        dur = 0.35, pan = -0.4f;
        break;
    case CongaLow:
        dur = 0.45, pan = -0.25f;
        break;
    case Shaker:
        dur = 0.12, pan = 0.45f;
        break;
    case Cowbell:
        dur = 0.4, pan = 0.2f;
        break;
    case Rim:
        dur = 0.08, pan = -0.2f;
        break;
    case Tom:
        dur = 0.55, pan = -0.3f;
        break;
    }
    const int n = static_cast<int>(dur * RATE);
    std::vector<float> out(n);
    double phase = 0.0, phase2 = 0.0;
    float lp = 0.0f, lp2 = 0.0f, prev = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        double t = static_cast<double>(i) / RATE;
        // Drawn for tonal voices too. The generator is shared by all hits of a loop, so changing
        // one voice's length changes the noise of the hits rendered after it.
        float w = noise.next();
        // Simple filters on the noise: a one-pole low-pass and its high-passed remainder.
        lp += 0.25f * (w - lp);
        float hp = w - lp;
        lp2 += 0.08f * (w - lp2);
        // The difference between neighbouring high-passed samples removes still more of the low
        // end; the hats and the shaker use it.
        float hp2 = hp - prev;
        prev = hp;
        double s = 0.0;
        switch (v)
        {
        case Kick:
        {
            // The pitch drops from 160 Hz towards 45 Hz. Phase is summed step by step because the
            // frequency moves; sin(2 * pi * f * t) would bend the sweep.
            double f = 45.0 + 115.0 * std::exp(-t / 0.035);
            phase += TWO_PI * f / RATE;
            // A decaying tone plus a noise click that fades within a few milliseconds.
            s = std::sin(phase) * std::exp(-t / 0.2) + 0.25 * w * std::exp(-t / 0.002);
            s *= 0.95;
            break;
        }
        case Snare:
            phase += TWO_PI * 185.0 / RATE;
            phase2 += TWO_PI * 330.0 / RATE;
            // Two tones that die quickly under a longer burst of high-passed noise.
            s = 0.45 * std::sin(phase) * std::exp(-t / 0.05) + 0.25 * std::sin(phase2) * std::exp(-t / 0.03) +
                0.75 * hp * std::exp(-t / 0.085);
            break;
        case ClosedHat:
            s = 0.5 * hp2 * std::exp(-t / 0.016);
            break;
        case OpenHat:
            s = 0.4 * hp2 * std::exp(-t / 0.13);
            break;
        case Clap:
        {
            // Three short bursts at 0, 11 and 23 ms, then a longer tail from 30 ms, make up the
            // envelope. The bursts add up where they overlap.
            double e = 0.0;
            for (double t0 : {0.0, 0.011, 0.023})
                if (t >= t0)
                    e += std::exp(-(t - t0) / 0.004);
            if (t >= 0.03)
                e += 0.8 * std::exp(-(t - 0.03) / 0.09);
            s = 0.6 * (lp2 - 0.5f * lp) * 3.0 * e;
            break;
        }
        case CongaHigh:
        case CongaLow:
        {
            // The pitch starts a quarter higher and settles: 412.5 to 330 Hz for the high drum,
            // 275 to 220 Hz for the low one.
            double f0 = v == CongaHigh ? 330.0 : 220.0;
            phase += TWO_PI * f0 * (1.0 + 0.25 * std::exp(-t / 0.012)) / RATE;
            s = 0.8 * std::sin(phase) * std::exp(-t / 0.11) + 0.2 * hp * std::exp(-t / 0.004);
            break;
        }
        case Shaker:
        {
            // Rises in a straight line for 20 ms, then decays; both parts give 1 where they meet,
            // so there is no jump.
            double e = (t < 0.02 ? t / 0.02 : std::exp(-(t - 0.02) / 0.03));
            s = 0.45 * hp2 * e;
            break;
        }
        case Cowbell:
            phase += TWO_PI * 545.0 / RATE;
            phase2 += TWO_PI * 815.0 / RATE;
            // Each tone carries its third harmonic at a third of the strength, the first two terms
            // of a square wave.
            s = 0.3 *
                (std::sin(phase) + std::sin(3 * phase) / 3.0 + std::sin(phase2) +
                 std::sin(3 * phase2) / 3.0) *
                std::exp(-t / 0.08);
            break;
        case Rim:
            phase += TWO_PI * 1700.0 / RATE;
            s = 0.6 * std::sin(phase) * std::exp(-t / 0.008) + 0.4 * hp * std::exp(-t / 0.003);
            break;
        case Tom:
        {
            // Falls from 155 Hz towards 95 Hz.
            double f = 95.0 + 60.0 * std::exp(-t / 0.05);
            phase += TWO_PI * f / RATE;
            s = 0.85 * std::sin(phase) * std::exp(-t / 0.2);
            break;
        }
        }
        // A short fade at the end of every hit, so no hit ends in a step.
        double tail = (n - i) / (0.005 * RATE);
        out[i] = static_cast<float>(s * velocity * (tail < 1.0 ? tail : 1.0));
    }
    return out;
}

struct Track
{
    Voice voice;
    // Four steps per beat; '.' rest, 'o' ghost, 'x' normal, 'X' accent. Repeats over the loop.
    std::string pattern;
};

struct DrumLoopRecipe
{
    int bpm;
    int beats;
    const char* name;
    bool ogg;
    double swing; // delay of the off-beat sixteenths, in steps
    std::vector<Track> tracks;
    // The last bar of loops of two bars or more: replaces that voice's steps there (or adds the voice).
    std::vector<Track> fill;
};

std::vector<DrumLoopRecipe> loops()
{
    // Patterns are 16 steps, one bar of four beats. Beats and tempo must give a whole number of
    // frames or main stops: 16 beats at 120 bpm is 352800. Track order matters as well, since it
    // sets the order in which hits draw noise.
    return {
        {120,
         16,
         "Funk Groove",
         false,
         0.0,
         {{Kick, "X.....x...x..x.."},
          {Snare, "....X..o.o..X..o"},
          {ClosedHat, "x.x.x.xxx.x.x.x."},
          {OpenHat, "..............x."}},
         {{Snare, "....X..o.oXoXoXX"}, {Tom, "..........x.x..."}}},
        {90,
         8,
         "Slow Swing",
         false,
         0.33,
         {{Kick, "X.......x.x....."}, {Snare, "....X.......X..o"}, {ClosedHat, "x.xxx.xxx.xxx.xx"}},
         {}},
        {100,
         4,
         "Basic Beat",
         false,
         0.0,
         {{Kick, "X.......X......."}, {Snare, "....X.......X..."}, {ClosedHat, "x.x.x.x.x.x.x.x."}},
         {}},
        {128,
         8,
         "Four On The Floor",
         false,
         0.0,
         {{Kick, "X...X...X...X..."},
          {Clap, "....X.......X..."},
          {ClosedHat, "x.x.x.x.x.x.x.x."},
          {OpenHat, "..x...x...x...x."},
          {Shaker, "oooxoooxoooxooox"}},
         {}},
        {140,
         16,
         "Breakbeat Rush",
         true,
         0.0,
         {{Kick, "X.x.......x.x..."},
          {Snare, "....X..o.o..X..."},
          {ClosedHat, "xxxxxxxxxxxxxxxx"},
          {Rim, "..............o."}},
         {{Snare, "....X..oXoXoXXXX"}}},
        {105,
         8,
         "Conga Shaker",
         true,
         0.1,
         {{CongaLow, "x..x..x.....x..."},
          {CongaHigh, "..x...x.x.xx..x."},
          {Shaker, "xoxoxoxoxoxoxoxo"},
          {Cowbell, "X.....X.....x..."},
          {Kick, "X.......X......."}},
         {}},
        {75,
         4,
         "Halftime Stomp",
         false,
         0.0,
         {{Kick, "X.....X...X....."}, {Clap, "........X......."}, {ClosedHat, "x.xox.xox.xox.xo"}},
         {}},
        {84,
         8,
         "Rim Shuffle",
         false,
         0.25,
         {{Kick, "X......xX......."},
          {Rim, "....X.......X..o"},
          {ClosedHat, "x.x.x.x.x.x.x.x."},
          {Tom, "..............x."}},
         {}},
    };
}

float velocityOf(char c)
{
    switch (c)
    {
    case 'X':
        return 1.0f;
    case 'x':
        return 0.75f;
    case 'o':
        return 0.4f;
    // A rest, and so is any character not listed above.
    default:
        return 0.0f;
    }
}

// Exactly beats * 60 / bpm * 44100 frames; the hits' tails wrap to the start, so the loop is seamless.
std::vector<float> render(const DrumLoopRecipe& recipe, int64_t frames)
{
    std::vector<float> mix(frames * 2, 0.0f);
    // May be fractional, 5512.5 at 120 bpm. Hit positions are therefore computed from the step
    // number and rounded once, so no error builds up along the loop.
    const double stepFrames = 60.0 * RATE / recipe.bpm / 4.0;
    const int steps = recipe.beats * 4;
    // 16 beats are 64 steps with the fill from step 48. A 4-beat loop gets fillStart equal to
    // steps, which leaves the fill loop nothing to do.
    const int fillStart = steps >= 32 ? steps - 16 : steps; // the last bar of two or more

    // Per voice, the velocity of every step of the whole loop.
    std::vector<std::pair<Voice, std::vector<float>>> lanes;
    // Finds a voice's lane or adds a silent one. Adding can move the vectors, so a returned
    // reference is good only until the next call; the loops below fetch a new one per track.
    auto lane = [&](Voice v) -> std::vector<float>&
    {
        for (auto& l : lanes)
            if (l.first == v)
                return l.second;
        lanes.push_back({v, std::vector<float>(steps, 0.0f)});
        return lanes.back().second;
    };
    for (const Track& t : recipe.tracks)
    {
        std::vector<float>& l = lane(t.voice);
        for (int s = 0; s < steps; ++s)
            l[s] = velocityOf(t.pattern[s % t.pattern.size()]);
    }
    // Rests in a fill overwrite too, so the voice's normal pattern is gone from that bar. A voice
    // found only in the fill stays silent before it.
    for (const Track& t : recipe.fill)
    {
        std::vector<float>& l = lane(t.voice);
        for (int s = fillStart; s < steps; ++s)
            l[s] = velocityOf(t.pattern[(s - fillStart) % t.pattern.size()]);
    }

    // Seeded from the name, so each loop has its own repeatable noise, and renaming a loop changes
    // its sound. The cast gives the same seed whether char is signed or not.
    uint32_t seed = 12345;
    for (const char* c = recipe.name; *c; ++c)
        seed = seed * 31 + static_cast<unsigned char>(*c);
    Noise noise(seed);
    for (const auto& [voice, velocities] : lanes)
        for (int s = 0; s < steps; ++s)
        {
            // Rests are skipped before synthesis and draw no noise.
            if (velocities[s] == 0.0f)
                continue;
            // Only odd steps are delayed. At 84 bpm a step is 7875 frames, so a swing of 0.25
            // moves step 1 to 9843.75, rounded to 9844.
            double at = s * stepFrames + ((s & 1) ? recipe.swing * stepFrames : 0.0);
            int64_t start = static_cast<int64_t>(std::llround(at));
            float pan = 0.0f;
            std::vector<float> hit = synthHit(voice, velocities[s], noise, pan);
            // Constant-power panning: the squares of the two gains add up to 1, so a hit keeps its
            // loudness wherever it is placed.
            float gl = std::sqrt(0.5f * (1.0f - pan)), gr = std::sqrt(0.5f * (1.0f + pan));
            for (size_t i = 0; i < hit.size(); ++i)
            {
                int64_t f = (start + static_cast<int64_t>(i)) % frames;
                mix[2 * f] += gl * hit[i];
                mix[2 * f + 1] += gr * hit[i];
            }
        }

    float peak = 0.0f;
    for (float v : mix)
        peak = std::max(peak, std::fabs(v));
    // Overlapping hits can add up beyond 1, so the whole mix is scaled to a peak of 0.89. A silent
    // mix is left alone to avoid dividing by zero.
    if (peak > 0.0f)
        for (float& v : mix)
            v *= 0.89f / peak;
    return mix;
}

// The loop's waveform over a beat grid, in a colour of its own.
bool writePicture(const std::string& path, const DrumLoopRecipe& recipe, const std::vector<float>& mix)
{
    const int size = 256;
    QImage img(size, size, QImage::Format_RGB32);
    // Hashes the name to a hue of 0..359, so a loop keeps its colour from run to run.
    uint32_t h = 0;
    for (const char* c = recipe.name; *c; ++c)
        h = h * 131 + static_cast<unsigned char>(*c);
    const int hue = static_cast<int>(h % 360);
    for (int y = 0; y < size; ++y)
    {
        // Brightness grows from 60 in the top row to 139 in the bottom one.
        QColor c = QColor::fromHsv(hue, 150, 60 + y * 80 / size);
        // Format_RGB32 stores one 32-bit QRgb per pixel, which allows writing the row directly.
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size; ++x)
            line[x] = c.rgb();
    }
    const QRgb grid = QColor::fromHsv(hue, 60, 170).rgb();
    const QRgb bar = QColor::fromHsv(hue, 30, 230).rgb();
    for (int b = 0; b < recipe.beats; ++b)
    {
        // With 8 beats the lines are 32 pixels apart; every fourth one, starting at the left edge,
        // marks a bar.
        int x = b * size / recipe.beats;
        for (int y = 0; y < size; ++y)
            img.setPixel(x, y, (b % 4 == 0) ? bar : grid);
    }
    // The opposite hue, to stand out from the background.
    const QRgb wave = QColor::fromHsv((hue + 180) % 360, 90, 255).rgb();
    const size_t frames = mix.size() / 2;
    for (int x = 0; x < size; ++x)
    {
        // Each column ends where the next begins, so no frame is skipped or counted twice, and the
        // last column ends at the final frame.
        size_t a = frames * x / size, e = frames * (x + 1) / size;
        float peak = 0.0f;
        for (size_t f = a; f < e; ++f)
            peak = std::max(peak, 0.5f * (std::fabs(mix[2 * f]) + std::fabs(mix[2 * f + 1])));
        // A peak of 0.89 gives 106, so the bars stay between rows 22 and 234. Silence still draws
        // the centre pixel.
        int half = static_cast<int>(peak * (size / 2 - 8));
        for (int y = size / 2 - half; y <= size / 2 + half; ++y)
            img.setPixel(x, y, wave);
    }
    return img.save(QString::fromStdString(path), "PNG");
}
} // namespace

int main(int argc, char** argv)
{
    // Wrong usage exits with 2, any later failure with 1. Files written before a failure stay in
    // the folder.
    if (argc != 2)
    {
        std::cerr << "usage: moodloom_beats <output folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec)
    {
        std::cerr << "cannot create " << folder << ": " << ec.message() << std::endl;
        return 1;
    }
    for (const DrumLoopRecipe& recipe : loops())
    {
        // The file name promises this many frames exactly.
        const int64_t numerator = static_cast<int64_t>(recipe.beats) * 60 * RATE;
        // Tested on integers, before any rounding can hide a remainder: 4 beats at 75 bpm give
        // exactly 141120 frames, while 8 beats at 127 bpm would be refused.
        if (numerator % recipe.bpm != 0)
        {
            std::cerr << recipe.name << ": " << recipe.beats << " beats at " << recipe.bpm
                      << " bpm is not a whole number of frames" << std::endl;
            return 1;
        }
        const int64_t frames = numerator / recipe.bpm;
        // Tempo, beats and name form the stem, as in "120 16 Funk Groove"; audio and picture share
        // it.
        const std::string stem = folder + "/" + std::to_string(recipe.bpm) + " " +
                                 std::to_string(recipe.beats) + " " + recipe.name;
        std::vector<float> mix = render(recipe, frames);
        const std::string audio = stem + (recipe.ogg ? ".ogg" : ".wav");
        bool ok = recipe.ogg ? content::writeOgg(audio, mix, 2, RATE) : content::writeWav(audio, mix);
        // The picture is attempted only once the audio has been written.
        if (!ok || !writePicture(stem + ".png", recipe, mix))
        {
            std::cerr << "failed to write " << stem << std::endl;
            return 1;
        }
        std::cout << "wrote " << audio << " (" << frames << " frames)" << std::endl;
    }
    return 0;
}
