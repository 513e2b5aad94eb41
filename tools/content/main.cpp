// Writes the instrument library into a resource folder: moodloom_content <res_dir> <soundfont.sf2>.
// Everything is synthesised here, deterministically: the same build gives the same files.
#include "AudioWriters.h"
#include "samplepack.pb.h"
#include "tonkinstrument.pb.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// Must match the 44100 that writeWav puts in its header and writeOgg takes by default; otherwise
// the tones play at the wrong pitch and length.
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Cleared by fail and not set back, so one failure makes main return 1 even though the remaining
// files are still attempted.
bool g_ok = true;

void fail(const std::string& what)
{
    std::cerr << "content: " << what << std::endl;
    g_ok = false;
}

// mkpath also creates missing parents and succeeds when the folder is already there, so a second
// run over the same tree works.
void makeDir(const std::string& path)
{
    if (!QDir().mkpath(QString::fromStdString(path)))
        fail("cannot create " + path);
}

// Equal temperament: note 69 is 440 Hz and 12 notes double it, so 81 gives 880 Hz and 57 gives 220
// Hz.
double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A small deterministic noise source.
class Noise
{
public:
    explicit Noise(uint32_t seed) : m_state(seed) {}
    float next()
    {
        // A linear congruential step that relies on unsigned wrap-around at 2^32, so the sequence
        // depends on the seed alone.
        m_state = m_state * 1664525u + 1013904223u;
        // Reading the state as signed and dividing by 2^31 gives values from -1 to 1.
        return static_cast<float>(static_cast<int32_t>(m_state)) / 2147483648.0f;
    }

private:
    uint32_t m_state;
};

// Scales both channels by one common factor, which keeps the stereo balance: a maximum of 1.4 with
// a peak of 0.7 halves every sample. A silent buffer stays as it is, since there is nothing to
// divide by.
void normalise(std::vector<float>& audio, float peak)
{
    float max = 0.0f;
    for (float x : audio)
        max = std::max(max, std::fabs(x));
    if (max > 0.0f)
        for (float& x : audio)
            x *= peak / max;
}

// Short fades at both ends so no sample starts or stops with a click.
void fadeEnds(std::vector<float>& audio, int inFrames, int outFrames)
{
    // Expects stereo frames. The two fades are applied one after the other, so where they overlap
    // in a short buffer the frames are scaled twice.
    const int frames = static_cast<int>(audio.size() / 2);
    for (int i = 0; i < inFrames && i < frames; ++i)
    {
        const float g = static_cast<float>(i) / inFrames;
        audio[2 * i] *= g;
        audio[2 * i + 1] *= g;
    }
    // Counts backwards from the last frame, whose gain is 0. With outFrames 2000, the frame 1000
    // places before the last gets 0.5.
    for (int i = 0; i < outFrames && i < frames; ++i)
    {
        const float g = static_cast<float>(i) / outFrames;
        audio[2 * (frames - 1 - i)] *= g;
        audio[2 * (frames - 1 - i) + 1] *= g;
    }
}

// ---- tones ----------------------------------------------------------------------------------

