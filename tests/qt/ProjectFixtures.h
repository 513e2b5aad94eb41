// Projects made in the shared engine for the host's save, open and window tests.
#pragma once

#include "Idea.h"
#include "IdeaCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiMessage.h"
#include "TestFakes.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace projects
{
inline TonkEngine* engine()
{
    return fakes::sharedFacade().facade->m_pEngine;
}

inline IdeaCollection* ideas()
{
    return engine()->getIdeaCollection();
}

// Audio that a 16-bit WAV can hold exactly, scaled as a loaded loop is.
inline std::vector<float> wavAudio(int64_t frames, int seed)
{
    std::vector<float> audio(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < audio.size(); ++i)
    {
        // The remainder lies in 0..60000, so sample stays within -30000..30000 and fits 16 bits.
        // With seed 1, i = 0 gives 104729 % 60001 - 30000 = 14728 and i = 1 gives 22647, so left
        // and right differ.
        const int sample =
            static_cast<int>((i * 7919u + static_cast<size_t>(seed) * 104729u) % 60001u) - 30000;
        // Doubling takes peaks to about 1.83, beyond the usual 1.0.
        audio[i] = static_cast<float>(sample / 32767.0) * 2.0f;
    }
    return audio;
}

// Note-ons only, at velocity 100 and in the order given; no note-off is added.
inline TimedMidiEventList notesAt(std::initializer_list<std::pair<int64_t, int>> notes)
{
    TimedMidiEventList list;
    for (const auto& [time, note] : notes)
        list.push_back({time, MidiMessage(0x90, static_cast<uint8_t>(note), 100)});
    return list;
}

// Notes with their ends: (time, note, length) in microseconds.
inline TimedMidiEventList playedNotes(std::initializer_list<std::tuple<int64_t, int, int64_t>> notes)
{
    // Events are not sorted by time: {0, 60, 500}, {100, 64, 50} yields times 0, 500, 100, 150.
    TimedMidiEventList list;
    for (const auto& [time, note, length] : notes)
    {
        list.push_back({time, MidiMessage(0x90, static_cast<uint8_t>(note), 100)});
        list.push_back({time + length, MidiMessage(0x80, static_cast<uint8_t>(note), 0)});
    }
    return list;
}

// An aggregate filled in member order: {4410, false, {}} gets 16 beats and Loop::Repeat.
struct LoopSpec
{
    int64_t frames;
    bool mute;
    TimedMidiEventList notes;
    int beats = 16;
    int playMode = Loop::Repeat;
};

inline Idea* addIdea(const std::string& name, const std::vector<LoopSpec>& loops, int seed)
{
    Idea* idea = new Idea(engine()->getLoopPool());
    idea->setName(name);
    for (const LoopSpec& spec : loops)
    {
        std::shared_ptr<Loop> loop = engine()->getLoopPool()->createLoop();
        // Each loop takes the next seed, so three loops from seed 1 use 1, 2 and 3; another idea
        // needs to start at 4 to share no audio.
        std::vector<float> audio = wavAudio(spec.frames, seed++);
        loop->setAudio(audio.data(), spec.frames, 0);
        loop->setNotes(spec.notes);
        loop->setNumBeats(spec.beats);
        loop->setPlayMode(spec.playMode);
        loop->setMute(spec.mute, true);
        idea->addLoop(loop);
    }
    ideas()->addIdea(idea);
    return idea;
}

// FNV-1a over the bits of the loop's audio.
inline uint64_t audioHash(Loop& loop)
{
    uint64_t hash = 1469598103934665603ull;
    // A loop with no buffer or no frames skips the body and returns the starting value.
    for (int64_t k = 0; loop.m_pLoopBuffer && k < loop.numFrames() * 2; ++k)
    {
        // Hashing bits rather than values makes the comparison exact: even 0.0 and -0.0 differ.
        uint32_t bits;
        std::memcpy(&bits, &loop.m_pLoopBuffer[k], sizeof(bits));
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
}

// Names come in the collection's order, duplicates included.
inline std::vector<std::string> ideaNames()
{
    std::vector<std::string> names;
    for (Idea* idea : std::vector<Idea*>(ideas()->begin(), ideas()->end()))
        names.push_back(idea->name());
    return names;
}
} // namespace projects
