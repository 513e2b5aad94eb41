// Whole-engine operations on the GUI thread: committing takes, drum loops, tempo and instruments.
#include "TonkEngine.h"

#include "DrumLoopCollection.h"
#include "FreestyleRecorder.h"
#include "FreestyleTempoDetector.h"
#include "Idea.h"
#include "IdeaCollection.h"
#include "Instrument.h"
#include "InstrumentCollection.h"
#include "Loop.h"
#include "LoopPool.h"
#include "LoopRecorder.h"
#include "Metronome.h"
#include "NativeInterfaces.h"
#include "Platform.h"
#include "Project.h"
#include "Sample.h"
#include "StringUtils.h"
#include "Transport.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Frames rendered per re-timing step.
constexpr int kRetimeBlockFrames = 128;
// A re-timed drum loop longer than this (about three minutes) is refused rather than allocated.
constexpr int64_t kMaxRetimedFrames = int64_t(1) << 23;

// The leading decimal integer of a word, as the drum-loop file names carry it; 0 without digits.
long leadingInteger(const std::string& word)
{
    // Parsing stops at the first character that is not a digit, so "120bpm" gives 120. A minus
    // sign is accepted, which is why the caller also checks for values below 1.
    return std::strtol(word.c_str(), nullptr, 10);
}
} // namespace

bool TonkEngine::isValidTempo(double bpm)
{
    return std::isfinite(bpm) && bpm >= TONK_MIN_BPM && bpm <= TONK_MAX_BPM;
}

Idea* TonkEngine::activeIdeaForNewLoop()
{
    // Only an empty collection gets a new idea. When ideas exist but none is active, the result is
    // null and every caller gives up, rather than placing the loop in an idea the user did not
    // choose.
    if (m_pIdeaCollection->numIdeas() == 0)
        m_pIdeaCollection->addIdea(new Idea(m_pLoopPool));
    Idea* idea = m_pIdeaCollection->activeIdea();
    if (!idea)
        printf("No idea is active: the loop is not added.\n");
    return idea;
}

void TonkEngine::createLoopFromLoopRecorder()
{
    // The idea is looked up before the take is handed over. In the other order, a missing idea
    // would cost the user the take, as the recorder would already have moved on to a fresh tape.
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return;
    // Buffer, position, notes and beats of one take, handed over together: the recorder goes on with a
    // fresh tape, and the take is copied into the loop from a tape the audio thread no longer writes.
    LoopRecorder::Take take;
    if (!m_pLoopRecorder->handOverTake(take))
    {
        printf("The loop recorder changed its length while its take was read; nothing is committed.\n");
        return;
    }
    std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
    loop->setAudio(take.audio, take.frames, take.position);
    // The handover makes this function the owner of the take's buffer, so it is released here,
    // after setAudio() has copied from it.
    tonkAlignedFree(take.audio);
    loop->setNotes(take.notes);
    loop->setNumBeats(take.beats);
    idea->addLoop(loop);
    m_pProject->setModified(true);
}