// Electric-piano-like keys: a strong fundamental, soft even harmonics, a bright tine that dies fast,
// and a slow gentle auto-pan.
std::vector<float> keysTone(int note, double seconds)
{
    const int frames = static_cast<int>(seconds * kRate);
    const double f = noteHz(note);
    std::vector<float> out(frames * 2);
    // Higher notes die sooner: note 36 gives 0.9 and note 84 gives 2.34. Below note 6 the value
    // turns negative and the tone would grow instead.
    const double decay = 0.9 + (note - 36) * 0.03;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
        {
            // Keeps partials well under 22050 Hz, half the sample rate, above which they would
            // fold back as false tones. At note 96 (2093 Hz) the eighth, 16744 Hz, is the first to
            // go.
            if (f * h > 16000.0)
                break;
            // Harmonic 2 starts at 0.45 / 4 = 0.1125 of the fundamental. The decay rate grows with
            // h, from 1.1 to 4.6 times decay, so the tone darkens as it rings.
            const double a = (h == 1 ? 1.0 : 0.45 / (h * h)) * std::exp(-t * decay * (0.6 + 0.5 * h));
            x += a * std::sin(2.0 * kPi * f * h * t);
        }
        // The tine sits on the seventh harmonic and falls to about a third within 60 ms.
        if (f * 7.0 < 18000.0)
            x += 0.25 * std::exp(-t * 18.0) * std::sin(2.0 * kPi * f * 7.0 * t + 0.3);
        // What one channel loses the other gains, so the sum of the two stays even while the sound
        // moves.
        const double pan = 0.12 * std::sin(2.0 * kPi * 4.5 * t);
        out[2 * i] = static_cast<float>(x * (1.0 - pan));
        out[2 * i + 1] = static_cast<float>(x * (1.0 + pan));
    }
    // Normalising comes before the fades, which can only lower samples, so the peak stays within
    // 0.7.
    normalise(out, 0.7f);
    fadeEnds(out, 16, 2000);
    return out;
}

// Round bass: a few harmonics whose brightness falls quickly, mono.
std::vector<float> bassTone(int note, double seconds)
{
    const int frames = static_cast<int>(seconds * kRate);
    const double f = noteHz(note);
    std::vector<float> mono(frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        double x = 0.0;
        // Each harmonic starts at 1/h, like a sawtooth, and decays faster the higher it is. With
        // the extra 0.7 below, the first falls at rate 3.1 and the tenth at 17.5. The roots in use
        // need no frequency limit: note 52 tops out near 1650 Hz.
        for (int h = 1; h <= 10; ++h)
            x += std::exp(-t * (0.8 + 1.6 * h)) / h * std::sin(2.0 * kPi * f * h * t);
        mono[i] = static_cast<float>(x * std::exp(-t * 0.7));
    }
    // Both channels get the same samples. writeSamplePack relies on this when it keeps only the
    // left channel for a mono zone.
    std::vector<float> stereo(frames * 2);
    for (int i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    normalise(stereo, 0.8f);
    fadeEnds(stereo, 16, 1500);
    return stereo;
}

// Warm pad: three slightly detuned soft saws per channel.
std::vector<float> padTone(int note, double seconds)
{
    const int frames = static_cast<int>(seconds * kRate);
    const double f = noteHz(note);
    // Relative offsets, one row per channel: at 440 Hz, -0.006 gives 437.36 Hz. The rows differ so
    // that the channels beat differently and the pad sounds wide.
    const double detune[2][3] = {{-0.006, 0.0, 0.004}, {-0.003, 0.002, 0.007}};
    std::vector<float> out(frames * 2);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / kRate;
            double x = 0.0;
            for (double d : detune[c])
            {
                const double fd = f * (1.0 + d);
                // Stops after 12 harmonics or at 12000 Hz, whichever comes first. The phase term
                // spreads the partials' starting points and sets the two channels apart.
                for (int h = 1; h <= 12 && fd * h < 12000.0; ++h)
                    x += std::sin(2.0 * kPi * fd * h * t + h * 0.7 + c) / (h * h * 0.6 + 0.4);
            }
            // Rises from 0 to about 0.78 after one second, so the sample swells by itself before
            // any envelope is applied.
            const double swell = 1.0 - std::exp(-t * 1.5);
            out[2 * i + c] = static_cast<float>(x * swell * (1.0 + 0.1 * std::sin(2.0 * kPi * 0.3 * t + c)));
        }
    }
    normalise(out, 0.6f);
    fadeEnds(out, 64, 22050);
    return out;
}

