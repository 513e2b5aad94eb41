// Arbitrary sample packs, then arbitrary notes and block sizes on the sampler: nothing may read or write
// outside its buffers, and the output stays finite.
// Input: two bytes of pack length (little-endian), the pack's bytes, then one byte per note event.
#include "../../tools/content/AudioWriters.h"
#include "Sampler.h"
#include "samplepack.pb.h"

#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{
struct Harness
{
    Harness()
    {
        folder = dir.path().toStdString();
        std::vector<float> tone(2 * 3000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i / 2)));
        content::writeWav(folder + "/a.wav", tone);
        std::vector<float> mono(1500);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.5f * static_cast<float>(std::sin(0.03 * static_cast<double>(i)));
        content::writeOgg(folder + "/b.ogg", mono, 1);
        out.resize(2 * 4096);
    }
    QTemporaryDir dir;
    std::string folder;
    Sampler sampler;
    std::vector<float> out;
};

Harness& harness()
{
    static Harness h;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.setstate(std::ios::badbit); // samples and notes log every step
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t packSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    Brindle::SamplePack pack;
    pack.ParseFromArray(data + 2, static_cast<int>(packSize));
    if (pack.zone_size() > 32)
        return 0; // each zone decodes a file: keep inputs quick
    Harness& h = harness();
    h.sampler.setSamplePack(pack, h.folder);

    const uint8_t* ops = data + 2 + packSize;
    const size_t numOps = std::min<size_t>(size - 2 - packSize, 256);
    for (size_t i = 0; i < numOps; ++i)
    {
        const int note = ops[i] & 0x7F;
        if (ops[i] & 0x80)
            h.sampler.noteOff(note);
        else
            h.sampler.noteOn(note);
        if (i % 4 == 3 || i + 1 == numOps)
        {
            const int frames = 1 + (ops[i] * 131 + static_cast<int>(i) * 17) % 4096;
            std::fill(h.out.begin(), h.out.end(), 0.0f);
            h.sampler.process(h.out.data(), frames, 1.0f);
            for (int k = 0; k < 2 * frames; ++k)
                if (!std::isfinite(h.out[k]))
                    std::abort();
        }
    }
    for (int n = 0; n < 128; ++n)
        h.sampler.noteOff(n);
    return 0;
}