void TonkEngine::createLoopFromFreestyleTempoDetector()
{
    std::shared_ptr<Loop> fitted = m_pFreestyleTempoDetector->loop();
    if (!fitted || !m_pFreestyleTempoDetector->isFitted() || fitted->numFrames() <= 0)
    {
        printf("No fitted free recording to commit.\n");
        return;
    }
    m_pFreestyleTempoDetector->suspend();
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return;
    // Fitted before the song had recorded loops, or at another tempo: fitted again at the song's, so the
    // new loop is whole beats of the tempo every recorded loop keeps.
    const float songBpm = m_pTransport->bpm();
    if (tempoFixedBySong() && std::fabs(m_pFreestyleTempoDetector->bpm() - songBpm) > 1e-3f)
    {
        m_pFreestyleTempoDetector->setSongTempo(songBpm);
        if (!m_pFreestyleTempoDetector->refit())
        {
            printf("The free recording could not be fitted at the song's tempo; nothing is committed.\n");
            return;
        }
    }

    // The idea gets its own copy: later free takes reuse the detector's loop. It is read in slices, so
    // the audio thread, which plays the fitted loop, never waits long for its lock.
    std::vector<float> audio;
    int64_t positionSamples = 0;
    TimedMidiEventList notes;
    int beats = 0;
    fitted->snapshot(audio, positionSamples, notes, beats);
    const int64_t lengthFrames = static_cast<int64_t>(audio.size()) / 2;
    if (lengthFrames <= 0)
    {
        printf("The fitted free recording changed while it was read; nothing is committed.\n");
        return;
    }
    const int64_t positionFrames = positionSamples / 2;
    std::shared_ptr<Loop> loop = m_pLoopPool->createLoop();
    loop->setAudio(audio.data(), lengthFrames, positionSamples);
    loop->setNotes(notes);
    loop->setNumBeats(beats);
    loop->setPlaying(true);
    loop->setPlayMode(Loop::Repeat);
    idea->addLoop(loop);

    float bpm = m_pFreestyleTempoDetector->bpm();
    if (!isValidTempo(bpm))
    {
        printf("Ignoring the detected tempo %g: outside %g..%g bpm.\n", bpm, TONK_MIN_BPM, TONK_MAX_BPM);
    }
    else
    {
        // The project keeps the tempo it will be saved with.
        m_pProject->setBpm(bpm);
        m_pMetronome->setTempo(bpm);
        if (beats > 0)
            m_pMetronome->setFramesPerBeat(static_cast<double>(lengthFrames) / beats);
        m_pMetronome->setPosition(positionFrames);
        m_pTransport->setTempo(bpm);
        m_pTransport->setPosition(positionFrames);

        m_pLoopRecorder->setTempo(bpm, false);
        int oldBeats = m_pLoopRecorder->numBeats();
        printf("old loop recorder num beats:%d\n", oldBeats);
        m_pLoopRecorder->setLength(2 * lengthFrames);
        m_pLoopRecorder->setNumBeats(oldBeats);
        m_pLoopRecorder->setPlayPosition(positionFrames);
        // A song of beats only takes the tapped tempo: its beats follow.
        if (std::fabs(bpm - songBpm) > 1e-3f)
            retimePlacedBeats(bpm);
    }
    m_pProject->setModified(true);
}

void TonkEngine::loadDrumLoopByName(const char* fileName)
{
    if (!fileName)
        return;
    std::string name(fileName);
    // A failed load leaves no beat loaded: playing afterwards must not place the one loaded before.
    m_pDrumLoopSample.reset();
    m_drumLoopFileName.clear();
    m_drumLoopDisplayName.clear();
    // Only the collection's own files: page text joined onto the folder could name any file.
    const DrumLoop* drumLoop = m_pDrumLoopCollection->findByFileName(name);
    if (!drumLoop || !drumLoop->isValid())
    {
        printf("Not a drum loop of the collection: %s\n", name.c_str());
        return;
    }
    std::vector<std::string> words;
    tokenize(name, words, " ");
    long bpm = words.size() >= 2 ? leadingInteger(words[0]) : 0;
    long beats = words.size() >= 2 ? leadingInteger(words[1]) : 0;
    if (bpm <= 0 || beats <= 0 || bpm > 100000 || beats > 100000)
    {
        printf("Drum loop name without a positive tempo and beat count: %s\n", name.c_str());
        return;
    }

    std::string path = m_pDrumLoopCollection->folder() + "/" + name;
    auto sample = std::make_shared<Sample>(path);
    if (!sample->isLoaded() || sample->numFrames() <= 0)
    {
        printf("Drum loop holds no audio: %s\n", path.c_str());
        return;
    }
    m_pDrumLoopSample = sample;
    m_fDrumLoopBpm = static_cast<float>(bpm);
    m_fDrumLoopBeats = static_cast<float>(beats);
    m_drumLoopFileName = name;
    m_drumLoopDisplayName = drumLoop->display_name;
}