// Drum voices of the kit, by key.
std::vector<float> drumTone(int key)
{
    // The seed depends only on the key, so a voice keeps its exact noise when other voices are
    // added or reordered.
    Noise noise(static_cast<uint32_t>(key * 7919 + 17));
    // The open hat and the crash decay slowly and need more than this default; at 1.8 s the crash
    // has fallen to about 1%.
    double seconds = 0.5;
    switch (key)
    {
    case 46:
        seconds = 0.9;
        break;
    case 49:
        seconds = 1.8;
        break;
    default:
        break;
    }
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<float> out(frames * 2);
    // These carry over from frame to frame. The phase is summed step by step because some voices
    // change pitch as they sound, and sin(2 pi f t) with a moving f would not follow that pitch.
    double phase = 0.0, hp = 0.0, prev = 0.0, bp1 = 0.0, bp2 = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        const double n = noise.next();
        // One-pole high-pass of the noise for the cymbals.
        hp = 0.85 * (hp + n - prev);
        // Has to follow the filter step, which needs the previous frame's noise. Set earlier, n -
        // prev would be zero and the hats would be silent.
        prev = n;
        // A crude band-pass for the clap.
        bp1 += 0.25 * (n - bp1);
        // Two low-passes in series. Their difference, used by the clap, cancels the slow part that
        // both let through, while the fast part is already weakened in bp1.
        bp2 += 0.25 * (bp1 - bp2);
        double x = 0.0;
        switch (key)
        {
        case 36: // kick
            // The pitch drops from 158 Hz towards 48 Hz and is near 75 Hz after 50 ms. The noise
            // is only a short click at the start.
            phase += 2.0 * kPi * (48.0 + 110.0 * std::exp(-t * 28.0)) / kRate;
            x = std::sin(phase) * std::exp(-t * 6.5) + 0.15 * n * std::exp(-t * 200.0);
            break;
        case 38: // snare
            // A steady 185 Hz body under noise that decays more slowly, at 14 against 22, so the
            // end of the hit is mostly noise.
            phase += 2.0 * kPi * 185.0 / kRate;
            x = 0.6 * std::sin(phase) * std::exp(-t * 22.0) + 0.7 * n * std::exp(-t * 14.0);
            break;
        case 39: // clap: three quick bursts and a tail
        {
            // Start times in seconds. Each burst adds to the envelope from its own start: at 11 ms
            // the first is down to 0.14 and the second adds 1.
            const double bursts[] = {0.0, 0.011, 0.023};
            for (double b : bursts)
                if (t >= b)
                    x += std::exp(-(t - b) * 180.0);
            // The comparison counts as 0 or 1 and switches the tail on at 30 ms. The summed
            // envelope then shapes the band-passed noise.
            x = (x + 0.5 * std::exp(-std::max(0.0, t - 0.03) * 18.0) * (t >= 0.03)) * (bp1 - bp2) * 3.0;
            break;
        }
        case 42: // closed hat
            x = hp * std::exp(-t * 45.0);
            break;
        case 46: // open hat
            x = hp * std::exp(-t * 5.5);
            break;
        case 49: // crash
            x = (0.7 * hp + 0.3 * n) * std::exp(-t * 2.4);
            break;
        case 41: // low tom
        case 45: // mid tom
        case 48: // high tom
        {
            // The pitch starts at 1.6 times the base and settles on it, so the low tom slides from
            // 144 Hz to 90 Hz.
            const double base = key == 41 ? 90.0 : key == 45 ? 130.0 : 180.0;
            phase += 2.0 * kPi * base * (1.0 + 0.6 * std::exp(-t * 20.0)) / kRate;
            x = std::sin(phase) * std::exp(-t * 7.0) + 0.1 * n * std::exp(-t * 60.0);
            break;
        }
        case 37: // rim
            phase += 2.0 * kPi * 520.0 / kRate;
            x = std::sin(phase) * std::exp(-t * 90.0) + 0.4 * n * std::exp(-t * 150.0);
            break;
        default:
            break;
        }
        // A touch of width from a one-sample offset of the noise part.
        out[2 * i] = static_cast<float>(x);
        // The right channel is a slightly quieter copy with a little of the current noise value
        // mixed in, which dies away quickly.
        out[2 * i + 1] = static_cast<float>(x * 0.97 + 0.03 * n * std::exp(-t * 30.0));
    }
    // The factors inside a voice only set the balance between its parts, since each voice is
    // brought to the same peak here.
    normalise(out, 0.85f);
    fadeEnds(out, 4, 400);
    return out;
}

