#include "Sample.h"

#include "Platform.h"
#include "StringUtils.h"
#include "WaveFile.h"

#include <cstring>
#include <iostream>

// The one translation unit that compiles the Ogg Vorbis decoder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop

Sample::Sample() = default;

Sample::Sample(const std::string& path) : m_path(path)
{
    bool ok = false;
    if (endsWith(path, ".wav"))
        ok = loadWave();
    else if (endsWith(path, ".ogg"))
        ok = loadOgg();

    // Silence is no sample: a file that decodes to nothing counts as a failed load.
    if (ok && m_iNumSamples < 2)
    {
        ok = false;
        tonkAlignedFree(m_pData);
        m_pData = nullptr;
        m_iNumSamples = 0;
    }
    if (ok)
        std::cout << "Loaded sample " << path << " with length " << m_iNumSamples << std::endl;
    else
        std::cout << "Failed to load " << path << std::endl;
}

Sample::~Sample()
{
    tonkAlignedFree(m_pData);
}

bool Sample::loadWave()
{
    float* data = nullptr;
    int count = 0;
    if (readWaveFile(m_path, &data, &count) != 0)
        return false;
    m_pData = data;
    m_iNumSamples = count & ~1; // whole frames only
    return true;
}

bool Sample::loadOgg()
{
    int error = 0;
    stb_vorbis* vorbis = stb_vorbis_open_filename(m_path.c_str(), &error, nullptr);
    if (!vorbis)
        return false;
    if (error != VORBIS__no_error)
    {
        stb_vorbis_close(vorbis);
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    long long frames = static_cast<long long>(stb_vorbis_stream_length_in_samples(vorbis));
    if (frames <= 0 || frames > MAX_OGG_FRAMES || info.channels < 1)
    {
        stb_vorbis_close(vorbis);
        return false;
    }
    const size_t floats = static_cast<size_t>(frames) * 2;
    float* data = tonkAlignedAllocArray<float>(floats);
    if (!data)
    {
        stb_vorbis_close(vorbis);
        return false;
    }
    std::memset(data, 0, floats * sizeof(float));
    const int got = stb_vorbis_get_samples_float_interleaved(vorbis, 2, data, static_cast<int>(floats));
    stb_vorbis_close(vorbis);
    if (got <= 0)
    {
        tonkAlignedFree(data);
        return false;
    }
    // The decoder leaves the second channel of a mono stream silent: play it on both.
    if (info.channels == 1)
    {
        for (int i = 0; i < got; ++i)
            data[2 * i + 1] = data[2 * i];
    }
    m_pData = data;
    m_iNumSamples = got * 2;
    return true;
}
