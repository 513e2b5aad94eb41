#include "WaveFile.h"

#include "Platform.h"
#include "SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putLe16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void putLe32(unsigned char* p, uint32_t v)
{
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}

bool idIs(const char* id, const char* expected)
{
    return std::memcmp(id, expected, 4) == 0;
}

bool readChunkHeader(std::FILE* f, WaveChunkHeader& h)
{
    unsigned char raw[8];
    if (std::fread(raw, 1, sizeof(raw), f) != sizeof(raw))
        return false;
    std::memcpy(h.chunkId, raw, 4);
    h.chunkSize = le32(raw + 4);
    return true;
}

int fail(std::FILE* f, float** samples, int* numSamples)
{
    if (f != nullptr)
        std::fclose(f);
    *samples = nullptr;
    *numSamples = 0;
    return 1;
}
} // namespace

int readWaveFile(const std::string& path, float** samples, int* numSamples)
{
    return readWaveFile(path.c_str(), samples, numSamples);
}

int readWaveFile(const char* path, float** samples, int* numSamples)
{
    std::FILE* f = openRegularFile(path);
    if (f == nullptr)
    {
        std::cerr << "Failed to open sample: " << path << std::endl;
        return fail(nullptr, samples, numSamples);
    }

    unsigned char raw[36];
    if (std::fread(raw, 1, sizeof(raw), f) != sizeof(raw))
        return fail(f, samples, numSamples);
    WaveRiffHeader riff;
    std::memcpy(riff.chunkId, raw, 4);
    riff.chunkSize = le32(raw + 4);
    std::memcpy(riff.format, raw + 8, 4);
    WaveFormatSubchunk fmt;
    std::memcpy(fmt.chunkId, raw + 12, 4);
    fmt.chunkSize = le32(raw + 16);
    fmt.audioFormat = le16(raw + 20);
    fmt.numChannels = le16(raw + 22);
    fmt.sampleRate = le32(raw + 24);
    fmt.byteRate = le32(raw + 28);
    fmt.blockAlign = le16(raw + 32);
    fmt.bitsPerSample = le16(raw + 34);

    WaveChunkHeader chunk;
    if (!readChunkHeader(f, chunk))
        return fail(f, samples, numSamples);

    if (!idIs(riff.chunkId, "RIFF") || !idIs(riff.format, "WAVE") || !idIs(fmt.chunkId, "fmt ") ||
        fmt.chunkSize != 16 || fmt.audioFormat != 1 || fmt.numChannels != 2 || fmt.sampleRate != 44100 ||
        fmt.bitsPerSample != 16 ||
        fmt.byteRate != fmt.sampleRate * fmt.numChannels * fmt.bitsPerSample / 8u ||
        fmt.blockAlign != fmt.numChannels * fmt.bitsPerSample / 8u)
        return fail(f, samples, numSamples);

    if (idIs(chunk.chunkId, "cue "))
    {
        if (std::fseek(f, static_cast<long>(chunk.chunkSize), SEEK_CUR) != 0 || !readChunkHeader(f, chunk))
            return fail(f, samples, numSamples);
    }
    if (!idIs(chunk.chunkId, "data"))
        return fail(f, samples, numSamples);

    // Never trust the claimed size further than the file goes.
    const long dataStart = std::ftell(f);
    if (dataStart < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return fail(f, samples, numSamples);
    const long fileEnd = std::ftell(f);
    if (fileEnd < dataStart || std::fseek(f, dataStart, SEEK_SET) != 0)
        return fail(f, samples, numSamples);
    const uint64_t remaining = static_cast<uint64_t>(fileEnd - dataStart);
    const uint64_t claimed = chunk.chunkSize;
    const uint64_t toRead = claimed < remaining ? claimed : remaining;

    uint64_t count = claimed / 2;
    if (claimed > remaining)
    {
        count = toRead / 2;
        count += count & 1; // complete a frame cut short with a zero
    }
    std::cout << "Number of samples in WAVE: " << count << std::endl;

    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(toRead > 0 ? toRead : 1));
    if (bytes == nullptr)
        return fail(f, samples, numSamples);
    const size_t bytesRead = std::fread(bytes, 1, toRead, f);
    std::cout << "Bytes read: " << bytesRead << std::endl;
    std::cout << "= # of samples: " << bytesRead / 2 << std::endl;
    std::cout << "error code: " << std::ferror(f) << std::endl;

    float* out = tonkAlignedAllocArray<float>(count);
    if (out == nullptr)
    {
        std::free(bytes);
        return fail(f, samples, numSamples);
    }
    const uint64_t available = bytesRead / 2;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (i < available)
        {
            const int16_t v = static_cast<int16_t>(le16(bytes + 2 * i));
            out[i] = static_cast<float>(static_cast<double>(v) / 32767.0);
        }
        else
            out[i] = 0.0f;
    }
    std::fclose(f);
    std::free(bytes);
    *samples = out;
    *numSamples = static_cast<int>(count);
    return 0;
}

