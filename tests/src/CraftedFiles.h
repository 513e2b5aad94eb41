// Damaged and hostile content for the loader tests: Ogg Vorbis streams edited page by page (with their
// checksums made right again, so the decoder reads what was changed), FIFOs and folders named like files.
#pragma once

#include "../../tools/content/AudioWriters.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace crafted
{
using Bytes = std::vector<unsigned char>;

inline Bytes readBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, no reflection, initial value 0.
inline uint32_t oggCrc(const unsigned char* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

struct OggPage
{
    size_t start;      // offset of "OggS"
    size_t headerSize; // 27 + segment table
    size_t bodySize;
};

inline std::vector<OggPage> oggPages(const Bytes& b)
{
    std::vector<OggPage> pages;
    size_t pos = 0;
    while (pos + 27 <= b.size() && std::memcmp(&b[pos], "OggS", 4) == 0)
    {
        const size_t segments = b[pos + 26];
        if (pos + 27 + segments > b.size())
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += b[pos + 27 + i];
        pages.push_back({pos, 27 + segments, body});
        pos += 27 + segments + body;
    }
    return pages;
}

inline void fixChecksum(Bytes& b, const OggPage& page)
{
    std::memset(&b[page.start + 22], 0, 4);
    const uint32_t crc = oggCrc(&b[page.start], page.headerSize + page.bodySize);
    for (int i = 0; i < 4; ++i)
        b[page.start + 22 + i] = static_cast<unsigned char>(crc >> (8 * i));
}

// A valid little stereo stream from the content builder's own writer.
inline Bytes validOgg(const std::string& scratchPath, int frames = 44100)
{
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        audio[2 * i] = audio[2 * i + 1] = 0.3f * static_cast<float>((i % 100) / 50.0 - 1.0);
    content::writeOgg(scratchPath, audio, 2);
    return readBytes(scratchPath);
}

// The comment header claims `count` user comments (the count that once made a decoder allocate 8 bytes
// and write past them).
inline Bytes withCommentCount(Bytes b, uint32_t count)
{
    for (const OggPage& page : oggPages(b))
    {
        unsigned char* body = &b[page.start + page.headerSize];
        for (size_t i = 0; i + 11 <= page.bodySize; ++i)
        {
            if (body[i] != 0x03 || std::memcmp(body + i + 1, "vorbis", 6) != 0)
                continue;
            const uint32_t vendor =
                body[i + 7] | body[i + 8] << 8 | body[i + 9] << 16 | uint32_t(body[i + 10]) << 24;
            const size_t at = i + 11 + vendor;
            if (at + 4 > page.bodySize)
                return b;
            for (int k = 0; k < 4; ++k)
                body[at + k] = static_cast<unsigned char>(count >> (8 * k));
            fixChecksum(b, page);
            return b;
        }
    }
    return b;
}

// The last page claims that the stream ends at sample `granule`.
inline Bytes withLastGranule(Bytes b, uint64_t granule)
{
    std::vector<OggPage> pages = oggPages(b);
    if (pages.empty())
        return b;
    for (int i = 0; i < 8; ++i)
        b[pages.back().start + 6 + i] = static_cast<unsigned char>(granule >> (8 * i));
    fixChecksum(b, pages.back());
    return b;
}

inline bool makeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0644) == 0;
}
} // namespace crafted
