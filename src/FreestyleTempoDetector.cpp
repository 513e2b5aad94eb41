/*
 * Shortens or lengthens a recorded take so that it spans 1 to 64 beats, and plays the result while
 * the page tries it out. saveLoop comes first: it sets the target loop and a private copy, and
 * each later fit or restore rewrites the target from that copy. Messages from the page enter
 * through handleMessage, which restores, plays or fits. m_mutex guards the pointers, flags and
 * tempos and is held only briefly around the long audio copies, because process takes it on the
 * audio thread. An atomic flag lets process leave without the lock while nothing sounds.
 */
#include "FreestyleTempoDetector.h"

#include "Envelope.h"
#include "Loop.h"
#include "MidiMessage.h"
#include "NativeInterfaces.h"
#include "TimedMidiEventList.h"
#include "TonkTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

// Recursive because methods call each other with the lock held: activate keeps it while toJson
// calls loop() and isFitted(), which lock again. A plain mutex would deadlock there.
typedef std::lock_guard<std::recursive_mutex> DetectorLock;

// The saved loop starts as an empty Loop rather than null, so restoreTarget can read it without a
// null check.
FreestyleTempoDetector::FreestyleTempoDetector() : m_pSavedLoop(std::make_shared<Loop>()), m_pFade(new Fade())
{
}

FreestyleTempoDetector::~FreestyleTempoDetector()
{
    delete m_pFade;
}

void FreestyleTempoDetector::setJsBridge(NativeJsBridge* bridge)
{
    DetectorLock guard(m_mutex);
    m_pJsBridge = bridge;
}

// Callers hold m_mutex. Going inactive leaves m_bSounding set, so that process keeps rendering the
// target until the fade-out has come to rest and then clears the flag itself.
void FreestyleTempoDetector::setActive(bool active)
{
    m_bActive = active;
    if (active)
    {
        m_pFade->fadeIn(50);
        m_bSounding.store(true, std::memory_order_release);
    }
    else
        m_pFade->fadeOut(50);
}

// A null loop leaves the earlier target and its copy in place.
void FreestyleTempoDetector::saveLoop(std::shared_ptr<Loop> loop)
{
    if (!loop)
        return;
    std::cout << "Saving original loop" << std::endl;
    // The take is read in slices and copied outside every lock the audio thread takes.
    std::vector<float> audio;
    int64_t position = 0;
    TimedMidiEventList notes;
    int beats = 0;
    loop->snapshot(audio, position, notes, beats);
    // The copy is filled while only this call knows it, then swapped in under the lock. After the
    // swap this variable holds the previous copy, and since it was declared before the guard, it
    // is released after the lock is.
    auto saved = std::make_shared<Loop>();
    const int64_t frames = static_cast<int64_t>(audio.size()) / TONK_FRAMESIZE;
    if (frames > 0)
        saved->setAudio(audio.data(), frames, 0);
    saved->setNotes(notes);
    DetectorLock guard(m_mutex);
    m_pLoop = loop;
    m_pSavedLoop.swap(saved);
    m_bFitted = false;
}

// The result says whether there is a target, not whether audio was copied: with an empty saved
// take and evenWhenEmpty false it returns true, and both the target and m_bFitted stay as they
// were.
bool FreestyleTempoDetector::restoreTarget(bool evenWhenEmpty)
{
    std::shared_ptr<Loop> target;
    std::shared_ptr<Loop> saved;
    {
        DetectorLock guard(m_mutex);
        target = m_pLoop;
        saved = m_pSavedLoop;
    }
    if (!target)
        return false;
    if (!evenWhenEmpty && saved->numFrames() == 0)
        return true;
    if (!evenWhenEmpty)
        std::cout << "Restoring original loop" << std::endl;
    // Outside the detector's lock, which the audio thread takes to play the target. The saved copy is
    // never written after saveLoop made it, so it is read without its loop lock; taking that lock here
    // would order it before the target's, the reverse of saveLoop.
    target->setAudio(saved->m_pLoopBuffer, saved->m_iLoopLengthFrames, 0);
    target->setNotes(saved->m_notes);
    DetectorLock guard(m_mutex);
    m_bFitted = false;
    return true;
}

