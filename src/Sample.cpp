#include "Sample.h"

#include "Platform.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "WaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <vorbis/vorbisfile.h>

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
    std::FILE* file = openRegularFile(m_path);
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long long fileBytes = std::ftell(file);
    std::rewind(file);
    OggVorbis_File vorbis;
    if (ov_open_callbacks(file, &vorbis, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0)
    {
        std::fclose(file); // not taken over when the open fails
        return false;
    }
    // From here the decoder owns the file and ov_clear closes it.
    vorbis_info* info = ov_info(&vorbis, -1);
    const long long claimed = ov_pcm_total(&vorbis, -1);
    const int channels = info ? info->channels : 0;
    // Every packet costs at least one byte of the file and yields at most half a long block.
    const long long maxPerByte = info ? std::max(1, vorbis_info_blocksize(info, 1) / 2) : 1;
    if (channels < 1 || claimed <= 0 || claimed > MAX_OGG_FRAMES || claimed > fileBytes * maxPerByte)
    {
        std::cout << "Refused Ogg Vorbis stream " << m_path << ": it claims " << claimed << " frames in "
                  << fileBytes << " bytes" << std::endl;
        ov_clear(&vorbis);
        return false;
    }
    const size_t capacity = static_cast<size_t>(claimed);
    float* data = tonkAlignedAllocArray<float>(capacity * 2);
    if (!data)
    {
        ov_clear(&vorbis);
        return false;
    }
    size_t frames = 0;
    bool finite = true;
    int section = 0;
    while (frames < capacity && finite)
    {
        float** pcm = nullptr;
        const int wanted = static_cast<int>(std::min<size_t>(capacity - frames, 4096));
        const long got = ov_read_float(&vorbis, &pcm, wanted, &section);
        if (got == OV_HOLE)
            continue; // a gap in the stream: go on after it
        if (got <= 0)
            break;
        // Left and right: a mono stream plays on both; of more channels the front pair (Vorbis puts
        // the centre between them for three and for five or more). Links of a chained stream may differ.
        const vorbis_info* now = ov_info(&vorbis, section);
        const int n = now ? now->channels : channels;
        const int r = n == 1 ? 0 : (n == 3 || n >= 5 ? 2 : 1);
        for (long i = 0; i < got; ++i)
        {
            const float left = pcm[0][i], rightValue = pcm[r][i];
            finite = finite && std::isfinite(left) && std::isfinite(rightValue);
            data[2 * (frames + i)] = left;
            data[2 * (frames + i) + 1] = rightValue;
        }
        frames += static_cast<size_t>(got);
    }
    ov_clear(&vorbis);
    if (!finite)
    {
        std::cout << "Refused Ogg Vorbis stream " << m_path << ": it decodes to samples that are not finite"
                  << std::endl;
        tonkAlignedFree(data);
        return false;
    }
    if (frames == 0)
    {
        tonkAlignedFree(data);
        return false;
    }
    m_pData = data;
    m_iNumSamples = static_cast<int>(frames * 2);
    return true;
}