// ---- pictures -------------------------------------------------------------------------------

void writeLogo(const std::string& path, QColor top, QColor bottom, const std::function<void(QPainter&)>& draw)
{
    QImage image(128, 128, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared; the corners outside the rounded
    // square stay transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient g(0, 0, 0, 128);
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, bottom);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 124, 124), 18, 18);
    // This is the state draw starts with: a near-white pen 4 wide and no fill. A callback that
    // wants filled shapes sets its own brush.
    p.setPen(QPen(QColor(255, 255, 255, 230), 4));
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.end();
    if (!image.save(QString::fromStdString(path), "PNG"))
        fail("cannot write " + path);
}

void drawKeys(QPainter& p)
{
    p.setBrush(QColor(255, 255, 255, 230));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i)
        p.drawRect(QRectF(18 + i * 15.5, 40, 13, 56));
    p.setBrush(QColor(30, 30, 40));
    // Black keys straddle the gaps between the whites. Index 2 is left out, as a piano has none
    // between its third and fourth white keys from C.
    for (int i : {0, 1, 3, 4})
        p.drawRect(QRectF(27 + i * 15.5, 40, 9, 32));
}

void drawWave(QPainter& p, double cycles, double amp)
{
    QPainterPath path;
    for (int x = 16; x <= 112; ++x)
    {
        // The sine is subtracted because y grows downwards in Qt, so a positive half-wave points
        // up. (x - 16) / 96 runs from 0 to 1 across the picture.
        const double y = 64 - amp * std::sin((x - 16) / 96.0 * cycles * 2.0 * kPi);
        if (x == 16)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    // Needs the empty brush set by writeLogo; a solid one would fill the area between the curve
    // and its end points.
    p.drawPath(path);
}

void drawPads(QPainter& p)
{
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    // Steps of 30 with pads 24 wide end at 106, leaving the same margin of 22 on both sides.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.drawRoundedRect(QRectF(22 + c * 30, 22 + r * 30, 24, 24), 5, 5);
}

void drawMicrophone(QPainter& p)
{
    p.drawRoundedRect(QRectF(50, 22, 28, 52), 14, 14);
    // Qt takes angles in sixteenths of a degree. Starting at the left and sweeping 180 degrees
    // anticlockwise draws the lower half, whose bottom at y = 90 meets the stand.
    p.drawArc(QRectF(38, 44, 52, 46), 180 * 16, 180 * 16);
    p.drawLine(64, 90, 64, 106);
    p.drawLine(48, 106, 80, 106);
}

void drawFlower(QPainter& p)
{
    for (int i = 0; i < 6; ++i)
    {
        // The petals sit 60 degrees apart with centres 22 from each other and a radius of 14, so
        // neighbours overlap.
        const double a = i * kPi / 3.0;
        p.drawEllipse(QPointF(64 + 22 * std::cos(a), 64 + 22 * std::sin(a)), 14, 14);
    }
    p.drawEllipse(QPointF(64, 64), 8, 8);
}

void drawJack(QPainter& p)
{
    p.drawRect(QRectF(28, 54, 40, 20));
    p.drawLine(68, 64, 100, 64);
    p.drawEllipse(QPointF(102, 64), 4, 4);
    p.drawLine(20, 64, 28, 64);
}

// ---- files ----------------------------------------------------------------------------------

bool writeMessage(const std::string& path, const google::protobuf::Message& message)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Nothing is serialised if the file did not open. The failure is recorded by fail, so callers
    // here can ignore the result.
    if (!out || !message.SerializeToOstream(&out))
    {
        fail("cannot write " + path);
        return false;
    }
    return true;
}

void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps each newline as one byte on every platform, so the output does not depend
    // on where the tool runs.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        fail("cannot write " + path);
}

