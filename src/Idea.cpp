/*
 * Plays a group of loops into the mix on the audio thread while other threads edit the group, and
 * fades out loops that are taken away. process copies the loop list under m_mutex, plays the copy
 * with the lock released, then takes the lock again to run m_fadingLoops through m_pFade in a
 * scratch buffer and add the result. addLoop and removeLoop prepare the memory process needs, so
 * that it has nothing to allocate. m_loopStates holds saved mutes by position in the list:
 * saveLoopStates writes them, activate puts them back and toJson reports them.
 */
#include "Idea.h"

#include "Envelope.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MixKernels.h"
#include "Platform.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cstring>
#include <iostream>

// Recursive because locked methods call one another: handleMessage calls removeLoop, and addLoop
// calls saveLoopStates, with m_mutex already held.
typedef std::lock_guard<std::recursive_mutex> IdeaLock;

namespace
{
const size_t INITIAL_PLAY_LIST_CAPACITY = 16;
// In frames, where the buffer is sized in floats: 32768 floats at two per frame hold 16384 frames.
const unsigned int MAX_FRAMES_PER_CALL = IDEA_MIXING_BUF_SAMPLES / TONK_FRAMESIZE;
} // namespace

Idea::Idea(LoopPool* pool)
    : m_iId(tonkRandomId()), m_name("A New Idea"), m_bMute(false), m_pLoopPool(pool), m_pFade(new Fade()),
      m_pMixingBuffer(nullptr)
{
    m_playList.reserve(INITIAL_PLAY_LIST_CAPACITY);
    m_fadingLoops.reserve(INITIAL_PLAY_LIST_CAPACITY);
}

// The vector base starts empty instead of copying other's loops; they come in through addLoop
// below, which also makes this idea's own mixing buffer and room for its play list.
Idea::Idea(const Idea& other)
    : PlaybackEngine(other), std::vector<std::shared_ptr<Loop>>(), m_iId(tonkRandomId()), m_bMute(false),
      m_pLoopPool(other.m_pLoopPool), m_pFade(new Fade()), m_pMixingBuffer(nullptr)
{
    m_playList.reserve(INITIAL_PLAY_LIST_CAPACITY);
    m_fadingLoops.reserve(INITIAL_PLAY_LIST_CAPACITY);

    std::vector<std::shared_ptr<Loop>> loops;
    {
        IdeaLock guard(other.m_mutex);
        m_name = other.m_name;
        m_bMute = other.m_bMute;
        m_loopStates = other.m_loopStates;
        loops.assign(other.begin(), other.end());
    }
    // Each append saves the states again, so the copy ends up with the loops' current mutes.
    for (auto& loop : loops)
        addLoop(loop);
}

Idea::~Idea()
{
    {
        IdeaLock guard(m_mutex);
        tonkAlignedFree(m_pMixingBuffer);
        m_pMixingBuffer = nullptr;
        delete m_pFade;
        m_pFade = nullptr;
    }
    std::cout << "Destroyed idea " << static_cast<const void*>(this) << std::endl;
}

void Idea::ensureMixingBuffer()
{
    // An idea without loops never fades one out: its buffer waits for the first loop. Made outside the
    // lock, so the audio thread does not wait for it.
    {
        IdeaLock guard(m_mutex);
        if (m_pMixingBuffer != nullptr)
            return;
    }
    float* fresh = tonkAlignedAllocArray<float>(IDEA_MIXING_BUF_SAMPLES);
    std::memset(fresh, 0, IDEA_MIXING_BUF_SAMPLES * sizeof(float));
    {
        IdeaLock guard(m_mutex);
        // Checked again, because another caller may have set the buffer while the lock was free;
        // the one that comes second frees its own below.
        if (m_pMixingBuffer == nullptr)
        {
            m_pMixingBuffer = fresh;
            return;
        }
    }
    tonkAlignedFree(fresh);
}

bool Idea::hasMixingBuffer()
{
    IdeaLock guard(m_mutex);
    return m_pMixingBuffer != nullptr;
}

void Idea::ensureSpareCapacity()
{
    // Under m_mutex. The audio thread swaps the spare in at its next copy of the list.
    const size_t needed = size();
    // Room in either list is enough, since process swaps in the larger one before it copies.
    if (needed <= m_playList.capacity() || needed <= m_spareList.capacity())
        return;
    std::vector<std::shared_ptr<Loop>> fresh;
    // Doubling keeps this rare: with room for 16, the 17th loop reserves 34, and the next 17 loops
    // need nothing.
    fresh.reserve(std::max(needed * 2, INITIAL_PLAY_LIST_CAPACITY));
    m_spareList.swap(fresh);
}

