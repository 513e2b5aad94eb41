#include "FreestyleRecorder.h"

#include "FreestyleTempoDetector.h"
#include "Loop.h"
#include "LoopPool.h"
#include "MidiRecorder.h"
#include "NativeInterfaces.h"
#include "StyledText.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

typedef std::lock_guard<std::recursive_mutex> RecorderLock;

namespace
{
// Notes a ring loop can take at the end of a take without allocating on the audio thread.
const size_t RING_NOTE_CAPACITY = 4096;
} // namespace

FreestyleRecorder::FreestyleRecorder(LoopPool* pool, FreestyleTempoDetector* detector)
    : m_pTempoDetector(detector), m_pLoopPool(pool),
      m_pStateText(new StyledText(NativeJsBridge::MAX_POSTED_TEXT + 1))
{
    // The base never mixes its own tape into the output and never silences its input.
    m_bSuspended = true;
    // The tapes (six of 64 s) are made when free recording is first opened, not for every start.
    LoopRecorder::setLengthWithoutTape(TAKE_CAPACITY_SAMPLES);
    for (int i = 0; i < RING_SIZE && pool != nullptr; ++i)
    {
        std::shared_ptr<Loop> loop = pool->createLoop();
        loop->setMute(true, true);
        m_loops.push_back(loop);
    }
    suspend();
}

bool FreestyleRecorder::prepareTapes()
{
    std::vector<std::shared_ptr<Loop>> loops = ringLoops();
    bool ready = prepareTape();
    for (auto& loop : loops)
    {
        {
            std::lock_guard<std::recursive_mutex> loopLock(loop->m_mutex);
            if (loop->m_pLoopBuffer != nullptr)
                continue;
        }
        // Room for the longest take, so ending a take never allocates; zeroed here, so the audio thread
        // never writes to a page that is not yet in memory. The loop keeps its length (no audio).
        if (!loop->replaceBuffer(TAKE_CAPACITY_FRAMES, nullptr, nullptr))
        {
            ready = false;
            continue;
        }
        uint64_t version;
        {
            std::lock_guard<std::recursive_mutex> loopLock(loop->m_mutex);
            loop->m_notes.reserve(RING_NOTE_CAPACITY);
            version = loop->m_iAudioVersion;
        }
        // The recorder's lock is taken before a loop's everywhere else, so never while holding one.
        RecorderLock guard(m_mutex);
        for (TapeMark& mark : m_marks)
            if (mark.loop == nullptr || mark.loop == loop.get())
            {
                mark = {loop.get(), version, 0};
                break;
            }
    }
    if (!ready)
        std::cerr << "FreestyleRecorder: out of memory for the take tapes" << std::endl;
    return ready;
}

bool FreestyleRecorder::tapesReady()
{
    RecorderLock guard(m_mutex);
    if (m_pBuffer == nullptr)
        return false;
    for (auto& loop : m_loops)
    {
        std::lock_guard<std::recursive_mutex> loopLock(loop->m_mutex);
        if (loop->m_pLoopBuffer == nullptr)
            return false;
    }
    return true;
}

FreestyleRecorder::~FreestyleRecorder() = default;

int64_t FreestyleRecorder::staleTapeFrames()
{
    RecorderLock guard(m_mutex);
    return std::max<int64_t>(0, m_iStaleTo - m_iStaleFrom);
}

void FreestyleRecorder::setJsBridge(NativeJsBridge* bridge)
{
    m_pJsBridge.store(bridge);
}

void FreestyleRecorder::setInputMode(int mode)
{
    RecorderLock guard(m_mutex);
    m_iInputMode = mode;
}

int FreestyleRecorder::inputMode()
{
    RecorderLock guard(m_mutex);
    return m_iInputMode;
}

int FreestyleRecorder::state()
{
    RecorderLock guard(m_mutex);
    return m_iState;
}

std::string FreestyleRecorder::status()
{
    RecorderLock guard(m_mutex);
    return m_status;
}

std::vector<std::shared_ptr<Loop>> FreestyleRecorder::ringLoops()
{
    RecorderLock guard(m_mutex);
    return m_loops;
}

void FreestyleRecorder::noteOn(int note)
{
    RecorderLock guard(m_mutex);
    if (m_iInputMode == 1)
        return;
    if (m_iState == Idle)
        startRecording();
    LoopRecorder::midiNoteOn(note);
}

void FreestyleRecorder::process(float* out, unsigned int numFrames)
{
    RecorderLock guard(m_mutex);
    LoopRecorder::process(out, numFrames);
    if (!m_bActive)
        return;
    for (auto& loop : m_loops)
        loop->process(out, numFrames);
}

