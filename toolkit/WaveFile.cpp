/*
 * Reads 16-bit stereo PCM WAVE files at 44100 Hz into a newly allocated float array, and builds a
 * WAVE header in memory that is handed out piece by piece. The reading overloads all end in the
 * one taking a C string and a limit, which checks the header, settles the sample count from the
 * chunk's claim, the file's length and the caller's limit, then loads and converts. It returns 0
 * and leaves the array to the caller, or 1 with a null array and a count of zero. The header
 * writer is independent of this: its constructor lays out all the bytes, and read then only
 * advances a position, so one object delivers its header once.
 */
#include "WaveFile.h"

#include "Platform.h"
#include "SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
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
    // The low half goes first: 176400 is 0x0002B110 and is stored as 10 B1 02 00.
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}

bool idIs(const char* id, const char* expected)
{
    // Chunk ids have no terminating zero, so exactly four bytes are compared and the blank in "fmt
    // " counts.
    return std::memcmp(id, expected, 4) == 0;
}

bool readChunkHeader(std::FILE* f, WaveChunkHeader& h)
{
    unsigned char raw[8];
    // A short read leaves h as it was, so callers must not use it after false.
    if (std::fread(raw, 1, sizeof(raw), f) != sizeof(raw))
        return false;
    std::memcpy(h.chunkId, raw, 4);
    h.chunkSize = le32(raw + 4);
    return true;
}

// value / 32767 in double, stored as float. Multiplying by the reciprocal in double gives the same float
// for every 16-bit value (the tests check all of them), and four of them convert at once.
const double kSampleScale = 1.0 / 32767.0;

// Little-endian 16-bit samples at `bytes` to floats at `out`, where bytes may lie in out's own upper
// half: everything is read before the floats are stored over it.
void convertSamples(const unsigned char* bytes, float* out, uint64_t count)
{
    uint64_t i = 0;
#if defined(__SSE2__) && (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    const __m128d scale = _mm_set1_pd(kSampleScale);
    // Converting in place needs i + 8 <= count: the eight floats end at byte 4i + 32 of out, and
    // the first unread sample starts at 2 * count + 2i + 16, which is then no lower.
    for (; i + 8 <= count; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i));
        // Pairing each sample with itself puts it in the upper half of a 32-bit lane, and the
        // arithmetic shift brings it down with its sign: 0x8000 becomes 0x80008000, then -32768.
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        // The conversion to double takes only the two lower lanes, so the upper two are shifted
        // down and converted separately, then both pairs are joined in sample order.
        const __m128 f0 =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(low), scale)),
                          _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(low, 8)), scale)));
        const __m128 f1 =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(high), scale)),
                          _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(high, 8)), scale)));
        _mm_storeu_ps(out + i, f0);
        _mm_storeu_ps(out + i + 4, f1);
    }
#endif
    // Takes the last count % 8 samples, or all of them without SSE2. The cast to int16_t restores
    // the sign; -32768 gives slightly less than -1.
    for (; i < count; ++i)
        out[i] =
            static_cast<float>(static_cast<double>(static_cast<int16_t>(le16(bytes + 2 * i))) * kSampleScale);
}

// Common exit for failures: closes f if there is one and clears both results, so the caller never
// sees a stale pointer or count.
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

int readWaveFile(const std::string& path, float** samples, int* numSamples, int64_t maxSamples)
{
    return readWaveFile(path.c_str(), samples, numSamples, maxSamples);
}

int readWaveFile(const char* path, float** samples, int* numSamples)
{
    // The count is returned as an int, and this is the largest even number that fits one.
    return readWaveFile(path, samples, numSamples, INT32_MAX - 1);
}