// Filled by position at the call sites, so field order matters: name, description and series are
// all strings, and swapping them would still compile.
struct Descriptor
{
    std::string name, description, series;
    // The ids given below all differ: 1, 101, 201, 301, 3001, and 4000 plus the preset number.
    int id;
    Brindle::TonkInstrument::InstrumentType type;
    Brindle::TonkInstrument::ControlType control;
    float gain;
    std::vector<std::string> tags;
};

void writeInstrument(const std::string& folder, const Descriptor& d, QColor top, QColor bottom,
                     const std::function<void(QPainter&)>& draw)
{
    // The folder must exist first, since neither ofstream nor QImage::save creates it.
    makeDir(folder);
    Brindle::TonkInstrument message;
    message.set_name(d.name);
    message.set_description(d.description);
    message.set_id(d.id);
    message.set_instrument_type(d.type);
    message.set_control_type(d.control);
    message.set_gain(d.gain);
    message.set_series(d.series);
    for (const std::string& tag : d.tags)
        message.add_tag(tag);
    // A bare file name, which must match the logo written into the same folder below.
    message.mutable_artwork()->set_logo("logo.png");
    writeMessage(folder + "/instrument.quill", message);
    writeLogo(folder + "/logo.png", top, bottom, draw);
}

// One sample and the key range it serves, filled by position. The four envelope values have no
// defaults, so each initialiser has to give them.
struct ZoneAudio
{
    int start, end, root;
    // Interleaved stereo, even when mono is set; the reduction to one channel happens on writing.
    std::vector<float> audio;
    bool ogg = false;
    // Looked at only when ogg is set, as WAV zones are written in stereo regardless.
    bool mono = false;
    float attack, decay, sustain, release;
};

void writeSamplePack(const std::string& instrumentFolder, const std::string& name,
                     const std::vector<ZoneAudio>& zones)
{
    const std::string folder = instrumentFolder + "/samplepack";
    makeDir(folder);
    Brindle::SamplePack pack;
    pack.set_name(name);
    for (const ZoneAudio& z : zones)
    {
        // Named after the root key, so roots must differ within a pack; a second zone with the
        // same root and format would overwrite the first. Root 84 as Ogg gives zone_84.ogg.
        const std::string file = "zone_" + std::to_string(z.root) + (z.ogg ? ".ogg" : ".wav");
        bool ok;
        if (!z.ogg)
        {
            ok = content::writeWav(folder + "/" + file, z.audio);
        }
        else if (z.mono)
        {
            // Takes the left sample of each frame: mono frame 3 is stereo index 6.
            std::vector<float> mono(z.audio.size() / 2);
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] = z.audio[2 * i];
            ok = content::writeOgg(folder + "/" + file, mono, 1);
        }
        else
        {
            ok = content::writeOgg(folder + "/" + file, z.audio, 2);
        }
        // A zone whose audio failed is still listed in the pack; the exit code of the run is what
        // shows the failure.
        if (!ok)
            fail("cannot write " + folder + "/" + file);
        Brindle::SamplePack::Zone* zone = pack.add_zone();
        zone->set_start_key(z.start);
        zone->set_end_key(z.end);
        // Each zone spans the full velocity range, so velocity does not choose between samples.
        zone->set_start_vel(0);
        zone->set_end_vel(127);
        zone->set_root_key(z.root);
        zone->set_envelope(Brindle::SamplePack::ADSR);
        zone->set_filename(file);
        Brindle::SamplePack::Zone::ADSRParams* p = zone->mutable_adsr_params();
        p->set_attack_time(z.attack);
        p->set_decay_time(z.decay);
        p->set_sustain_level(z.sustain);
        p->set_release_time(z.release);
    }
    writeMessage(folder + "/samplepack.tspk", pack);
}

// The sampler's envelope clock speeds up with the note's age (after k frames, k(k+1)/882000 units have
// passed), so these times are in those units: 0.02 is about 3 ms of attack, 60 a release of a few
// hundred milliseconds after a short note.
constexpr float kQuickAttack = 0.02f;
constexpr float kRelease = 60.0f;