void Idea::process(float* out, unsigned int numFrames)
{
    // Longer requests are played in pieces the mixing buffer can hold.
    while (numFrames > MAX_FRAMES_PER_CALL)
    {
        // A request for 40000 frames is played as 16384, 16384 and a last 7232; the inner call is
        // within the limit, so it goes no deeper.
        process(out, MAX_FRAMES_PER_CALL);
        out += MAX_FRAMES_PER_CALL * TONK_FRAMESIZE;
        numFrames -= MAX_FRAMES_PER_CALL;
    }
    if (numFrames == 0)
        return;

    bool copied = false;
    {
        IdeaLock guard(m_mutex);
        // Both lists are empty here, so just storage changes hands. The smaller one waits in
        // m_spareList, where ensureSpareCapacity can replace it.
        if (m_spareList.capacity() > m_playList.capacity())
            m_playList.swap(m_spareList);
        if (size() <= m_playList.capacity())
        {
            // Fits the capacity checked above, so assign does not allocate. The copied pointers
            // keep the loops alive if removeLoop drops them during playback.
            m_playList.assign(begin(), end());
            copied = true;
        }
        else
        {
            // The list outgrew the copy (appended to directly): play it under the lock this once.
            for (auto& loop : *this)
                if (loop)
                    loop->process(out, numFrames);
        }
    }
    if (copied)
    {
        for (auto& loop : m_playList)
            if (loop)
                loop->process(out, numFrames);
        m_playList.clear();
    }

    // Locked to the end, because removeLoop changes the fading list and the fade from another
    // thread.
    IdeaLock guard(m_mutex);
    if (m_fadingLoops.empty() || m_pMixingBuffer == nullptr)
        return;
    const size_t n = static_cast<size_t>(numFrames) * TONK_FRAMESIZE;
    // Loops add to what is in the buffer, so the last call's sound has to go first.
    std::memset(m_pMixingBuffer, 0, n * sizeof(float));
    for (auto& loop : m_fadingLoops)
        loop->process(m_pMixingBuffer, numFrames);
    m_pFade->apply(m_pMixingBuffer, static_cast<int>(numFrames));
    // Tested after apply, so the stretch in which the fade ends is still mixed in below. The loops
    // can go now because their sound is already in the buffer.
    if (m_pFade->m_state == Fade::AtRest)
        m_fadingLoops.clear();
    mixAdd(out, m_pMixingBuffer, static_cast<int64_t>(n));
}

void Idea::setName(std::string name)
{
    IdeaLock guard(m_mutex);
    m_name = std::move(name);
}

std::string Idea::name()
{
    IdeaLock guard(m_mutex);
    return m_name;
}

bool Idea::isMuted()
{
    IdeaLock guard(m_mutex);
    return m_bMute;
}

void Idea::addLoop(std::shared_ptr<Loop> loop)
{
    if (!loop)
        return;
    ensureMixingBuffer();
    IdeaLock guard(m_mutex);
    push_back(std::move(loop));
    ensureSpareCapacity();
    // Saves the present mutes of the whole list, not just the new loop's, which keeps one state
    // per loop.
    saveLoopStates();
}

void Idea::removeLoop(std::shared_ptr<Loop> loop, bool fadeOut)
{
    if (fadeOut)
        ensureMixingBuffer();
    IdeaLock guard(m_mutex);
    auto it = std::find(begin(), end(), loop);
    if (it == end())
        return;
    const size_t index = static_cast<size_t>(it - begin());
    erase(it);
    // States go by position: with saved mutes {0, 1, 0}, removing loop 1 leaves {0, 0}. Without
    // this the last loop would take over the removed one's state.
    if (index < m_loopStates.size())
        m_loopStates.erase(m_loopStates.begin() + static_cast<std::ptrdiff_t>(index));
    if (fadeOut)
    {
        // One fade serves every fading loop; they leave m_fadingLoops together when it comes to
        // rest.
        m_pFade->fadeOut(300);
        m_fadingLoops.push_back(loop);
    }
}

bool Idea::containsLoop(const std::shared_ptr<Loop>& loop)
{
    IdeaLock guard(m_mutex);
    return std::find(begin(), end(), loop) != end();
}

int Idea::numLoops()
{
    IdeaLock guard(m_mutex);
    return static_cast<int>(size());
}