void TonkEngine::loadDrumLoopByIndex(int index)
{
    const DrumLoop* drumLoop = m_pDrumLoopCollection->at(index);
    if (!drumLoop)
    {
        printf("No drum loop with index %d\n", index);
        m_pDrumLoopSample.reset();
        return;
    }
    std::string name = drumLoop->file_name;
    loadDrumLoopByName(name.c_str());
}

TonkEngine::PlacedBeat TonkEngine::loadedBeat()
{
    PlacedBeat beat;
    beat.sample = m_pDrumLoopSample;
    beat.fileName = m_drumLoopFileName;
    beat.displayName = m_drumLoopDisplayName;
    beat.bpm = m_fDrumLoopBpm;
    beat.beats = m_fDrumLoopBeats;
    return beat;
}

std::shared_ptr<Loop> TonkEngine::placedBeatIn(Idea* idea, const std::string& fileName)
{
    if (!idea)
        return nullptr;
    for (const PlacedBeat& beat : m_placedBeats)
    {
        std::shared_ptr<Loop> loop = beat.loop.lock();
        if (loop && beat.fileName == fileName && idea->containsLoop(loop))
            return loop;
    }
    return nullptr;
}

std::shared_ptr<Loop> TonkEngine::renderBeat(const PlacedBeat& beat, double bpm)
{
    if (!beat.sample || !isValidTempo(bpm) || beat.bpm <= 0.0f || beat.beats <= 0.0f)
        return nullptr;
    const double rate = bpm / beat.bpm;
    const int64_t sourceFrames = beat.sample->numSamples() / 2;
    // Room for the resampled length plus the block that may run past the loop's end, and one more.
    const int64_t maxFrames =
        static_cast<int64_t>(std::ceil(static_cast<double>(sourceFrames) / rate)) + 2 * kRetimeBlockFrames;
    // Exactly the beat's beats at the new tempo, to the nearest frame: whole render blocks would make
    // every lap a little long.
    const int64_t frames = std::llround(beat.beats * 60.0 / bpm * TONK_SAMPLE_RATE);
    if (sourceFrames <= 0 || maxFrames > kMaxRetimedFrames || frames > kMaxRetimedFrames)
    {
        printf("Drum loop cannot be re-timed to %g bpm: %lld frames would be needed.\n", bpm,
               static_cast<long long>(std::max(maxFrames, frames)));
        return nullptr;
    }

    std::shared_ptr<Loop> source = m_pLoopPool->createLoop();
    source->setAudio(beat.sample->data(), sourceFrames, 0);
    source->setRate(rate);

    std::shared_ptr<Loop> result = m_pLoopPool->createLoop();
    result->setLength(maxFrames);
    source->setPlayPosOffset(0);

    int64_t generatedSamples = 0;
    const int64_t blockSamples = 2 * kRetimeBlockFrames;
    while (generatedSamples + blockSamples <= 2 * maxFrames)
    {
        source->renderResampled(result->m_pLoopBuffer + generatedSamples, kRetimeBlockFrames);
        generatedSamples += blockSamples;
        if (source->playPosOffset() / 2 == 0)
            break;
    }
    source->releasePosition();

    result->setLength(frames);
    result->setPlayMode(Loop::Repeat);
    result->setNumBeats(static_cast<int>(beat.beats));
    result->setName(beat.displayName);
    result->setBeat(true);
    result->computeWaveform();
    result->setMute(true, true);
    result->setMute(false, false);
    return result;
}

