// Arbitrary bytes as a WAV file, read through the sample loader (readWaveFile and Sample): nothing may
// read or write outside its buffers, a sample holds whole frames of finite values, and the count never
// exceeds what the file's bytes hold.
#include "FuzzInputFile.h"
#include "Sample.h"
#include "WaveFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace
{
FuzzInputFile& input()
{
    static FuzzInputFile file("input.wav");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.setstate(std::ios::badbit); // the reader logs every file
    std::cerr.setstate(std::ios::badbit);
    input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = input().write(data, size);

    Sample sample(path);
    if (sample.numSamples() < 0 || sample.numSamples() % 2 != 0)
        std::abort();
    // Two bytes per value, plus at most one value that completes a frame cut short.
    if (static_cast<size_t>(sample.numSamples()) > size / 2 + 1)
        std::abort();
    for (int i = 0; i < sample.numSamples(); ++i)
        if (!std::isfinite(sample.data()[i]) || std::fabs(sample.data()[i]) > 1.0001f)
            std::abort();
    return 0;
}