void writeGroup(const std::string& folder, const std::string& name, QColor colour)
{
    makeDir(folder);
    // Five lines in a fixed order: the name, the colour itself, then a darker, a lighter and a
    // slightly darker shade, each as #rrggbb. QColor(70, 120, 200) is written as #4678c8.
    writeText(folder + "/group.dat", name + "\n" + colour.name().toStdString() + "\n" +
                                         colour.darker(140).name().toStdString() + "\n" +
                                         colour.lighter(130).name().toStdString() + "\n" +
                                         colour.darker(120).name().toStdString() + "\n");
    writeLogo(folder + "/logo.png", colour.lighter(120), colour.darker(130),
              [](QPainter& p) { drawWave(p, 1.0, 24); });
}

void buildEssentials(const std::string& root)
{
    const std::string group = root + "/00_essentials";
    writeGroup(group, "Essentials", QColor(70, 120, 200));

    // Zones every octave, each reaching halfway to its neighbours; the top one is Ogg Vorbis.
    const int roots[] = {36, 48, 60, 72, 84};
    std::vector<ZoneAudio> zones;
    for (size_t i = 0; i < 5; ++i)
    {
        // Ranges meet without gap or overlap because the roots are 12 apart: 48 covers 42 to 53
        // and 60 starts at 54. The outer zones stretch to 0 and 127. Roots with another spacing
        // would need other offsets than 6 and 5.
        const int start = i == 0 ? 0 : roots[i] - 6;
        const int end = i == 4 ? 127 : roots[i] + 5;
        zones.push_back({start, end, roots[i], keysTone(roots[i], 2.5), i == 4, false, kQuickAttack, 0.0f,
                         1.0f, kRelease});
    }
    const std::string classic = group + "/classic";
    writeInstrument(classic,
                    {"Classic Keys",
                     "A warm electric piano with a bell-like attack.",
                     "Essentials",
                     1,
                     Brindle::TonkInstrument::Sampled,
                     Brindle::TonkInstrument::Keyboard,
                     0.53f,
                     {"keys", "warm"}},
                    QColor(90, 150, 230), QColor(30, 60, 130), drawKeys);
    writeSamplePack(classic, "Classic Keys", zones);

    std::vector<ZoneAudio> bass;
    const int bassRoots[] = {28, 40, 52};
    for (size_t i = 0; i < 3; ++i)
    {
        // The same scheme as for the keys, giving 0 to 33, 34 to 45 and 46 to 127.
        const int start = i == 0 ? 0 : bassRoots[i] - 6;
        const int end = i == 2 ? 127 : bassRoots[i] + 5;
        // The middle zone is a mono Ogg Vorbis file.
        bass.push_back({start, end, bassRoots[i], bassTone(bassRoots[i], 2.0), i == 1, i == 1, kQuickAttack,
                        0.0f, 1.0f, kRelease});
    }
    const std::string round = group + "/round_bass";
    writeInstrument(round,
                    {"Round Bass",
                     "A round, plucked electric bass.",
                     "Essentials",
                     101,
                     Brindle::TonkInstrument::Sampled,
                     Brindle::TonkInstrument::Keyboard,
                     1.05f,
                     {"bass", "warm"}},
                    QColor(200, 120, 60), QColor(110, 50, 20), [](QPainter& p) { drawWave(p, 1.5, 30); });
    writeSamplePack(round, "Round Bass", bass);
}

void buildAtmospheres(const std::string& root)
{
    const std::string group = root + "/10_atmospheres";
    writeGroup(group, "Atmospheres", QColor(120, 80, 180));
    std::vector<ZoneAudio> zones;
    const int roots[] = {48, 60, 72};
    for (size_t i = 0; i < 3; ++i)
    {
        const int start = i == 0 ? 0 : roots[i] - 6;
        const int end = i == 2 ? 127 : roots[i] + 5;
        // A slow attack on top of the sample's own swell; the middle zone is Ogg Vorbis.
        zones.push_back(
            {start, end, roots[i], padTone(roots[i], 5.0), i == 1, false, 40.0f, 0.0f, 1.0f, 400.0f});
    }
    const std::string pad = group + "/warm_pad";
    writeInstrument(pad,
                    {"Warm Pad",
                     "Soft detuned strings of air.",
                     "Atmospheres",
                     201,
                     Brindle::TonkInstrument::Sampled,
                     Brindle::TonkInstrument::Keyboard,
                     1.38f,
                     {"pad", "warm", "ambient"}},
                    QColor(160, 110, 220), QColor(60, 30, 110), [](QPainter& p) { drawWave(p, 3.0, 18); });
    writeSamplePack(pad, "Warm Pad", zones);
}