std::vector<std::shared_ptr<Loop>> Idea::loops()
{
    IdeaLock guard(m_mutex);
    return std::vector<std::shared_ptr<Loop>>(begin(), end());
}

void Idea::saveLoopStates()
{
    IdeaLock guard(m_mutex);
    m_loopStates.clear();
    for (auto& loop : *this)
        m_loopStates.push_back(loop->isMuted());
}

std::vector<bool> Idea::loopStates()
{
    IdeaLock guard(m_mutex);
    return m_loopStates;
}

void Idea::activate()
{
    IdeaLock guard(m_mutex);
    if (m_loopStates.size() != size())
        std::cerr << "Idea " << m_iId << ": " << size() << " loops but " << m_loopStates.size()
                  << " saved states" << std::endl;
    // With 3 loops and 2 saved states the third loop keeps the mute it has.
    const size_t n = std::min(size(), m_loopStates.size());
    for (size_t i = 0; i < n; ++i)
        (*this)[i]->setMute(m_loopStates[i], false);
    std::cout << "Activated idea: " << static_cast<const void*>(this) << std::endl;
}

void Idea::setPosition(int64_t samplePosition)
{
    IdeaLock guard(m_mutex);
    for (auto& loop : *this)
        loop->setPosition(samplePosition);
}

int64_t Idea::maxLoopLength()
{
    IdeaLock guard(m_mutex);
    int64_t longest = 0;
    for (auto& loop : *this)
        longest = std::max(longest, loop->numFrames());
    return longest;
}

int Idea::numFadingLoops()
{
    IdeaLock guard(m_mutex);
    return static_cast<int>(m_fadingLoops.size());
}

Json::Value Idea::toJson(bool currentMutes)
{
    std::vector<std::shared_ptr<Loop>> loops;
    std::vector<bool> states;
    Json::Value json(Json::objectValue);
    {
        IdeaLock guard(m_mutex);
        loops.assign(begin(), end());
        // Copied in the same locked step as the list, so that index i means the same loop in both.
        // If the counts differ, the loops report their own mutes.
        states = m_loopStates;
        json["id"] = m_iId;
        json["mute"] = m_bMute;
        json["name"] = m_name;
    }
    // The loops' JSON is built outside the idea's lock.
    const bool useStates = !currentMutes && states.size() == loops.size();
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < loops.size(); ++i)
    {
        Json::Value loopJson = loops[i]->toJson();
        if (useStates)
            loopJson["mute"] = static_cast<bool>(states[i]);
        array.append(loopJson);
    }
    json["loops"] = array;
    return json;
}

void Idea::handleMessage(Json::Value message)
{
    if (!message.isObject())
        return;
    bool collect = false;
    {
        IdeaLock guard(m_mutex);
        // The members are handled apart: one of a wrong type is logged and skipped, and the others
        // still take effect.
        if (message.isMember("name"))
        {
            if (message["name"].isString())
                m_name = message["name"].asString();
            else
                std::cout << "Idea: ignoring a name that is not a text" << std::endl;
        }
        if (message.isMember("mute"))
        {
            if (message["mute"].isBool())
                m_bMute = message["mute"].asBool();
            else
                std::cout << "Idea: ignoring a mute that is not a bool" << std::endl;
        }
        if (message.isMember("loops"))
        {
            const Json::Value& loops = message["loops"];
            if (!loops.isArray())
                std::cout << "Idea: ignoring loops that are not an array" << std::endl;
            else
            {
                for (Json::ArrayIndex i = 0; i < loops.size(); ++i)
                {
                    const Json::Value& element = loops[i];
                    if (!element.isObject() || !element.isMember("id") || !element["id"].isInt())
                    {
                        std::cout << "Idea: skipping a loop entry without an integer id" << std::endl;
                        continue;
                    }
                    std::shared_ptr<Loop> loop =
                        m_pLoopPool != nullptr ? m_pLoopPool->getLoop(element["id"].asInt()) : nullptr;
                    if (!loop)
                        continue;
                    // The member's presence is what counts, not its value, and the entry's other
                    // members are then ignored.
                    if (element.isMember("_destroy"))
                    {
                        removeLoop(loop, true);
                        collect = true;
                    }
                    else
                        loop->handleMessage(element);
                }
            }
        }
    }
    // Loops are released on this thread, outside the idea's lock.
    if (collect && m_pLoopPool != nullptr)
        m_pLoopPool->garbageCollect();
}
