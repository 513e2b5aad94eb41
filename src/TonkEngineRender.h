// Helpers of the offline renders and exports (the render operations themselves are TonkEngine members).
#pragma once

#include "TimedMidiEventList.h"

#include <string>
#include <utility>
#include <vector>

class Idea;
class IdeaCollection;

// The order in which a loop's notes are written to a MIDI track.
bool isEventEarlier(const TimedMidiEvent& a, const TimedMidiEvent& b);

// An idea name as one file-name component: no separators, no "..", no control characters, never empty.
std::string safeFileNameComponent(const std::string& name);
// Safe components for the ideas of one export, in order; names that collide get " (2)", " (3)", ...
std::vector<std::string> exportFileNames(const std::vector<std::string>& ideaNames);
// The ideas that an export writes (those with loops), in the collection's order, each with the name its
// files get. The host's drag-out names its files through this too.
std::vector<std::pair<Idea*, std::string>> exportedIdeas(IdeaCollection* collection);