int64_t WaveHeaderWriter::maxFrames(int32_t numChannels, int32_t bitsPerSample)
{
    const int64_t blockAlign = static_cast<int64_t>(numChannels) * bitsPerSample / 8;
    if (blockAlign <= 0)
        return 0;
    return (static_cast<int64_t>(UINT32_MAX) - (HEADER_SIZE - 8)) / blockAlign;
}

WaveHeaderWriter::WaveHeaderWriter(int32_t numChannels, int32_t sampleRate, int32_t bitsPerSample,
                                   int64_t numFrames)
    : m_iNumChannels(numChannels), m_iSampleRate(sampleRate), m_iBitsPerSample(bitsPerSample),
      m_iNumFrames(std::clamp<int64_t>(numFrames, 0, maxFrames(numChannels, bitsPerSample))),
      m_pHeader(nullptr), m_iHeaderSize(HEADER_SIZE), m_iReadPos(0)
{
    const uint32_t channels = static_cast<uint32_t>(numChannels);
    const uint32_t bits = static_cast<uint32_t>(bitsPerSample);
    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    // In 64 bits: frames x 32 passes 2^32 after about 50 minutes of 16-bit stereo.
    const uint64_t dataSize64 = static_cast<uint64_t>(m_iNumFrames) * bits * channels / 8u;
    const uint32_t dataSize = static_cast<uint32_t>(dataSize64);

    std::memcpy(m_riffHeader.chunkId, "RIFF", 4);
    m_riffHeader.chunkSize = dataSize + 16 + 20;
    std::memcpy(m_riffHeader.format, "WAVE", 4);
    std::memcpy(m_formatSubchunk.chunkId, "fmt ", 4);
    m_formatSubchunk.chunkSize = 16;
    m_formatSubchunk.audioFormat = 1;
    m_formatSubchunk.numChannels = static_cast<uint16_t>(channels);
    m_formatSubchunk.sampleRate = rate;
    m_formatSubchunk.byteRate = channels * bits * rate / 8u;
    m_formatSubchunk.blockAlign = static_cast<uint16_t>(channels * bits / 8u);
    m_formatSubchunk.bitsPerSample = static_cast<uint16_t>(bits);
    std::memcpy(m_dataSubchunkHeader.chunkId, "data", 4);
    m_dataSubchunkHeader.chunkSize = dataSize;

    m_pHeader = new unsigned char[HEADER_SIZE];
    unsigned char* p = m_pHeader;
    std::memcpy(p, m_riffHeader.chunkId, 4);
    putLe32(p + 4, m_riffHeader.chunkSize);
    std::memcpy(p + 8, m_riffHeader.format, 4);
    std::memcpy(p + 12, m_formatSubchunk.chunkId, 4);
    putLe32(p + 16, m_formatSubchunk.chunkSize);
    putLe16(p + 20, m_formatSubchunk.audioFormat);
    putLe16(p + 22, m_formatSubchunk.numChannels);
    putLe32(p + 24, m_formatSubchunk.sampleRate);
    putLe32(p + 28, m_formatSubchunk.byteRate);
    putLe16(p + 32, m_formatSubchunk.blockAlign);
    putLe16(p + 34, m_formatSubchunk.bitsPerSample);
    std::memcpy(p + 36, m_dataSubchunkHeader.chunkId, 4);
    putLe32(p + 40, m_dataSubchunkHeader.chunkSize);
}

WaveHeaderWriter::~WaveHeaderWriter()
{
    delete[] m_pHeader;
}

int WaveHeaderWriter::read(char* dest, int maxBytes)
{
    int count = m_iHeaderSize - m_iReadPos;
    if (maxBytes < count)
        count = maxBytes;
    if (count <= 0)
        return 0;
    std::memcpy(dest, m_pHeader + m_iReadPos, static_cast<size_t>(count));
    m_iReadPos += count;
    return count;
}
