// Helpers of the offline renders and exports (the render operations themselves are TonkEngine members).
#pragma once

#include "TimedMidiEventList.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The order in which a loop's notes are written to a MIDI track.
bool isEventEarlier(const TimedMidiEvent& a, const TimedMidiEvent& b);

class Idea;
class IdeaCollection;
class Loop;

// An idea name as one file-name component: valid UTF-8 (bytes of another encoding read as Latin-1), no
// separators, no "..", no control characters, never empty, never a temporary file's name, at most
// MAX_FILE_NAME_BASE bytes (whole UTF-8 characters), so every name made from it fits. A valid UTF-8
// name that needs none of this keeps its bytes.
constexpr size_t MAX_FILE_NAME_BASE = 200;
std::string safeFileNameComponent(const std::string& name);
// text with every byte that is not part of a valid UTF-8 character read as a Latin-1 character.
std::string validUtf8(const std::string& text);
// "loop<i>.wav", the name of an exported idea's i-th loop.
bool isLoopFileName(const std::string& name);
// The i of such a name, as its digits without leading zeros; empty for any other name.
std::string loopFileNumber(const std::string& fileName);
// File-name bases for the ideas of one export, in order. Base B stands for three names, the mix B.wav,
// the notes B.mid and the loop folder B; no name of one idea equals a name of another (idea "X" and
// idea "X.wav" would otherwise share X.wav), so clashes get " (2)", " (3)", ...
std::vector<std::string> exportFileNames(const std::vector<std::string>& ideaNames);

// The ideas that an export writes (those with loops), in the collection's order, each with the base
// its files get; the WAV, MIDI and loop exports use it, and so does the host's drag-out.
std::vector<std::pair<Idea*, std::string>> exportedIdeas(IdeaCollection* collection);

// The ideas that an export writes, caught at one moment as detached copies (ideas of no collection,
// loops of no pool) that play exactly as the song's own would have from that moment. A save renders
// them on a thread of its own while the song plays on, untouched, with the audio device open.
class ExportSnapshot
{
public:
    // GUI thread: the state of every exported idea and its loops, under the collection's lock, which is
    // held only to copy plain fields into copies made before. Loops that ideas share stay shared between
    // the copies. The audio comes later.
    ExportSnapshot(IdeaCollection* collection, float tempo);
    ~ExportSnapshot();
    ExportSnapshot(const ExportSnapshot&) = delete;
    ExportSnapshot& operator=(const ExportSnapshot&) = delete;

    // Any thread, once, before rendering: copies the loops' audio, a slice at a time. False when memory
    // ran out.
    bool copyAudio();
    // The copies with their file-name bases, as exportedIdeas gives the song's ideas.
    const std::vector<std::pair<Idea*, std::string>>& ideas() const { return m_exported; }
    // The copy of one of the song's loops, or null when it is none of the exported ones.
    std::shared_ptr<Loop> copyOf(const Loop* loop) const;
    // The song's tempo when it was caught, for the MIDI files.
    float tempo() const { return m_fTempo; }

private:
    // One try at catching the song: false, with nothing kept, when it changed while the copies were
    // made. With underLock the collection stays locked throughout and the copies may allocate under it.
    bool catchSong(IdeaCollection* collection, bool underLock);
    // The (still empty) copy of a loop, made once however many ideas share it.
    std::shared_ptr<Loop> copyLoop(const std::shared_ptr<Loop>& loop);

    std::vector<std::unique_ptr<Idea>> m_ideas;
    std::vector<std::pair<Idea*, std::string>> m_exported;
    // Each song loop with its copy.
    std::vector<std::pair<std::shared_ptr<Loop>, std::shared_ptr<Loop>>> m_loops;
    float m_fTempo;
};
