// 16-bit PCM stereo 44100 Hz WAV files: the reader and the in-memory header writer.
#pragma once

#include <cstdint>
#include <string>

// Reads a RIFF/WAVE file (PCM, 2 channels, 44100 Hz, 16 bits; one optional "cue " chunk before
// "data") into a new 16-byte aligned float array, value / 32767. numSamples counts floats, two per
// frame. Returns 0 on success; 1 on failure with the outputs set to null and 0. The caller releases
// the array with tonkAlignedFree. A data chunk that claims more than the file holds is read as far
// as the file goes: a frame cut short is completed with a zero, nothing more is allocated.
int readWaveFile(const char* path, float** samples, int* numSamples);
int readWaveFile(const std::string& path, float** samples, int* numSamples);
// The same, reading at most maxSamples (rounded down to whole frames): a longer file is cut there, with
// a line on standard output, before anything is allocated.
int readWaveFile(const char* path, float** samples, int* numSamples, int64_t maxSamples);
int readWaveFile(const std::string& path, float** samples, int* numSamples, int64_t maxSamples);

struct WaveRiffHeader
{
    char chunkId[4];
    uint32_t chunkSize;
    char format[4];
};

struct WaveFormatSubchunk
{
    char chunkId[4];
    uint32_t chunkSize;
    uint16_t audioFormat;
    uint16_t numChannels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};

struct WaveChunkHeader
{
    char chunkId[4];
    uint32_t chunkSize;
};

// Builds the 44-byte header of a file with numFrames frames and hands it out in pieces.
class WaveHeaderWriter
{
public:
    static constexpr int HEADER_SIZE = 44;

    // Most frames a file of this layout can declare: its RIFF size must fit in 32 bits (about 4 GiB).
    static int64_t maxFrames(int32_t numChannels, int32_t bitsPerSample);

    // Sizes are computed in 64 bits; a count beyond maxFrames is declared as maxFrames, so writers
    // must end their data there.
    WaveHeaderWriter(int32_t numChannels, int32_t sampleRate, int32_t bitsPerSample, int64_t numFrames);
    ~WaveHeaderWriter();
    WaveHeaderWriter(const WaveHeaderWriter&) = delete;
    WaveHeaderWriter& operator=(const WaveHeaderWriter&) = delete;

    // Copies the next min(maxBytes, bytes left) header bytes to dest; 0 once all are handed out.
    int read(char* dest, int maxBytes);

    const unsigned char* header() const { return m_pHeader; }
    int headerSize() const { return m_iHeaderSize; }

private:
    int32_t m_iNumChannels;
    int32_t m_iSampleRate;
    int32_t m_iBitsPerSample;
    int64_t m_iNumFrames;
    WaveRiffHeader m_riffHeader;
    WaveFormatSubchunk m_formatSubchunk;
    WaveChunkHeader m_dataSubchunkHeader;
    unsigned char* m_pHeader;
    int m_iHeaderSize;
    int m_iReadPos;
};
