// Reads a format-1 Standard MIDI File into one TimedMidiEventList per track chunk. The tempo changes of
// the first track are the file's tempo map and time the events of every track.
#pragma once

#include "BufferedLog.h"
#include "TimedMidiEventList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MidiReader
{
public:
    MidiReader();
    ~MidiReader();
    MidiReader(const MidiReader&) = delete;
    MidiReader& operator=(const MidiReader&) = delete;

    // 0 on success; 1 (with a message on the error stream) when the file cannot be read.
    int open(const std::string& path);
    // Reads from memory instead of a file (the bytes are copied).
    int openMemory(const uint8_t* data, size_t size);
    // Appends one list per track chunk, in file order; 1 when nothing is open or the header is
    // rejected (nothing appended then). Damaged or truncated tracks keep the events read so far.
    int read(std::vector<TimedMidiEventList>& tracks);
    int close();

    float tempo() const { return m_fTempo; }

    // Files above this size are not read at all.
    static constexpr size_t MAX_FILE_SIZE = 64u << 20;

private:
    // Each returns the number of bytes consumed; failures set m_bEndOfData or m_bDamaged.
    int readVarLen(int64_t& value);
    int readMetaEvent(bool& endOfTrack);
    int readTempo();
    int readTimeSignature();
    int readEndOfTrack();
    int readChannelEvent(uint8_t status, uint8_t data1, TimedMidiEventList& track);

    double microsAt(int64_t tick) const;
    bool getByte(uint8_t& byte);
    bool skip(uint64_t count);
    int readTrack(int64_t length, TimedMidiEventList& track);
    int readFile(std::vector<TimedMidiEventList>& tracks);

    std::vector<uint8_t> m_data;
    bool m_bOpen;
    size_t m_iPos;
    bool m_bEndOfData;
    bool m_bDamaged;
    float m_fTempo;
    int64_t m_iAbsoluteTime;
    // The tempo map: where each tempo of the first track takes over, by tick and in microseconds.
    struct TempoSegment
    {
        int64_t tick;
        double micros;
        float tempo;
    };
    std::vector<TempoSegment> m_tempoMap;
    int m_iTrackIndex;
    uint16_t m_iDivision;
    // The log of one read, written in one piece at its end.
    BufferedLog m_log{"MIDI file's"};
};
