// Feeds arbitrary bytes to the MIDI file reader; the lists it yields must stay in time order and
// hold only channel messages.
#include "MidiReader.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

// The reader logs every event; keep the fuzzer's output to its own report.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MidiReader reader;
    if (reader.openMemory(data, size) != 0)
        return 0;
    std::vector<TimedMidiEventList> tracks;
    reader.read(tracks);
    for (const TimedMidiEventList& track : tracks)
    {
        for (size_t i = 0; i < track.size(); ++i)
        {
            if (track[i].first < 0 || (i > 0 && track[i].first < track[i - 1].first))
                std::abort();
            if (track[i].second.m_status < 0x80 || track[i].second.m_status >= 0xF0)
                std::abort();
        }
        (void)track.toJson();
    }
    reader.close();
    return 0;
}