void FreestyleRecorder::trackLevel(const float* in, unsigned int numFrames)
{
    // The deviation is how far the level strays from its own smoothed course, so it is never negative
    // and it stays small for a steady sound of any pitch.
    double sumLevel = 0.0;
    double sumDeviation = 0.0;
    for (unsigned int i = 0; i < numFrames; ++i)
    {
        const float left = in[2 * i];
        const float right = in[2 * i + 1];
        const float raw = std::sqrt(left * left + right * right);
        m_fEnvelope += (raw - m_fEnvelope) * 0.2f;
        sumLevel += m_fEnvelope;
        sumDeviation += std::fabs(raw - m_fEnvelope);
    }
    m_dAverageLevel = (m_dAverageLevel + sumLevel / numFrames) * 0.5;
    m_dAverageDeviation = (m_dAverageDeviation + sumDeviation / numFrames) * 0.5;
}

void FreestyleRecorder::record(float* in, unsigned int numFrames)
{
    RecorderLock guard(m_mutex);
    if (numFrames == 0 || in == nullptr)
        return;
    // Ahead of the take's writing, and spread over the shortest next take (a second of silence ends
    // one), so that it is all clear before the tape goes to the ring again.
    if (m_iStaleFrom < m_iStaleTo)
        clearStaleTape(static_cast<int64_t>(numFrames) +
                       (m_iStaleTo * static_cast<int64_t>(numFrames) + SILENCE_FRAMES - 1) / SILENCE_FRAMES);
    // An onset is measured against the input before it: averages that already held the onset's own
    // buffer would rise with a bright sound and hide it.
    const double threshold = std::max(ONSET_FLOOR, m_dAverageLevel + ONSET_DEVIATIONS * m_dAverageDeviation);
    trackLevel(in, numFrames);

    if (m_iState == Idle && m_iInputMode == 1)
    {
        bool listen = true;
        if (m_iWaitFrames < SETTLING_FRAMES)
        {
            m_status = "Waiting";
            m_iWaitFrames += numFrames;
            if (m_iWaitFrames < SETTLING_FRAMES)
                listen = false;
            else
            {
                m_status = "Idle";
                pushState();
            }
        }
        if (listen)
        {
            for (unsigned int i = 0; i < numFrames; ++i)
            {
                const float left = in[2 * i];
                const float right = in[2 * i + 1];
                if (std::sqrt(left * left + right * right) > threshold)
                {
                    startRecording();
                    break;
                }
            }
        }
    }

    // The tape holds 64 s: a take that would run past it ends where the tape ends.
    if (m_iState == Recording && m_iRecordedFrames + static_cast<int64_t>(numFrames) > lengthFrames())
        endTake();
    if (m_iState != Recording)
        return;

    LoopRecorder::record(in, numFrames);
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (unsigned int i = 0; i < numFrames; ++i)
    {
        sumLeft += std::fabs(in[2 * i]);
        sumRight += std::fabs(in[2 * i + 1]);
    }
    m_iRecordedFrames += static_cast<int>(numFrames);
    m_iDirtyFrames = std::max<int64_t>(m_iDirtyFrames, m_iRecordedFrames);
    const float level = m_iInputMode == 1 ? static_cast<float>(m_dAverageLevel) : sumLeft + sumRight;
    if (level < static_cast<float>(SILENCE_LEVEL))
        m_iSilentFrames += numFrames;
    else
        m_iSilentFrames = 0;
    if (m_iSilentFrames > SILENCE_FRAMES)
        endTake();
}

void FreestyleRecorder::clearStaleTape(int64_t frames)
{
    // Zeroes the next `frames` frames of a tape that came back from a ring loop, from the front, which
    // always stays ahead of the take being written.
    const int64_t staleTo = std::min(m_iStaleTo, m_iCapacity / TONK_FRAMESIZE);
    if (m_iStaleFrom >= staleTo || frames <= 0)
    {
        m_iStaleFrom = m_iStaleTo = 0;
        return;
    }
    const int64_t end = m_iStaleFrom + std::min(frames, staleTo - m_iStaleFrom);
    if (m_pBuffer != nullptr)
        std::memset(m_pBuffer + m_iStaleFrom * TONK_FRAMESIZE, 0,
                    static_cast<size_t>(end - m_iStaleFrom) * TONK_FRAMESIZE * sizeof(float));
    m_iStaleFrom = end;
}

