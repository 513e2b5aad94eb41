// Writes format-1 Standard MIDI Files at 960 ticks per quarter note, one track chunk per loop.
#pragma once

#include "BufferedLog.h"
#include "TimedMidiEventList.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ReplacingFile;

class MidiWriter
{
public:
    static constexpr uint16_t TICKS_PER_QUARTER = 960;
    static constexpr size_t TRACK_BUFFER_SIZE = 0x20000; // initial size; grows when a track needs more

    MidiWriter();
    ~MidiWriter();
    MidiWriter(const MidiWriter&) = delete;
    MidiWriter& operator=(const MidiWriter&) = delete;

    // The file is written beside path and replaces it at close, so a failed or interrupted write
    // leaves what path held.
    int open(const std::string& path);
    // One track: tempo, 4/4, the events repeated `repetitions` times one loop length apart, and the
    // end of track after the last pass. Events must be in non-decreasing time order.
    int writeTrack(float tempo, const TimedMidiEventList& events, double loopLengthSeconds, int repetitions);
    // Patches the number of tracks into the header and puts the file in place; 1 when a write failed
    // (path then keeps what it had). A second call does nothing.
    int close();

    // Appends to the current track's buffer and returns the number of bytes appended.
    int writeVarLen(uint32_t value);
    int writeTempo(float tempo);
    int writeTimeSignature();
    int writeEvent(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2);
    int writeEndOfTrack(int64_t endTick);

    // The current track's bytes (for inspection between the inner steps).
    const std::vector<uint8_t>& trackBuffer() const { return m_trackBuffer; }
    void beginTrackBuffer();

private:
    struct SmfHeader
    {
        char id[4];
        uint32_t length;
        uint16_t format;
        uint16_t numTracks;
        uint16_t division;
    };

    int writeHeader();
    int writeDelta(int64_t delta);

    std::unique_ptr<ReplacingFile> m_pReplacing;
    std::FILE* m_pFile;
    SmfHeader m_header;
    int64_t m_iLastEventTime;
    std::vector<uint8_t> m_trackBuffer;
    int32_t m_iNumTracks;
    // A track's log, written in one piece once the track is.
    BufferedLog m_log{"MIDI track's"};
};
