// A named group of loops that play together: one section or sketch of a song. Remembers the mute
// state of each of its loops for when it is activated again, and lets removed loops fade out.
#pragma once

#include "PlaybackEngine.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Fade;
class Loop;
class LoopPool;

// Floats of the fading loops' scratch buffer: at most 16384 frames per process call.
#define IDEA_MIXING_BUF_SAMPLES 32768

class Idea : public PlaybackEngine, public std::vector<std::shared_ptr<Loop>>
{
public:
    explicit Idea(LoopPool* pool);
    // Shares the very same loops; a new id, fade, mutex and mixing buffer.
    Idea(const Idea& other);
    Idea& operator=(const Idea&) = delete;
    virtual ~Idea();

    // Audio thread. Allocates nothing.
    void process(float* out, unsigned int numFrames) override;

    void setName(std::string name);
    std::string name();
    bool isMuted();

    void addLoop(std::shared_ptr<Loop> loop);
    // Only a loop of this idea is removed (and faded out when asked); any other changes nothing.
    void removeLoop(std::shared_ptr<Loop> loop, bool fadeOut);
    bool containsLoop(const std::shared_ptr<Loop>& loop);
    int numLoops();
    // A copy of the loop list, taken under the lock.
    std::vector<std::shared_ptr<Loop>> loops();

    void saveLoopStates();
    std::vector<bool> loopStates();
    // Each loop ramps to the mute state it had when the idea was last left.
    void activate();

    // Samples: twice the transport's frame position.
    void setPosition(int64_t samplePosition);
    int64_t maxLoopLength();

    // Removed loops still fading out.
    int numFadingLoops();
    // The fading loops' buffer is made when the idea first gets a loop.
    bool hasMixingBuffer();

    // The loops' mutes are their saved states (what the idea comes back to); with currentMutes, their
    // mutes now, as the active idea reports them.
    Json::Value toJson(bool currentMutes = false);
    // The idea's own object: name, mute, loops.
    void handleMessage(Json::Value message);

    mutable std::recursive_mutex m_mutex;
    int m_iId;
    std::string m_name;
    bool m_bMute;
    LoopPool* m_pLoopPool;
    Fade* m_pFade;
    std::vector<std::shared_ptr<Loop>> m_fadingLoops;

private:
    void ensureMixingBuffer();
    void ensureSpareCapacity();

    float* m_pMixingBuffer;
    std::vector<bool> m_loopStates;

    // The audio thread's copy of the loop list, played outside m_mutex; only the audio thread touches
    // it. Larger storage is prepared in m_spareList on the GUI side and swapped in by the audio thread
    // under m_mutex, so taking the copy never allocates.
    std::vector<std::shared_ptr<Loop>> m_playList;
    std::vector<std::shared_ptr<Loop>> m_spareList;
};
