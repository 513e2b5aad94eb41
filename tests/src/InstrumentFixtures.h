// Content for the instrument tests, written into a temporary folder: WAV and Ogg samples, sample packs
// and descriptors.
#pragma once

#include "../../tools/content/AudioWriters.h"
#include "samplepack.pb.h"
#include "tonkinstrument.pb.h"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures
{
// Both channels carry the same wave, starting at phase zero at 44100 frames a second; 441 Hz
// repeats after 100 frames.
inline std::vector<float> sine(double hz, int frames, float amplitude = 0.5f)
{
    std::vector<float> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
    {
        const float x = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 44100.0));
        v[2 * i] = x;
        v[2 * i + 1] = x;
    }
    return v;
}

// What a value reads back as from a 16-bit WAV file.
inline float quantised(float x)
{
    // In the default rounding mode a tie goes to the even step: 0.5 scales to 16383.5, rounds to
    // 16384 and reads back as about 0.500015.
    return static_cast<float>(std::lrint(x * 32767.0f) / 32767.0);
}

inline std::vector<float> constant(float value, int frames)
{
    return std::vector<float>(static_cast<size_t>(frames) * 2, value);
}

struct ZoneSpec
{
    int start, end, root;
    std::string file;
    float attack = 0.0f, decay = 0.0f, sustain = 1.0f, release = 0.0f;
};

// Zones go in as given, in order and unchecked, so a test can write odd key ranges too. The folder
// must already exist, and the audio files that the zones name are left to the caller.
inline void writePack(const std::string& folder, const std::vector<ZoneSpec>& zones)
{
    Brindle::SamplePack pack;
    pack.set_name("test");
    for (const ZoneSpec& z : zones)
    {
        Brindle::SamplePack::Zone* zone = pack.add_zone();
        zone->set_start_key(z.start);
        zone->set_end_key(z.end);
        zone->set_root_key(z.root);
        zone->set_filename(z.file);
        zone->mutable_adsr_params()->set_attack_time(z.attack);
        zone->mutable_adsr_params()->set_decay_time(z.decay);
        zone->mutable_adsr_params()->set_sustain_level(z.sustain);
        zone->mutable_adsr_params()->set_release_time(z.release);
    }
    std::ofstream out(folder + "/samplepack.tspk", std::ios::binary);
    pack.SerializeToOstream(&out);
}

inline void writeDescriptor(const std::string& folder, const Brindle::TonkInstrument& d)
{
    std::ofstream out(folder + "/instrument.quill", std::ios::binary);
    d.SerializeToOstream(&out);
}

// Frequency from the rising zero crossings of the left channel of frames [from, to).
inline double measureHz(const std::vector<float>& interleaved, size_t from, size_t to)
{
    int first = -1, last = -1, count = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        // Strict on one side, so a sample of exactly zero counts once.
        if (interleaved[2 * (i - 1)] < 0.0f && interleaved[2 * i] >= 0.0f)
        {
            if (first < 0)
                first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    // n crossings span n - 1 periods: at frames 100, 200 and 300 that is 2 * 44100 / 200 = 441 Hz.
    // Fewer than two span none, hence the early 0.
    return (count - 1) * 44100.0 / (last - first);
}

// Averages over both channels, hence twice the frame count; the range must hold at least one
// frame. A constant 0.5 gives 0.5.
inline double rms(const std::vector<float>& interleaved, size_t fromFrame, size_t toFrame)
{
    double sum = 0.0;
    for (size_t i = 2 * fromFrame; i < 2 * toFrame; ++i)
        sum += interleaved[i] * interleaved[i];
    return std::sqrt(sum / (2.0 * (toFrame - fromFrame)));
}
} // namespace fixtures
