#include "TimedMidiEventList.h"

#include "StyledText.h"

void TimedMidiEventList::insertEvent(int64_t timeMicroseconds, MidiMessage message)
{
    for (auto it = begin(); it != end(); ++it)
    {
        if (it->first > timeMicroseconds)
        {
            insert(it, TimedMidiEvent(timeMicroseconds, message));
            return;
        }
    }
    push_back(TimedMidiEvent(timeMicroseconds, message));
}

Json::Value TimedMidiEventList::toJson() const
{
    Json::Value notes(Json::arrayValue);
    const size_t count = size();
    for (size_t i = 0; i < count; ++i)
    {
        const TimedMidiEvent& on = (*this)[i];
        if (!on.second.isNoteOn())
            continue;
        // The channel is not compared: any note-off of the same note closes it.
        for (size_t j = i + 1; j < count; ++j)
        {
            const TimedMidiEvent& off = (*this)[j];
            if (off.second.isNoteOff() && off.second.m_data1 == on.second.m_data1)
            {
                Json::Value note(Json::objectValue);
                note["time"] = Json::Int64(on.first);
                note["note"] = Json::Int(on.second.m_data1);
                note["length"] = Json::Int64(off.first - on.first);
                notes.append(note);
                break;
            }
        }
    }
    return notes;
}

void TimedMidiEventList::writeJson(StyledText& out) const
{
    out.beginArray();
    const size_t count = size();
    for (size_t i = 0; i < count; ++i)
    {
        const TimedMidiEvent& on = (*this)[i];
        if (!on.second.isNoteOn())
            continue;
        for (size_t j = i + 1; j < count; ++j)
        {
            const TimedMidiEvent& off = (*this)[j];
            if (off.second.isNoteOff() && off.second.m_data1 == on.second.m_data1)
            {
                out.beginObject();
                out.key("length");
                out.value(static_cast<int64_t>(off.first - on.first));
                out.key("note");
                out.value(static_cast<int64_t>(on.second.m_data1));
                out.key("time");
                out.value(static_cast<int64_t>(on.first));
                out.endObject();
                break;
            }
        }
    }
    out.endArray();
}