void buildDrums(const std::string& root)
{
    const std::string group = root + "/20_drums";
    writeGroup(group, "Drums", QColor(200, 60, 70));
    std::vector<ZoneAudio> zones;
    // One key per voice, General MIDI places; no pitch shifting.
    for (int key : {36, 37, 38, 39, 41, 42, 45, 46, 48, 49})
        zones.push_back({key, key, key, drumTone(key), false, false, 0.0f, 0.0f, 1.0f, 2000.0f});
    const std::string kit = group + "/tonk_kit";
    writeInstrument(kit,
                    {"Tonk Kit",
                     "A punchy synthesised drum kit.",
                     "Drums",
                     301,
                     Brindle::TonkInstrument::Sampled,
                     Brindle::TonkInstrument::DrumPads,
                     1.1f,
                     {"drums", "percussion"}},
                    QColor(230, 90, 90), QColor(120, 20, 30), drawPads);
    writeSamplePack(kit, "Tonk Kit", zones);
}

bool copyFile(const std::string& from, const std::string& to)
{
    // QFile::copy refuses to overwrite, so an earlier copy is removed first; the result is ignored
    // because there may be none. The two paths must name different files.
    QFile::remove(QString::fromStdString(to));
    if (!QFile::copy(QString::fromStdString(from), QString::fromStdString(to)))
    {
        fail("cannot copy " + from + " to " + to);
        return false;
    }
    return true;
}

void buildSoundFonts(const std::string& root, const std::string& soundFont)
{
    const std::string group = root + "/30_soundfonts";
    writeGroup(group, "General MIDI", QColor(60, 160, 120));
    // QFile::copy does not create folders, so this has to come before the copy.
    makeDir(group + "/library");
    copyFile(soundFont, group + "/library/module.dat");

    struct Entry
    {
        const char* folder;
        const char* name;
        // The SoundFont's own preset number, as FluidSynth counts (from 0); General MIDI calls it one more.
        int preset;
        // The SoundFont plays far quieter than our samples; each preset is brought to the library's level.
        float gain;
        std::vector<std::string> tags;
    };
    const Entry entries[] = {
        {"bright_piano", "Bright Piano", 1, 6.83f, {"keys", "piano"}},
        {"tine_piano", "Tine Piano", 4, 2.73f, {"keys"}},
        {"organ", "Drawbar Organ", 16, 2.92f, {"keys", "organ"}},
        {"nylon_guitar", "Nylon Guitar", 24, 3.79f, {"guitar"}},
        {"finger_bass", "Finger Bass", 33, 3.53f, {"bass"}},
        {"strings", "Strings", 48, 0.61f, {"strings", "ambient"}},
        {"flute", "Flute", 73, 2.66f, {"wind"}},
    };
    // The preset goes into the id and, raised by one, into the description: the flute, preset 73,
    // gets id 4073 and the text "General MIDI program 74." These folders get neither a sample pack
    // nor a font file of their own.
    for (const Entry& e : entries)
        writeInstrument(group + "/" + e.folder,
                        {e.name, std::string("General MIDI program ") + std::to_string(e.preset + 1) + ".",
                         "General MIDI", 4000 + e.preset, Brindle::TonkInstrument::SoundFont,
                         Brindle::TonkInstrument::Keyboard, e.gain, e.tags},
                        QColor(80, 190, 150), QColor(20, 90, 60), [](QPainter& p) { drawWave(p, 2.0, 22); });

    // An instrument with its own SoundFont (program 0 of it).
    const std::string own = group + "/grand_piano";
    writeInstrument(own,
                    {"Grand Piano",
                     "An acoustic grand piano from its own SoundFont.",
                     "General MIDI",
                     3001,
                     Brindle::TonkInstrument::SoundFont,
                     Brindle::TonkInstrument::Keyboard,
                     6.9f,
                     {"keys", "piano"}},
                    QColor(60, 60, 70), QColor(10, 10, 15), drawKeys);
    // Comes after writeInstrument, which creates the folder. This is a second full copy of the
    // font given on the command line.
    copyFile(soundFont, own + "/module.dat");
}

