// Writes interleaved float audio as 16-bit WAV (the project's header writer) or Ogg Vorbis
// (libvorbisenc). Deterministic: the same audio gives the same bytes.
#pragma once

#include "WaveFile.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace content
{
// Stereo interleaved audio, 44100 Hz.
inline bool writeWav(const std::string& path, const std::vector<float>& interleaved)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // Two floats make a frame, so a trailing odd sample is left out. The header needs this count
    // before any audio is written.
    const int32_t frames = static_cast<int32_t>(interleaved.size() / 2);
    WaveHeaderWriter header(2, 44100, 16, frames);
    char bytes[WaveHeaderWriter::HEADER_SIZE];
    const int n = header.read(bytes, sizeof(bytes));
    bool ok = std::fwrite(bytes, 1, n, f) == static_cast<size_t>(n);
    std::vector<unsigned char> data(static_cast<size_t>(frames) * 4);
    for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i)
    {
        const float x = std::clamp(interleaved[i], -1.0f, 1.0f);
        // Scaling by 32767 keeps both ends in int16_t range: 1.0 gives 32767 and -1.0 gives
        // -32767. Without the clamp above, louder input would not fit the cast.
        const int16_t v = static_cast<int16_t>(std::lrint(x * 32767.0f));
        // WAV is little-endian, so the low byte goes first whatever the machine's own byte order:
        // 256 is stored as 00 01.
        data[2 * i] = static_cast<unsigned char>(v & 0xFF);
        data[2 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    }
    ok = ok && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the test so the file is closed even after a failed write; it also
    // reports errors from flushing buffered data.
    return std::fclose(f) == 0 && ok;
}

// Interleaved audio of `channels` channels (1 or 2).
inline bool writeOgg(const std::string& path, const std::vector<float>& interleaved, int channels,
                     long sampleRate = 44100, float quality = 0.5f)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, sampleRate, quality) != 0)
    {
        vorbis_info_clear(&vi);
        std::fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4D6F6F64); // fixed serial keeps the output reproducible
    ogg_page og;
    ogg_packet op;
    bool ok = true;
    // Once a write fails, ok stays false and later pages are skipped, while encoding runs on to
    // the normal cleanup.
    auto writePage = [&](const ogg_page& page)
    {
        ok = ok && std::fwrite(page.header, 1, page.header_len, f) == static_cast<size_t>(page.header_len);
        ok = ok && std::fwrite(page.body, 1, page.body_len, f) == static_cast<size_t>(page.body_len);
    };

    ogg_packet header, headerComm, headerCode;
    vorbis_analysis_headerout(&vd, &vc, &header, &headerComm, &headerCode);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &headerComm);
    ogg_stream_packetin(&os, &headerCode);
    // Vorbis requires the first audio packet to begin on a fresh page, so the header pages are
    // forced out here.
    while (ogg_stream_flush(&os, &og) != 0)
        writePage(og);

    const long frames = static_cast<long>(interleaved.size() / channels);
    const long chunk = 1024;
    long pos = 0;
    bool eos = false;
    bool ended = false;
    while (!eos)
    {
        // 2500 frames go in as 1024, 1024 and 452; then n is 0 and the end of the stream is
        // signalled once.
        const long n = std::min(chunk, frames - pos);
        if (n > 0)
        {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            // libvorbis wants one array per channel: stereo frame 1024, channel 1, comes from
            // index 2049.
            for (long i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = interleaved[(pos + i) * channels + c];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            pos += n;
        }
        else if (!ended)
        {
            vorbis_analysis_wrote(&vd, 0);
            ended = true;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op))
            {
                ogg_stream_packetin(&os, &op);
                while (!eos && ogg_stream_pageout(&os, &og) != 0)
                {
                    writePage(og);
                    if (ogg_page_eos(&og))
                        eos = true;
                }
            }
        }
        // If no page carried the end flag, the rest is flushed and eos is set by hand, so the loop
        // cannot run for ever.
        if (ended && !eos)
        {
            while (ogg_stream_flush(&os, &og) != 0)
                writePage(og);
            eos = true;
        }
    }
    // The block and encoder state are cleared before vi, which the encoder state still points to.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return std::fclose(f) == 0 && ok;
}
} // namespace content
