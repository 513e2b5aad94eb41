// Helpers of the offline renders and exports (the render operations themselves are TonkEngine members).
#pragma once

#include "TimedMidiEventList.h"

#include <string>
#include <utility>
#include <vector>

// The order in which a loop's notes are written to a MIDI track.
bool isEventEarlier(const TimedMidiEvent& a, const TimedMidiEvent& b);

class Idea;
class IdeaCollection;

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
// File-name bases for the ideas of one export, in order. Base B stands for three names, the mix B.wav,
// the notes B.mid and the loop folder B; no name of one idea equals a name of another (idea "X" and
// idea "X.wav" would otherwise share X.wav), so clashes get " (2)", " (3)", ...
std::vector<std::string> exportFileNames(const std::vector<std::string>& ideaNames);

// The ideas that an export writes (those with loops), in the collection's order, each with the base
// its files get; the WAV, MIDI and loop exports use it, and so does the host's drag-out.
std::vector<std::pair<Idea*, std::string>> exportedIdeas(IdeaCollection* collection);