void FreestyleRecorder::endTake()
{
    m_iSilentFrames = 0;
    // The oldest take's loop comes to the front and receives this one.
    std::rotate(m_loops.rbegin(), m_loops.rbegin() + 1, m_loops.rend());
    const int64_t frames = std::min<int64_t>(m_iRecordedFrames, m_iLength / TONK_FRAMESIZE);
    bool swapped = false;
    bool kept = true;
    if (!m_loops.empty() && m_pBuffer != nullptr)
    {
        Loop& front = *m_loops.front();
        std::lock_guard<std::recursive_mutex> loopLock(front.m_mutex);
        if (front.m_pLoopBuffer != nullptr && front.m_iBufferLengthFrames * TONK_FRAMESIZE == m_iCapacity)
        {
            // Same size: the tape becomes the loop's buffer and the loop's old buffer the next tape,
            // so no take is copied on the audio thread. Nothing may lie beyond the take in the loop.
            clearStaleTape(m_iCapacity);
            if (m_iDirtyFrames > frames)
                std::memset(m_pBuffer + frames * TONK_FRAMESIZE, 0,
                            static_cast<size_t>(m_iDirtyFrames - frames) * TONK_FRAMESIZE * sizeof(float));
            // What the loop's buffer may hold: the take it was last given, when its audio has not been
            // changed since; else all of it.
            const int64_t capacityFrames = m_iCapacity / TONK_FRAMESIZE;
            TapeMark* mark = nullptr;
            for (TapeMark& m : m_marks)
                if (m.loop == &front)
                    mark = &m;
            const int64_t stale = mark != nullptr && mark->version == front.m_iAudioVersion
                                      ? std::min(mark->frames, capacityFrames)
                                      : capacityFrames;
            std::swap(front.m_pLoopBuffer, m_pBuffer);
            front.audioReplaced(frames, 0);
            if (mark != nullptr)
                *mark = {&front, front.m_iAudioVersion, frames};
            m_iStaleFrom = 0;
            m_iStaleTo = stale;
            swapped = true;
        }
        else
        {
            if (front.m_pLoopBuffer != nullptr && front.m_iLoopLengthFrames > frames)
                std::memset(front.m_pLoopBuffer + frames * TONK_FRAMESIZE, 0,
                            static_cast<size_t>(front.m_iLoopLengthFrames - frames) * TONK_FRAMESIZE *
                                sizeof(float));
            if (front.m_pLoopBuffer != nullptr && front.m_iBufferLengthFrames >= frames)
            {
                // A buffer of another size (a fit lengthened it): it still holds the take, so the take
                // is copied into it rather than into a new one, which would be allocated here.
                std::memcpy(front.m_pLoopBuffer, m_pBuffer,
                            static_cast<size_t>(frames) * TONK_FRAMESIZE * sizeof(float));
                front.audioReplaced(frames, 0);
            }
            else
            {
                // No buffer to take it (memory ran out when the tapes were made): the take is dropped
                // rather than a buffer allocated here.
                kept = false;
            }
        }
        // The take's notes change places with the loop's old ones, which the recorder then clears: a
        // copy could allocate here.
        if (kept)
            front.m_notes.swap(*midiEvents());
    }
    // Empty the tape as far as it was written (a swapped-in tape is cleared as the next take goes),
    // and the take's notes.
    if (!swapped && m_pBuffer != nullptr)
        std::memset(m_pBuffer, 0,
                    static_cast<size_t>(std::min(m_iDirtyFrames * TONK_FRAMESIZE, m_iCapacity)) *
                        sizeof(float));
    m_iDirtyFrames = 0;
    m_pMidiRecorder->clear();
    rearm();
}

void FreestyleRecorder::activate()
{
    // Outside the lock: the audio thread plays on while the tapes are made.
    prepareTapes();
    RecorderLock guard(m_mutex);
    std::cout << "FreestyleRecorder activated." << std::endl;
    m_bActive = true;
    rearm();
}

void FreestyleRecorder::suspend()
{
    RecorderLock guard(m_mutex);
    std::cout << "FreestyleRecorder suspended." << std::endl;
    m_bActive = false;
    setRecording(false);
    m_iState = Suspended;
    m_status = "Suspended";
}

void FreestyleRecorder::rearm()
{
    RecorderLock guard(m_mutex);
    m_iPlayPos = 0;
    m_iState = Idle;
    m_status = "Idle";
    if (m_iInputMode == 1)
    {
        m_status = "Waiting";
        m_iWaitFrames = 0;
    }
    for (auto& loop : m_loops)
        loop->setMute(true, true);
    pushState();
}

