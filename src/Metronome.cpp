/*
 * Adds a short synthesised click to interleaved stereo output at each beat start, tracking the
 * transport as a beat number plus a frame offset inside that beat. process() reads a prebuilt
 * table, while buildClick() fills a spare one and then swaps the two pointers. m_mutex guards the
 * state shared with the audio thread; m_buildMutex keeps rebuilds apart. Where both are needed
 * m_buildMutex comes first, so buildClick() must not be called with m_mutex held.
 */
#include "Metronome.h"

#include "Envelope.h"
#include "Platform.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <utility>

Metronome::Metronome()
    : m_fBpm(120.0f), m_bMute(true), m_dFramesPerBeat(22050.0), m_pClick(nullptr), m_pClickSpare(nullptr),
      m_iClickFrames(CLICK_FRAMES), m_iPosition(0), m_pClickEnvelopeSettings(nullptr),
      m_pClickEnvelope(nullptr), m_iPreset(1)
{
    setTempo(120.0f);
    m_pClick = tonkAlignedAllocArray<float>(CLICK_TABLE_SAMPLES);
    m_pClickSpare = tonkAlignedAllocArray<float>(CLICK_TABLE_SAMPLES);
    std::memset(m_pClick, 0, CLICK_TABLE_SAMPLES * sizeof(float));
    buildClick();
}

Metronome::~Metronome()
{
    tonkAlignedFree(m_pClick);
    tonkAlignedFree(m_pClickSpare);
    delete m_pClickEnvelope;
    delete m_pClickEnvelopeSettings;
}

void Metronome::setTempo(float fBpm)
{
    if (!std::isfinite(fBpm))
    {
        std::cout << "Metronome: ignoring tempo " << fBpm << std::endl;
        return;
    }
    if (fBpm < TONK_MIN_BPM || fBpm > TONK_MAX_BPM)
    {
        std::cout << "Metronome: tempo " << fBpm << " outside " << TONK_MIN_BPM << ".." << TONK_MAX_BPM
                  << ", clamped" << std::endl;
        fBpm = fBpm < TONK_MIN_BPM ? TONK_MIN_BPM : TONK_MAX_BPM;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_fBpm = fBpm;
    // The cast drops the fraction: 130 BPM gives 20353.8, stored as 20353. setFramesPerBeat()
    // keeps fractions.
    m_dFramesPerBeat = static_cast<int>(44100.0f / (fBpm / 60.0f));
}

void Metronome::setFramesPerBeat(double framesPerBeat)
{
    // The negated >= refuses NaN too, as well as values between 0 and 1.
    if (!(framesPerBeat >= 1.0) || !std::isfinite(framesPerBeat))
    {
        std::cout << "Metronome: ignoring frames per beat " << framesPerBeat << std::endl;
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dFramesPerBeat = framesPerBeat;
}

int64_t Metronome::beatStart(int64_t beat) const
{
    // Rounding the product, not summing rounded lengths, keeps errors from accumulating. With
    // 100.5 frames per beat the starts are 0, 101, 201, so lengths alternate between 101 and 100.
    return static_cast<int64_t>(std::floor(static_cast<double>(beat) * m_dFramesPerBeat + 0.5));
}

int Metronome::beatLength(int64_t beat) const
{
    // At least 1, because process() takes a remainder by this length.
    return static_cast<int>(std::max<int64_t>(1, beatStart(beat + 1) - beatStart(beat)));
}

void Metronome::setPosition(int64_t frames)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The quotient is an estimate, since beat starts are rounded. At 100.25 frames per beat, frame
    // 100 gives beat 0, yet beat 1 already starts at 100, so the second loop steps forward and the
    // position becomes 0.
    int64_t beat = static_cast<int64_t>(std::floor(static_cast<double>(frames) / m_dFramesPerBeat));
    while (beatStart(beat) > frames)
        --beat;
    while (beatStart(beat + 1) <= frames)
        ++beat;
    m_iBeat = beat;
    m_iPosition = static_cast<int>(frames - beatStart(beat));
}

void Metronome::process(float* out, unsigned int numFrames)
{
    // Held for the whole block, so buildClick() cannot swap the table away while it is being read.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    int length = beatLength(m_iBeat);
    // A new frames-per-beat may have left the position beyond the beat.
    int pos = m_iPosition % length;
    // Muting leaves the counting below running, so an unmuted click returns on the beat.
    const float* click = m_bMute ? nullptr : m_pClick;
    for (unsigned int i = 0; i < numFrames; ++i)
    {
        if (click)
        {
            // Beats longer than the table are silent after it.
            float v = pos < CLICK_TABLE_SAMPLES ? click[pos] : 0.0f;
            out[2 * i] += v;
            out[2 * i + 1] += v;
        }
        if (++pos >= length)
        {
            pos = 0;
            length = beatLength(++m_iBeat);
        }
    }
    m_iPosition = pos;
}

void Metronome::buildClick()
{
    std::lock_guard<std::mutex> build(m_buildMutex);
    int preset;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        preset = m_iPreset;
    }

    delete m_pClickEnvelope;
    delete m_pClickEnvelopeSettings;
    m_pClickEnvelopeSettings = new ADSRSettings();
    // advance() is fed distances in table entries, so attack and decay match the two loops below,
    // which meet at entry 2205. Change them together.
    m_pClickEnvelopeSettings->attack = 2205;
    m_pClickEnvelopeSettings->decay = 2205;
    m_pClickEnvelopeSettings->sustain = 0;
    m_pClickEnvelopeSettings->release = 1;
    m_pClickEnvelope = new ADSR(m_pClickEnvelopeSettings);
    m_pClickEnvelope->noteOn(1.0);

    // The audio thread reads m_pClick; build into the spare table and swap it in.
    float* table = m_pClickSpare;
    // Clearing removes an earlier click and leaves silence after entry 4410, or throughout for a
    // preset outside 1..3.
    std::memset(table, 0, CLICK_TABLE_SAMPLES * sizeof(float));
    if (preset >= 1 && preset <= 3)
    {
        // Each value fills two entries; x advances by 1 every two entries.
        int previous = 0;
        auto write = [&](int i, bool attack)
        {
            double e = m_pClickEnvelope->advance(static_cast<double>(i - previous));
            previous = i;
            double x = i / 2.0;
            double v;
            if (preset == 1)
            {
                v = 0.5 * e * (std::sin(0.1 * x) + 0.5 * std::sin(1.5 * x));
            }
            else if (preset == 2)
            {
                double g = std::sin(0.2 * x) + 0.5 * std::sin(0.1 * x) * std::sin(0.4 * x);
                // The squared term makes the attack lopsided: g = 1 becomes 2, while g = -0.5
                // shrinks to -0.25.
                v = attack ? 0.5 * e * (g + g * g) : 0.5 * e * g;
            }
            else
            {
                double h = 1.2 * std::sin(0.1 * x + 0.01 * std::sin(0.04 * x)) +
                           0.5 * std::sin(0.05 * x) * std::sin(0.8 * x);
                v = attack ? 0.5 * e * (h + h * h) : 0.5 * e * h;
            }
            table[i] = table[i + 1] = static_cast<float>(v);
        };
        for (int i = 0; i <= 2204; i += 2)
            write(i, true);
        // The last attack write filled 2204 and 2205, so 2205 is overwritten here and the envelope
        // advances by 1 instead of 2.
        for (int i = 2205; i <= 4409; i += 2)
            write(i, false);
    }
    m_pClickEnvelope->noteOff();

    // Taken for the swap alone, so process() waits for a pointer exchange and not for the
    // synthesis.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::swap(m_pClick, m_pClickSpare);
}

