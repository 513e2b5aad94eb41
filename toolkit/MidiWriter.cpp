/*
 * Writes a format-1 MIDI file through a ReplacingFile, which close() commits. open() writes the
 * header with a provisional track count, each writeTrack() builds a track in m_trackBuffer and
 * appends it as one chunk, and close() fills in the real count. Event times become ticks by the
 * track's single tempo, and the write functions store each tick as a delta from m_iLastEventTime,
 * so events have to be written in playing order.
 */
#include "MidiWriter.h"

#include "SafeFile.h"
#include "StringUtils.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
// Largest delta one variable-length quantity of four bytes can carry.
constexpr int64_t MAX_DELTA = 0x0FFFFFFF;

// double -> int64 truncated toward zero, with NaN as 0 and out-of-range values clamped.
int64_t toInt64(double v)
{
    // Only NaN differs from itself.
    if (!(v == v))
        return 0;
    // The limits lie just inside the int64_t range, outside which the cast is undefined.
    if (v >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (v <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return static_cast<int64_t>(v);
}

void putBe32(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
} // namespace

MidiWriter::MidiWriter() : m_pFile(nullptr), m_iLastEventTime(0), m_iNumTracks(0)
{
    std::memcpy(m_header.id, "MThd", 4);
    m_header.length = 6;
    m_header.format = 1;
    m_header.numTracks = 1;
    m_header.division = TICKS_PER_QUARTER;
}

MidiWriter::~MidiWriter()
{
    close();
}

int MidiWriter::open(const std::string& path)
{
    // Finishes and commits a file that is still open before the next one starts.
    close();
    std::cout << path << std::endl;
    m_pReplacing = std::make_unique<ReplacingFile>(path);
    m_pFile = m_pReplacing->file();
    if (m_pFile == nullptr)
    {
        m_pReplacing.reset();
        std::printf("%s: Failed to open file %s\n", __FILE__, path.c_str());
        return 1;
    }
    m_iNumTracks = 0;
    m_header.numTracks = 1;
    m_header.division = TICKS_PER_QUARTER;
    return writeHeader();
}

int MidiWriter::writeHeader()
{
    // Built byte by byte, so neither the padding of the header struct nor the machine's byte order
    // reaches the file.
    std::vector<uint8_t> b(m_header.id, m_header.id + 4);
    putBe32(b, m_header.length);
    b.push_back(uint8_t(m_header.format >> 8));
    b.push_back(uint8_t(m_header.format));
    b.push_back(uint8_t(m_header.numTracks >> 8));
    b.push_back(uint8_t(m_header.numTracks));
    b.push_back(uint8_t(m_header.division >> 8));
    b.push_back(uint8_t(m_header.division));
    return std::fwrite(b.data(), 1, b.size(), m_pFile) == b.size() ? 0 : 1;
}

int MidiWriter::close()
{
    m_log.flush();
    if (m_pFile == nullptr)
        return 0;
    // The count is known only now. It sits at offset 10, after 4 bytes of id, 4 of length and 2 of
    // format.
    const uint8_t count[2] = {uint8_t(uint32_t(m_iNumTracks) >> 8), uint8_t(m_iNumTracks)};
    bool ok = std::fseek(m_pFile, 10, SEEK_SET) == 0 && std::fwrite(count, 1, 2, m_pFile) == 2;
    ok = m_pReplacing->commit() && ok;
    m_pReplacing.reset();
    // The handle came from m_pReplacing, so it must not outlive it; null also makes a second
    // close() do nothing.
    m_pFile = nullptr;
    return ok ? 0 : 1;
}

void MidiWriter::beginTrackBuffer()
{
    m_trackBuffer.clear();
    m_trackBuffer.reserve(TRACK_BUFFER_SIZE);
    m_iLastEventTime = 0;
}

// Groups of seven bits are collected lowest first and written in reverse, all but the last with
// the top bit set: 200 splits into 48 and 01 and is written as 81 48. Zero still yields one byte,
// and five groups hold any 32-bit value.
int MidiWriter::writeVarLen(uint32_t value)
{
    uint8_t groups[5];
    int n = 0;
    do
    {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = n - 1; i >= 0; --i)
        m_trackBuffer.push_back(i > 0 ? uint8_t(groups[i] | 0x80) : groups[i]);
    return n;
}

int MidiWriter::writeDelta(int64_t delta)
{
    // Time never runs backwards in a file, and a delta too long for four bytes is carried by empty
    // text events, so every delta stays a valid quantity.
    if (delta < 0)
        delta = 0;
    int bytes = 0;
    // Each round moves time on by MAX_DELTA: a delta of 268435456 becomes one filler event after
    // 268435455 ticks, then a delta of 1.
    while (delta > MAX_DELTA)
    {
        bytes += writeVarLen(uint32_t(MAX_DELTA));
        const uint8_t filler[3] = {0xFF, 0x01, 0x00};
        m_trackBuffer.insert(m_trackBuffer.end(), filler, filler + 3);
        bytes += 3;
        delta -= MAX_DELTA;
    }
    return bytes + writeVarLen(uint32_t(delta));
}

int MidiWriter::writeTempo(float tempo)
{
    double usPerQuarter = 60000000.0 / static_cast<double>(tempo);
    // The negated test also catches NaN. Together with the upper bound it keeps the value within
    // the three bytes of the event; 120 BPM gives 500000, stored as 07 A1 20.
    if (!(usPerQuarter >= 1.0))
        usPerQuarter = 1.0;
    if (usPerQuarter > 16777215.0)
        usPerQuarter = 16777215.0;
    const uint32_t v = static_cast<uint32_t>(usPerQuarter);
    int n = writeVarLen(0);
    const uint8_t bytes[6] = {0xFF, 0x51, 0x03, uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    m_trackBuffer.insert(m_trackBuffer.end(), bytes, bytes + 6);
    return n + 6;
}

int MidiWriter::writeTimeSignature()
{
    int n = writeVarLen(0);
    // Always 4/4: the second 04 is the numerator and 02 the power of two of the denominator.
    const uint8_t bytes[7] = {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
    m_trackBuffer.insert(m_trackBuffer.end(), bytes, bytes + 7);
    return n + 7;
}

int MidiWriter::writeEvent(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2)
{
    m_log.line("writing midi event @ t=", tick, ": ", int(status), " ", int(data1), " ", int(data2));
    // An event earlier than its predecessor moves up to the predecessor's tick. This happens when
    // an event lies beyond the loop length and the next repetition starts before it.
    if (tick < m_iLastEventTime)
        tick = m_iLastEventTime;
    const int n = writeDelta(tick - m_iLastEventTime);
    m_trackBuffer.push_back(status);
    m_trackBuffer.push_back(data1);
    m_trackBuffer.push_back(data2);
    // The adjusted tick is kept, so the deltas written so far add up to it.
    m_iLastEventTime = tick;
    return n + 3;
}

int MidiWriter::writeEndOfTrack(int64_t endTick)
{
    if (endTick < m_iLastEventTime)
        endTick = m_iLastEventTime;
    m_log.line("writing end of track event\n", "deltaEventTime: ", endTick - m_iLastEventTime, '\n',
               "endOfTrackTime (pulses): ", endTick);
    const int n = writeDelta(endTick - m_iLastEventTime);
    const uint8_t bytes[3] = {0xFF, 0x2F, 0x00};
    m_trackBuffer.insert(m_trackBuffer.end(), bytes, bytes + 3);
    m_iLastEventTime = endTick;
    return n + 3;
}

int MidiWriter::writeTrack(float tempo, const TimedMidiEventList& events, double loopLengthSeconds,
                           int repetitions)
{
    if (m_pFile == nullptr)
        return 1;
    if (!std::isfinite(tempo) || tempo <= 0.0f)
    {
        std::cout << "MidiWriter: tempo " << tempo << " replaced by 120" << std::endl;
        tempo = 120.0f;
    }
    if (!std::isfinite(loopLengthSeconds) || loopLengthSeconds < 0.0)
        loopLengthSeconds = 0.0;
    if (repetitions < 1)
        repetitions = 1;

    // Counted only once the file is known to be open, as close() writes this number into the
    // header.
    ++m_iNumTracks;
    beginTrackBuffer();

    // Single precision as stored files expect: at 120 BPM a note-off at 0.5 s lands on tick 959.
    const float ticksPerMinute = static_cast<float>(TICKS_PER_QUARTER) * tempo;
    const float ticksPerSecond = ticksPerMinute / 60.0f;
    const float ticksPerMicrosecond = ticksPerMinute / 60000000.0f;

    writeTempo(tempo);
    writeTimeSignature();
    for (int p = 1; p <= repetitions; ++p)
    {
        for (const TimedMidiEvent& e : events)
        {
            // Each repetition shifts the events by whole loops: with a loop of 2 seconds, an event
            // at 500000 lands at 2500000 in the second one.
            const int64_t micros =
                toInt64(static_cast<double>(e.first) + (p - 1) * loopLengthSeconds * 1000000.0);
            const int64_t tick =
                toInt64(static_cast<double>(micros) * static_cast<double>(ticksPerMicrosecond));
            writeEvent(tick, e.second.m_status, e.second.m_data1, e.second.m_data2);
        }
    }
    // The end is rounded while event ticks are truncated. With a loop length of 0 it is tick 0,
    // which writeEndOfTrack() raises to the last event's tick.
    const int64_t endTick =
        toInt64(roundHalfUp(repetitions * loopLengthSeconds * static_cast<double>(ticksPerSecond)));
    writeEndOfTrack(endTick);

    std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
    // The chunk's length precedes its data, which is why the whole track is buffered first.
    putBe32(chunk, static_cast<uint32_t>(m_trackBuffer.size()));
    std::fwrite(chunk.data(), 1, chunk.size(), m_pFile);
    std::fwrite(m_trackBuffer.data(), 1, m_trackBuffer.size(), m_pFile);
    m_trackBuffer.clear();
    m_trackBuffer.shrink_to_fit();
    m_log.flush();
    return 0;
}