void FreestyleRecorder::startRecording()
{
    RecorderLock guard(m_mutex);
    m_iPlayPos = 0;
    m_iRecordedFrames = 0;
    m_iSilentFrames = 0;
    m_iState = Recording;
    setRecording(true);
    m_pMidiRecorder->resetStartTime();
    m_status = "Recording";
    pushState();
}

void FreestyleRecorder::pushState()
{
    RecorderLock guard(m_mutex);
    NativeJsBridge* bridge = m_pJsBridge.load();
    if (bridge == nullptr)
        return;
    writeState(*m_pStateText);
    // A text too long for the page keeps a length beyond the bridge's limit: dropped and counted there.
    bridge->postToJs(m_pStateText->data(), m_pStateText->size());
}

void FreestyleRecorder::writeState(StyledText& out)
{
    out.clear();
    out.beginObject();
    out.key("freestyle_recorder");
    out.beginObject();
    out.key("loops");
    out.beginArray();
    for (size_t i = 0; i + 1 < m_loops.size(); ++i)
    {
        Loop& loop = *m_loops[i];
        std::lock_guard<std::recursive_mutex> loopLock(loop.m_mutex);
        if (loop.m_notes.empty() && loop.m_bEmpty)
            continue;
        loop.writeJson(out);
    }
    out.endArray();
    out.key("status");
    out.value(m_status.c_str());
    out.endObject();
    out.endObject();
    out.finish();
}

void FreestyleRecorder::toJson(Json::Value& root)
{
    RecorderLock guard(m_mutex);
    Json::Value json(Json::objectValue);
    Json::Value loops(Json::arrayValue);
    // The last loop is the one the next take overwrites: not offered.
    for (size_t i = 0; i + 1 < m_loops.size(); ++i)
    {
        Loop& loop = *m_loops[i];
        std::lock_guard<std::recursive_mutex> loopLock(loop.m_mutex);
        if (loop.m_notes.empty() && loop.m_bEmpty)
            continue;
        loops.append(loop.toJson());
    }
    json["loops"] = loops;
    json["status"] = m_status;
    root["freestyle_recorder"] = json;
}

void FreestyleRecorder::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("freestyle_recorder"))
        return;
    const Json::Value& json = message["freestyle_recorder"];
    if (!json.isObject())
    {
        std::cout << "FreestyleRecorder: ignoring a message that is not an object" << std::endl;
        return;
    }
    if (json.isMember("initialize"))
        activate();
    if (json.isMember("suspend"))
        suspend();
    if (json.isMember("do_tempo_detection"))
    {
        std::shared_ptr<Loop> chosen;
        {
            RecorderLock guard(m_mutex);
            for (auto& loop : m_loops)
            {
                std::lock_guard<std::recursive_mutex> loopLock(loop->m_mutex);
                if (!loop->m_bMute)
                {
                    if (!loop->m_bEmpty || !loop->m_notes.empty())
                        chosen = loop;
                    break;
                }
            }
        }
        if (!chosen || m_pTempoDetector == nullptr)
            std::cout << "FreestyleRecorder: no take is playing, nothing to fit" << std::endl;
        else
        {
            // The take is copied outside the recorder's lock, so the audio thread does not wait for it.
            m_pTempoDetector->saveLoop(chosen);
            m_pTempoDetector->activate();
            suspend();
        }
    }
    RecorderLock guard(m_mutex);
    if (json.isMember("loops"))
    {
        const Json::Value& loops = json["loops"];
        if (!loops.isArray())
            std::cout << "FreestyleRecorder: ignoring loops that are not an array" << std::endl;
        else
            for (Json::ArrayIndex i = 0; i < loops.size(); ++i)
            {
                const Json::Value& element = loops[i];
                if (!element.isObject() || !element.isMember("id") || !element["id"].isInt())
                    continue;
                const int id = element["id"].asInt();
                for (auto& loop : m_loops)
                    if (loop->m_iId == id)
                    {
                        loop->handleMessage(element);
                        if (!loop->isMuted())
                            loop->setPlayPosOffset(0);
                    }
            }
    }
    if (json.isMember("playing_loop_id"))
    {
        if (!json["playing_loop_id"].isInt())
            std::cout << "FreestyleRecorder: ignoring a playing_loop_id that is not an integer" << std::endl;
        else
        {
            const int id = json["playing_loop_id"].asInt();
            for (auto& loop : m_loops)
                if (loop->m_iId != id)
                {
                    loop->setPlayPosOffset(0);
                    loop->setMute(true, true);
                }
            for (auto& loop : m_loops)
                if (loop->m_iId == id)
                    loop->setMute(false, true);
        }
    }
}