void TonkEngine::retimePlacedBeats(double bpm)
{
    std::vector<Idea*> ideas;
    {
        std::lock_guard<std::recursive_mutex> lock(m_pIdeaCollection->m_mutex);
        ideas.assign(m_pIdeaCollection->begin(), m_pIdeaCollection->end());
    }
    std::vector<PlacedBeat> kept;
    for (PlacedBeat& beat : m_placedBeats)
    {
        std::shared_ptr<Loop> old = beat.loop.lock();
        if (!old)
            continue;
        std::vector<Idea*> holders;
        for (Idea* idea : ideas)
            if (idea->containsLoop(old))
                holders.push_back(idea);
        if (holders.empty())
            continue;
        std::shared_ptr<Loop> retimed = renderBeat(beat, bpm);
        if (retimed)
        {
            // A beat the user muted stays muted.
            if (old->isMuted())
                retimed->setMute(true, true);
            // Cloned ideas share the loop, so they share the re-timed one too.
            for (Idea* idea : holders)
            {
                idea->removeLoop(old, true);
                idea->addLoop(retimed);
            }
            printf("Fading in the resampled loop...\n");
            beat.loop = retimed;
        }
        kept.push_back(beat);
    }
    m_placedBeats.swap(kept);
}

bool TonkEngine::playDrumLoop()
{
    if (!m_pDrumLoopSample)
    {
        printf("No drum loop is loaded: nothing to play.\n");
        return false;
    }
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return false;
    if (placedBeatIn(idea, m_drumLoopFileName))
        return true;
    const float bpm = m_pTransport->bpm();
    PlacedBeat beat = loadedBeat();
    std::shared_ptr<Loop> loop = renderBeat(beat, bpm);
    if (!loop)
        return false;
    m_pLoopPool->garbageCollect();
    // Every loop starts again together with the beat.
    m_pTransport->setPosition(0);
    m_pIdeaCollection->setPosition(0);
    idea->addLoop(loop);
    beat.loop = loop;
    m_placedBeats.push_back(beat);
    // The click's beats divide the beat exactly, so every lap starts on a click.
    m_pMetronome->setFramesPerBeat(static_cast<double>(loop->numFrames()) / m_fDrumLoopBeats);
    m_pProject->setModified(true);
    return true;
}

void TonkEngine::sendIdeaCollection()
{
    if (!m_pJsBridge)
        return;
    Json::Value root;
    m_pIdeaCollection->toJson(root);
    // Sent at once, not posted: a post would reach the page after what follows the clear (an opened
    // song's ideas) and empty it again.
    m_pJsBridge->sendToJs(Json::StyledWriter().write(root));
}

void TonkEngine::stopDrumLoop()
{
    if (Idea* idea = m_pIdeaCollection->activeIdea())
        if (std::shared_ptr<Loop> placed = placedBeatIn(idea, m_drumLoopFileName))
            idea->removeLoop(placed, true);
    m_placedBeats.clear();
    m_pIdeaCollection->clear();
    m_pLoopPool->garbageCollect();
    sendIdeaCollection();
}

void TonkEngine::clearDrumLoop()
{
    m_pDrumLoopSample.reset();
    stopDrumLoop();
}

void TonkEngine::clearProject()
{
    m_pDrumLoopSample.reset();
    stopDrumLoop();
    m_pProject->clear();
    m_pIdeaCollection->clear();
    m_pLoopPool->garbageCollect();
}

bool TonkEngine::tempoFixedBySong()
{
    return m_pIdeaCollection->holdsRecordedLoop();
}

void TonkEngine::setTempo(float bpm)
{
    if (!isValidTempo(bpm))
    {
        printf("Ignoring tempo %g: outside %g..%g bpm.\n", bpm, TONK_MIN_BPM, TONK_MAX_BPM);
        return;
    }
    m_pProject->setBpm(bpm);
    m_pTransport->setTempo(bpm);
    m_pMetronome->setTempo(bpm);
    if (!resampleDrumLoop(bpm))
    {
        retimePlacedBeats(bpm);
        m_pLoopRecorder->setTempo(bpm, true);
    }
}

