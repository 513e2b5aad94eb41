#include "TimedMidiEventList.h"

#include "StyledText.h"

void TimedMidiEventList::insertEvent(int64_t timeMicroseconds, MidiMessage message)
{
    for (auto it = begin(); it != end(); ++it)
    {
        if (it->first > timeMicroseconds)
        {
            // Inserting invalidates the iterator, so the loop has to be left at once.
            insert(it, TimedMidiEvent(timeMicroseconds, message));
            return;
        }
    }
    push_back(TimedMidiEvent(timeMicroseconds, message));
}

namespace
{
// Calls note(on, off) for each note-on and the next note-off of its note; a note never released is left out.
template <typename NoteFunction> void forEachNote(const TimedMidiEventList& list, NoteFunction note)
{
    const size_t count = list.size();
    // Per note, the note-off found last: a later note-on before it is closed by the same one, so no
    // stretch of the list is searched twice for one note (a list of unreleased notes stays linear).
    size_t closing[256];
    for (size_t& index : closing)
        index = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const TimedMidiEvent& on = list[i];
        if (!on.second.isNoteOn())
            continue;
        size_t& j = closing[on.second.m_data1];
        if (j <= i)
        {
            // The channel is not compared: any note-off of the same note closes it.
            j = i + 1;
            while (j < count && !(list[j].second.isNoteOff() && list[j].second.m_data1 == on.second.m_data1))
                ++j;
        }
        if (j < count)
            note(on, list[j]);
    }
}
} // namespace

Json::Value TimedMidiEventList::toJson() const
{
    Json::Value notes(Json::arrayValue);
    forEachNote(*this,
                [&](const TimedMidiEvent& on, const TimedMidiEvent& off)
                {
                    Json::Value note(Json::objectValue);
                    note["time"] = Json::Int64(on.first);
                    note["note"] = Json::Int(on.second.m_data1);
                    note["length"] = Json::Int64(off.first - on.first);
                    notes.append(note);
                });
    return notes;
}

void TimedMidiEventList::writeJson(StyledText& out) const
{
    out.beginArray();
    forEachNote(*this,
                [&](const TimedMidiEvent& on, const TimedMidiEvent& off)
                {
                    out.beginObject();
                    // Keys go out in alphabetical order, the order in which JsonCpp keeps an
                    // object's members, so this text and toJson agree.
                    out.key("length");
                    out.value(static_cast<int64_t>(off.first - on.first));
                    out.key("note");
                    out.value(static_cast<int64_t>(on.second.m_data1));
                    out.key("time");
                    out.value(static_cast<int64_t>(on.first));
                    out.endObject();
                });
    out.endArray();
}
