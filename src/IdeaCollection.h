// Every idea of the project: which one is active, playing it into the mix, keeping all ideas' loops in
// time with the transport, the page's "idea_collection" messages, copying ideas and loading an idea
// from a folder of a project bundle.
#pragma once

#include "PlaybackEngine.h"

#include <json/json.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Idea;
class LoopPool;
class Project;

#define IDEACOLLECTION_MIXING_BUF_SAMPLES 32768

class IdeaCollection : public PlaybackEngine, public std::vector<Idea*>
{
public:
    IdeaCollection(LoopPool* pool, Project* project);
    IdeaCollection(const IdeaCollection&) = delete;
    IdeaCollection& operator=(const IdeaCollection&) = delete;
    virtual ~IdeaCollection();

    // Audio thread: the active idea, if any, adds itself into out.
    void process(float* out, unsigned int numFrames) override;

    Idea* activeIdea();
    int activeIdeaId();
    Idea* ideaWithId(int id);
    int numIdeas();
    void setActiveIdea(int id);
    // Takes ownership. The first idea of a collection without an active idea (none, or an id it does not
    // hold, as a page showing ideas since cleared may have sent) becomes the active one.
    void addIdea(Idea* idea);
    // Some idea holds a loop that is not a placed beat: recorded audio, which fixes the song's tempo.
    bool holdsRecordedLoop();
    // Transport frames; every idea follows, active or not.
    void setPosition(int64_t frames);
    // Deletes every idea.
    void clear();
    void cloneIdea(int id);
    // dir is the idea's folder of WAV loops; its notes are in dir/../name.mid.
    void loadIdea(std::string dir, std::string name);

    void toJson(Json::Value& root);
    // True only when an idea was destroyed.
    bool handleMessage(Json::Value message);

    // "Verse" -> "Verse 2", "My  Idea 9" -> "My Idea 10".
    static std::string cloneName(const std::string& name);
    // The WAV files of an idea folder in loading order, each with the MIDI track its notes come from:
    // names with a number before ".wav" (loop0, loop1, ..., loop10) by that number and on that track,
    // then the others in byte order, on the track of their place in the order.
    static std::vector<std::pair<std::string, int>> orderLoopFiles(std::vector<std::string> fileNames);

    mutable std::recursive_mutex m_mutex;
    Project* m_pProject;
    LoopPool* m_pLoopPool;
    int m_iActiveIdeaId = 0;

private:
    // Under the lock: ids stay unique within the collection and never 0, which means "none".
    void makeIdUnique(Idea* idea);
    void setModified();
};