bool TonkEngine::resampleDrumLoop(double bpm)
{
    m_pLoopPool->garbageCollect();
    if (!m_pDrumLoopSample || !isValidTempo(bpm) || m_fDrumLoopBpm <= 0.0f || m_fDrumLoopBeats <= 0.0f)
        return false;
    Idea* idea = activeIdeaForNewLoop();
    if (!idea)
        return false;

    int64_t phase = 0;
    const bool detectorActive = m_pFreestyleTempoDetector->isActive();
    std::shared_ptr<Loop> detectorLoop = m_pFreestyleTempoDetector->loop();
    if (detectorActive && detectorLoop)
    {
        phase = detectorLoop->playPosOffset() / 2;
    }
    else
    {
        m_pTransport->setPosition(0);
        m_pIdeaCollection->setPosition(0);
    }

    // Every placed beat follows the tempo; the loaded one is placed into the active idea when it is
    // not there yet.
    retimePlacedBeats(bpm);
    std::shared_ptr<Loop> result = placedBeatIn(idea, m_drumLoopFileName);
    if (!result)
    {
        PlacedBeat beat = loadedBeat();
        result = renderBeat(beat, bpm);
        if (!result)
            return false;
        printf("Fading in the resampled loop...\n");
        idea->addLoop(result);
        beat.loop = result;
        m_placedBeats.push_back(beat);
    }
    const int64_t frames = result->numFrames();

    if (detectorActive && detectorLoop)
    {
        int64_t d = detectorLoop->numFrames();
        if (d > 0 && frames > 0)
        {
            auto nearest = [](double x) { return std::floor(x + 0.5); };
            if (d > frames)
                detectorLoop->setLength(static_cast<int64_t>(nearest(double(d) / double(frames))) * frames);
            else
                detectorLoop->setLength(
                    static_cast<int64_t>(double(frames) * (1.0 / nearest(double(frames) / double(d)))));
        }
        m_pTransport->setTempo(static_cast<float>(bpm));
        m_pTransport->setPosition(phase);
    }

    m_pLoopRecorder->setTempo(bpm, false);
    m_pLoopRecorder->setLength(2 * frames);
    m_pLoopRecorder->setNumBeats(16);
    m_pLoopRecorder->setPlayPosition(phase);

    // The click's beats divide the drum loop exactly, so every lap starts on a click.
    m_pMetronome->setFramesPerBeat(static_cast<double>(frames) / m_fDrumLoopBeats);
    return true;
}

void TonkEngine::loadInstrument(int id)
{
    // Ids 500 to 599 stand for audio inputs, so 503 is the fourth input device; other ids are
    // looked up as instrument folders.
    if (id >= 500 && id <= 599)
    {
        int index = id - 500;
        std::vector<std::string> names;
        if (m_pAudioManager)
            names = m_pAudioManager->getInputDeviceNames();
        // Without an audio manager the list is empty and this check returns, so the manager is not
        // null below.
        if (static_cast<size_t>(index) >= names.size())
        {
            printf("No audio input with id %d\n", id);
            return;
        }
        printf("loading input device id: %d\n", id);
        m_pAudioManager->setInputDevice(index);
        m_pInstrument->loadInputDevice(id, names[index]);
        m_pFreestyleRecorder->setInputMode(1);
        return;
    }
    std::string folder = m_pInstrumentCollection->folderForId(id);
    // An unknown id returns before anything is switched, leaving the current instrument and input
    // as they were.
    if (folder.empty())
    {
        printf("No instrument with id %d\n", id);
        return;
    }
    if (m_pAudioManager)
        m_pAudioManager->setInputDevice(-1);
    // Undoes the input mode that an earlier audio input may have set.
    m_pFreestyleRecorder->setInputMode(0);
    m_pInstrument->loadFromDirectory(folder);
    printf("***loaded instrument on demand from %s\n", folder.c_str());
}

void TonkEngine::refreshInputDevices()
{
    if (!m_pInstrumentCollection)
        return;
    m_pInstrumentCollection->refreshInputDevices();
    // The list is refreshed even when no bridge is connected; only the message is skipped. The
    // page receives the whole instrument collection, not just the inputs.
    if (m_pJsBridge)
    {
        Json::Value root;
        m_pInstrumentCollection->toJson(root);
        m_pJsBridge->sendToJs(Json::StyledWriter().write(root));
    }
}