void FreestyleTempoDetector::activate()
{
    std::cout << "FreestyleTempoDetector activated." << std::endl;
    if (!restoreTarget(false))
    {
        std::cout << "FreestyleTempoDetector: no loop to fit" << std::endl;
        return;
    }
    DetectorLock guard(m_mutex);
    // The lock was free between restoreTarget and here, so the target is read afresh from the
    // member.
    if (!m_pLoop)
        return;
    m_pLoop->setMute(false, false);
    m_pLoop->setPlaying(false);
    m_pLoop->setPlayMode(Loop::PlayOnce);
    if (m_bActive)
        setActive(false);
    if (m_pJsBridge != nullptr)
    {
        Json::Value root;
        toJson(root);
        m_pJsBridge->postToJs(Json::StyledWriter().write(root));
    }
}

// Stops playback only. A fit stays in the target, unlike after suspendAndRestore.
void FreestyleTempoDetector::suspend()
{
    DetectorLock guard(m_mutex);
    std::cout << "FreestyleTempoDetector suspended." << std::endl;
    if (m_bActive)
        setActive(false);
}

void FreestyleTempoDetector::suspendAndRestore()
{
    std::cout << "FreestyleTempoDetector suspended & restored loop state." << std::endl;
    restoreTarget(true);
    DetectorLock guard(m_mutex);
    if (m_pLoop)
    {
        m_pLoop->setMute(false, false);
        m_pLoop->setPlaying(true);
        m_pLoop->setPlayMode(Loop::Repeat);
    }
    if (m_bActive)
        setActive(false);
}

namespace
{
// Moves the notes beyond newLength frames onto the start, splitting notes that would otherwise end
// before they begin.
void foldNotes(TimedMidiEventList& notes, int64_t newLength)
{
    // Note times are in microseconds, audio lengths in frames: 88200 frames give 2000000.
    const int64_t lengthUs = static_cast<int64_t>(static_cast<double>(newLength) / 44100.0 * 1000000.0);
    if (lengthUs <= 0)
        return;
    // Per note number: the time of an open note-on met beyond the end, -1 when none.
    int64_t openNoteOn[MIDI_NUM_NOTES];
    std::fill(openNoteOn, openNoteOn + MIDI_NUM_NOTES, int64_t(-1));
    // Each pass takes out one event later than lengthUs and inserts only times below lengthUs, so
    // the loop ends. The search restarts every time because the list has just been changed. An
    // event exactly at lengthUs is not moved.
    for (;;)
    {
        auto it = std::find_if(notes.begin(), notes.end(),
                               [lengthUs](const TimedMidiEvent& event) { return event.first > lengthUs; });
        if (it == notes.end())
            break;
        const int64_t t = it->first;
        const MidiMessage message = it->second;
        notes.erase(it);
        const unsigned int note = message.m_data1 & 0x7F;
        if (message.isNoteOff())
        {
            // With a 2 s loop, a note from 2.5 to 2.9 s lies within one pass and simply moves to
            // 0.5 and 0.9 s. A note from 1.9 to 2.3 s has its note-on inside the loop, so it is
            // split: it ends just before 2 s, starts again at 0 and ends at 0.3 s. Without the
            // split its note-off at 0.3 s would come before its note-on.
            const int64_t on = openNoteOn[note];
            // Began inside the new length, or folds onto another pass of the loop than its note-off.
            if (on == -1 || on / lengthUs != t / lengthUs)
            {
                std::cout << "Splitting a note off in FSTD" << std::endl;
                notes.insertEvent(lengthUs - 1, message);
                notes.insertEvent(0, MidiMessage::createNoteOn(message.m_data2 & 0x7F, note, 0));
            }
            openNoteOn[note] = -1;
        }
        else if (message.isNoteOn())
            openNoteOn[note] = t;
        notes.insertEvent(t % lengthUs, message);
        std::cout << t % lengthUs << " " << lengthUs << std::endl;
    }
}
} // namespace

void FreestyleTempoDetector::setSongTempo(double bpm)
{
    DetectorLock guard(m_mutex);
    // A tempo that is out of range or not finite is stored as 0, which hands the choice back to
    // the taps. The target is not changed here; refit applies the new value.
    m_dSongTempo = std::isfinite(bpm) && bpm >= TONK_MIN_BPM && bpm <= TONK_MAX_BPM ? bpm : 0.0;
}

