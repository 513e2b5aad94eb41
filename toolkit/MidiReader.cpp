/*
 * Loads all the data into memory and walks it with one cursor, m_iPos, which getByte() and skip()
 * keep within the buffer. An open call has to succeed before read(). readFile() checks the header
 * and steps from chunk to chunk, and readTrack() decodes the events of one track chunk. Two flags
 * carry failures upwards: m_bEndOfData stops the whole read, m_bDamaged only the current track.
 * Tempo events of the first track extend m_tempoMap, from which microsAt() turns ticks into
 * microseconds.
 */
#include "MidiReader.h"

#include "SafeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{
// Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int.
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// Longer quantities than this are not MIDI; a track that holds one is damaged.
constexpr int MAX_VLQ_BYTES = 4;
} // namespace

MidiReader::MidiReader()
    : m_bOpen(false), m_iPos(0), m_bEndOfData(false), m_bDamaged(false), m_fTempo(120.0f), m_iAbsoluteTime(0),
      m_iTrackIndex(0), m_iDivision(960)
{
}

MidiReader::~MidiReader()
{
    close();
}

int MidiReader::open(const std::string& path)
{
    close();
    m_iAbsoluteTime = 0;
    std::FILE* f = openRegularFile(path);
    if (f == nullptr)
    {
        std::cerr << "Failed to open MIDI file: " << path << std::endl;
        return 1;
    }
    // The bytes gather in a local buffer and are swapped in only after a complete read; on failure
    // the reader stays closed, since close() has already run.
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    bool tooLarge = false;
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;)
    {
        // Tested before the bytes are added, so the buffer never outgrows the limit; a file of
        // exactly MAX_FILE_SIZE still passes.
        if (bytes.size() + n > MAX_FILE_SIZE)
        {
            tooLarge = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    std::fclose(f);
    if (tooLarge)
    {
        std::cerr << "Failed to open MIDI file: " << path << " (larger than " << MAX_FILE_SIZE << " bytes)"
                  << std::endl;
        return 1;
    }
    m_data.swap(bytes);
    m_bOpen = true;
    m_iPos = 0;
    return 0;
}

int MidiReader::openMemory(const uint8_t* data, size_t size)
{
    close();
    m_iAbsoluteTime = 0;
    // A null pointer is accepted with size 0: that opens an empty buffer, which read() then
    // rejects for want of a header.
    if (size > MAX_FILE_SIZE || (data == nullptr && size > 0))
        return 1;
    m_data.assign(data, data + size);
    m_bOpen = true;
    m_iPos = 0;
    return 0;
}

int MidiReader::close()
{
    m_bOpen = false;
    m_data.clear();
    // clear() alone would keep the capacity, up to the whole file size.
    m_data.shrink_to_fit();
    m_iPos = 0;
    return 0;
}

bool MidiReader::getByte(uint8_t& byte)
{
    // The flag is set by asking for a byte beyond the end, not by taking the last one, so data
    // that ends exactly with its last event does not count as cut short.
    if (m_iPos >= m_data.size())
    {
        m_bEndOfData = true;
        return false;
    }
    byte = m_data[m_iPos++];
    return true;
}

bool MidiReader::skip(uint64_t count)
{
    // Cannot wrap around, because m_iPos never exceeds the size. Comparing with what is left also
    // avoids an overflow from adding a huge count to the position.
    const uint64_t left = m_data.size() - m_iPos;
    if (count > left)
    {
        m_iPos = m_data.size();
        m_bEndOfData = true;
        return false;
    }
    m_iPos += static_cast<size_t>(count);
    return true;
}

int MidiReader::read(std::vector<TimedMidiEventList>& tracks)
{
    m_log.clear();
    const int result = readFile(tracks);
    m_log.flush();
    return result;
}

int MidiReader::readFile(std::vector<TimedMidiEventList>& tracks)
{
    if (!m_bOpen)
        return 1;
    m_bEndOfData = false;
    m_bDamaged = false;

    // The header takes 14 bytes: 4 of id, 4 of length and three 16-bit fields. A rejected header
    // leaves m_iPos where it was.
    if (m_data.size() - m_iPos < 14)
        return 1;
    const uint8_t* h = m_data.data() + m_iPos;
    const uint32_t headerLength = be32(h + 4);
    const uint16_t format = be16(h + 8);
    const uint16_t division = be16(h + 12);
    // Ticks per quarter note only: a division of 0 or in SMPTE frames (bit 15) cannot time events.
    if (std::memcmp(h, "MThd", 4) != 0 || headerLength != 6 || format != 1 || division == 0 ||
        (division & 0x8000) != 0)
        return 1;
    // From here the data is used up: the loop below ends with fewer than 8 bytes left, so another
    // read() returns 1 until something is opened again.
    m_iPos += 14;
    m_iDivision = division;
    // Until the first track says otherwise, the tempo in force times everything.
    m_tempoMap.assign(1, TempoSegment{0, 0.0, m_fTempo});
    m_iTrackIndex = 0;
    m_log.line("ticks per beat: ", m_iDivision);

    while (!m_bEndOfData)
    {
        if (m_data.size() - m_iPos < 8)
            break;
        const uint8_t* c = m_data.data() + m_iPos;
        const uint32_t chunkLength = be32(c + 4);
        m_iPos += 8;
        if (std::memcmp(c, "MTrk", 4) != 0)
        {
            const uint32_t id =
                uint32_t(c[0]) | (uint32_t(c[1]) << 8) | (uint32_t(c[2]) << 16) | (uint32_t(c[3]) << 24);
            m_log.line("skipping unknown chunk with id: ", id);
            if (!skip(chunkLength))
                break;
            continue;
        }

        m_log.line("Reading new track");
        // A length of 0x80000000 or more turns negative and is handled like 0: an empty list is
        // appended and reading goes on right after the chunk header.
        const int64_t length = static_cast<int32_t>(chunkLength);
        const size_t chunkEnd = m_iPos + (length > 0 ? static_cast<size_t>(length) : 0);
        m_iAbsoluteTime = 0;
        // Damage counts for one track only; without this reset the next track would stop at its
        // first delta.
        m_bDamaged = false;
        TimedMidiEventList track;
        if (length > 0)
            readTrack(length, track);
        // Appended before the end-of-data test, so a truncated track keeps its events, and even
        // when empty, so list positions match the order of the track chunks.
        tracks.push_back(std::move(track));
        ++m_iTrackIndex;
        if (m_bEndOfData)
            break;
        // Whatever the track left unread of its chunk (padding after its end, a damaged tail) is passed over.
        if (m_iPos < chunkEnd && !skip(chunkEnd - m_iPos))
            break;
    }
    return 0;
}

int MidiReader::readTrack(int64_t length, TimedMidiEventList& track)
{
    int64_t consumed = 0;
    uint8_t runningStatus = 0;
    while (consumed < length)
    {
        int64_t delta = 0;
        consumed += readVarLen(delta);
        if (m_bEndOfData || m_bDamaged)
            break;
        // Time advances before the event is looked at, so events that are skipped still delay the
        // ones after them.
        m_iAbsoluteTime += delta;
        m_log.line("event time: ", m_iAbsoluteTime, ", delta: ", delta);

        uint8_t status = 0;
        if (!getByte(status))
            break;
        ++consumed;
        if (status < 0x80 && runningStatus != 0)
        {
            // Running status, as most other programs write: this byte is already the first data byte.
            if ((runningStatus & 0xF0) == 0xC0 || (runningStatus & 0xF0) == 0xD0)
                continue;
            // After 90 3C 40, the bytes 00 3E 40 mean delta 0 and a second 0x90 message: 3E was
            // taken as status, is passed on as data1, and readChannelEvent() fetches 40.
            consumed += readChannelEvent(runningStatus, status, track);
            if (m_bEndOfData)
                break;
        }
        else if (status == 0xFF)
        {
            bool endOfTrack = false;
            consumed += readMetaEvent(endOfTrack);
            // After a damaged length the start of the next event is unknown, so the track ends
            // here and readFile() moves on to the chunk's end.
            if (endOfTrack || m_bEndOfData || m_bDamaged)
                break;
        }
        else if (status == 0xF0 || status == 0xF7)
        {
            // The next event must bring its own status byte. The length bytes of this message are
            // not decoded but consumed by the loop, which stops at 0xF7.
            runningStatus = 0;
            uint8_t b = 0;
            while (getByte(b))
            {
                ++consumed;
                if (b == 0xF7)
                    break;
            }
            if (m_bEndOfData)
                break;
        }
        else if ((status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0)
        {
            // Program change and channel pressure carry one data byte; the loops have no use for them.
            runningStatus = status;
            // The byte is read only to bring the cursor to the next delta.
            uint8_t data = 0;
            if (!getByte(data))
                break;
            ++consumed;
        }
        else
        {
            // Only channel statuses may be repeated by running status; others leave the current
            // one in force.
            if (status >= 0x80 && status < 0xF0)
                runningStatus = status;
            uint8_t data1 = 0;
            if (!getByte(data1))
                break;
            ++consumed;
            consumed += readChannelEvent(status, data1, track);
            if (m_bEndOfData)
                break;
        }
    }
    return static_cast<int>(consumed > 0x7FFFFFFF ? 0x7FFFFFFF : consumed);
}

// Seven bits per byte, highest group first, with the top bit set while more follow: 81 48 gives 1
// * 128 + 72 = 200.
int MidiReader::readVarLen(int64_t& value)
{
    value = 0;
    int count = 0;
    uint8_t b = 0;
    while (getByte(b))
    {
        ++count;
        value = value * 128 + (b & 0x7F);
        if ((b & 0x80) == 0)
            break;
        // Tested after the end of the value, so four bytes are fine when the fourth has its top
        // bit clear. The largest result is 0x0FFFFFFF, never negative.
        if (count >= MAX_VLQ_BYTES)
        {
            m_log.line("Damaged track: variable-length value longer than ", MAX_VLQ_BYTES, " bytes");
            m_bDamaged = true;
            break;
        }
    }
    m_log.line("Read var length value: ", value);
    m_log.line("Number of bytes read was: ", count);
    return count;
}

// The count returned leaves out the 0xFF byte, which readTrack() has already counted.
int MidiReader::readMetaEvent(bool& endOfTrack)
{
    endOfTrack = false;
    uint8_t type = 0;
    if (!getByte(type))
        return 0;
    int64_t length = 0;
    int consumed = 1 + readVarLen(length);
    if (m_bEndOfData || m_bDamaged)
        return consumed;

    if (type == 0x2F)
    {
        // An end of track ends the track whatever its length says.
        endOfTrack = true;
        // With any other length the code falls through to skip() below, and endOfTrack still stops
        // the track.
        if (length == 0)
        {
            consumed += readEndOfTrack();
            m_log.line("Total bytes read for end of track meta event: ", consumed + 1);
            return consumed;
        }
    }
    else if (type == 0x51 && length == 3)
        return consumed + readTempo();
    else if (type == 0x58 && length == 4)
        return consumed + readTimeSignature();
    else if (type == 0x03)
    {
        m_log.line("Skipping unhandled MIDI track name meta event of length ", length);
    }
    else
        m_log.line("Skipping unrecognized MIDI meta type data of length ", length);

    // Tempo and time signature events of an unexpected length end up here too, so the cursor stays
    // in step with the stated length. If the data ends first, skip() sets m_bEndOfData and
    // readTrack() stops.
    skip(static_cast<uint64_t>(length));
    const int64_t total = consumed + length;
    return static_cast<int>(total > 0x7FFFFFFF ? 0x7FFFFFFF : total);
}

int MidiReader::readEndOfTrack()
{
    m_log.line(">Read end of track!");
    return 0;
}

int MidiReader::readTempo()
{
    uint8_t b[3];
    int n = 0;
    for (; n < 3; ++n)
        if (!getByte(b[n]))
            return n;
    // The bytes 07 A1 20 give 500000 microseconds per quarter note, which is 120 BPM.
    const uint32_t usPerQuarter = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[2]);
    // Zero would make the division below yield an infinite tempo.
    if (usPerQuarter == 0)
    {
        m_log.line("Ignoring tempo of 0 microseconds per quarter note");
        return 3;
    }
    const float tempo = 60000000.0f / static_cast<float>(usPerQuarter);
    m_log.line("Read tempo (BPM): ", tempo);
    // Tempo is the file's, not a track's: later tracks follow the first one's map (in files of ours they
    // repeat its tempo).
    if (m_iTrackIndex > 0)
        return 3;
    // Time up to here keeps the old tempo, so a tempo change never moves later events before earlier ones.
    const double micros = microsAt(m_iAbsoluteTime);
    // A second tempo on the same tick replaces the first, as one at tick 0 replaces the starting
    // segment. Ticks in the map therefore strictly rise, which the binary search in microsAt()
    // relies on.
    if (m_tempoMap.back().tick == m_iAbsoluteTime)
        m_tempoMap.back() = TempoSegment{m_iAbsoluteTime, micros, tempo};
    else
        m_tempoMap.push_back(TempoSegment{m_iAbsoluteTime, micros, tempo});
    // tempo() thus reports the last tempo of the first track.
    m_fTempo = tempo;
    return 3;
}

int MidiReader::readTimeSignature()
{
    uint8_t b[4];
    int n = 0;
    for (; n < 4; ++n)
        if (!getByte(b[n]))
            return n;
    // The denominator is stored as a power of two: 6/8 comes as 06 03, and 1 << 3 is 8. The bound
    // keeps the shift within 32 bits; the result is only logged.
    const unsigned denominator = b[1] < 31 ? (1u << b[1]) : 0u;
    m_log.line("Read time signature: ", int(b[0]), " / ", denominator);
    m_log.line("Metro: ", int(b[2]), ", 32nds: ", int(b[3]));
    return 4;
}

double MidiReader::microsAt(int64_t tick) const
{
    // The last segment that starts at or before the tick (the first one starts at 0).
    auto after = std::upper_bound(m_tempoMap.begin() + 1, m_tempoMap.end(), tick,
                                  [](int64_t t, const TempoSegment& s) { return t < s.tick; });
    // Never before the first element, as the search starts at the second and readFile() always
    // puts one segment in. At 960 ticks per quarter, with 120 BPM changing to 60 at tick 960, tick
    // 1920 gives 500000 + 960 / 0.00096, about 1500000.
    const TempoSegment& segment = *(after - 1);
    // Stored in single precision like the writer's, the quotient taken in double.
    const float ticksPerMinute = static_cast<float>(m_iDivision) * segment.tempo;
    const float ticksPerSecond = ticksPerMinute / 60.0f;
    const float ticksPerMicrosecond = ticksPerSecond / 1000000.0f;
    return segment.micros +
           static_cast<double>(tick - segment.tick) / static_cast<double>(ticksPerMicrosecond);
}

// The caller has read and counted data1, so only data2 is counted here. An event cut off before
// data2 is not stored.
int MidiReader::readChannelEvent(uint8_t status, uint8_t data1, TimedMidiEventList& track)
{
    uint8_t data2 = 0;
    if (!getByte(data2))
        return 0;
    const double micros = microsAt(m_iAbsoluteTime);
    // Converting a double beyond the int64_t range is undefined, hence the cap; the fraction is
    // dropped.
    const int64_t time = micros < 9.0e18 ? static_cast<int64_t>(micros) : INT64_C(9000000000000000000);
    m_log.line("event time in seconds: ", static_cast<double>(time) / 1000000.0);
    m_log.line("Read midi event: ", int(status), " ", int(data1), " ", int(data2));
    // Only channel messages are kept: anything else would be written back out as an invalid file.
    if (status >= 0x80 && status < 0xF0)
        track.push_back(TimedMidiEvent(time, MidiMessage(status, data1, data2)));
    else
        m_log.line("Skipping a message without a channel status");
    return 1;
}