int readWaveFile(const char* path, float** samples, int* numSamples, int64_t maxSamples)
{
    std::FILE* f = openRegularFile(path);
    if (f == nullptr)
    {
        std::cerr << "Failed to open sample: " << path << std::endl;
        return fail(nullptr, samples, numSamples);
    }

    // 12 bytes of RIFF header and 24 of format chunk. They are decoded field by field, so neither
    // struct padding nor the machine's byte order matters.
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

    // A format chunk of exactly 16 bytes is required because the next chunk header was read right
    // behind it. The derived fields must agree too: 176400 bytes per second and 4 bytes per frame.
    if (!idIs(riff.chunkId, "RIFF") || !idIs(riff.format, "WAVE") || !idIs(fmt.chunkId, "fmt ") ||
        fmt.chunkSize != 16 || fmt.audioFormat != 1 || fmt.numChannels != 2 || fmt.sampleRate != 44100 ||
        fmt.bitsPerSample != 16 ||
        fmt.byteRate != fmt.sampleRate * fmt.numChannels * fmt.bitsPerSample / 8u ||
        fmt.blockAlign != fmt.numChannels * fmt.bitsPerSample / 8u)
        return fail(f, samples, numSamples);

    // One cue chunk may stand before the samples; any other chunk there makes the read fail.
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
    uint64_t toRead = claimed < remaining ? claimed : remaining;

    uint64_t count = claimed / 2;
    if (claimed > remaining)
    {
        // With 7 bytes left of a larger claim, 3 whole samples are there and count becomes 4; the
        // fourth is filled with zero below.
        count = toRead / 2;
        count += count & 1; // complete a frame cut short with a zero
    }
    std::cout << "Number of samples in WAVE: " << count << std::endl;
    // Whole frames only; nothing beyond the caller's limit is allocated or read.
    const uint64_t limit = maxSamples > 0 ? static_cast<uint64_t>(maxSamples) & ~uint64_t(1) : 0;
    if (count > limit)
    {
        std::cout << "Reading only the first " << limit << " samples of " << path << ": it holds " << count
                  << std::endl;
        count = limit;
        // Keeps the read within the limit: a limit of 5 is rounded down to 4 samples, so at most 8
        // bytes are read.
        toRead = std::min<uint64_t>(toRead, 2 * count);
    }

    float* out = tonkAlignedAllocArray<float>(count);
    if (out == nullptr)
        return fail(f, samples, numSamples);
    // The 16-bit data goes straight into the upper half of the float array and is converted in place,
    // front to back: each float lands on bytes whose samples have already been read.
    const uint64_t fits = std::min<uint64_t>(toRead, 2 * count);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out) + 2 * count;
    size_t bytesRead = std::fread(bytes, 1, fits, f);
    if (bytesRead == fits && toRead > fits)
    {
        // The odd last byte of the chunk is ignored, but it counts as read.
        unsigned char odd;
        bytesRead += std::fread(&odd, 1, 1, f);
    }
    std::cout << "Bytes read: " << bytesRead << std::endl;
    std::cout << "= # of samples: " << bytesRead / 2 << std::endl;
    std::cout << "error code: " << std::ferror(f) << std::endl;

    // The odd byte is taken out again here: a chunk of 7 bytes has bytesRead 7 but fits 6, which
    // gives 3 samples.
    const uint64_t available = std::min<uint64_t>(bytesRead, fits) / 2;
    convertSamples(bytes, out, available);
    // After a short read these slots may still hold raw sample bytes or uninitialised memory, so
    // they must be cleared. The call still returns 0.
    for (uint64_t i = available; i < count; ++i)
        out[i] = 0.0f;
    std::fclose(f);
    *samples = out;
    *numSamples = static_cast<int>(count);
    return 0;
}

int64_t WaveHeaderWriter::maxFrames(int32_t numChannels, int32_t bitsPerSample)
{
    const int64_t blockAlign = static_cast<int64_t>(numChannels) * bitsPerSample / 8;
    // Also prevents a division by zero, and keeps the upper bound of the constructor's clamp from
    // falling below its lower bound of 0.
    if (blockAlign <= 0)
        return 0;
    // The RIFF size field counts everything after its own first 8 bytes, so the rest of the header
    // must fit in 32 bits along with the data. With a 44-byte header, 16-bit stereo allows
    // 1073741814 frames.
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
    // Format id 4, format chunk 24 and data chunk header 8 make the 36 bytes added to the data.
    // One second of 16-bit stereo at 44100 Hz gives 176400 + 36 = 176436.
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
    // Successive calls continue where the last one stopped: 44 bytes asked for in pieces of 30
    // come as 30, 14 and then 0.
    int count = m_iHeaderSize - m_iReadPos;
    if (maxBytes < count)
        count = maxBytes;
    // Covers both a header already used up and a maxBytes of zero or less, which would otherwise
    // turn into a huge size in the copy.
    if (count <= 0)
        return 0;
    std::memcpy(dest, m_pHeader + m_iReadPos, static_cast<size_t>(count));
    m_iReadPos += count;
    return count;
}