bool FreestyleTempoDetector::refit()
{
    double bpm, seconds;
    {
        DetectorLock guard(m_mutex);
        // Both stay 0 until setLoopLengthByTempo accepts its first taps. A restore does not clear
        // them, so a fit that was undone can be made again.
        bpm = m_dTapBpm;
        seconds = m_dTapSeconds;
    }
    if (bpm <= 0.0 || seconds <= 0.0)
        return false;
    setLoopLengthByTempo(bpm, seconds);
    return isFitted();
}

// Works in three steps: check the input, choose the beat count and new length, then build the
// folded buffer and hand it to the target. Until replaceBuffer is called the target is only read.
void FreestyleTempoDetector::setLoopLengthByTempo(double bpm, double seconds)
{
    std::shared_ptr<Loop> target = loop();
    if (!target)
    {
        std::cout << "FreestyleTempoDetector: no loop to fit" << std::endl;
        return;
    }
    if (!std::isfinite(bpm) || bpm < TONK_MIN_BPM || bpm > TONK_MAX_BPM)
    {
        std::cout << "FreestyleTempoDetector: ignoring tempo " << bpm << std::endl;
        return;
    }
    std::shared_ptr<Loop> saved;
    double songTempo;
    {
        DetectorLock guard(m_mutex);
        saved = m_pSavedLoop;
        songTempo = m_dSongTempo;
    }
    // The saved take is never written after saveLoop made it, so it is read without its lock.
    const bool fromSaved = saved && saved->m_pLoopBuffer != nullptr && saved->m_iLoopLengthFrames > 0;
    const int64_t takeLength = fromSaved ? saved->m_iLoopLengthFrames : target->numFrames();
    const float current = static_cast<float>(takeLength) / 44100.0f;
    // The span includes one beat after the last tap, so that beat is taken off before comparing.
    // With a 3.9 s take at 120 BPM, a span of 4.0 s passes because the last tap is at 3.5 s; a
    // span of 4.5 s puts it at 4.0 s and is refused.
    if (!std::isfinite(seconds) || seconds <= 0.0 || seconds - 60.0 / bpm > static_cast<double>(current))
    {
        std::cout << "FreestyleTempoDetector: ignoring a tapped span of " << seconds << " s" << std::endl;
        return;
    }
    const double fitBpm = songTempo > 0.0 ? songTempo : bpm;

    {
        DetectorLock guard(m_mutex);
        m_fBpm = static_cast<float>(fitBpm);
        // The taps are kept as given, not as fitBpm, so that refit under another song tempo starts
        // from what was tapped.
        m_dTapBpm = bpm;
        m_dTapSeconds = seconds;
    }
    std::cout << "setLoopLengthByTempo " << bpm << " " << seconds << std::endl;
    if (songTempo > 0.0)
        std::cout << "fitting at the song's tempo " << fitBpm << std::endl;
    const double beat = 60.0 / fitBpm;
    const bool lengthen = seconds > current;
    // L is the number of frames to be fitted: the whole take, or the tapped span when that runs
    // past the take's end.
    const int64_t L = lengthen ? static_cast<int64_t>(seconds * 44100.0) : takeLength;

    int best = 0;
    float bestDistance = 0.0f;
    for (int i = 0; i < NUM_CANDIDATES; ++i)
    {
        const float candidate = static_cast<float>(static_cast<double>(1 << i) * beat);
        const float distance = std::fabs(static_cast<float>(seconds) - candidate);
        // Nearest is measured in seconds, and the strict comparison gives a tie to the shorter
        // length: at 120 BPM a span of 1.5 s is equally far from 2 beats (1 s) and 4 beats (2 s),
        // and 2 is kept. Spans far beyond 64 beats still get 64.
        if (i == 0 || distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    const int beats = 1 << best;
    std::cout << "snapping to " << beats << " beats." << std::endl;
    const int64_t newLength = static_cast<int32_t>(static_cast<double>(beats) * beat * 44100.0);

    // The fold is made on a copy, outside every lock the audio thread takes, and swapped in whole: the
    // audio thread never plays a half-folded loop nor waits for the fold. It starts from the take as
    // recorded, never from what an earlier fit left.
    const float* source = fromSaved ? saved->m_pLoopBuffer : nullptr;
    const auto fold = [source, takeLength, L, newLength](float* buffer, int64_t length)
    {
        if (source != nullptr)
        {
            // Overwrites whatever the buffer held, so an earlier fold cannot be added in again,
            // and follows the take with silence up to the longer of L and newLength.
            std::memcpy(buffer, source, static_cast<size_t>(takeLength) * TONK_FRAMESIZE * sizeof(float));
            const int64_t end = std::max(L, newLength);
            if (end > takeLength)
                std::memset(buffer + takeLength * TONK_FRAMESIZE, 0,
                            static_cast<size_t>(end - takeLength) * TONK_FRAMESIZE * sizeof(float));
        }
        else if (length != takeLength)
            return false;
        if (newLength < L)
        {
            // A 110250-frame take cut to 88200 adds frames 88200 to 110249 onto 0 to 22049. The
            // modulo wraps several times when the take is more than twice the new length. Frames
            // are summed without scaling.
            for (int64_t k = newLength; k < L; ++k)
            {
                const int64_t to = (k % newLength) * TONK_FRAMESIZE;
                buffer[to] += buffer[k * TONK_FRAMESIZE];
                buffer[to + 1] += buffer[k * TONK_FRAMESIZE + 1];
            }
            // What lay beyond the end now lives at the start; a later lengthening must not play it twice.
            std::memset(buffer + newLength * TONK_FRAMESIZE, 0,
                        static_cast<size_t>(L - newLength) * TONK_FRAMESIZE * sizeof(float));
        }
        return true;
    };
    TimedMidiEventList notes;
    if (fromSaved)
        notes = saved->m_notes;
    Loop& fitted = *target;
    const auto apply = [&fitted, &notes, fromSaved, lengthen, L, newLength, beats]
    {
        // The recorded notes must go back before foldNotes runs, since notes left by an earlier
        // fit have already been moved.
        if (fromSaved)
            fitted.m_notes = notes;
        if (lengthen)
            fitted.setLength(L);
        fitted.setLength(newLength);
        fitted.setNumBeats(beats);
        foldNotes(fitted.m_notes, newLength);
    };
    // The size covers the copy of the whole take, the fold's reads up to L and a new length longer
    // than both.
    if (!target->replaceBuffer(std::max({L, newLength, takeLength}), fold, apply))
    {
        std::cout << "FreestyleTempoDetector: the take changed while it was fitted" << std::endl;
        return;
    }
    DetectorLock guard(m_mutex);
    m_bFitted = true;
}

void FreestyleTempoDetector::process(float* out, unsigned int numFrames)
{
    if (!m_bSounding.load(std::memory_order_acquire))
        return;
    DetectorLock guard(m_mutex);
    // The flag is cleared under the lock that setActive's callers also hold, so a start from
    // another thread cannot have its true overwritten here.
    if (!m_bActive && m_pFade->m_state == Fade::AtRest)
    {
        m_bSounding.store(false, std::memory_order_release);
        return;
    }
    if (m_pLoop)
        m_pLoop->process(out, numFrames);
    m_pFade->apply(out, static_cast<int>(numFrames));
}

void FreestyleTempoDetector::toJson(Json::Value& root)
{
    std::shared_ptr<Loop> target = loop();
    Json::Value json(Json::objectValue);
    Json::Value loops(Json::arrayValue);
    if (target)
        loops.append(target->toJson());
    json["loops"] = loops;
    // The page checks its taps against the take as recorded and names the tempo of the fit it shows.
    json["take_seconds"] = wholeTakeSeconds();
    // The page gets no bpm while the target holds the unfitted take.
    if (isFitted())
        json["bpm"] = static_cast<double>(bpm());
    root["freestyle_tempo_detector"] = json;
}

void FreestyleTempoDetector::handleMessage(Json::Value message)
{
    if (!message.isObject() || !message.isMember("freestyle_tempo_detector"))
        return;
    const Json::Value& json = message["freestyle_tempo_detector"];
    if (!json.isObject())
    {
        std::cout << "FreestyleTempoDetector: ignoring a message that is not an object" << std::endl;
        return;
    }
    // Restoring and fitting take the lock themselves and copy the take outside it.
    if (json.isMember("initialize"))
        activate();
    if (json.isMember("suspend"))
        suspend();
    if (json.isMember("suspend_and_restore_loop_state"))
        suspendAndRestore();
    std::unique_lock<std::recursive_mutex> guard(m_mutex);
    if (json.isMember("play_loop_once") && m_pLoop)
    {
        m_pLoop->setPlayMode(Loop::PlayOnce);
        m_pLoop->setPlayPosOffset(0);
        m_pLoop->setPlaying(true);
        // Only a change of state calls setActive, so replaying while active does not start the
        // fade-in again.
        if (!m_bActive)
            setActive(true);
    }
    if (json.isMember("play_loop") && m_pLoop)
    {
        if (!json["play_loop"].isBool())
            std::cout << "FreestyleTempoDetector: ignoring a play_loop that is not a bool" << std::endl;
        else
        {
            const bool play = json["play_loop"].asBool();
            if (play)
            {
                m_pLoop->setPlayMode(Loop::Repeat);
                m_pLoop->setPlayPosOffset(0);
                m_pLoop->setPlaying(true);
            }
            if (play != m_bActive)
                setActive(play);
        }
    }
    if (json.isMember("bpm") && json.isMember("first_to_last_tap_time"))
    {
        const Json::Value& bpm = json["bpm"];
        const Json::Value& tapTime = json["first_to_last_tap_time"];
        if (!bpm.isNumeric() || !tapTime.isNumeric())
        {
            std::cout << "FreestyleTempoDetector: ignoring a bpm or tap time that is not a number"
                      << std::endl;
            return;
        }
        const double tempo = bpm.asDouble();
        const double tapSeconds = tapTime.asDouble() / 1000.0;
        const double take = wholeTakeSeconds();
        // The fit copies and folds the whole take, so the lock is given up first; otherwise the
        // audio thread would wait in process.
        guard.unlock();
        if (!std::isfinite(tapSeconds) || tapSeconds <= 0.0 || tapSeconds > take)
        {
            std::cout << "FreestyleTempoDetector: ignoring a tap time of " << tapSeconds << " s" << std::endl;
            return;
        }
        if (!std::isfinite(tempo) || tempo < TONK_MIN_BPM || tempo > TONK_MAX_BPM)
        {
            std::cout << "FreestyleTempoDetector: ignoring tempo " << tempo << std::endl;
            return;
        }
        // Taps mark the starts of beats, so the last beat is missing from the measured time. Four
        // taps at 120 BPM span 1500 ms, and adding 0.5 s gives 2 s, or 4 beats.
        setLoopLengthByTempo(tempo, tapSeconds + 60.0 / tempo);
    }
}

// Falls back to the target when the saved copy is empty, and to 0 without a target, in which case
// handleMessage refuses every tap time.
double FreestyleTempoDetector::wholeTakeSeconds()
{
    std::shared_ptr<Loop> target;
    std::shared_ptr<Loop> saved;
    {
        DetectorLock guard(m_mutex);
        target = m_pLoop;
        saved = m_pSavedLoop;
    }
    if (saved && saved->numFrames() > 0)
        return saved->lengthSeconds();
    return target ? target->lengthSeconds() : 0.0;
}

bool FreestyleTempoDetector::isFitted()
{
    DetectorLock guard(m_mutex);
    return m_bFitted;
}

bool FreestyleTempoDetector::isActive()
{
    DetectorLock guard(m_mutex);
    return m_bActive;
}

std::shared_ptr<Loop> FreestyleTempoDetector::loop()
{
    DetectorLock guard(m_mutex);
    return m_pLoop;
}

float FreestyleTempoDetector::bpm()
{
    DetectorLock guard(m_mutex);
    return m_fBpm;
}

// Returns false during the fade-out too, although the target still sounds, and then leaves frames
// untouched.
bool FreestyleTempoDetector::activeLoopPosition(int64_t& frames)
{
    if (!m_bSounding.load(std::memory_order_acquire))
        return false;
    DetectorLock guard(m_mutex);
    if (!m_bActive || !m_pLoop)
        return false;
    // The offset counts single samples of interleaved stereo, two to a frame.
    frames = m_pLoop->playPosOffset() / 2;
    return true;
}
