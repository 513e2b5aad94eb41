// Messages stamped with times in microseconds, kept in time order by insertEvent.
#pragma once

#include "MidiMessage.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <json/json.h>

class StyledText;

typedef std::pair<int64_t, MidiMessage> TimedMidiEvent;

class TimedMidiEventList : public std::vector<TimedMidiEvent>
{
public:
    TimedMidiEventList() = default;
    TimedMidiEventList(const TimedMidiEventList&) = default;
    TimedMidiEventList(TimedMidiEventList&&) = default;
    TimedMidiEventList& operator=(const TimedMidiEventList&) = default;
    TimedMidiEventList& operator=(TimedMidiEventList&&) = default;
    virtual ~TimedMidiEventList() = default;

    // Goes after every event of equal time, so same-microsecond messages keep their arrival order.
    void insertEvent(int64_t timeMicroseconds, MidiMessage message);

    // The notes as [{ "time", "note", "length" }]: each note-on closed by the next note-off of its note.
    Json::Value toJson() const;
    // The same array written into a preallocated text, for the audio thread.
    void writeJson(StyledText& out) const;
};