void buildInputDevices(const std::string& root)
{
    const std::string group = root + "/50_inputdevices";
    writeGroup(group, "Audio Inputs", QColor(90, 90, 100));
    // The device folders get a logo but no instrument.quill.
    makeDir(group + "/microphone");
    writeLogo(group + "/microphone/logo.png", QColor(150, 150, 160), QColor(60, 60, 70), drawMicrophone);
    makeDir(group + "/soundflower");
    writeLogo(group + "/soundflower/logo.png", QColor(230, 170, 80), QColor(150, 80, 20), drawFlower);
    makeDir(group + "/lineinput");
    writeLogo(group + "/lineinput/logo.png", QColor(120, 160, 190), QColor(40, 70, 100), drawJack);
}

// Paragraphs are single lines, so the agreement dialog wraps them to its own width.
const char* const kLicence =
    "Moodloom End-User Terms\n"
    "\n"
    "Copyright the Moodloom developers.\n"
    "\n"
    "1. Use. You may install and use this program and the sounds, drum loops and instruments that come "
    "with it on any number of computers, for making music.\n"
    "\n"
    "2. Your music. The music you make with the program is yours. You may use, sell and publish it, "
    "including recordings that contain the program's sounds, without paying anyone and without naming "
    "the program.\n"
    "\n"
    "3. The content. You may not sell or give away the program's sounds, drum loops or instruments on "
    "their own, as a library of sounds, apart from music made with them.\n"
    "\n"
    "4. Your projects. Projects are stored on your computer in the folders you choose. The program does "
    "not send your projects, recordings or settings anywhere. Web pages open in your own browser only "
    "when you ask for them.\n"
    "\n"
    "5. No warranty. The program is provided as is, without warranty of any kind, express or implied. In "
    "no event shall the authors be liable for any claim, damages or other liability arising from the "
    "use of the program or from anything made with it.\n"
    "\n"
    "6. Agreement. By choosing \"I Agree\" you accept these terms. If you do not accept them, choose "
    "\"Cancel\" and the program closes.\n"
    "\n"
    "Third-party content\n"
    "\n"
    "The General MIDI instruments use the TimGM6mb SoundFont, distributed under the GNU General Public "
    "License version 2 or later.\n"
    "\n"
    "The interface fonts are the DejaVu fonts (Bitstream Vera derivatives), distributed under the "
    "Bitstream Vera font licence and placed in the public domain for the DejaVu changes.\n";
} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means missing arguments, 1 that something could not be written, and 0 success.
    if (argc < 3)
    {
        std::cerr << "usage: moodloom_content <res_dir> <soundfont.sf2>" << std::endl;
        return 2;
    }
    // Stops the program if the linked protobuf library does not fit the headers it was compiled
    // with, so it runs before any message is built.
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    const std::string res = argv[1];
    const std::string root = res + "/instruments";
    makeDir(root);
    // The builders share only g_ok and make their own folders, so none depends on another having
    // run.
    buildEssentials(root);
    buildAtmospheres(root);
    buildDrums(root);
    buildSoundFonts(root, argv[2]);
    buildInputDevices(root);
    makeDir(res + "/doc");
    writeText(res + "/doc/LICENSE", kLicence);
    // Frees protobuf's global objects, so no message may be used after it.
    google::protobuf::ShutdownProtobufLibrary();
    return g_ok ? 0 : 1;
}
