// Arbitrary bytes as an Ogg Vorbis file, decoded by the sample loader: nothing may read or write outside
// its buffers or allocate by a length the file cannot hold, and what loads is whole finite frames.
#include "FuzzInputFile.h"
#include "Sample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace
{
FuzzInputFile& input()
{
    static FuzzInputFile file("input.ogg");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.setstate(std::ios::badbit); // the loader logs every file
    input();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = input().write(data, size);

    Sample sample(path);
    if (sample.numSamples() < 0 || sample.numSamples() % 2 != 0 ||
        sample.numFrames() > Sample::MAX_OGG_FRAMES)
        std::abort();
    // A packet is at least a byte and yields at most half of the longest block (8192 samples).
    if (static_cast<size_t>(sample.numFrames()) > size * 4096)
        std::abort();
    for (int i = 0; i < sample.numSamples(); ++i)
        if (!std::isfinite(sample.data()[i]))
            std::abort();
    return 0;
}
