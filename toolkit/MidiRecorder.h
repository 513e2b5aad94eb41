// Records the notes and controller messages of a take, stamped in microseconds from the millisecond
// clock. In loop mode the times fold into the loop length, a note held across the loop's end is split
// in two, and a time range can be erased while keeping the notes around it whole. No lock: the owner
// serialises every call.
#pragma once

#include "MidiMessage.h"
#include "TimedMidiEventList.h"

#include <cstdint>

class MidiRecorder
{
public:
    // Microseconds of the clock the take's times are measured on.
    typedef int64_t (*Clock)();

    MidiRecorder();
    ~MidiRecorder() = default;

    void setLoopMode(int mode, int64_t loopLengthMicroseconds);
    void setLoopLength(int64_t microseconds);
    int64_t loopLength() const { return m_iLoopLength; }
    int64_t resetStartTime();
    // From now on the take's current time is positionMicroseconds.
    void setPosition(int64_t positionMicroseconds);
    void setRecording(bool on);
    bool isRecording() const { return m_bRecording; }

    void noteOn(int note);
    void noteOff(int note);
    // Non-note messages only; kept with their own channel and data.
    void recordMessage(const MidiMessage& message);

    // Switching off performs the erase of the time since it was switched on; only then.
    void setErasing(bool on);
    bool isErasing() const { return m_bErasing; }
    void eraseRange(int64_t eraseStartMicroseconds, int64_t eraseEndMicroseconds);
    void clear();

    // The take's current time, folded into the loop in loop mode.
    int64_t currentTime() const;

    // Replaces the clock (tests).
    void setClock(Clock clock) { m_clock = clock ? clock : &defaultClock; }
    static int64_t defaultClock();

    bool m_bRecording = false;
    TimedMidiEventList m_events;
    int64_t m_iStartTime = 0;
    // Per note: time of the note-on of the held note, -1 when not held.
    int64_t m_noteOnTimes[MIDI_NUM_NOTES];
    int m_iLoopMode = 0;
    int64_t m_iLoopLength = 0;
    int64_t m_iEraseStart = 0;
    bool m_bErasing = false;
    // Clock reading when the current erase began: tells an erase of no length from one of a whole lap,
    // which end at the same folded time.
    int64_t m_iEraseStartClock = 0;

private:
    int64_t now() const { return m_clock(); }
    int64_t fold(int64_t t) const;
    bool folding() const { return m_iLoopMode == 1 && m_iLoopLength > 0; }

    Clock m_clock = &defaultClock;
};