void Metronome::toJson(Json::Value& root)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Json::Value m(Json::objectValue);
    m["mute"] = m_bMute;
    m["preset"] = m_iPreset;
    root["metronome"] = m;
}

void Metronome::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("metronome"))
        return;
    const Json::Value& m = message["metronome"];
    if (!m.isObject())
    {
        std::cout << "Metronome: \"metronome\" is not an object, ignored" << std::endl;
        return;
    }
    if (m.isMember("mute"))
    {
        if (m["mute"].isBool())
            setMute(m["mute"].asBool());
        else
            std::cout << "Metronome: \"mute\" is not a boolean, ignored" << std::endl;
    }
    if (m.isMember("preset"))
    {
        if (m["preset"].isInt())
            setPreset(m["preset"].asInt());
        else
            std::cout << "Metronome: \"preset\" is not an integer, ignored" << std::endl;
    }
}

void Metronome::setMute(bool mute)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bMute = mute;
}

void Metronome::setPreset(int preset)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_iPreset = preset;
    }
    // Called after the lock is released, to keep the lock order. With overlapping calls the last
    // build still picks up the newest preset.
    buildClick();
}

float Metronome::bpm()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_fBpm;
}

int Metronome::framesPerBeat()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_dFramesPerBeat);
}

int Metronome::position()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iPosition;
}

bool Metronome::isMute()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_bMute;
}

int Metronome::preset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_iPreset;
}

// The table returned becomes the spare at the next rebuild and is overwritten by the one after
// that.
const float* Metronome::clickTable()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_pClick;
}
